// Angle and tolerance constants shared by the sweep, the evaluator and the
// geometry. Regions and geometry are double precision; interval sets hold
// floats.
#pragma once

namespace reg {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Geometric tolerance: points nearer the axis count as on it, half-widths
// this near pi as the whole circle.
constexpr double kTolerance = 1e-12;
// The float nearest to 2*pi, just above the double kTwoPi: the upper end
// of the whole circle [0, kFullCircle] in an interval set.
constexpr float kFullCircle = 6.2831855f;

}  // namespace reg
