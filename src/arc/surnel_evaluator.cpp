#include "arc/surnel_evaluator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "arc/arc_sweep.h"

namespace reg {
namespace search {
namespace {

// The set holding the spans of a list. Inserted medians first, level by
// level, the spans make a tree of depth about log2 of their number, where
// inserting them in increasing order would make a chain; nothing merges,
// so the set holds exactly these spans. `ranges` is reused scratch.
std::unique_ptr<IntervalTree> build_set(const Span* list, std::size_t count,
                                        std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::unique_ptr<IntervalTree> set(new IntervalTree());
  ranges.assign(1, {0, count});
  for (std::size_t q = 0; q < ranges.size(); ++q) {
    const std::size_t begin = ranges[q].first, end = ranges[q].second;
    if (begin >= end) continue;
    const std::size_t mid = begin + (end - begin) / 2;
    set->insert(list[mid].lo, list[mid].hi);
    ranges.emplace_back(begin, mid);
    ranges.emplace_back(mid + 1, end);
  }
  return set;
}

}  // namespace

ArcEvaluator::ArcEvaluator(const Matrix3X& X_, const Matrix3X& Y_, const Vector& th)
    : X(X_), Y(Y_), thresholds(th), trees(nullptr), treeCount(0) {}

ArcEvaluator::~ArcEvaluator() {
  if (treeCount <= 0) return;
  for (int i = 0; i < treeCount; ++i) delete trees[i];
  delete[] trees;
}

int ArcEvaluator::sweep() {
  const IntervalSets sets = sweep_arcs(X, Y, thresholds);
  const std::size_t count = sets.count();
  if (count > 0) {
    std::vector<std::unique_ptr<IntervalTree>> built;
    built.reserve(count);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t e = 0; e < count; ++e) {
      built.push_back(build_set(sets.first(e), sets.size(e), ranges));
    }
    trees = new IntervalTree*[count];
    for (std::size_t e = 0; e < count; ++e) trees[e] = built[e].release();
  }
  treeCount = static_cast<int>(count);
  return treeCount;
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const {
  if (treeCount <= 0 || lwbnd >= treeCount) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  int sum = 0;
  for (int i = 0;; ++i) {
    if (trees[i]->matchInter(lw, up)) ++sum;
    // Stop once sum plus every set not yet asked cannot exceed lwbnd.
    if (i + 1 == treeCount || treeCount - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list,
                                 int listSize, std::vector<bool>& mask) const {
  if (listSize <= 0 || listSize <= lwbnd) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  int sum = 0;
  for (int i = 0;; ++i) {
    const bool meets = trees[list[i]]->matchInter(lw, up);
    mask[static_cast<std::size_t>(i)] = meets;
    if (meets) ++sum;
    if (i + 1 == listSize || listSize - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < treeCount; ++i) {
    if (trees[i]->matchValue(centre)) ++sum;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list,
                                 int listSize) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < listSize; ++i) {
    if (trees[list[i]]->matchValue(centre)) ++sum;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                                 std::vector<bool>& mask) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < listSize; ++i) {
    const bool contains = trees[list[i]]->matchValue(centre);
    mask[static_cast<std::size_t>(i)] = contains;
    if (contains) ++sum;
  }
  return sum;
}

int ArcEvaluator::size() const { return treeCount; }

}  // namespace search
}  // namespace reg
