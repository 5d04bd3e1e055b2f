#include "registration/translation_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "registration/box_scorer.h"
#include "registration/centre_count.h"
#include "registration/certificate_bound.h"
#include "registration/occupancy_bound.h"
#include "registration/worker_pool.h"

namespace reg {
namespace registration {
namespace {

// Boxes whose reach (half-diagonal across, half-height up) is at most this
// many th get a bound of their own; wider ones reach over most of the
// scene, their bound would prune little, and they keep their parent's.
// Wide bounds need it this high: at 4 th, a pair of real scans with bounds
// of +-15 m bounded 25,000 boxes of reach 0.4 m from scratch and ruled out
// all but 12; at 16 th, 512 boxes of reach 1.6 m ruled out all but 17.
constexpr double kBoundReach = 16.0;
// A box with no pairs of its parent's is bounded first by the occupancy of
// B about its centre (occupancy_bound.h), which needs no pairs; above this
// many th only by that: the bound over pairs would cost millions of them
// and prune little more. On the courtyards of scripts/bench-register (th
// 0.17 to 0.53 m) wide bounds over pairs took more than they saved.
constexpr double kFineBoundReach = 4.0;
// Such a fine box is first tried against a coarser occupancy: rings and
// bands of kCoarseCell th and a kCoarseSectors-th of the sectors. Each of
// its cells and sectors holds whole ones of the finer occupancy, so its
// bound is the looser, and it only rules a box out (below the same stop):
// a box it leaves open is bounded as before, and the search's result is
// the same. It costs about a third as much and rules out most of the boxes
// of 2 to 4 th on wide bounds (on a built area at +-15 m, 22 % less time
// in their bounds); coarser still, it rules out too few.
constexpr double kCoarseCell = 2.0;
constexpr int kCoarseSectors = 2;
// Boxes whose reach is above this many th start a local search from their
// centre: it finds good counts early where the boxes are still coarse.
constexpr double kLocalStartReach = 4.0;
// The runner-up scores at least this many boxes, or half as many as the
// search did, whichever is more; then it stops with the bound it has.
constexpr std::int64_t kRunnerUpLeastBoxes = 64;
// Once the runner-up's bound is below the answer's count (the answer is
// proven unique) it stops, past this share of the search's boxes: further
// boxes would only widen the lead, at up to half the search's work.
constexpr double kRunnerUpUniqueShare = 0.125;
// Once the search is done, the floor cells it left open are split further
// for the certificate alone, best first, down to this many halvings below
// the floor: each part is bounded, none counted, so the pose and its count
// stay the search's. At the floor the bound is loose mostly because each
// point of A may take its own translation anywhere in the cell (far more
// than the turn bins or the disc about the cell cost: BENCHMARKS.md), and
// each halving about halves that freedom.
constexpr int kCertificateLevels = 2;
// The cuts bound at most this share of the search's boxes in all (a cut
// bounds its part and each half; at least kCertificateLeastBounds), so
// that they cost a fraction of the search; then the certificate is the
// highest bound left. kCertificateRound parts are cut a round.
constexpr double kCertificateShare = 0.25;
constexpr std::int64_t kCertificateLeastBounds = 64;
constexpr std::size_t kCertificateRound = 32;
// A child in a round that no parent's split made.
constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
// Boxes taken from the top per round, and the children a round stops
// growing at: enough jobs for every core, and enough that the last jobs of
// a round leave few of them idle (on a built area at +-15 m, 15 threads
// idle 12 % of the rounds at 16 boxes, 7 % at 32); fixed, so that the
// order of the search does not depend on the number of threads. The
// runner-up's rounds stay smaller: it stops on a share of the boxes
// scored, and a round is what it may overshoot by.
struct RoundSize {
  std::size_t boxes;
  std::size_t jobs;
};
constexpr RoundSize kSearchRound{32, 192};
constexpr RoundSize kRunnerUpRound{16, 96};
// Candidate pairs kept with an open box for its children, per box and in
// all: beyond that, children find theirs anew from the points.
constexpr std::int64_t kKeptPairsPerBox = std::int64_t{1} << 22;
constexpr std::int64_t kKeptPairsInAll = std::int64_t{1} << 27;
// Seconds between two looks of the calling thread while workers run, and
// between two progress lines.
constexpr double kLookStep = 0.05;
constexpr double kProgressStep = 1.0;
// The local search from a promising pose (see below): its first step in
// translation, in cells at the resolution, the smallest, in th, the most
// poses it counts, and the points of A it steers by (every k-th, at most
// that many), so that it costs less than a box. It ends with the exact
// best turn at the translation reached: a count reached at a pose in the
// bounds, so a lower bound like any centre's, and a nearly exact one early
// rules out far more turns and boxes.
constexpr double kLocalFirstStep = 0.5;
constexpr double kLocalLastStep = 1.0 / 32.0;
constexpr int kLocalPoses = 400;
constexpr std::int64_t kLocalSample = 2048;
// The local search runs from the centres of a round that beat the best
// known before it, and from those of boxes wider than kLocalStartReach,
// the highest counts first, at most this many (on separate workers):
// a few starts find the best region sooner than one. From a wide box it
// starts with steps as wide as the box, so that it covers the box.
constexpr std::size_t kLocalStarts = 4;

// Where a local search starts, and its first step as a multiple of the
// smallest first step (kLocalFirstStep cells).
struct Start {
  int count;
  double angle;
  double t[3];
  double scale;
};

struct Box {
  std::int64_t first[3];
  std::int64_t past[3];
  int ub = 0;
  int count = 0;
  std::int64_t id = 0;
  std::unique_ptr<PairList> pairs;
  // The open turns when pairs was let go (kept apart, being small).
  std::vector<std::uint64_t> open_turns;
  // While the runner-up is sought: ub still counts the answer's turns; the
  // box is bounded again over the others, whole, before it is split.
  bool bound_again = false;
};

// Lets the pairs of a box go, keeping its open turns.
void drop_pairs(std::unique_ptr<PairList>& pairs, std::vector<std::uint64_t>& open_turns) {
  if (!pairs) return;
  open_turns = std::move(pairs->open_turns);
  pairs.reset();
}

// Heap order: the highest bound on top, then the highest centre count,
// then the oldest.
bool lower_priority(const Box& p, const Box& q) {
  if (p.ub != q.ub) return p.ub < q.ub;
  if (p.count != q.count) return p.count < q.count;
  return p.id > q.id;
}

struct Grid {
  double origin[3];
  double fine_size[3];    // edge of the finest cell per axis (0 on a fixed axis)
  std::int64_t cells[3];  // cells at the resolution
  std::int64_t unit[3];   // finest cells per cell at the resolution
  double total_volume;    // in finest cells
};

Grid make_grid(const Settings& settings) {
  Grid grid;
  int free_axes = 0;
  for (int k = 0; k < 3; ++k) {
    if (settings.bounds[k][1] > settings.bounds[k][0]) ++free_axes;
  }
  const double edge = 2.0 * settings.resolution / std::sqrt(std::max(1, free_axes));
  grid.total_volume = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double width = settings.bounds[k][1] - settings.bounds[k][0];
    grid.origin[k] = settings.bounds[k][0];
    if (width > 0) {
      grid.cells[k] = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(width / edge)));
      grid.unit[k] = std::int64_t{1} << kRefineLevels;
      grid.fine_size[k] = width / static_cast<double>(grid.cells[k] * grid.unit[k]);
    } else {
      grid.cells[k] = 1;
      grid.unit[k] = 1;
      grid.fine_size[k] = 0.0;
    }
    grid.total_volume *= static_cast<double>(grid.cells[k] * grid.unit[k]);
  }
  return grid;
}

struct Geometry {
  double centre[3];
  Reach reach;
};

Geometry geometry_of(const Grid& grid, const Box& box) {
  Geometry g;
  double half[3];
  for (int k = 0; k < 3; ++k) {
    const double lo = grid.origin[k] + static_cast<double>(box.first[k]) * grid.fine_size[k];
    const double hi = grid.origin[k] + static_cast<double>(box.past[k]) * grid.fine_size[k];
    g.centre[k] = (lo + hi) * 0.5;
    half[k] = (hi - lo) * 0.5;
  }
  g.reach = Reach{std::hypot(half[0], half[1]), half[2]};
  return g;
}

double volume_of(const Box& box) {
  double v = 1.0;
  for (int k = 0; k < 3; ++k) v *= static_cast<double>(box.past[k] - box.first[k]);
  return v;
}

bool within(const Box& box, const Box& outer) {
  for (int k = 0; k < 3; ++k) {
    if (box.first[k] < outer.first[k] || box.past[k] > outer.past[k]) return false;
  }
  return true;
}

bool splittable(const Box& box) {
  for (int k = 0; k < 3; ++k) {
    if (box.past[k] - box.first[k] > 1) return true;
  }
  return false;
}

// Splits the longer edges in two: those at least half as long as the
// longest that can be split, so that boxes stay about cubic. Above the
// resolution only on cell boundaries, so that the cells come out whole;
// below it in halves. Children in a fixed order.
std::vector<Box> split(const Grid& grid, const Box& box) {
  std::int64_t span[3];
  bool coarse = false;
  for (int k = 0; k < 3; ++k) {
    span[k] = box.past[k] - box.first[k];
    if (span[k] > grid.unit[k]) coarse = true;
  }
  bool candidate[3];
  double longest = 0.0;
  for (int k = 0; k < 3; ++k) {
    candidate[k] = coarse ? span[k] > grid.unit[k] : span[k] > 1;
    if (candidate[k]) {
      longest = std::max(longest, static_cast<double>(span[k]) * grid.fine_size[k]);
    }
  }
  int axes[3];
  std::int64_t mid[3];
  int k_axes = 0;
  for (int k = 0; k < 3; ++k) {
    if (candidate[k] && static_cast<double>(span[k]) * grid.fine_size[k] >= longest * 0.5) {
      axes[k_axes++] = k;
      mid[k] = coarse ? box.first[k] + grid.unit[k] * (span[k] / grid.unit[k] / 2)
                      : box.first[k] + span[k] / 2;
    }
  }
  std::vector<Box> children(std::size_t{1} << k_axes);
  for (std::size_t j = 0; j < children.size(); ++j) {
    Box& child = children[j];
    for (int k = 0; k < 3; ++k) {
      child.first[k] = box.first[k];
      child.past[k] = box.past[k];
    }
    for (int b = 0; b < k_axes; ++b) {
      const int axis = axes[b];
      if (j & (std::size_t{1} << b)) {
        child.first[axis] = mid[axis];
      } else {
        child.past[axis] = mid[axis];
      }
    }
  }
  return children;
}

// One box to score and what came of it, or (without box) the local search
// from a pose: probe, angle and count on the way in and on the way out.
struct Job {
  Box* box = nullptr;
  double probe[3] = {0, 0, 0};
  double scale = 1.0;
  const PairList* parent_pairs = nullptr;
  const std::vector<std::uint64_t>* parent_open_turns = nullptr;  // without parent_pairs
  int parent_ub = 0;
  // Results.
  int ub = 0;
  int count = -1;  // -1: not scored (the bound ruled the box out)
  double angle = 0.0;
  std::unique_ptr<PairList> pairs;
  std::vector<std::uint64_t> open_turns;  // the open turns, when pairs is let go
  // While the runner-up is sought: the box lies within the distance of the
  // answer (its bound counts only the turns away from the answer's, and
  // its centre is not counted), or only its centre does (not counted).
  bool near = false;
  bool centre_near = false;
  const std::vector<std::uint64_t>* far_turns = nullptr;  // with near
  const TurnWindow* window = nullptr;                     // the answer's turns, closed
  // Where its time went, and the candidate pairs of its bound.
  double bound_seconds = 0.0;
  double count_seconds = 0.0;
  std::int64_t bound_pairs = 0;
};

double seconds_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// What a worker keeps between jobs.
struct WorkerScratch {
  CentredB frame;
  ScorerScratch work;
  PairList centre_pairs;
  PartScratch parts;  // for the certificate's cuts below the floor
  CentreScratch centre;
  RingOccupancy occupancy;
  OccupancyScratch occupancy_work;
  std::vector<std::uint64_t> occupancy_open;
  std::vector<std::int32_t> occupancy_points;  // the points of A that reach an open turn
};

// What the local search needs besides the clouds.
struct LocalSearchFrame {
  const std::vector<double>* sample;  // 3 x k, of A
  const PointGrid* grid;
  double bounds[3][2];
  double step[4];  // first steps along x, y, z (0 on a fixed axis) and in angle
  double last;     // the smallest, as a share of the first
};

// From the pose in job: steps to the best of its neighbours a step away
// along each axis and in angle while one matches more of the sample,
// halving the steps when none does; then the best turn at the translation
// reached, whose count is exact.
void local_search(const double* X, const CloudA& a, const double* Y, std::int64_t m, double th,
                  const LocalSearchFrame& f, const CancelFlag& cancel, WorkerScratch& space,
                  Job& job) {
  double pose[4] = {job.probe[0], job.probe[1], job.probe[2], job.angle};
  const double* sample = f.sample->data();
  const auto k = static_cast<std::int64_t>(f.sample->size() / 3);
  int best = count_at(sample, k, *f.grid, th, pose[3], pose, cancel);
  double scale = job.scale;
  int poses = 0;
  while (scale >= f.last && poses < kLocalPoses) {
    if (cancel.load(std::memory_order_relaxed)) return;
    double top_pose[4];
    int top = best;
    for (int axis = 0; axis < 4; ++axis) {
      if (f.step[axis] <= 0.0) continue;
      for (int sign = -1; sign <= 1; sign += 2) {
        double at[4] = {pose[0], pose[1], pose[2], pose[3]};
        at[axis] += sign * scale * f.step[axis];
        if (axis < 3) {
          at[axis] = std::min(f.bounds[axis][1], std::max(f.bounds[axis][0], at[axis]));
          if (at[axis] == pose[axis]) continue;
        }
        ++poses;
        const int count = count_at(sample, k, *f.grid, th, at[3], at, cancel);
        if (count > top) {
          top = count;
          std::copy(at, at + 4, top_pose);
        }
      }
    }
    if (top > best) {
      best = top;
      std::copy(top_pose, top_pose + 4, pose);
    } else {
      scale *= 0.5;
    }
  }
  const Reach centre_reach{0.0, 0.0};
  centre_b(Y, m, pose, true, th, space.frame);
  generate_pairs(a, space.frame, th, centre_reach, cancel, space.centre_pairs);
  const TurnCount stab = count_centre(X, a, Y, space.frame, pose, th, space.centre_pairs, nullptr,
                                      false, cancel, space.centre);
  for (int q = 0; q < 3; ++q) job.probe[q] = pose[q];
  job.count = stab.count;
  job.angle = stab.angle;
}

// The bound of a box with no pairs of a parent to start from, over the
// turns open in above: first the occupancy bound, which needs no pairs and
// rules out most such boxes (false; a point is scored whatever its
// bound); then, when fine, the bound over the pairs of the points of A it
// leaves reaching an open turn, into list; otherwise the turns it leaves
// open go to the children (list let go).
// space.frame is B seen from the box's centre; left with its bands, for
// the count at the centre.
bool bound_without_pairs(const CloudA& a, const std::vector<std::int32_t>& order, const Geometry& g,
                         double th, int bins, int keep_above, bool fine, bool point,
                         const std::vector<std::uint64_t>& above, const CancelFlag& cancel,
                         WorkerScratch& space, Job& job, std::unique_ptr<PairList>& list) {
  // Stopped early only below the runner-up's share of the best, so that
  // the runner-up need not bound again the boxes it rules out.
  const int stop_at = job.far_turns != nullptr || point
                          ? keep_above
                          : static_cast<int>(std::floor(kRunnerUpShare * keep_above));
  const int sectors = occupancy_sectors(a, th, g.reach, bins);
  if (fine && !point) {
    occupy(space.frame, kCoarseCell * th, std::max(64, sectors / kCoarseSectors), space.occupancy);
    const int coarse =
        occupancy_bound(a, order, space.occupancy, th, g.reach, above, bins, keep_above, cancel,
                        space.occupancy_work, stop_at, space.occupancy_open);
    if (coarse <= stop_at) {
      job.ub = std::min(job.ub, coarse);
      return false;
    }
  }
  occupy(space.frame, th, sectors, space.occupancy);
  job.ub = std::min(job.ub, occupancy_bound(a, order, space.occupancy, th, g.reach, above, bins,
                                            keep_above, cancel, space.occupancy_work, stop_at,
                                            space.occupancy_open, &space.occupancy_points));
  if (job.ub <= keep_above && !point) return false;
  band_b(th, space.frame);
  if (fine) {
    job.ub = std::min(job.ub, bound_box_generated_for(a, space.occupancy_points, space.frame, th,
                                                      g.reach, space.occupancy_open, bins,
                                                      keep_above, cancel, space.work, *list));
    return job.ub > keep_above || point;
  }
  job.open_turns = space.occupancy_open;
  list.reset();
  return true;
}

// Heap order of the parts cut for the certificate: the highest bound on
// top, then the oldest.
bool lower_part(const Part& p, const Part& q) {
  if (p.ub != q.ub) return p.ub < q.ub;
  return p.id > q.id;
}

// How a box is scored, by its reach: with a bound of its own (else it
// keeps its parent's), with the bound over pairs when it has none of its
// parent's (fine), and as one translation (point: its bound is its best
// turn's, and it is counted whatever its bound).
struct BoxKind {
  bool bounded;
  bool fine;
  bool point;
};

BoxKind kind_of(const Geometry& g, double th) {
  BoxKind kind;
  kind.bounded = std::max(g.reach.rho, g.reach.h) <= kBoundReach * th;
  kind.fine = std::max(g.reach.rho, g.reach.h) <= kFineBoundReach * th;
  kind.point = g.reach.rho == 0.0 && g.reach.h == 0.0;
  return kind;
}

// The turns a box within the distance of the answer is bounded over: those
// away from the answer's that its parent left open.
std::vector<std::uint64_t> near_turns(const Job& job) {
  const std::vector<std::uint64_t>* from =
      job.parent_pairs != nullptr ? &job.parent_pairs->open_turns : job.parent_open_turns;
  std::vector<std::uint64_t> open = *job.far_turns;
  if (from != nullptr && !from->empty()) {
    for (std::size_t w = 0; w < open.size(); ++w) open[w] &= (*from)[w];
  }
  return open;
}

// The bound of a box of its own (kind.bounded), into job.ub: over its
// parent's pairs filtered to its reach when it has them, else by
// bound_without_pairs. Its pairs, if any, go to job.pairs and become the
// source of the centre's; false when the bound rules the box out (its
// centre is then not counted).
bool bound_own(const CloudA& a, const std::vector<std::int32_t>& order, const Geometry& g,
               double th, int bins, int keep_above, BoxKind kind, const CancelFlag& cancel,
               WorkerScratch& space, Job& job, const PairList*& centre_source) {
  auto list = std::make_unique<PairList>();
  std::vector<std::uint64_t> near_open;
  if (job.near) near_open = near_turns(job);
  if (job.parent_pairs != nullptr) {
    job.ub = std::min(job.ub, bound_box_within(a, space.frame, th, g.reach, *job.parent_pairs,
                                               job.near ? near_open : job.parent_pairs->open_turns,
                                               bins, keep_above, cancel, space.work, *list));
  } else {
    const std::vector<std::uint64_t> every_turn;
    const std::vector<std::uint64_t>& above = job.near ? near_open
                                              : job.parent_open_turns != nullptr
                                                  ? *job.parent_open_turns
                                                  : every_turn;
    if (!bound_without_pairs(a, order, g, th, bins, keep_above, kind.fine, kind.point, above,
                             cancel, space, job, list)) {
      return false;
    }
  }
  if (list) {
    job.pairs = std::move(list);
    job.bound_pairs = job.pairs->pairs();
    centre_source = job.pairs.get();
  }
  return job.ub > keep_above || kind.point;
}

// The count at a box's centre, into job: the best turn over the pairs
// within th of the centre, filtered from source (the box's or its
// parent's pairs) or, without, generated from the points. A box that is
// one translation takes the best turn's bound, up to the rounding of the
// sets' ends. Pairs too many to keep are let go, keeping their open turns.
void count_box_centre(const double* X, const CloudA& a, const double* Y, const Geometry& g,
                      double th, bool point, const PairList* source, const CancelFlag& cancel,
                      WorkerScratch& space, Job& job) {
  const Reach centre_reach{0.0, 0.0};
  if (source != nullptr) {
    filter_pairs(a, space.frame, th, centre_reach, *source, cancel, space.centre_pairs);
  } else {
    generate_pairs(a, space.frame, th, centre_reach, cancel, space.centre_pairs);
  }
  const TurnCount stab =
      count_centre(X, a, Y, space.frame, g.centre, th, space.centre_pairs,
                   job.centre_near ? job.window : nullptr, point, cancel, space.centre);
  job.count = stab.count;
  job.angle = stab.angle;
  if (point) job.ub = std::max(stab.count, std::min(job.ub, stab.upper));
  if (job.pairs && job.pairs->pairs() > kKeptPairsPerBox) drop_pairs(job.pairs, job.open_turns);
}

// Scores one job: the local search from its pose, or its box's bound and
// then, unless the bound rules the box out, the count at its centre.
void score(const double* X, const CloudA& a, const std::vector<std::int32_t>& order,
           const double* Y, std::int64_t m, const Grid& grid, double th, int bins, int gap,
           int best, const CancelFlag& cancel, const LocalSearchFrame& frame, WorkerScratch& space,
           Job& job) {
  const auto started = std::chrono::steady_clock::now();
  if (job.box == nullptr) {
    local_search(X, a, Y, m, th, frame, cancel, space, job);
    job.count_seconds = seconds_since(started);
    return;
  }
  const Geometry g = geometry_of(grid, *job.box);
  const BoxKind kind = kind_of(g, th);
  // Bands for pairs generated from the points; bound_without_pairs first
  // needs none.
  centre_b(Y, m, g.centre, job.parent_pairs == nullptr && !kind.bounded, th, space.frame);
  job.ub = job.parent_ub;
  const PairList* centre_source = job.parent_pairs;
  if (kind.bounded) {
    const bool open =
        bound_own(a, order, g, th, bins, best + gap, kind, cancel, space, job, centre_source);
    job.bound_seconds = seconds_since(started);
    if (!open) return;
  }
  const auto counting = std::chrono::steady_clock::now();
  count_box_centre(X, a, Y, g, th, kind.point, centre_source, cancel, space, job);
  job.count_seconds = seconds_since(counting);
}

// What a job is expected to cost, first by its kind, then by its size: a
// local search most (hundreds of poses, then an exact count: several boxes'
// worth), then a box that finds its pairs anew, then a box by the pairs it
// starts from.
std::pair<int, std::int64_t> expected_cost(const Job& job) {
  if (job.box == nullptr) return {2, 0};
  if (job.parent_pairs == nullptr) return {1, 0};
  return {0, job.parent_pairs->pairs()};
}

// The order in which a round's jobs start: the costliest first, so that no
// worker starts a long job while the others run out of work; equal costs
// in the round's order. The order of the results does not change.
std::vector<std::size_t> start_order(const std::vector<Job>& jobs) {
  std::vector<std::size_t> order(jobs.size());
  std::vector<std::pair<int, std::int64_t>> cost(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    order[j] = j;
    cost[j] = expected_cost(jobs[j]);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
    return cost[p] > cost[q] || (cost[p] == cost[q] && p < q);
  });
  return order;
}

// The level of Profile of a box of that reach.
std::size_t level_of(Reach reach, double th) {
  const double widest = std::max(reach.rho, reach.h);
  std::size_t level = 0;
  double top = th;
  while (level < static_cast<std::size_t>(kProfileLevels) && widest > top) {
    ++level;
    top *= 2.0;
  }
  return level;
}

// Every bound and count is at most n, so a gap of n prunes all that a
// larger one does: clamped there (and below INT_MAX - n), best + gap never
// overflows an int, whatever gap the caller gave.
Settings with_gap_in_range(Settings settings, std::int64_t n) {
  const std::int64_t room = std::numeric_limits<int>::max() - n;
  settings.gap = static_cast<int>(
      std::min<std::int64_t>(settings.gap, std::max<std::int64_t>(0, std::min(n, room))));
  return settings;
}

// The boxes of one round: the parents split, their children (and the
// boxes bounded again, children of no parent) and the jobs that score them,
// then the local searches.
struct Round {
  std::vector<Box> parents;
  std::vector<Box> children;
  std::vector<std::size_t> parent_of;  // per child: its parent's place, or kNoParent
  std::vector<Job> jobs;               // one per child, then the local searches
  std::size_t box_jobs = 0;
  int again_top = -1;  // the highest bound of the boxes bounded again
  bool first = false;  // the children are the first boxes, each its own parent
};

// The certificate's cuts below the floor (see kCertificateLevels), a round
// of parts at a time. They depend on nothing the runner-up changes (their
// bound to beat and their budget are fixed when they begin), so their
// rounds share the workers' batches with the runner-up's.
struct Cuts {
  std::vector<Part> parts;  // a heap by lower_part: those still open
  std::int64_t next_id = 0;
  int keep = 0;             // parts bounded at most this are ruled out
  std::int64_t budget = 0;  // bounds in all
  std::int64_t bounded = 0;
  // A cut bounds its part and at most one half per corner.
  std::int64_t cut_bounds = 0;
  std::vector<Part> round;  // the parts being cut, in heap order
  // Per part of the round: its own bound and pairs, and its halves (none
  // kept when that bound rules it out).
  std::vector<int> part_ubs;
  std::vector<PairList> part_pairs;
  std::vector<std::vector<Part>> halves;
  bool running = false;  // false: ended (or never begun)
};

class Search {
 public:
  Search(const double* X, std::int64_t n, const double* Y, std::int64_t m, const Settings& settings,
         const std::function<void(const Progress&)>& report, const std::function<void()>& poll)
      : X_(X),
        Y_(Y),
        n_(n),
        m_(m),
        settings_(with_gap_in_range(settings, n)),
        report_(report),
        poll_(poll),
        grid_(make_grid(settings)),
        a_(cylindrical_a(X, n)),
        order_a_(occupancy_order(a_, settings.th)),
        bins_(turn_bins(a_, settings.th)),
        started_(std::chrono::steady_clock::now()) {}

  Result run();
  // The best so far, for a search an exception ends.
  Result so_far() const;

 private:
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  int certificate() const;
  // The highest bound of the floor cells left open (-1: none).
  int floor_top() const;
  // Boxes whose bound is at most this are ruled out: the best count plus
  // the gap, or while the runner-up is sought, at least the share of the
  // answer's count it must stay below.
  int keep_above() const { return std::max(best_ + settings_.gap, runner_up_floor_); }
  // The calling thread's look while workers run: Ctrl-C, the clock, the
  // progress line. False when the time is up.
  bool between_jobs();
  void print(bool last);
  // What a progress line says now, but for the time.
  Progress progress_line() const;
  void note_centre(const Geometry& g, int count);
  // Adds a scored box to the profile.
  void note_job(const Job& job, const Box& box);
  void keep_open(Box&& box);
  // Counts a box as ruled out, and keeps it for the runner-up.
  void rule_out(Box&& box);
  // Rounds of boxes from the heap (or the root) until nothing can beat the
  // best by more than gap, or the time is up.
  // The boxes of first (when not empty) are scored first, each as its own
  // child, from their bounds. While the certificate's cuts run, each
  // batch also cuts a round of their parts.
  Stopped rounds(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                 const LocalSearchFrame& frame, std::vector<Box> first);
  // The steps of a round. take_boxes rules out what the best rules out
  // and takes the parents off the heap, split into the round's children;
  // false when the rounds end (stopped TimeLimit when the time or the
  // boxes ran out).
  bool take_boxes(Round& round, Stopped& stopped);
  // One job per child, then one per local search started.
  void make_jobs(Round& round);
  // Runs a round's jobs against the best known now (when round is not
  // null) and the parts of a round of cuts (when cuts is not null) as one
  // batch on the workers; false when the time ran out.
  bool run_batch(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                 const LocalSearchFrame& frame, Round* round, Cuts* cuts);
  // A round dropped: its parents and its children of no parent wait again.
  void put_back(Round& round);
  // The scored children in their fixed order: kept open or ruled out.
  void take_results(Round& round);
  // A centre counted: the best, the local searches' starts.
  void take_centre(const Job& done, const Box& box, int best_before);
  // The kLocalStarts highest starts of the next round.
  void keep_best_starts();
  // Once the search is done: the floor cells left open, as parts to cut
  // further for the certificate alone, against the best count plus the
  // gap, into cuts_.
  void begin_cuts();
  // The steps of a round of cuts. take_parts rules out the parts at most
  // keep and takes the round's off the heap; false when the cuts end (at
  // the last level, or out of bounds to spend). put_back_parts: the round
  // dropped (out of time), its parts keep the bounds they had and the cuts
  // end. take_halves: the round's halves that stay open join the heap.
  bool take_parts();
  void put_back_parts();
  void take_halves();
  // The cuts ended: the answer's certificate and open boxes, and the last
  // progress line.
  void end_cuts();
  // Rounds of cuts alone until they end.
  void cut_rounds(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                  const LocalSearchFrame& frame);
  // The best count, with its bound, of the poses at least the distance or
  // the turn away from the answer, from the boxes kept for it, while cuts
  // run beside it (its bound is at most the certificate: taken once the
  // cuts are over).
  void seek_runner_up(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                      const LocalSearchFrame& frame, Result& result);
  // Whether a translation lies within the distance of the answer, and
  // whether all of a box does.
  bool near_answer(const double t[3]) const;
  bool box_near_answer(const Box& box) const;
  // A box of whole cells at the resolution about the answer, wholly near
  // it; false when there is none.
  bool near_cube(Box& cube) const;
  // What the local search starts from, and the best it found.
  LocalSearchFrame local_search_frame() const;
  void take_local_search(const Job& job);
  // The floor cells in the order open_cells gives them.
  std::vector<std::size_t> floor_order() const;
  std::vector<OpenCell> open_cells() const;

  const double* X_;
  const double* Y_;
  std::int64_t n_, m_;
  Settings settings_;
  const std::function<void(const Progress&)>& report_;
  const std::function<void()>& poll_;
  Grid grid_;
  CloudA a_;
  std::vector<std::int32_t> order_a_;  // the order of the occupancy bound
  int bins_;
  std::chrono::steady_clock::time_point started_;
  double last_print_ = 0.0;

  std::vector<Box> heap_;
  std::vector<Box> floor_cells_;  // cells at the floor whose bound tops the best
  // The certificate's cuts, once the search is done. While they run, the
  // progress line is the one of the search's end, but for the time: the
  // cuts change nothing it says until they end, and the runner-up prints
  // none.
  Cuts cuts_;
  Progress cut_line_{};
  std::int64_t kept_pairs_ = 0;
  std::int64_t next_id_ = 0;
  double ruled_volume_ = 0.0;
  // The boxes being split in the round that runs: out of the heap, yet
  // open until their children come back (-1 and 0 between rounds).
  int round_top_ = -1;
  std::int64_t round_open_ = 0;
  int best_ = 0;
  double best_angle_ = 0.0;
  double best_t_[3] = {0, 0, 0};
  std::int64_t boxes_ = 0;
  std::vector<int> centre_counts_;  // of every centre scored
  // The starts of the local search in the next round.
  std::vector<Start> starts_;
  PointGrid grid_b_;
  std::vector<double> sample_a_;
  Profile profile_;
  // While the runner-up is sought: the answer it keeps away from, and the
  // turns of the call's bins away from the answer's. Before: the boxes
  // ruled out (their bound, no pairs) and the centres counted, kept for it.
  bool seeking_runner_up_ = false;
  // The answer, once the search proper is over: what an interruption
  // during the runner-up's search keeps.
  Result answer_;
  int runner_up_floor_ = 0;
  // Boxes scored in all, past which rounds stop: the runner-up may score
  // half as many as the search did, so that it adds at most half the work.
  std::int64_t box_budget_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t unique_budget_ = 0;
  double answer_t_[3] = {0, 0, 0};
  std::vector<std::uint64_t> far_turns_;
  TurnWindow window_{0.0, 0.0};
  std::vector<Box> ruled_out_;
  std::vector<Start> centres_;
  std::vector<std::pair<int, int>> bounds_by_level_;  // of every bounded box
};

LocalSearchFrame Search::local_search_frame() const {
  LocalSearchFrame f;
  f.sample = &sample_a_;
  f.grid = &grid_b_;
  double widest = 0.0;
  for (int k = 0; k < 3; ++k) {
    f.bounds[k][0] = settings_.bounds[k][0];
    f.bounds[k][1] = settings_.bounds[k][1];
    f.step[k] = kLocalFirstStep * grid_.fine_size[k] * static_cast<double>(grid_.unit[k]);
    widest = std::max(widest, f.step[k]);
  }
  // A turn by the angle step moves a typical point of A by the step.
  double sum = 0.0;
  for (double r : a_.radius) sum += r * r;
  const double typical = std::sqrt(sum / static_cast<double>(std::max<std::int64_t>(1, n_)));
  const double reference = widest > 0.0 ? widest : kLocalFirstStep * settings_.th;
  f.step[3] = typical > 0.0 ? reference / typical : 0.0;
  f.last = std::min(1.0, kLocalLastStep * settings_.th / reference);
  return f;
}

void Search::take_local_search(const Job& job) {
  if (job.count <= best_) return;
  best_ = job.count;
  best_angle_ = job.angle;
  for (int k = 0; k < 3; ++k) best_t_[k] = job.probe[k];
}

std::vector<std::size_t> Search::floor_order() const {
  // The highest bound first, then in the floor cells' order: sorted by
  // hand (a stable sort would take its buffer from the nothrow new).
  std::vector<std::size_t> order(floor_cells_.size());
  for (std::size_t q = 0; q < order.size(); ++q) order[q] = q;
  std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
    return floor_cells_[p].ub > floor_cells_[q].ub ||
           (floor_cells_[p].ub == floor_cells_[q].ub && p < q);
  });
  return order;
}

std::vector<OpenCell> Search::open_cells() const {
  std::vector<OpenCell> cells;
  for (std::size_t q : floor_order()) {
    const Box& box = floor_cells_[q];
    OpenCell cell;
    for (int k = 0; k < 3; ++k) {
      cell.lo[k] = grid_.origin[k] + static_cast<double>(box.first[k]) * grid_.fine_size[k];
      cell.hi[k] = grid_.origin[k] + static_cast<double>(box.past[k]) * grid_.fine_size[k];
    }
    cell.ub = box.ub;
    cells.push_back(cell);
  }
  return cells;
}

void Search::begin_cuts() {
  const std::vector<OpenCell> cells = open_cells();
  const std::vector<std::size_t> order = floor_order();
  Cuts& cuts = cuts_;
  cuts = Cuts{};
  for (std::size_t q = 0; q < cells.size(); ++q) {
    const OpenCell& cell = cells[q];
    Part part;
    for (int k = 0; k < 3; ++k) {
      part.centre[k] = (cell.lo[k] + cell.hi[k]) * 0.5;
      part.half[k] = (cell.hi[k] - cell.lo[k]) * 0.5;
    }
    part.ub = cell.ub;
    part.depth = 0;
    part.id = static_cast<std::int64_t>(cuts.parts.size());
    // The turns the search left open in the cell: the others are settled.
    part.open_turns = floor_cells_[order[q]].open_turns;
    cuts.parts.push_back(std::move(part));
  }
  std::make_heap(cuts.parts.begin(), cuts.parts.end(), lower_part);
  cuts.next_id = static_cast<std::int64_t>(cuts.parts.size());
  cuts.keep = keep_above();
  cuts.budget =
      std::max(kCertificateLeastBounds,
               static_cast<std::int64_t>(kCertificateShare * static_cast<double>(boxes_)));
  int free_axes = 0;
  for (int k = 0; k < 3; ++k) free_axes += grid_.fine_size[k] > 0.0;
  cuts.cut_bounds = 1 + (std::int64_t{1} << free_axes);
  cuts.running = true;
}

bool Search::take_parts() {
  Cuts& cuts = cuts_;
  std::vector<Part>& parts = cuts.parts;
  while (!parts.empty() && parts.front().ub <= cuts.keep) {
    std::pop_heap(parts.begin(), parts.end(), lower_part);
    parts.pop_back();
  }
  if (parts.empty() || parts.front().depth >= kCertificateLevels || cuts.bounded >= cuts.budget) {
    end_cuts();
    return false;
  }
  // The highest parts above the last level, in heap order: the rounds do
  // not depend on the number of threads.
  cuts.round.clear();
  std::int64_t planned = cuts.bounded;
  while (!parts.empty() && parts.front().ub > cuts.keep &&
         parts.front().depth < kCertificateLevels && cuts.round.size() < kCertificateRound &&
         planned < cuts.budget) {
    planned += cuts.cut_bounds;
    std::pop_heap(parts.begin(), parts.end(), lower_part);
    cuts.round.push_back(std::move(parts.back()));
    parts.pop_back();
  }
  return true;
}

void Search::put_back_parts() {
  Cuts& cuts = cuts_;
  for (const Part& part : cuts.round) {
    cuts.parts.push_back(part);
    std::push_heap(cuts.parts.begin(), cuts.parts.end(), lower_part);
  }
  end_cuts();
}

void Search::take_halves() {
  Cuts& cuts = cuts_;
  for (std::size_t j = 0; j < cuts.round.size(); ++j) {
    std::vector<Part>& done = cuts.halves[j];
    if (cuts.part_ubs[j] <= cuts.keep) done.clear();
    cuts.bounded += 1 + static_cast<std::int64_t>(done.size());
    for (Part& half : done) {
      if (half.ub <= cuts.keep) continue;
      half.id = cuts.next_id++;
      cuts.parts.push_back(std::move(half));
      std::push_heap(cuts.parts.begin(), cuts.parts.end(), lower_part);
    }
  }
}

void Search::end_cuts() {
  const Cuts& cuts = cuts_;
  // The search's heap is empty once it is done: the open parts are all
  // that is open, and the highest of them (or the best plus the gap) is
  // the certificate.
  const int top = cuts.parts.empty() ? cuts.keep : std::max(cuts.keep, cuts.parts.front().ub);
  answer_.certificate = static_cast<int>(std::min<std::int64_t>(top, n_));
  answer_.open = static_cast<std::int64_t>(cuts.parts.size());
  cut_line_.certificate = answer_.certificate;
  print(true);
  cuts_.running = false;
}

void Search::cut_rounds(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                        const LocalSearchFrame& frame) {
  while (cuts_.running) {
    poll_();
    if (!take_parts()) return;
    if (!run_batch(pool, spaces, frame, nullptr, &cuts_)) {
      put_back_parts();
      return;
    }
    take_halves();
  }
}

int Search::floor_top() const {
  int top = -1;
  for (const Box& box : floor_cells_) top = std::max(top, box.ub);
  return top;
}

int Search::certificate() const {
  int top = std::max(keep_above(), round_top_);
  if (!heap_.empty()) top = std::max(top, heap_.front().ub);
  for (const Box& box : floor_cells_) top = std::max(top, box.ub);
  return static_cast<int>(std::min<std::int64_t>(top, n_));
}

Progress Search::progress_line() const {
  double ruled = ruled_volume_;
  for (const Box& box : floor_cells_) {
    if (box.ub <= keep_above()) ruled += volume_of(box);
  }
  return Progress{0.0,
                  static_cast<std::int64_t>(heap_.size() + floor_cells_.size()) + round_open_,
                  best_,
                  certificate(),
                  std::min(1.0, ruled / grid_.total_volume),
                  false};
}

void Search::print(bool last) {
  if (!settings_.verbose || (seeking_runner_up_ && !cuts_.running)) return;
  Progress progress = cuts_.running ? cut_line_ : progress_line();
  progress.seconds = elapsed();
  progress.last = last;
  report_(progress);
  last_print_ = progress.seconds;
}

bool Search::between_jobs() {
  poll_();
  if (elapsed() - last_print_ >= kProgressStep) print(false);
  return !(elapsed() > settings_.time_limit);
}

void Search::note_centre(const Geometry&, int count) { centre_counts_.push_back(count); }

void Search::note_job(const Job& job, const Box& box) {
  const Geometry g = geometry_of(grid_, box);
  Level& level = profile_.levels[level_of(g.reach, settings_.th)];
  ++level.boxes;
  const bool bounded = std::max(g.reach.rho, g.reach.h) <= kBoundReach * settings_.th;
  if (bounded) {
    ++level.bounded;
    level.pairs += job.bound_pairs;
    if (job.count < 0) ++level.pruned;
    bounds_by_level_.emplace_back(static_cast<int>(&level - profile_.levels.data()), job.ub);
  }
  level.bound_seconds += job.bound_seconds;
  level.count_seconds += job.count_seconds;
  profile_.bound_seconds += job.bound_seconds;
  profile_.count_seconds += job.count_seconds;
  profile_.busy_seconds += job.bound_seconds + job.count_seconds;
}

void Search::keep_open(Box&& box) {
  if (!splittable(box)) {
    drop_pairs(box.pairs, box.open_turns);
    floor_cells_.push_back(std::move(box));
    return;
  }
  if (box.pairs) {
    if (kept_pairs_ + box.pairs->pairs() > kKeptPairsInAll) {
      drop_pairs(box.pairs, box.open_turns);
    } else {
      kept_pairs_ += box.pairs->pairs();
    }
  }
  heap_.push_back(std::move(box));
  std::push_heap(heap_.begin(), heap_.end(), lower_priority);
}

void Search::rule_out(Box&& box) {
  if (seeking_runner_up_) return;
  ruled_volume_ += volume_of(box);
  Box kept;
  std::copy(box.first, box.first + 3, kept.first);
  std::copy(box.past, box.past + 3, kept.past);
  kept.ub = box.ub;
  kept.count = box.count;
  kept.id = box.id;
  ruled_out_.push_back(std::move(kept));
}

bool Search::near_answer(const double t[3]) const {
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += (t[k] - answer_t_[k]) * (t[k] - answer_t_[k]);
  return d2 < settings_.runner_up_distance * settings_.runner_up_distance;
}

bool Search::near_cube(Box& cube) const {
  int free_axes = 0;
  for (int k = 0; k < 3; ++k) free_axes += grid_.fine_size[k] > 0.0;
  const double half = settings_.runner_up_distance / std::sqrt(std::max(1, free_axes));
  for (int k = 0; k < 3; ++k) {
    if (grid_.fine_size[k] <= 0.0) {
      cube.first[k] = 0;
      cube.past[k] = grid_.cells[k] * grid_.unit[k];
      continue;
    }
    const double cell = grid_.fine_size[k] * static_cast<double>(grid_.unit[k]);
    const double lo = std::ceil((answer_t_[k] - half - grid_.origin[k]) / cell);
    const double hi = std::floor((answer_t_[k] + half - grid_.origin[k]) / cell);
    const auto first = static_cast<std::int64_t>(std::max(0.0, lo));
    const auto past = static_cast<std::int64_t>(std::min(static_cast<double>(grid_.cells[k]), hi));
    if (past <= first) return false;
    cube.first[k] = first * grid_.unit[k];
    cube.past[k] = past * grid_.unit[k];
  }
  return box_near_answer(cube);
}

bool Search::box_near_answer(const Box& box) const {
  double far[3];
  for (int k = 0; k < 3; ++k) {
    const double lo = grid_.origin[k] + static_cast<double>(box.first[k]) * grid_.fine_size[k];
    const double hi = grid_.origin[k] + static_cast<double>(box.past[k]) * grid_.fine_size[k];
    far[k] = std::fabs(lo - answer_t_[k]) > std::fabs(hi - answer_t_[k]) ? lo : hi;
  }
  return near_answer(far);
}

void Search::seek_runner_up(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                            const LocalSearchFrame& frame, Result& result) {
  const std::int64_t boxes_before = boxes_;
  box_budget_ = boxes_ + std::max<std::int64_t>(boxes_ / 2, kRunnerUpLeastBoxes);
  unique_budget_ =
      boxes_ + static_cast<std::int64_t>(kRunnerUpUniqueShare * static_cast<double>(boxes_));
  const double started = elapsed();
  seeking_runner_up_ = true;
  std::copy(best_t_, best_t_ + 3, answer_t_);
  window_ = TurnWindow{best_angle_, best_ > 0 ? settings_.runner_up_turn : 0.0};
  runner_up_floor_ = static_cast<int>(std::floor(kRunnerUpShare * best_));
  // The bins wholly within the turn of the answer's closed, the others open.
  far_turns_.assign(static_cast<std::size_t>(bins_ / 64), 0);
  const double width = kTwoPi / bins_;
  for (int bin = 0; bin < bins_; ++bin) {
    double from = bin * width - best_angle_;
    from -= kTwoPi * std::floor(from / kTwoPi + 0.5);
    double to = (bin + 1) * width - best_angle_;
    to -= kTwoPi * std::floor(to / kTwoPi + 0.5);
    const bool inside = from > -settings_.runner_up_turn && to < settings_.runner_up_turn &&
                        from <= to && best_ > 0;
    if (!inside) far_turns_[static_cast<std::size_t>(bin >> 6)] |= std::uint64_t{1} << (bin & 63);
  }
  // The best count of a centre away from the answer is where it starts.
  best_ = 0;
  for (const Start& c : centres_) {
    if (c.count > best_ && !near_answer(c.t)) {
      best_ = c.count;
      best_angle_ = c.angle;
      std::copy(c.t, c.t + 3, best_t_);
    }
  }
  // Every box left or ruled out may hold a runner-up up to its bound; those
  // wholly near the answer are bounded again over the turns away from its.
  std::vector<Box> boxes = std::move(ruled_out_);
  for (Box& box : heap_) boxes.push_back(std::move(box));
  for (Box& box : floor_cells_) boxes.push_back(std::move(box));
  heap_.clear();
  floor_cells_.clear();
  kept_pairs_ = 0;
  starts_.clear();
  // The boxes wholly within a cube of whole cells about the answer, itself
  // near it, give way to the cube, bounded by the highest of theirs (they
  // tile what of it no other box covers): bounded again whole, it hands
  // its pairs down, where each of them would find its own anew.
  Box cube;
  const bool have_cube = near_cube(cube);
  int cube_ub = -1;
  // Those near it wait in the heap with the bound they had, which holds
  // over the other turns too: only those that reach the top are bounded
  // again.
  for (Box& box : boxes) {
    box.pairs.reset();
    box.open_turns.clear();
    if (have_cube && within(box, cube)) {
      cube_ub = std::max(cube_ub, box.ub);
      continue;
    }
    if (box.ub <= keep_above()) continue;
    if (box_near_answer(box)) {
      box.bound_again = true;
      heap_.push_back(std::move(box));
      std::push_heap(heap_.begin(), heap_.end(), lower_priority);
    } else {
      keep_open(std::move(box));
    }
  }
  if (cube_ub > keep_above()) {
    cube.ub = cube_ub;
    cube.id = next_id_++;
    cube.bound_again = true;
    heap_.push_back(std::move(cube));
    std::push_heap(heap_.begin(), heap_.end(), lower_priority);
  }
  result.runner_up.finished = rounds(pool, spaces, frame, {}) == Stopped::Done;
  result.runner_up.count = best_;
  result.runner_up.angle = best_angle_;
  std::copy(best_t_, best_t_ + 3, result.runner_up.t);
  result.runner_up.boxes = boxes_ - boxes_before;
  result.runner_up.seconds = elapsed() - started;
  // The certificate bounds those poses too, and below the floor it can be
  // the lower: it waits for the cuts' end.
  const int bound = certificate();
  cut_rounds(pool, spaces, frame);
  result.runner_up.bound = std::min(bound, answer_.certificate);
}

Stopped Search::rounds(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                       const LocalSearchFrame& frame, std::vector<Box> first) {
  Round round;
  round.first = !first.empty();
  Stopped stopped = Stopped::Done;
  // Until the root is scored, all of the bounds are open.
  if (round.first) {
    round_top_ = static_cast<int>(n_);
    round_open_ = 1;
  }
  for (;;) {
    poll_();
    if (elapsed() - last_print_ >= kProgressStep) print(false);
    round.parents.clear();
    round.children.clear();
    round.parent_of.clear();
    round.again_top = -1;
    if (round.first) {
      for (Box& box : first) {
        round.parent_of.push_back(round.children.size());
        round.children.push_back(std::move(box));
      }
    } else if (!take_boxes(round, stopped)) {
      break;
    }
    make_jobs(round);
    Cuts* cutting = cuts_.running && take_parts() ? &cuts_ : nullptr;
    if (!run_batch(pool, spaces, frame, &round, cutting)) {
      // Out of time: the round is dropped and its boxes wait again, with
      // the bounds they had, so that the certificate stays valid.
      stopped = Stopped::TimeLimit;
      put_back(round);
      if (cutting != nullptr) put_back_parts();
      break;
    }
    if (cutting != nullptr) take_halves();
    take_results(round);
    keep_best_starts();
    for (std::size_t j = round.box_jobs; j < round.jobs.size(); ++j) {
      profile_.local_seconds += round.jobs[j].count_seconds;
      profile_.busy_seconds += round.jobs[j].count_seconds;
      if (!seeking_runner_up_ || !near_answer(round.jobs[j].probe)) {
        take_local_search(round.jobs[j]);
      }
    }
    round.first = false;
  }
  return stopped;
}

bool Search::take_boxes(Round& round, Stopped& stopped) {
  while (!heap_.empty() && heap_.front().ub <= keep_above()) {
    std::pop_heap(heap_.begin(), heap_.end(), lower_priority);
    Box& box = heap_.back();
    if (box.pairs) kept_pairs_ -= box.pairs->pairs();
    rule_out(std::move(box));
    heap_.pop_back();
  }
  if (heap_.empty()) return false;
  // The runner-up's bound is at least every open floor cell's: once no
  // box left tops the highest of them, splitting cannot lower it.
  if (seeking_runner_up_ && heap_.front().ub <= floor_top()) return false;
  // Once its bound is below the answer's count the answer is proven
  // unique; past a small share of the search's boxes that lead will do.
  if (seeking_runner_up_ && certificate() < answer_.count && boxes_ >= unique_budget_) {
    return false;
  }
  if (elapsed() > settings_.time_limit || boxes_ >= box_budget_) {
    stopped = Stopped::TimeLimit;
    return false;
  }
  const RoundSize size = seeking_runner_up_ ? kRunnerUpRound : kSearchRound;
  while (!heap_.empty() && heap_.front().ub > keep_above() && round.parents.size() < size.boxes &&
         round.children.size() < size.jobs) {
    std::pop_heap(heap_.begin(), heap_.end(), lower_priority);
    if (heap_.back().bound_again) {
      // Scored again as it is, as a child of no parent.
      round.again_top = std::max(round.again_top, heap_.back().ub);
      round.parent_of.push_back(kNoParent);
      round.children.push_back(std::move(heap_.back()));
      round.children.back().bound_again = false;
      heap_.pop_back();
      continue;
    }
    round.parents.push_back(std::move(heap_.back()));
    heap_.pop_back();
    for (Box& child : split(grid_, round.parents.back())) {
      round.children.push_back(std::move(child));
      round.parent_of.push_back(round.parents.size() - 1);
    }
  }
  return true;
}

void Search::make_jobs(Round& round) {
  std::vector<Job>& jobs = round.jobs;
  jobs.clear();
  jobs.resize(round.children.size());
  for (std::size_t j = 0; j < round.children.size(); ++j) {
    jobs[j].box = &round.children[j];
    if (seeking_runner_up_) {
      jobs[j].near = box_near_answer(round.children[j]);
      jobs[j].centre_near = near_answer(geometry_of(grid_, round.children[j]).centre);
      jobs[j].far_turns = &far_turns_;
      jobs[j].window = &window_;
    }
    if (round.first || round.parent_of[j] == kNoParent) {
      jobs[j].parent_ub = round.children[j].ub;
    } else {
      const Box& parent = round.parents[round.parent_of[j]];
      jobs[j].parent_pairs = parent.pairs.get();
      if (!parent.open_turns.empty()) jobs[j].parent_open_turns = &parent.open_turns;
      jobs[j].parent_ub = parent.ub;
    }
  }
  round.box_jobs = jobs.size();
  for (const Start& from : starts_) {
    Job start;
    for (int k = 0; k < 3; ++k) start.probe[k] = from.t[k];
    start.angle = from.angle;
    start.count = from.count;
    start.scale = from.scale;
    jobs.push_back(std::move(start));
  }
  starts_.clear();
}

bool Search::run_batch(WorkerPool& pool, std::vector<WorkerScratch>& spaces,
                       const LocalSearchFrame& frame, Round* round, Cuts* cuts) {
  // The batch: the parts of the cuts, their halves, each on its own so
  // that they wait for no round, then the round's jobs.
  const std::size_t parts = cuts != nullptr ? cuts->round.size() : 0;
  const std::size_t box_jobs = round != nullptr ? round->jobs.size() : 0;
  std::vector<std::pair<std::size_t, int>> halves;  // (part, half)
  if (cuts != nullptr) {
    cuts->part_ubs.assign(parts, 0);
    cuts->part_pairs.resize(parts);
    cuts->halves.resize(parts);
    for (std::size_t j = 0; j < parts; ++j) {
      const int count = half_count(cuts->round[j]);
      cuts->halves[j].resize(static_cast<std::size_t>(count));
      for (int h = 0; h < count; ++h) halves.emplace_back(j, h);
    }
  }
  std::vector<std::size_t> order;
  if (round != nullptr) {
    order = start_order(round->jobs);
    round_top_ = round->first ? static_cast<int>(n_) : round->again_top;
    for (const Box& parent : round->parents) round_top_ = std::max(round_top_, parent.ub);
    round_open_ = round->first ? 1 : static_cast<std::int64_t>(round->parents.size());
    for (std::size_t j = 0; j < round->children.size(); ++j) {
      round_open_ += round->parent_of[j] == kNoParent;
    }
  }
  const int round_keep = keep_above();
  const CancelFlag& cancel = pool.cancel_flag();
  // A part's halves start once it is bounded; it was handed out before
  // them, so they wait at most for its end (or the cancel flag). Its
  // pairs go with its last half.
  std::vector<std::atomic<bool>> part_bounded(parts);
  std::vector<std::atomic<int>> halves_left(parts);
  for (std::size_t j = 0; j < parts; ++j) halves_left[j].store(half_count(cuts->round[j]));
  std::vector<double> cut_seconds(parts + halves.size(), 0.0);
  const auto cut = [&](std::size_t k, PartScratch& space) {
    auto started = std::chrono::steady_clock::now();
    if (k < parts) {
      cuts->part_ubs[k] = bound_part(a_, Y_, m_, settings_.th, bins_, cuts->keep, cuts->round[k],
                                     cancel, space, cuts->part_pairs[k]);
      part_bounded[k].store(true, std::memory_order_release);
    } else {
      const auto [j, h] = halves[k - parts];
      while (!part_bounded[j].load(std::memory_order_acquire)) {
        if (cancel.load(std::memory_order_relaxed)) return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      started = std::chrono::steady_clock::now();
      if (cuts->part_ubs[j] > cuts->keep) {
        cuts->halves[j][static_cast<std::size_t>(h)] =
            bound_half(a_, Y_, m_, settings_.th, bins_, cuts->keep, cuts->round[j],
                       cuts->part_ubs[j], cuts->part_pairs[j], h, cancel, space);
      }
      if (halves_left[j].fetch_sub(1) == 1) cuts->part_pairs[j] = PairList();
    }
    cut_seconds[k] = seconds_since(started);
  };
  const auto job = [&](std::size_t k, int worker) {
    WorkerScratch& space = spaces[static_cast<std::size_t>(worker)];
    if (k < parts + halves.size()) {
      cut(k, space.parts);
    } else {
      score(X_, a_, order_a_, Y_, m_, grid_, settings_.th, bins_, 0, round_keep, cancel, frame,
            space, round->jobs[order[k - parts - halves.size()]]);
    }
  };
  const auto batch_started = std::chrono::steady_clock::now();
  const bool finished = pool.run(
      parts + box_jobs + halves.size(), job, [this] { return between_jobs(); }, kLookStep);
  profile_.round_seconds += seconds_since(batch_started) * pool.size();
  for (double seconds : cut_seconds) {
    profile_.bound_seconds += seconds;
    profile_.busy_seconds += seconds;
  }
  round_top_ = -1;
  round_open_ = 0;
  return finished;
}

void Search::put_back(Round& round) {
  for (std::size_t j = 0; j < round.children.size(); ++j) {
    if (round.first || round.parent_of[j] == kNoParent) {
      Box again = std::move(round.children[j]);
      again.bound_again = seeking_runner_up_ && !round.first;
      again.ub = round.jobs[j].parent_ub;
      again.pairs.reset();
      again.open_turns.clear();
      heap_.push_back(std::move(again));
      std::push_heap(heap_.begin(), heap_.end(), lower_priority);
    }
  }
  for (Box& parent : round.parents) {
    heap_.push_back(std::move(parent));
    std::push_heap(heap_.begin(), heap_.end(), lower_priority);
  }
}

void Search::take_results(Round& round) {
  for (Box& parent : round.parents) {
    if (parent.pairs) kept_pairs_ -= parent.pairs->pairs();
  }
  const int best_before = best_;
  for (std::size_t j = 0; j < round.box_jobs; ++j) {
    Job& done = round.jobs[j];
    Box& box = round.children[j];
    note_job(done, box);
    ++boxes_;
    box.ub = done.ub;
    box.count = std::max(done.count, 0);
    box.id = next_id_++;
    box.pairs = std::move(done.pairs);
    box.open_turns = std::move(done.open_turns);
    if (done.count >= 0) take_centre(done, box, best_before);
    if (box.ub > keep_above()) {
      keep_open(std::move(box));
    } else {
      rule_out(std::move(box));
    }
  }
}

void Search::take_centre(const Job& done, const Box& box, int best_before) {
  const Geometry g = geometry_of(grid_, box);
  note_centre(g, done.count);
  if (!seeking_runner_up_) {
    centres_.push_back(Start{done.count, done.angle, {g.centre[0], g.centre[1], g.centre[2]}, 0.0});
  }
  const bool wide = std::max(g.reach.rho, g.reach.h) > kLocalStartReach * settings_.th;
  if (done.count > best_before || wide) {
    // The box's widest span, in cells at the resolution.
    double span = 1.0;
    for (int k = 0; k < 3; ++k) {
      span = std::max(span, static_cast<double>(box.past[k] - box.first[k]) /
                                static_cast<double>(grid_.unit[k]));
    }
    starts_.push_back(Start{done.count, done.angle, {g.centre[0], g.centre[1], g.centre[2]}, span});
  }
  if (done.count > best_) {
    best_ = done.count;
    best_angle_ = done.angle;
    for (int k = 0; k < 3; ++k) best_t_[k] = g.centre[k];
  }
}

void Search::keep_best_starts() {
  // The highest first, and the first of equal counts: stable by hand.
  std::vector<std::size_t> rank(starts_.size());
  for (std::size_t q = 0; q < rank.size(); ++q) rank[q] = q;
  std::sort(rank.begin(), rank.end(), [&](std::size_t p, std::size_t q) {
    return starts_[p].count > starts_[q].count || (starts_[p].count == starts_[q].count && p < q);
  });
  std::vector<Start> kept;
  for (std::size_t q = 0; q < rank.size() && q < kLocalStarts; ++q)
    kept.push_back(starts_[rank[q]]);
  starts_ = std::move(kept);
}

Result Search::run() {
  Result result;
  for (int k = 0; k < 3; ++k) {
    best_t_[k] = (settings_.bounds[k][0] + settings_.bounds[k][1]) * 0.5;
  }
  if (n_ == 0 || m_ == 0) {
    for (int k = 0; k < 3; ++k) result.t[k] = best_t_[k];
    return result;
  }
  grid_b(Y_, m_, settings_.th, grid_b_);
  const std::int64_t stride = (n_ + kLocalSample - 1) / kLocalSample;
  for (std::int64_t i = 0; i < n_; i += stride) {
    sample_a_.insert(sample_a_.end(), X_ + 3 * i, X_ + 3 * i + 3);
  }
  // The same for every round: the bounds, the cells and A's spread.
  const LocalSearchFrame frame = local_search_frame();
  profile_.levels.assign(static_cast<std::size_t>(kProfileLevels) + 1, Level{});
  WorkerPool pool(settings_.threads);
  std::vector<WorkerScratch> spaces(static_cast<std::size_t>(pool.size()));

  // The root waits as a parent of one child: itself.
  std::vector<Box> root(1);
  for (int k = 0; k < 3; ++k) {
    root[0].first[k] = 0;
    root[0].past[k] = grid_.cells[k] * grid_.unit[k];
  }
  root[0].ub = static_cast<int>(n_);
  const Stopped stopped = rounds(pool, spaces, frame, std::move(root));

  // Floor cells that the final best rules out are not open any more.
  std::vector<Box> open;
  for (Box& box : floor_cells_) {
    if (box.ub > keep_above()) {
      open.push_back(std::move(box));
    } else {
      rule_out(std::move(box));
    }
  }
  floor_cells_ = std::move(open);
  result.open_cells = open_cells();
  if (stopped == Stopped::Done) {
    // Whatever is left in the heap cannot beat the best by more than gap.
    for (Box& box : heap_) rule_out(std::move(box));
    heap_.clear();
    begin_cuts();
  }
  result.count = best_;
  result.angle = best_ > 0 ? best_angle_ : 0.0;
  for (int k = 0; k < 3; ++k) result.t[k] = best_t_[k];
  // The certificate and the boxes open before the cuts: what holds until
  // they end (end_cuts).
  result.certificate = certificate();
  result.boxes = boxes_;
  result.open = static_cast<std::int64_t>(heap_.size() + floor_cells_.size());
  result.stopped = stopped;
  if (best_ > 0 && centre_counts_.size() >= kFlatCentres) {
    const double reach = kFlatShareOfBest * best_;
    std::int64_t flat = 0;
    for (int count : centre_counts_) {
      if (count >= reach) ++flat;
    }
    result.flat_share = static_cast<double>(flat) /
                        static_cast<double>(std::max<std::size_t>(1, centre_counts_.size()));
  }
  const int best = best_;
  answer_ = result;
  cut_line_ = progress_line();
  if (!cuts_.running) print(true);
  if (settings_.seek_runner_up) seek_runner_up(pool, spaces, frame, result);
  cut_rounds(pool, spaces, frame);
  result.certificate = answer_.certificate;
  result.open = answer_.open;
  for (const auto& [level, ub] : bounds_by_level_) {
    if (ub >= kTieShareOfBest * best) ++profile_.levels[static_cast<std::size_t>(level)].ties;
  }
  result.profile = profile_;
  return result;
}

Result Search::so_far() const {
  if (seeking_runner_up_) {
    Result result = answer_;
    result.stopped = Stopped::Interrupted;
    return result;
  }
  Result result;
  result.count = best_;
  result.angle = best_ > 0 ? best_angle_ : 0.0;
  for (int k = 0; k < 3; ++k) result.t[k] = best_t_[k];
  result.certificate = certificate();
  result.boxes = boxes_;
  result.open = static_cast<std::int64_t>(heap_.size() + floor_cells_.size()) + round_open_;
  result.stopped = Stopped::Interrupted;
  return result;
}

}  // namespace

Result search(const double* X, std::int64_t n, const double* Y, std::int64_t m,
              const Settings& settings, const std::function<void(const Progress&)>& report,
              const std::function<void()>& poll, Result* so_far) {
  Search search(X, n, Y, m, settings, report, poll);
  try {
    return search.run();
  } catch (...) {
    if (so_far != nullptr) *so_far = search.so_far();
    throw;
  }
}

}  // namespace registration
}  // namespace reg
