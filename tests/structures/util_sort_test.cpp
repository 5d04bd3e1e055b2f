// Index sorting: the order and permutation that sort_index produces for
// doubles and unsigned values, reordering of parallel arrays with and
// without scratch, and the host blocks each call takes and gives back.
#include "structures/util_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

using reg::util::compare_value_index;
using reg::util::compare_value_index_uint;
using reg::util::sort_index;
using reg::util::sorted_by_index;
using reg::util::sorted_by_index2;

// True when perm holds each of 0 .. n-1 exactly once.
bool is_permutation_of_positions(const unsigned int* perm, unsigned int n) {
  // One flag per position. The range test comes first in the condition below, so a perm entry of n
  // or more is rejected before it can index this vector.
  std::vector<bool> seen(n, false);
  for (unsigned int i = 0; i < n; ++i) {
    if (perm[i] >= n || seen[perm[i]]) return false;
    seen[perm[i]] = true;
  }
  // n entries that are all below n and all different leave no position out, so no second pass for
  // missing ones is needed.
  return true;
}

// Checks what every sort_index result must satisfy: ascending values, a
// permutation of the positions, and values[i] == original[perm[i]].
template <class T>
void expect_sorted_by(const std::vector<T>& original, const std::vector<T>& sorted,
                      const unsigned int* perm) {
  const unsigned int n = static_cast<unsigned int>(original.size());
  // Has to come before the loop, which uses perm[i] as an index into original. A fatal failure
  // here leaves only this helper; the calling test carries on.
  ASSERT_TRUE(is_permutation_of_positions(perm, n));
  for (unsigned int i = 0; i < n; ++i) {
    EXPECT_EQ(sorted[i], original[perm[i]]) << "at " << i;
    if (i > 0) {
      // Equal neighbours pass, so ties are fine, but a NaN would fail here because it compares
      // false with everything. Callers therefore pass values without NaN.
      EXPECT_LE(sorted[i - 1], sorted[i]) << "at " << i;
    }
  }
}

struct DoubleCase {
  const char* name;
  std::vector<double> values;
  std::vector<unsigned int> expected_perm;  // empty when ties leave it open
};

TEST(SortIndex, DoublesSortAscendingAndReturnTheirPermutation) {
  const double big = 1e300;
  // In "extremes" the sorted order is -1e300, -0.5, 0.0, 1e300, taken from positions 1, 3, 2, 0. A
  // comparison that truncated the difference to an integer would see -0.5 and 0.0 as equal.
  const DoubleCase cases[] = {
      {"three", {3.0, 1.0, 2.0}, {1, 2, 0}},
      {"ascending", {-2.5, 0.0, 1.0, 7.0, 8.5}, {0, 1, 2, 3, 4}},
      {"descending", {4.0, 3.0, 2.0, 1.0}, {3, 2, 1, 0}},
      {"single", {42.0}, {0}},
      {"extremes", {big, -big, 0.0, -0.5}, {1, 3, 2, 0}},
      {"ties", {2.0, 1.0, 2.0, 1.0, 2.0, 0.0}, {}},
      {"all equal", {5.0, 5.0, 5.0, 5.0}, {}},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The block count is compared with this starting value, not with zero, so blocks that were
    // already live don't affect the result.
    const std::size_t blocks = standin::live_blocks();
    // sort_index reorders its argument in place, so the case's own values stay behind as the
    // original to check against.
    std::vector<double> values = c.values;
    unsigned int* perm = sort_index(values.data(), static_cast<unsigned int>(values.size()));
    EXPECT_EQ(standin::live_blocks(), blocks + 1) << "only the permutation stays live";
    expect_sorted_by(c.values, values, perm);
    // With ties several permutations are right, so no single one is demanded; expect_sorted_by has
    // already checked that the one returned fits the values.
    if (!c.expected_perm.empty()) {
      EXPECT_EQ(std::vector<unsigned int>(perm, perm + values.size()), c.expected_perm);
    }
    mxFree(perm);
    EXPECT_EQ(standin::live_blocks(), blocks);
  }
}

TEST(SortIndex, UnsignedValuesCompareAsUnsigned) {
  // Read as signed 32-bit numbers, high would be the smallest value of all and top would be -1, so
  // a signed comparison would put high, high + 1 and top ahead of 0.
  const unsigned int high = 1u << 31;
  const unsigned int top = std::numeric_limits<unsigned int>::max();
  const std::vector<unsigned int> original = {high, 1u, top, 0u, high + 1, 7u, 1u};
  std::vector<unsigned int> values = original;
  const std::size_t blocks = standin::live_blocks();
  unsigned int* perm = sort_index(values.data(), static_cast<unsigned int>(values.size()));
  expect_sorted_by(original, values, perm);
  EXPECT_EQ(values, (std::vector<unsigned int>{0u, 1u, 1u, 7u, high, high + 1, top}));
  // perm[1] and perm[2] are left unchecked: they belong to the two 1s at positions 1 and 6, which
  // may come out in either order.
  EXPECT_EQ(perm[0], 3u);
  EXPECT_EQ(perm[3], 5u);
  EXPECT_EQ(perm[4], 0u);
  EXPECT_EQ(perm[5], 4u);
  EXPECT_EQ(perm[6], 2u);
  mxFree(perm);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

TEST(SortIndex, EmptyInputGivesAnEmptyHostBlock) {
  const std::size_t blocks = standin::live_blocks();
  double d = 9.0;
  unsigned int u = 9u;
  unsigned int* perm_d = sort_index(&d, 0);
  unsigned int* perm_u = sort_index(&u, 0);
  // Each is a block of its own that the caller releases like any other.
  EXPECT_EQ(standin::live_blocks(), blocks + 2);
  EXPECT_EQ(d, 9.0);
  EXPECT_EQ(u, 9u);
  // Position 5 does not exist in the single variables passed below, so with a count of 0 this
  // entry must not be followed.
  unsigned int perm = 5u;
  sorted_by_index(&d, &perm, 0);
  int i = 4;
  sorted_by_index(&i, &perm, 0);
  double scratch = -1.0;
  sorted_by_index2(&d, &perm, 0, &scratch);
  EXPECT_EQ(d, 9.0);
  EXPECT_EQ(i, 4);
  EXPECT_EQ(scratch, -1.0);
  mxFree(perm_d);
  mxFree(perm_u);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

TEST(SortedByIndex, DocumentedExampleWithScratch) {
  std::vector<double> radii = {3.0, 1.0, 2.0};
  unsigned int* perm = sort_index(radii.data(), 3);
  // One element past n in scratch must stay untouched.
  std::vector<double> values = {30.0, 10.0, 20.0};
  std::vector<double> scratch = {0.0, 0.0, 0.0, -7.0};
  // Read after sort_index, which allocates blocks of its own, so that only the reorder is counted.
  const std::size_t calls = standin::malloc_calls();
  sorted_by_index2(values.data(), perm, 3, scratch.data());
  EXPECT_EQ(standin::malloc_calls(), calls) << "the scratch form allocates nothing";
  // perm is {1, 2, 0}, so the 10 comes from position 1, the 20 from position 2 and the 30 from
  // position 0.
  EXPECT_EQ(values, (std::vector<double>{10.0, 20.0, 30.0}));
  EXPECT_EQ(scratch, (std::vector<double>{10.0, 20.0, 30.0, -7.0}));
  mxFree(perm);
}

TEST(SortedByIndex, GathersByPermutationAndReleasesItsBlock) {
  // perm[i] names where entry i comes from: a gather, not a scatter.
  std::vector<unsigned int> perm = {2, 0, 3, 1};
  std::vector<double> d = {0.5, 1.5, 2.5, 3.5};
  std::vector<int> k = {10, -11, 12, -13};
  const std::size_t blocks = standin::live_blocks();
  const std::size_t calls = standin::malloc_calls();
  // Entry 0 takes the old d[2] = 2.5, entry 1 the old d[0] = 0.5. A scatter would give {1.5, 3.5,
  // 0.5, 2.5} instead, so the two directions can't be confused.
  sorted_by_index(d.data(), perm.data(), 4);
  sorted_by_index(k.data(), perm.data(), 4);
  EXPECT_EQ(standin::malloc_calls(), calls + 2) << "one temporary block per call";
  EXPECT_EQ(standin::live_blocks(), blocks);
  EXPECT_EQ(d, (std::vector<double>{2.5, 0.5, 3.5, 1.5}));
  EXPECT_EQ(k, (std::vector<int>{12, 10, -13, -11}));
}

// Random keys with many ties: every parallel array, whichever reorder
// function carries it, must stay next to the key it belonged to.
TEST(SortIndex, RandomTiesKeepParallelArraysConsistent) {
  const unsigned int seed = 20240611u;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const unsigned int n = std::uniform_int_distribution<unsigned int>(1, 300)(rng);
    // At most 20 different keys for up to 300 entries makes ties common; when distinct is 1, every
    // key is equal.
    const int distinct = std::uniform_int_distribution<int>(1, 20)(rng);
    std::uniform_int_distribution<int> key(0, distinct - 1);
    std::vector<double> radii(n), heights(n), azimuths(n), scratch(n);
    std::vector<int> labels(n);
    std::vector<unsigned int> ukeys(n);
    for (unsigned int i = 0; i < n; ++i) {
      // Multiples of 0.25 this small are exact in a double, so the equality checks below need no
      // tolerance.
      radii[i] = 0.25 * key(rng);
      heights[i] = 1000.0 + i;  // tags that name the original position
      azimuths[i] = -static_cast<double>(i);
      labels[i] = static_cast<int>(i) * 3;
      // Key 8 becomes 0x80000008, past the signed range, while key 16 wraps round to 0x10. The
      // factor is odd, so different keys stay different, though their order may change.
      ukeys[i] = static_cast<unsigned int>(key(rng)) * 0x10000001u;  // spans 2^31
    }
    const std::vector<double> original = radii;
    const std::size_t blocks = standin::live_blocks();

    unsigned int* perm = sort_index(radii.data(), n);
    expect_sorted_by(original, radii, perm);
    // Equal keys are identical values, so the sorted sequence is unique and std::sort can serve as
    // the reference however ties were broken.
    std::vector<double> expected_sorted = original;
    std::sort(expected_sorted.begin(), expected_sorted.end());
    EXPECT_EQ(radii, expected_sorted);

    sorted_by_index2(heights.data(), perm, n, scratch.data());
    // The scratch form leaves the reordered values in scratch as well as in the array.
    EXPECT_EQ(scratch, heights);
    sorted_by_index2(azimuths.data(), perm, n, scratch.data());
    sorted_by_index(labels.data(), perm, n);
    for (unsigned int i = 0; i < n; ++i) {
      // Removing the 1000 recovers the position this entry started from, exactly, since whole
      // numbers this small are exact in a double.
      const unsigned int from = static_cast<unsigned int>(heights[i] - 1000.0);
      // Fatal on a mismatch, because from is used as an index into original right after.
      ASSERT_EQ(from, perm[i]);
      EXPECT_EQ(radii[i], original[from]);
      EXPECT_EQ(azimuths[i], -static_cast<double>(from));
      EXPECT_EQ(labels[i], static_cast<int>(from) * 3);
    }

    const std::vector<unsigned int> uoriginal = ukeys;
    unsigned int* uperm = sort_index(ukeys.data(), n);
    expect_sorted_by(uoriginal, ukeys, uperm);
    std::vector<double> tags(n);
    // Each tag is its own position, so after the reorder tags[i] tells where ukeys[i] came from.
    for (unsigned int i = 0; i < n; ++i) tags[i] = i;
    sorted_by_index(tags.data(), uperm, n);
    for (unsigned int i = 0; i < n; ++i) {
      EXPECT_EQ(ukeys[i], uoriginal[static_cast<unsigned int>(tags[i])]);
    }

    // Both permutations are freed only after the last reorder that reads them; the count then has
    // to match the one taken before either sort.
    mxFree(perm);
    mxFree(uperm);
    EXPECT_EQ(standin::live_blocks(), blocks);
  }
}

TEST(SortIndex, TakesTwoHostBlocksAndKeepsOne) {
  std::vector<double> values = {4.0, 2.0, 8.0, 6.0};
  const std::size_t calls = standin::malloc_calls();
  const std::size_t blocks = standin::live_blocks();
  unsigned int* perm = sort_index(values.data(), 4);
  EXPECT_EQ(standin::malloc_calls(), calls + 2) << "the records and the permutation";
  // Two blocks taken and one more live than before means the records were released inside the
  // call.
  EXPECT_EQ(standin::live_blocks(), blocks + 1);
  mxFree(perm);  // a foreign pointer would abort here
}

// The comparisons see (value, position) records, value first.
struct DoubleRecord {
  double value;
  std::uint32_t position;
};
// The value is 32 bits wide here, so the position follows at byte 4, not at byte 8 as in
// DoubleRecord; each record type goes only with its own comparison.
struct UintRecord {
  std::uint32_t value;
  std::uint32_t position;
};

// Treating NaN as equal to everything is not a consistent order: 1.0 and 2.0 both equal NaN, yet
// 1.0 is below 2.0. These cases fix the result of a single comparison, not where NaN ends up in a
// sort.
TEST(CompareValueIndex, ThreeWayOnValueAloneNaNEqual) {
  const double nan = std::nan("");
  struct Case {
    double a, b;
    int expected;
  };
  const Case cases[] = {{1.0, 2.0, -1}, {2.0, 1.0, 1}, {2.0, 2.0, 0}, {-0.0, 0.0, 0},
                        {nan, 1.0, 0},  {1.0, nan, 0}, {nan, nan, 0}, {-1e300, 1e300, -1}};
  for (const Case& c : cases) {
    // Positions differ and are ordered against the value: they must not count.
    const DoubleRecord ra{c.a, 9u};
    // If positions broke ties, the pair 2.0 and 2.0 would give 1 because 9 is above 1, not the
    // expected 0.
    const DoubleRecord rb{c.b, 1u};
    EXPECT_EQ(compare_value_index(&ra, &rb), c.expected) << c.a << " vs " << c.b;
  }
  const std::uint32_t high = 1u << 31;
  struct UCase {
    std::uint32_t a, b;
    int expected;
  };
  // The pairs with high catch a signed comparison. The last one catches subtraction: 0 -
  // 0xFFFFFFFF wraps to 1, which would wrongly say that 0 is the larger.
  const UCase ucases[] = {{1u, high, -1}, {high, 1u, 1}, {high, high, 0}, {0u, 0xFFFFFFFFu, -1}};
  for (const UCase& c : ucases) {
    const UintRecord ra{c.a, 0u};
    const UintRecord rb{c.b, 5u};
    EXPECT_EQ(compare_value_index_uint(&ra, &rb), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
