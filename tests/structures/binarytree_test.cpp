// Radius search tree: the answers of its rank queries, NaN handling, printing,
// counts and host blocks, and that the balanced builder answers every
// lower and upper query as the ascending Insert chain does, checked against
// binary search on the sorted values; plus large trees walked in loops.
#include "structures/binarytree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace {

using reg::binarytree::build_balanced;
using reg::binarytree::count_pointers_Binarytree;
using reg::binarytree::free_Binarytree;
using reg::binarytree::Insert;
using reg::binarytree::payload;
using reg::binarytree::PrintInorder;
using reg::binarytree::queryLower;
using reg::binarytree::queryMiddle;
using reg::binarytree::queryUpper;
using reg::binarytree::size_Binarytree;
using reg::binarytree::treeNode;

// The sweep's way: ascending values, index = order of insertion.
treeNode* insert_chain(const std::vector<double>& values) {
  treeNode* root = nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The result must be stored back, because the first call turns the null root into a node;
    // later calls return the same root. With ascending input and equal values going right, index i
    // is also the value's position in sorted order.
    root = Insert(root, payload{values[i], static_cast<int>(i)}, nullptr);
  }
  return root;
}

// Oracles on the sorted values: first position >= v, last position <= v.
int lower_oracle(const std::vector<double>& sorted, double v) {
  // When every value is below v this returns the size, one past the last position: for {1, 2, 2,
  // 3}, v = 2 gives 1 and v = 3.5 gives 4.
  return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
}
int upper_oracle(const std::vector<double>& sorted, double v) {
  // upper_bound finds the first value above v, so one less is the last value not above it. For {1,
  // 2, 2, 3}, v = 2 gives 3 - 1 = 2, and v = 0.5 gives 0 - 1 = -1.
  return static_cast<int>(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin()) - 1;
}

// Depth of the deepest node, by an explicit stack.
int depth_of(treeNode* root) {
  // The root counts as depth 1, so an empty tree keeps this 0.
  int deepest = 0;
  std::vector<std::pair<treeNode*, int>> pending;
  if (root != nullptr) pending.emplace_back(root, 1);
  while (!pending.empty()) {
    // Taken as a copy, since pop_back would leave a reference to the last element dangling. Null
    // children are not pushed, so the node pointer can be followed without a check.
    const std::pair<treeNode*, int> top = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, top.second);
    if (top.first->left != nullptr) pending.emplace_back(top.first->left, top.second + 1);
    if (top.first->right != nullptr) pending.emplace_back(top.first->right, top.second + 1);
  }
  return deepest;
}

std::string printed(treeNode* root) {
  // GoogleTest allows one stdout capture at a time, so each call must finish its capture before
  // the next begins.
  testing::internal::CaptureStdout();
  PrintInorder(root);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string expected_print(const std::vector<double>& sorted) {
  std::string text;
  // The longest record printed in these tests, "1000000 250000.000000 ", has 22 characters.
  // snprintf would cut off a longer one, such as %f of a value near 1e300.
  char buf[64];
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%d %f ", static_cast<int>(i), sorted[i]);
    text += buf;
  }
  return text;
}

// Expected answers for one probe v. The stored values equal to v fill positions lower to upper, so
// their count is upper - lower + 1: for v = 2.0 that is 2 - 1 + 1 = 2, and for v = 1.5 it is 0 - 1
// + 1 = 0.
struct QueryCase {
  double v;
  int lower;
  int upper;
  double middle;
};

TEST(RadiusTree, FourValueTableOnChainAndBalancedTree) {
  const std::vector<double> values = {1.0, 2.0, 2.0, 3.0};
  const QueryCase cases[] = {
      {0.5, 0, -1, -0.5}, {1.0, 0, 0, 0.5}, {1.5, 1, 0, 0.5}, {2.0, 1, 2, 0.5},
      {2.5, 3, 2, 2.5},   {3.0, 3, 3, 2.5}, {3.5, 4, 3, 3.5}, {4.0, 4, 3, 3.5},
  };
  treeNode* chain = insert_chain(values);
  treeNode* balanced = build_balanced(values.data(), 4);
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "v = " << c.v);
    EXPECT_EQ(queryLower(chain, c.v, nullptr), c.lower);
    EXPECT_EQ(queryUpper(chain, c.v, nullptr), c.upper);
    // Half positions are exact in a double, so plain equality is enough. The two values 2.0 fill
    // positions 1 and 2, and on the chain the answer is 0.5, in front of both. The balanced tree
    // is not asked here, as which of two equal nodes a search meets first depends on the tree's
    // shape.
    EXPECT_EQ(queryMiddle(chain, c.v, nullptr), c.middle);
    EXPECT_EQ(queryLower(balanced, c.v, nullptr), c.lower);
    EXPECT_EQ(queryUpper(balanced, c.v, nullptr), c.upper);
    // The answers agree with binary search on the values.
    EXPECT_EQ(c.lower, lower_oracle(values, c.v));
    EXPECT_EQ(c.upper, upper_oracle(values, c.v));
  }
  // Each record is the index, the value with six decimals and a trailing space. Both shapes must
  // give the same text, because an in-order walk depends on the order of the nodes and not on
  // their depth.
  const std::string text = "0 1.000000 1 2.000000 2 2.000000 3 3.000000 ";
  EXPECT_EQ(printed(chain), text);
  EXPECT_EQ(printed(balanced), text);
  EXPECT_EQ(printed(nullptr), "");
  free_Binarytree(chain);
  free_Binarytree(balanced);
}

TEST(RadiusTree, InsertReturnsTheRootAndEqualValuesGoRight) {
  // Block counts are compared with this starting value, so blocks that were already live do not
  // affect the result.
  const std::size_t blocks = standin::live_blocks();
  treeNode* root = Insert(nullptr, payload{2.0, 0}, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->item.value, 2.0);
  EXPECT_EQ(root->item.index, 0);
  EXPECT_EQ(root->left, nullptr);
  EXPECT_EQ(root->right, nullptr);
  // An equal value goes right so that it follows the earlier one in order, which keeps insertion
  // indices equal to sorted positions among duplicates.
  EXPECT_EQ(Insert(root, payload{2.0, 1}, nullptr), root);
  EXPECT_EQ(Insert(root, payload{1.0, 2}, nullptr), root);
  ASSERT_NE(root->right, nullptr);
  EXPECT_EQ(root->right->item.index, 1);
  ASSERT_NE(root->left, nullptr);
  EXPECT_EQ(root->left->item.index, 2);
  EXPECT_EQ(standin::live_blocks(), blocks + 3) << "one host block per node";
  free_Binarytree(root);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

TEST(RadiusTree, SingleNode) {
  treeNode* root = Insert(nullptr, payload{5.0, 0}, nullptr);
  for (double v : {-1.0, 4.0, 5.0}) EXPECT_EQ(queryLower(root, v, nullptr), 0) << v;
  EXPECT_EQ(queryLower(root, 6.0, nullptr), 1);
  for (double v : {5.0, 6.0, 1e9}) EXPECT_EQ(queryUpper(root, v, nullptr), 0) << v;
  EXPECT_EQ(queryUpper(root, 4.0, nullptr), -1);
  // A probe below the only value falls before position 0, at -0.5. The stored value itself already
  // counts as past that position, so 5.0 and 6.0 both give 0.5.
  EXPECT_EQ(queryMiddle(root, 4.0, nullptr), -0.5);
  EXPECT_EQ(queryMiddle(root, 5.0, nullptr), 0.5);
  EXPECT_EQ(queryMiddle(root, 6.0, nullptr), 0.5);
  EXPECT_EQ(size_Binarytree(root), 1);
  // Both child links of a node are counted even when they are null, so a tree of n nodes gives 2n.
  EXPECT_EQ(count_pointers_Binarytree(root), 2);
  free_Binarytree(root);
}

TEST(RadiusTree, EmptyTreeAnswersAnEmptyRange) {
  EXPECT_EQ(size_Binarytree(nullptr), 0);
  EXPECT_EQ(count_pointers_Binarytree(nullptr), 0);
  // Lower 0 with upper -1 makes a loop from lower to upper run zero times, the same pair that a
  // probe below all values of a filled tree gets.
  EXPECT_EQ(queryLower(nullptr, 1.0, nullptr), 0);
  EXPECT_EQ(queryUpper(nullptr, 1.0, nullptr), -1);
  EXPECT_EQ(queryMiddle(nullptr, 1.0, nullptr), -0.5);
  const std::size_t blocks = standin::live_blocks();
  free_Binarytree(nullptr);
  // A count of zero or less gives a null tree and takes no host block, even when the array pointer
  // is null.
  EXPECT_EQ(build_balanced(nullptr, 0), nullptr);
  double one = 1.0;
  EXPECT_EQ(build_balanced(&one, -3), nullptr);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

TEST(RadiusTree, NaNIsAddedOnlyToAnEmptyTree) {
  const double nan = std::nan("");
  const std::size_t blocks = standin::live_blocks();
  treeNode* root = insert_chain({1.0, 2.0, 3.0});
  // Comparisons with NaN are false, so neither side is chosen and the root comes back unchanged.
  // The caller cannot tell from the return value that the record was dropped; the size and block
  // count below show it.
  EXPECT_EQ(Insert(root, payload{nan, 3}, nullptr), root);
  EXPECT_EQ(size_Binarytree(root), 3);
  EXPECT_EQ(standin::live_blocks(), blocks + 3) << "no block taken for the NaN";
  EXPECT_EQ(printed(root), "0 1.000000 1 2.000000 2 3.000000 ");
  free_Binarytree(root);

  // The first record becomes the root without being compared with anything, which is why a NaN can
  // be stored here.
  treeNode* nan_root = Insert(nullptr, payload{nan, 7}, nullptr);
  ASSERT_NE(nan_root, nullptr);
  EXPECT_TRUE(std::isnan(nan_root->item.value));
  EXPECT_EQ(nan_root->item.index, 7);
  EXPECT_EQ(size_Binarytree(nan_root), 1);
  // Under a NaN root neither comparison holds for any value either.
  EXPECT_EQ(Insert(nan_root, payload{1.0, 8}, nullptr), nan_root);
  EXPECT_EQ(size_Binarytree(nan_root), 1);
  free_Binarytree(nan_root);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

// Sorted values with many duplicates, built both ways: every lower and
// upper answer must equal the chain's and binary search's, at every stored
// value, between values, below and above all of them.
TEST(RadiusTree, BalancedBuilderAnswersAsTheInsertChain) {
  const unsigned int seed = 5150u;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const int n = std::uniform_int_distribution<int>(1, 400)(rng);
    // The range of keys runs from 1, where all values are equal, to 2n, where duplicates are
    // fewer, so trials cover both long runs of ties and mostly distinct values.
    const int distinct = std::uniform_int_distribution<int>(1, 2 * n)(rng);
    std::uniform_int_distribution<int> key(0, distinct - 1);
    std::vector<double> values(n);
    // Multiples of 0.125 in this range are exact in binary, so equal keys give identical doubles
    // and the midpoints probed below are exact too.
    for (double& v : values) v = 0.125 * key(rng) - 3.0;
    std::sort(values.begin(), values.end());
    const std::size_t blocks = standin::live_blocks();

    treeNode* chain = insert_chain(values);
    treeNode* balanced = build_balanced(values.data(), n);
    // Both trees are alive at this point, with one block per node each, hence 2n.
    ASSERT_EQ(standin::live_blocks(), blocks + 2 * static_cast<std::size_t>(n));
    EXPECT_EQ(size_Binarytree(balanced), n);
    EXPECT_EQ(count_pointers_Binarytree(balanced), 2 * n);
    // Becomes the floor of log2(n): for n = 5, 2 and 4 pass the test and 8 stops it, leaving 2, so
    // the balanced tree may have at most 3 levels. That is the least depth that can hold n nodes.
    int log2_floor = 0;
    while ((2 << log2_floor) <= n) ++log2_floor;
    EXPECT_LE(depth_of(balanced), log2_floor + 1);
    EXPECT_EQ(depth_of(chain), n) << "ascending inserts make a chain";

    std::vector<double> probes = {values.front() - 1.0, values.back() + 1.0, -1e300, 1e300};
    for (int i = 0; i < n; ++i) {
      probes.push_back(values[i]);
      // The nearest doubles on either side of a stored value show whether a query confuses "equal"
      // with "just below" or "just above".
      probes.push_back(std::nextafter(values[i], -1e300));
      probes.push_back(std::nextafter(values[i], 1e300));
      // Between two equal neighbours the midpoint is the stored value itself, so this also repeats
      // probes on duplicates.
      if (i > 0) probes.push_back(0.5 * (values[i - 1] + values[i]));
    }
    for (double v : probes) {
      const int lower = lower_oracle(values, v);
      const int upper = upper_oracle(values, v);
      ASSERT_EQ(queryLower(chain, v, nullptr), lower) << "v = " << v;
      ASSERT_EQ(queryUpper(chain, v, nullptr), upper) << "v = " << v;
      ASSERT_EQ(queryLower(balanced, v, nullptr), lower) << "v = " << v;
      ASSERT_EQ(queryUpper(balanced, v, nullptr), upper) << "v = " << v;
      // Away from stored values the half position is determined: k + 0.5
      // strictly between positions k and k + 1.
      if (lower > upper) {
        // Lower exceeds upper, by one, exactly when v is not stored. With {1, 2, 2, 3} and v =
        // 2.5, lower is 3 and upper is 2, so both shapes must answer 2.5.
        ASSERT_EQ(queryMiddle(chain, v, nullptr), upper + 0.5) << "v = " << v;
        ASSERT_EQ(queryMiddle(balanced, v, nullptr), upper + 0.5) << "v = " << v;
      }
    }
    if (trial < 10) {
      EXPECT_EQ(printed(balanced), printed(chain));
    }
    free_Binarytree(chain);
    free_Binarytree(balanced);
    EXPECT_EQ(standin::live_blocks(), blocks);
  }
}

TEST(RadiusTree, QueryMiddleMovesStoredValuesToTheInnerSideOfTheirPair) {
  std::vector<double> values;
  for (int i = 0; i < 9; ++i) values.push_back(10.0 * i);
  treeNode* chain = insert_chain(values);
  treeNode* balanced = build_balanced(values.data(), 9);
  for (int i = 0; i < 9; ++i) {
    // Integer division groups positions in pairs: 0 and 1 expect 0.5, 2 and 3 expect 2.5. An even
    // position moves up and an odd one down. Position 8 has no partner and expects 8.5, past the
    // last value.
    const double expected = 2 * (i / 2) + 0.5;
    EXPECT_EQ(queryMiddle(chain, values[i], nullptr), expected) << "position " << i;
    EXPECT_EQ(queryMiddle(balanced, values[i], nullptr), expected) << "position " << i;
  }
  free_Binarytree(chain);
  free_Binarytree(balanced);
}

TEST(RadiusTreeLarge, MillionRadiiThroughTheBuilder) {
  const int n = 1000000;
  std::vector<double> radii(n);
  // The integer division gives three neighbours the same radius; the last element, i = 999999,
  // stands alone with 333.333.
  for (int i = 0; i < n; ++i) radii[i] = 1e-3 * (i / 3);  // triples of equal radii
  const std::size_t blocks = standin::live_blocks();
  treeNode* root = build_balanced(radii.data(), n);
  EXPECT_EQ(standin::live_blocks(), blocks + n);
  EXPECT_EQ(size_Binarytree(root), n);
  EXPECT_EQ(count_pointers_Binarytree(root), 2 * n);
  // 2^19 <= 1000000 < 2^20, so 20 levels are the fewest that can hold this many nodes.
  EXPECT_LE(depth_of(root), 20);

  const unsigned int seed = 99u;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (int q = 0; q < 20000; ++q) {
    const double stored = radii[pick(rng)];
    // Distinct radii are 1e-3 apart, so a shift of 5e-4 lands about halfway to the neighbour. From
    // the radius 0 the downward shift falls below the whole tree.
    for (double v : {stored, stored - 5e-4, stored + 5e-4}) {
      ASSERT_EQ(queryLower(root, v, nullptr), lower_oracle(radii, v)) << "seed " << seed;
      ASSERT_EQ(queryUpper(root, v, nullptr), upper_oracle(radii, v)) << "seed " << seed;
    }
  }
  EXPECT_EQ(queryLower(root, -1.0, nullptr), 0);
  EXPECT_EQ(queryUpper(root, -1.0, nullptr), -1);
  EXPECT_EQ(queryLower(root, 1e9, nullptr), n);
  EXPECT_EQ(queryUpper(root, 1e9, nullptr), n - 1);
  free_Binarytree(root);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

TEST(RadiusTreeLarge, LongInsertChainIsWalkedInLoops) {
  // Ascending inserts cost n^2 / 2 node visits: kept to a size that runs in
  // seconds, yet far deeper than a recursion per level would survive under
  // the sanitizers.
  const int n = 20000;
  std::vector<double> radii(n);
  for (int i = 0; i < n; ++i) radii[i] = 0.5 * (i / 2);
  const std::size_t blocks = standin::live_blocks();
  treeNode* root = insert_chain(radii);
  EXPECT_EQ(depth_of(root), n);
  EXPECT_EQ(size_Binarytree(root), n);
  EXPECT_EQ(count_pointers_Binarytree(root), 2 * n);
  // 1234.5 is stored at positions 4938 and 4939, so lower is 4938 and upper 4939; 1234.75 lies in
  // the gap after them and gives 4940 and 4939. The probe 0.5 * (n / 2 - 1) is the largest stored
  // radius, 4999.5.
  for (double v : {-1.0, 0.0, 0.25, 1234.5, 1234.75, 0.5 * (n / 2 - 1), 1e9}) {
    EXPECT_EQ(queryLower(root, v, nullptr), lower_oracle(radii, v)) << "v = " << v;
    EXPECT_EQ(queryUpper(root, v, nullptr), upper_oracle(radii, v)) << "v = " << v;
  }
  EXPECT_EQ(printed(root), expected_print(radii));
  free_Binarytree(root);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

// The chain that n ascending Insert calls leave (the test above checks the
// shape), linked directly from host blocks to skip the quadratic build.
treeNode* link_chain(const std::vector<double>& ascending) {
  treeNode* root = nullptr;
  // Points at the link to fill next: first the root itself, then the right link of the newest
  // node. The first node therefore needs no special case, and an empty input returns null.
  treeNode** link = &root;
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    // Nodes must come from the host allocator, because free_Binarytree releases them and the test
    // checks the host's block count. The memory arrives uninitialized, so the whole node, null
    // links included, is assigned before it is linked.
    treeNode* node = static_cast<treeNode*>(mxMalloc(sizeof(treeNode)));
    *node = treeNode{payload{ascending[i], static_cast<int>(i)}, nullptr, nullptr};
    *link = node;
    link = &node->right;
  }
  return root;
}

TEST(RadiusTreeLarge, MillionNodeChainIsSizedPrintedQueriedAndFreed) {
  const int n = 1000000;
  std::vector<double> radii(n);
  for (int i = 0; i < n; ++i) radii[i] = 0.25 * i;
  const std::size_t blocks = standin::live_blocks();
  treeNode* root = link_chain(radii);
  EXPECT_EQ(size_Binarytree(root), n);
  EXPECT_EQ(count_pointers_Binarytree(root), 2 * n);
  // The probes lie below all radii, on the last one, past the end and in a gap halfway along. The
  // last, 125000.1, comes after position 500000, so lower is 500001 and upper 500000.
  for (double v : {-1.0, 0.25 * (n - 1), 0.25 * (n - 1) + 0.1, 0.25 * (n / 2) + 0.1}) {
    EXPECT_EQ(queryLower(root, v, nullptr), lower_oracle(radii, v)) << "v = " << v;
    EXPECT_EQ(queryUpper(root, v, nullptr), upper_oracle(radii, v)) << "v = " << v;
  }
  // One more record at the far end goes through Insert's loop.
  EXPECT_EQ(Insert(root, payload{0.25 * n, n}, nullptr), root);
  // Keeps the sorted values in step with the tree, so that the expected text includes the added
  // record.
  radii.push_back(0.25 * n);
  EXPECT_EQ(size_Binarytree(root), n + 1);
  const std::string text = printed(root);
  const std::string expected = expected_print(radii);
  // Compared whole, but reported by the first difference, not megabytes.
  const auto diff = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
  EXPECT_TRUE(text == expected) << "first difference at character " << (diff.first - text.begin());
  // The added record has index 1000000 and value 0.25 * 1000000, which prints as 7 + 1 + 13 + 1 =
  // 22 characters with its trailing space.
  EXPECT_EQ(text.substr(text.size() - 22), "1000000 250000.000000 ");
  free_Binarytree(root);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

}  // namespace
