// The arc evaluator: the sets its sweep builds (example scenes, and a
// randomised comparison with turning the points directly), its bound
// queries with their early stops and mask rules, and its host blocks.
#include "arc/surnel_evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arc/geometry.h"
#include "arc/sweep_oracles.h"
#include "base/points.h"
#include "structures/flat_sets.h"
#include "structures/interval_tree.h"

namespace {

using reg::arc::ArcEvaluator;
using reg::search::RotationSearchSpaceRegion1DOF;
using surnel_test::all_pairs_reference;
using surnel_test::host_points;
using surnel_test::Interval;
using surnel_test::kFullCircle;
using surnel_test::kPi;
using surnel_test::kTwoPi;
using surnel_test::Point;
using surnel_test::radius;
using surnel_test::Scene;
using surnel_test::Set;
using surnel_test::sets_of;

// The evaluator over its own copies of the inputs, in host blocks as the
// search entries hold them; the sets kept beside the index unless asked
// otherwise, as the tests mix list queries with plain ones.
struct Swept {
  reg::Matrix3X X;
  reg::Matrix3X Y;
  reg::Vector th;
  ArcEvaluator eval;
  int count;

  Swept(const std::vector<Point>& x, const std::vector<Point>& y, const std::vector<double>& t,
        ArcEvaluator::SetsOnceIndexed after = ArcEvaluator::SetsOnceIndexed::kKept)
      : X(host_points(x), static_cast<std::int64_t>(x.size())),
        Y(host_points(y), static_cast<std::int64_t>(y.size())),
        th(static_cast<std::int64_t>(t.size())),
        eval(X, Y, th, after),
        count(0) {
    std::copy(t.begin(), t.end(), th.data);
    count = eval.sweep();
  }
};

std::vector<double> same_threshold(std::size_t n, double t) { return std::vector<double>(n, t); }

bool meets(const Set& set, float lw, float up) {
  for (const Interval& i : set) {
    if (i.first <= up && lw <= i.second) return true;
  }
  return false;
}

bool contains(const Set& set, float x) {
  for (const Interval& i : set) {
    if (i.first <= x && x <= i.second) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Example scenes.

struct SweepCase {
  const char* name;
  std::vector<Point> X;
  std::vector<Point> Y;
  std::vector<double> th;
  std::vector<Set> expected;
};

std::vector<SweepCase> sweep_cases() {
  const double a78 = std::acos(7.0 / 8.0);
  const Set quarter = {{static_cast<float>(kPi / 2 - a78), static_cast<float>(kPi / 2 + a78)}};
  const Set whole = {{0.0f, kFullCircle}};
  std::vector<SweepCase> cases;

  cases.push_back({"single arc", {{1, 0, 0}}, {{0, 1, 0}}, {0.5}, {quarter}});

  {
    const Point q{1, -0.1, 0};
    const double a = std::atan2(-0.1, 1.0);
    const double alpha = reg::geometry::circleintersection(1.0, radius(q), 0.5);
    cases.push_back({"wrap through 0",
                     {{1, 0, 0}},
                     {q},
                     {0.5},
                     {{{0.0f, static_cast<float>(a + alpha)},
                       {static_cast<float>(a - alpha + kTwoPi), kFullCircle}}}});
  }

  {
    const double a = std::acos(199.0 / 200.0);
    cases.push_back(
        {"radius order, not column order",
         {{5, 0, 0}, {1, 0, 0}},
         {{0, 1, 0}, {0, 5, 0}},
         {0.5, 0.5},
         {quarter, {{static_cast<float>(kPi / 2 - a), static_cast<float>(kPi / 2 + a)}}}});
  }

  {
    const Point q{-0.3, 1, 0};
    const double end =
        std::atan2(1.0, -0.3) + reg::geometry::circleintersection(1.0, radius(q), 0.5);
    cases.push_back({"overlapping arcs merge",
                     {{1, 0, 0}},
                     {{0, 1, 0}, q},
                     {0.5},
                     {{{quarter[0].first, static_cast<float>(end)}}}});
  }

  cases.push_back({"X on the axis", {{0, 0, 0.1}}, {{0.2, 0.3, 0}}, {0.5}, {whole}});
  // On the axis at exactly the threshold: the point stays put, so every
  // angle matches (the circle formula would divide 0 by 0 here).
  cases.push_back({"X on the axis at the threshold", {{0, 0, 0}}, {{0.5, 0, 0}}, {0.5}, {whole}});
  cases.push_back(
      {"X within 1e-12 of the axis", {{1e-13, -2e-13, 0}}, {{0.3, 0, 0.2}}, {0.5}, {whole}});
  cases.push_back({"Y on the axis", {{0.3, 0.2, 0}}, {{0, 0, 0.1}}, {0.5}, {whole}});
  cases.push_back({"reach disc covers the circle", {{0.1, 0, 0}}, {{0, -0.2, 0}}, {0.5}, {whole}});
  // |dz| = t leaves s = 0: the pair touches at the single angle pi/2.
  cases.push_back({"height difference equal to the threshold",
                   {{0, -1, 0.25}},
                   {{1, 0, 0.75}, {1, 0, -0.25}},
                   {0.5},
                   {{{static_cast<float>(kPi / 2), static_cast<float>(kPi / 2)}}}});
  cases.push_back({"height difference above the threshold",
                   {{1, 0, 0.25}},
                   {{1, 0, 0.7500001}, {0, 1, -0.2500001}},
                   {0.5},
                   {}});
  cases.push_back({"unreachable points get no set",
                   {{3, 0, 0}, {2, 0, 0}, {10, 0, 5}, {1, 0, 0}, {0.5, 0, 3}},
                   {{0, 1, 0}, {0, 2, 0}, {0, 10, 0}},
                   {0.1, 0.1, 0.1, 0.1, 0.1},
                   {{{static_cast<float>(kPi / 2 - std::acos(0.995)),
                      static_cast<float>(kPi / 2 + std::acos(0.995))}},
                    {{static_cast<float>(kPi / 2 - std::acos(1 - 0.005 / 4)),
                      static_cast<float>(kPi / 2 + std::acos(1 - 0.005 / 4))}}}});
  // Columns out of radius order, each with its own threshold. The radius
  // window must use the largest, 0.5, which in radius order is neither the
  // first threshold nor the last; the filters use each point's own. The
  // point at r = 3 (t = 0.05) fails the height test against (0, 3, 0.1)
  // and the reach test against (0, 3.2, 0), both of which 0.5 would pass.
  {
    const double near = reg::geometry::circleintersection(1.0, 1.005, 0.01);
    const double far = reg::geometry::circleintersection(2.0, 2.4, 0.5);
    cases.push_back({"per-point thresholds",
                     {{3, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                     {{0, 3, 0.1}, {0, 2.4, 0}, {0, 3.2, 0}, {0, 1.005, 0}},
                     {0.05, 0.01, 0.5},
                     {{{static_cast<float>(kPi / 2 - near), static_cast<float>(kPi / 2 + near)}},
                      {{static_cast<float>(kPi / 2 - far), static_cast<float>(kPi / 2 + far)}}}});
  }
  cases.push_back({"empty X", {}, {{0, 1, 0}}, {}, {}});
  cases.push_back({"empty Y", {{1, 0, 0}}, {}, {0.5}, {}});
  return cases;
}

TEST(ArcEvaluatorSweep, ExampleScenes) {
  for (const SweepCase& c : sweep_cases()) {
    SCOPED_TRACE(c.name);
    Swept s(c.X, c.Y, c.th);
    EXPECT_EQ(s.count, static_cast<int>(c.expected.size()));
    EXPECT_EQ(s.eval.size(), s.count);
    EXPECT_EQ(sets_of(s.eval.sets), c.expected);
  }
}

// With no set, every query answers 0 and touches neither sets nor masks.
TEST(ArcEvaluatorSweep, NothingIndexedAnswersZero) {
  const std::vector<std::vector<Point>> empty_or_far = {{}, {{0, 9, 9}}};
  for (const std::vector<Point>& y : empty_or_far) {
    Swept s({{1, 0, 0}, {0, 2, 0}}, y, same_threshold(2, 0.5));
    ASSERT_EQ(s.count, 0);
    const RotationSearchSpaceRegion1DOF full{0.0, kTwoPi};
    std::vector<bool> mask(1, true);
    EXPECT_EQ(s.eval.size(), 0);
    EXPECT_EQ(s.eval.evalUpperBound(full, 0), 0);
    EXPECT_EQ(s.eval.evalUpperBound(full, -1), 0);
    EXPECT_EQ(s.eval.evalUpperBound(full, -1, nullptr, 0, mask), 0);
    EXPECT_EQ(s.eval.evalLowerBound(full), 0);
    EXPECT_EQ(s.eval.evalLowerBound(full, nullptr, 0), 0);
    EXPECT_EQ(s.eval.evalLowerBound(full, nullptr, 0, mask), 0);
    EXPECT_TRUE(mask[0]);
  }
}

// Pairs that touch at the limit of reach (t = |d - r| as rounded, the
// reach then exactly t), outside and inside, give the one angle they touch
// at, never NaN and never nothing. Among them are pairs whose cosine rounds
// to just above 1, and pairs where d -+ t rounds past r.
TEST(ArcEvaluatorSweep, TouchingPairsGiveTheirSingleAngle) {
  const unsigned seed = 11u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const float up = static_cast<float>(kPi / 2);
  int cosine_above_one = 0, window_rounded = 0, pairs = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const double r = 0.5 + 20.0 * unit(rng);
    const double d = 0.5 + 20.0 * unit(rng);
    const double t = std::fabs(d - r);
    if (std::sqrt(t * t) != t || t == 0.0) continue;  // the reach must be exactly t
    ++pairs;
    const bool above = ((d * d - t * t) + r * r) / (d + d) / r > 1.0;
    cosine_above_one += above ? 1 : 0;
    window_rounded += (d > r ? d - t > r : d + t < r) ? 1 : 0;
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " trial " << trial << " r=" << r << " d=" << d);
    // Y straight up the y axis: azimuth exactly atan2(d, 0) = pi/2.
    Swept s({{r, 0, 0}}, {{0, d, 0}}, {t});
    ASSERT_EQ(s.count, 1);
    const std::vector<Set> sets = sets_of(s.eval.sets);
    ASSERT_EQ(sets[0].size(), 1u);
    if (above) {
      EXPECT_EQ(sets[0][0], Interval(up, up));
    } else {
      EXPECT_LE(sets[0][0].first, up);
      EXPECT_GE(sets[0][0].second, up);
      EXPECT_LT(sets[0][0].second - sets[0][0].first, 1e-6f);
    }
  }
  EXPECT_GT(pairs, 3000);
  EXPECT_GT(cosine_above_one, 100) << "seed " << seed;
  EXPECT_GT(window_rounded, 100) << "seed " << seed;
}

// Inputs that overflow, or are not finite, give no set that holds a NaN
// or leaves [0, 2pi]; whatever sets come out are well formed.
TEST(ArcEvaluatorSweep, HostileValuesNeverReachASetAsNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double pool[] = {0.0,   1.0,    -1.0,   0.5,         1e-13, -1e-300, 1e154, -1e154,
                         1e300, -1e300, 1e-154, 1.0 + 1e-16, inf,   -inf,    nan,   2.0};
  const double th_pool[] = {0.5, 1.0, 0.0, 1e-300, 1e154, 1e300, inf, nan, -1.0};
  const unsigned seed = 5u;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pool)) - 1);
  std::uniform_int_distribution<int> pick_th(0, static_cast<int>(std::size(th_pool)) - 1);
  std::uniform_int_distribution<int> count(0, 6);
  int sets_seen = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Point> x(static_cast<std::size_t>(count(rng))),
        y(static_cast<std::size_t>(count(rng)));
    for (Point& p : x) p = {pool[pick(rng)], pool[pick(rng)], pool[pick(rng)]};
    for (Point& p : y) p = {pool[pick(rng)], pool[pick(rng)], pool[pick(rng)]};
    std::vector<double> th(x.size());
    for (double& t : th) t = th_pool[pick_th(rng)];
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    Swept s(x, y, th);
    ASSERT_GE(s.count, 0);
    ASSERT_LE(s.count, static_cast<int>(x.size()));
    for (const Set& set : sets_of(s.eval.sets)) {
      ++sets_seen;
      ASSERT_FALSE(set.empty());
      for (const Interval& i : set) {
        ASSERT_FALSE(std::isnan(i.first) || std::isnan(i.second));
        ASSERT_LE(0.0f, i.first);
        ASSERT_LE(i.first, i.second);
        ASSERT_LE(i.second, kFullCircle);
      }
    }
  }
  EXPECT_GT(sets_seen, 100);
}

// ---------------------------------------------------------------------------
// Randomised scenes against turning the points directly.

// Whether point i of X, turned by theta about z, lies within its threshold
// of some point of Y.
bool turned_matches(const Scene& s, std::size_t i, double theta) {
  const Point& p = s.X[i];
  const double c = std::cos(theta), sn = std::sin(theta);
  const double x = c * p[0] - sn * p[1], y = sn * p[0] + c * p[1];
  for (const Point& q : s.Y) {
    const double dx = x - q[0], dy = y - q[1], dz = p[2] - q[2];
    if (dx * dx + dy * dy + dz * dz <= s.th[i] * s.th[i]) return true;
  }
  return false;
}

// Smallest distance over all rotations between point i and point q, squared,
// minus the threshold squared: <= 0 when some angle brings them together.
double closest_margin(const Scene& s, std::size_t i, const Point& q) {
  const double dr = radius(s.X[i]) - radius(q), dz = s.X[i][2] - q[2];
  return dr * dr + dz * dz - s.th[i] * s.th[i];
}

Scene random_scene(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> size(1, 8);
  auto random_point = [&]() {
    Point p{4 * unit(rng) - 2, 4 * unit(rng) - 2, unit(rng) - 0.5};
    const double kind = unit(rng);
    if (kind < 0.1) {  // close to the axis
      p[0] *= 1e-3;
      p[1] *= 1e-3;
    } else if (kind < 0.15) {  // on it, or within its tolerance
      p[0] = kind < 0.125 ? 0.0 : 1e-13;
      p[1] = 0.0;
    }
    return p;
  };
  Scene s;
  const int n = size(rng), m = size(rng);
  for (int i = 0; i < n; ++i) {
    s.X.push_back(random_point());
    s.th.push_back(0.05 + unit(rng));
  }
  for (int j = 0; j < m; ++j) {
    if (unit(rng) < 0.5) {
      // A point of X turned and shifted a little, so that matches abound.
      const Point& p = s.X[static_cast<std::size_t>(size(rng) - 1) % s.X.size()];
      const double a = 2 * kPi * unit(rng);
      s.Y.push_back({std::cos(a) * p[0] - std::sin(a) * p[1] + 0.3 * (unit(rng) - 0.5),
                     std::sin(a) * p[0] + std::cos(a) * p[1] + 0.3 * (unit(rng) - 0.5),
                     p[2] + 0.3 * (unit(rng) - 0.5)});
    } else {
      s.Y.push_back(random_point());
    }
  }
  return s;
}

// Scenes where the order by radius is ambiguous or a pair sits at the very
// limit of reach would make the oracle's answer depend on rounding.
bool well_posed(const Scene& s) {
  for (std::size_t i = 0; i < s.X.size(); ++i) {
    for (std::size_t k = i + 1; k < s.X.size(); ++k) {
      if (radius(s.X[i]) == radius(s.X[k])) return false;
    }
    for (const Point& q : s.Y) {
      if (std::fabs(closest_margin(s, i, q)) < 1e-9) return false;
    }
  }
  return true;
}

bool near_an_end(const Set& set, double angle) {
  for (const Interval& i : set) {
    if (std::fabs(angle - i.first) < 1e-5 || std::fabs(angle - i.second) < 1e-5) return true;
  }
  return false;
}

TEST(ArcEvaluatorSweep, RandomScenesMatchTurningThePoints) {
  const unsigned seed = 20240612u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int scenes = 0, checked_in = 0, checked_out = 0;
  while (scenes < 3000) {
    const Scene s = random_scene(rng);
    if (!well_posed(s)) continue;
    ++scenes;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " scene " << scenes);
    Swept swept(s.X, s.Y, s.th);

    // The columns that can match at all, in ascending radius order, are the
    // evaluator's indices.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < s.X.size(); ++i) {
      bool reachable = false;
      for (const Point& q : s.Y) reachable = reachable || closest_margin(s, i, q) <= 0;
      if (reachable) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return radius(s.X[a]) < radius(s.X[b]); });
    ASSERT_EQ(swept.count, static_cast<int>(order.size()));
    const std::vector<Set> sets = sets_of(swept.eval.sets);

    std::vector<int> index_of(s.X.size(), -1);
    for (std::size_t e = 0; e < order.size(); ++e) index_of[order[e]] = static_cast<int>(e);
    for (std::size_t i = 0; i < s.X.size(); ++i) {
      const int e = index_of[i];
      if (e >= 0) {
        ASSERT_FALSE(sets[e].empty());
        for (std::size_t k = 0; k < sets[e].size(); ++k) {
          ASSERT_LE(0.0f, sets[e][k].first);
          ASSERT_LE(sets[e][k].first, sets[e][k].second);
          ASSERT_LE(sets[e][k].second, kFullCircle);
          if (k > 0) {
            ASSERT_LT(sets[e][k - 1].second, sets[e][k].first);
          }
        }
      }
      for (int sample = 0; sample < 40; ++sample) {
        const double angle = kTwoPi * unit(rng);
        if (e >= 0 && near_an_end(sets[e], angle)) continue;
        const bool expected = turned_matches(s, i, angle);
        const bool got = e >= 0 && reg::structures::set_contains(
                                       swept.eval.sets.first(static_cast<std::size_t>(e)),
                                       swept.eval.sets.size(static_cast<std::size_t>(e)),
                                       static_cast<float>(angle));
        ASSERT_EQ(got, expected) << "column " << i << " index " << e << " angle " << angle;
        (expected ? checked_in : checked_out) += 1;
      }
    }
  }
  // The scenes must exercise both answers a fair number of times.
  EXPECT_GT(checked_in, 5000);
  EXPECT_GT(checked_out, 5000);
}

// 20 to 220 ring points, rings up to 5.2 from the axis, and Y partly
// shuffled so that its order follows neither X nor the rings.
constexpr surnel_test::RingSceneShape kRings{5.0, 1.0, 200, false, true};

TEST(ArcEvaluatorSweep, DenseScenesEqualTheAllPairsReference) {
  const unsigned seed = 77u;
  std::mt19937 rng(seed);
  int scenes = 0;
  std::size_t intervals_seen = 0;
  while (scenes < 150) {
    const Scene s = surnel_test::ring_scene(rng, kRings);
    bool distinct = true;  // the radius order must be unambiguous
    std::vector<double> radii;
    for (const Point& p : s.X) radii.push_back(radius(p));
    std::sort(radii.begin(), radii.end());
    for (std::size_t i = 1; i < radii.size(); ++i) distinct = distinct && radii[i - 1] < radii[i];
    if (!distinct) continue;
    ++scenes;
    Swept swept(s.X, s.Y, s.th);
    const std::vector<Set> expected = all_pairs_reference(s).sets;
    ASSERT_EQ(sets_of(swept.eval.sets), expected) << "seed " << seed << " scene " << scenes;
    for (const Set& set : expected) intervals_seen += set.size();
  }
  EXPECT_GT(intervals_seen, 3000u);
}

// A first arc ends within a float's step of 2pi, so its upper end becomes
// 6.2831855, just above the double 2pi. A second, tiny arc centred just
// below 2pi lies inside that interval as floats, yet its window passes 2pi
// and wraps: its part past 0 must still be added.
TEST(ArcEvaluatorSweep, WindowWrappingJustPastTwoPiKeepsItsPartPastZero) {
  const double t = 2 * std::sin(0.05);
  const double wide = reg::geometry::circleintersection(1.0, 1.0, t);
  const double a_wide = -wide - 3e-8;  // its window ends at 2pi - 3e-8
  // The tiny arc: a point just inside the limit of reach, half-width 1e-7.
  double inside = 1.0, outside = 1.0 + t + 1e-9;
  for (int step = 0; step < 200; ++step) {
    const double mid = 0.5 * (inside + outside);
    (reg::geometry::circleintersection(1.0, mid, t) > 1e-7 ? inside : outside) = mid;
  }
  const double a_tiny = -1e-8;
  const Scene scene{{{1, 0, 0}},
                    {{std::cos(a_wide), std::sin(a_wide), 0},
                     {inside * std::cos(a_tiny), inside * std::sin(a_tiny), 0}},
                    {t}};
  Swept swept(scene.X, scene.Y, scene.th);
  ASSERT_EQ(swept.count, 1);
  const std::vector<Set> sets = sets_of(swept.eval.sets);
  EXPECT_EQ(sets, all_pairs_reference(scene).sets);
  EXPECT_EQ(sets[0].back().second, kFullCircle);
  EXPECT_TRUE(turned_matches(scene, 0, 4e-8));
  EXPECT_TRUE(contains(sets[0], 4e-8f));
}

// The five bound queries as one table, each held to an oracle of which
// sets meet a region and which hold its centre. The rules of the interface
// follow from what a query asks: a lower bound is exact; an upper bound is
// 0 when it has no more sets than lwbnd to ask, exact when the count
// beats lwbnd, and otherwise may stop early at most at lwbnd (at lwbnd only
// when that is the count); a mask bit tells whether the set at that list
// position meets the region or holds the centre, except that an early stop
// leaves the bits after it as they were; no query writes a bit past its
// list.
using Region = RotationSearchSpaceRegion1DOF;

struct Oracle {
  std::vector<bool> meets;  // per evaluator index: meets [float(lw), float(up)]
  std::vector<bool> holds;  // holds float((lw + up) * 0.5)
};

struct Query {
  const char* name;
  bool upper;   // counts the sets meeting the region, else those holding its centre
  bool listed;  // over list[0 .. size), else over every set
  bool masked;  // writes mask bit k for list[k]
  int (*ask)(const ArcEvaluator&, Region, int lwbnd, std::vector<int>& list,
             std::vector<bool>& mask);
};

int list_size(const std::vector<int>& list) { return static_cast<int>(list.size()); }

const Query kQueries[] = {
    {"upper bound", true, false, false,
     [](const ArcEvaluator& e, Region r, int lwbnd, std::vector<int>&, std::vector<bool>&) {
       return e.evalUpperBound(r, lwbnd);
     }},
    {"upper bound over a list", true, true, true,
     [](const ArcEvaluator& e, Region r, int lwbnd, std::vector<int>& list,
        std::vector<bool>& mask) {
       return e.evalUpperBound(r, lwbnd, list.data(), list_size(list), mask);
     }},
    {"lower bound", false, false, false,
     [](const ArcEvaluator& e, Region r, int, std::vector<int>&, std::vector<bool>&) {
       return e.evalLowerBound(r);
     }},
    {"lower bound over a list", false, true, false,
     [](const ArcEvaluator& e, Region r, int, std::vector<int>& list, std::vector<bool>&) {
       return e.evalLowerBound(r, list.data(), list_size(list));
     }},
    {"lower bound over a list with a mask", false, true, true,
     [](const ArcEvaluator& e, Region r, int, std::vector<int>& list, std::vector<bool>& mask) {
       return e.evalLowerBound(r, list.data(), list_size(list), mask);
     }},
};

// Per query of kQueries: upper bounds that beat lwbnd, and early stops
// below the count.
struct Tally {
  int exact = 0;
  int early = 0;
};

// Asks every query of kQueries about region with lwbnd, the list ones over
// list, each masked one from the mask before (one bit longer than list).
void check_queries(const ArcEvaluator& eval, Region region, int lwbnd, std::vector<int> list,
                   const std::vector<bool>& before, const Oracle& oracle,
                   Tally (&tally)[std::size(kQueries)]) {
  std::vector<int> all(oracle.meets.size());
  for (std::size_t e = 0; e < all.size(); ++e) all[e] = static_cast<int>(e);
  for (std::size_t q = 0; q < std::size(kQueries); ++q) {
    const Query& query = kQueries[q];
    SCOPED_TRACE(query.name);
    const std::vector<int>& asked = query.listed ? list : all;
    const std::vector<bool>& truth = query.upper ? oracle.meets : oracle.holds;
    int expected = 0;
    for (int e : asked) expected += truth[static_cast<std::size_t>(e)] ? 1 : 0;
    std::vector<bool> mask = before;
    const int answer = query.ask(eval, region, lwbnd, list, mask);
    bool bits_written = query.masked;
    if (!query.upper) {
      EXPECT_EQ(answer, expected);
    } else if (list_size(asked) <= lwbnd) {
      EXPECT_EQ(answer, 0);
      bits_written = false;
      EXPECT_EQ(mask, before) << "refused, yet the mask changed";
    } else if (expected > lwbnd) {
      EXPECT_EQ(answer, expected);
      ++tally[q].exact;
    } else {
      EXPECT_LE(answer, lwbnd);
      EXPECT_LE(answer, expected);
      if (answer == lwbnd) {
        EXPECT_EQ(answer, expected) << "at lwbnd only when that is the count";
      }
      tally[q].early += answer < expected ? 1 : 0;
      if (query.masked) {
        bits_written = false;
        for (std::size_t k = 0; k < list.size(); ++k) {
          EXPECT_TRUE(mask[k] == truth[static_cast<std::size_t>(list[k])] || mask[k] == before[k])
              << "bit " << k;
        }
      }
    }
    if (bits_written) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(mask[k], truth[static_cast<std::size_t>(list[k])]) << "bit " << k;
      }
    }
    if (query.masked) {
      EXPECT_EQ(mask[list.size()], before[list.size()]) << "the bit past the list";
    } else {
      EXPECT_EQ(mask, before) << "a query without a mask wrote one";
    }
  }
}

// The bounds on random regions of random scenes: exact counts of the sets
// that meet a region or hold its centre, with the early stop and mask rules
// of the interface, and sound with respect to turning the points.
TEST(ArcEvaluatorBounds, RandomRegionsOfRandomScenes) {
  const unsigned seed = 424242u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int scenes = 0;
  Tally tally[std::size(kQueries)];
  while (scenes < 1500) {
    const Scene s = random_scene(rng);
    if (!well_posed(s)) continue;
    ++scenes;
    Swept swept(s.X, s.Y, s.th);
    const ArcEvaluator& eval = swept.eval;
    const std::vector<Set> sets = sets_of(eval.sets);
    const int count = swept.count;
    std::vector<std::size_t> column_of;  // evaluator index -> column
    for (std::size_t i = 0; i < s.X.size(); ++i) {
      for (const Point& q : s.Y) {
        if (closest_margin(s, i, q) <= 0) {
          column_of.push_back(i);
          break;
        }
      }
    }
    std::sort(column_of.begin(), column_of.end(),
              [&](std::size_t a, std::size_t b) { return radius(s.X[a]) < radius(s.X[b]); });

    for (int query = 0; query < 30; ++query) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << " scene " << scenes << " query " << query);
      double lw = kTwoPi * unit(rng);
      double up = std::min(kTwoPi, lw + (query % 3 == 0 ? 0.0 : 3.0 * unit(rng) * unit(rng)));
      if (query == 1) {
        lw = 0.0;
        up = kTwoPi;
      }
      const RotationSearchSpaceRegion1DOF region{lw, up};
      const float flw = static_cast<float>(lw), fup = static_cast<float>(up);
      const double centre = (lw + up) * 0.5;
      const float fc = static_cast<float>(centre);
      const int lwbnd = std::uniform_int_distribution<int>(-1, count + 1)(rng);

      Oracle oracle;
      for (const Set& set : sets) {
        oracle.meets.push_back(meets(set, flw, fup));
        oracle.holds.push_back(contains(set, fc));
      }
      const int holding =
          static_cast<int>(std::count(oracle.holds.begin(), oracle.holds.end(), true));

      // The counts against turning the points: the centre, and angles
      // sampled inside the region, never match more than the bound allows.
      bool centre_clear = true;
      for (const Set& set : sets) centre_clear = centre_clear && !near_an_end(set, centre);
      if (centre_clear) {
        int turned = 0;
        for (std::size_t i = 0; i < s.X.size(); ++i) turned += turned_matches(s, i, centre);
        EXPECT_EQ(holding, turned);
      }
      for (int sample = 0; sample < 5; ++sample) {
        const double angle = lw + (up - lw) * unit(rng);
        for (std::size_t e = 0; e < column_of.size(); ++e) {
          if (!near_an_end(sets[e], angle) && turned_matches(s, column_of[e], angle)) {
            EXPECT_TRUE(meets(sets[e], flw, fup)) << "index " << e << " angle " << angle;
          }
        }
      }

      // The queries, the list ones over a random ascending sublist.
      std::vector<int> list;
      for (int e = 0; e < count; ++e) {
        if (unit(rng) < 0.7) list.push_back(e);
      }
      std::vector<bool> before(list.size() + 1);
      for (std::size_t k = 0; k < before.size(); ++k) before[k] = unit(rng) < 0.5;
      check_queries(eval, region, lwbnd, list, before, oracle, tally);
    }
  }
  // Both upper bounds, over every set and over a list, answer exactly and
  // stop early often enough to be held to both rules.
  EXPECT_GT(tally[0].exact, 5000);
  EXPECT_GT(tally[0].early, 100);
  EXPECT_GT(tally[1].exact, 5000);
  EXPECT_GT(tally[1].early, 100);
}

// Three sets near pi/2, pi/2 and pi (radii 1, 2, 3): regions are chosen
// against them.
struct ThreeSets : testing::Test {
  ThreeSets()
      : s({{3, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {0, 2, 0}, {-3, 0, 0}},
          same_threshold(3, 0.1)) {}
  Swept s;
  const RotationSearchSpaceRegion1DOF near_pi{3.0, 3.3};  // meets set 2 only
  const RotationSearchSpaceRegion1DOF full{0.0, kTwoPi};
};

TEST_F(ThreeSets, UpperBoundStopsOnceItCannotBeatTheLowerBound) {
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(s.eval.evalUpperBound(near_pi, 0), 1);
  // Two misses leave 3 + 0 - 2 = 1 <= 1: the third set, which would make
  // the count 1, is never asked.
  EXPECT_EQ(s.eval.evalUpperBound(near_pi, 1), 0);
  EXPECT_EQ(s.eval.evalUpperBound(full, 2), 3);
  EXPECT_EQ(s.eval.evalUpperBound(full, 3), 0);  // lwbnd >= size(): refused
  EXPECT_EQ(s.eval.evalUpperBound(full, 7), 0);
  EXPECT_EQ(s.eval.evalLowerBound(near_pi), 1);
  EXPECT_EQ(s.eval.evalLowerBound(RotationSearchSpaceRegion1DOF{1.5, 1.6}), 2);
}

TEST_F(ThreeSets, ListMaskRules) {
  int list[] = {0, 1, 2};
  // listSize <= lwbnd: nothing is asked and the mask stays as it was.
  std::vector<bool> mask = {true, false, true};
  EXPECT_EQ(s.eval.evalUpperBound(full, 3, list, 3, mask), 0);
  EXPECT_EQ(s.eval.evalUpperBound(full, 5, list, 2, mask), 0);
  EXPECT_EQ(mask, (std::vector<bool>{true, false, true}));

  // A result above lwbnd writes every bit.
  mask = {true, true, false};
  EXPECT_EQ(s.eval.evalUpperBound(near_pi, 0, list, 3, mask), 1);
  EXPECT_EQ(mask, (std::vector<bool>{false, false, true}));

  // An early stop after two misses leaves bit 2 as it was, either way.
  for (bool old : {false, true}) {
    mask = {true, true, old};
    EXPECT_EQ(s.eval.evalUpperBound(near_pi, 1, list, 3, mask), 0);
    EXPECT_EQ(mask, (std::vector<bool>{false, false, old}));
  }

  // Bits follow list positions, not the indices stored there.
  int reversed[] = {2, 0};
  mask = {false, true};
  EXPECT_EQ(s.eval.evalUpperBound(near_pi, 0, reversed, 2, mask), 1);
  EXPECT_EQ(mask, (std::vector<bool>{true, false}));
  mask = {false, true};
  EXPECT_EQ(s.eval.evalLowerBound(near_pi, reversed, 2, mask), 1);
  EXPECT_EQ(mask, (std::vector<bool>{true, false}));
  EXPECT_EQ(s.eval.evalLowerBound(near_pi, reversed, 2), 1);
  EXPECT_EQ(s.eval.evalLowerBound(near_pi, reversed, 1), 1);
  EXPECT_EQ(s.eval.evalLowerBound(near_pi, reversed + 1, 1), 0);
}

// Both the region and the stored intervals are closed; upper and lower
// bounds differ for a set that meets a region away from its centre.
TEST_F(ThreeSets, ClosedEndsAndTheCentre) {
  const float lo = sets_of(s.eval.sets)[0][0].first;
  const RotationSearchSpaceRegion1DOF touching{static_cast<double>(lo) - 0.2,
                                               static_cast<double>(lo)};
  EXPECT_EQ(s.eval.evalUpperBound(touching, 0), 1);  // set 0 only
  EXPECT_EQ(s.eval.evalLowerBound(touching), 0);
  const RotationSearchSpaceRegion1DOF short_of{static_cast<double>(lo) - 0.2,
                                               static_cast<double>(lo) - 1e-6};
  EXPECT_EQ(s.eval.evalUpperBound(short_of, 0), 0);
}

// Every query against one IntervalTree per set built from the same
// intervals, on dense ring scenes and random ones, with regions whose ends
// lie exactly on stored ends or next to them, and single angles. The whole
// set queries go through the index of all ends, the list queries through
// the sets themselves.
TEST(ArcEvaluatorBounds, RegionsOnStoredEndsAnswerAsTrees) {
  const unsigned seed = 2718u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Tally tally[std::size(kQueries)];
  for (int scene = 0; scene < 40; ++scene) {
    const Scene s = scene % 2 == 0 ? surnel_test::ring_scene(rng, kRings) : random_scene(rng);
    Swept swept(s.X, s.Y, s.th);
    const ArcEvaluator& eval = swept.eval;
    const int count = swept.count;
    if (count == 0) continue;
    const std::vector<Set> sets = sets_of(eval.sets);
    std::vector<std::unique_ptr<reg::structures::IntervalTree>> trees;
    std::vector<float> ends;
    for (const Set& set : sets) {
      trees.emplace_back(new reg::structures::IntervalTree());
      for (const Interval& i : set) {
        trees.back()->insert(i.first, i.second);
        ends.push_back(i.first);
        ends.push_back(i.second);
      }
    }
    const auto pick_end = [&]() -> double {
      const double v = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
      const int step = static_cast<int>(4 * unit(rng));  // on the end or a double beside it
      return step == 1 ? std::nextafter(v, -1.0) : step == 2 ? std::nextafter(v, 10.0) : v;
    };
    for (int query = 0; query < 60; ++query) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << " scene " << scene << " query " << query);
      double lw = pick_end(), up = query % 3 == 0 ? lw : pick_end();
      if (up < lw) std::swap(lw, up);
      const RotationSearchSpaceRegion1DOF region{lw, up};
      const float flw = static_cast<float>(lw), fup = static_cast<float>(up);
      const float fc = static_cast<float>((lw + up) * 0.5);
      const int lwbnd = std::uniform_int_distribution<int>(-1, count + 1)(rng);
      Oracle oracle;
      for (const auto& tree : trees) {
        oracle.meets.push_back(tree->matchInter(flw, fup));
        oracle.holds.push_back(tree->matchValue(fc));
      }
      std::vector<int> list;
      for (int e = 0; e < count; ++e) {
        if (unit(rng) < 0.8) list.push_back(e);
      }
      std::vector<bool> before(list.size());
      for (std::size_t k = 0; k < before.size(); ++k) before[k] = unit(rng) < 0.5;
      before.push_back(true);  // the bit past the list
      check_queries(eval, region, lwbnd, list, before, oracle, tally);
    }
  }
}

// Once the index is built the sets are released by default; every plain
// query, in every order, answers as with the sets kept beside the index,
// and the list queries, which would need them, refuse. Ring scenes (many
// intervals per set) and random ones; regions on stored ends, random ones,
// single angles and the whole circle.
TEST(ArcEvaluatorBounds, ReleasedSetsAnswerAsKeptOnes) {
  const unsigned seed = 5150u;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Kind {
    const char* name;
    int (*ask)(const ArcEvaluator&, RotationSearchSpaceRegion1DOF, int lwbnd);
  };
  const Kind kinds[] = {
      {"upper bound", [](const ArcEvaluator& e, RotationSearchSpaceRegion1DOF r,
                         int lwbnd) { return e.evalUpperBound(r, lwbnd); }},
      {"upper bound, no early stop", [](const ArcEvaluator& e, RotationSearchSpaceRegion1DOF r,
                                        int) { return e.evalUpperBound(r, -1); }},
      {"lower bound at the centre", [](const ArcEvaluator& e, RotationSearchSpaceRegion1DOF r,
                                       int) { return e.evalLowerBound(r); }},
  };
  int asked = 0;
  for (int scene = 0; scene < 24; ++scene) {
    const Scene s = scene % 2 == 0 ? surnel_test::ring_scene(rng, kRings) : random_scene(rng);
    Swept kept(s.X, s.Y, s.th);
    Swept released(s.X, s.Y, s.th, ArcEvaluator::SetsOnceIndexed::kReleased);
    ASSERT_EQ(kept.count, released.count);
    if (kept.count == 0) continue;
    std::vector<float> ends;
    for (const Set& set : sets_of(kept.eval.sets)) {
      for (const Interval& i : set) ends.insert(ends.end(), {i.first, i.second});
    }
    // The first query builds the index; the kind asked first varies.
    for (int query = 0; query < 80; ++query) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << " scene " << scene << " query " << query);
      double lw = kTwoPi * unit(rng), up = lw + 2.0 * unit(rng) * unit(rng);
      if (query % 4 == 1) {
        lw = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
        up = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
        if (up < lw) std::swap(lw, up);
      } else if (query % 4 == 2) {
        up = lw;
      } else if (query % 8 == 3) {
        lw = 0.0;
        up = kTwoPi;
      }
      up = std::min(up, kTwoPi);
      const RotationSearchSpaceRegion1DOF region{lw, up};
      const int lwbnd = std::uniform_int_distribution<int>(-1, kept.count + 1)(rng);
      const Kind& kind = kinds[(query + scene) % std::size(kinds)];
      EXPECT_EQ(kind.ask(released.eval, region, lwbnd), kind.ask(kept.eval, region, lwbnd))
          << kind.name << " [" << lw << ", " << up << "] lwbnd " << lwbnd;
      ++asked;
    }
    EXPECT_TRUE(released.eval.plainBoundsIndexed());
    for (std::size_t e = 0; e < released.eval.sets.count(); ++e) {
      ASSERT_EQ(released.eval.sets.first(e), nullptr) << "set " << e << " still held";
    }
    int list[] = {0};
    std::vector<bool> mask(1);
    const RotationSearchSpaceRegion1DOF full{0.0, kTwoPi};
    EXPECT_THROW(released.eval.evalUpperBound(full, -1, list, 1, mask), std::logic_error);
    EXPECT_THROW(released.eval.evalLowerBound(full, list, 1), std::logic_error);
    EXPECT_THROW(released.eval.evalLowerBound(full, list, 1, mask), std::logic_error);
    EXPECT_NO_THROW(kept.eval.evalLowerBound(full, list, 1, mask));
  }
  EXPECT_GT(asked, 1000);
}

TEST(ArcEvaluatorBounds, WholeCircleMeetsEveryRegion) {
  Swept s({{0, 0, 0}}, {{0.1, 0, 0}}, {0.5});
  ASSERT_EQ(s.count, 1);
  for (const RotationSearchSpaceRegion1DOF& region :
       {RotationSearchSpaceRegion1DOF{0.0, kTwoPi}, RotationSearchSpaceRegion1DOF{kTwoPi, kTwoPi},
        RotationSearchSpaceRegion1DOF{0.0, 0.0}, RotationSearchSpaceRegion1DOF{1.0, 1.25}}) {
    EXPECT_EQ(s.eval.evalUpperBound(region, 0), 1);
    EXPECT_EQ(s.eval.evalLowerBound(region), 1);
  }
}

// ---------------------------------------------------------------------------
// Host blocks.

TEST(ArcEvaluatorLifecycle, SweepReleasesEveryHostBlock) {
  const unsigned seed = 3u;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 50; ++trial) {
    const Scene scene = random_scene(rng);
    reg::Matrix3X X(host_points(scene.X), static_cast<std::int64_t>(scene.X.size()));
    reg::Matrix3X Y(host_points(scene.Y), static_cast<std::int64_t>(scene.Y.size()));
    reg::Vector th(static_cast<std::int64_t>(scene.th.size()));
    std::copy(scene.th.begin(), scene.th.end(), th.data);
    const std::size_t before = standin::live_blocks();
    reg::search::DataIndexation<RotationSearchSpaceRegion1DOF>* eval = new ArcEvaluator(X, Y, th);
    EXPECT_EQ(standin::live_blocks(), before);  // construction allocates nothing
    eval->sweep();
    EXPECT_EQ(standin::live_blocks(), before) << "seed " << seed << " trial " << trial;
    delete eval;
    EXPECT_EQ(standin::live_blocks(), before);
  }
  // Never swept: destroying it frees nothing.
  reg::Matrix3X X(host_points({{1, 0, 0}}), 1);
  reg::Vector th(1);
  const std::size_t before = standin::live_blocks();
  delete new ArcEvaluator(X, X, th);
  EXPECT_EQ(standin::live_blocks(), before);
}

// A host allocation failing at any point of the sweep leaves it as
// std::bad_alloc with every work array released; the evaluator is then
// still safe to destroy.
TEST(ArcEvaluatorLifecycle, FailingHostAllocationReleasesTheWorkArrays) {
  const std::vector<Point> x = {{1, 0, 0}, {2, 0, 0.1}, {0.5, 0.5, 0}};
  const std::vector<Point> y = {{0, 1, 0}, {0, 2, 0}, {-0.5, 0.5, 0}};
  reg::Matrix3X X(host_points(x), 3);
  reg::Matrix3X Y(host_points(y), 3);
  reg::Vector th(3);
  std::fill(th.data, th.data + 3, 0.3);
  int failures = 0;
  for (std::size_t k = 1;; ++k) {
    const std::size_t before = standin::live_blocks();
    auto eval = std::make_unique<ArcEvaluator>(X, Y, th);
    standin::fail_malloc_at(k);
    bool failed = false;
    try {
      eval->sweep();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    standin::fail_malloc_at(0);
    EXPECT_EQ(standin::live_blocks(), before) << "failure at allocation " << k;
    if (!failed) {
      EXPECT_EQ(eval->size(), 3);
      break;
    }
    EXPECT_EQ(eval->size(), 0);
    ++failures;
    eval.reset();
    EXPECT_EQ(standin::live_blocks(), before);
  }
  EXPECT_GE(failures, 9);  // seven work arrays, the sort's blocks, the tree
}

}  // namespace
