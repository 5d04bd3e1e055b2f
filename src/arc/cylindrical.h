// Cylindrical coordinates about the z axis: the one conversion of every
// part that turns points about z (the sweep, and the translation search's
// clouds seen from a box centre), so that the same point gets the same
// radius and azimuth, to the bit, wherever it is converted.
#pragma once

#include <cmath>

namespace reg {
namespace arc {

// Distance from the z axis and azimuth (radians in [-pi, pi], atan2's
// convention) of the point (x, y, .).
struct Polar {
  double radius;
  double azimuth;
};

inline Polar polar(double x, double y) { return Polar{std::sqrt(x * x + y * y), std::atan2(y, x)}; }

}  // namespace arc
}  // namespace reg
