// Best-first branch and bound over angle regions, plain and with match
// lists. Both expand the oldest open region of the highest upper bound,
// raise the best count from region centres, prune what can no longer beat
// it, and stop once the best open bound is within gap of the best count.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "base/run_context.h"
#include "search/search_space.h"
#include "search/state_priority_hashtable.h"

namespace reg {
namespace search {

// True when bound - best <= gap, computed without signed overflow.
inline bool within_gap(int bound, int best, int gap) {
  return static_cast<std::int64_t>(bound) - best <= gap;
}

// Searches region for the angle that matches the most points, best count
// known so far lwbnd. Returns the best count (never below lwbnd). region is
// set to the region at whose centre that count was reached, and left as it
// was when nothing beat lwbnd. Prints "bnb: " progress every 1,000,000
// iterations to the run context's progress stream (on the calling thread
// of a MEX call, standard output). Throws Interrupted on a Ctrl-C, releasing
// every state.
template <class SSR, unsigned nchild>
int bnb_search_table(const DataIndexation<SSR>& evaluator, int lwbnd, int gap, int buckets,
                     SSR& region) {
  static_assert(nchild == 2, "regions split in two");
  using State = SearchState<SSR, int>;

  const int ub = evaluator.evalUpperBound(region, lwbnd);
  // The one place where the value of a bound at or below lwbnd, which an
  // early stop may leave, matters: with a negative gap it decides whether
  // the search starts. The outcome is the same either way. The region's
  // count is then at most lwbnd, and so is that of every centre and part
  // of it: the region is popped once without raising the best count, its
  // halves are dropped, and the search returns lwbnd with region as it
  // was, printing nothing, as when it ends here. (The entries start on the
  // whole circle, which every point meets: there the first bound is exact
  // unless lwbnd >= size(), where both loops end at once.)
  if (within_gap(ub, lwbnd, gap)) return lwbnd;

  StatePriorityHashtable<SSR, int, SearchState> table(buckets);
  SSR children[nchild];
  table.push(new State(region, ub));

  // Polls for Ctrl-C by work done rather than by iterations, as a million
  // sets make one iteration long. Each iteration asks every set at least
  // once; ub counts them when the first region is [0, 2pi], as every set
  // meets it.
  const std::int64_t work_per_iteration = static_cast<std::int64_t>(ub) + 1;
  std::int64_t work_since_poll = 0;
  std::ostream* const progress = run_context().progress;
  std::int64_t iteration = 0;
  while (table.numStates != 0) {
    ++iteration;
    std::unique_ptr<State> state(table.pop());
    work_since_poll += work_per_iteration;
    if (work_since_poll >= kInterruptPollWork) {
      work_since_poll = 0;
      poll_interrupt();
    }
    const int lb = evaluator.evalLowerBound(state->ssr);
    if (lb > lwbnd) {
      region = state->ssr;
      table.prune(lb);
      lwbnd = lb;
    }
    if (iteration % 1000000 == 0 && progress != nullptr) {
      *progress << "bnb: " << iteration << " lwbnd " << lwbnd << " upbnd " << state->bnd
                << " tablesize " << table.numStates << std::endl;
    }
    if (within_gap(state->bnd, lwbnd, gap)) break;

    split(state->ssr, children);
    state.reset();
    for (unsigned i = 0; i < nchild; ++i) {
      const int cub = evaluator.evalUpperBound(children[i], lwbnd);
      if (cub > lwbnd) table.push(new State(children[i], cub));
    }
  }
  return lwbnd;
}

// The same search, each open region carrying the evaluator indices of the
// points that can still match in it; every bound query visits only those.
// Prints "bnb ml: " progress every 100,000 iterations; throws Interrupted
// on a Ctrl-C.
//
// A region's list holds exactly its matchable points: the first list those
// of the starting region, and a child's those of the parent's list that
// are matchable in the child, all of which are. Where the evaluator's plain
// bounds come from an index (plainBoundsIndexed), the lists stay implicit:
// a state holds no list, and the plain forms answer for it, which by the
// evaluator's rules give the same bounds over all points as the list forms
// over the list. On a small region an index query costs a few binary
// searches however many sets meet it, where a list costs one per entry:
// a list would pay only once it is a handful of entries long, where both
// cost next to nothing. Lists are kept only without such an index.
template <class SSR, unsigned nchild>
int bnb_search_ml_table(const DataIndexation<SSR>& evaluator, int lwbnd, int gap, int buckets,
                        SSR& region) {
  static_assert(nchild == 2, "regions split in two");
  using State = SearchStateML<SSR, int>;

  const bool implicit = evaluator.plainBoundsIndexed();
  const int n = implicit ? 0 : evaluator.size();
  std::unique_ptr<int[]> first_list(new int[n > 0 ? n : 0]);
  for (int i = 0; i < n; ++i) first_list[i] = i;
  // One mask serves every query: bit k belongs to position k of the list
  // being asked about, and lists only shrink.
  std::vector<bool> mask(static_cast<std::size_t>(n > 0 ? n : 0), false);

  const int ub = implicit ? evaluator.evalUpperBound(region, lwbnd)
                          : evaluator.evalUpperBound(region, lwbnd, first_list.get(), n, mask);
  // As in the plain loop; should the search start after an early stop, the
  // first list comes from a mask left partly unwritten, still a subset of
  // the points, so its counts stay at most lwbnd and nothing is pushed.
  if (within_gap(ub, lwbnd, gap)) return lwbnd;

  StatePriorityHashtable<SSR, int, SearchStateML> table(buckets);
  int kept = implicit ? ub : 0;
  for (int j = 0; j < n; ++j) {
    if (mask[j]) first_list[kept++] = first_list[j];
  }
  SSR children[nchild];
  {
    std::unique_ptr<State> first(new State(region, ub, nullptr, kept));
    if (!implicit) first->matchList = first_list.release();
    table.push(first.release());
  }

  std::int64_t work_since_poll = 0;
  std::ostream* const progress = run_context().progress;
  std::int64_t iteration = 0;
  while (table.numStates != 0) {
    ++iteration;
    std::unique_ptr<State> state(table.pop());
    // The iteration asks the sets of the state's list, a few times each.
    work_since_poll += static_cast<std::int64_t>(state->matchListSize) + 1;
    if (work_since_poll >= kInterruptPollWork) {
      work_since_poll = 0;
      poll_interrupt();
    }
    const int lb =
        implicit ? evaluator.evalLowerBound(state->ssr)
                 : evaluator.evalLowerBound(state->ssr, state->matchList, state->matchListSize);
    if (lb > lwbnd) {
      region = state->ssr;
      table.prune(lb);
      lwbnd = lb;
    }
    if (iteration % 100000 == 0 && progress != nullptr) {
      *progress << "bnb ml: " << iteration << " lwbnd " << lwbnd << " upbnd " << state->bnd
                << " table size " << table.numStates << " state "
                << "[" << state->ssr.lw << " " << state->ssr.up << "]" << std::endl;
    }
    if (within_gap(state->bnd, lwbnd, gap)) break;

    split(state->ssr, children);
    for (unsigned i = 0; i < nchild; ++i) {
      if (implicit) {
        const int cub = evaluator.evalUpperBound(children[i], lwbnd);
        if (cub > lwbnd) table.push(new State(children[i], cub, nullptr, cub));
        continue;
      }
      const int cub = evaluator.evalUpperBound(children[i], lwbnd, state->matchList,
                                               state->matchListSize, mask);
      if (cub <= lwbnd) continue;
      // Built before the next child's query overwrites the mask.
      std::unique_ptr<State> child(new State(children[i], cub, nullptr, 0));
      child->matchList = new int[cub];
      for (int m = 0; m < state->matchListSize; ++m) {
        if (mask[m]) child->matchList[child->matchListSize++] = state->matchList[m];
      }
      table.push(child.release());
    }
  }
  return lwbnd;
}

}  // namespace search
}  // namespace reg
