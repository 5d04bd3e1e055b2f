/*
 * Counts how many of the swept interval sets meet a region of rotation angles (upper bound) or
 * contain its centre (lower bound). sweep() fills the sets; the first plain query that needs it,
 * or plainBoundsIndexed, turns them into one index shared by later plain queries, while the list
 * queries read the sets themselves. By default that build releases the sets, so list queries have
 * to come before it unless kKept was chosen. If the index finds no memory, plain queries walk the
 * sets instead.
 */
#include "arc/surnel_evaluator.h"

#include <cstdint>
#include <new>
#include <stdexcept>

#include "arc/arc_sweep.h"
#include "base/run_context.h"
#include "structures/flat_sets.h"

namespace reg {
namespace arc {

using structures::AngleIndex;
using structures::build_angle_index;
using structures::build_angle_index_releasing;
using structures::count_containing;
using structures::count_meeting;
using structures::IntervalSets;
using structures::meeting_range;
using structures::MeetingRange;
using structures::set_contains;
using structures::set_meets;

namespace {

// The number of positions i in [0, size), size >= 1, for which hit(i)
// holds, asked in order. The walk stops once the positions found plus
// those not yet asked cannot exceed lwbnd: the result is then at most
// lwbnd, and hit was not asked about the rest.
template <class Hit>
int count_until_beaten(int size, int lwbnd, const Hit& hit) {
  int sum = 0;
  for (int i = 0;; ++i) {
    if (hit(i)) ++sum;
    // With size 10 and lwbnd 7, three misses at the start leave 7 + 0 <= 7, so the walk ends after
    // i = 2 and returns 0, whatever the other seven would have answered.
    if (i + 1 == size || size - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

// The number of positions i in [0, size) whose set set_of(i) contains x;
// record(i, contains) sees every position.
template <class SetOf, class Record>
int sets_containing(const IntervalSets& sets, float x, int size, const SetOf& set_of,
                    const Record& record) {
  int sum = 0;
  for (int i = 0; i < size; ++i) {
    const std::size_t e = set_of(i);
    const bool contains = set_contains(sets.first(e), sets.size(e), x);
    record(i, contains);
    if (contains) ++sum;
  }
  return sum;
}

std::size_t itself(int i) { return static_cast<std::size_t>(i); }
void no_record(int, bool) {}

// The midpoint is taken in double and rounded once at the end, because the sets hold float
// intervals.
float centre_of(const RotationSearchSpaceRegion1DOF& region) {
  return static_cast<float>((region.lw + region.up) * 0.5);
}

}  // namespace

ArcEvaluator::ArcEvaluator(const Matrix3X& X_, const Matrix3X& Y_, const Vector& th,
                           SetsOnceIndexed after)
    : X(X_),
      Y(Y_),
      thresholds(th),
      setCount(0),
      after_(after),
      indexState_(kNotBuilt),
      setsHeld_(true) {}

int ArcEvaluator::sweep() {
  index_ = AngleIndex();
  sets = sweep_arcs(X, Y, thresholds);
  setCount = static_cast<int>(sets.count());
  // Back to the starting state: the next plain query indexes the new sets, and list queries may be
  // asked again even if an earlier build released the old ones.
  indexState_ = kNotBuilt;
  setsHeld_ = true;
  return setCount;
}

const AngleIndex* ArcEvaluator::whole_index() const {
  if (indexState_ == kNotBuilt) {
    try {
      if (after_ == SetsOnceIndexed::kKept) {
        build_angle_index(sets, index_);
      } else {
        build_angle_index_releasing(sets, index_);
        setsHeld_ = false;
      }
      indexState_ = kBuilt;
    } catch (const std::bad_alloc&) {
      // Thrown before any set was released: the sets answer every query on
      // their own, only slower.
      indexState_ = kUnavailable;
    } catch (...) {
      // A Ctrl-C part-way: some sets may be gone, and the call ends.
      indexState_ = kInterrupted;
      setsHeld_ = after_ == SetsOnceIndexed::kKept;
      throw;
    }
  }
  // A build is tried once per sweep. After an interrupted one the index is incomplete and sets may
  // be gone, so neither may answer.
  if (indexState_ == kInterrupted) throw Interrupted();
  return indexState_ == kBuilt ? &index_ : nullptr;
}

void ArcEvaluator::require_sets() const {
  if (!setsHeld_) {
    throw std::logic_error("ArcEvaluator: the list queries need the sets, released once indexed");
  }
}

int ArcEvaluator::meeting_by_walk(float lw, float up, int lwbnd) const {
  return count_until_beaten(setCount, lwbnd, [this, lw, up](int i) {
    const std::size_t e = static_cast<std::size_t>(i);
    return set_meets(sets.first(e), sets.size(e), lw, up);
  });
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const {
  // Even if every set met the region, the count could not exceed lwbnd, so no index is built for
  // it. The test for zero also keeps the walk's size at 1 or more.
  if (setCount <= 0 || lwbnd >= setCount) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  const AngleIndex* index = whole_index();
  if (index == nullptr) return meeting_by_walk(lw, up, lwbnd);
  return static_cast<int>(count_meeting(*index, meeting_range(*index, lw, up), lw, lwbnd));
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list,
                                 int listSize, std::vector<bool>& mask) const {
  require_sets();
  // The first test matters for a negative lwbnd: an empty list would pass the second and the walk
  // would read list[0].
  if (listSize <= 0 || listSize <= lwbnd) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  return count_until_beaten(listSize, lwbnd, [this, lw, up, list, &mask](int i) {
    const std::size_t e = static_cast<std::size_t>(list[i]);
    const bool meets = set_meets(sets.first(e), sets.size(e), lw, up);
    // The mask goes by place in the list, not by set: for list {4, 9}, mask[1] tells of set 9.
    // Entries after an early stop keep their old values, so the mask is sure to be complete only
    // when the result exceeds lwbnd.
    mask[static_cast<std::size_t>(i)] = meets;
    return meets;
  });
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region) const {
  if (setCount <= 0) return 0;
  const float centre = centre_of(region);
  const AngleIndex* index = whole_index();
  if (index != nullptr) return static_cast<int>(count_containing(*index, centre));
  return sets_containing(sets, centre, setCount, itself, no_record);
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list,
                                 int listSize) const {
  require_sets();
  return sets_containing(
      sets, centre_of(region), listSize, [list](int i) { return itself(list[i]); }, no_record);
}

// Unlike the upper bound, this never stops early, so all listSize mask entries are written; the
// mask must already be that long.
int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                                 std::vector<bool>& mask) const {
  require_sets();
  return sets_containing(
      sets, centre_of(region), listSize, [list](int i) { return itself(list[i]); },
      [&mask](int i, bool contains) { mask[static_cast<std::size_t>(i)] = contains; });
}

int ArcEvaluator::size() const { return setCount; }

bool ArcEvaluator::plainBoundsIndexed() const { return whole_index() != nullptr; }

}  // namespace arc
}  // namespace reg
