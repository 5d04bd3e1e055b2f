// The count at a box centre against the independent exact yaw-only maximum
// (bench/exact_baseline.h) and the direct count: the count is the exact
// best, count_at measures exactly that count at the angle returned, the
// upper bound tops every turn sampled, and with the answer's turns closed
// the best outside them is found.
#include "registration/centre_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../../bench/exact_baseline.h"
#include "direct_count.h"
#include "random_scene.h"

namespace {

using reg::registration::CancelFlag;
using reg::registration::centre_b;
using reg::registration::CentredB;
using reg::registration::CentreScratch;
using reg::registration::CloudA;
using reg::registration::count_at;
using reg::registration::count_centre;
using reg::registration::cylindrical_a;
using reg::registration::generate_pairs;
using reg::registration::PairList;
using reg::registration::PointGrid;
using reg::registration::Reach;
using reg::registration::TurnCount;
using reg::registration::TurnWindow;
using register_test::direct_count;
using register_test::random_scene;
using register_test::Scene;

constexpr double kTwoPi = 6.283185307179586;

double turn_between(double p, double q) { return std::fabs(std::remainder(p - q, kTwoPi)); }

TEST(CountCentre, IsTheExactBestTurnAndCountAtMeasuresItAtTheAngleReturned) {
  const unsigned seed = 21;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  CentreScratch work;
  PointGrid grid;
  for (int trial = 0; trial < 80; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const Scene s = random_scene(random, 5 + trial % 60);
    const auto n = static_cast<std::int64_t>(s.x.size() / 3);
    const auto m = static_cast<std::int64_t>(s.y.size() / 3);
    const double centre[3] = {0.5 * u(random), 0.5 * u(random), 0.1 * u(random)};
    const CloudA A = cylindrical_a(s.x.data(), n);
    CentredB B;
    centre_b(s.y.data(), m, centre, true, s.th, B);
    PairList pairs;
    generate_pairs(A, B, s.th, Reach{0, 0}, cancel, pairs);
    reg::registration::grid_b(s.y.data(), m, s.th, grid);
    const TurnCount best = count_centre(s.x.data(), A, s.y.data(), B, centre, s.th, pairs, nullptr,
                                        true, cancel, work);
    std::vector<double> moved = s.y;
    for (std::size_t j = 0; j < moved.size(); ++j) moved[j] -= centre[j % 3];
    const int oracle = exact::maximum(s.x.data(), n, moved.data(), m, s.th).count;
    EXPECT_EQ(best.count, oracle);
    EXPECT_EQ(count_at(s.x.data(), n, grid, s.th, best.angle, centre, cancel), best.count);
    EXPECT_GE(best.angle, 0.0);
    EXPECT_LT(best.angle, kTwoPi);
    EXPECT_GE(best.upper, best.count);
    // The turns away from the best one's: the best of them, reached.
    const TurnWindow closed{best.angle, 0.2 + 0.5 * (u(random) + 1.0)};
    const TurnCount away = count_centre(s.x.data(), A, s.y.data(), B, centre, s.th, pairs, &closed,
                                        false, cancel, work);
    EXPECT_LE(away.count, best.count);
    if (away.count > 0) {
      EXPECT_GE(turn_between(away.angle, closed.centre), closed.half);
      EXPECT_EQ(count_at(s.x.data(), n, grid, s.th, away.angle, centre, cancel), away.count);
    }
    for (int sample = 0; sample < 400; ++sample) {
      const double angle = kTwoPi * (u(random) + 1.0) / 2;
      const int count = direct_count(s.x, s.y, angle, centre, s.th);
      EXPECT_LE(count, best.upper) << "sample " << sample;
      EXPECT_LE(count, best.count) << "sample " << sample;
      if (turn_between(angle, closed.centre) >= closed.half) {
        EXPECT_LE(count, away.count) << "sample " << sample;
      }
    }
  }
}

// A's points a hair inside and outside th of B's, all at one turn: the
// float ends of their sets lie within rounding of each other, and the
// count returned is still the one count_at measures at the angle returned.
TEST(CountCentre, PointsAtTheLimitOfReachAreCountedAsCountAtCountsThem) {
  const unsigned seed = 23;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  CentreScratch work;
  PointGrid grid;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const double th = 0.1;
    const double turn = kTwoPi * (u(random) + 1.0) / 2;
    std::vector<double> x, y;
    for (int k = 0; k < 30; ++k) {
      const double b[3] = {5 * u(random), 5 * u(random), u(random)};
      y.insert(y.end(), b, b + 3);
      // At distance th (1 +- 1e-12) from b once turned, in the plane.
      const double gap = th * (1.0 + 1e-12 * u(random));
      const double away = kTwoPi * (u(random) + 1.0) / 2;
      const double p[2] = {b[0] + gap * std::cos(away), b[1] + gap * std::sin(away)};
      x.push_back(std::cos(turn) * p[0] + std::sin(turn) * p[1]);
      x.push_back(-std::sin(turn) * p[0] + std::cos(turn) * p[1]);
      x.push_back(b[2]);
    }
    const auto n = static_cast<std::int64_t>(x.size() / 3);
    const auto m = static_cast<std::int64_t>(y.size() / 3);
    const double centre[3] = {0, 0, 0};
    const CloudA A = cylindrical_a(x.data(), n);
    CentredB B;
    centre_b(y.data(), m, centre, true, th, B);
    PairList pairs;
    generate_pairs(A, B, th, Reach{0, 0}, cancel, pairs);
    reg::registration::grid_b(y.data(), m, th, grid);
    const TurnCount best =
        count_centre(x.data(), A, y.data(), B, centre, th, pairs, nullptr, true, cancel, work);
    EXPECT_EQ(count_at(x.data(), n, grid, th, best.angle, centre, cancel), best.count);
    EXPECT_GE(best.upper, best.count);
    EXPECT_GE(best.upper, direct_count(x, y, turn, centre, th));
  }
}

}  // namespace
