// The arc evaluator: per point of X, the set of rotation angles about z at
// which it comes within its threshold of some point of Y, and bounds on
// angle regions read from those sets.
#pragma once

#include <vector>

#include "base/points.h"
#include "search/search_space.h"
#include "structures/angle_index.h"
#include "structures/interval_sets.h"

namespace reg {
namespace arc {

// The regions the search asks about.
using search::RotationSearchSpaceRegion1DOF;

// Usage: construct, sweep() once, query, destroy. The three referenced
// objects must stay alive and unchanged until sweep() returns; the queries
// read only the interval sets and the index built from them. Evaluator
// index e names the e-th point of X that can match at all, in ascending
// order of distance from the z axis.
//
// The sets stay as the sweep leaves them, sorted arrays asked by binary
// search. The first query about all sets at once (or plainBoundsIndexed)
// builds an index over all their ends, 8 bytes per interval, from which
// such queries are answered without visiting each set. Both searches then
// ask only those, so by default the build releases each set once its ends
// are in the index, and the list queries, which read the sets, may no
// longer be asked (they throw std::logic_error). Should the index not fit
// in memory, the sets stay and answer every query.
class ArcEvaluator : public search::DataIndexation<RotationSearchSpaceRegion1DOF> {
 public:
  // What becomes of the sets once the index is built.
  enum class SetsOnceIndexed { kReleased, kKept };

  // Stores the references; allocates nothing and reads no point. kKept
  // keeps the sets beside the index, so that the list queries may follow
  // the plain ones (8 to 10 bytes more per interval).
  ArcEvaluator(const Matrix3X& X, const Matrix3X& Y, const Vector& th,
               SetsOnceIndexed after = SetsOnceIndexed::kReleased);
  ~ArcEvaluator() override = default;
  ArcEvaluator(const ArcEvaluator&) = delete;
  ArcEvaluator& operator=(const ArcEvaluator&) = delete;

  // The bounds, under the rules of DataIndexation: a set meets a region
  // when one of its intervals shares a point with [float(lw), float(up)],
  // and contains its centre when one holds float((lw + up) * 0.5). 0 from
  // an upper bound when lwbnd >= size() (plain form) or listSize <= lwbnd
  // (list form, the mask untouched).
  int evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const override;
  int evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override;
  int evalLowerBound(RotationSearchSpaceRegion1DOF region) const override;
  int evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize) const override;
  int evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                     std::vector<bool>& mask) const override;
  // Builds the interval sets; returns their number.
  int sweep() override;
  int size() const override;
  // Builds the index unless that was tried before; false when it could not
  // be allocated. A Ctrl-C during the build throws Interrupted, from then on
  // out of every query.
  bool plainBoundsIndexed() const override;

  const Matrix3X& X;                      // rotated set, n points; not owned
  const Matrix3X& Y;                      // reference set, m points; not owned
  const Vector& thresholds;               // entry i belongs to point i of X; not owned
  mutable structures::IntervalSets sets;  // set e: sets.first(e), sets.size(e); empty until swept,
                                          // read-only after, but released by the
                                          // index build unless kept
  int setCount;

 private:
  // The index of all ends, or null when it could not be allocated (the
  // sets then answer every query themselves).
  const structures::AngleIndex* whole_index() const;
  int meeting_by_walk(float lw, float up, int lwbnd) const;
  // Throws std::logic_error unless every set is still held.
  void require_sets() const;

  enum IndexState { kNotBuilt, kBuilt, kUnavailable, kInterrupted };

  SetsOnceIndexed after_;
  mutable structures::AngleIndex index_;
  mutable IndexState indexState_;
  mutable bool setsHeld_;  // false once the build released a set
};

}  // namespace arc

// Reachable beside the interface it implements, as reg::search::ArcEvaluator.
namespace search {
using arc::ArcEvaluator;
}  // namespace search

}  // namespace reg
