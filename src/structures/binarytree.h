// Radius search tree: a binary search tree of (value, index) records that
// turns a window of values into an inclusive range of positions.
//
// Left subtrees hold smaller values, right subtrees greater or equal ones.
// The queries rely on the caller's position invariant: read in order, the
// indices are 0, 1, ..., n - 1. Nodes are blocks of the
// thread's run context (base/run_context.h): in a MEX call, host blocks.
// Every walk is a loop, so a chain of n nodes costs no stack.
#pragma once

namespace reg {
namespace structures {

struct payload {
  double value;
  int index;
};

struct treeNode {
  payload item;
  treeNode* left;   // smaller values
  treeNode* right;  // greater or equal values
};

// Adds p under the subtree at node and returns the subtree's root (the new
// node when node is null). A NaN value is not added to a non-empty tree.
// parent is not read.
treeNode* Insert(treeNode* node, payload p, treeNode* parent);

// A balanced tree of the n values, which must be ascending, with index =
// rank; O(n). Its in-order sequence, and so every queryLower and queryUpper
// answer, equals that of n ascending Insert calls (queryMiddle may differ
// among equal values, where the first equal node met decides). Null for
// n <= 0.
treeNode* build_balanced(const double* ascending_values, int n);

// First position whose value is >= v, or n when there is none. parent is
// the caller's null; on an empty tree the three queries give the empty
// range: 0, -1 and -0.5.
int queryLower(treeNode* node, double v, treeNode* parent);
// Last position whose value is <= v, or -1 when there is none.
int queryUpper(treeNode* node, double v, treeNode* parent);
// Half-integer position of v among the values: k + 0.5 strictly between
// positions k and k + 1, -0.5 below all, n - 0.5 above all; a value equal
// to a stored one at position 2m or 2m + 1 gives 2m + 0.5.
double queryMiddle(treeNode* node, double v, treeNode* parent);

// Gives every node back to the run context; nothing for null.
void free_Binarytree(treeNode* node);
// Prints "%d %f " (index, value) per node in order through the run context's print
// (in a MEX call, mexPrintf).
void PrintInorder(treeNode* node);
int size_Binarytree(treeNode* node);
// Two per node: the child links each node holds.
int count_pointers_Binarytree(treeNode* node);

}  // namespace structures

// The radius tree is also known by its own name, reg::binarytree.
namespace binarytree {
using structures::build_balanced;
using structures::count_pointers_Binarytree;
using structures::free_Binarytree;
using structures::Insert;
using structures::payload;
using structures::PrintInorder;
using structures::queryLower;
using structures::queryMiddle;
using structures::queryUpper;
using structures::size_Binarytree;
using structures::treeNode;
}  // namespace binarytree

}  // namespace reg
