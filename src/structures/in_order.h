// In-order walk of a binary tree whose nodes have left and right links.
#pragma once

#include <vector>

namespace reg {
namespace structures {

// Calls visit(node) for every node under root in increasing order, with an
// explicit stack: the trees are not balanced and may be as deep as they
// are large.
template <class Node, class Visit>
void visit_in_order(Node* root, Visit visit) {
  std::vector<Node*> pending;
  Node* node = root;
  while (node != nullptr || !pending.empty()) {
    while (node != nullptr) {
      pending.push_back(node);
      node = node->left;
    }
    node = pending.back();
    pending.pop_back();
    visit(node);
    node = node->right;
  }
}

}  // namespace structures
}  // namespace reg
