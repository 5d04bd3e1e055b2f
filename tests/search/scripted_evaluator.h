// A bound evaluator for the search tests: per point an explicit list of
// closed single-precision angle intervals, queried with the same rules as
// the arc evaluator (float conversion of the region ends and centre, early
// stops of the upper bounds, mask writes of the list forms). It counts and
// optionally logs its calls and checks the callers' side of the contract.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "search/search_space.h"

namespace surnel_test {

using Region = reg::search::RotationSearchSpaceRegion1DOF;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kFullCircle = 6.2831855f;  // float nearest to 2*pi

struct FloatInterval {
  float lo;
  float hi;
};

// One point's feasible angles: a union of closed intervals, answered in
// logarithmic time so that long searches stay cheap.
class ScriptedSet {
 public:
  explicit ScriptedSet(std::vector<FloatInterval> intervals) : intervals_(std::move(intervals)) {
    const auto by_lo = [](const FloatInterval& a, const FloatInterval& b) { return a.lo < b.lo; };
    if (!std::is_sorted(intervals_.begin(), intervals_.end(), by_lo)) {
      std::sort(intervals_.begin(), intervals_.end(), by_lo);
    }
    for (std::size_t i = 0; i < intervals_.size(); ++i) {
      lo_.push_back(intervals_[i].lo);
      prefix_max_hi_.push_back(i == 0 ? intervals_[i].hi
                                      : std::max(prefix_max_hi_[i - 1], intervals_[i].hi));
    }
    // A directory of about one bucket per interval: first_[b] intervals
    // have their lower end in a bucket below b.
    buckets_ = std::max<std::size_t>(1, intervals_.size());
    scale_ = static_cast<float>(buckets_) / 6.5f;
    first_.assign(buckets_ + 1, 0);
    for (float lo : lo_) ++first_[bucket(lo) + 1];
    for (std::size_t b = 0; b < buckets_; ++b) first_[b + 1] += first_[b];
  }

  // Some interval intersects the closed interval [lw, up]. Answered from
  // the directory: the sanitizer build runs the long searches unoptimised.
  bool meets(float lw, float up) const {
    // k = the number of intervals starting at or below up, a prefix of the
    // sorted list; buckets are monotone in the value, so only the bucket of
    // up needs looking into.
    const std::size_t b = bucket(up);
    std::size_t k = first_[b];
    const std::size_t end = first_[b + 1];
    const float* lo = lo_.data();
    while (k < end && lo[k] <= up) ++k;
    return k > 0 && prefix_max_hi_[k - 1] >= lw;
  }
  bool contains(float v) const { return meets(v, v); }

  const std::vector<FloatInterval>& intervals() const { return intervals_; }

 private:
  std::size_t bucket(float v) const {
    const float x = v * scale_;
    if (!(x > 0)) return 0;
    const std::size_t b = static_cast<std::size_t>(x);
    return b < buckets_ ? b : buckets_ - 1;
  }

  std::vector<FloatInterval> intervals_;
  std::vector<float> lo_;             // intervals_[i].lo
  std::vector<float> prefix_max_hi_;  // max of intervals_[0..i].hi
  std::size_t buckets_ = 1;
  float scale_ = 0;
  std::vector<std::size_t> first_;
};

struct UpperQuery {
  Region region;
  int lwbnd;
  int result;
};

struct LowerQuery {
  Region region;
  int result;
  bool listed;            // asked through a list overload
  std::vector<int> list;  // the listed indices, when listed
};

// What the evaluator saw at one lower-bound call whose number is a multiple
// of snapshotEvery: the region asked about (the popped state's), the exact
// number of sets meeting it (the bound the state was pushed with, as a bound
// above lwbnd is never an early stop), and how many upper bounds so far
// exceeded the lwbnd they were given (the states pushed so far, when
// nothing was pruned).
struct Snapshot {
  std::int64_t call;
  Region region;
  int exactUpper;
  std::int64_t passes;
};

inline bool same_region(const Region& a, const Region& b) {
  return std::memcmp(&a.lw, &b.lw, sizeof(double)) == 0 &&
         std::memcmp(&a.up, &b.up, sizeof(double)) == 0;
}

class ScriptedEvaluator : public reg::search::DataIndexation<Region> {
 public:
  explicit ScriptedEvaluator(const std::vector<std::vector<FloatInterval>>& sets) {
    sets_.reserve(sets.size());
    for (const auto& s : sets) sets_.emplace_back(s);
  }

  // Plain per-set answers, uncounted, for oracles.
  bool meets(int i, const Region& r) const {
    return sets_[static_cast<std::size_t>(i)].meets(static_cast<float>(r.lw),
                                                    static_cast<float>(r.up));
  }
  bool containsCentre(int i, const Region& r) const {
    return sets_[static_cast<std::size_t>(i)].contains(static_cast<float>((r.lw + r.up) * 0.5));
  }
  int countAt(float angle) const {
    int n = 0;
    for (const auto& s : sets_) n += s.contains(angle) ? 1 : 0;
    return n;
  }
  int count() const { return static_cast<int>(sets_.size()); }
  int upper(const Region& r, int lwbnd) const {
    const int n = count();
    if (n <= 0 || lwbnd >= n) return 0;
    const float lw = static_cast<float>(r.lw);
    const float up = static_cast<float>(r.up);
    const ScriptedSet* sets = sets_.data();
    int sum = 0;
    for (int i = 0;; ++i) {
      if (sets[i].meets(lw, up)) ++sum;
      if (i + 1 == n || n - (i + 1) + sum <= lwbnd) break;
    }
    return sum;
  }
  int lower(const Region& r) const {
    const float centre = static_cast<float>((r.lw + r.up) * 0.5);
    const ScriptedSet* sets = sets_.data();
    int sum = 0;
    for (int i = 0; i < count(); ++i) sum += sets[i].contains(centre) ? 1 : 0;
    return sum;
  }
  const std::vector<ScriptedSet>& sets() const { return sets_; }

  int evalUpperBound(Region region, int lwbnd) const override {
    ++upperCalls;
    return recordUpper(region, lwbnd, upper(region, lwbnd));
  }

  int evalUpperBound(Region region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    ++upperListCalls;
    checkList(list, listSize, &mask);
    if (listSize <= 0 || listSize <= lwbnd) return recordUpper(region, lwbnd, 0);
    int sum = 0;
    for (int i = 0;; ++i) {
      const bool hit = meets(list[i], region);
      mask[static_cast<std::size_t>(i)] = hit;
      if (hit) ++sum;
      if (i + 1 == listSize || listSize - (i + 1) + sum <= lwbnd) break;
    }
    return recordUpper(region, lwbnd, sum);
  }

  int evalLowerBound(Region region) const override {
    return recordLower(region, lower(region), nullptr, 0);
  }

  int evalLowerBound(Region region, int* list, int listSize) const override {
    checkList(list, listSize, nullptr);
    int sum = 0;
    for (int i = 0; i < listSize; ++i) sum += containsCentre(list[i], region) ? 1 : 0;
    return recordLower(region, sum, list, listSize);
  }

  int evalLowerBound(Region region, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    ++lowerMaskCalls;
    checkList(list, listSize, &mask);
    int sum = 0;
    for (int i = 0; i < listSize; ++i) {
      const bool hit = containsCentre(list[i], region);
      mask[static_cast<std::size_t>(i)] = hit;
      sum += hit ? 1 : 0;
    }
    return sum;
  }

  int sweep() override {
    ++sweepCalls;
    return count();
  }

  int size() const override {
    ++sizeCalls;
    return count();
  }

  bool plainBoundsIndexed() const override { return indexed; }

  // What plainBoundsIndexed() answers: true lets the match-list search
  // keep its lists implicit.
  bool indexed = false;

  // Counters.
  mutable std::int64_t upperCalls = 0;
  mutable std::int64_t upperListCalls = 0;
  mutable std::int64_t lowerCalls = 0;  // both plain and list lower bounds
  mutable std::int64_t lowerListCalls = 0;
  mutable std::int64_t lowerMaskCalls = 0;
  mutable std::int64_t sweepCalls = 0;
  mutable std::int64_t sizeCalls = 0;
  mutable std::int64_t passes = 0;              // upper bounds above their lwbnd
  mutable std::int64_t contractViolations = 0;  // bad list, list order or mask size

  // Logging, off by default (long searches).
  bool logQueries = false;
  mutable std::vector<UpperQuery> upperLog;
  mutable std::vector<LowerQuery> lowerLog;

  // A search that asks for more lower bounds than this (when positive) is
  // taken not to end: the call throws std::runtime_error.
  std::int64_t lowerBudget = 0;

  // Snapshots every snapshotEvery lower-bound calls; 0 takes none.
  std::int64_t snapshotEvery = 0;
  mutable std::vector<Snapshot> snapshots;

 private:
  int recordUpper(const Region& region, int lwbnd, int result) const {
    if (result > lwbnd) ++passes;
    if (logQueries) upperLog.push_back(UpperQuery{region, lwbnd, result});
    return result;
  }

  int recordLower(const Region& region, int result, const int* list, int listSize) const {
    ++lowerCalls;
    if (lowerBudget > 0 && lowerCalls > lowerBudget) {
      throw std::runtime_error("the search does not end");
    }
    if (list != nullptr) ++lowerListCalls;
    if (snapshotEvery > 0 && lowerCalls % snapshotEvery == 0) {
      snapshots.push_back(Snapshot{lowerCalls, region, upper(region, -1), passes});
    }
    if (logQueries) {
      LowerQuery q{region, result, list != nullptr, {}};
      if (list != nullptr) q.list.assign(list, list + std::max(listSize, 0));
      lowerLog.push_back(std::move(q));
    }
    return result;
  }

  // Entries are valid indices in strictly increasing order, and the mask
  // has a bit for every position.
  void checkList(const int* list, int listSize, const std::vector<bool>* mask) const {
    if (listSize <= 0) return;
    if (list == nullptr) {
      ++contractViolations;
      return;
    }
    if (mask != nullptr && mask->size() < static_cast<std::size_t>(listSize)) ++contractViolations;
    for (int i = 0; i < listSize; ++i) {
      if (list[i] < 0 || list[i] >= static_cast<int>(sets_.size()) ||
          (i > 0 && list[i] <= list[i - 1])) {
        ++contractViolations;
        return;
      }
    }
  }

  std::vector<ScriptedSet> sets_;
};

}  // namespace surnel_test
