// The circle's constants, one for every part of the system that turns
// points: radians, double precision.
#pragma once

namespace reg {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace reg
