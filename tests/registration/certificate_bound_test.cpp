// The halves cut below the floor for the certificate against direct
// counts: they tile their part, and every pose sampled in a half that
// matches more than the best known matches at most the half's bound, with
// every turn open and with the turns the part rules out closed, above the
// part and by its own bound.
#include "registration/certificate_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "direct_count.h"

namespace {

using reg::registration::bound_halves;
using reg::registration::CancelFlag;
using reg::registration::CloudA;
using reg::registration::cylindrical_a;
using reg::registration::Part;
using reg::registration::PartScratch;
using reg::registration::turn_bins;

constexpr double kTwoPi = 6.283185307179586;

TEST(BoundHalves, TileThePartAndTopEveryPoseInThemThatBeatsTheBest) {
  const unsigned seed = 53;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  PartScratch space;
  std::vector<Part> halves;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    // Y random in a slab; X most of Y turned and moved back, with noise.
    const double th = 0.1 + 0.1 * (u(random) + 1.0);
    const double turn = kTwoPi * (u(random) + 1.0) / 2;
    const double shift[3] = {0.5 * u(random), 0.5 * u(random), 0.1 * u(random)};
    std::vector<double> x, y;
    for (int j = 0; j < 40 + trial; ++j) {
      const double p[3] = {3 * u(random), 3 * u(random), u(random)};
      y.insert(y.end(), p, p + 3);
      if (u(random) < 0.6) {
        const double q[3] = {p[0] - shift[0], p[1] - shift[1], p[2] - shift[2]};
        x.push_back(std::cos(turn) * q[0] + std::sin(turn) * q[1] + 0.3 * th * u(random));
        x.push_back(-std::sin(turn) * q[0] + std::cos(turn) * q[1] + 0.3 * th * u(random));
        x.push_back(q[2] + 0.3 * th * u(random));
      }
    }
    const auto n = static_cast<std::int64_t>(x.size() / 3);
    const CloudA a = cylindrical_a(x.data(), n);
    const int bins = turn_bins(a, th);
    // A part about the true shift, a fixed height now and then.
    Part part;
    for (int k = 0; k < 3; ++k) {
      part.half[k] = k < 2 ? 0.1 + 0.1 * (u(random) + 1.0) : (trial % 3 == 0 ? 0.0 : 0.05);
      part.centre[k] = shift[k] + part.half[k] * 0.8 * u(random);
    }
    part.ub = static_cast<int>(n);
    part.depth = 1;
    part.id = 7;
    // Every turn open above the part, or only those within 0.3 of the true
    // turn: the others settled by the search.
    const auto bin_of = [&](double angle) {
      return std::min(bins - 1, static_cast<int>(std::floor(angle / kTwoPi * bins)));
    };
    const auto open_at = [](const std::vector<std::uint64_t>& open, int bin) {
      return open.empty() || (open[static_cast<std::size_t>(bin >> 6)] >> (bin & 63) & 1u) != 0;
    };
    if (trial % 4 >= 2) {
      part.open_turns.assign(static_cast<std::size_t>(bins / 64), 0);
      for (int bin = 0; bin < bins; ++bin) {
        const double off = std::remainder((bin + 0.5) * kTwoPi / bins - turn, kTwoPi);
        if (std::fabs(off) < 0.3) part.open_turns[bin >> 6] |= std::uint64_t{1} << (bin & 63);
      }
    }
    // Every turn open, or those the part's own bound rules out closed.
    const int keep_above = trial % 2 == 0 ? -1 : static_cast<int>(n / 3);
    bound_halves(a, y.data(), static_cast<std::int64_t>(y.size() / 3), th, bins, keep_above, part,
                 cancel, space, halves);
    ASSERT_EQ(halves.size(), part.half[2] > 0.0 ? 8u : 4u);
    double volume = 0.0;
    for (const Part& half : halves) {
      EXPECT_EQ(half.depth, 2);
      EXPECT_LE(half.ub, part.ub);
      // A half opens no turn its part had settled.
      for (int bin = 0; bin < bins && !part.open_turns.empty(); ++bin) {
        if (!open_at(part.open_turns, bin)) {
          EXPECT_FALSE(open_at(half.open_turns, bin)) << bin;
        }
      }
      double v = 1.0;
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(std::fabs(half.centre[k] - part.centre[k]) + half.half[k],
                  part.half[k] * (1 + 1e-12));
        if (part.half[k] > 0.0) v *= half.half[k] / part.half[k];
      }
      volume += v;
    }
    EXPECT_NEAR(volume, 1.0, 1e-12);
    for (int sample = 0; sample < 400; ++sample) {
      // Turns near the true one half of the time, where counts are high.
      const double angle = sample % 2 == 0 ? std::fmod(turn + kTwoPi + 0.05 * u(random), kTwoPi)
                                           : kTwoPi * (u(random) + 1.0) / 2;
      double t[3];
      for (int k = 0; k < 3; ++k) t[k] = part.centre[k] + part.half[k] * u(random);
      if (!open_at(part.open_turns, bin_of(angle))) continue;
      const int count = register_test::direct_count(x, y, angle, t, th);
      if (count <= keep_above) continue;
      // The half that holds t (by the side of each free axis it lies on).
      const Part* holder = nullptr;
      for (const Part& half : halves) {
        bool in = true;
        for (int k = 0; k < 3; ++k) {
          in = in && std::fabs(t[k] - half.centre[k]) <= half.half[k] * (1 + 1e-12);
        }
        if (in) holder = &half;
      }
      ASSERT_NE(holder, nullptr) << "a pose of the part lies in no half";
      EXPECT_LE(count, holder->ub) << "sample " << sample;
    }
  }
}

// A part whose bound cannot top the best has no halves.
TEST(BoundHalves, NoneWhenThePartCannotBeatTheBest) {
  const std::vector<double> x = {1, 0, 0, 0, 1, 0, -1, 0, 0};
  const std::vector<double> y = {1, 0, 0, 0, 1, 0, -1, 0, 0};
  const CloudA a = cylindrical_a(x.data(), 3);
  CancelFlag cancel{false};
  PartScratch space;
  std::vector<Part> halves(3);
  const Part part{{0, 0, 0}, {0.05, 0.05, 0.0}, 3, 0, 0, {}};
  bound_halves(a, y.data(), 3, 0.1, turn_bins(a, 0.1), 3, part, cancel, space, halves);
  EXPECT_TRUE(halves.empty());
  bound_halves(a, y.data(), 3, 0.1, turn_bins(a, 0.1), 2, part, cancel, space, halves);
  ASSERT_EQ(halves.size(), 4u);
  for (const Part& half : halves) EXPECT_EQ(half.ub, 3);
}

}  // namespace
