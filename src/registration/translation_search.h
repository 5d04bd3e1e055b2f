// The search over a turn about z and a translation within bounds: a global,
// best-first branch and bound over boxes of translations, each box bounded
// and its centre scored by the box scorer, the boxes of a round on worker
// threads.
//
// The bounds are cut into a grid of cells whose half-diagonal is at most
// the resolution (about cubic, as few as that allows). Boxes are ranges of
// cells; a box is split across its longer edges until it is one cell.
// Cells whose bound still tops the best count are split further, in halves,
// down to kRefineLevels halvings below the resolution (half the
// resolution): the floor. Once no box above the floor tops the best count,
// the floor cells still open are cut further for the certificate alone
// (bounded, never scored: certificate_bound.h), and the certificate is the
// largest bound left. Those cuts share the workers with the runner-up's
// search (see RunnerUp), the two advanced as each would be alone.
//
// The next round also runs a local search (steps in translation and turn,
// then the exact best turn at the translation reached) from the few best
// centres of a round that beat the best count, or that are centres of boxes
// too wide for a bound; its count, reached at a pose in the bounds, is a
// lower bound like any centre's.
//
// Every box of a round is scored against the best count known when the
// round started, and the results are taken in a fixed order, so the result
// does not depend on the number of threads or on their timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/circle.h"

namespace reg {
namespace registration {

// Halvings below the resolution down to which the cells that still top the
// best count are refined.
constexpr int kRefineLevels = 1;

struct Settings {
  double th = 0.0;
  double bounds[3][2] = {{0, 0}, {0, 0}, {0, 0}};  // [min max] per axis x, y, z
  double resolution = 0.0;                         // > 0
  int gap = 0;                                     // >= 0
  int threads = 1;                                 // >= 1
  double time_limit = 0.0;                         // seconds; infinity: none
  // The runner-up keeps at least this distance (in the unit of the points)
  // or this turn (radians) away from the answer.
  double runner_up_distance = 1.0;
  double runner_up_turn = 5.0 * kPi / 180.0;
  // False: no runner-up is sought (Result::runner_up stays empty), for a
  // caller that does not report it.
  bool seek_runner_up = true;
  bool verbose = false;
};

// What a progress line says.
struct Progress {
  double seconds;
  std::int64_t open;  // boxes open
  int best;
  int certificate;
  double ruled_out;  // share of the bounds' volume ruled out, in [0, 1]
  bool last;         // the line at the end
};

// Interrupted: only in the result so far of a search that an exception
// ended (see search).
enum class Stopped { Done = 0, TimeLimit = 1, Interrupted = 2 };

// Where a call's time went, summed over the worker threads, and the boxes
// by their reach: each level holds the boxes whose larger half-extent
// (horizontal half-diagonal or half-height) is at most th * 2^level, the
// last every wider one.
struct Level {
  std::int64_t boxes = 0;
  std::int64_t bounded = 0;  // boxes given a bound of their own
  std::int64_t pruned = 0;   // of those, ruled out by it without a count
  std::int64_t ties = 0;     // bound at least kTieShareOfBest of the best count
  std::int64_t pairs = 0;    // candidate pairs of the bounded boxes
  double bound_seconds = 0.0;
  double count_seconds = 0.0;
};

struct Profile {
  double bound_seconds = 0.0;  // bounds of boxes
  double count_seconds = 0.0;  // exact best turns at box centres
  double local_seconds = 0.0;  // the local searches
  double busy_seconds = 0.0;   // workers running jobs
  double round_seconds = 0.0;  // wall time of the rounds, times the threads
  std::vector<Level> levels;   // kProfileLevels + 1 entries once searched
};

constexpr double kTieShareOfBest = 0.98;
// Levels of Profile below the one of every wider box.
constexpr int kProfileLevels = 6;

// The best pose found at least the runner-up's distance or turn away from
// the answer, and a bound no such pose exceeds: sought only as far as it
// takes to show that it stays below kRunnerUpShare of the answer's count
// (or to see that it does not), so that bound is at least that share;
// or below the count, once it has scored an eighth as many boxes as the
// search; or until the open cells at the floor hold the bound up. At most
// half as many boxes as the search scored (finished false past them, or
// past the time limit: the bound still holds).
struct RunnerUp {
  int count = 0;
  int bound = 0;
  double angle = 0.0;
  double t[3] = {0, 0, 0};
  std::int64_t boxes = 0;  // scored in seeking it
  double seconds = 0.0;    // spent in seeking it
  bool finished = true;    // false: stopped by the time limit or its boxes (bound still holds)
};

// A cell at the floor whose bound still tops the count: its translations,
// [lo, hi] per axis, and its bound.
struct OpenCell {
  double lo[3];
  double hi[3];
  int ub;
};

struct Result {
  int count = 0;       // points of A matched at (angle, t)
  double angle = 0.0;  // radians in [0, 2 pi)
  double t[3] = {0, 0, 0};
  int certificate = 0;     // no pose in the bounds matches more
  std::int64_t boxes = 0;  // scored (the certificate's cuts below the floor not among them)
  std::int64_t open = 0;   // boxes whose bound still tops count + gap, those cuts included
  Stopped stopped = Stopped::Done;
  // Share of the centres scored whose count reaches kFlatShareOfBest of
  // the count: near 1 when most translations tried do about as well as
  // the best (the ground, or a repeated structure, decides).
  double flat_share = 0.0;
  RunnerUp runner_up;
  Profile profile;
  // The floor cells left open when the search proper ends, the highest
  // bound first: what holds the certificate up.
  std::vector<OpenCell> open_cells;
};

constexpr double kRunnerUpShare = 0.9;

// A centre whose count is within this share of the best counts as
// reaching it, for flat_share.
constexpr double kFlatShareOfBest = 0.9;
// Fewer centres scored than this say nothing of the kind: flat_share is 0.
constexpr std::size_t kFlatCentres = 32;

// Searches X (n points) turned and moved onto Y (m points), both 3 x k
// column-major and finite. report is called on the calling thread with a
// line at least every second while verbose, and poll (the host's Ctrl-C
// check, which throws to end the call) every few tens of milliseconds;
// every other piece of work runs on settings.threads worker threads.
// Throws std::bad_alloc when memory runs out on any thread. Whatever ends
// the search by an exception (poll's Ctrl-C among them), so_far, when not
// null, is first set to the best pose found until then, with a
// certificate that holds for the boxes not yet ruled out and stopped
// Interrupted.
Result search(const double* X, std::int64_t n, const double* Y, std::int64_t m,
              const Settings& settings, const std::function<void(const Progress&)>& report,
              const std::function<void()>& poll, Result* so_far = nullptr);

}  // namespace registration
}  // namespace reg
