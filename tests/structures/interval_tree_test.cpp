// Interval tree: the merging walks on both sides, closed ends in the two
// match operations, the stream output, the counts, a randomised comparison
// with sort-and-merge and brute-force matching, deep chains, and the
// module's own self-check with its reference merge and inspect_tree.
#include "structures/interval_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

using reg::structures::IntervalNode;
using reg::structures::IntervalTree;
using Interval = std::pair<float, float>;
using Intervals = std::vector<Interval>;

// The stored intervals in order, by an explicit stack (trees may be deep).
Intervals in_order(const IntervalTree& tree) {
  Intervals out;
  std::vector<const IntervalNode*> pending;
  const IntervalNode* node = tree.root;
  while (node != nullptr || !pending.empty()) {
    while (node != nullptr) {
      pending.push_back(node);
      node = node->left;
    }
    node = pending.back();
    pending.pop_back();
    out.emplace_back(node->lo, node->hi);
    node = node->right;
  }
  return out;
}

// The tree's invariants: lo <= hi, and the in-order intervals strictly
// increasing with a gap between neighbours (no overlap, no shared end).
::testing::AssertionResult holds_invariants(const IntervalTree& tree) {
  const Intervals list = in_order(tree);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!(list[i].first <= list[i].second)) {
      return ::testing::AssertionFailure() << "inverted interval at " << i;
    }
    if (i > 0 && !(list[i - 1].second < list[i].first)) {
      return ::testing::AssertionFailure()
             << "intervals " << i - 1 << " and " << i << " overlap or touch";
    }
  }
  return ::testing::AssertionSuccess();
}

// Sort-and-merge written independently of the module, joining touching ends.
Intervals merged_union(Intervals list) {
  std::sort(list.begin(), list.end());
  Intervals out;
  for (const Interval& iv : list) {
    if (!out.empty() && iv.first <= out.back().second) {
      out.back().second = std::max(out.back().second, iv.second);
    } else {
      out.push_back(iv);
    }
  }
  return out;
}

// Brute force: does [a, b] share a point with any of the intervals?
bool any_meets(const Intervals& list, float a, float b) {
  return std::any_of(list.begin(), list.end(), [a, b](const Interval& iv) {
    return std::max(iv.first, a) <= std::min(iv.second, b);
  });
}

std::string text_of(const IntervalTree& tree) {
  std::ostringstream out;
  out << tree;
  return out.str();
}

void insert_all(IntervalTree* tree, const Intervals& list) {
  for (const Interval& iv : list) tree->insert(iv.first, iv.second);
}

struct MergeCase {
  const char* name;
  Intervals inserts;
  Intervals expected;
};

TEST(IntervalTreeInsert, MergesAsDocumented) {
  const float full = 6.2831855f;
  const MergeCase cases[] = {
      {"touching above", {{1, 2}, {2, 3}}, {{1, 3}}},
      {"touching below", {{2, 3}, {1, 2}}, {{1, 3}}},
      {"contained", {{1, 2}, {1.5f, 1.8f}}, {{1, 2}}},
      {"same again", {{1, 2}, {1, 2}}, {{1, 2}}},
      {"whole circle", {{0, full}, {1, 2}, {0, full}, {6, full}, {0, 0}}, {{0, full}}},
      {"disjoint descending", {{7, 8}, {4, 5}, {1, 2}}, {{1, 2}, {4, 5}, {7, 8}}},
      // [4, 5] absorbs; its high-end walk takes hi from [7, 8] and removes it.
      {"high end runs into node", {{1, 2}, {4, 5}, {7, 8}, {3, 7.5f}}, {{1, 2}, {3, 8}}},
      // The root absorbs the low end; [1, 2] lies above 0 and goes with [3, 4].
      {"low end removes subtree", {{5, 6}, {1, 2}, {3, 4}, {0, 5.5f}}, {{0, 6}}},
      // Root touched at 10; low side: [2, 3] stays, [6, 7] goes, [4, 5] gives 4.
      {"low walk all branches", {{10, 11}, {2, 3}, {6, 7}, {4, 5}, {4.5f, 10}}, {{2, 3}, {4, 11}}},
      // High side: [10, 11] lies above 7 (step left), [5, 6] is inside.
      {"high walk steps left", {{1, 2}, {10, 11}, {5, 6}, {1.5f, 7}}, {{1, 7}, {10, 11}}},
      // Low side: [1, 2] lies below (step right), [5, 6] gives the new lo.
      {"low walk steps right", {{10, 11}, {1, 2}, {5, 6}, {5.5f, 10.5f}}, {{1, 2}, {5, 11}}},
      {"touches a lower node at its hi", {{5, 6}, {1, 2}, {2, 5}}, {{1, 6}}},
      {"touches a higher node at its lo", {{1, 2}, {5, 6}, {2, 5}}, {{1, 6}}},
      {"bridges both sides", {{5, 6}, {1, 2}, {9, 10}, {1.5f, 9.5f}}, {{1, 10}}},
      {"covers a whole subtree on both sides",
       {{50, 51}, {20, 21}, {80, 81}, {10, 11}, {30, 31}, {70, 71}, {90, 91}, {0, 100}},
       {{0, 100}}},
      {"degenerate points", {{3, 3}, {1, 1}, {3, 3}, {1, 3}}, {{1, 3}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalTree tree;
    insert_all(&tree, c.inserts);
    EXPECT_EQ(in_order(tree), c.expected);
    EXPECT_TRUE(holds_invariants(tree));
    EXPECT_EQ(tree.size(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(tree.countPointers(), 2 * tree.size());
  }
}

TEST(IntervalTreeInsert, MergesInPlaceWithoutNewNodes) {
  IntervalTree tree;
  insert_all(&tree, {{1, 2}, {4, 5}, {7, 8}});
  IntervalNode* absorbing = tree.root->right;  // [4, 5]
  ASSERT_EQ(absorbing->lo, 4.0f);
  tree.insert(3, 7.5f);
  EXPECT_EQ(tree.root->right, absorbing);
  EXPECT_EQ(absorbing->lo, 3.0f);
  EXPECT_EQ(absorbing->hi, 8.0f);
  EXPECT_EQ(absorbing->right, nullptr);
  // The insertion order fixes the shape: ascending inserts make a right chain.
  IntervalTree chain;
  for (int i = 0; i < 50; ++i) chain.insert(2.0f * i, 2.0f * i + 1);
  int depth = 0;
  for (const IntervalNode* n = chain.root; n != nullptr; n = n->right) {
    EXPECT_EQ(n->left, nullptr);
    ++depth;
  }
  EXPECT_EQ(depth, 50);
}

TEST(IntervalTreeMatch, ClosedEndsAndGaps) {
  IntervalTree empty;
  EXPECT_FALSE(empty.matchValue(0.0f));
  EXPECT_FALSE(empty.matchInter(-1.0f, 1.0f));
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.countPointers(), 0);
  EXPECT_FALSE(empty.matchValue(nullptr, 1.0f));
  EXPECT_FALSE(empty.matchInter(nullptr, 0.0f, 10.0f));

  IntervalTree tree;
  insert_all(&tree, {{4, 5}, {1, 2}, {7, 8}});
  struct ValueCase {
    float x;
    bool expected;
  };
  const ValueCase values[] = {{1, true},  {2, true},  {1.5f, true}, {4, true},
                              {5, true},  {7, true},  {8, true},    {0.5f, false},
                              {3, false}, {6, false}, {9, false},   {2.0001f, false}};
  for (const ValueCase& c : values) {
    EXPECT_EQ(tree.matchValue(c.x), c.expected) << "x = " << c.x;
  }
  struct InterCase {
    float a, b;
    bool expected;
  };
  const InterCase inters[] = {
      {0, 1, true},         // b on a stored lo
      {2, 3, true},         // a on a stored hi
      {5, 7, true},         // both ends on stored ends
      {2.5f, 3.5f, false},  // strictly between [1, 2] and [4, 5]
      {5.5f, 6.5f, false},  // strictly between [4, 5] and [7, 8]
      {0, 0.5f, false},     // below all
      {8.5f, 9, false},     // above all
      {1.2f, 1.8f, true},   // inside
      {0, 10, true},        // covers every interval
      {3, 3, false},        // a point in a gap
      {8, 8, true},         // a point on an end
      {4.5f, 6, true},      // overlaps from inside
  };
  for (const InterCase& c : inters) {
    EXPECT_EQ(tree.matchInter(c.a, c.b), c.expected) << "[" << c.a << ", " << c.b << "]";
  }
  // The subtree forms start where they are told.
  EXPECT_FALSE(tree.matchValue(tree.root->left, 7.5f));
  EXPECT_TRUE(tree.matchValue(tree.root->right, 7.5f));
  EXPECT_EQ(tree.size(tree.root->left), 1);
  EXPECT_EQ(tree.countPointers(tree.root->right), 2);
}

// Counts characters and flushes, discarding the text.
class CountingBuf : public std::streambuf {
 public:
  long long chars = 0;
  long long brackets = 0;
  int syncs = 0;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) count(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) count(s[i]);
    return n;
  }
  int sync() override {
    ++syncs;
    return 0;
  }

 private:
  void count(char c) {
    ++chars;
    if (c == ']') ++brackets;
  }
};

TEST(IntervalTreeOutput, TextOfTreesAndNodes) {
  IntervalTree empty;
  EXPECT_EQ(text_of(empty), "\n");

  IntervalTree tree;
  insert_all(&tree, {{2, 3}, {0, 1}});
  EXPECT_EQ(text_of(tree), "[0 1] [2 3] \n");

  std::ostringstream formatted;
  formatted << std::fixed << std::setprecision(2) << tree;
  EXPECT_EQ(formatted.str(), "[0.00 1.00] [2.00 3.00] \n");

  // A node alone: its own interval, not its children.
  std::ostringstream node_text;
  node_text << *tree.root;
  EXPECT_EQ(node_text.str(), "[2, 3]\n");
  IntervalNode single(1, 2);
  std::ostringstream single_text;
  single_text << single;
  EXPECT_EQ(single_text.str(), "[1, 2]\n");

  // A subtree by pointer: in order, nothing for null, no end of line.
  std::ostringstream sub;
  sub << static_cast<const IntervalNode*>(nullptr) << tree.root->left << tree.root;
  EXPECT_EQ(sub.str(), "[0 1] [0 1] [2 3] ");

  // The tree's output flushes; a node's does not.
  CountingBuf buf;
  std::ostream out(&buf);
  out << single;
  EXPECT_EQ(buf.syncs, 0);
  out << tree;
  EXPECT_EQ(buf.syncs, 1);
}

// Random intervals on a coarse grid (so ends often coincide) and on a fine
// one: the tree must equal sort-and-merge, keep its invariants, and answer
// both match operations as a brute-force scan of the inserted intervals.
TEST(IntervalTreeRandom, EqualsSortAndMergeAndBruteForceMatching) {
  const unsigned int seed = 77123u;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    const bool coarse = trial % 2 == 0;
    const int n = std::uniform_int_distribution<int>(1, 120)(rng);
    std::uniform_int_distribution<int> grid(0, 200);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_real_distribution<float> fine(0.0f, 6.2831855f);
    Intervals inserted;
    IntervalTree tree;
    for (int i = 0; i < n; ++i) {
      float lo, hi;
      if (coarse) {
        lo = static_cast<float>(grid(rng));
        hi = lo + static_cast<float>(length(rng));
      } else {
        lo = fine(rng);
        hi = std::min(6.2831855f, lo + 0.05f * fine(rng));
      }
      inserted.emplace_back(lo, hi);
      tree.insert(lo, hi);
      ASSERT_TRUE(holds_invariants(tree)) << "after insert " << i;
    }
    const Intervals expected = merged_union(inserted);
    ASSERT_EQ(in_order(tree), expected);
    EXPECT_EQ(tree.size(), static_cast<int>(expected.size()));
    EXPECT_EQ(tree.countPointers(), 2 * tree.size());

    // Queries at every end, just beside it, and at random places.
    std::vector<float> probes;
    for (const Interval& iv : inserted) {
      for (float e : {iv.first, iv.second}) {
        probes.push_back(e);
        probes.push_back(std::nextafter(e, -1e9f));
        probes.push_back(std::nextafter(e, 1e9f));
      }
    }
    for (int i = 0; i < 50; ++i) probes.push_back(coarse ? grid(rng) + 0.5f : fine(rng));
    for (float x : probes) {
      ASSERT_EQ(tree.matchValue(x), any_meets(inserted, x, x)) << "x = " << x;
    }
    for (std::size_t i = 0; i + 1 < probes.size(); i += 2) {
      const float a = std::min(probes[i], probes[i + 1]);
      const float b = std::max(probes[i], probes[i + 1]);
      ASSERT_EQ(tree.matchInter(a, b), any_meets(inserted, a, b)) << "[" << a << ", " << b << "]";
    }
    std::uniform_int_distribution<std::size_t> pick(0, probes.size() - 1);
    for (int i = 0; i < 100; ++i) {
      const float p = probes[pick(rng)];
      const float q = probes[pick(rng)];
      const float a = std::min(p, q);
      const float b = std::max(p, q);
      ASSERT_EQ(tree.matchInter(a, b), any_meets(inserted, a, b)) << "[" << a << ", " << b << "]";
    }
  }
}

// Links n disjoint intervals into the chain that ascending insertion gives,
// without the quadratic cost of inserting them one by one.
void build_chain(IntervalTree* tree, int n, bool ascending) {
  IntervalNode** link = &tree->root;
  for (int i = 0; i < n; ++i) {
    const int k = ascending ? i : n - 1 - i;
    *link = new IntervalNode(2.0f * k, 2.0f * k + 1);
    link = ascending ? &(*link)->right : &(*link)->left;
  }
}

TEST(IntervalTreeDeep, ChainsOfAMillionNodesNeedNoDeepStack) {
  const int n = 1000000;  // floats hold every 2k and 2k + 1 below 2^24 exactly
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "right chain" : "left chain");
    IntervalTree* tree = new IntervalTree();
    build_chain(tree, n, ascending);
    EXPECT_EQ(tree->size(), n);
    EXPECT_EQ(tree->countPointers(), 2 * n);
    EXPECT_TRUE(tree->matchValue(2.0f * (n - 1)));
    EXPECT_TRUE(tree->matchValue(0.0f));
    EXPECT_FALSE(tree->matchValue(2.0f * (n - 1) + 1.5f));
    EXPECT_FALSE(tree->matchValue(1.5f));
    EXPECT_TRUE(tree->matchInter(2.0f * (n - 1) - 0.5f, 2.0f * (n - 1) + 0.25f));
    EXPECT_FALSE(tree->matchInter(1.25f, 1.75f));

    CountingBuf sink;
    std::ostream out(&sink);
    out << *tree;
    EXPECT_EQ(sink.brackets, n);
    EXPECT_EQ(sink.syncs, 1);

    // A new leaf at the far end, then one interval that swallows every node:
    // the walk removes a million nodes in a loop.
    tree->insert(2.0f * n, 2.0f * n + 1);
    EXPECT_EQ(tree->size(), n + 1);
    tree->insert(-1.0f, 2.0f * n + 2);
    EXPECT_EQ(in_order(*tree), (Intervals{{-1.0f, 2.0f * n + 2}}));
    delete tree;
  }
  // And destruction of a full chain without any merging first.
  IntervalTree* tree = new IntervalTree();
  build_chain(tree, n, true);
  delete tree;
}

TEST(IntervalTreeReference, MergeExamples) {
  {
    float starts[] = {5, 1, 2, 10};
    float ends[] = {7, 2, 4, 11};
    IntervalNode* out = nullptr;
    const int count = merge(starts, ends, 4, &out);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(out[0].lo, 1.0f);
    EXPECT_EQ(out[0].hi, 4.0f);
    EXPECT_EQ(out[1].lo, 5.0f);
    EXPECT_EQ(out[1].hi, 7.0f);
    EXPECT_EQ(out[2].lo, 10.0f);
    EXPECT_EQ(out[2].hi, 11.0f);
    EXPECT_EQ(out[3].lo, 0.0f);
    EXPECT_EQ(out[3].hi, 0.0f);
    EXPECT_EQ(out[3].left, nullptr);
    EXPECT_EQ(out[3].right, nullptr);
    delete[] out;
  }
  for (bool longer_first : {false, true}) {
    float starts[] = {5, 5};
    float ends[] = {longer_first ? 10.0f : 7.0f, longer_first ? 7.0f : 10.0f};
    IntervalNode* out = nullptr;
    ASSERT_EQ(merge(starts, ends, 2, &out), 1);
    EXPECT_EQ(out[0].lo, 5.0f);
    EXPECT_EQ(out[0].hi, 10.0f);
    delete[] out;
  }
  {
    IntervalNode* out = nullptr;
    EXPECT_EQ(merge(nullptr, nullptr, 0, &out), 0);
    EXPECT_NE(out, nullptr);
    delete[] out;
  }
  // Ordering by lo alone, truncated: less than one apart compares equal.
  IntervalNode p(3.0f, 9.0f), q(1.0f, 2.0f), r(1.5f, 1.6f);
  EXPECT_GT(compareInterval(&p, &q), 0);
  EXPECT_LT(compareInterval(&q, &p), 0);
  EXPECT_EQ(compareInterval(&q, &r), 0);
  EXPECT_EQ(compareInterval(&p, &p), 0);
}

TEST(IntervalTreeReference, InspectTreeExamples) {
  IntervalTree tree;
  insert_all(&tree, {{5, 7}, {1, 4}});
  IntervalNode same[3] = {{1, 4}, {5, 7}, {0, 0}};
  EXPECT_TRUE(reg::structures::inspect_tree(&tree, same, 2));
  EXPECT_FALSE(reg::structures::inspect_tree(&tree, same, 3));
  EXPECT_FALSE(reg::structures::inspect_tree(&tree, same, 1));
  IntervalNode longer[2] = {{1, 4}, {5, 7.5f}};
  EXPECT_FALSE(reg::structures::inspect_tree(&tree, longer, 2));
  IntervalNode shifted[2] = {{1.5f, 4}, {5, 7}};
  EXPECT_FALSE(reg::structures::inspect_tree(&tree, shifted, 2));

  int position = 0;
  EXPECT_TRUE(reg::structures::inspect_tree(tree.root, same, &position));
  EXPECT_EQ(position, 2);
  position = 1;  // the right subtree alone is empty: nothing read, nothing moved
  EXPECT_TRUE(reg::structures::inspect_tree(tree.root->right, same, &position));
  EXPECT_EQ(position, 1);

  IntervalTree empty;
  EXPECT_TRUE(reg::structures::inspect_tree(&empty, same, 0));
  EXPECT_FALSE(reg::structures::inspect_tree(&empty, same, 1));
}

TEST(IntervalTreeSelfCheck, PassesWithoutErrors) {
  testing::internal::CaptureStdout();
  const int errors = reg::structures::test_IntervalTree();
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors, 0);

  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << report;
  EXPECT_EQ(lines[0].rfind("dt known algorithm = ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("dt tree            = ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), " s");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), " s");
  const std::string passed = "Test passed without errors\n";
  ASSERT_GE(report.size(), passed.size());
  EXPECT_EQ(report.substr(report.size() - passed.size()), passed);
  // For the record: the timings as the self-check printed them.
  std::cout << "[ self-check ] " << lines[0] << "\n[ self-check ] " << lines[1] << std::endl;
}

}  // namespace
