// The span union against the sort-and-merge reference `merge`, on seeded
// random intervals in every arrival order, and its hand-over of the block.
#include "structures/span_union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "structures/interval_tree.h"

namespace {

using Interval = std::pair<float, float>;
using Intervals = std::vector<Interval>;

constexpr float kFullCircle = 6.2831855f;
// `merge` orders by the truncated difference of the lower ends, which is
// exact for whole numbers only. Every float drawn here is a multiple of
// 2^-21 below 8 (so are all floats in [4, 8), 2pi among them): times 2^21
// they are whole numbers below 2^24, exact both ways.
constexpr float kScale = 2097152.0f;  // 2^21

Intervals reference_union(const Intervals& intervals) {
  std::vector<float> starts, ends;
  for (const Interval& i : intervals) {
    starts.push_back(i.first * kScale);
    ends.push_back(i.second * kScale);
  }
  reg::structures::IntervalNode* merged = nullptr;
  const int count = merge(starts.data(), ends.data(), static_cast<int>(starts.size()), &merged);
  Intervals out;
  for (int k = 0; k < count; ++k) out.emplace_back(merged[k].lo / kScale, merged[k].hi / kScale);
  delete[] merged;
  return out;
}

Intervals contents(const reg::structures::SpanUnion& u) {
  Intervals out;
  for (std::size_t k = 0; k < u.size; ++k) out.emplace_back(u.spans[k].lo, u.spans[k].hi);
  return out;
}

// Random intervals of one of three kinds: on a coarse grid of quarters (so
// that ends coincide and intervals touch or nest), on the finest grid, and
// now and then the whole circle or a single angle.
Intervals random_intervals(std::mt19937& rng, bool coarse, int count) {
  std::uniform_int_distribution<int> quarter(0, 25);
  std::uniform_int_distribution<int> fine(0, 13176795);  // 2pi * 2^21
  std::uniform_int_distribution<int> length(0, coarse ? 6 : 200000);
  std::uniform_int_distribution<int> kind(0, 39);
  Intervals out;
  for (int i = 0; i < count; ++i) {
    const int k = kind(rng);
    if (k == 0) {
      out.emplace_back(0.0f, kFullCircle);
      continue;
    }
    const float step = coarse ? 0.25f : 1.0f / kScale;
    const int from = coarse ? quarter(rng) : fine(rng);
    const float lo = static_cast<float>(from) * step;
    const float hi =
        k == 1 ? lo : std::min(kFullCircle, lo + static_cast<float>(length(rng)) * step);
    out.emplace_back(lo, hi);
  }
  return out;
}

// Every arrival order the sweep produces: increasing (the common case),
// decreasing, increasing with one turn through 0, and random.
TEST(SpanUnion, EqualsSortAndMergeInEveryOrder) {
  const unsigned seed = 4711u;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 2000; ++trial) {
    const bool coarse = trial % 2 == 0;
    const int count = std::uniform_int_distribution<int>(1, trial % 10 == 0 ? 600 : 60)(rng);
    Intervals intervals = random_intervals(rng, coarse, count);
    const int order = trial % 4;
    if (order < 3) std::sort(intervals.begin(), intervals.end());
    if (order == 1) std::reverse(intervals.begin(), intervals.end());
    if (order == 2) {
      std::rotate(intervals.begin(),
                  intervals.begin() + std::uniform_int_distribution<int>(0, count - 1)(rng),
                  intervals.end());
    }
    if (order == 3) std::shuffle(intervals.begin(), intervals.end(), rng);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial << " order " << order);

    reg::structures::SpanUnion u;
    for (const Interval& i : intervals) u.add(i.first, i.second);
    u.normalize();
    const Intervals expected = reference_union(intervals);
    ASSERT_EQ(contents(u), expected);
    ASSERT_EQ(u.sorted, u.size);
    ASSERT_LE(u.size, u.capacity);
  }
}

// A sweep that turns past 0 sends an increasing run from the middle up,
// then one from 0 up: the second run waits, unmerged however long, for one
// merge at the end; a span out of step with it brings the batches back.
TEST(SpanUnion, SecondIncreasingRunWaitsForOneMerge) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "second run out of step once" : "two increasing runs");
    Intervals added;
    // Multiples of 2^-8, as the reference needs.
    for (int k = 0; k < 50; ++k) added.emplace_back(3.0f + k / 16.0f, 3.03125f + k / 16.0f);
    for (int k = 0; k < 200; ++k) added.emplace_back(k / 128.0f, k / 128.0f + 1 / 256.0f);
    if (broken) added.insert(added.begin() + 60, Interval{1.75f, 1.78125f});
    reg::structures::SpanUnion u;
    for (const Interval& i : added) u.add(i.first, i.second);
    if (broken) {
      EXPECT_GT(u.sorted, 50u);
    } else {
      EXPECT_EQ(u.sorted, 50u);
      EXPECT_EQ(u.size, added.size());
    }
    u.normalize();
    EXPECT_EQ(contents(u), reference_union(added));
  }
}

TEST(SpanUnion, TouchingEndsJoinAndNestedIntervalsVanish) {
  struct Case {
    const char* name;
    Intervals added;
    Intervals expected;
  };
  const Case cases[] = {
      {"touching in order", {{1, 2}, {2, 3}}, {{1, 3}}},
      {"touching out of order", {{2, 3}, {1, 2}}, {{1, 3}}},
      {"a gap of one float stays", {{1, 2}, {2.0000002f, 3}}, {{1, 2}, {2.0000002f, 3}}},
      {"nested", {{1, 5}, {2, 3}, {0.5f, 0.75f}}, {{0.5f, 0.75f}, {1, 5}}},
      {"bridging two spans", {{1, 2}, {3, 4}, {1.5f, 3.5f}}, {{1, 4}}},
      {"lowering the last span", {{1, 2}, {3, 4}, {2.5f, 3.5f}}, {{1, 2}, {2.5f, 4}}},
      {"whole circle over everything", {{1, 2}, {0, kFullCircle}, {3, 4}}, {{0, kFullCircle}}},
      {"single angles", {{1, 1}, {1, 1}, {0, 0}}, {{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg::structures::SpanUnion u;
    for (const Interval& i : c.added) u.add(i.first, i.second);
    u.normalize();
    EXPECT_EQ(contents(u), c.expected);
    EXPECT_EQ(reference_union(c.added), c.expected);
  }
}

// The block handed over holds the union, cut to it; the union is empty and
// usable afterwards. An empty union hands over nothing.
TEST(SpanUnion, ReleaseHandsOverTheNormalizedBlock) {
  reg::structures::SpanUnion u;
  std::size_t count = 7;
  EXPECT_EQ(u.release(count), nullptr);
  EXPECT_EQ(count, 0u);

  for (int k = 40; k > 0; --k) u.add(static_cast<float>(2 * k), static_cast<float>(2 * k) + 1);
  u.add(0.5f, 4.5f);
  reg::structures::Span* block = u.release(count);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(count, 39u);
  EXPECT_EQ(block[0].lo, 0.5f);
  EXPECT_EQ(block[0].hi, 5.0f);
  for (std::size_t k = 1; k < count; ++k) {
    EXPECT_EQ(block[k].lo, static_cast<float>(2 * k + 4));
    EXPECT_EQ(block[k].hi, static_cast<float>(2 * k + 5));
  }
  std::free(block);
  EXPECT_EQ(u.size, 0u);
  EXPECT_EQ(u.spans, nullptr);

  u.add(1, 2);
  reg::structures::SpanUnion moved(std::move(u));
  EXPECT_EQ(u.spans, nullptr);
  EXPECT_EQ(contents(moved), (Intervals{{1, 2}}));
  moved.clear();
  EXPECT_EQ(moved.size, 0u);
  EXPECT_EQ(moved.spans, nullptr);
}

// A copy cut to the union goes out; the union is empty but keeps its block,
// and the next union built in it owes nothing to the last.
TEST(SpanUnion, CopyOutKeepsTheBlockForTheNextUnion) {
  reg::structures::SpanUnion u;
  std::size_t count = 7;
  EXPECT_EQ(u.copy_out(count), nullptr);
  EXPECT_EQ(count, 0u);

  Intervals added;
  for (int k = 30; k > 0; --k) added.emplace_back(static_cast<float>(3 * k), 3.0f * k + 1.0f);
  added.emplace_back(2.5f, 7.5f);
  for (const Interval& i : added) u.add(i.first, i.second);
  const Intervals expected = reference_union(added);
  const reg::structures::Span* held = u.spans;
  const std::size_t capacity = u.capacity;
  reg::structures::Span* copy = u.copy_out(count);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(count, expected.size());
  for (std::size_t k = 0; k < count; ++k) {
    EXPECT_EQ(copy[k].lo, expected[k].first);
    EXPECT_EQ(copy[k].hi, expected[k].second);
  }
  std::free(copy);
  EXPECT_EQ(u.size, 0u);
  EXPECT_EQ(u.sorted, 0u);
  EXPECT_EQ(u.spans, held);
  EXPECT_EQ(u.capacity, capacity);

  u.add(5, 6);
  u.add(1, 2);
  copy = u.copy_out(count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(copy[0].lo, 1.0f);
  EXPECT_EQ(copy[0].hi, 2.0f);
  EXPECT_EQ(copy[1].lo, 5.0f);
  EXPECT_EQ(copy[1].hi, 6.0f);
  std::free(copy);
}

}  // namespace
