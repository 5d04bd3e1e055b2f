// Ctrl-C in both search loops: each polls by work done, stops at the first
// check that finds a Ctrl-C pending, and leaves by throwing Interrupted
// with every state released (the sanitizer build's leak check sees the
// rest); without one, nothing of the search changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/interrupt.h"
#include "search/bnb_search.h"
#include "search/scripted_evaluator.h"

namespace {

using surnel_test::FloatInterval;
using surnel_test::Region;
using surnel_test::ScriptedEvaluator;
using Sets = std::vector<std::vector<FloatInterval>>;

constexpr Region kCircle{0.0, 6.283185307179586};

enum class Loop { kPlain, kMatchList };

const char* name(Loop loop) { return loop == Loop::kPlain ? "plain" : "match list"; }

struct SearchRun {
  bool interrupted = false;
  int count = 0;
  std::int64_t iterations = 0;  // begun
  std::size_t checks = 0;       // Ctrl-C checks made
  std::string out;
};

// One search from [0, 2pi] with lwbnd 1 and gap 0, a Ctrl-C pending from
// check `interrupt_at` on (0: none).
SearchRun search(Loop loop, const Sets& sets, std::size_t interrupt_at) {
  ScriptedEvaluator ev(sets);
  Region region = kCircle;
  SearchRun run;
  standin::reset_counters();
  standin::interrupt_at_check(interrupt_at);
  testing::internal::CaptureStdout();
  try {
    run.count = loop == Loop::kPlain
                    ? reg::search::bnb_search_table<Region, 2>(ev, 1, 0, 100, region)
                    : reg::search::bnb_search_ml_table<Region, 2>(ev, 1, 0, 100, region);
  } catch (const reg::Interrupted&) {
    run.interrupted = true;
  }
  run.out = testing::internal::GetCapturedStdout();
  // The loop polls before the iteration's lower bound.
  run.iterations = ev.lowerCalls + (run.interrupted ? 1 : 0);
  run.checks = standin::interrupt_checks();
  standin::reset_counters();
  return run;
}

// Sets of single points, `per_group` sets per group of points a few float
// steps apart and no point shared: from lwbnd 1 the best count never
// moves, and every region holding points of two sets stays open, giving
// many cheap iterations.
Sets point_groups(int groups, int per_group) {
  Sets sets(static_cast<std::size_t>(per_group));
  for (int k = 0; k < groups; ++k) {
    float p = static_cast<float>(0.1 + k * 6.0 / groups);
    for (auto& set : sets) {
      set.push_back({p, p});
      p = std::nextafter(std::nextafter(p, 10.0f), 10.0f);
    }
  }
  return sets;
}

TEST(SearchInterrupt, EachLoopEndsAtTheFirstPendingCheck) {
  const int per_group = 4;
  const Sets sets = point_groups(6000, per_group);
  for (Loop loop : {Loop::kPlain, Loop::kMatchList}) {
    SCOPED_TRACE(name(loop));
    const SearchRun whole = search(loop, sets, 0);
    ASSERT_FALSE(whole.interrupted);
    EXPECT_EQ(whole.count, 1);
    ASSERT_GE(whole.checks, 3u) << "scene too small: " << whole.iterations << " iterations";

    // Iterations between two checks: every iteration of the plain loop
    // counts all sets (plus one), one of the match-list loop its list
    // (plus one), which holds one to all sets.
    const std::int64_t fewest = (reg::kInterruptPollWork + per_group) / (per_group + 1);
    const std::int64_t most = loop == Loop::kPlain ? fewest : reg::kInterruptPollWork;
    // The first checks and the last two, each with the one before it.
    const std::size_t last = whole.checks;
    for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}, last - 1, last}) {
      SCOPED_TRACE(testing::Message() << "Ctrl-C at check " << k);
      const SearchRun cut = search(loop, sets, k);
      EXPECT_TRUE(cut.interrupted);
      EXPECT_EQ(cut.checks, k) << "a check after the Ctrl-C";
      EXPECT_LT(cut.iterations, whole.iterations);
      const std::int64_t before = k == 1 ? 0 : search(loop, sets, k - 1).iterations;
      EXPECT_GE(cut.iterations - before, fewest);
      EXPECT_LE(cut.iterations - before, most);
      // The lines written before the Ctrl-C are the uninterrupted run's.
      EXPECT_EQ(whole.out.compare(0, cut.out.size(), cut.out), 0);
    }
  }
}

TEST(SearchInterrupt, ACtrlCAfterTheLastCheckChangesNothing) {
  const Sets sets = point_groups(6000, 4);
  for (Loop loop : {Loop::kPlain, Loop::kMatchList}) {
    SCOPED_TRACE(name(loop));
    const SearchRun whole = search(loop, sets, 0);
    ASSERT_GE(whole.checks, 1u);
    const SearchRun late = search(loop, sets, whole.checks + 1);
    EXPECT_FALSE(late.interrupted);
    EXPECT_EQ(late.count, whole.count);
    EXPECT_EQ(late.iterations, whole.iterations);
    EXPECT_EQ(late.out, whole.out);
  }
}

}  // namespace
