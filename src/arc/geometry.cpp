#include "arc/geometry.h"

#include <algorithm>
#include <cmath>

#include "arc/angles.h"

namespace reg {
namespace arc {

// The evaluation order is fixed: it decides the last bit of every arc end.
double intersection_cosine(double r1, double d, double r2) {
  return ((d * d - r2 * r2) + r1 * r1) / (d + d) / r1;
}

double intersection_angle(double c) {
  if (c <= -1.0) return kPi;
  if (c >= 1.0) return 0.0;  // touching, or just past it by rounding
  return std::acos(c);
}

double circleintersection(double r1, double d, double r2) {
  if (d <= kTolerance) return kPi;
  return intersection_angle(intersection_cosine(r1, d, r2));
}

bool circleintersection_at_most(double r1, double d, double r2, double limit) {
  if (d <= kTolerance) return false;
  return intersection_angle_at_most(intersection_cosine(r1, d, r2), limit);
}

bool intersection_angle_at_most(double c, double limit) {
  if (!(limit >= 0.0)) return false;
  if (c >= 1.0) return true;  // the angle is 0
  // acos(c) = 2 asin(sqrt((1 - c) / 2)), and sin(x) >= x - x^3 / 6 for
  // x >= 0. So c >= 1 - 2 (x - x^3 / 6)^2 with x = limit / 2 gives
  // acos(c) <= limit. x is shrunk by 1e-12 and the threshold raised by a
  // few ulps of 1: that covers the rounding here and the last-ulp error of
  // acos many times over. limit <= 1 keeps the threshold above 0.5.
  const double x = std::min(limit, 1.0) * 0.5 * (1.0 - 1e-12);
  const double sx = x - x * x * x / 6.0;
  return c >= (1.0 - 2.0 * (sx * sx)) + 4e-16;
}

double circleIntersectionAngle(double r1, double d, double r2) {
  const double c = intersection_cosine(r1, d, r2);
  if (c <= -1.0) return -1.0;
  return std::acos(c);
}

Circle circleSterProj(const Vector3& dir, double angle) {
  const double phi = std::acos(dir.z);
  const double p1 = std::sin(phi + angle) / (1.0 - std::cos(phi + angle));
  const double p2 = std::sin(phi - angle) / (1.0 - std::cos(phi - angle));
  const double rho = std::sqrt(dir.x * dir.x + dir.y * dir.y);
  Circle circle{0.0, 0.0, std::fabs((p2 - p1) * 0.5)};
  if (rho >= kTolerance) {
    const double m = (p2 + p1) * 0.5;
    circle.x = (dir.x / rho) * m;
    circle.y = m * (dir.y / rho);
  }
  return circle;
}

Circle patchSterProj(const Vector3& dir, double angle, bool& inside) {
  inside = std::acos(dir.z) - angle >= 0.0;
  return circleSterProj(dir, angle);
}

Vector2 halfPlaneSterProj(const Vector3& normal, double angle) {
  const double t = std::tan(angle);
  const double rho = std::sqrt(normal.x * normal.x + normal.y * normal.y);
  const double k = t * rho;
  return Vector2{normal.x / k, normal.y / k};
}

}  // namespace arc
}  // namespace reg
