// The open list of the branch and bound: pop order (highest bound, oldest
// first), the step down of the highest key, pruning, keys of 0 and below,
// release of every state it holds, and the key hash.
#include "search/state_priority_hashtable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "search/search_space.h"

// The instrumented states have external linkage: the table's nodes, in a
// header, hold pointers to them.
namespace table_test {

using reg::search::SearchStateML;

// A plain state that counts the live instances.
template <class SSR, typename Scalar>
struct CountedState {
  SSR ssr;
  Scalar bnd;
  static int live;

  CountedState(SSR region, Scalar bound) : ssr(region), bnd(bound) { ++live; }
  ~CountedState() { --live; }
  CountedState(const CountedState&) = delete;
  CountedState& operator=(const CountedState&) = delete;
};
template <class SSR, typename Scalar>
int CountedState<SSR, Scalar>::live = 0;

// A match-list state that counts the live instances; its list is released
// by the match-list state itself (the sanitizer build's leak check sees a
// list that is not).
template <class SSR, typename Scalar>
struct CountedStateML : SearchStateML<SSR, Scalar> {
  static int live;

  static int list_size(Scalar bound) { return bound > 0 && bound < 8 ? bound : 8; }
  static int* make_list(Scalar bound) {
    int* list = new int[list_size(bound)];
    for (int i = 0; i < list_size(bound); ++i) list[i] = i;
    return list;
  }
  CountedStateML(SSR region, Scalar bound)
      : SearchStateML<SSR, Scalar>(region, bound, make_list(bound), list_size(bound)) {
    ++live;
  }
  ~CountedStateML() { --live; }
};
template <class SSR, typename Scalar>
int CountedStateML<SSR, Scalar>::live = 0;

}  // namespace table_test

namespace {

using reg::search::RotationSearchSpaceRegion1DOF;
using reg::search::SearchState;
using reg::search::SearchStateML;
using reg::search::StatePriorityHashtable;
using table_test::CountedState;
using table_test::CountedStateML;
using Region = RotationSearchSpaceRegion1DOF;

// States are told apart by an id stored in the region.
template <class Table>
typename Table::StateType* make_state(int bound, int id) {
  return new
      typename Table::StateType(Region{static_cast<double>(id), static_cast<double>(id)}, bound);
}

template <class Table>
class StateTableTest : public testing::Test {
 protected:
  using State = typename Table::StateType;

  void SetUp() override { ASSERT_EQ(State::live, 0); }
  void TearDown() override {
    table_.reset();
    EXPECT_EQ(State::live, 0);
  }

  Table& table() { return *table_; }
  void push(int bound, int id) { table_->push(make_state<Table>(bound, id)); }
  // Pops one state; returns its id and checks its bound.
  int pop_id(int expected_bound) {
    std::unique_ptr<State> state(table_->pop());
    EXPECT_EQ(state->bnd, expected_bound);
    return static_cast<int>(state->ssr.lw);
  }
  int live() const { return State::live; }

  std::unique_ptr<Table> table_{new Table(10)};
};

using Tables = testing::Types<StatePriorityHashtable<Region, int, CountedState>,
                              StatePriorityHashtable<Region, int, CountedStateML>>;
TYPED_TEST_SUITE(StateTableTest, Tables);

TYPED_TEST(StateTableTest, EqualBoundsComeOutInPushOrder) {
  // Two interleaved keys; within each, first in first out.
  for (int id = 0; id < 12; ++id) this->push(id % 3 == 0 ? 2 : 4, id);
  EXPECT_EQ(this->table().numStates, 12u);
  std::vector<int> order;
  for (int i = 0; i < 12; ++i) order.push_back(this->pop_id(i < 8 ? 4 : 2));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 7, 8, 10, 11, 0, 3, 6, 9}));
  EXPECT_EQ(this->table().numStates, 0u);
  EXPECT_EQ(this->table().maxKey, 0);
  EXPECT_TRUE(this->table().queues.empty());
}

TYPED_TEST(StateTableTest, PopStepsDownOverAbsentKeys) {
  auto& t = this->table();
  this->push(5, 0);
  this->push(3, 1);
  this->push(5, 2);
  EXPECT_EQ(t.maxKey, 5);
  EXPECT_EQ(t.queues.size(), 2u);

  EXPECT_EQ(this->pop_id(5), 0);
  EXPECT_EQ(t.maxKey, 5);
  EXPECT_EQ(t.maxQueue, t.queues.at(5));
  EXPECT_EQ(t.numStates, 2u);

  // The queue of 5 empties: 4 is absent, 3 becomes the highest.
  EXPECT_EQ(this->pop_id(5), 2);
  EXPECT_EQ(t.maxKey, 3);
  EXPECT_EQ(t.queues.count(5), 0u);
  ASSERT_EQ(t.queues.count(3), 1u);
  EXPECT_EQ(t.maxQueue, t.queues.at(3));
  EXPECT_EQ(t.numStates, 1u);

  EXPECT_EQ(this->pop_id(3), 1);
  EXPECT_EQ(t.maxKey, 0);
  EXPECT_EQ(t.numStates, 0u);
  EXPECT_TRUE(t.queues.empty());
  EXPECT_EQ(this->live(), 0);
}

TYPED_TEST(StateTableTest, PruneRemovesKeysUpToTheBoundOnly) {
  auto& t = this->table();
  int id = 0;
  for (int key = 1; key <= 7; key += 2) {  // keys 1, 3, 5, 7, two states each
    this->push(key, id++);
    this->push(key, id++);
  }
  t.prune(0);  // below every key: nothing goes
  EXPECT_EQ(t.numStates, 8u);
  EXPECT_EQ(this->live(), 8);

  t.prune(3);  // 3 goes with 1; 5 = 3 + 2 and 7 stay
  EXPECT_EQ(t.numStates, 4u);
  EXPECT_EQ(this->live(), 4);
  EXPECT_EQ(t.queues.count(1) + t.queues.count(3), 0u);
  ASSERT_EQ(t.queues.count(5), 1u);
  EXPECT_EQ(t.queues.at(5)->count, 2);
  EXPECT_EQ(t.maxKey, 7);

  t.prune(4);  // key 5 = 4 + 1 stays
  EXPECT_EQ(t.numStates, 4u);

  // The step down after the queue of 7 empties finds 5, not the pruned 3.
  EXPECT_EQ(this->pop_id(7), 6);
  EXPECT_EQ(this->pop_id(7), 7);
  EXPECT_EQ(t.maxKey, 5);
  EXPECT_EQ(t.maxQueue, t.queues.at(5));

  t.prune(5);  // everything
  EXPECT_EQ(t.numStates, 0u);
  EXPECT_EQ(t.maxKey, 0);
  EXPECT_TRUE(t.queues.empty());
  EXPECT_EQ(this->live(), 0);

  // After an emptying prune the next positive key is the highest.
  this->push(2, 100);
  EXPECT_EQ(t.maxKey, 2);
  EXPECT_EQ(this->pop_id(2), 100);
  EXPECT_EQ(t.maxKey, 0);
}

TYPED_TEST(StateTableTest, KeysOfZeroAndBelowPopInOrder) {
  // A negative best count or gap lets the search push such keys into an
  // empty table; they must still pop, highest first.
  auto& t = this->table();
  this->push(0, 1);
  EXPECT_EQ(t.numStates, 1u);
  EXPECT_EQ(this->pop_id(0), 1);
  EXPECT_EQ(t.maxKey, 0);
  EXPECT_TRUE(t.queues.empty());

  this->push(-3, 2);
  this->push(-1, 3);
  this->push(-3, 4);
  this->push(-2, 5);
  EXPECT_EQ(t.maxKey, -1);
  EXPECT_EQ(this->pop_id(-1), 3);
  EXPECT_EQ(this->pop_id(-2), 5);
  EXPECT_EQ(this->pop_id(-3), 2);
  EXPECT_EQ(this->pop_id(-3), 4);
  EXPECT_EQ(t.maxKey, 0);

  // A positive key above a negative one, and a prune that empties the
  // table before a key of 0 arrives.
  this->push(-1, 6);
  this->push(2, 7);
  EXPECT_EQ(this->pop_id(2), 7);
  EXPECT_EQ(this->pop_id(-1), 6);
  this->push(-5, 8);
  t.prune(-5);
  EXPECT_EQ(t.numStates, 0u);
  this->push(0, 9);
  EXPECT_EQ(this->pop_id(0), 9);

  // Extreme keys. (The step down walks every key value between two keys,
  // so they are kept apart: bounds in a search are dense counts.)
  this->push(INT_MAX, 10);
  this->push(INT_MAX - 1, 11);
  EXPECT_EQ(this->pop_id(INT_MAX), 10);
  EXPECT_EQ(t.maxKey, INT_MAX - 1);
  EXPECT_EQ(this->pop_id(INT_MAX - 1), 11);
  this->push(INT_MIN + 1, 12);
  this->push(INT_MIN, 13);
  EXPECT_EQ(this->pop_id(INT_MIN + 1), 12);
  EXPECT_EQ(t.maxKey, INT_MIN);
  EXPECT_EQ(this->pop_id(INT_MIN), 13);
  EXPECT_EQ(t.numStates, 0u);
  EXPECT_EQ(t.maxKey, 0);
}

TYPED_TEST(StateTableTest, DestructionReleasesEveryStateHeld) {
  using Table = TypeParam;
  std::mt19937 rng(7);
  {
    Table local(3);  // fewer buckets than keys
    for (int id = 0; id < 200; ++id) {
      local.push(make_state<Table>(static_cast<int>(rng() % 40) - 5, id));
    }
    for (int i = 0; i < 50; ++i) delete local.pop();
    local.prune(2);
    EXPECT_EQ(this->live(), static_cast<int>(local.numStates));
    EXPECT_GT(local.numStates, 0u);
  }
  EXPECT_EQ(this->live(), 0);
}

// Push, pop and prune at random against an ordered map of FIFO queues.
TYPED_TEST(StateTableTest, MatchesAnOrderedModel) {
  using Table = TypeParam;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::map<int, std::deque<int>> model;
    std::size_t model_size = 0;
    {
      Table t(static_cast<int>(rng() % 20));
      int next_id = 0;
      for (int op = 0; op < 3000; ++op) {
        const unsigned kind = rng() % 10;
        if (kind < 5 || model_size == 0) {
          const int key = static_cast<int>(rng() % 16) - 4;
          t.push(make_state<Table>(key, next_id));
          model[key].push_back(next_id++);
          ++model_size;
        } else if (kind < 9) {
          auto top = std::prev(model.end());
          std::unique_ptr<typename Table::StateType> state(t.pop());
          ASSERT_EQ(state->bnd, top->first);
          ASSERT_EQ(static_cast<int>(state->ssr.lw), top->second.front());
          top->second.pop_front();
          if (top->second.empty()) model.erase(top);
          --model_size;
        } else {
          const int bound = static_cast<int>(rng() % 16) - 5;
          t.prune(bound);
          for (auto e = model.begin(); e != model.end() && e->first <= bound;) {
            model_size -= e->second.size();
            e = model.erase(e);
          }
        }
        ASSERT_EQ(t.numStates, model_size);
        ASSERT_EQ(t.queues.size(), model.size());
        ASSERT_EQ(this->live(), static_cast<int>(model_size));
        if (model.empty()) {
          ASSERT_EQ(t.maxKey, 0);
        } else {
          ASSERT_EQ(t.maxKey, model.rbegin()->first);
          ASSERT_EQ(t.maxQueue, t.queues.at(t.maxKey));
          for (const auto& e : model) {
            ASSERT_EQ(t.queues.at(e.first)->count, static_cast<int>(e.second.size()));
          }
        }
      }
    }
    ASSERT_EQ(this->live(), 0);
  }
}

// The instances the search loops use: same order, and their destructor
// releases states and lists (checked by the sanitizer build's leak check).
TEST(StateTableInstances, PlainAndMatchListTablesOrderAndRelease) {
  StatePriorityHashtable<Region, int, SearchState> plain(10);
  StatePriorityHashtable<Region, int, SearchStateML> listed(10);
  for (int id = 0; id < 6; ++id) {
    const int bound = id % 2 == 0 ? 5 : 3;
    plain.push(new SearchState<Region, int>(Region{double(id), double(id)}, bound));
    listed.push(new SearchStateML<Region, int>(Region{double(id), double(id)}, bound,
                                               new int[bound], bound));
  }
  for (int expected : {0, 2, 4, 1}) {
    std::unique_ptr<SearchState<Region, int>> a(plain.pop());
    std::unique_ptr<SearchStateML<Region, int>> b(listed.pop());
    EXPECT_EQ(a->ssr.lw, expected);
    EXPECT_EQ(b->ssr.lw, expected);
  }
  EXPECT_EQ(plain.numStates, 2u);
  EXPECT_EQ(listed.numStates, 2u);
}

TEST(StateTableInstances, BucketHintIsAMinimum) {
  for (int buckets : {-5, 0, 1, 10, 1000, 100000}) {
    StatePriorityHashtable<Region, int, SearchState> t(buckets);
    EXPECT_GE(t.queues.bucket_count(), static_cast<std::size_t>(buckets > 0 ? buckets : 0));
    EXPECT_EQ(t.numStates, 0u);
    EXPECT_EQ(t.maxKey, 0);
  }
}

// The hash, written independently in 64-bit arithmetic on the key's
// two's-complement bits.
std::uint64_t reference_hash(std::int32_t key) {
  const std::uint64_t mask = 0xffffffffu;
  std::uint64_t x = static_cast<std::uint64_t>(key) & mask;
  x = ((x ^ (x >> 16)) * 73244475u) & mask;
  x = ((x ^ (x >> 16)) * 73244475u) & mask;
  return x ^ (x >> 16);
}

TEST(StateTableHash, MixesTheKeysBits) {
  const StatePriorityHashtable<Region, int, SearchState>::Hash hash;
  EXPECT_EQ(hash(0), 0u);
  EXPECT_EQ(hash(1), 824515495u);
  // -1 is 0xffffffff: the same value as the reference hash of that word.
  EXPECT_EQ(hash(-1), 539527247u);
  EXPECT_EQ(hash(-1), reference_hash(-1));
  for (int key : {INT_MIN, INT_MIN + 1, -65536, -2, 2, 65535, 65536, INT_MAX}) {
    EXPECT_EQ(hash(key), reference_hash(key)) << "key " << key;
  }
  std::mt19937 rng(12345);
  for (int i = 0; i < 10000; ++i) {
    const auto key = static_cast<std::int32_t>(rng());
    ASSERT_EQ(hash(key), reference_hash(key)) << "key " << key << " seed 12345";
  }
}

}  // namespace
