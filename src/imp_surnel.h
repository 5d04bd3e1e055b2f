// The two search entries: one call of the extension, one branch and bound.
#pragma once

#include <cstdint>

#include "base/points.h"

namespace reg {
namespace search {

// Finds the rotation about z (radians, counter-clockwise seen from +z) that
// brings the most points of X within th of some point of Y, searching
// [0, 2*pi] until the best open upper bound is within gap of the best
// count. Returns that count, never below lwbnd, and writes to angle the
// centre of the region that reached it (pi when nothing beat lwbnd).
// surnel runs the plain search, surnel_ml the one with match lists; both
// give the same count and angle for a non-negative gap.
int surnel(const Matrix3X& X, const Matrix3X& Y, double th, int lwbnd, int gap, double& angle);
int surnel_ml(const Matrix3X& X, const Matrix3X& Y, double th, int lwbnd, int gap, double& angle);

// Bucket hint for the priority table: max(10, n / 10).
int bucket_hint(std::int64_t n);

}  // namespace search
}  // namespace reg
