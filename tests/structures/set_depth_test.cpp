// The deepest turn of a collection of sets against brute force: the most
// sets holding one angle is reached at some interval's start, so every
// start is tried; hand-made cases where faults live (touching ends, sets
// across 0, the whole circle, an empty collection, a closed window); and
// the widened depth against the circular distance to each set.
#include "structures/set_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using reg::structures::Deepest;
using reg::structures::deepest;
using reg::structures::deepest_within;
using reg::structures::IntervalSets;
using reg::structures::OpenArc;
using reg::structures::Span;

constexpr double kTwoPi = 6.283185307179586;
constexpr float kFullCircle = 6.2831855f;

using SetList = std::vector<std::vector<Span>>;

IntervalSets make_sets(const SetList& list) {
  IntervalSets sets;
  for (const auto& spans : list) {
    auto* block = static_cast<Span*>(std::malloc(spans.size() * sizeof(Span)));
    std::copy(spans.begin(), spans.end(), block);
    sets.adopt(block, spans.size());
  }
  return sets;
}

// Whether the set holds the turn x, in [0, 2 pi), or x + 2 pi (a set's
// last end may be the float just above 2 pi).
bool holds(const std::vector<Span>& set, double x) {
  for (const Span& s : set) {
    if ((s.lo <= x && x <= s.hi) || (s.lo <= x + kTwoPi && x + kTwoPi <= s.hi)) return true;
  }
  return false;
}

int holding(const SetList& list, double x) {
  int count = 0;
  for (const auto& set : list) count += holds(set, x);
  return count;
}

bool in_arc(const OpenArc& arc, double x) {
  double d = x - arc.centre;
  d -= kTwoPi * std::floor(d / kTwoPi + 0.5);
  return std::fabs(d) < arc.half;
}

// The most sets holding one turn outside the arc (none: all turns): the
// depth changes only at the ends, so it is reached at an end or at an edge
// of the arc.
int brute_deepest(const SetList& list, const OpenArc* outside) {
  std::vector<double> candidates;
  for (const auto& set : list) {
    for (const Span& s : set) {
      candidates.push_back(s.lo);
      candidates.push_back(s.hi);
    }
  }
  if (outside != nullptr) {
    for (double edge : {outside->centre + outside->half, outside->centre - outside->half}) {
      candidates.push_back(edge - kTwoPi * std::floor(edge / kTwoPi));
    }
  }
  int most = 0;
  for (const double x : candidates) {
    const double at = x >= kTwoPi ? x - kTwoPi : x;
    if (outside == nullptr || !in_arc(*outside, at)) most = std::max(most, holding(list, at));
  }
  return most;
}

// Random sets like a sweep's: disjoint, not touching, increasing, in
// [0, 2 pi], some across 0, a few whole; ends often shared between sets.
SetList random_sets(std::mt19937& random, int count) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<float> shared;
  for (int k = 0; k < 8; ++k) shared.push_back(static_cast<float>(kTwoPi * u(random)));
  SetList list;
  for (int e = 0; e < count; ++e) {
    if (u(random) < 0.05) {
      list.push_back({Span{0.0f, kFullCircle}});
      continue;
    }
    std::vector<float> ends;
    const int pieces = 1 + static_cast<int>(4 * u(random));
    for (int k = 0; k < 2 * pieces; ++k) {
      ends.push_back(u(random) < 0.3 ? shared[static_cast<std::size_t>(8 * u(random)) % 8]
                                     : static_cast<float>(kTwoPi * u(random)));
    }
    if (u(random) < 0.2) {
      ends.push_back(0.0f);
      ends.push_back(kFullCircle);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::vector<Span> set;
    for (std::size_t k = 0; k + 1 < ends.size(); k += 2) set.push_back(Span{ends[k], ends[k + 1]});
    if (!set.empty()) list.push_back(set);
  }
  return list;
}

TEST(Deepest, IsTheBruteForceMaximumAndItsAngleIsHeldByThatMany) {
  const unsigned seed = 53;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  reg::structures::DepthScratch scratch;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    // Every tenth collection large enough for the ends to be sorted by radix.
    const SetList list = random_sets(random, trial % 10 == 9 ? 200 + trial : 1 + trial % 40);
    const IntervalSets sets = make_sets(list);
    const Deepest best = deepest(sets, scratch);
    EXPECT_EQ(best.depth, brute_deepest(list, nullptr));
    EXPECT_EQ(holding(list, best.at), best.depth);
    EXPECT_GE(best.at, 0.0);
    EXPECT_LT(best.at, kTwoPi);
    const OpenArc arc{kTwoPi * u(random) * 0.999, 3.0 * u(random)};
    const Deepest away = deepest(sets, scratch, &arc);
    EXPECT_EQ(away.depth, brute_deepest(list, &arc));
    if (away.depth > 0) {
      EXPECT_FALSE(in_arc(arc, away.at));
      EXPECT_EQ(holding(list, away.at), away.depth);
    }
    EXPECT_LE(away.depth, best.depth);
  }
}

TEST(Deepest, HandMadeCases) {
  struct Case {
    const char* name;
    SetList list;
    int depth;
    double at;  // -1: any angle holding depth sets
  };
  const Case cases[] = {
      {"no set", {}, 0, 0.0},
      {"closed ends touch", {{Span{0.5f, 1.0f}}, {Span{1.0f, 2.0f}}}, 2, 1.0},
      {"one point", {{Span{3.0f, 3.0f}}, {Span{2.0f, 4.0f}}}, 2, 3.0},
      {"across 0", {{Span{0.0f, 0.25f}, Span{6.0f, kFullCircle}}, {Span{0.0f, 0.5f}}}, 2, 0.125},
      {"whole circle", {{Span{0.0f, kFullCircle}}, {Span{1.0f, 1.5f}}}, 2, 1.25},
      {"first of two equal", {{Span{1.0f, 2.0f}}, {Span{4.0f, 5.0f}}}, 1, 1.5},
  };
  reg::structures::DepthScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IntervalSets sets = make_sets(c.list);
    const Deepest best = deepest(sets, scratch);
    EXPECT_EQ(best.depth, c.depth);
    EXPECT_DOUBLE_EQ(best.at, c.at);
  }
  // The window closes the best stretch; the next best lies outside it.
  const IntervalSets sets = make_sets({{Span{1.0f, 2.0f}}, {Span{1.2f, 1.8f}}, {Span{4.0f, 5.0f}}});
  const OpenArc around{1.5, 1.0};
  const Deepest away = deepest(sets, scratch, &around);
  EXPECT_EQ(away.depth, 1);
  EXPECT_DOUBLE_EQ(away.at, 4.5);
  // Nothing outside the window: depth 0, angle 0.
  const IntervalSets one = make_sets({{Span{1.0f, 2.0f}}});
  const Deepest none = deepest(one, scratch, &around);
  EXPECT_EQ(none.depth, 0);
  EXPECT_EQ(none.at, 0.0);
}

// The circular distance from x to the set is at most widen.
bool within(const std::vector<Span>& set, double x, double widen) {
  for (const Span& s : set) {
    for (double shift : {-kTwoPi, 0.0, kTwoPi}) {
      const double at = x + shift;
      if (s.lo - widen <= at && at <= s.hi + widen) return true;
    }
  }
  return false;
}

TEST(DeepestWithin, IsTheMostSetsOneTurnComesWithinWidenOf) {
  const unsigned seed = 59;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  reg::structures::DepthScratch scratch;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const SetList list = random_sets(random, 1 + trial % 30);
    const IntervalSets sets = make_sets(list);
    const double widen = trial % 4 == 0 ? 0.0 : 0.05 * u(random);
    // The most is reached at some widened start (the distance to each set
    // taken round the circle).
    int most = 0;
    for (const auto& set : list) {
      for (const Span& s : set) {
        const double x = s.lo - widen;
        int count = 0;
        for (const auto& other : list) count += within(other, x, widen);
        most = std::max(most, count);
      }
    }
    const int got = deepest_within(sets, widen);
    EXPECT_EQ(got, most);
    EXPECT_GE(got, deepest(sets, scratch).depth);
  }
  // Two sets ending a hair apart, and one across 0 against one at 2 pi.
  EXPECT_EQ(deepest_within(make_sets({{Span{1.0f, 2.0f}}, {Span{2.001f, 3.0f}}}), 0.001), 2);
  EXPECT_EQ(deepest_within(make_sets({{Span{1.0f, 2.0f}}, {Span{2.001f, 3.0f}}}), 0.0), 1);
  // An end at the float just above 2 pi reaches just past 0.
  EXPECT_EQ(deepest_within(make_sets({{Span{0.0f, 0.5f}}, {Span{6.28f, kFullCircle}}}), 0.0), 2);
  EXPECT_EQ(deepest_within(make_sets({{Span{1e-6f, 0.5f}}, {Span{6.28f, kFullCircle}}}), 0.0), 1);
  EXPECT_EQ(deepest_within(make_sets({{Span{0.0f, 0.5f}}, {Span{6.0f, 6.2f}}}), 0.1), 2);
  // A set's own widened intervals count once where they meet.
  EXPECT_EQ(deepest_within(make_sets({{Span{1.0f, 2.0f}, Span{2.01f, 3.0f}}}), 0.1), 1);
}

}  // namespace
