// Angle and tolerance constants shared by the sweep, the evaluator and the
// geometry. Regions and geometry are double precision; interval sets hold
// floats.
#pragma once

#include "base/circle.h"

namespace reg {
namespace arc {

// kPi and kTwoPi: base/circle.h, shared with every part that turns points.
using reg::kPi;
using reg::kTwoPi;
// Geometric tolerance: points nearer the axis count as on it, half-widths
// this near pi as the whole circle.
constexpr double kTolerance = 1e-12;
// The float nearest to 2*pi, just above the double kTwoPi: the upper end
// of the whole circle [0, kFullCircle] in an interval set.
constexpr float kFullCircle = 6.2831855f;

// The sweep's shortcuts, each far above the rounding it covers:
// the relative widening of the radius and height windows about a point of
// Y, a few ulps, so that no pair at the limit of reach is left out;
constexpr double kWindowSlack = 1e-15;
// the room an arc must leave inside an interval to count as held by it;
constexpr double kHeldSlack = 1e-9;
// and the least difference between bounds on arc ends that decides a
// comparison of the ends without computing them (the ends' own rounding
// is a few 1e-15 at angles below 4pi, acos's an ulp).
constexpr double kDecisionMargin = 1e-12;

}  // namespace arc
}  // namespace reg
