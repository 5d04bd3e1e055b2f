// A set of closed single-precision intervals, kept as disjoint,
// non-touching intervals in an unbalanced binary search tree.
//
// Inserting merges the new interval in place with every stored interval it
// overlaps or touches, so the in-order walk always lists the union of all
// inserted intervals in increasing order. Nodes come from the ordinary heap.
// Every walk is a loop: a tree's depth follows its insertion order and can
// grow with the number of intervals.
#pragma once

#include <ostream>

namespace reg {
namespace structures {

struct IntervalNode {
  float lo = 0.0f;
  float hi = 0.0f;
  IntervalNode* left = nullptr;   // intervals wholly below lo
  IntervalNode* right = nullptr;  // intervals wholly above hi

  IntervalNode() = default;
  IntervalNode(float low, float high) : lo(low), hi(high) {}
  // Destroys and frees both subtrees (the left first); freeing this node is
  // its destroyer's business.
  ~IntervalNode();
};

// Destroys and frees node and its whole subtree; null does nothing.
void delete_interval_subtree(IntervalNode* node);

class IntervalTree {
 public:
  IntervalTree() = default;
  ~IntervalTree();
  IntervalTree(const IntervalTree&) = delete;
  IntervalTree& operator=(const IntervalTree&) = delete;

  // Adds the closed interval [lo, hi]; the caller guarantees lo <= hi.
  void insert(float lo, float hi);
  // The merging step on the non-null subtree at node.
  void insert(IntervalNode* node, float lo, float hi);

  // True when some stored interval contains x, ends included.
  bool matchValue(float x) const;
  bool matchValue(IntervalNode* node, float x) const;

  // For a <= b: true when [a, b] shares a point with some stored interval.
  bool matchInter(float a, float b) const;
  bool matchInter(IntervalNode* node, float a, float b) const;

  // Number of stored intervals.
  int size() const;
  int size(IntervalNode* node) const;
  // Two per node: the child links each node holds.
  int countPointers() const;
  int countPointers(IntervalNode* node) const;

  IntervalNode* root = nullptr;
};

// In order, "[lo hi] " per interval; nothing for null.
std::ostream& operator<<(std::ostream& out, const IntervalNode* node);
// The root's intervals as above, then an end of line and a flush.
std::ostream& operator<<(std::ostream& out, const IntervalTree& tree);
// This node alone: "[lo, hi]\n", no flush, no children.
std::ostream& operator<<(std::ostream& out, const IntervalNode& node);

// Randomised comparison of the tree with sort-and-merge over 100,000
// trials; prints timings and the outcome, returns the number of failures.
int test_IntervalTree();

// In-order comparison of the subtree at node with array[*position ...],
// advancing *position by one per node.
bool inspect_tree(IntervalNode* node, IntervalNode* array, int* position);
// True when the tree's intervals equal array[0 .. count) exactly.
bool inspect_tree(IntervalTree* tree, IntervalNode* array, int count);

}  // namespace structures
}  // namespace reg

// Sort-and-merge reference: merges the n intervals [starts[i], ends[i]]
// into a new array of n nodes stored in *out (the caller delete[]s it),
// ascending, touching intervals joined; returns how many entries it filled
// (0 for n <= 0, with an empty array).
int merge(float* starts, float* ends, int n, reg::structures::IntervalNode** out);
// qsort order of nodes by lo: the difference of the two lo, truncated.
int compareInterval(const void* p, const void* q);
