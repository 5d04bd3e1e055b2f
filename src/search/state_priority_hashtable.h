// The open list of the branch and bound: states bucketed by their integer
// upper bound, first in first out within one bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace reg {
namespace search {

// Max-priority store of heap-allocated states keyed by their bnd. pop()
// returns the oldest state of the highest bound. The table owns every state
// from push() until pop() hands it back, and releases what it still holds.
template <class SSR, typename Scalar, template <class, typename> class State>
class StatePriorityHashtable {
 public:
  using StateType = State<SSR, Scalar>;

  struct Node {
    Node* next;
    StateType* state;  // owned
  };

  // A first-in first-out list of the states with one key, walked by count.
  struct Queue {
    Node* head = nullptr;
    Node* tail = nullptr;
    int count = 0;

    Queue() = default;
    ~Queue() {
      Node* node = head;
      for (int i = 0; i < count; ++i) {
        Node* next = node->next;
        delete node->state;
        delete node;
        node = next;
      }
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
  };

  struct Hash {
    std::size_t operator()(int key) const {
      std::uint32_t x = static_cast<std::uint32_t>(key);
      x = (x ^ (x >> 16)) * 0x45d9f3bu;
      x = (x ^ (x >> 16)) * 0x45d9f3bu;
      x = x ^ (x >> 16);
      return static_cast<std::size_t>(x);
    }
  };

  // An empty table whose map starts with room for at least buckets buckets.
  explicit StatePriorityHashtable(int buckets)
      : queues(static_cast<std::size_t>(buckets > 0 ? buckets : 0)) {}

  ~StatePriorityHashtable() {
    for (auto& entry : queues) delete entry.second;
  }
  StatePriorityHashtable(const StatePriorityHashtable&) = delete;
  StatePriorityHashtable& operator=(const StatePriorityHashtable&) = delete;

  // Takes ownership of state (also when an allocation here fails) and files
  // it under its bnd.
  void push(StateType* state) {
    std::unique_ptr<StateType> owned(state);
    std::unique_ptr<Node> node(new Node{nullptr, nullptr});
    Queue* queue;
    auto found = queues.find(owned->bnd);
    if (found != queues.end()) {
      queue = found->second;
    } else {
      std::unique_ptr<Queue> fresh(new Queue());
      queues.emplace(owned->bnd, fresh.get());
      queue = fresh.release();
    }
    node->state = owned.release();
    if (queue->count == 0) {
      queue->head = node.get();
    } else {
      queue->tail->next = node.get();
    }
    queue->tail = node.release();
    ++queue->count;
    // An empty table takes any key as its highest, so bounds of 0 or below
    // (a negative starting best count or gap) still have a queue to pop.
    if (numStates == 0 || queue->tail->state->bnd > maxKey) {
      maxKey = queue->tail->state->bnd;
      maxQueue = queue;
    }
    ++numStates;
  }

  // Removes and returns the oldest state of the highest bound; the caller
  // owns it. Only while numStates > 0.
  StateType* pop() {
    Node* node = maxQueue->head;
    StateType* state = node->state;
    maxQueue->head = node->next;
    delete node;
    --maxQueue->count;
    --numStates;
    if (maxQueue->count > 0) return state;

    queues.erase(maxKey);
    delete maxQueue;
    maxQueue = nullptr;
    if (numStates > 0) {
      auto found = queues.end();
      do {
        --maxKey;
        found = queues.find(maxKey);
      } while (found == queues.end());
      maxQueue = found->second;
    } else {
      maxKey = 0;
    }
    return state;
  }

  // Removes and releases every state whose bnd <= bound.
  void prune(int bound) {
    for (auto entry = queues.begin(); entry != queues.end();) {
      if (entry->first > bound) {
        ++entry;
        continue;
      }
      numStates -= static_cast<std::uint32_t>(entry->second->count);
      delete entry->second;
      entry = queues.erase(entry);
    }
    if (numStates == 0) maxKey = 0;
  }

  int maxKey = 0;               // highest key present; 0 when empty
  Queue* maxQueue = nullptr;    // its queue, while states are held
  std::uint32_t numStates = 0;  // states held in all queues
  std::unordered_map<int, Queue*, Hash> queues;
};

}  // namespace search
}  // namespace reg
