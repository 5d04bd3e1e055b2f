// The point of the circle that the most sets of a collection hold: the
// best turn, once a sweep has turned every point's arcs into its set of
// feasible angles.
#pragma once

#include <cstdint>
#include <vector>

#include "structures/interval_sets.h"

namespace reg {
namespace structures {

// An open arc of the circle: the angles less than half from centre
// (radians, centre in [0, 2 pi), half below pi).
struct OpenArc {
  double centre;
  double half;
};

// Work space of deepest, reused from call to call.
struct DepthScratch {
  std::vector<std::uint32_t> keys, spare;
};

// depth sets hold the angle at (radians, in [0, 2 pi)).
struct Deepest {
  int depth = 0;
  double at = 0.0;
};

// The most sets that hold one angle, and that angle: the middle of the
// first stretch between two ends of intervals (all ends of all sets sorted
// together, a start before an end at one value: the intervals are closed)
// where that many overlap. A depth of 0 and the angle 0 when there is no
// set. With outside, only the angles outside that arc count (a stretch at
// its middle, or else at one of its ends, or else at an edge of the arc):
// depth 0 and angle 0 when none is held there. Linear in the number of intervals (the ends are
// sorted by their bits, radix by radix).
Deepest deepest(const IntervalSets& sets, DepthScratch& scratch, const OpenArc* outside = nullptr);

// The most sets that one angle of the circle comes within widen (radians,
// >= 0, below pi) of: every interval widened by widen on both sides, round
// the circle through 0. At least deepest(sets).depth; above it only by
// sets that end within 2 widen of each other. A bound on the count of a
// turn through ends that carry rounding of up to widen.
int deepest_within(const IntervalSets& sets, double widen);

}  // namespace structures
}  // namespace reg
