// Plane and sphere geometry behind the arc evaluator. Double precision,
// tolerance 1e-12; nothing allocates, keeps state or reports errors.
#pragma once

#include "base/points.h"

namespace reg {
namespace arc {

// A circle on the projection plane; r >= 0.
struct Circle {
  double x;
  double y;
  double r;
};

struct Vector2 {
  double x;
  double y;
};

// Circle A (radius r1 about the origin) and circle B (radius r2 about a
// point at distance d): the angle, seen from the origin, between B's centre
// and a point where A crosses B's boundary, in [0, pi]. pi when d <= 1e-12
// or B covers A; 0 when they only touch. Callers pass |d - r1| <= r2 and
// r1 > 1e-12; a cosine pushed past 1 by rounding counts as touching.
double circleintersection(double r1, double d, double r2);

// True only when circleintersection(r1, d, r2) <= limit, decided without
// acos from the same cosine. It may answer false for an angle just below
// the limit: by less than a relative 1e-12 + limit^4 / 2000, or by a few
// ulps of the cosine (about 1e-15 / limit); and for limit < 0. Limits
// above 1 count as 1.
bool circleintersection_at_most(double r1, double d, double r2, double limit);

// The two steps of both functions above for d > 1e-12, for a caller that
// asks both of one pair: the cosine of the angle, bit for bit the one they
// use; the angle from it; and whether the angle is at most limit.
// Inline: the sweep asks it of every pair.
inline double intersection_cosine(double r1, double d, double r2) {
  return ((d * d - r2 * r2) + r1 * r1) / (d + d) / r1;
}
double intersection_angle(double cosine);
bool intersection_angle_at_most(double cosine, double limit);

// The four below belong to the geometry module's interface, held by its
// tests; no search calls them.

// The same angle without the d test; -1 when B covers A.
double circleIntersectionAngle(double r1, double d, double r2);

// Stereographic image, from the pole (0, 0, 1) onto z = 0, of the circle of
// points at angular distance angle (radians) from the unit direction dir.
Circle circleSterProj(const Vector3& dir, double angle);

// The same circle, standing for the cap within angle of dir; inside is set
// true when the cap maps onto the disc, false when onto its outside.
Circle patchSterProj(const Vector3& dir, double angle, bool& inside);

// The point at distance 1 / tan(angle) from the origin in the horizontal
// direction of normal; not finite for a vertical normal or tan(angle) = 0.
Vector2 halfPlaneSterProj(const Vector3& normal, double angle);

}  // namespace arc

// The geometry is also known by its own name, reg::geometry.
namespace geometry {
using arc::Circle;
using arc::circleintersection;
using arc::circleintersection_at_most;
using arc::circleIntersectionAngle;
using arc::circleSterProj;
using arc::halfPlaneSterProj;
using arc::intersection_angle;
using arc::intersection_angle_at_most;
using arc::intersection_cosine;
using arc::patchSterProj;
using arc::Vector2;
}  // namespace geometry

}  // namespace reg
