#include "refine/finish_pose.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nanoflann.hpp>
#include <stdexcept>

#include "host/host.h"
#include "host/interrupt.h"

namespace reg {
namespace refine {
namespace {

constexpr double kTwoPi = 6.283185307179586;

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
};

Matching match(const double* X, std::int64_t n, const Tree& tree, double th, const Pose& pose,
               std::int64_t* pair) {
  const Turn r = turn_of(pose.angle);
  const double reach2 = th * th;
  Matching result{0, 0.0};
  const nanoflann::SearchParams params(32, 0.0f, false);
  for (std::int64_t i = 0; i < n; ++i) {
    // Every 65536 points: a few milliseconds of queries.
    if (i % kInterruptPollWork == 0) poll_interrupt();
    const double* x = X + 3 * i;
    const double p[3] = {r.c * x[0] - r.s * x[1] + pose.t[0], r.s * x[0] + r.c * x[1] + pose.t[1],
                         x[2] + pose.t[2]};
    NearestWithin nearest(reach2);
    tree.findNeighbors(nearest, p, params);
    pair[i] = -1;
    if (nearest.found() && nearest.dist2() <= reach2) {
      pair[i] = nearest.index();
      ++result.count;
      result.sum2 += nearest.dist2();
    }
  }
  return result;
}

// The pose that puts the matched points of X nearest their pairs in the
// least-squares sense. It keeps the current angle where the pairs do not
// fix one (a single pair, or all on one vertical line).
Pose solve(const double* X, std::int64_t n, const double* Y, const std::int64_t* pair,
           std::int64_t count, const Pose& current, bool yaw_only) {
  Pose next = current;
  // Centred on the means (full pose) or on the origin and t (yaw alone),
  // in two passes, so that clouds far from the origin lose no digits.
  double px = 0.0, py = 0.0, pz = 0.0, qx = 0.0, qy = 0.0, qz = 0.0;
  if (!yaw_only) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (pair[i] < 0) continue;
      const double* x = X + 3 * i;
      const double* y = Y + 3 * pair[i];
      px += x[0];
      py += x[1];
      pz += x[2];
      qx += y[0];
      qy += y[1];
      qz += y[2];
    }
    const double k = static_cast<double>(count);
    px /= k;
    py /= k;
    pz /= k;
    qx /= k;
    qy /= k;
    qz /= k;
  } else {
    qx = current.t[0];
    qy = current.t[1];
  }
  // sxx + syy and sxy - syx: the cosine and sine parts of sum q' . R p'.
  double cos_part = 0.0, sin_part = 0.0, scale = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (pair[i] < 0) continue;
    const double* x = X + 3 * i;
    const double* y = Y + 3 * pair[i];
    const double ax = x[0] - px, ay = x[1] - py;
    const double bx = y[0] - qx, by = y[1] - qy;
    cos_part += ax * bx + ay * by;
    sin_part += ax * by - ay * bx;
    scale += std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by));
  }
  if (std::hypot(cos_part, sin_part) > 1e-12 * scale && scale > 0.0) {
    next.angle = std::atan2(sin_part, cos_part);
  }
  if (!yaw_only) {
    const Turn r = turn_of(next.angle);
    next.t[0] = qx - (r.c * px - r.s * py);
    next.t[1] = qy - (r.s * px + r.c * py);
    next.t[2] = qz - pz;
  }
  return next;
}

// How far the step from a to b moves a point of X at most, radius the
// largest distance of a point of X from the z axis.
double step_length(const Pose& a, const Pose& b, double radius) {
  double turn = std::fabs(std::remainder(b.angle - a.angle, kTwoPi));
  return turn * radius +
         std::sqrt((b.t[0] - a.t[0]) * (b.t[0] - a.t[0]) + (b.t[1] - a.t[1]) * (b.t[1] - a.t[1]) +
                   (b.t[2] - a.t[2]) * (b.t[2] - a.t[2]));
}

}  // namespace

Finish finish_pose(const double* X, std::int64_t n, const double* Y, std::int64_t m, double th,
                   const Pose& start, bool refine, bool yaw_only, double* matched) {
  if (n < 0 || m < 0 || m > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("surnel_refine: point counts out of range.");
  }
  HostArray<std::int64_t> pair(static_cast<std::size_t>(n));
  const Cloud cloud{Y, static_cast<std::size_t>(m)};
  const Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));

  Pose first = start;
  first.angle = wrap(start.angle);
  const Matching at_start = match(X, n, tree, th, first, pair.get());
  Finish finish{first, at_start.count, 0.0, 0, false, -1};
  Matching at = at_start;
  if (refine && at_start.count > 0) {
    double radius = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      radius = std::fmax(radius, std::hypot(X[3 * i], X[3 * i + 1]));
    }
    Pose current = first;
    Matching now = at_start;
    while (finish.iterations < kMaxIterations && now.count > 0) {
      const Pose next = solve(X, n, Y, pair.get(), now.count, current, yaw_only);
      const double moved = step_length(current, next, radius);
      current = next;
      now = match(X, n, tree, th, current, pair.get());
      ++finish.iterations;
      if (moved <= kTolerance * th) break;
    }
    current.angle = wrap(current.angle);
    finish.refined_count = now.count;
    if (now.count >= at_start.count) {
      finish.pose = current;
      finish.count = now.count;
      finish.refined = true;
      at = now;
    } else {
      at = match(X, n, tree, th, first, pair.get());
    }
  }
  finish.rmse = at.count > 0 ? std::sqrt(at.sum2 / static_cast<double>(at.count)) : 0.0;
  if (matched != nullptr) {
    for (std::int64_t i = 0; i < n; ++i) matched[i] = pair[i] >= 0 ? 1.0 : 0.0;
  }
  return finish;
}

}  // namespace refine
}  // namespace reg
