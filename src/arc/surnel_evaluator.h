// The arc evaluator: per point of X, the set of rotation angles about z at
// which it comes within its threshold of some point of Y, and bounds on
// angle regions read from those sets.
#pragma once

#include <vector>

#include "host/host.h"
#include "search/search_space.h"
#include "structures/interval_tree.h"

namespace reg {
namespace search {

// Usage: construct, sweep() once, query, destroy. The three referenced
// objects must stay alive and unchanged until sweep() returns; the queries
// read only the interval sets. Evaluator index e names the e-th point of X
// that can match at all, in ascending order of distance from the z axis.
class ArcEvaluator : public DataIndexation<RotationSearchSpaceRegion1DOF> {
 public:
  // Stores the references; allocates nothing and reads no point.
  ArcEvaluator(const Matrix3X& X, const Matrix3X& Y, const Vector& th);
  ~ArcEvaluator() override;
  ArcEvaluator(const ArcEvaluator&) = delete;
  ArcEvaluator& operator=(const ArcEvaluator&) = delete;

  // Number of sets that meet [float(lw), float(up)]; stops once the count
  // can no longer exceed lwbnd, and answers 0 at once when lwbnd >= size().
  int evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const override;
  // The same over list[0 .. listSize); mask bit i tells whether set list[i]
  // meets the region. 0 with the mask untouched when listSize <= lwbnd.
  int evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override;
  // Number of sets containing float((lw + up) * 0.5); no early stop.
  int evalLowerBound(RotationSearchSpaceRegion1DOF region) const override;
  int evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize) const override;
  // As above; mask bit i tells whether set list[i] contains the centre.
  int evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                     std::vector<bool>& mask) const override;
  // Builds the interval sets; returns their number.
  int sweep() override;
  int size() const override;

  const Matrix3X& X;         // rotated set, n points; not owned
  const Matrix3X& Y;         // reference set, m points; not owned
  const Vector& thresholds;  // entry i belongs to point i of X; not owned
  IntervalTree** trees;      // treeCount owned sets; unset while treeCount is 0
  int treeCount;
};

}  // namespace search
}  // namespace reg
