#include "refine/finish_pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nanoflann.hpp>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/circle.h"
#include "host/host.h"
#include "host/interrupt.h"

namespace reg {
namespace refine {
namespace {

// Points of Y that give its normal at one of them.
constexpr std::size_t kNormalNeighbours = 10;
// Neighbours spread less than this across their second direction than
// along their first (by variance) lie near one line: no plane.
constexpr double kPlaneSpread = 1e-2;
// The weight, squared, of the distance to the pair itself beside that to
// its plane: enough to fix what no plane fixes (a sliding along a floor),
// too little to pull the pose towards where the other scan sampled.
constexpr double kPointWeight = 1e-3;
// Directions of the least-squares step whose curvature is below this share
// of the largest are not fixed by the pairs.
constexpr double kSolveRank = 1e-9;
// Pairings remembered to find a cycle of steps.
constexpr int kCycleMemory = 8;
// Threads that share the per-point queries of one pass (the calling thread
// among them) when the caller names none (kMaxRefineThreads at most when
// it does), and the fewest points worth a thread of their own: below
// that, starting it costs more than it saves.
constexpr int kDefaultMaxThreads = 8;
constexpr std::int64_t kPointsPerThread = 2048;

// work(begin, end) over [begin, end) cut into contiguous parts, at most
// threads of them, the calling thread taking the first. Each part's work
// is independent of the others and touches neither the host nor the heap,
// so the result does not depend on how it was cut: a thread the system
// refuses (or whose start fails to allocate) leaves its part to the
// calling thread. Sums over the parts stay with the caller, in order.
template <class Work>
void spread(std::int64_t begin, std::int64_t end, int threads, const Work& work) {
  const std::int64_t count = end - begin;
  const int parts = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(std::min(threads, kMaxRefineThreads), count / kPointsPerThread)));
  if (parts == 1) {
    work(begin, end);
    return;
  }
  auto part_begin = [&](int p) { return begin + count * p / parts; };
  std::thread workers[kMaxRefineThreads];
  bool started[kMaxRefineThreads] = {};
  for (int p = 1; p < parts; ++p) {
    try {
      workers[p] = std::thread([&work, b = part_begin(p), e = part_begin(p + 1)] { work(b, e); });
      started[p] = true;
    } catch (...) {
      // Done below, on this thread.
    }
  }
  work(begin, part_begin(1));
  for (int p = 1; p < parts; ++p) {
    if (!started[p]) work(part_begin(p), part_begin(p + 1));
  }
  for (int p = 1; p < parts; ++p) {
    if (started[p]) workers[p].join();
  }
}

// The threads a call uses: those it names, or the default.
int threads_of(int threads) { return threads >= 1 ? threads : default_threads(); }

// Y as nanoflann reads a data set: m points of three coordinates over the
// caller's array, which must outlive the index. Read only, so any number
// of queries may share it.
struct Cloud {
  const double* xyz;
  std::size_t size;
  std::size_t kdtree_get_point_count() const { return size; }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return xyz[3 * i + dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;  // let the index compute it
  }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud,
                                                 3, std::uint32_t>;

// A result set for nanoflann's findNeighbors: the nearest point whose
// squared distance is at most reach2, or none. The search skips every part
// of the tree farther than the best so far, starting from the reach, so a
// point with nothing near costs little.
class NearestWithin {
 public:
  explicit NearestWithin(double reach2)
      : worst_(std::nextafter(reach2, std::numeric_limits<double>::infinity())) {}
  bool full() const { return true; }
  // nanoflann reads worstDist() once per leaf, so a point it offers may
  // be farther than one taken from the same leaf.
  bool addPoint(double dist, std::uint32_t index) {
    if (dist < worst_) {
      worst_ = dist;
      index_ = index;
      found_ = true;
    }
    return true;
  }
  double worstDist() const { return worst_; }
  bool found() const { return found_; }
  std::uint32_t index() const { return index_; }
  double dist2() const { return worst_; }

 private:
  double worst_;
  std::uint32_t index_ = 0;
  bool found_ = false;
};

// A result set for findNeighbors: the two nearest points whose squared
// distances are at most reach2 (the first's index with them).
class TwoNearestWithin {
 public:
  explicit TwoNearestWithin(double reach2)
      : first_(std::nextafter(reach2, std::numeric_limits<double>::infinity())),
        second_(first_),
        beyond_(first_) {}
  bool full() const { return true; }
  bool addPoint(double dist, std::uint32_t index) {
    if (dist < first_) {
      second_ = first_;
      first_ = dist;
      index_ = index;
    } else if (dist < second_) {
      second_ = dist;
    }
    return true;
  }
  double worstDist() const { return second_; }
  bool found() const { return first_ < beyond_; }
  bool second_found() const { return second_ < beyond_; }
  std::uint32_t index() const { return index_; }
  double first2() const { return first_; }
  double second2() const { return second_; }

 private:
  double first_;
  double second_;
  double beyond_;
  std::uint32_t index_ = 0;
};

// What the refinement's matching passes remember of each point of X, so
// that the last steps, which move the points by far less than the gaps
// between points of Y, need few queries. A point's nearest point of Y
// within kCacheReach th, from its last query, stays its nearest while the
// pose moves it by less than half the gap to the second nearest (or, with
// none within that reach, none comes within th while it moves less than
// the reach beyond th); its pair is then that nearest if within th, its
// distance measured as the index measures it. So every pair and distance
// is what a query would give, and the refinement takes the same steps.
// How far a point has moved since its query is bounded from the pose of
// that step to the pose now, not along the steps between: the last steps
// often go back and forth.
constexpr double kCacheReach = 1.5;
// Relative allowance for the rounding of a point's moves and distances in
// the cache's tests.
constexpr double kCacheRounding = 1e-9;
struct NearestCache {
  // Every point queried first. turns_about_z: the poses turn about z alone.
  NearestCache(std::size_t n, bool turns_about_z)
      : nearest(n), slack(n), queried_at(n), about_z(turns_about_z) {
    for (std::size_t i = 0; i < n; ++i) {
      nearest[i] = -1;
      slack[i] = -1.0;
      queried_at[i] = 0;
    }
  }
  HostArray<std::int64_t> nearest;     // -1: none within the reach
  HostArray<double> slack;             // how far it may move unqueried (< 0: never)
  HostArray<std::int32_t> queried_at;  // the step of its query
  int step = 0;                        // the step of the pose matched now
  // Per earlier step, from its pose to the pose now: a point of X at
  // distance r from the axis of the turn (the z axis for a turn about z,
  // else the origin) has moved at most turn * r + shift.
  double turn_since[kMaxIterations + 1] = {};
  double shift_since[kMaxIterations + 1] = {};
  bool about_z;

  // How far point i of X (at x) has moved since its query, at most.
  double moved(std::size_t i, const double* x) const {
    const double r2 = x[0] * x[0] + x[1] * x[1] + (about_z ? 0.0 : x[2] * x[2]);
    const std::int32_t at = queried_at[i];
    return (turn_since[at] * std::sqrt(r2) + shift_since[at]) * (1.0 + kCacheRounding);
  }
};

// The next step's pose into poses, and how far each earlier step's pose
// lies from it (move_between(a, b, turn, shift) as yaw_move or rigid_move).
template <class P, class Move>
void step_cache(NearestCache& cache, P (&poses)[kMaxIterations + 1], const P& pose,
                const Move& move_between) {
  poses[++cache.step] = pose;
  for (int j = 0; j <= cache.step; ++j) {
    move_between(poses[j], pose, cache.turn_since[j], cache.shift_since[j]);
  }
}

struct Turn {
  double c;
  double s;
};

Turn turn_of(double angle) { return {std::cos(angle), std::sin(angle)}; }

double wrap(double angle) {
  double a = std::fmod(angle, kTwoPi);
  if (a < 0.0) a += kTwoPi;
  return a >= kTwoPi ? 0.0 : a;
}

// Who matches what at one pose: pair[i] the index in Y of the pair of
// point i of X, or -1; the count and the sum of squared distances.
struct Matching {
  std::int64_t count;
  double sum2;
  std::uint64_t print;  // a hash of pair, to tell when the pairs repeat
};

// Each point of X moved by move(x, p) paired with its nearest point of the
// tree within th (pair[i], -1 for none), with the count, the sum of squared
// distances and a print of the pairs that tells one matching from another.
// The queries of each block of kInterruptPollWork points are spread over
// threads (dist2 holds their distances, n entries); the sums and the print
// are taken on the calling thread in the order of X, so they do not depend
// on the threads, and Ctrl-C is polled there between blocks.
// With cache, each point's query is kept there, and a point the cache
// vouches for is not queried again.
template <class Move>
Matching match_moved(const double* X, std::int64_t n, const Tree& tree, double th, int threads,
                     std::int64_t* pair, double* dist2, const Move& move,
                     NearestCache* cache = nullptr) {
  const double reach2 = th * th;
  const double cache_reach = kCacheReach * th;
  Matching result{0, 0.0, 14695981039346656037ull};
  const nanoflann::SearchParams params(32, 0.0f, false);
  const auto pair_with = [&](std::int64_t i, std::uint32_t index, double d2) {
    if (d2 <= reach2) {
      pair[i] = index;
      dist2[i] = d2;
    }
  };
  const auto query_alone = [&](std::int64_t i, const double p[3]) {
    NearestWithin nearest(reach2);
    tree.findNeighbors(nearest, p, params);
    if (nearest.found()) pair_with(i, nearest.index(), nearest.dist2());
  };
  // The query, and what the cache keeps of it: with a tie for nearest the
  // query alone decides, and the point is queried every time.
  const auto query_kept = [&](std::int64_t i, const double p[3]) {
    TwoNearestWithin two(cache_reach * cache_reach);
    tree.findNeighbors(two, p, params);
    const double size = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + cache_reach;
    const double rounding = kCacheRounding * size;
    cache->queried_at[i] = cache->step;
    if (!two.found()) {
      cache->nearest[i] = -1;
      cache->slack[i] = cache_reach - th - rounding;
      return;
    }
    if (two.second_found() && !(two.second2() > two.first2())) {
      cache->nearest[i] = -1;
      cache->slack[i] = -1.0;
      query_alone(i, p);
      return;
    }
    const double second = two.second_found() ? std::sqrt(two.second2()) : cache_reach;
    cache->nearest[i] = two.index();
    cache->slack[i] = 0.5 * (second - std::sqrt(two.first2())) - rounding;
    pair_with(i, two.index(), two.first2());
  };
  auto query = [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      double p[3];
      move(X + 3 * i, p);
      pair[i] = -1;
      if (cache == nullptr) {
        query_alone(i, p);
      } else if (cache->moved(static_cast<std::size_t>(i), X + 3 * i) < cache->slack[i]) {
        const std::int64_t nearest = cache->nearest[i];
        if (nearest >= 0) {
          const auto index = static_cast<std::uint32_t>(nearest);
          pair_with(i, index, tree.distance.evalMetric(p, index, 3));
        }
      } else {
        query_kept(i, p);
      }
    }
  };
  for (std::int64_t block = 0; block < n; block += kInterruptPollWork) {
    // Every 65536 points: a few milliseconds of queries.
    poll_interrupt();
    const std::int64_t end = std::min<std::int64_t>(n, block + kInterruptPollWork);
    spread(block, end, threads, query);
    for (std::int64_t i = block; i < end; ++i) {
      if (pair[i] >= 0) {
        ++result.count;
        result.sum2 += dist2[i];
      }
      result.print = (result.print ^ static_cast<std::uint64_t>(pair[i] + 1)) * 1099511628211ull;
    }
  }
  return result;
}

// match_moved at a turn about z and t.
Matching match(const double* X, std::int64_t n, const Tree& tree, double th, int threads,
               const Pose& pose, std::int64_t* pair, double* dist2, NearestCache* cache = nullptr) {
  const Turn r = turn_of(pose.angle);
  return match_moved(
      X, n, tree, th, threads, pair, dist2,
      [&](const double* x, double p[3]) {
        p[0] = r.c * x[0] - r.s * x[1] + pose.t[0];
        p[1] = r.s * x[0] + r.c * x[1] + pose.t[1];
        p[2] = x[2] + pose.t[2];
      },
      cache);
}

// The eigenvalues (ascending) and unit eigenvectors (columns of v,
// row-major) of the symmetric N x N matrix a, by cyclic Jacobi turns: a
// few sweeps suffice at these sizes, and the vectors stay orthonormal to
// rounding.
template <int N>
void eigen_symmetric(double a[N][N], double value[N], double v[N][N]) {
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) v[i][j] = i == j ? 1.0 : 0.0;
  }
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int i = 0; i < N; ++i) {
      diag += a[i][i] * a[i][i];
      for (int j = i + 1; j < N; ++j) off += a[i][j] * a[i][j];
    }
    if (off <= 1e-30 * diag || off == 0.0) break;
    for (int p = 0; p < N; ++p) {
      for (int q = p + 1; q < N; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t =
            (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < N; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < N; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < N; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  for (int i = 0; i < N; ++i) value[i] = a[i][i];
  // Ascending, the vectors with them (insertion sort of N entries).
  for (int i = 1; i < N; ++i) {
    for (int j = i; j > 0 && value[j] < value[j - 1]; --j) {
      std::swap(value[j], value[j - 1]);
      for (int k = 0; k < N; ++k) std::swap(v[k][j], v[k][j - 1]);
    }
  }
}

// The unit normal of Y at each of its points: the direction of least
// spread of its kNormalNeighbours nearest points (itself included). Where
// those points do not span a plane (fewer than three, or all near one
// line) the normal is left 0, and the pair is fitted point to point.
void estimate_normals(const double* Y, std::int64_t m, const Tree& tree, int threads,
                      double* normals) {
  auto estimate = [&](std::int64_t begin, std::int64_t end) {
    std::uint32_t index[kNormalNeighbours];
    double dist2[kNormalNeighbours];
    for (std::int64_t j = begin; j < end; ++j) {
      const double* y = Y + 3 * j;
      double* normal = normals + 3 * j;
      normal[0] = normal[1] = normal[2] = 0.0;
      const std::size_t found = tree.knnSearch(y, kNormalNeighbours, index, dist2);
      if (found < 3) continue;
      double mean[3] = {0.0, 0.0, 0.0};
      for (std::size_t k = 0; k < found; ++k) {
        for (int d = 0; d < 3; ++d) mean[d] += Y[3 * index[k] + d];
      }
      for (double& c : mean) c /= static_cast<double>(found);
      double cov[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
      for (std::size_t k = 0; k < found; ++k) {
        const double* q = Y + 3 * index[k];
        const double e[3] = {q[0] - mean[0], q[1] - mean[1], q[2] - mean[2]};
        for (int a = 0; a < 3; ++a) {
          for (int b = 0; b < 3; ++b) cov[a][b] += e[a] * e[b];
        }
      }
      double value[3], vector[3][3];
      eigen_symmetric<3>(cov, value, vector);
      // Also false where the spread overflowed (coordinates near the
      // largest doubles).
      if (!(value[1] > kPlaneSpread * value[2])) continue;
      for (int d = 0; d < 3; ++d) normal[d] = vector[d][0];
    }
  };
  // Each point's normal on its own: spread over threads a block at a time,
  // Ctrl-C polled on the calling thread between blocks.
  for (std::int64_t block = 0; block < m; block += kInterruptPollWork) {
    poll_interrupt();
    spread(block, std::min<std::int64_t>(m, block + kInterruptPollWork), threads, estimate);
  }
}

// One linearised least-squares step towards the pose that puts each
// matched point of X on the tangent plane of Y at its pair (the distance
// along the pair's normal, and with the small weight kPointWeight the
// distance to the pair itself), or onto the pair itself where Y has no
// normal there. The unknowns are the yaw and the axes of t not held. The
// turn is taken about the vertical through the centre of the moved matched
// points (through t where x or y is held, so that they keep their value),
// its parameter scaled by their spread so that the unknowns weigh alike;
// directions the pairs do not fix at all (a single pair and the turn) are
// left as they are.
Pose solve(const double* X, std::int64_t n, const double* Y, const double* normals,
           const std::int64_t* pair, std::int64_t count, const Pose& current, const bool held[3]) {
  const bool yaw_only = held[0] && held[1] && held[2];
  const Turn r = turn_of(current.angle);
  auto moved = [&](std::int64_t i, double p[3]) {
    const double* x = X + 3 * i;
    p[0] = r.c * x[0] - r.s * x[1] + current.t[0];
    p[1] = r.s * x[0] + r.c * x[1] + current.t[1];
    p[2] = x[2] + current.t[2];
  };
  double cx = current.t[0], cy = current.t[1];
  if (!held[0] && !held[1]) {
    cx = cy = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      if (pair[i] < 0) continue;
      double p[3];
      moved(i, p);
      cx += p[0];
      cy += p[1];
    }
    cx /= static_cast<double>(count);
    cy /= static_cast<double>(count);
  }
  double spread = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (pair[i] < 0) continue;
    double p[3];
    moved(i, p);
    spread += (p[0] - cx) * (p[0] - cx) + (p[1] - cy) * (p[1] - cy);
  }
  spread = std::sqrt(spread / static_cast<double>(count));
  if (!(spread > 0.0)) spread = 1.0;
  const int unknowns = yaw_only ? 1 : 4;
  double h[4][4] = {}, g[4] = {};
  auto add_row = [&](const double normal[3], const double p[3], const double* q, double weight) {
    const double row[4] = {(normal[1] * (p[0] - cx) - normal[0] * (p[1] - cy)) / spread,
                           held[0] ? 0.0 : normal[0], held[1] ? 0.0 : normal[1],
                           held[2] ? 0.0 : normal[2]};
    const double residual =
        normal[0] * (p[0] - q[0]) + normal[1] * (p[1] - q[1]) + normal[2] * (p[2] - q[2]);
    for (int a = 0; a < unknowns; ++a) {
      g[a] += weight * row[a] * residual;
      for (int b = 0; b < unknowns; ++b) h[a][b] += weight * row[a] * row[b];
    }
  };
  for (std::int64_t i = 0; i < n; ++i) {
    if (pair[i] < 0) continue;
    double p[3];
    moved(i, p);
    const double* q = Y + 3 * pair[i];
    const double* normal = normals + 3 * pair[i];
    const bool plane = normal[0] != 0.0 || normal[1] != 0.0 || normal[2] != 0.0;
    if (plane) add_row(normal, p, q, 1.0);
    static const double axes[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    for (const double* axis : axes) add_row(axis, p, q, plane ? kPointWeight : 1.0);
  }
  double step[4] = {0.0, 0.0, 0.0, 0.0};
  if (yaw_only) {
    if (h[0][0] > 0.0) step[0] = -g[0] / h[0][0];
  } else {
    double value[4], vector[4][4];
    eigen_symmetric<4>(h, value, vector);
    for (int k = 0; k < 4; ++k) {
      if (!(value[k] > kSolveRank * value[3])) continue;
      double along = 0.0;
      for (int a = 0; a < 4; ++a) along += vector[a][k] * g[a];
      for (int a = 0; a < 4; ++a) step[a] -= vector[a][k] * along / value[k];
    }
  }
  const double turn = step[0] / spread;
  const Turn w = turn_of(turn);
  Pose next = current;
  next.angle = current.angle + turn;
  const double ox = current.t[0] - cx, oy = current.t[1] - cy;
  next.t[0] = cx + w.c * ox - w.s * oy + step[1];
  next.t[1] = cy + w.s * ox + w.c * oy + step[2];
  next.t[2] = current.t[2] + step[3];
  // Held axes exactly as they were, not merely up to rounding.
  for (int k = 0; k < 3; ++k) {
    if (held[k]) next.t[k] = current.t[k];
  }
  return next;
}

// Whether the pairs just met (print, after step `steps`) are those of an
// earlier step than the last: seen holds the prints before each of the
// last kCycleMemory steps. The last step's own pairs met again only mean
// the linearised turn has more to go; an earlier step's mean the steps go
// round a cycle (points trading nearest neighbours).
bool goes_round(const std::uint64_t seen[kCycleMemory], int steps, std::uint64_t print) {
  if (print == seen[(steps - 1) % kCycleMemory]) return false;
  for (int back = 2; back <= std::min(steps, kCycleMemory); ++back) {
    if (seen[(steps - back) % kCycleMemory] == print) return true;
  }
  return false;
}

// From pose a to pose b, a point at distance r from the z axis moves at
// most turn * r + shift (the chord of the turn is shorter than its arc).
void yaw_move(const Pose& a, const Pose& b, double& turn, double& shift) {
  turn = std::fabs(std::remainder(b.angle - a.angle, kTwoPi));
  shift = std::sqrt((b.t[0] - a.t[0]) * (b.t[0] - a.t[0]) + (b.t[1] - a.t[1]) * (b.t[1] - a.t[1]) +
                    (b.t[2] - a.t[2]) * (b.t[2] - a.t[2]));
}

// How far the step from a to b moves a point of X at most, radius the
// largest distance of a point of X from the z axis.
double step_length(const Pose& a, const Pose& b, double radius) {
  double turn = 0.0, shift = 0.0;
  yaw_move(a, b, turn, shift);
  return turn * radius + shift;
}

// The rigid path: the same matching over a whole rotation.
void move_rigid(const Rigid& pose, const double* x, double p[3]) {
  const double* R = pose.R;
  for (int r = 0; r < 3; ++r) {
    p[r] = R[3 * r] * x[0] + R[3 * r + 1] * x[1] + R[3 * r + 2] * x[2] + pose.t[r];
  }
}

// As match, at a rigid pose.
Matching match_rigid(const double* X, std::int64_t n, const Tree& tree, double th, int threads,
                     const Rigid& pose, std::int64_t* pair, double* dist2,
                     NearestCache* cache = nullptr) {
  return match_moved(
      X, n, tree, th, threads, pair, dist2,
      [&](const double* x, double p[3]) { move_rigid(pose, x, p); }, cache);
}

// From pose a to pose b, a point x moves at most turn * |x| + shift:
// |(Rb - Ra) x| is at most the Frobenius norm of Rb - Ra times |x|.
void rigid_move(const Rigid& a, const Rigid& b, double& turn, double& shift) {
  turn = shift = 0.0;
  for (int k = 0; k < 9; ++k) turn += (b.R[k] - a.R[k]) * (b.R[k] - a.R[k]);
  for (int k = 0; k < 3; ++k) shift += (b.t[k] - a.t[k]) * (b.t[k] - a.t[k]);
  turn = std::sqrt(turn);
  shift = std::sqrt(shift);
}

Rigid rigid_of(const Pose& pose) {
  const Turn r = turn_of(pose.angle);
  return {{r.c, -r.s, 0.0, r.s, r.c, 0.0, 0.0, 0.0, 1.0}, {pose.t[0], pose.t[1], pose.t[2]}};
}

// The root mean square distance of the pairs at pose along the normal of
// Y at the pair (point to point where Y has none there): what the
// refinement brings down.
double plane_rmse(const double* X, std::int64_t n, const double* Y, const double* normals,
                  const std::int64_t* pair, std::int64_t count, const Rigid& pose) {
  if (count == 0) return 0.0;
  double sum2 = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (pair[i] < 0) continue;
    double p[3];
    move_rigid(pose, X + 3 * i, p);
    const double* q = Y + 3 * pair[i];
    const double* v = normals + 3 * pair[i];
    const double e[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    if (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0) {
      const double d = v[0] * e[0] + v[1] * e[1] + v[2] * e[2];
      sum2 += d * d;
    } else {
      sum2 += e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    }
  }
  return std::sqrt(sum2 / static_cast<double>(count));
}

// The rotation by the vector w (axis w / |w|, angle |w| radians,
// counter-clockwise seen from the tip of w), row-major (Rodrigues).
void rotation_of(const double w[3], double R[9]) {
  const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (angle == 0.0) {
    for (int k = 0; k < 9; ++k) R[k] = k % 4 == 0 ? 1.0 : 0.0;
    return;
  }
  const double u[3] = {w[0] / angle, w[1] / angle, w[2] / angle};
  const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  R[0] = c + u[0] * u[0] * v;
  R[1] = u[0] * u[1] * v - u[2] * s;
  R[2] = u[0] * u[2] * v + u[1] * s;
  R[3] = u[1] * u[0] * v + u[2] * s;
  R[4] = c + u[1] * u[1] * v;
  R[5] = u[1] * u[2] * v - u[0] * s;
  R[6] = u[2] * u[0] * v - u[1] * s;
  R[7] = u[2] * u[1] * v + u[0] * s;
  R[8] = c + u[2] * u[2] * v;
}

// The nearest rotation to R, near one already: Gram-Schmidt on its rows,
// so that many composed steps do not drift off the rotations.
void orthonormalise(double R[9]) {
  double* a = R;
  double* b = R + 3;
  double* c = R + 6;
  const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (int k = 0; k < 3; ++k) a[k] /= na;
  const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  for (int k = 0; k < 3; ++k) b[k] -= ab * a[k];
  const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  for (int k = 0; k < 3; ++k) b[k] /= nb;
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// One linearised least-squares step of the whole pose: as solve, with the
// small turn w about the centre c (three unknowns, or the one about z
// without tilt) and the axes of t not held. Each matched point's residual
// n . (p - q) changes by (p - c) x n . w + n . dt; the turn's unknowns are
// scaled by the spread of the moved points about c, so that all weigh
// alike, and directions the pairs do not fix are left as they are. turn
// gets the angle of the step's turn (radians), for the stop rule.
Rigid solve_rigid(const double* X, std::int64_t n, const double* Y, const double* normals,
                  const std::int64_t* pair, std::int64_t count, const Rigid& current, bool tilt,
                  const bool held[3], double* turn, double* lever) {
  const bool any_held = held[0] || held[1] || held[2];
  double c[3] = {current.t[0], current.t[1], current.t[2]};
  if (!any_held) {
    c[0] = c[1] = c[2] = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      if (pair[i] < 0) continue;
      double p[3];
      move_rigid(current, X + 3 * i, p);
      for (int k = 0; k < 3; ++k) c[k] += p[k];
    }
    for (double& v : c) v /= static_cast<double>(count);
  }
  double spread = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (pair[i] < 0) continue;
    double p[3];
    move_rigid(current, X + 3 * i, p);
    for (int k = 0; k < 3; ++k) spread += (p[k] - c[k]) * (p[k] - c[k]);
  }
  spread = std::sqrt(spread / static_cast<double>(count));
  if (!(spread > 0.0)) spread = 1.0;
  const bool free_axis[6] = {tilt, tilt, true, !held[0], !held[1], !held[2]};
  double h[6][6] = {}, g[6] = {};
  auto add_row = [&](const double v[3], const double p[3], const double* q, double weight) {
    const double e[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    const double cross[3] = {e[1] * v[2] - e[2] * v[1], e[2] * v[0] - e[0] * v[2],
                             e[0] * v[1] - e[1] * v[0]};
    double row[6] = {cross[0] / spread, cross[1] / spread, cross[2] / spread, v[0], v[1], v[2]};
    for (int a = 0; a < 6; ++a) {
      if (!free_axis[a]) row[a] = 0.0;
    }
    const double residual = v[0] * (p[0] - q[0]) + v[1] * (p[1] - q[1]) + v[2] * (p[2] - q[2]);
    for (int a = 0; a < 6; ++a) {
      g[a] += weight * row[a] * residual;
      for (int b = 0; b < 6; ++b) h[a][b] += weight * row[a] * row[b];
    }
  };
  for (std::int64_t i = 0; i < n; ++i) {
    if (pair[i] < 0) continue;
    double p[3];
    move_rigid(current, X + 3 * i, p);
    const double* q = Y + 3 * pair[i];
    const double* normal = normals + 3 * pair[i];
    const bool plane = normal[0] != 0.0 || normal[1] != 0.0 || normal[2] != 0.0;
    if (plane) add_row(normal, p, q, 1.0);
    static const double axes[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    for (const double* axis : axes) add_row(axis, p, q, plane ? kPointWeight : 1.0);
  }
  double value[6], vector[6][6];
  eigen_symmetric<6>(h, value, vector);
  double step[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int k = 0; k < 6; ++k) {
    if (!(value[k] > kSolveRank * value[5])) continue;
    double along = 0.0;
    for (int a = 0; a < 6; ++a) along += vector[a][k] * g[a];
    for (int a = 0; a < 6; ++a) step[a] -= vector[a][k] * along / value[k];
  }
  // Held unknowns exactly 0, not merely up to rounding.
  for (int a = 0; a < 6; ++a) {
    if (!free_axis[a]) step[a] = 0.0;
  }
  const double w[3] = {step[0] / spread, step[1] / spread, step[2] / spread};
  double W[9];
  rotation_of(w, W);
  Rigid next;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      next.R[3 * r + k] = W[3 * r] * current.R[k] + W[3 * r + 1] * current.R[3 + k] +
                          W[3 * r + 2] * current.R[6 + k];
    }
  }
  orthonormalise(next.R);
  const double o[3] = {current.t[0] - c[0], current.t[1] - c[1], current.t[2] - c[2]};
  for (int r = 0; r < 3; ++r) {
    next.t[r] = c[r] + W[3 * r] * o[0] + W[3 * r + 1] * o[1] + W[3 * r + 2] * o[2] + step[3 + r];
    if (held[r]) next.t[r] = current.t[r];
  }
  *turn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  *lever = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
  return next;
}

bool all_finite(const Rigid& pose) {
  for (double v : pose.R) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : pose.t) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

int default_threads() {
  static const int threads = std::max(
      1, std::min(kDefaultMaxThreads, static_cast<int>(std::thread::hardware_concurrency())));
  return threads;
}

RigidFinish finish_rigid(const double* X, std::int64_t n, const double* Y, std::int64_t m,
                         double th, const Rigid& start, bool refine, bool tilt, const bool held[3],
                         double* matched, int threads) {
  threads = threads_of(threads);
  if (n < 0 || m < 0 || m > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("surnel_refine: point counts out of range.");
  }
  HostArray<std::int64_t> pair(static_cast<std::size_t>(n));
  HostArray<double> dist2(static_cast<std::size_t>(n));
  const Cloud cloud{Y, static_cast<std::size_t>(m)};
  const Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));

  NearestCache kept(refine ? static_cast<std::size_t>(n) : 0, false);
  NearestCache* cache = refine ? &kept : nullptr;

  Rigid current = start;
  RigidFinish finish{current, 0, 0.0, 0.0, 0};
  Matching now = match_rigid(X, n, tree, th, threads, current, pair.get(), dist2.get(), cache);
  finish.count = now.count;
  finish.start_count = now.count;
  if (now.count > 0) {
    // The normals also without refinement: plane_rmse is how a caller
    // compares poses found on other points.
    HostArray<double> normals(3 * static_cast<std::size_t>(m));
    estimate_normals(Y, m, tree, threads, normals.get());
    finish.start_plane_rmse = plane_rmse(X, n, Y, normals.get(), pair.get(), now.count, current);
    double radius = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      const double* x = X + 3 * i;
      radius = std::fmax(radius, std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]));
    }
    std::uint64_t seen[kCycleMemory];
    Rigid poses[kMaxIterations + 1];
    poses[0] = current;
    while (refine && finish.iterations < kMaxIterations && now.count > 0) {
      seen[finish.iterations % kCycleMemory] = now.print;
      double turn = 0.0, lever = 0.0;
      const Rigid next = solve_rigid(X, n, Y, normals.get(), pair.get(), now.count, current, tilt,
                                     held, &turn, &lever);
      if (!all_finite(next)) break;
      // No point of X moves farther than the turn's angle times its
      // distance from the centre, plus the shift.
      double shift = 0.0;
      for (int k = 0; k < 3; ++k) shift += (next.t[k] - current.t[k]) * (next.t[k] - current.t[k]);
      const double moved = turn * (radius + lever) + std::sqrt(shift);
      current = next;
      step_cache(kept, poses, current, rigid_move);
      now = match_rigid(X, n, tree, th, threads, current, pair.get(), dist2.get(), cache);
      ++finish.iterations;
      if (moved <= kTolerance * th) break;
      if (goes_round(seen, finish.iterations, now.print)) break;
    }
    finish.pose = current;
    finish.count = now.count;
    finish.plane_rmse = plane_rmse(X, n, Y, normals.get(), pair.get(), now.count, current);
  }
  finish.rmse = now.count > 0 ? std::sqrt(now.sum2 / static_cast<double>(now.count)) : 0.0;
  if (matched != nullptr) {
    for (std::int64_t i = 0; i < n; ++i) matched[i] = pair[i] >= 0 ? 1.0 : 0.0;
  }
  return finish;
}

Finish finish_pose(const double* X, std::int64_t n, const double* Y, std::int64_t m, double th,
                   const Pose& start, bool refine, bool yaw_only, double* matched, int threads) {
  const bool held[3] = {yaw_only, yaw_only, yaw_only};
  return finish_pose(X, n, Y, m, th, start, refine, held, matched, threads);
}

Finish finish_pose(const double* X, std::int64_t n, const double* Y, std::int64_t m, double th,
                   const Pose& start, bool refine, const bool held[3], double* matched,
                   int threads) {
  threads = threads_of(threads);
  if (n < 0 || m < 0 || m > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("surnel_refine: point counts out of range.");
  }
  HostArray<std::int64_t> pair(static_cast<std::size_t>(n));
  HostArray<double> dist2(static_cast<std::size_t>(n));
  const Cloud cloud{Y, static_cast<std::size_t>(m)};
  const Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));

  NearestCache kept(refine ? static_cast<std::size_t>(n) : 0, true);
  NearestCache* cache = refine ? &kept : nullptr;

  Pose current = start;
  current.angle = wrap(start.angle);
  Matching now = match(X, n, tree, th, threads, current, pair.get(), dist2.get(), cache);
  Finish finish{current, now.count, 0.0, 0.0, 0};
  finish.start_count = now.count;
  if (refine && now.count > 0) {
    HostArray<double> normals(3 * static_cast<std::size_t>(m));
    estimate_normals(Y, m, tree, threads, normals.get());
    finish.start_plane_rmse =
        plane_rmse(X, n, Y, normals.get(), pair.get(), now.count, rigid_of(current));
    double radius = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      radius = std::fmax(radius, std::hypot(X[3 * i], X[3 * i + 1]));
    }
    // The fingerprints of the last pairings. The pairs of the step just
    // taken, met again, only mean the linearised turn has more to go; new
    // pairs that are those of an earlier step mean steps that go round a
    // cycle (points trading nearest neighbours) rather than towards a
    // fixed pose.
    std::uint64_t seen[kCycleMemory];
    Pose poses[kMaxIterations + 1];
    poses[0] = current;
    while (finish.iterations < kMaxIterations && now.count > 0) {
      seen[finish.iterations % kCycleMemory] = now.print;
      const Pose next = solve(X, n, Y, normals.get(), pair.get(), now.count, current, held);
      // A step that overflows (coordinates near the largest doubles) is
      // not taken.
      if (!std::isfinite(next.angle) || !std::isfinite(next.t[0]) || !std::isfinite(next.t[1]) ||
          !std::isfinite(next.t[2])) {
        break;
      }
      const double moved = step_length(current, next, radius);
      current = next;
      step_cache(kept, poses, current, yaw_move);
      now = match(X, n, tree, th, threads, current, pair.get(), dist2.get(), cache);
      ++finish.iterations;
      if (moved <= kTolerance * th) break;
      if (goes_round(seen, finish.iterations, now.print)) break;
    }
    current.angle = wrap(current.angle);
    finish.pose = current;
    finish.count = now.count;
    finish.plane_rmse =
        plane_rmse(X, n, Y, normals.get(), pair.get(), now.count, rigid_of(current));
  }
  finish.rmse = now.count > 0 ? std::sqrt(now.sum2 / static_cast<double>(now.count)) : 0.0;
  if (matched != nullptr) {
    for (std::int64_t i = 0; i < n; ++i) matched[i] = pair[i] >= 0 ? 1.0 : 0.0;
  }
  return finish;
}

}  // namespace refine
}  // namespace reg
