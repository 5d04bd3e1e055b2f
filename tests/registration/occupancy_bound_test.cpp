// The occupancy bound against direct counts: it tops the count of every
// pose sampled in its box, and the turns it closes hold no pose that beats
// the best, on scenes near the axis and tens of metres out, with every
// turn open or some closed above.
#include "registration/occupancy_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "direct_count.h"

namespace {

using reg::registration::CancelFlag;
using reg::registration::centre_b;
using reg::registration::CentredB;
using reg::registration::CloudA;
using reg::registration::cylindrical_a;
using reg::registration::occupancy_bound;
using reg::registration::occupancy_sectors;
using reg::registration::OccupancyScratch;
using reg::registration::occupy;
using reg::registration::Reach;
using reg::registration::RingOccupancy;
using reg::registration::turn_bins;
using register_test::direct_count;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = kTwoPi / 2;

struct Scene {
  std::vector<double> x, y;
  double th;
  double turn;  // radians: Y is X turned by it and moved by shift
  double shift[3];
};

// Y on a few vertical walls and a floor within `extent` of the axis; X
// most of Y turned and moved back, with noise: poses near the true one
// match most of X, so a bound that loses a turn or a reach falls below
// their counts.
Scene wall_scene(std::mt19937& random, int m, double extent) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  s.th = 0.05 + 0.1 * (u(random) + 1.0);
  s.turn = kTwoPi * (u(random) + 1.0) / 2;
  const double turn = s.turn;
  for (int k = 0; k < 3; ++k) s.shift[k] = (k < 2 ? 0.5 : 0.1) * u(random);
  for (int j = 0; j < m; ++j) {
    double p[3];
    const double along = extent * u(random);
    const double height = u(random);
    switch (j % 4) {
      case 0:
        p[0] = extent, p[1] = along, p[2] = height;
        break;
      case 1:
        p[0] = along, p[1] = -0.6 * extent, p[2] = height;
        break;
      case 2:
        p[0] = along, p[1] = along * 0.3 + 0.2 * extent, p[2] = height;
        break;
      default:
        p[0] = along, p[1] = extent * u(random), p[2] = -1.0;
        break;
    }
    s.y.insert(s.y.end(), p, p + 3);
    if (u(random) < 0.7) {
      const double q[3] = {p[0] - s.shift[0], p[1] - s.shift[1], p[2] - s.shift[2]};
      s.x.push_back(std::cos(turn) * q[0] + std::sin(turn) * q[1] + 0.3 * s.th * u(random));
      s.x.push_back(-std::sin(turn) * q[0] + std::cos(turn) * q[1] + 0.3 * s.th * u(random));
      s.x.push_back(q[2] + 0.3 * s.th * u(random));
    }
  }
  return s;
}

int truth_bin(double angle, int bins) {
  return std::min(bins - 1, static_cast<int>(angle * bins / kTwoPi));
}

struct Case {
  const char* name;
  double extent;   // of the scene, in metres
  double half_xy;  // of the box
  bool closed;     // some turns closed above
};

// By its name: gtest would otherwise print the bytes, padding and all.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OccupancyBound : public testing::TestWithParam<Case> {};

TEST_P(OccupancyBound, TopsEveryPoseInItsBoxAndKeepsEveryTurnThatBeatsTheBest) {
  const Case c = GetParam();
  const unsigned seed = 53;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  OccupancyScratch work;
  RingOccupancy occupancy;
  for (int trial = 0; trial < 30; ++trial) {
    const Scene s = wall_scene(random, 40 + 4 * trial, c.extent);
    const auto n = static_cast<std::int64_t>(s.x.size() / 3);
    const auto m = static_cast<std::int64_t>(s.y.size() / 3);
    const CloudA A = cylindrical_a(s.x.data(), n);
    const int bins = turn_bins(A, s.th);
    // Boxes about the true translation, so that their best poses match most
    // of A, and about other places.
    const double off = trial % 3 == 0 ? 0.0 : 1.5;
    const double centre[3] = {s.shift[0] + off * c.half_xy * u(random),
                              s.shift[1] + off * c.half_xy * u(random),
                              s.shift[2] + 0.05 * u(random)};
    const double half[3] = {c.half_xy * (0.6 + 0.4 * u(random)),
                            c.half_xy * (0.6 + 0.4 * u(random)), 0.02 + 0.1 * (u(random) + 1)};
    const Reach reach{std::hypot(half[0], half[1]), half[2]};
    CentredB B;
    centre_b(s.y.data(), m, centre, false, s.th, B);
    // Cells of th, of half th, and the search's coarse first try: cells of
    // 2 th and half the sectors.
    const int cells = (trial / 3) % 3;
    const int sectors = occupancy_sectors(A, s.th, reach, bins);
    occupy(B,
           s.th * (cells == 0   ? 1.0
                   : cells == 1 ? 0.5
                                : 2.0),
           cells == 2 ? std::max(64, sectors / 2) : sectors, occupancy);
    std::vector<std::uint64_t> above;
    if (c.closed) {
      // Every other run of 64 bins closed.
      above.assign(static_cast<std::size_t>(bins / 64), 0);
      for (std::size_t w = trial % 2; w < above.size(); w += 2) above[w] = ~0ull;
    }
    // About the true pose, the best known just below its count: a bound
    // that stopped early without the points left would fall below it.
    const int at_truth = direct_count(s.x, s.y, s.turn, s.shift, s.th);
    const bool truth_open =
        above.empty() ||
        (above[truth_bin(s.turn, bins) >> 6] >> (truth_bin(s.turn, bins) & 63)) & 1u;
    const int keep_above =
        off == 0.0 && at_truth > 0 ? at_truth - 1 : static_cast<int>(n * (u(random) + 1.0) / 4);
    std::vector<std::uint64_t> open;
    const int ub = occupancy_bound(A, reg::registration::occupancy_order(A, s.th), occupancy, s.th,
                                   reach, above, bins, keep_above, cancel, work,
                                   trial % 2 == 0 ? keep_above : keep_above / 2, open);
    if (off == 0.0 && truth_open) {
      EXPECT_LE(at_truth, ub) << "at the true pose";
    }
    ASSERT_EQ(open.size(), static_cast<std::size_t>(bins / 64));
    SCOPED_TRACE(testing::Message() << c.name << " seed " << seed << " trial " << trial);
    int highest = 0;
    for (int sample = 0; sample < 400; ++sample) {
      // Half the samples at turns near the true one, where counts are high.
      const double angle = sample % 2 == 0 ? kTwoPi * (u(random) + 1.0) / 2
                                           : std::fmod(s.turn + 0.02 * u(random) + kTwoPi, kTwoPi);
      const int bin = std::min(bins - 1, static_cast<int>(angle * bins / kTwoPi));
      if (!above.empty() && !((above[bin >> 6] >> (bin & 63)) & 1u)) continue;
      const double t[3] = {centre[0] + half[0] * u(random), centre[1] + half[1] * u(random),
                           centre[2] + half[2] * u(random)};
      const int count = direct_count(s.x, s.y, angle, t, s.th);
      highest = std::max(highest, count);
      EXPECT_LE(count, ub) << "sample " << sample;
      if (count > keep_above) {
        EXPECT_TRUE((open[bin >> 6] >> (bin & 63)) & 1u) << "a turn that beats the best is closed";
      }
    }
    EXPECT_LE(ub, n);
  }
}

// One point of A and one of B: every turn at which some translation of the
// box matches them is open, down to the edge of the turns that do, with
// sectors as fine as the call's bins (the sector's own width hides
// nothing) and as occupancy_sectors chooses them.
TEST(OccupancyBoundOfOnePair, OpensEveryTurnAtWhichSomeTranslationOfTheBoxMatchesIt) {
  const unsigned seed = 59;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  OccupancyScratch work;
  RingOccupancy occupancy;
  int matched = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const double th = 0.1;
    const double r = trial % 3 == 0 ? 0.3 : 2.0 + 20.0 * (u(random) + 1.0);
    const double az = kTwoPi * u(random);
    const std::vector<double> x = {r * std::cos(az), r * std::sin(az), 0.2 * u(random)};
    const double half[3] = {0.05 + 0.3 * (u(random) + 1.0), 0.05 + 0.3 * (u(random) + 1.0),
                            0.02 + 0.1 * (u(random) + 1.0)};
    const double turn = kTwoPi * (u(random) + 1.0) / 2;
    // b where a turned lands, moved within the box and a little beyond.
    const double shift[3] = {1.3 * half[0] * u(random), 1.3 * half[1] * u(random),
                             (half[2] + th) * 1.2 * u(random)};
    const std::vector<double> y = {std::cos(turn) * x[0] - std::sin(turn) * x[1] + shift[0],
                                   std::sin(turn) * x[0] + std::cos(turn) * x[1] + shift[1],
                                   x[2] + shift[2]};
    const CloudA A = cylindrical_a(x.data(), 1);
    const int bins = turn_bins(A, th);
    const Reach reach{std::hypot(half[0], half[1]), half[2]};
    const double centre[3] = {0, 0, 0};
    CentredB B;
    centre_b(y.data(), 1, centre, false, th, B);
    occupy(B, th * (trial % 2 == 0 ? 1.0 : 0.5),
           trial % 2 == 0 ? bins : occupancy_sectors(A, th, reach, bins), occupancy);
    std::vector<std::uint64_t> open;
    const int ub = occupancy_bound(A, reg::registration::occupancy_order(A, th), occupancy, th,
                                   reach, {}, bins, 0, cancel, work, 0, open);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    // Turns about the matching one, as far as the box can reach.
    const double reach_turn = r > reach.rho + th ? std::asin((reach.rho + th) / r) : kPi;
    for (int sample = 0; sample < 1000; ++sample) {
      const double angle = std::fmod(turn + 1.2 * reach_turn * u(random) + 2 * kTwoPi, kTwoPi);
      const double t[3] = {half[0] * u(random), half[1] * u(random), half[2] * u(random)};
      if (direct_count(x, y, angle, t, th) == 0) continue;
      ++matched;
      EXPECT_EQ(ub, 1);
      const int bin = std::min(bins - 1, static_cast<int>(angle * bins / kTwoPi));
      EXPECT_TRUE((open[bin >> 6] >> (bin & 63)) & 1u)
          << "sample " << sample << ": a turn that matches is closed";
    }
  }
  EXPECT_GT(matched, 2000);
}

INSTANTIATE_TEST_SUITE_P(Scenes, OccupancyBound,
                         testing::Values(Case{"near the axis, small box", 2.0, 0.1, false},
                                         Case{"near the axis, wide box", 2.0, 0.6, false},
                                         Case{"tens of metres out", 30.0, 0.3, false},
                                         Case{"tens of metres out, turns closed", 30.0, 0.3, true},
                                         Case{"near the axis, turns closed", 2.0, 0.4, true}),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
