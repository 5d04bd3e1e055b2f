#include "arc/arc_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "arc/angles.h"
#include "arc/geometry.h"
#include "host/interrupt.h"
#include "structures/binarytree.h"
#include "structures/util_sort.h"

namespace reg {
namespace search {
namespace {

// Frees the radius tree on every way out of the sweep.
struct RadiusTree {
  binarytree::treeNode* root = nullptr;
  ~RadiusTree() { binarytree::free_Binarytree(root); }
};

// Radius, height and azimuth of each point of a set.
void cylindrical(const Matrix3X& points, int count, double* radius, double* height,
                 double* azimuth) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const double x = points.data[3 * i];
    const double y = points.data[3 * i + 1];
    radius[i] = std::sqrt(x * x + y * y);
    height[i] = points.data[3 * i + 2];
    azimuth[i] = std::atan2(y, x);
  }
}

double wrap_angle(double angle) {
  const double remainder = std::fmod(angle, kTwoPi);
  return remainder < 0.0 ? remainder + kTwoPi : remainder;
}

bool whole_circle(float lo, float hi) { return lo == 0.0f && hi == kFullCircle; }

// True when [lo, hi] certainly holds the arc that the pair (r, d, s) would
// insert, its window centred on `centre`, the pair's aY - aX turned into
// [0, 2pi). When the half-width is at most the room between the centre and
// either end of [lo, hi] (below 2pi, so that the window cannot wrap), both
// window ends land inside [lo, hi]. The slack dwarfs the rounding of the
// centre and of the window ends (a few 1e-15).
bool holds_arc(float lo, float hi, double centre, double r, double d, double s) {
  constexpr double kSlack = 1e-9;
  if (!(lo <= centre && centre <= hi)) return false;
  const double room = std::min(centre - lo, std::min(static_cast<double>(hi), kTwoPi) - centre);
  return geometry::circleintersection_at_most(r, d, s, room - kSlack);
}

// The union so far of a point's arcs apart from its pending interval.
// spans[0, sorted) are disjoint, non-touching and increasing; spans after
// them arrived out of order and are merged in batches, so that arcs in any
// order cost O(k log k) for k arcs rather than a shift per insert.
struct SpanList {
  std::vector<Span> spans;
  std::size_t sorted = 0;
};

// Sorts and merges the whole list into disjoint, non-touching spans, the
// union that the set would hold.
void normalize(SpanList& list) {
  std::vector<Span>& spans = list.spans;
  if (list.sorted == spans.size()) return;
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
  std::size_t last = 0;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].lo <= spans[last].hi) {
      spans[last].hi = std::max(spans[last].hi, spans[i].hi);
    } else {
      spans[++last] = spans[i];
    }
  }
  spans.resize(last + 1);
  list.sorted = spans.size();
}

// Adds [lo, hi] to the list. Arcs mostly arrive in increasing order of
// angle, so the common cases append or extend the last span.
void merge_into(SpanList& list, float lo, float hi) {
  std::vector<Span>& spans = list.spans;
  if (list.sorted == spans.size()) {
    if (spans.empty() || spans.back().hi < lo) {
      spans.push_back(Span{lo, hi});
      ++list.sorted;
      return;
    }
    Span& back = spans.back();
    const bool above_previous = spans.size() == 1 || spans[spans.size() - 2].hi < lo;
    if (above_previous && back.lo <= hi) {
      back.lo = std::min(back.lo, lo);
      back.hi = std::max(back.hi, hi);
      return;
    }
  }
  spans.push_back(Span{lo, hi});
  if (spans.size() - list.sorted > std::max<std::size_t>(16, list.sorted)) normalize(list);
}

// Moves a non-empty pending interval into the point's list. Should the list
// become the whole circle, that moves back to the pending interval, where
// it stops every later pair of the point at once.
void flush(SpanList& list, float* part) {
  if (part[0] > part[1]) return;
  merge_into(list, part[0], part[1]);
  if (list.spans.size() == 1 && whole_circle(list.spans[0].lo, list.spans[0].hi)) {
    list.spans.clear();
    list.sorted = 0;
    part[0] = 0.0f;
    part[1] = kFullCircle;
    return;
  }
  part[0] = 1.0f;
  part[1] = 0.0f;
}

// Adds the closed arc [lo, hi] to the point's pending interval when the two
// overlap or touch (their union is then one interval, as the set would
// merge them), else flushes the pending interval and starts anew.
void add_arc(SpanList& list, float* part, float lo, float hi) {
  if (part[0] <= part[1] && lo <= part[1] && part[0] <= hi) {
    part[0] = std::min(part[0], lo);
    part[1] = std::max(part[1], hi);
    return;
  }
  flush(list, part);
  if (whole_circle(part[0], part[1])) return;  // the list became whole
  part[0] = lo;
  part[1] = hi;
}

}  // namespace

IntervalSets sweep_arcs(const Matrix3X& X, const Matrix3X& Y, const Vector& thresholds) {
  const int n = static_cast<int>(X.n);
  const int m = static_cast<int>(Y.n);
  const std::size_t nx = static_cast<std::size_t>(n);
  const std::size_t ny = static_cast<std::size_t>(m);

  // The feasible angles of each point by rank in the radius order.
  std::vector<SpanList> lists(nx);

  HostArray<double> rX(nx), zX(nx), aX(nx);
  HostArray<double> rY(ny), zY(ny), aY(ny);
  cylindrical(X, n, rX.get(), zX.get(), aX.get());
  cylindrical(Y, m, rY.get(), zY.get(), aY.get());

  HostArray<double> thX(nx);
  {
    HostArray<unsigned int> perm(util::sort_index(rX.get(), static_cast<unsigned int>(n)));
    for (std::size_t k = 0; k < nx; ++k) thX[k] = thresholds.data[k];
    HostArray<double> scratch(nx);
    util::sorted_by_index2(zX.get(), perm.get(), static_cast<unsigned int>(n), scratch.get());
    util::sorted_by_index2(aX.get(), perm.get(), static_cast<unsigned int>(n), scratch.get());
    util::sorted_by_index2(thX.get(), perm.get(), static_cast<unsigned int>(n), scratch.get());
  }

  double maxTh = 0.0;
  for (std::size_t k = 0; k < nx; ++k) {
    if (thX[k] > maxTh) maxTh = thX[k];
  }
  // Balanced over the ascending radii with index = rank: the same ranks as
  // inserting them one by one, without the chain that would make.
  RadiusTree radius_tree;
  radius_tree.root = binarytree::build_balanced(rX.get(), n);
  // Consecutive pairs of a point mostly bring overlapping arcs, so each
  // point gathers them into a pending interval, pending[2k] to
  // pending[2k + 1] (empty while lo > hi), in one array that the window
  // walks in order; its list receives the union only when a disjoint arc
  // arrives, and at the end. Each set ends as the union of the same arcs.
  HostArray<float> pending(2 * nx);
  for (std::size_t k = 0; k < nx; ++k) {
    pending[2 * k] = 1.0f;
    pending[2 * k + 1] = 0.0f;
  }

  for (int j = 0; j < m && n > 0; ++j) {
    if ((j & 1023) == 0) poll_interrupt();
    const double d = rY[j];
    // d - maxTh and d + maxTh can round past a radius whose difference from
    // d still rounds to within maxTh, which would drop a pair at the limit
    // of reach. A few ulps of slack keep every such pair; the filters below
    // decide exactly, so no extra pair ever gets an interval.
    const double slack = (std::fabs(d) + maxTh) * 1e-15;
    const int first = binarytree::queryLower(radius_tree.root, (d - maxTh) - slack, nullptr);
    const int last = binarytree::queryUpper(radius_tree.root, (d + maxTh) + slack, nullptr);
    for (int k = first; k <= last; ++k) {
      const double t = thX[k];
      const double dz = zY[j] - zX[k];
      // Written so that NaN fails the filters too.
      if (!(dz >= -t && dz <= t)) continue;
      const double s = std::sqrt(t * t - dz * dz);
      const double dr = d - rX[k];
      if (!(dr >= -s && dr <= s)) continue;

      // Most pairs of a dense scan add an arc that the point's pending
      // interval already holds, which changes nothing: spotting them
      // without the acos and the two fmod saves much of the sweep's time.
      const bool off_axis = rX[k] > kTolerance;
      float* part = &pending[2 * static_cast<std::size_t>(k)];
      if (whole_circle(part[0], part[1])) continue;
      if (off_axis) {
        double centre = aY[j] - aX[k];
        if (centre < 0.0) centre += kTwoPi;
        if (holds_arc(part[0], part[1], centre, rX[k], d, s)) continue;
      }

      float lo0 = 0.0f, hi0 = kFullCircle, lo1 = 0.0f, hi1 = 0.0f;
      bool wraps = false;
      if (off_axis) {
        const double alpha = geometry::circleintersection(rX[k], d, s);
        if (std::isnan(alpha)) continue;  // overflowed inputs: no arc to trust
        if (!(std::fabs(alpha - kPi) <= kTolerance)) {
          const double theta0 = wrap_angle((aY[j] - alpha) - aX[k]);
          const double theta1 = wrap_angle((alpha + aY[j]) - aX[k]);
          if (theta1 >= theta0) {
            lo0 = static_cast<float>(theta0);
            hi0 = static_cast<float>(theta1);
          } else {
            lo0 = static_cast<float>(theta0);
            hi1 = static_cast<float>(theta1);
            wraps = true;
          }
        }
      }
      SpanList& list = lists[static_cast<std::size_t>(k)];
      add_arc(list, part, lo0, hi0);
      if (wraps) add_arc(list, part, lo1, hi1);
    }
  }

  // Compaction: a set for every point that met a point of Y, in radius
  // order; each list is released once its spans are copied.
  IntervalSets sets;
  std::size_t total = 0;
  for (std::size_t k = 0; k < nx; ++k) {
    const float* part = &pending[2 * k];
    if (part[0] <= part[1]) merge_into(lists[k], part[0], part[1]);
    normalize(lists[k]);
    total += lists[k].spans.size();
  }
  sets.spans.reserve(total);
  sets.begin.push_back(0);
  for (std::size_t k = 0; k < nx; ++k) {
    if (lists[k].spans.empty()) continue;
    sets.spans.insert(sets.spans.end(), lists[k].spans.begin(), lists[k].spans.end());
    sets.begin.push_back(sets.spans.size());
    std::vector<Span>().swap(lists[k].spans);
  }
  if (sets.begin.size() == 1) sets.begin.clear();
  return sets;
}

}  // namespace search
}  // namespace reg
