// The two branch-and-bound loops against scripted evaluators: the early
// return at the gap, strict improvement and the region returned, dropped
// children, negative and extreme bounds, the progress lines, and on random
// evaluators agreement with an ordered-map model of the loop, between the
// two loops, and with the true best count.
#include "search/bnb_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_context.h"
#include "search/scripted_evaluator.h"

namespace {

using surnel_test::FloatInterval;
using surnel_test::kFullCircle;
using surnel_test::kPi;
using surnel_test::kTwoPi;
using surnel_test::Region;
using surnel_test::same_region;
using surnel_test::ScriptedEvaluator;
using Sets = std::vector<std::vector<FloatInterval>>;

// kImplicitLists: the match-list search over an evaluator whose plain
// bounds are indexed, where it keeps no lists.
enum class Loop { kPlain, kMatchList, kImplicitLists };
const Loop kLoops[] = {Loop::kPlain, Loop::kMatchList, Loop::kImplicitLists};
const char* name(Loop loop) {
  return loop == Loop::kPlain       ? "plain"
         : loop == Loop::kMatchList ? "match list"
                                    : "implicit lists";
}

struct Outcome {
  int count;
  Region region;
  std::string out;
};

Outcome search(Loop loop, ScriptedEvaluator& ev, int lwbnd, int gap, Region start,
               int buckets = 10) {
  Outcome r{0, start, {}};
  ev.indexed = loop == Loop::kImplicitLists;
  testing::internal::CaptureStdout();
  try {
    if (loop == Loop::kPlain) {
      r.count = reg::search::bnb_search_table<Region, 2>(ev, lwbnd, gap, buckets, r.region);
    } else {
      r.count = reg::search::bnb_search_ml_table<Region, 2>(ev, lwbnd, gap, buckets, r.region);
    }
  } catch (...) {  // an evaluator's budget ran out: end the capture first
    testing::internal::GetCapturedStdout();
    throw;
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The halves of a region wide enough to have doubles between its ends.
Region mid_split(const Region& r, int child) {
  const double mid = (r.lw + r.up) * 0.5;
  return child == 0 ? Region{r.lw, mid} : Region{mid, r.up};
}

std::vector<Region> expanded(const ScriptedEvaluator& ev) {
  std::vector<Region> regions;
  for (const auto& q : ev.lowerLog) regions.push_back(q.region);
  return regions;
}

bool same_regions(const std::vector<Region>& a, const std::vector<Region>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_region(a[i], b[i])) return false;
  }
  return true;
}

::testing::AssertionResult SameRegion(const Region& a, const Region& b) {
  if (same_region(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "[" << a.lw << ", " << a.up << "] vs [" << b.lw << ", " << b.up << "]";
}

// The best-first loop written out plainly, over an ordered map of FIFO queues in place of the
// hashed table, with 64-bit gap arithmetic. It asks the evaluator's
// uncounted plain answers.
struct Model {
  int count;
  Region region;
  std::vector<Region> expanded;
  bool stoppedAtGap;
  bool ended;  // false: gave up after a million iterations
};

Model model_search(const ScriptedEvaluator& ev, int lwbnd, int gap, Region region) {
  const auto within = [gap](int bound, int best) {
    return static_cast<std::int64_t>(bound) - best <= gap;
  };
  Model m{lwbnd, region, {}, false, true};
  const int ub = ev.upper(region, lwbnd);
  if (within(ub, lwbnd)) return m;
  std::map<int, std::deque<Region>> open;
  open[ub].push_back(region);
  while (!open.empty()) {
    if (m.expanded.size() == 1000000) {
      m.ended = false;
      break;
    }
    const auto top = std::prev(open.end());
    const int bound = top->first;
    const Region s = top->second.front();
    top->second.pop_front();
    if (top->second.empty()) open.erase(top);
    m.expanded.push_back(s);
    const int lb = ev.lower(s);
    if (lb > m.count) {
      m.region = s;
      open.erase(open.begin(), open.upper_bound(lb));
      m.count = lb;
    }
    if (within(bound, m.count)) {
      m.stoppedAtGap = true;
      break;
    }
    Region children[2];
    reg::search::split(s, children);  // checked on its own below
    for (const Region& child : children) {
      const int cub = ev.upper(child, m.count);
      if (cub > m.count) open[cub].push_back(child);
    }
  }
  return m;
}

// The largest number of sets sharing a point of [float(lw), float(up)]:
// such a point can be taken as the range's lower end or as the lower end of
// one of the intervals involved, so only those candidates are counted.
int true_max(const ScriptedEvaluator& ev, const Region& range) {
  const float lw = static_cast<float>(range.lw);
  const float up = static_cast<float>(range.up);
  int best = ev.countAt(lw);
  for (const auto& set : ev.sets()) {
    for (const auto& iv : set.intervals()) {
      if (iv.lo >= lw && iv.lo <= up) best = std::max(best, ev.countAt(iv.lo));
    }
  }
  return best;
}

const Region kCircle{0, kTwoPi};

// ---------------------------------------------------------------------------
// Splitting.

TEST(SearchSpace, SplitHalvesAtTheMidpointUnlessTheEndsAreAdjacent) {
  Region c[2];
  reg::search::split(kCircle, c);
  EXPECT_TRUE(SameRegion(c[0], Region{0, kPi}));
  EXPECT_TRUE(SameRegion(c[1], Region{kPi, kTwoPi}));

  // A single angle splits into two copies of itself.
  reg::search::split(Region{1.25, 1.25}, c);
  EXPECT_TRUE(SameRegion(c[0], Region{1.25, 1.25}));
  EXPECT_TRUE(SameRegion(c[1], Region{1.25, 1.25}));

  // Two doubles apart: the one between them is the midpoint.
  const double x = 2.0000001192092896;
  const double x1 = std::nextafter(x, 10.0), x2 = std::nextafter(x1, 10.0);
  reg::search::split(Region{x, x2}, c);
  EXPECT_TRUE(SameRegion(c[0], Region{x, x1}));
  EXPECT_TRUE(SameRegion(c[1], Region{x1, x2}));

  // Elsewhere the midpoint is the sum times 0.5, to the last bit.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(0, kTwoPi);
  for (int i = 0; i < 10000; ++i) {
    double lw = u(rng), up = u(rng);
    if (lw > up) std::swap(lw, up);
    const double mid = (lw + up) * 0.5;
    if (mid == lw || mid == up) continue;
    reg::search::split(Region{lw, up}, c);
    ASSERT_TRUE(SameRegion(c[0], Region{lw, mid})) << "seed 2024, draw " << i;
    ASSERT_TRUE(SameRegion(c[1], Region{mid, up})) << "seed 2024, draw " << i;
  }

  // Adjacent doubles: the midpoint rounds onto an end, and a half equal to
  // the region would be split again for ever; the two ends come back.
  for (double lw : {0.0, x, x1, kPi, std::nextafter(kTwoPi, 0.0)}) {
    const double up = std::nextafter(lw, 10.0);
    SCOPED_TRACE(testing::Message() << "lw " << lw);
    reg::search::split(Region{lw, up}, c);
    EXPECT_TRUE(SameRegion(c[0], Region{lw, lw}));
    EXPECT_TRUE(SameRegion(c[1], Region{up, up}));
  }
}

TEST(BnbSearch, EndsWhenSetsTouchAtAdjacentFloats) {
  // Set 0 ends at a float and set 1 starts at the next one: every region
  // around the seam meets both, bound 2, while no angle matches both. The
  // search narrows down to regions of two adjacent doubles around the
  // double where float rounding changes, and must still end.
  for (float seam : {0.7f, 2.0f, 3.1415927f, 5.3f}) {
    const float next = std::nextafter(seam, 10.0f);
    const Sets sets = {{{0.25f, seam}}, {{next, 6.0f}}, {{seam, seam}, {next, next}}};
    for (int gap : {0, -1}) {
      for (Loop loop : kLoops) {
        SCOPED_TRACE(testing::Message() << "seam " << seam << " gap " << gap << ", " << name(loop));
        ScriptedEvaluator ev(sets);
        ev.lowerBudget = 100000;
        Outcome r{};
        ASSERT_NO_THROW(r = search(loop, ev, 0, gap, kCircle));
        EXPECT_EQ(r.count, 2);
        EXPECT_EQ(ev.countAt(static_cast<float>((r.region.lw + r.region.up) * 0.5)), 2);
        EXPECT_EQ(ev.contractViolations, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The early return when the first bound is already within the gap.

struct EarlyCase {
  const char* what;
  Sets sets;
  int lwbnd;
  int gap;
};

TEST(BnbSearch, ReturnsAtOnceWhenTheFirstBoundIsWithinTheGap) {
  const Sets three_whole = {{{0, kFullCircle}}, {{0, kFullCircle}}, {{0, kFullCircle}}};
  const Sets two_parts = {{{0.5f, 1.0f}}, {{2.0f, 3.0f}}};
  const std::vector<EarlyCase> cases = {
      {"bound minus lwbnd equals gap", three_whole, 1, 2},
      {"bound minus lwbnd below gap", two_parts, 0, 5},
      {"lwbnd at the number of sets", three_whole, 3, 0},
      {"lwbnd above the number of sets", two_parts, 7, 0},
      {"no sets", {}, 0, 0},
      {"largest lwbnd", two_parts, INT_MAX, 0},
      {"largest gap", two_parts, 0, INT_MAX},
      {"largest lwbnd, gap its negative", two_parts, INT_MAX, -INT_MAX},
  };
  const Region start{0.25, 1.75};  // any region; it must come back unchanged
  for (const auto& c : cases) {
    for (Loop loop : kLoops) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << name(loop));
      ScriptedEvaluator ev(c.sets);
      const Outcome r = search(loop, ev, c.lwbnd, c.gap, start);
      EXPECT_EQ(r.count, c.lwbnd);
      EXPECT_TRUE(SameRegion(r.region, start));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ev.lowerCalls, 0);
      EXPECT_EQ(ev.upperCalls + ev.upperListCalls, 1);
      EXPECT_EQ(ev.sizeCalls, loop == Loop::kMatchList ? 1 : 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Improvement, the region returned and dropped children, on a scene worked
// through by hand. Sets 0 and 1 share [0.6, 0.9] and [4.1, 4.4]; set 0 also
// reaches 4.55 and shares [4.5, 4.55] with set 2. The best count is 2.
//
//   1: [0, 2pi]        b3, centre pi: 0     -> [0, pi] b2, [pi, 2pi] b3
//   2: [pi, 2pi]       b3, centre 3pi/2: 0  -> [pi, 3pi/2] b3 (other half 0)
//   3: [pi, 3pi/2]     b3, centre 5pi/4: 0  -> [5pi/4, 3pi/2] b3
//   4: [5pi/4, 3pi/2]  b3, centre 4.32: 2   -> best 2 here, prune [0, pi];
//      child [5pi/4, 11pi/8] has bound 2 = best and is dropped
//   5: [11pi/8, 3pi/2] b3, centre 4.52: 2, equal, so not taken
//   6: its lower half  b3, centre 4.42: 1; both halves bound 2: dropped.
const Sets kHandScene = {
    {{0.6f, 0.9f}, {4.1f, 4.55f}},
    {{0.6f, 0.9f}, {4.1f, 4.4f}},
    {{4.5f, 4.6f}},
};

TEST(BnbSearch, KeepsTheFirstRegionOfTheBestCount) {
  const Region pi_2pi = mid_split(kCircle, 1);
  const Region third = mid_split(pi_2pi, 0);
  const Region fourth = mid_split(third, 1);
  const Region dropped = mid_split(fourth, 0);
  const Region fifth = mid_split(fourth, 1);
  const Region sixth = mid_split(fifth, 0);
  const std::vector<Region> order = {kCircle, pi_2pi, third, fourth, fifth, sixth};
  const std::vector<int> lower = {0, 0, 0, 2, 2, 1};

  for (Loop loop : kLoops) {
    SCOPED_TRACE(name(loop));
    ScriptedEvaluator ev(kHandScene);
    ev.logQueries = true;
    const Outcome r = search(loop, ev, 0, 0, kCircle);
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(SameRegion(r.region, fourth));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_regions(expanded(ev), order));
    ASSERT_EQ(ev.lowerLog.size(), lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) EXPECT_EQ(ev.lowerLog[i].result, lower[i]);

    // The child whose bound equals the best count was asked about with that
    // best count and never expanded.
    bool asked = false;
    for (const auto& q : ev.upperLog) {
      if (same_region(q.region, dropped)) {
        asked = true;
        EXPECT_EQ(q.lwbnd, 2);
        EXPECT_EQ(q.result, 2);
      }
    }
    EXPECT_TRUE(asked);
    // One first bound and two per split: six splits.
    EXPECT_EQ(ev.upperCalls + ev.upperListCalls, 1 + 2 * 6);
    EXPECT_EQ(ev.contractViolations, 0);
  }
}

TEST(BnbSearch, LeavesTheRegionWhenNothingBeatsTheStartingBound) {
  for (Loop loop : kLoops) {
    SCOPED_TRACE(name(loop));
    ScriptedEvaluator ev(kHandScene);
    ev.logQueries = true;
    const Outcome r = search(loop, ev, 2, 0, kCircle);
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(SameRegion(r.region, kCircle));
    EXPECT_GT(ev.lowerCalls, 1);  // it searched, and met 2 without beating it
    EXPECT_TRUE(std::any_of(ev.lowerLog.begin(), ev.lowerLog.end(),
                            [](const surnel_test::LowerQuery& q) { return q.result == 2; }));
    EXPECT_EQ(r.out, "");
  }
}

TEST(BnbSearch, StopsInTheIterationThatMeetsTheGap) {
  // Every centre matches both sets: the first state raises the best count
  // to its own bound and, with gap 0, ends the search at once.
  const Sets whole = {{{0, kFullCircle}}, {{0, 1.0f}, {1.0f, kFullCircle}}};
  for (Loop loop : kLoops) {
    SCOPED_TRACE(name(loop));
    ScriptedEvaluator ev(whole);
    const Region start{0.5, 2.5};
    const Outcome r = search(loop, ev, 0, 0, start);
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(SameRegion(r.region, start));
    EXPECT_EQ(ev.lowerCalls, 1);
    EXPECT_EQ(ev.upperCalls + ev.upperListCalls, 1);
  }
}

// ---------------------------------------------------------------------------
// Negative and extreme starting bounds and gaps.

TEST(BnbSearch, NegativeBoundAndGapPopAZeroBound) {
  // The first bound, 0, exceeds lwbnd = -1 by more than gap = -1, so a
  // state of bound 0 goes into the empty table and must pop. Its centre
  // count 0 beats -1: the region is recorded, the halves (bound 0) dropped.
  const std::vector<Sets> scenes = {{}, {{}}, {{{1.0f, 1.1f}}}};
  const Region start{2.0, 3.0};
  for (std::size_t s = 0; s < scenes.size(); ++s) {
    for (Loop loop : kLoops) {
      SCOPED_TRACE(testing::Message() << "scene " << s << ", " << name(loop));
      ScriptedEvaluator ev(scenes[s]);
      const Outcome r = search(loop, ev, -1, -1, start);
      EXPECT_EQ(r.count, 0);
      EXPECT_TRUE(SameRegion(r.region, start));
      EXPECT_EQ(ev.lowerCalls, 1);
      EXPECT_EQ(ev.upperCalls + ev.upperListCalls, 3);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(BnbSearch, ExtremeBoundsAndGaps) {
  struct Case {
    int lwbnd;
    int gap;
    int count;
    int iterations;
  };
  // kHandScene: best 2; the centre of [0, 2pi] matches nothing.
  const std::vector<Case> cases = {
      {INT_MIN, 0, 2, 6},        // runs like lwbnd = 0 after the first pop
      {INT_MIN, INT_MIN, 2, 6},  // the gap never ends it; the table runs empty
      {INT_MIN, -1, 2, 6},
      {INT_MIN, INT_MAX, 0, 1},        // the first pop sets 0 and meets the gap
      {INT_MAX, INT_MIN, INT_MAX, 1},  // bound 0 pushed, popped, halves dropped
      {0, INT_MIN, 2, 6},
      {-1, -1, 2, 6},
  };
  for (const auto& c : cases) {
    for (Loop loop : kLoops) {
      SCOPED_TRACE(testing::Message()
                   << "lwbnd " << c.lwbnd << " gap " << c.gap << ", " << name(loop));
      ScriptedEvaluator ev(kHandScene);
      const Outcome r = search(loop, ev, c.lwbnd, c.gap, kCircle);
      EXPECT_EQ(r.count, c.count);
      EXPECT_EQ(ev.lowerCalls, c.iterations);
      EXPECT_EQ(r.out, "");
    }
  }
}

// ---------------------------------------------------------------------------
// Progress lines. Each group of points puts one point into each of
// `per_group` sets, `ulps` float steps apart (every `last_every`-th group
// also one into the last set). No two sets share a point, so no centre
// matches more than one set: from a starting lwbnd of 1 or more the best
// count never moves and nothing is pruned, while every region holding
// points of more than lwbnd sets stays open, giving many cheap iterations.
// The evaluator's snapshots say what each line must show.
Sets point_groups(int groups, int per_group, int ulps, int last_every) {
  Sets sets(static_cast<std::size_t>(per_group));
  const double step = 6.0 / groups;
  for (int k = 0; k < groups; ++k) {
    float p = static_cast<float>(0.1 + k * step);
    for (int g = 0; g < per_group; ++g) {
      if (g + 1 < per_group || k % last_every == 0) sets[g].push_back({p, p});
      for (int u = 0; u < ulps; ++u) p = std::nextafter(p, 10.0f);
    }
  }
  return sets;
}

// The lines the snapshots call for, the best count being `lwbnd` and
// `pruned` states having gone in one prune before the first line.
std::string expected_lines(const ScriptedEvaluator& ev, Loop loop, int lwbnd, std::int64_t pruned) {
  std::ostringstream out;  // default stream format for the region ends
  for (const auto& s : ev.snapshots) {
    // States pushed so far, less the pops so far and the pruned ones.
    const std::int64_t table_size = s.passes - s.call - pruned;
    if (loop == Loop::kPlain) {
      out << "bnb: " << s.call << " lwbnd " << lwbnd << " upbnd " << s.exactUpper << " tablesize "
          << table_size << "\n";
    } else {
      out << "bnb ml: " << s.call << " lwbnd " << lwbnd << " upbnd " << s.exactUpper
          << " table size " << table_size << " state [" << s.region.lw << " " << s.region.up
          << "]\n";
    }
  }
  return out.str();
}

// Adds the centre of `region` as a point to `count` of the sets that meet
// it. The region and every one popped before it keep their bounds (they
// already meet those sets), so the search runs as before up to it, and
// then its centre matches `count` sets.
void add_centre(Sets& sets, const ScriptedEvaluator& ev, const Region& region, int count) {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  for (int i = 0; i < static_cast<int>(sets.size()) && count > 0; ++i) {
    if (ev.meets(i, region)) {
      // In order of lower ends, which spares the evaluator a sort.
      auto& set = sets[static_cast<std::size_t>(i)];
      const auto at = std::lower_bound(set.begin(), set.end(), centre,
                                       [](const FloatInterval& iv, float v) { return iv.lo < v; });
      set.insert(at, FloatInterval{centre, centre});
      --count;
    }
  }
  ASSERT_EQ(count, 0) << "the region meets too few sets";
}

// The second half of a progress test: the region popped at the first line
// now raises the best count to `raised` there; the line shows the raised
// count and the table after the prune. The search ends with an empty table
// and no other prune, so what was pushed and never popped was pruned then.
void check_raising_line(Loop loop, Sets sets, const ScriptedEvaluator& first, int lwbnd, int raised,
                        int buckets) {
  SCOPED_TRACE(name(loop));
  ASSERT_FALSE(first.snapshots.empty());
  const Region popped = first.snapshots[0].region;
  add_centre(sets, first, popped, raised);
  ScriptedEvaluator ev(sets);
  ev.snapshotEvery = first.snapshotEvery;
  const Outcome r = search(loop, ev, lwbnd, 0, kCircle, buckets);
  EXPECT_EQ(r.count, raised);
  EXPECT_TRUE(SameRegion(r.region, popped));
  ASSERT_FALSE(ev.snapshots.empty());
  EXPECT_TRUE(SameRegion(ev.snapshots[0].region, popped));
  const std::int64_t pruned = ev.passes - ev.lowerCalls;
  EXPECT_GT(pruned, 0);
  EXPECT_EQ(r.out, expected_lines(ev, loop, raised, pruned));
}

TEST(BnbProgress, PlainSearchWritesALineEveryMillionIterations) {
  // Five sets, lwbnd 2, gap 1: the line at 1,000,000 pops a region of
  // bound 4, neither the first bound 5 nor lwbnd + 1; the first pop of a
  // bound 3 ends the search some 86,000 iterations later.
  const Sets sets = point_groups(200000, 5, 2, 1);
  ScriptedEvaluator ev(sets);
  ev.snapshotEvery = 1000000;
  const Outcome r = search(Loop::kPlain, ev, 2, 1, kCircle, 20000);
  EXPECT_EQ(r.count, 2);
  EXPECT_TRUE(SameRegion(r.region, kCircle));
  ASSERT_GT(ev.lowerCalls, 1000000) << "scene too small for a line";
  ASSERT_EQ(ev.snapshots.size(), static_cast<std::size_t>(ev.lowerCalls / 1000000));
  EXPECT_EQ(r.out, expected_lines(ev, Loop::kPlain, 2, 0));
  EXPECT_EQ(r.out.rfind("bnb: 1000000 lwbnd 2 upbnd 4 tablesize ", 0), 0u) << r.out;

  check_raising_line(Loop::kPlain, sets, ev, 2, 3, 20000);
}

TEST(BnbProgress, MatchListSearchWritesALineEveryHundredThousandIterations) {
  // Three sets, lwbnd 1: about 336,000 iterations; the first line pops a
  // region of bound 3, the later ones regions of bound 2.
  const Sets sets = point_groups(50000, 3, 8, 3);
  ScriptedEvaluator ev(sets);
  ev.snapshotEvery = 100000;
  const Outcome r = search(Loop::kMatchList, ev, 1, 0, kCircle, 5000);
  EXPECT_EQ(r.count, 1);
  ASSERT_GE(ev.lowerCalls, 300000) << "scene too small for three lines";
  ASSERT_EQ(ev.snapshots.size(), static_cast<std::size_t>(ev.lowerCalls / 100000));
  EXPECT_EQ(r.out, expected_lines(ev, Loop::kMatchList, 1, 0));
  EXPECT_EQ(r.out.rfind("bnb ml: 100000 lwbnd 1 upbnd 3 table size ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nbnb ml: 200000 lwbnd 1 upbnd 2 table size "), std::string::npos);
  EXPECT_EQ(ev.contractViolations, 0);

  check_raising_line(Loop::kMatchList, sets, ev, 1, 2, 5000);

  // Without lists the match-list search expands the same regions and
  // writes the same lines.
  ScriptedEvaluator implicit(sets);
  implicit.snapshotEvery = 100000;
  const Outcome i = search(Loop::kImplicitLists, implicit, 1, 0, kCircle, 5000);
  EXPECT_EQ(implicit.lowerCalls, ev.lowerCalls);
  EXPECT_EQ(implicit.upperListCalls + implicit.lowerListCalls + implicit.sizeCalls, 0);
  EXPECT_EQ(i.out, r.out);

  // The plain search over the same scene passes 100,000 iterations silently.
  ScriptedEvaluator plain(sets);
  const Outcome p = search(Loop::kPlain, plain, 1, 0, kCircle, 5000);
  EXPECT_EQ(plain.lowerCalls, ev.lowerCalls);
  EXPECT_EQ(p.out, "");
}

// ---------------------------------------------------------------------------
// Random scenes: per set up to three closed intervals between points of a
// coarse grid (shared and touching ends, single points), some empty sets
// and some whole circles.
Sets random_sets(std::mt19937& rng) {
  static const int kGrids[] = {48, 64, 100};
  const int grid = kGrids[rng() % 3];
  const auto at = [grid](int k) {
    return k >= grid ? kFullCircle : static_cast<float>(k * kTwoPi / grid);
  };
  Sets sets(rng() % 13);
  for (auto& set : sets) {
    const unsigned kind = rng() % 20;
    if (kind < 2) continue;  // empty: never matched
    if (kind == 2) {
      set.push_back({0, kFullCircle});
      continue;
    }
    const int intervals = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < intervals; ++i) {
      const int a = static_cast<int>(rng() % grid);
      const int length = rng() % 4 == 0 ? 0 : static_cast<int>(rng() % (grid / 3));
      // Now and then the interval starts one float after a grid point,
      // touching any interval that ends there.
      const float lo = rng() % 8 == 0 ? std::nextafter(at(a), 10.0f) : at(a);
      set.push_back({lo, std::max(lo, at(std::min(grid, a + length)))});
    }
  }
  return sets;
}

Region random_start(std::mt19937& rng) {
  if (rng() % 3 != 0) return kCircle;
  std::uniform_real_distribution<double> u(0, kTwoPi);
  double a = u(rng), b = u(rng);
  if (a > b) std::swap(a, b);
  return Region{a, b};
}

TEST(BnbProgress, AContextWithoutAProgressStreamGetsNoLineAndTheSameResult) {
  // A worker's context: the lines of the loops go nowhere, nothing else
  // changes. The scenes of the two tests above, one line or more each.
  struct Case {
    Loop loop;
    Sets sets;
    int lwbnd, gap, buckets;
  };
  const Case cases[] = {{Loop::kPlain, point_groups(200000, 5, 2, 1), 2, 1, 20000},
                        {Loop::kMatchList, point_groups(50000, 3, 8, 3), 1, 0, 5000},
                        {Loop::kImplicitLists, point_groups(50000, 3, 8, 3), 1, 0, 5000}};
  const std::atomic<bool> cancel{false};
  const reg::RunContext worker = reg::worker_context(cancel);
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.loop));
    ScriptedEvaluator here(c.sets), there(c.sets);
    const Outcome expected = search(c.loop, here, c.lwbnd, c.gap, kCircle, c.buckets);
    ASSERT_FALSE(expected.out.empty()) << "scene too small for a line";
    Outcome got;
    {
      const reg::RunContextScope scope(worker);
      got = search(c.loop, there, c.lwbnd, c.gap, kCircle, c.buckets);
    }
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.count, expected.count);
    EXPECT_TRUE(SameRegion(got.region, expected.region));
    EXPECT_EQ(there.lowerCalls, here.lowerCalls);
  }
}

TEST(BnbSearchProperty, BothLoopsFollowTheModelAndFindTheBest) {
  int searched = 0, beaten = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const Sets sets = random_sets(rng);
    const Region start = random_start(rng);
    const ScriptedEvaluator probe(sets);
    const int best = true_max(probe, start);
    const int meeting = probe.upper(start, -1);  // sets meeting the start region
    const std::vector<std::pair<int, int>> bounds = {
        {0, 0},
        {1, 0},
        {0, 1},
        {2, 1},
        {-1, -1},
        {0, -1},
        {-1, 0},
        {best - 1, 0},
        {best, 0},
        {best + 1, -2},
        {INT_MIN, 0},
        {INT_MIN, INT_MIN},
        {INT_MIN, INT_MAX},
        {INT_MAX, INT_MIN},
        {best - 2, 1},
    };
    for (const auto& lg : bounds) {
      const int lwbnd = lg.first, gap = lg.second;
      SCOPED_TRACE(testing::Message() << "seed " << seed << " sets " << sets.size() << " lwbnd "
                                      << lwbnd << " gap " << gap);
      const Model m = model_search(probe, lwbnd, gap, start);
      ASSERT_TRUE(m.ended);
      const std::int64_t splits =
          static_cast<std::int64_t>(m.expanded.size()) - (m.stoppedAtGap ? 1 : 0);
      Outcome runs[3];
      for (Loop loop : kLoops) {
        SCOPED_TRACE(name(loop));
        ScriptedEvaluator ev(sets);
        ev.logQueries = true;
        ev.lowerBudget = 1000000;
        Outcome r{};
        ASSERT_NO_THROW(r = search(loop, ev, lwbnd, gap, start, static_cast<int>(seed % 12)));
        runs[static_cast<int>(loop)] = r;
        ASSERT_EQ(r.count, m.count);
        ASSERT_TRUE(SameRegion(r.region, m.region));
        ASSERT_TRUE(same_regions(expanded(ev), m.expanded))
            << ev.lowerLog.size() << " expanded, model " << m.expanded.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ev.contractViolations, 0);
        EXPECT_EQ(ev.sweepCalls + ev.lowerMaskCalls, 0);
        if (loop != Loop::kMatchList) {
          EXPECT_EQ(ev.upperCalls, 1 + 2 * splits);
          EXPECT_EQ(ev.upperListCalls + ev.lowerListCalls + ev.sizeCalls, 0);
        } else {
          EXPECT_EQ(ev.upperListCalls, 1 + 2 * splits);
          EXPECT_EQ(ev.lowerListCalls, ev.lowerCalls);
          EXPECT_EQ(ev.upperCalls, 0);
          EXPECT_EQ(ev.sizeCalls, 1);
          // Each state's list is exactly the sets meeting its region, in
          // increasing order (the first list too, when its bound was exact).
          if (lwbnd < meeting) {
            for (const auto& q : ev.lowerLog) {
              std::vector<int> meets;
              for (int i = 0; i < static_cast<int>(sets.size()); ++i) {
                if (ev.meets(i, q.region)) meets.push_back(i);
              }
              ASSERT_EQ(q.list, meets);
            }
          }
        }
        // The region is the first one expanded that reached the count.
        if (r.count > lwbnd) {
          const auto first =
              std::find_if(ev.lowerLog.begin(), ev.lowerLog.end(),
                           [&](const surnel_test::LowerQuery& q) { return q.result == r.count; });
          ASSERT_NE(first, ev.lowerLog.end());
          EXPECT_TRUE(SameRegion(r.region, first->region));
          EXPECT_EQ(probe.countAt(static_cast<float>((r.region.lw + r.region.up) * 0.5)), r.count);
        } else {
          EXPECT_TRUE(SameRegion(r.region, start));
        }
      }
      for (const Outcome& r : runs) {
        EXPECT_EQ(r.count, runs[0].count);
        EXPECT_TRUE(SameRegion(r.region, runs[0].region));
      }
      // A gap of 0 or below leaves no region that could beat the result.
      if (gap <= 0) {
        EXPECT_EQ(m.count, std::max(lwbnd, best));
      } else if (lwbnd <= best) {
        EXPECT_GE(static_cast<std::int64_t>(m.count) + gap, best);
      }
      ++searched;
      if (m.count > lwbnd && lwbnd >= 0) ++beaten;
    }
  }
  // The scenes must exercise real searches, not just early returns.
  EXPECT_GT(beaten, searched / 4) << beaten << " of " << searched;
}

}  // namespace
