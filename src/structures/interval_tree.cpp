/*
 * Maintains a union of closed float intervals as an unbalanced binary search tree whose nodes stay
 * disjoint, because an insert merges the new interval with all it meets. Disjoint nodes have one
 * order for both ends, so a lookup follows a single path down and an in-order walk yields the
 * intervals ascending. A node owns its subtrees: deleting one frees whatever is still linked to
 * it, so code that removes a node must first detach what should survive. The self-test feeds the
 * same random intervals to the tree and to a sort-and-sweep merge, then compares the walk with the
 * resulting array.
 */
#include "structures/interval_tree.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "structures/in_order.h"

namespace reg {
namespace structures {

void delete_interval_subtree(IntervalNode* node) {
  // Rotating left children up turns the subtree into a right chain that is
  // freed node by node: no recursion and no extra memory.
  while (node != nullptr) {
    if (node->left != nullptr) {
      IntervalNode* left = node->left;
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      IntervalNode* right = node->right;
      // The destructor frees whatever is still linked, so without this reset the delete would take
      // the rest of the chain with it and leave the saved pointer dangling. The left link is
      // already null in this branch.
      node->right = nullptr;
      delete node;
      node = right;
    }
  }
}

// Hands both subtrees to the loop above, which deletes each node with null links. The nested
// destructor calls therefore find nothing to do, and recursion stays shallow however deep the tree
// is.
IntervalNode::~IntervalNode() {
  IntervalNode* l = left;
  IntervalNode* r = right;
  left = nullptr;
  right = nullptr;
  delete_interval_subtree(l);
  delete_interval_subtree(r);
}

IntervalTree::~IntervalTree() { delete_interval_subtree(root); }

// Handles the empty tree here because the helper needs a non-null node. The helper grows nodes in
// place and unlinks only descendants, so root keeps its address from then on.
void IntervalTree::insert(float lo, float hi) {
  if (root == nullptr) {
    root = new IntervalNode(lo, hi);
    return;
  }
  insert(root, lo, hi);
}

// Expects a <= b. Both side tests are strict, so an interval that merely shares an endpoint with a
// node is merged into it, not stored beside it.
void IntervalTree::insert(IntervalNode* node, float a, float b) {
  // Go down to the highest node that meets [a, b], or attach a new leaf.
  for (;;) {
    if (a >= node->lo && b <= node->hi) return;
    if (b < node->lo) {
      if (node->left == nullptr) {
        node->left = new IntervalNode(a, b);
        return;
      }
      node = node->left;
    } else if (a > node->hi) {
      if (node->right == nullptr) {
        node->right = new IntervalNode(a, b);
        return;
      }
      node = node->right;
    } else {
      break;
    }
  }

  // node absorbs [a, b]; the intervals it now covers lie in its subtrees.
  if (a < node->lo) {
    // Example: node [10, 12] has left child [5, 6], whose right child is [7, 8]. Inserting [5.5,
    // 11] sets lo to 5.5, then finds that [5, 6] contains 5.5, so lo becomes 5. The child is
    // unlinked and [7, 8] is freed with it, leaving [5, 12].
    node->lo = a;
    IntervalNode** link = &node->left;
    IntervalNode* k = *link;
    while (k != nullptr) {
      if (k->lo > a) {
        // k and its right subtree lie inside [a, old lo].
        *link = k->left;
        // Detaches the left subtree, which has just taken k's place, so that deleting k frees k
        // and its right subtree alone.
        k->left = nullptr;
        delete k;
        k = *link;
      } else if (a <= k->hi) {
        node->lo = k->lo;
        *link = k->left;
        k->left = nullptr;
        delete k;
        // What remains on the left ends before k began, so nothing further can meet the widened
        // node.
        break;
      } else {
        // k ends before a and stays, along with its left subtree. Larger intervals under its right
        // link may still reach a, so later removals splice there.
        link = &k->right;
        k = k->right;
      }
    }
  }
  if (b > node->hi) {
    // Mirror image of the left side: a k ending before b is dropped with its left subtree, and one
    // containing b lends its upper end and finishes the search.
    node->hi = b;
    IntervalNode** link = &node->right;
    IntervalNode* k = *link;
    while (k != nullptr) {
      if (k->hi < b) {
        *link = k->right;
        k->right = nullptr;
        delete k;
        k = *link;
      } else if (k->lo <= b) {
        node->hi = k->hi;
        *link = k->right;
        k->right = nullptr;
        delete k;
        break;
      } else {
        link = &k->left;
        k = k->left;
      }
    }
  }
}

bool IntervalTree::matchValue(float x) const { return matchValue(root, x); }

bool IntervalTree::matchValue(IntervalNode* node, float x) const {
  while (node != nullptr) {
    if (node->lo <= x && x <= node->hi) return true;
    node = x < node->lo ? node->left : node->right;
  }
  return false;
}

bool IntervalTree::matchInter(float a, float b) const { return matchInter(root, a, b); }

// Expects a <= b. The first node lying neither wholly above nor wholly below [a, b] shares a point
// with it, touching ends included; the containment test merely answers early.
bool IntervalTree::matchInter(IntervalNode* node, float a, float b) const {
  while (node != nullptr) {
    if (a >= node->lo && b <= node->hi) return true;
    if (b < node->lo) {
      node = node->left;
    } else if (a > node->hi) {
      node = node->right;
    } else {
      return true;
    }
  }
  return false;
}

int IntervalTree::size() const { return size(root); }

int IntervalTree::size(IntervalNode* node) const {
  int count = 0;
  visit_in_order(node, [&count](IntervalNode*) { ++count; });
  return count;
}

int IntervalTree::countPointers() const { return countPointers(root); }

int IntervalTree::countPointers(IntervalNode* node) const { return 2 * size(node); }

std::ostream& operator<<(std::ostream& out, const IntervalNode* node) {
  visit_in_order(node,
                 [&out](const IntervalNode* n) { out << "[" << n->lo << " " << n->hi << "] "; });
  return out;
}

std::ostream& operator<<(std::ostream& out, const IntervalTree& tree) {
  out << static_cast<const IntervalNode*>(tree.root) << std::endl;
  return out;
}

std::ostream& operator<<(std::ostream& out, const IntervalNode& node) {
  out << "[" << node.lo << ", " << node.hi << "]\n";
  return out;
}

// Advances position past each matching record. The walk cannot be cut short, so after a mismatch
// the remaining visits return at once. The array needs at least as many records as the tree has
// nodes, since no bound is checked here.
bool inspect_tree(IntervalNode* node, IntervalNode* array, int* position) {
  bool equal = true;
  visit_in_order(node, [&](IntervalNode* n) {
    if (!equal) return;
    const IntervalNode& expected = array[*position];
    if (n->lo != expected.lo || n->hi != expected.hi) {
      equal = false;
      return;
    }
    ++*position;
  });
  return equal;
}

bool inspect_tree(IntervalTree* tree, IntervalNode* array, int count) {
  int position = 0;
  // The count comparison catches a tree that matches a prefix of the array but holds fewer
  // intervals.
  return inspect_tree(tree->root, array, &position) && position == count;
}

int test_IntervalTree() {
  constexpr int kTrials = 100000;
  constexpr int kIntervals = 100;
  constexpr double kClockDivisor = 1000000.0;

  std::srand(static_cast<unsigned int>(std::time(nullptr)));
  std::clock_t merge_ticks = 0;
  std::clock_t tree_ticks = 0;
  int errors = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<float> starts(kIntervals);
    std::vector<float> ends(kIntervals);
    for (int i = 0; i < kIntervals; ++i) {
      // Small whole numbers are exact in float, so the later comparison can demand equal ends. A
      // hundred intervals with starts from 1 to 1000 and lengths from 1 to 10 overlap or touch
      // often.
      starts[i] = static_cast<float>(std::rand() % 1000 + 1);
      ends[i] = starts[i] + static_cast<float>(std::rand() % 10 + 1);
    }

    std::clock_t start = std::clock();
    IntervalNode* merged = nullptr;
    const int merged_count = merge(starts.data(), ends.data(), kIntervals, &merged);
    merge_ticks += std::clock() - start;

    start = std::clock();
    IntervalTree* tree = new IntervalTree();
    for (int i = 0; i < kIntervals; ++i) tree->insert(starts[i], ends[i]);
    tree_ticks += std::clock() - start;

    if (!inspect_tree(tree, merged, merged_count)) {
      std::printf("ERROR\n");
      ++errors;
    }
    delete[] merged;
    delete tree;
  }
  std::printf("dt known algorithm = %f s\n", static_cast<double>(merge_ticks) / kClockDivisor);
  std::printf("dt tree            = %f s\n", static_cast<double>(tree_ticks) / kClockDivisor);
  if (errors > 0) {
    std::printf("Numer of errors = %d\n", errors);
  } else {
    std::printf("Test passed without errors\n");
  }
  std::fflush(stdout);
  return errors;
}

}  // namespace structures
}  // namespace reg

int compareInterval(const void* p, const void* q) {
  return static_cast<int>(static_cast<const reg::structures::IntervalNode*>(p)->lo -
                          static_cast<const reg::structures::IntervalNode*>(q)->lo);
}

// Sorts copies by lower end, then sweeps once, extending the last result or opening a new one. The
// inputs stay unchanged; the caller owns *out, which has n slots, of which the returned count are
// meaningful.
int merge(float* starts, float* ends, int n, reg::structures::IntervalNode** out) {
  if (n <= 0) {
    // Nothing to merge; still an array the caller can delete[].
    *out = new reg::structures::IntervalNode[0];
    return 0;
  }
  // Owned by a smart pointer so that the scratch array is freed if the next allocation throws, in
  // which case *out has not been touched.
  std::unique_ptr<reg::structures::IntervalNode[]> owned_sorted(
      new reg::structures::IntervalNode[n]());
  reg::structures::IntervalNode* sorted = owned_sorted.get();
  reg::structures::IntervalNode* result = new reg::structures::IntervalNode[n]();
  *out = result;
  for (int i = 0; i < n; ++i) {
    sorted[i].lo = starts[i];
    sorted[i].hi = ends[i];
  }
  // The records' child links are all null, so moving their bytes is sound.
  std::qsort(static_cast<void*>(sorted), n, sizeof(reg::structures::IntervalNode), compareInterval);
  result[0].lo = sorted[0].lo;
  result[0].hi = sorted[0].hi;
  int count = 1;
  for (int i = 1; i < n; ++i) {
    const float b = sorted[i].lo;
    const float c = sorted[i].hi;
    const float d = result[count - 1].hi;
    // Strict, so touching intervals join as they do in the tree: [1, 4], [4, 6], [8, 9] gives [1,
    // 6], [8, 9] and count 2. An interval ending at or before d changes nothing.
    if (b > d) {
      result[count].lo = b;
      result[count].hi = c;
      ++count;
    } else if (c > d) {
      result[count - 1].hi = c;
    }
  }
  return count;
}
