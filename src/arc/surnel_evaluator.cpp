#include "arc/surnel_evaluator.h"

#include <cstdint>
#include <new>

#include "arc/arc_sweep.h"
#include "structures/flat_sets.h"

// What an upper bound at or below lwbnd may be. Both loops push a child
// only when its bound exceeds lwbnd, so any such value drops it just as the
// exact count would, and the queries stop as soon as they know the count
// cannot exceed lwbnd. The one other use is the first bound of a search,
// compared as ub - lwbnd <= gap: with a negative gap, a value at or below
// lwbnd may end the search at once or push the starting region, depending
// on the value. The outcome is the same either way. No centre of that
// region, nor of any part of it, matches more sets than the region meets,
// at most lwbnd: the region is popped once without raising the best count
// and its halves, bounded by at most lwbnd as well, are dropped, so the
// search returns lwbnd with the region as it was and prints nothing, as
// when it ends at once. In the match-list loop the first list is then made
// from a mask the early stop left partly unwritten; it is still a subset of
// the sets, so its counts stay at most lwbnd too and nothing is pushed.
// (The entries start on the whole circle, which every set meets: there the
// first bound is exact unless lwbnd >= size(), where both loops end at
// once; only a search started on a part of the circle meets this case.)

namespace reg {
namespace arc {

using structures::AngleIndex;
using structures::build_angle_index;
using structures::count_containing;
using structures::count_meeting;
using structures::meeting_range;
using structures::MeetingRange;
using structures::set_contains;
using structures::set_meets;

namespace {

// Above this many starts per set in a region, walking the starts of the
// index costs more than one binary search per set.
constexpr std::int64_t kStartsPerSetWalked = 16;

}  // namespace

ArcEvaluator::ArcEvaluator(const Matrix3X& X_, const Matrix3X& Y_, const Vector& th)
    : X(X_), Y(Y_), thresholds(th), setCount(0), indexState_(0) {}

int ArcEvaluator::sweep() {
  sets = sweep_arcs(X, Y, thresholds);
  setCount = static_cast<int>(sets.count());
  index_ = AngleIndex();
  indexState_ = 0;
  return setCount;
}

const AngleIndex* ArcEvaluator::whole_index() const {
  if (indexState_ == 0) {
    try {
      build_angle_index(sets, index_);
      indexState_ = 1;
    } catch (const std::bad_alloc&) {
      // The sets answer every query on their own, only slower.
      index_ = AngleIndex();
      indexState_ = -1;
    }
  }
  return indexState_ == 1 ? &index_ : nullptr;
}

int ArcEvaluator::meeting_by_walk(float lw, float up, int lwbnd) const {
  int sum = 0;
  for (int i = 0;; ++i) {
    const std::size_t e = static_cast<std::size_t>(i);
    if (set_meets(sets.first(e), sets.size(e), lw, up)) ++sum;
    // Stop once sum plus every set not yet asked cannot exceed lwbnd.
    if (i + 1 == setCount || setCount - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const {
  if (setCount <= 0 || lwbnd >= setCount) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  const AngleIndex* index = whole_index();
  if (index == nullptr) return meeting_by_walk(lw, up, lwbnd);

  const MeetingRange range = meeting_range(*index, lw, up);
  const std::int64_t starts = static_cast<std::int64_t>(range.end - range.begin);
  if (starts > kStartsPerSetWalked * setCount && range.holding + starts > lwbnd) {
    return meeting_by_walk(lw, up, lwbnd);
  }
  return static_cast<int>(count_meeting(*index, range, lw, lwbnd));
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list,
                                 int listSize, std::vector<bool>& mask) const {
  if (listSize <= 0 || listSize <= lwbnd) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  int sum = 0;
  for (int i = 0;; ++i) {
    const std::size_t e = static_cast<std::size_t>(list[i]);
    const bool meets = set_meets(sets.first(e), sets.size(e), lw, up);
    mask[static_cast<std::size_t>(i)] = meets;
    if (meets) ++sum;
    if (i + 1 == listSize || listSize - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region) const {
  if (setCount <= 0) return 0;
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  const AngleIndex* index = whole_index();
  if (index != nullptr) return static_cast<int>(count_containing(*index, centre));
  int sum = 0;
  for (std::size_t e = 0; e < sets.count(); ++e) {
    if (set_contains(sets.first(e), sets.size(e), centre)) ++sum;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list,
                                 int listSize) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < listSize; ++i) {
    const std::size_t e = static_cast<std::size_t>(list[i]);
    if (set_contains(sets.first(e), sets.size(e), centre)) ++sum;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                                 std::vector<bool>& mask) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < listSize; ++i) {
    const std::size_t e = static_cast<std::size_t>(list[i]);
    const bool contains = set_contains(sets.first(e), sets.size(e), centre);
    mask[static_cast<std::size_t>(i)] = contains;
    if (contains) ++sum;
  }
  return sum;
}

int ArcEvaluator::size() const { return setCount; }

}  // namespace arc
}  // namespace reg
