// The halves cut below the floor for the certificate against direct
// counts: they tile their part, and every pose sampled in a half that
// matches more than the best known matches at most the half's bound, with
// every turn open and with the turns the part rules out closed, above the
// part and by its own bound; and the same halves bounded in steps on other
// threads' scratch.
#include "registration/certificate_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "direct_count.h"

namespace {

using reg::registration::bound_half;
using reg::registration::bound_halves;
using reg::registration::bound_part;
using reg::registration::CancelFlag;
using reg::registration::CloudA;
using reg::registration::cylindrical_a;
using reg::registration::half_count;
using reg::registration::PairList;
using reg::registration::Part;
using reg::registration::PartScratch;
using reg::registration::turn_bins;

constexpr double kTwoPi = 6.283185307179586;

// The turn bin of an angle in [0, 2 pi), and whether open (empty: all)
// holds it.
int bin_of(double angle, int bins) {
  return std::min(bins - 1, static_cast<int>(std::floor(angle / kTwoPi * bins)));
}

bool open_at(const std::vector<std::uint64_t>& open, int bin) {
  return open.empty() || (open[static_cast<std::size_t>(bin >> 6)] >> (bin & 63) & 1u) != 0;
}

// Y random in a slab; X most of Y turned and moved back, with noise; a part
// about the true shift (a fixed height now and then), every turn open above
// it or only those within 0.3 of the true turn (the others settled by the
// search); and the best to beat: none, so that every turn is open, or a
// third of X, so that the part's own bound closes some.
struct Trial {
  double th;
  double turn;
  std::vector<double> x, y;
  Part part;
  int keep_above;
};

Trial random_trial(int trial, std::mt19937& random) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Trial t;
  t.th = 0.1 + 0.1 * (u(random) + 1.0);
  t.turn = kTwoPi * (u(random) + 1.0) / 2;
  const double shift[3] = {0.5 * u(random), 0.5 * u(random), 0.1 * u(random)};
  for (int j = 0; j < 40 + trial; ++j) {
    const double p[3] = {3 * u(random), 3 * u(random), u(random)};
    t.y.insert(t.y.end(), p, p + 3);
    if (u(random) < 0.6) {
      const double q[3] = {p[0] - shift[0], p[1] - shift[1], p[2] - shift[2]};
      t.x.push_back(std::cos(t.turn) * q[0] + std::sin(t.turn) * q[1] + 0.3 * t.th * u(random));
      t.x.push_back(-std::sin(t.turn) * q[0] + std::cos(t.turn) * q[1] + 0.3 * t.th * u(random));
      t.x.push_back(q[2] + 0.3 * t.th * u(random));
    }
  }
  const auto n = static_cast<int>(t.x.size() / 3);
  for (int k = 0; k < 3; ++k) {
    t.part.half[k] = k < 2 ? 0.1 + 0.1 * (u(random) + 1.0) : (trial % 3 == 0 ? 0.0 : 0.05);
    t.part.centre[k] = shift[k] + t.part.half[k] * 0.8 * u(random);
  }
  t.part.ub = n;
  t.part.depth = 1;
  t.part.id = 7;
  t.keep_above = trial % 2 == 0 ? -1 : n / 3;
  if (trial % 4 >= 2) {
    const int bins = turn_bins(cylindrical_a(t.x.data(), n), t.th);
    t.part.open_turns.assign(static_cast<std::size_t>(bins / 64), 0);
    for (int bin = 0; bin < bins; ++bin) {
      const double off = std::remainder((bin + 0.5) * kTwoPi / bins - t.turn, kTwoPi);
      if (std::fabs(off) < 0.3) t.part.open_turns[bin >> 6] |= std::uint64_t{1} << (bin & 63);
    }
  }
  return t;
}

TEST(BoundHalves, TileThePartAndTopEveryPoseInThemThatBeatsTheBest) {
  const unsigned seed = 53;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  PartScratch space;
  std::vector<Part> halves;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const Trial scene = random_trial(trial, random);
    const std::vector<double>& x = scene.x;
    const std::vector<double>& y = scene.y;
    const double th = scene.th;
    const double turn = scene.turn;
    const Part& part = scene.part;
    const int keep_above = scene.keep_above;
    const CloudA a = cylindrical_a(x.data(), static_cast<std::int64_t>(x.size() / 3));
    const int bins = turn_bins(a, th);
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
      if (!open_at(part.open_turns, bin_of(angle, bins))) continue;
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

// As the search runs them: the part bounded on one thread's scratch, each
// half on another's, left as other parts and halves left it.
TEST(BoundHalves, BoundInStepsOnOtherScratchTheyAreTheSame) {
  const unsigned seed = 59;
  std::mt19937 random(seed);
  CancelFlag cancel{false};
  PartScratch space, part_space, half_space;
  std::vector<Part> halves;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const Trial t = random_trial(trial, random);
    const CloudA a = cylindrical_a(t.x.data(), static_cast<std::int64_t>(t.x.size() / 3));
    const auto m = static_cast<std::int64_t>(t.y.size() / 3);
    const int bins = turn_bins(a, t.th);
    bound_halves(a, t.y.data(), m, t.th, bins, t.keep_above, t.part, cancel, space, halves);
    PairList pairs;
    const int ub =
        bound_part(a, t.y.data(), m, t.th, bins, t.keep_above, t.part, cancel, part_space, pairs);
    if (ub <= t.keep_above) {
      EXPECT_TRUE(halves.empty());
      continue;
    }
    ASSERT_EQ(halves.size(), static_cast<std::size_t>(half_count(t.part)));
    // The halves in another order than bound_halves', so that each finds
    // the scratch as a different half left it.
    for (int j = half_count(t.part) - 1; j >= 0; --j) {
      const Part half = bound_half(a, t.y.data(), m, t.th, bins, t.keep_above, t.part, ub, pairs, j,
                                   cancel, half_space);
      const Part& whole = halves[static_cast<std::size_t>(j)];
      EXPECT_EQ(half.ub, whole.ub) << "half " << j;
      EXPECT_EQ(half.depth, whole.depth);
      EXPECT_EQ(half.open_turns, whole.open_turns);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(half.centre[k], whole.centre[k]);
        EXPECT_EQ(half.half[k], whole.half[k]);
      }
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
