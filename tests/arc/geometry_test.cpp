// Circle intersection and stereographic projections: known values,
// the rounding guard of the intersection cosine, and geometric properties
// checked against independent constructions on random inputs.
#include "arc/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using reg::Vector3;
using reg::geometry::Circle;
using reg::geometry::circleintersection;
using reg::geometry::circleIntersectionAngle;
using reg::geometry::circleSterProj;
using reg::geometry::halfPlaneSterProj;
using reg::geometry::patchSterProj;

constexpr double kPi = 3.141592653589793;

// The cosine in the order the implementation must use; only to recognise
// inputs where rounding pushes it past 1.
double cosine_as_evaluated(double r1, double d, double r2) {
  return ((d * d - r2 * r2) + r1 * r1) / (d + d) / r1;
}

// Stereographic projection from (0, 0, 1) onto z = 0.
void project(double x, double y, double z, double* px, double* py) {
  *px = x / (1.0 - z);
  *py = y / (1.0 - z);
}

struct IntersectionCase {
  double r1, d, r2;
  double expected;        // circleintersection
  double expected_angle;  // circleIntersectionAngle
};

TEST(CircleIntersection, KnownValues) {
  const IntersectionCase cases[] = {
      {1, 1, 0.5, std::acos(7.0 / 8.0), std::acos(7.0 / 8.0)},  // crossing
      {1, 0, 5, kPi, -1.0},                // concentric: pi, and -1 from the infinite cosine
      {1, 3, 5, kPi, -1.0},                // B covers A (cosine -2.5)
      {1, 3, 2, 0.0, 0.0},                 // touching from outside (cosine exactly 1)
      {2, 1e-13, 0.3, kPi, std::nan("")},  // centres closer than the tolerance
  };
  for (const IntersectionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "r1=" << c.r1 << " d=" << c.d << " r2=" << c.r2);
    EXPECT_EQ(circleintersection(c.r1, c.d, c.r2), c.expected);
    if (!std::isnan(c.expected_angle)) {
      EXPECT_EQ(circleIntersectionAngle(c.r1, c.d, c.r2), c.expected_angle);
    }
  }
}

// Where the two circles cross, the crossing point at angle alpha from B's
// centre lies on both circles.
TEST(CircleIntersection, CrossingPointLiesOnBothCircles) {
  const unsigned seed = 20240611u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int crossings = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const double r1 = 0.01 + 50.0 * unit(rng);
    const double d = 0.01 + 50.0 * unit(rng);
    const double r2 = 0.01 + 50.0 * unit(rng);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial << " r1=" << r1
                                    << " d=" << d << " r2=" << r2);
    const double alpha = circleintersection(r1, d, r2);
    const double angle = circleIntersectionAngle(r1, d, r2);
    ASSERT_GE(alpha, 0.0);
    ASSERT_LE(alpha, kPi);
    if (r2 >= d + r1) {  // B covers A
      EXPECT_EQ(alpha, kPi);
      EXPECT_EQ(angle, -1.0);
    } else if (std::fabs(d - r1) < r2) {
      ++crossings;
      const double px = r1 * std::cos(alpha) - d;
      const double py = r1 * std::sin(alpha);
      EXPECT_NEAR(std::sqrt(px * px + py * py), r2, 1e-9 * (r1 + d + r2));
      EXPECT_EQ(angle, alpha);
    }
  }
  EXPECT_GT(crossings, 5000);
}

// A pair that touches from inside or outside, with r2 = |d - r1| as
// rounded, often gets a cosine one ulp above 1; the angle is then the one
// touching direction, 0, never NaN.
TEST(CircleIntersection, CosineRoundedAboveOneGivesZero) {
  const unsigned seed = 7u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int above = 0;
  for (int trial = 0; trial < 100000 && above < 200; ++trial) {
    const double r1 = 0.1 + 100.0 * unit(rng);
    const double d = 0.1 + 100.0 * unit(rng);
    const double r2 = std::fabs(d - r1);
    if (cosine_as_evaluated(r1, d, r2) <= 1.0) continue;
    ++above;
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " trial " << trial << " r1=" << r1 << " d=" << d);
    EXPECT_EQ(circleintersection(r1, d, r2), 0.0);
  }
  EXPECT_GE(above, 200) << "seed " << seed << ": too few rounded-up cosines found";
}

// The cheap test of the angle against a limit never says yes wrongly, even
// with the limit within an ulp of the angle, and says yes whenever the
// angle is clearly below the limit.
TEST(CircleIntersection, AtMostIsSoundAndTight) {
  using reg::geometry::circleintersection_at_most;
  const unsigned seed = 31u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int yes = 0;
  for (int trial = 0; trial < 100000; ++trial) {
    const double r1 = 0.01 + 30.0 * unit(rng);
    const double d = 0.01 + 30.0 * unit(rng);
    // Mostly near the limit of reach, where the angle is small.
    const double reach = std::fabs(d - r1) + (unit(rng) < 0.5 ? 1e-9 : 0.3) * unit(rng);
    const double alpha = circleintersection(r1, d, reach);
    const double limits[] = {alpha,
                             std::nextafter(alpha, 0.0),
                             std::nextafter(alpha, 4.0),
                             alpha * (1 + 1e-11),
                             alpha * (1 + 1e-9) + 1e-300,
                             alpha * (1 - 1e-13),
                             3 * unit(rng) * alpha,
                             2 * unit(rng)};
    for (double limit : limits) {
      const bool at_most = circleintersection_at_most(r1, d, reach, limit);
      auto where = [&] {
        return testing::Message() << "seed " << seed << " trial " << trial << " r1=" << r1
                                  << " d=" << d << " r2=" << reach << " limit=" << limit
                                  << " alpha=" << alpha;
      };
      if (at_most) {
        ++yes;
        ASSERT_LE(alpha, limit) << where();
      } else if (limit <= 1.0 && alpha < 1.0) {
        // Only an angle a hair below the limit (relatively 1e-12, and
        // limit^4 / 2000 from the sine's series; for tiny angles, a few ulps
        // of the cosine, 1e-15 / limit), or a touching angle of 0 under a
        // negative limit, may be refused.
        ASSERT_GT(alpha, limit * (1 - 1e-9 - std::pow(limit, 4) / 1000) - 1e-15 / limit) << where();
      }
    }
  }
  EXPECT_GT(yes, 100000);
  EXPECT_FALSE(circleintersection_at_most(1, 3, 2, -1e-300));  // 0 is not <= negative
  EXPECT_TRUE(circleintersection_at_most(1, 3, 2, 0.0));
  EXPECT_FALSE(circleintersection_at_most(1, 3, 5, 3.5));  // pi: refused above 1
  EXPECT_FALSE(circleintersection_at_most(1, 0, 5, 3.5));
}

TEST(StereographicProjection, KnownCircles) {
  // The equator: the unit circle about the origin, up to the last bit.
  const Circle equator = circleSterProj(Vector3{0, 0, 1}, kPi / 2);
  EXPECT_EQ(equator.x, 0.0);
  EXPECT_EQ(equator.y, 0.0);
  EXPECT_DOUBLE_EQ(equator.r, 1.0);

  // The polar angles pi/2 -+ 0.5 in the x direction map to cot(theta / 2).
  const double p1 = 1.0 / std::tan((kPi / 2 + 0.5) / 2);
  const double p2 = 1.0 / std::tan((kPi / 2 - 0.5) / 2);
  const Circle tilted = circleSterProj(Vector3{1, 0, 0}, 0.5);
  EXPECT_NEAR(tilted.x, (p1 + p2) / 2, 1e-14);
  EXPECT_EQ(tilted.y, 0.0);
  EXPECT_NEAR(tilted.r, std::fabs(p2 - p1) / 2, 1e-14);
  EXPECT_NEAR(tilted.x, 1.14, 0.01);
  EXPECT_NEAR(tilted.r, 0.55, 0.01);

  const Circle quarter = circleSterProj(Vector3{0, 1, 0}, kPi / 4);
  EXPECT_NEAR(quarter.x, 0.0, 1e-15);
  EXPECT_NEAR(quarter.y, std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(quarter.r, 1.0, 1e-14);
}

TEST(StereographicProjection, PatchSideOfTheEquator) {
  bool inside = true;
  const Circle north = patchSterProj(Vector3{0, 0, 1}, kPi / 2, inside);
  const Circle plain = circleSterProj(Vector3{0, 0, 1}, kPi / 2);
  EXPECT_FALSE(inside);  // the northern cap holds the pole
  EXPECT_EQ(north.x, plain.x);
  EXPECT_EQ(north.y, plain.y);
  EXPECT_EQ(north.r, plain.r);

  inside = false;
  const Circle south = patchSterProj(Vector3{0, 0, -1}, kPi / 2, inside);
  EXPECT_TRUE(inside);
  EXPECT_NEAR(south.x, 0.0, 1e-15);
  EXPECT_NEAR(south.y, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(south.r, 1.0);
}

// Random circles on the sphere: every point of the circle projects onto the
// returned circle, and the cap's centre lands inside the disc exactly when
// the flag says the cap maps onto the disc.
TEST(StereographicProjection, ImagesOfRandomCirclesAndCaps) {
  const unsigned seed = 99u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // A random unit direction and a cap radius, away from the pole and from
    // circles passing near it (whose images are huge or lines).
    const double polar = 0.05 + (kPi - 0.1) * unit(rng);
    const double azimuth = 2 * kPi * unit(rng);
    const double angle = 0.01 + (kPi / 2) * unit(rng);
    if (std::fabs(polar - angle) < 0.05) continue;
    const Vector3 dir{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                      std::cos(polar)};
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    bool inside = false;
    const Circle image = patchSterProj(dir, angle, inside);
    const Circle same = circleSterProj(dir, angle);
    ASSERT_EQ(image.x, same.x);
    ASSERT_EQ(image.y, same.y);
    ASSERT_EQ(image.r, same.r);
    ASSERT_GE(image.r, 0.0);
    EXPECT_EQ(inside, polar - angle >= 0.0);  // the pole is outside the open cap

    // An orthonormal frame (dir, u, v) to walk the circle.
    const double ux = std::cos(polar) * std::cos(azimuth), uy = std::cos(polar) * std::sin(azimuth),
                 uz = -std::sin(polar);
    const double vx = -std::sin(azimuth), vy = std::cos(azimuth), vz = 0.0;
    const double scale = 1.0 + image.r + std::hypot(image.x, image.y);
    for (int s = 0; s < 16; ++s) {
      const double w = 2 * kPi * s / 16;
      const double ca = std::cos(angle), sa = std::sin(angle);
      const double x = ca * dir.x + sa * (std::cos(w) * ux + std::sin(w) * vx);
      const double y = ca * dir.y + sa * (std::cos(w) * uy + std::sin(w) * vy);
      const double z = ca * dir.z + sa * (std::cos(w) * uz + std::sin(w) * vz);
      if (z > 1.0 - 1e-3) continue;
      double px, py;
      project(x, y, z, &px, &py);
      EXPECT_NEAR(std::hypot(px - image.x, py - image.y), image.r, 1e-11 * scale * scale);
      ++checked;
    }
    double cx, cy;
    project(dir.x, dir.y, dir.z, &cx, &cy);
    EXPECT_EQ(std::hypot(cx - image.x, cy - image.y) < image.r, inside);
  }
  EXPECT_GT(checked, 20000);
}

TEST(StereographicProjection, HalfPlane) {
  const reg::geometry::Vector2 p = halfPlaneSterProj(Vector3{1, 0, 0}, kPi / 4);
  EXPECT_NEAR(p.x, 1.0, 1e-15);
  EXPECT_EQ(p.y, 0.0);

  // Distance 1 / tan(angle) along the horizontal direction of the normal.
  const reg::geometry::Vector2 q = halfPlaneSterProj(Vector3{0.6, -0.8, 0.5}, 0.3);
  EXPECT_NEAR(std::hypot(q.x, q.y), 1.0 / std::tan(0.3), 1e-12);
  EXPECT_NEAR(q.x * -0.8 - q.y * 0.6, 0.0, 1e-12);  // parallel to (0.6, -0.8)
  EXPECT_GT(q.x * 0.6 + q.y * -0.8, 0.0);

  const reg::geometry::Vector2 vertical = halfPlaneSterProj(Vector3{0, 0, 1}, 0.3);
  EXPECT_FALSE(std::isfinite(vertical.x) && std::isfinite(vertical.y));
}

}  // namespace
