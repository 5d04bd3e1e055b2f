#include "structures/binarytree.h"

#include <cmath>
#include <cstdio>

#include "base/run_context.h"
#include "structures/in_order.h"

namespace reg {
namespace structures {
namespace {

treeNode* new_node(payload p) {
  treeNode* node = allocate_block<treeNode>(1);
  node->item = p;
  node->left = nullptr;
  node->right = nullptr;
  return node;
}

}  // namespace

treeNode* Insert(treeNode* node, payload p, treeNode* /*parent*/) {
  if (node == nullptr) return new_node(p);
  treeNode* root = node;
  for (;;) {
    treeNode** next;
    if (p.value >= node->item.value) {
      next = &node->right;
    } else if (p.value < node->item.value) {
      next = &node->left;
    } else {
      return root;  // NaN: neither side holds it
    }
    if (*next == nullptr) {
      *next = new_node(p);
      return root;
    }
    node = *next;
  }
}

treeNode* build_balanced(const double* ascending_values, int n) {
  if (n <= 0) return nullptr;
  // Heap layout: node k (1-based) has children 2k and 2k + 1, depth about
  // log2(n). Each node is linked to its parent as soon as it exists, so a
  // failing allocation leaves a whole tree for the guard to free.
  struct PartialTree {
    treeNode* root = nullptr;
    ~PartialTree() { free_Binarytree(root); }
  } partial;
  const std::size_t count = static_cast<std::size_t>(n);
  Block<treeNode*> slots(count + 1);
  for (std::size_t k = 1; k <= count; ++k) {
    slots[k] = new_node(payload{0.0, 0});
    if (k == 1) {
      partial.root = slots[k];
    } else if (k % 2 == 0) {
      slots[k / 2]->left = slots[k];
    } else {
      slots[k / 2]->right = slots[k];
    }
  }
  // Ranks in in-order keep the in-order sequence of the ascending values.
  int rank = 0;
  visit_in_order(partial.root, [&](treeNode* node) {
    node->item = payload{ascending_values[rank], rank};
    ++rank;
  });
  treeNode* root = partial.root;
  partial.root = nullptr;
  return root;
}

int queryLower(treeNode* node, double v, treeNode* parent) {
  while (node != nullptr) {
    parent = node;
    node = v > node->item.value ? node->right : node->left;
  }
  if (parent == nullptr) return 0;  // empty tree: the empty range [0, -1]
  return v <= parent->item.value ? parent->item.index : parent->item.index + 1;
}

int queryUpper(treeNode* node, double v, treeNode* parent) {
  while (node != nullptr) {
    parent = node;
    node = v >= node->item.value ? node->right : node->left;
  }
  if (parent == nullptr) return -1;
  return v >= parent->item.value ? parent->item.index : parent->item.index - 1;
}

double queryMiddle(treeNode* node, double v, treeNode* parent) {
  while (node != nullptr) {
    if (v == node->item.value) {
      const double i = node->item.index;
      return std::fmod(i, 2.0) == 1.0 ? i - 0.5 : i + 0.5;
    }
    parent = node;
    node = v > node->item.value ? node->right : node->left;
  }
  if (parent == nullptr) return -0.5;  // empty tree: n - 0.5 for n = 0
  const double i = parent->item.index;
  return parent->item.value > v ? i - 0.5 : i + 0.5;
}

void free_Binarytree(treeNode* node) {
  // Rotate left children up into a right chain and free it node by node.
  while (node != nullptr) {
    if (node->left != nullptr) {
      treeNode* left = node->left;
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      treeNode* right = node->right;
      release_block(node);
      node = right;
    }
  }
}

void PrintInorder(treeNode* node) {
  visit_in_order(node, [](treeNode* n) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %f ", n->item.index, n->item.value);
    print_text(text);
  });
}

int size_Binarytree(treeNode* node) {
  int count = 0;
  visit_in_order(node, [&count](treeNode*) { ++count; });
  return count;
}

int count_pointers_Binarytree(treeNode* node) { return 2 * size_Binarytree(node); }

}  // namespace structures
}  // namespace reg
