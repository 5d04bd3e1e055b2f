// The box scorer against direct geometry: which pairs can match in a box
// (the closest a pair gets over a cylinder of translations and every turn),
// the count at a pose against the direct count, and bounds that top every pose sampled in their
// box, the open turns handed to a child included.
#include "registration/box_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "direct_count.h"
#include "random_scene.h"
#include "registration/centre_count.h"

namespace {

using reg::registration::bound_box;
using reg::registration::CancelFlag;
using reg::registration::centre_b;
using reg::registration::CentredB;
using reg::registration::CloudA;
using reg::registration::cylindrical_a;
using reg::registration::generate_pairs;
using reg::registration::PairList;
using reg::registration::PointGrid;
using reg::registration::Reach;
using reg::registration::ScorerScratch;
using reg::registration::turn_bins;

constexpr double kTwoPi = 6.283185307179586;

using register_test::direct_count;
using register_test::random_scene;
using register_test::Scene;

TEST(PairsInReach, AreThePairsThatSomeTurnAndTranslationOfTheBoxMatch) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  int in = 0;
  int out = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const double a[3] = {2 * u(random), 2 * u(random), 0.5 * u(random)};
    const double b[3] = {2 * u(random), 2 * u(random), 0.5 * u(random)};
    const double th = 0.05 + 0.3 * (u(random) + 1.0);
    const Reach reach{0.4 * (u(random) + 1.0), 0.2 * (u(random) + 1.0)};
    // The closest the pair gets: the radii differ by |ra - rb| whatever
    // the turn, the disc takes rho off it, the height range h off dz.
    const double ra = std::hypot(a[0], a[1]);
    const double rb = std::hypot(b[0], b[1]);
    const double across = std::max(0.0, std::fabs(ra - rb) - reach.rho);
    const double up = std::max(0.0, std::fabs(a[2] - b[2]) - reach.h);
    const double closest = std::hypot(across, up);
    if (std::fabs(closest - th) < 1e-6) continue;
    const CloudA A = cylindrical_a(a, 1);
    CentredB B;
    const double origin[3] = {0, 0, 0};
    centre_b(b, 1, origin, true, th, B);
    PairList pairs;
    generate_pairs(A, B, th, reach, cancel, pairs);
    const bool listed = pairs.pairs() == 1;
    EXPECT_EQ(listed, closest <= th)
        << "trial " << trial << ": closest " << closest << ", th " << th;
    (closest <= th ? in : out) += 1;
    // A witness: turned onto b's azimuth, moved along what is left.
    if (closest <= th) {
      const double turn = std::atan2(b[1], b[0]) - std::atan2(a[1], a[0]);
      const double pa[3] = {std::cos(turn) * a[0] - std::sin(turn) * a[1],
                            std::sin(turn) * a[0] + std::cos(turn) * a[1], a[2]};
      double d[3] = {b[0] - pa[0], b[1] - pa[1], b[2] - pa[2]};
      const double horizontal = std::hypot(d[0], d[1]);
      const double move = std::min(horizontal, reach.rho);
      const double lift = std::max(-reach.h, std::min(reach.h, d[2]));
      const double t[3] = {horizontal > 0 ? d[0] / horizontal * move : 0.0,
                           horizontal > 0 ? d[1] / horizontal * move : 0.0, lift};
      std::vector<double> X(a, a + 3);
      std::vector<double> Y(b, b + 3);
      EXPECT_EQ(direct_count(X, Y, turn, t, th * (1 + 1e-9) + 1e-12), 1) << "trial " << trial;
    }
  }
  EXPECT_GT(in, 500);
  EXPECT_GT(out, 500);
}

// Pairs from the bands (added to a frame built without them) are exactly
// the pairs of A x B that the predicate keeps, for many points a band,
// at the centre and over boxes.
TEST(PairsInReach, FromTheBandsAreThePredicatesPairsOfEveryPoint) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  const Reach reaches[] = {{0.0, 0.0}, {0.15, 0.05}, {0.8, 0.3}};
  for (int trial = 0; trial < 30; ++trial) {
    const Scene s = random_scene(random, 20 + 10 * trial);
    const auto n = static_cast<std::int64_t>(s.x.size() / 3);
    const auto m = static_cast<std::int64_t>(s.y.size() / 3);
    const CloudA A = cylindrical_a(s.x.data(), n);
    const double centre[3] = {0.4 * u(random), 0.4 * u(random), 0.05 * u(random)};
    CentredB B;
    centre_b(s.y.data(), m, centre, false, s.th, B);
    reg::registration::band_b(s.th, B);
    PairList every;
    every.start.assign(1, 0);
    for (std::int32_t i = 0; i < A.size(); ++i) {
      for (std::int32_t j = 0; j < static_cast<std::int32_t>(m); ++j) every.b.push_back(j);
      every.a.push_back(i);
      every.start.push_back(every.pairs());
    }
    for (const Reach& reach : reaches) {
      PairList generated, filtered;
      generate_pairs(A, B, s.th, reach, cancel, generated);
      reg::registration::filter_pairs(A, B, s.th, reach, every, cancel, filtered);
      ASSERT_EQ(generated.a, filtered.a) << "trial " << trial << " rho " << reach.rho;
      ASSERT_EQ(generated.start, filtered.start) << "trial " << trial << " rho " << reach.rho;
      for (std::size_t r = 0; r < generated.a.size(); ++r) {
        std::vector<std::int32_t> g(generated.b.begin() + generated.start[r],
                                    generated.b.begin() + generated.start[r + 1]);
        std::vector<std::int32_t> f(filtered.b.begin() + filtered.start[r],
                                    filtered.b.begin() + filtered.start[r + 1]);
        std::sort(g.begin(), g.end());
        EXPECT_EQ(g, f) << "trial " << trial << " rho " << reach.rho << " row " << r;
      }
    }
  }
}

// The grid's count at a pose is the direct count, whatever the column size
// against th, far from the origin too, its columns listed or hashed.
TEST(CountAt, IsTheDirectCountAtThePose) {
  const unsigned seed = 27;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  PointGrid grid;
  for (int trial = 0; trial < 60; ++trial) {
    Scene s = random_scene(random, 5 + trial % 50);
    if (trial % 5 == 4) {
      for (double& v : s.y) v += 1e7 * s.th;
      for (std::size_t i = 2; i < s.x.size(); i += 3) s.x[i] += 1e7 * s.th;
    }
    if (trial % 5 == 3) {
      // One point of B far off: B spans more columns than the grid holds per
      // axis, and the grid widens them.
      const double far[3] = {1e8 * s.th, 0.0, -1e7 * s.th};
      s.y.insert(s.y.end(), far, far + 3);
      if (trial % 10 == 8) {
        // Far off across y too: too many columns to list, so hashed.
        const double aside[3] = {0.0, -1e8 * s.th, 0.0};
        s.y.insert(s.y.end(), aside, aside + 3);
      }
    }
    const double cell = s.th * (trial % 3 == 0 ? 1.0 : 0.3 + 2 * (u(random) + 1.0));
    reg::registration::grid_b(s.y.data(), static_cast<std::int64_t>(s.y.size() / 3), cell, grid);
    // B against itself, moved by less than th: most points match, some
    // only across a column's side.
    const double nudge[3] = {0.7 * s.th * u(random), 0.7 * s.th * u(random),
                             0.3 * s.th * u(random)};
    EXPECT_EQ(reg::registration::count_at(s.y.data(), static_cast<std::int64_t>(s.y.size() / 3),
                                          grid, s.th, 0.0, nudge, cancel),
              direct_count(s.y, s.y, 0.0, nudge, s.th))
        << "seed " << seed << " trial " << trial << ", B against itself";
    for (int pose = 0; pose < 5; ++pose) {
      const double angle = kTwoPi * (u(random) + 1.0) / 2;
      double t[3] = {0.6 * u(random), 0.6 * u(random), 0.15 * u(random)};
      if (trial % 5 == 4) {
        // The same scene moved far away: B by (f, f, f), A by (0, 0, f).
        t[0] += 1e7 * s.th;
        t[1] += 1e7 * s.th;
      }
      const int got = reg::registration::count_at(
          s.x.data(), static_cast<std::int64_t>(s.x.size() / 3), grid, s.th, angle, t, cancel);
      EXPECT_EQ(got, direct_count(s.x, s.y, angle, t, s.th))
          << "seed " << seed << " trial " << trial << " pose " << pose;
    }
  }
}

TEST(BoundBox, TopsEveryPoseInTheBoxAndKeepsTheTurnsThatCanStillBeatTheBest) {
  std::mt19937 random(31);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  ScorerScratch work;
  reg::registration::CentreScratch centre_work;
  for (int trial = 0; trial < 40; ++trial) {
    const Scene s = random_scene(random, 10 + trial % 30);
    const auto n = static_cast<std::int64_t>(s.x.size() / 3);
    const auto m = static_cast<std::int64_t>(s.y.size() / 3);
    const CloudA A = cylindrical_a(s.x.data(), n);
    const int bins = turn_bins(A, s.th);
    // A parent box and its first child, the lower corner octant.
    const double centre[3] = {0.4 * u(random), 0.4 * u(random), 0.05 * u(random)};
    const double half[3] = {0.3, 0.2, 0.05};
    const double child_centre[3] = {centre[0] - half[0] / 2, centre[1] - half[1] / 2,
                                    centre[2] - half[2] / 2};
    CentredB B;
    centre_b(s.y.data(), m, centre, true, s.th, B);
    const Reach reach{std::hypot(half[0], half[1]), half[2]};
    PairList generated, parent;
    generate_pairs(A, B, s.th, reach, cancel, generated);
    const int keep_above = static_cast<int>(n / 3);
    const int ub = bound_box(A, B, s.th, reach, generated, bins, keep_above, cancel, work, parent);
    // The bound tops the best turn at the centre, which the box holds.
    PairList at_centre;
    generate_pairs(A, B, s.th, Reach{0, 0}, cancel, at_centre);
    EXPECT_GE(ub, reg::registration::count_centre(s.x.data(), A, s.y.data(), B, centre, s.th,
                                                  at_centre, nullptr, false, cancel, centre_work)
                      .count);
    CentredB C;
    centre_b(s.y.data(), m, child_centre, false, s.th, C);
    const Reach child_reach{reach.rho / 2, reach.h / 2};
    PairList child;
    const int child_ub =
        bound_box(A, C, s.th, child_reach, parent, bins, keep_above, cancel, work, child);
    for (int sample = 0; sample < 300; ++sample) {
      const double angle = kTwoPi * (u(random) + 1.0) / 2;
      const double t[3] = {centre[0] + half[0] * u(random), centre[1] + half[1] * u(random),
                           centre[2] + half[2] * u(random)};
      const int count = direct_count(s.x, s.y, angle, t, s.th);
      EXPECT_LE(count, ub) << "trial " << trial << " sample " << sample;
      const double ct[3] = {child_centre[0] + half[0] / 2 * u(random),
                            child_centre[1] + half[1] / 2 * u(random),
                            child_centre[2] + half[2] / 2 * u(random)};
      const int in_child = direct_count(s.x, s.y, angle, ct, s.th);
      if (in_child > keep_above) {
        EXPECT_LE(in_child, child_ub) << "trial " << trial << " sample " << sample;
        const int bin = std::min(bins - 1, static_cast<int>(angle * bins / kTwoPi));
        EXPECT_TRUE((child.open_turns[bin >> 6] >> (bin & 63)) & 1u)
            << "trial " << trial << ": a turn that beats the best is closed";
      }
    }
    EXPECT_LE(child.pairs(), parent.pairs());
  }
}

// Bounding straight from the bands gives what generating the list first
// does: the bound, the pairs kept and the open turns, with or without
// turns closed above.
TEST(BoundBox, FromTheBandsIsTheBoundOfTheGeneratedList) {
  const unsigned seed = 37;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CancelFlag cancel{false};
  ScorerScratch work;
  for (int trial = 0; trial < 40; ++trial) {
    const Scene s = random_scene(random, 10 + trial % 40);
    const auto n = static_cast<std::int64_t>(s.x.size() / 3);
    const CloudA A = cylindrical_a(s.x.data(), n);
    const int bins = turn_bins(A, s.th);
    const double centre[3] = {0.4 * u(random), 0.4 * u(random), 0.05 * u(random)};
    CentredB B;
    centre_b(s.y.data(), static_cast<std::int64_t>(s.y.size() / 3), centre, true, s.th, B);
    const Reach reach{0.3 * (u(random) + 1.0), 0.05 * (u(random) + 1.0)};
    PairList generated;
    generate_pairs(A, B, s.th, reach, cancel, generated);
    if (trial % 2 == 1) {
      // Some turns closed: every other run of 64 bins.
      generated.open_turns.assign(static_cast<std::size_t>(bins / 64), 0);
      for (std::size_t w = 0; w < generated.open_turns.size(); w += 2)
        generated.open_turns[w] = ~0ull;
    }
    const int keep_above = static_cast<int>(n * (u(random) + 1.0) / 4);
    PairList listed, banded;
    const int from_list =
        bound_box(A, B, s.th, reach, generated, bins, keep_above, cancel, work, listed);
    const int from_bands = reg::registration::bound_box_generated(
        A, B, s.th, reach, generated.open_turns, bins, keep_above, cancel, work, banded);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    EXPECT_EQ(from_bands, from_list);
    EXPECT_EQ(banded.a, listed.a);
    EXPECT_EQ(banded.start, listed.start);
    EXPECT_EQ(banded.b, listed.b);
    EXPECT_EQ(banded.open_turns, listed.open_turns);
    EXPECT_GT(listed.pairs(), 0);
  }
}

// Open turns between bins and coarser bins: a coarse bin is open when any
// of its bins is, every bin open before is open after the round trip, and
// no turns closed (empty) stays empty.
TEST(OpenTurns, CoarserBinsHoldEveryOpenBinAndComeBackAsTheirBins) {
  using reg::registration::coarser_turns;
  using reg::registration::finer_turns;
  std::mt19937 random(43);
  const int cases[][2] = {{256, 256}, {1024, 256}, {16384, 512}, {4096, 4096}};
  for (const auto& sizes : cases) {
    const int bins = sizes[0];
    const int coarse = sizes[1];
    std::vector<std::uint64_t> open(static_cast<std::size_t>(bins / 64));
    for (auto& word : open)
      word = (static_cast<std::uint64_t>(random()) << 32 | random()) &
             (static_cast<std::uint64_t>(random()) << 32 | random());
    const std::vector<std::uint64_t> down = coarser_turns(open, bins, coarse);
    const std::vector<std::uint64_t> back = finer_turns(down, coarse, bins);
    ASSERT_EQ(down.size(), static_cast<std::size_t>(coarse / 64));
    ASSERT_EQ(back.size(), open.size());
    const int ratio = bins / coarse;
    for (int bin = 0; bin < bins; ++bin) {
      const bool was = open[bin >> 6] >> (bin & 63) & 1u;
      const int to = bin / ratio;
      const bool group = down[to >> 6] >> (to & 63) & 1u;
      bool any = false;
      for (int k = to * ratio; k < (to + 1) * ratio; ++k) any |= (open[k >> 6] >> (k & 63) & 1u);
      EXPECT_EQ(group, any) << bins << " to " << coarse << ", bin " << bin;
      EXPECT_EQ(back[bin >> 6] >> (bin & 63) & 1u, group) << bins << " from " << coarse;
      if (was) {
        EXPECT_TRUE(group);
      }
    }
    EXPECT_TRUE(coarser_turns({}, bins, coarse).empty());
    EXPECT_TRUE(finer_turns({}, coarse, bins).empty());
  }
}

}  // namespace
