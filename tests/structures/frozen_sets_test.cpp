// The frozen sets' binary searches (flat_sets.h) and the index over all
// their ends (angle_index.h), against IntervalTree built from the same
// spans: random and dense-ring collections, ends shared between sets and
// queries exactly on stored ends, single angles, whole-circle sets, buckets
// large enough for the counting sorts, and the empty collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "structures/angle_index.h"
#include "structures/flat_sets.h"
#include "structures/interval_sets.h"
#include "structures/interval_tree.h"

namespace {

using reg::structures::AngleIndex;
using reg::structures::IntervalSets;
using reg::structures::Span;

constexpr float kFullCircle = 6.2831855f;

// Appends a copy of spans (at least one) as the collection's next set.
void add_set(IntervalSets& sets, const std::vector<Span>& spans) {
  Span* block = static_cast<Span*>(std::malloc(spans.size() * sizeof(Span)));
  if (block == nullptr) throw std::bad_alloc();
  std::copy(spans.begin(), spans.end(), block);
  sets.adopt(block, spans.size());
}

// Every interval of every set, in set order.
std::vector<Span> all_spans(const IntervalSets& sets) {
  std::vector<Span> spans;
  for (std::size_t e = 0; e < sets.count(); ++e) {
    spans.insert(spans.end(), sets.first(e), sets.first(e) + sets.size(e));
  }
  return spans;
}

// A set of sorted, disjoint, non-touching intervals from 2k distinct
// sorted values; some intervals are shrunk to a single angle. On a coarse
// grid, many sets share their ends exactly.
std::vector<Span> random_set(std::mt19937& rng, int intervals, bool on_grid) {
  std::uniform_real_distribution<float> angle(0.0f, kFullCircle);
  std::uniform_int_distribution<int> grid(0, 400);
  std::vector<float> values;
  while (values.size() < static_cast<std::size_t>(2 * intervals)) {
    values.push_back(on_grid ? grid(rng) * (kFullCircle / 400) : angle(rng));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  std::vector<Span> spans;
  for (int k = 0; k < intervals; ++k) {
    Span s{values[2 * k], values[2 * k + 1]};
    if (rng() % 8 == 0) s.hi = s.lo;
    spans.push_back(s);
  }
  return spans;
}

// Many sets of short arcs around the circle, as a dense ring of points
// makes them: tens to hundreds of intervals each, with narrow gaps.
std::vector<Span> ring_set(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Span> spans;
  float at = 0.05f * unit(rng);
  while (true) {
    const float lo = at;
    const float hi = lo + 0.002f + 0.05f * unit(rng) * unit(rng);
    if (hi > kFullCircle) break;
    spans.push_back(Span{lo, hi});
    at = std::nextafter(hi, 10.0f) + (unit(rng) < 0.3f ? 0.0f : 0.03f * unit(rng));
  }
  if (spans.empty()) spans.push_back(Span{0.0f, 0.0f});
  return spans;
}

struct Collection {
  const char* name;
  IntervalSets sets;
};

std::vector<Collection> collections(std::mt19937& rng) {
  std::vector<Collection> out;
  out.push_back({"empty", IntervalSets()});
  {
    Collection c{"random", IntervalSets()};
    for (int e = 0; e < 60; ++e) add_set(c.sets, random_set(rng, 1 + e % 25, false));
    out.push_back(std::move(c));
  }
  {
    Collection c{"shared ends on a grid, whole circles", IntervalSets()};
    for (int e = 0; e < 80; ++e) {
      if (e % 9 == 0) {
        add_set(c.sets, {{0.0f, kFullCircle}});
      } else {
        add_set(c.sets, random_set(rng, 1 + e % 12, true));
      }
    }
    out.push_back(std::move(c));
  }
  {
    Collection c{"dense rings", IntervalSets()};
    for (int e = 0; e < 120; ++e) add_set(c.sets, ring_set(rng));
    out.push_back(std::move(c));
  }
  {
    // More than 4096 starts and ends within one 2^16-float step: the
    // buckets are sorted by counting, with repeated values among them.
    Collection c{"one crowded bucket", IntervalSets()};
    std::uniform_int_distribution<int> steps(0, 20000);
    for (int e = 0; e < 6000; ++e) {
      const float lo = std::nextafter(4.0f, 0.0f) + steps(rng) * 4.76837158e-7f;
      const float hi = lo + steps(rng) * 4.76837158e-7f;
      if (e % 3 == 0) {
        add_set(c.sets, {{0.25f, 0.5f + e * 1e-5f}, {lo, hi}});
      } else {
        add_set(c.sets, {{lo, hi}});
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Query values: every stored end, its neighbouring floats, random angles,
// the ends of the circle and values outside it.
std::vector<float> probes(const IntervalSets& sets, std::mt19937& rng) {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          kFullCircle,
                          static_cast<float>(2 * 3.141592653589793),
                          -1.0f,
                          7.0f,
                          std::numeric_limits<float>::infinity()};
  for (const Span& s : all_spans(sets)) {
    for (float x : {s.lo, s.hi}) {
      v.push_back(x);
      if (rng() % 4 == 0) {
        v.push_back(std::nextafter(x, -1.0f));
        v.push_back(std::nextafter(x, 10.0f));
      }
    }
  }
  std::uniform_real_distribution<float> angle(0.0f, kFullCircle);
  for (int i = 0; i < 200; ++i) v.push_back(angle(rng));
  std::shuffle(v.begin(), v.end(), rng);
  if (v.size() > 3000) v.resize(3000);
  return v;
}

std::vector<std::unique_ptr<reg::structures::IntervalTree>> trees_of(const IntervalSets& sets) {
  std::vector<std::unique_ptr<reg::structures::IntervalTree>> trees;
  for (std::size_t e = 0; e < sets.count(); ++e) {
    trees.emplace_back(new reg::structures::IntervalTree());
    const Span* spans = sets.first(e);
    // Shuffled insertion keeps the trees shallow; nothing merges.
    std::vector<std::size_t> order(sets.size(e));
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(e)));
    for (std::size_t k : order) trees.back()->insert(spans[k].lo, spans[k].hi);
  }
  return trees;
}

TEST(FrozenSets, AnswerAsTheTreesOfTheSameSpans) {
  const unsigned seed = 9090u;
  std::mt19937 rng(seed);
  // The default sorts every bucket here through scratch; a limit of 64
  // sorts the larger ones in place.
  for (const Collection& c : collections(rng)) {
    for (const std::size_t scratch : {reg::structures::kScratchSorted, std::size_t{64}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", scratch " << scratch << ", seed " << seed);
      const IntervalSets& sets = c.sets;
      const auto trees = trees_of(sets);
      AngleIndex index;
      reg::structures::build_angle_index(sets, index, scratch);
      std::size_t total = 0;
      for (std::size_t e = 0; e < sets.count(); ++e) total += sets.size(e);
      ASSERT_EQ(index.starts.size(), total);
      ASSERT_EQ(index.ends.size(), total);
      ASSERT_EQ(index.previousEnds.size(), total);
      {
        // Built from a copy, releasing each set as it goes: the same index,
        // and no set left.
        IntervalSets copy;
        for (std::size_t e = 0; e < sets.count(); ++e) {
          add_set(copy, std::vector<Span>(sets.first(e), sets.first(e) + sets.size(e)));
        }
        AngleIndex from_copy;
        reg::structures::build_angle_index_releasing(copy, from_copy, scratch);
        for (std::size_t e = 0; e < copy.count(); ++e) {
          ASSERT_EQ(copy.first(e), nullptr) << "set " << e;
          ASSERT_EQ(copy.size(e), 0u) << "set " << e;
        }
        for (const auto& pair : {std::make_pair(&index.starts, &from_copy.starts),
                                 std::make_pair(&index.ends, &from_copy.ends)}) {
          EXPECT_EQ(pair.first->firstKey, pair.second->firstKey);
          EXPECT_EQ(pair.first->below, pair.second->below);
          EXPECT_EQ(pair.first->low, pair.second->low);
        }
        ASSERT_EQ(from_copy.previousEnds.size(), total);
        for (std::size_t i = 0; i < total; ++i) {
          ASSERT_EQ(from_copy.previousEnds[i], index.previousEnds[i]) << "entry " << i;
        }
      }

      const std::vector<float> values = probes(sets, rng);
      std::vector<float> starts, ends;
      for (const Span& s : all_spans(sets)) {
        starts.push_back(s.lo);
        ends.push_back(s.hi);
      }
      for (std::size_t q = 0; q < values.size(); ++q) {
        const float x = values[q];
        // Contains, per set and over the collection; the sorted ends.
        std::size_t holding = 0;
        for (std::size_t e = 0; e < sets.count(); ++e) {
          const bool expected = trees[e]->matchValue(x);
          ASSERT_EQ(reg::structures::set_contains(sets.first(e), sets.size(e), x), expected)
              << "set " << e << " x " << x;
          holding += expected ? 1 : 0;
        }
        ASSERT_EQ(reg::structures::count_containing(index, x), holding) << "x " << x;
        ASSERT_EQ(reg::structures::count_below(index.ends, x),
                  static_cast<std::size_t>(
                      std::count_if(ends.begin(), ends.end(), [x](float v) { return v < x; })));
        ASSERT_EQ(reg::structures::count_at_or_below(index.starts, x),
                  static_cast<std::size_t>(std::count_if(starts.begin(), starts.end(),
                                                         [x](float v) { return v <= x; })));

        // Meets, over regions [a, b] from the same values; a single angle
        // every fourth time.
        float a = x, b = q % 4 == 0 ? x : values[(q * 7 + 1) % values.size()];
        if (b < a) std::swap(a, b);
        std::size_t meeting = 0;
        for (std::size_t e = 0; e < sets.count(); ++e) {
          const bool expected = trees[e]->matchInter(a, b);
          ASSERT_EQ(reg::structures::set_meets(sets.first(e), sets.size(e), a, b), expected)
              << "set " << e << " [" << a << ", " << b << "]";
          meeting += expected ? 1 : 0;
        }
        const reg::structures::MeetingRange range = reg::structures::meeting_range(index, a, b);
        ASSERT_GE(range.holding + static_cast<std::int64_t>(range.end - range.begin),
                  static_cast<std::int64_t>(meeting));
        const std::int64_t exact = static_cast<std::int64_t>(meeting);
        for (std::int64_t lwbnd : {std::int64_t{-1}, exact - 2, exact - 1, exact, exact + 1,
                                   std::int64_t{std::numeric_limits<int>::min()}}) {
          const std::int64_t got = reg::structures::count_meeting(index, range, a, lwbnd);
          if (exact > lwbnd) {
            ASSERT_EQ(got, exact) << "[" << a << ", " << b << "] lwbnd " << lwbnd;
          } else {
            ASSERT_LE(got, exact) << "[" << a << ", " << b << "] lwbnd " << lwbnd;
            ASSERT_TRUE(got < lwbnd || got == exact)
                << "[" << a << ", " << b << "] lwbnd " << lwbnd;
          }
        }
      }
    }
  }
}

// Every set is the whole circle: each region meets all of them, each angle
// of the circle is held by all, nothing outside it.
TEST(FrozenSets, WholeCircleSets) {
  IntervalSets sets;
  for (int e = 0; e < 5; ++e) add_set(sets, {{0.0f, kFullCircle}});
  AngleIndex index;
  reg::structures::build_angle_index(sets, index);
  for (float x : {0.0f, -0.0f, 1.0f, kFullCircle}) {
    EXPECT_EQ(reg::structures::count_containing(index, x), 5u) << x;
    EXPECT_TRUE(reg::structures::set_contains(sets.first(2), sets.size(2), x)) << x;
  }
  for (float x : {-1e-30f, std::nextafter(kFullCircle, 10.0f)}) {
    EXPECT_EQ(reg::structures::count_containing(index, x), 0u) << x;
  }
  for (const Span& r : {Span{0.0f, 0.0f}, Span{kFullCircle, kFullCircle}, Span{0.0f, kFullCircle},
                        Span{-1.0f, 0.0f}, Span{kFullCircle, 9.0f}, Span{2.0f, 2.5f}}) {
    const reg::structures::MeetingRange range = reg::structures::meeting_range(index, r.lo, r.hi);
    EXPECT_EQ(reg::structures::count_meeting(index, range, r.lo, 0), 5) << r.lo << " " << r.hi;
    EXPECT_TRUE(reg::structures::set_meets(sets.first(4), sets.size(4), r.lo, r.hi));
  }
}

TEST(FrozenSets, EmptyCollectionCountsNothing) {
  const IntervalSets sets;
  AngleIndex index;
  reg::structures::build_angle_index(sets, index);
  for (float x : {-1.0f, 0.0f, 3.0f, kFullCircle, 100.0f}) {
    EXPECT_EQ(reg::structures::count_containing(index, x), 0u);
    EXPECT_EQ(reg::structures::count_below(index.starts, x), 0u);
    EXPECT_EQ(reg::structures::count_at_or_below(index.ends, x), 0u);
    const reg::structures::MeetingRange range = reg::structures::meeting_range(index, 0.0f, x);
    EXPECT_EQ(reg::structures::count_meeting(index, range, 0.0f, -1), 0);
  }
  // A default index, never built, answers the same.
  const AngleIndex never;
  EXPECT_EQ(reg::structures::count_containing(never, 1.0f), 0u);
  // A set of no intervals: nothing to find.
  EXPECT_FALSE(reg::structures::set_meets(nullptr, 0, 0.0f, kFullCircle));
}

}  // namespace
