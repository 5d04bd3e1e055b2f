// The arc evaluator: per point of X, the set of rotation angles about z at
// which it comes within its threshold of some point of Y, and bounds on
// angle regions read from those sets.
#pragma once

#include <vector>

#include "host/points.h"
#include "search/search_space.h"
#include "structures/angle_index.h"
#include "structures/interval_sets.h"

namespace reg {
namespace arc {

// The regions the search asks about.
using search::RotationSearchSpaceRegion1DOF;

// Usage: construct, sweep() once, query, destroy. The three referenced
// objects must stay alive and unchanged until sweep() returns; the queries
// read only the interval sets. Evaluator index e names the e-th point of X
// that can match at all, in ascending order of distance from the z axis.
//
// The sets stay as the sweep leaves them, sorted arrays asked by binary
// search. The first query about all sets at once (the plain search asks
// only those) also builds an index over all their ends, 8 more bytes per
// interval, from which such queries are answered without visiting each
// set; the list queries of the match-list search never need it.
class ArcEvaluator : public search::DataIndexation<RotationSearchSpaceRegion1DOF> {
 public:
  // Stores the references; allocates nothing and reads no point.
  ArcEvaluator(const Matrix3X& X, const Matrix3X& Y, const Vector& th);
  ~ArcEvaluator() override = default;
  ArcEvaluator(const ArcEvaluator&) = delete;
  ArcEvaluator& operator=(const ArcEvaluator&) = delete;

  // Number of sets that meet [float(lw), float(up)], unless counting stops
  // early once the count cannot exceed lwbnd: then the sets found so far,
  // at most lwbnd (and lwbnd only when that is the count). 0 when
  // lwbnd >= size().
  int evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const override;
  // The same over list[0 .. listSize); mask bit i tells whether set list[i]
  // meets the region, except that an early stop leaves the bits after it as
  // they were. 0 with the mask untouched when listSize <= lwbnd.
  int evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override;
  // Number of sets containing float((lw + up) * 0.5).
  int evalLowerBound(RotationSearchSpaceRegion1DOF region) const override;
  int evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize) const override;
  // As above; mask bit i tells whether set list[i] contains the centre.
  int evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                     std::vector<bool>& mask) const override;
  // Builds the interval sets; returns their number.
  int sweep() override;
  int size() const override;

  const Matrix3X& X;              // rotated set, n points; not owned
  const Matrix3X& Y;              // reference set, m points; not owned
  const Vector& thresholds;       // entry i belongs to point i of X; not owned
  structures::IntervalSets sets;  // set e: sets.first(e), sets.size(e); empty until swept,
                                  // read-only after (the index is built from it)
  int setCount;

 private:
  // The index of all ends, or null when it could not be allocated (the
  // sets then answer every query themselves).
  const structures::AngleIndex* whole_index() const;
  int meeting_by_walk(float lw, float up, int lwbnd) const;

  mutable structures::AngleIndex index_;
  mutable int indexState_;  // 0: not built yet, 1: built, -1: unavailable
};

}  // namespace arc

// Reachable beside the interface it implements, as reg::search::ArcEvaluator.
namespace search {
using arc::ArcEvaluator;
}  // namespace search

}  // namespace reg
