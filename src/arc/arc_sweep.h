// The sweep: turns two point sets into the feasible rotation angles of
// every point of the first that can match some point of the second.
#pragma once

#include <cstdint>

#include "base/points.h"
#include "structures/interval_sets.h"

namespace reg {
namespace arc {

// For each point p of X and threshold t = thresholds.data[i] of its column
// i, the angles about z (radians, counter-clockwise seen from +z) that
// bring p within t of some point of Y, as closed float intervals in
// [0, 6.2831855]. Points that no angle matches get no set; the others come
// in ascending order of distance from the z axis (the evaluator order).
// thresholds holds at least X.n entries. The sets do not depend on the
// order of Y's columns, nor on X's beyond the order of points of equal
// radius. Work arrays come from the thread's run context (in a MEX call,
// the host allocator), the result from the ordinary heap. Asks the run
// context whether to stop (poll_interrupt, which throws Interrupted, or
// Cancelled on a worker) every 1024 points of Y.
structures::IntervalSets sweep_arcs(const Matrix3X& X, const Matrix3X& Y, const Vector& thresholds);

// Points a caller already holds in cylindrical form (arc/cylindrical.h):
// the points index[0], ..., index[count - 1] of the arrays, or the first
// count without index. The arrays are read, never kept.
struct CylindricalPoints {
  const double* radius;
  const double* height;
  const double* azimuth;
  const std::int32_t* index;
  std::int64_t count;
};

// sweep_arcs's sets from points so given (each radius and azimuth
// arc::polar of its point's x and y) and listed pairs, for a caller that
// knows which pairs can match: the i-th point of X is tried with the points partners[start[i]],
// ..., partners[start[i + 1] - 1] of Y only (places among Y's count points,
// each at most once per point of X), and its set, when it gets one, comes
// next in the collection (so in X's order, not by radius). When each list
// holds every point of Y within reach of the point's radius and height,
// these are sweep_arcs's sets; the pass skips the radius tree and the
// height index that find those pairs, and visits no pair outside the lists.
// Works and polls as sweep_arcs does.
structures::IntervalSets sweep_listed_pairs(const CylindricalPoints& X, const CylindricalPoints& Y,
                                            const double* thresholds, const std::int64_t* start,
                                            const std::int32_t* partners);

}  // namespace arc
}  // namespace reg
