// The sweep in five phases:
//   1. cylindrical coordinates of both sets;
//   2. X in radius order (the evaluator order) and the radius tree that
//      turns a window of radii into a range of ranks;
//   3. the height index: the ranks in blocks of consecutive ranks, each
//      block ordered by height;
//   4. the pass over Y, by radius band and then azimuth, each point of Y
//      visiting the ranks within reach of its radius and height and adding
//      the arc of each pair to the point of X;
//   5. compaction: the union of each point's arcs, in rank order.
#include "arc/arc_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "arc/angles.h"
#include "arc/geometry.h"
#include "host/interrupt.h"
#include "structures/binarytree.h"
#include "structures/span_union.h"
#include "structures/util_sort.h"

namespace reg {
namespace arc {

using structures::IntervalSets;
using structures::Span;
using structures::SpanUnion;

namespace {

// Consecutive ranks per block of the height index. A point of Y pays two
// binary searches per block its radius window meets, and checks the rank
// of every slot of the two blocks at the window's ends.
constexpr int kBlockRanks = 128;
// Width of the radius bands that order the pass over Y, in largest
// thresholds.
constexpr double kBandThresholds = 16.0;
// Points of Y between two looks for a pending Ctrl-C.
constexpr int kPollInterval = 1024;

// ---------------------------------------------------------------------------
// Phase 1: cylindrical coordinates.

struct Cylindrical {
  HostArray<double> radius, height, azimuth;
  explicit Cylindrical(std::size_t count) : radius(count), height(count), azimuth(count) {}
};

void to_cylindrical(const Matrix3X& points, Cylindrical& out) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(points.n); ++i) {
    const double x = points.data[3 * i];
    const double y = points.data[3 * i + 1];
    out.radius[i] = std::sqrt(x * x + y * y);
    out.height[i] = points.data[3 * i + 2];
    out.azimuth[i] = std::atan2(y, x);
  }
}

// ---------------------------------------------------------------------------
// Phase 2: radius order.

// Frees the radius tree on every way out of the sweep.
struct RadiusTree {
  binarytree::treeNode* root = nullptr;
  ~RadiusTree() { binarytree::free_Binarytree(root); }
};

// Sorts X's coordinates by radius in place, the thresholds along, and
// returns the largest threshold (0 when none is above 0; NaN never counts).
double sort_by_radius(Cylindrical& x, double* threshold, const Vector& thresholds, int n) {
  const std::size_t count = static_cast<std::size_t>(n);
  HostArray<unsigned int> perm(util::sort_index(x.radius.get(), static_cast<unsigned int>(n)));
  for (std::size_t k = 0; k < count; ++k) threshold[k] = thresholds.data[k];
  HostArray<double> scratch(count);
  const unsigned int size = static_cast<unsigned int>(n);
  util::sorted_by_index2(x.height.get(), perm.get(), size, scratch.get());
  util::sorted_by_index2(x.azimuth.get(), perm.get(), size, scratch.get());
  util::sorted_by_index2(threshold, perm.get(), size, scratch.get());
  double largest = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    if (threshold[k] > largest) largest = threshold[k];
  }
  return largest;
}

// ---------------------------------------------------------------------------
// Phase 3: the height index.

// Block b holds the ranks [b * kBlockRanks, (b + 1) * kBlockRanks) as slots
// begin[b] to begin[b + 1] - 1, ascending in height; each slot carries its
// rank's values, so that the pass reads them in the order it visits them.
// Ranks that no pair can match (a NaN height, radius or threshold, or a
// negative threshold, all of which fail the filters) get no slot.
struct HeightIndex {
  int blocks;
  std::size_t slots = 0;
  HostArray<int> begin;
  HostArray<double> height, radius, azimuth, threshold;
  HostArray<int> rank;
  HostArray<int> slot_of_rank;  // -1 for ranks without a slot

  explicit HeightIndex(int n)
      : blocks((n + kBlockRanks - 1) / kBlockRanks),
        begin(static_cast<std::size_t>(blocks) + 1),
        height(static_cast<std::size_t>(n)),
        radius(static_cast<std::size_t>(n)),
        azimuth(static_cast<std::size_t>(n)),
        threshold(static_cast<std::size_t>(n)),
        rank(static_cast<std::size_t>(n)),
        slot_of_rank(static_cast<std::size_t>(n)) {}
};

bool can_match(double radius, double height, double threshold) {
  return !std::isnan(radius) && !std::isnan(height) && threshold >= 0.0;
}

void build_height_index(const Cylindrical& x, const double* threshold, int n, HeightIndex& index) {
  std::size_t slot = 0;
  for (int b = 0; b < index.blocks; ++b) {
    index.begin[static_cast<std::size_t>(b)] = static_cast<int>(slot);
    const int end = std::min(n, (b + 1) * kBlockRanks);
    int* first = index.rank.get() + slot;
    for (int k = b * kBlockRanks; k < end; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      index.slot_of_rank[i] = -1;
      if (can_match(x.radius[i], x.height[i], threshold[i])) index.rank[slot++] = k;
    }
    const double* z = x.height.get();
    std::sort(first, index.rank.get() + slot,
              [z](int a, int c) { return z[a] < z[c] || (z[a] == z[c] && a < c); });
  }
  index.begin[static_cast<std::size_t>(index.blocks)] = static_cast<int>(slot);
  index.slots = slot;
  for (std::size_t s = 0; s < slot; ++s) {
    const std::size_t k = static_cast<std::size_t>(index.rank[s]);
    index.height[s] = x.height[k];
    index.radius[s] = x.radius[k];
    index.azimuth[s] = x.azimuth[k];
    index.threshold[s] = threshold[k];
    index.slot_of_rank[k] = static_cast<int>(s);
  }
}

// ---------------------------------------------------------------------------
// Phase 4: the pass over Y.

bool whole_circle(float lo, float hi) { return lo == 0.0f && hi == kFullCircle; }

// fmod(angle, 2pi) turned into [0, 2pi). fmod is exact and returns its
// argument unchanged below 2pi in magnitude, as it nearly always is here.
// Adding +0 turns -0 (from an azimuth of -0) into +0 and leaves every
// other value as it is: a set's ends then do not depend on which of two
// equal zeros arrived first.
double wrap_angle(double angle) {
  const double remainder = angle < kTwoPi && angle > -kTwoPi ? angle : std::fmod(angle, kTwoPi);
  return remainder < 0.0 ? remainder + kTwoPi : remainder + 0.0;
}

// Bounds on acos(cosine) computed without acos, for cosines near 1.
//
// acos(c) = 2 asin(y) with y = sqrt((1 - c) / 2), and asin(y) = y + y^3/6
// + 3y^5/40 + ..., every term positive and those from 5y^7/112 on at most
// 5y^7/112 / (1 - y^2) together.
struct HalfWidthBounds {
  bool known = false;
  double least = 0.0;
  double most = 0.0;
};

// c >= 0.98 keeps y^2 <= 0.01, so that the series converges fast and
// 1 - c is exact.
constexpr double kSeriesLeastCosine = 0.98;
// Above 1 / (1 - y^2) <= 1 / 0.99 = 1.010101...: the factor that bounds
// the series' tail by its first term.
constexpr double kSeriesTailFactor = 1.0102;
// The relative widening of both bounds: it covers the rounding of sqrt and
// of the series, and acos's last ulp, many times over.
constexpr double kSeriesRelativeSlack = 1e-14;

inline HalfWidthBounds half_width_bounds(double cosine) {
  HalfWidthBounds alpha;
  if (!(cosine >= kSeriesLeastCosine)) return alpha;
  const double y2 = cosine >= 1.0 ? 0.0 : (1.0 - cosine) * 0.5;
  const double y = std::sqrt(y2);
  const double head = y + y * y2 * (1.0 / 6.0 + y2 * (3.0 / 40.0));
  const double tail = y * y2 * y2 * y2 * (5.0 / 112.0 * kSeriesTailFactor);
  alpha.known = true;
  alpha.least = 2.0 * head * (1.0 - kSeriesRelativeSlack);
  alpha.most = 2.0 * (head + tail) * (1.0 + kSeriesRelativeSlack);
  return alpha;
}

// The float that every value of [least - margin, most + margin] rounds to,
// when there is one: the float of a window end that lies in [least, most]
// up to its own rounding, found without computing it.
bool one_float(double least, double most, float& value) {
  const float low = static_cast<float>(least - kDecisionMargin);
  if (low != static_cast<float>(most + kDecisionMargin)) return false;
  value = low;
  return true;
}

// Both float ends of the arc of half-width within alpha about centre, when
// the bounds decide them: the arc then does not wrap (its ends lie within
// (0, 2pi) with room to spare), and each end's bounds, a few 1e-14 apart,
// round to one float unless they straddle a rounding boundary. So the acos
// is needed only for arcs too wide for the series, or by a rare chance.
bool ends_without_acos(double centre, const HalfWidthBounds& alpha, float& lo, float& hi) {
  if (!alpha.known) return false;
  if (!(centre - alpha.most > kDecisionMargin && centre + alpha.most < kTwoPi - kDecisionMargin)) {
    return false;
  }
  return one_float(centre - alpha.most, centre - alpha.least, lo) &&
         one_float(centre + alpha.least, centre + alpha.most, hi);
}

// The arc's centre aY - aX turned into [0, 2pi].
double arc_centre(double ap, double aq) {
  const double centre = aq - ap;
  return centre < 0.0 ? centre + kTwoPi : centre;
}

// What an arc does to a point's open interval, when its ends are known only
// within bounds.
enum class ArcEffect { kUndecided, kHeld, kLiftsTop };

// Everything the pass keeps for one point of X: the union of its arcs
// (earlier_) apart from those gathered since its last disjoint one, which
// make one pending interval [lo_, hi_]; or the whole circle, after which no
// arc can change the point's set.
//
// In azimuth order most arcs of a point reach a little past the pending
// interval and lift its upper end, which a later arc lifts again. Such an
// upper end is kept deferred: the point of Y whose arc sets it, with
// bounds on its value, and its exact float is only computed (acos and
// fmod, as for any arc) when a decision needs it or the interval closes.
// The decision is the one the exact ends would give, as the bounds leave
// room for every rounding.
class PointArcs {
 public:
  bool whole() const { return state_ == kWhole; }
  bool open() const { return state_ == kOpen; }
  bool top_deferred() const { return deferred_; }
  bool empty() const { return state_ == kNothing && earlier_.size == 0; }

  // Adds the closed arc [lo, hi] to the pending interval when the two
  // overlap or touch (their union is then one interval, as the set would
  // merge them), else moves the pending interval to the union and starts
  // anew. The upper end must not be deferred.
  void add(float lo, float hi) {
    if (state_ == kOpen && lo <= hi_ && lo_ <= hi) {
      lo_ = std::min(lo_, lo);
      hi_ = std::max(hi_, hi);
    } else {
      flush();
      if (state_ == kWhole) return;
      lo_ = lo;
      hi_ = hi;
      state_ = kOpen;
    }
    if (whole_circle(lo_, hi_)) become_whole();
  }

  // For an open interval and an arc of half-width within alpha about
  // `centre`: whether the arc certainly changes nothing, certainly only
  // lifts the upper end, or only its exact ends can tell.
  ArcEffect effect(double centre, const HalfWidthBounds& alpha) const {
    if (!alpha.known) return ArcEffect::kUndecided;
    // Within (0, 2pi) with room to spare, the arc's ends are centre -+
    // alpha up to rounding, and it does not wrap.
    if (!(centre - alpha.most > kDecisionMargin &&
          centre + alpha.most < kTwoPi - kDecisionMargin)) {
      return ArcEffect::kUndecided;
    }
    const double top_least = deferred_ ? hi_least_ : hi_;
    const double top_most = deferred_ ? hi_most_ : hi_;
    // Not below the interval's lower end, and meeting the interval.
    if (!(centre - alpha.most >= lo_ + kDecisionMargin &&
          centre - alpha.least <= top_least - kDecisionMargin)) {
      return ArcEffect::kUndecided;
    }
    if (centre + alpha.most <= top_least - kDecisionMargin) return ArcEffect::kHeld;
    if (centre + alpha.least >= top_most + kDecisionMargin) return ArcEffect::kLiftsTop;
    return ArcEffect::kUndecided;
  }

  // The upper end becomes that of the arc of point `source` of Y, known to
  // lie in [least, most].
  void defer_top(int source, double least, double most) {
    deferred_ = true;
    source_ = source;
    hi_least_ = least;
    hi_most_ = most;
  }

  // True when the open interval, its upper end not deferred, certainly
  // holds the arc of half-width acos(cosine) about `centre`, the pair's
  // aY - aX turned into [0, 2pi). When the half-width is at most the room
  // between the centre and either end of the interval (below 2pi, so that
  // the window cannot wrap), both window ends land inside it. The slack
  // dwarfs the rounding of the centre and of the window ends (a few
  // 1e-15).
  bool holds(double centre, double cosine) const {
    if (!(lo_ <= centre && centre <= hi_)) return false;
    const double room = std::min(centre - lo_, std::min(static_cast<double>(hi_), kTwoPi) - centre);
    return geometry::intersection_angle_at_most(cosine, room - kHeldSlack);
  }

  // Computes a deferred upper end: exact_end(source) is the float upper
  // end of the arc of point source of Y.
  template <class ExactEnd>
  void settle(const ExactEnd& exact_end) {
    if (!deferred_) return;
    hi_ = exact_end(source_);
    deferred_ = false;
  }

  // The union of every arc of the point, for the sets, cut to its spans
  // (null when there are none); the point holds nothing afterwards.
  template <class ExactEnd>
  Span* release(const ExactEnd& exact_end, std::size_t& count) {
    settle(exact_end);
    if (state_ == kWhole) {
      earlier_.clear();
      earlier_.add(0.0f, kFullCircle);
    } else if (state_ == kOpen) {
      earlier_.add(lo_, hi_);
    }
    state_ = kNothing;
    return earlier_.release(count);
  }

 private:
  enum State : unsigned char { kNothing, kOpen, kWhole };

  // Moves an open pending interval into the union. Should the union become
  // the whole circle, that moves back to the pending interval, where it
  // stops every later pair of the point at once.
  void flush() {
    if (state_ != kOpen) return;
    earlier_.add(lo_, hi_);
    state_ = kNothing;
    if (earlier_.size == 1 && earlier_.sorted == 1 &&
        whole_circle(earlier_.spans[0].lo, earlier_.spans[0].hi)) {
      become_whole();
    }
  }

  void become_whole() {
    earlier_.clear();
    state_ = kWhole;
  }

  float lo_ = 0.0f;
  float hi_ = 0.0f;  // stale while deferred
  State state_ = kNothing;
  bool deferred_ = false;
  int source_ = 0;  // the point of Y (pass order) whose arc ends the interval
  double hi_least_ = 0.0, hi_most_ = 0.0;
  SpanUnion earlier_;
};

// The exact upper end of the arc of slot s and point q of Y, computed as
// for any arc; for arcs that do not wrap.
float upper_end(const HeightIndex& index, std::size_t s, const Cylindrical& y, std::size_t q) {
  const double r = index.radius[s], ap = index.azimuth[s], t = index.threshold[s];
  const double d = y.radius[q], aq = y.azimuth[q];
  const double dz = y.height[q] - index.height[s];
  const double reach = std::sqrt(t * t - dz * dz);
  const double cosine = geometry::intersection_cosine(r, d, reach);
  float lo = 0.0f, hi = 0.0f;
  if (ends_without_acos(arc_centre(ap, aq), half_width_bounds(cosine), lo, hi)) return hi;
  const double alpha = geometry::intersection_angle(cosine);
  return static_cast<float>(wrap_angle((alpha + aq) - ap));
}

// The exact upper end of slot s's arc with a given point of Y.
struct ExactUpperEnd {
  const HeightIndex& index;
  std::size_t s;
  const Cylindrical& y;
  float operator()(int q) const { return upper_end(index, s, y, static_cast<std::size_t>(q)); }
};

// One pair: slot s of X (radius r, height zp, azimuth ap, threshold t) and
// point q of Y (radius d, height zq, azimuth aq). The formulas and their
// order of evaluation decide the last bit of every arc end.
inline void visit_pair(const HeightIndex& index, std::size_t s, const Cylindrical& y, std::size_t q,
                       PointArcs& arcs) {
  const double r = index.radius[s], zp = index.height[s], t = index.threshold[s];
  const double d = y.radius[q], zq = y.height[q];
  const double dz = zq - zp;
  // Written so that NaN fails the filters too.
  if (!(dz >= -t && dz <= t)) return;
  const double reach = std::sqrt(t * t - dz * dz);
  const double dr = d - r;
  if (!(dr >= -reach && dr <= reach)) return;
  if (arcs.whole()) return;

  const ExactUpperEnd exact_end{index, s, y};
  const double ap = index.azimuth[s], aq = y.azimuth[q];
  float lo0 = 0.0f, hi0 = kFullCircle, lo1 = 0.0f, hi1 = 0.0f;
  bool wraps = false;
  // Off the axis and with d > 1e-12 the arc has a half-width to compute;
  // else it is the whole circle.
  if (r > kTolerance && d > kTolerance) {
    const double cosine = geometry::intersection_cosine(r, d, reach);
    // Most pairs of a dense scan add an arc that the pending interval
    // already holds, or that only lifts its upper end: spotting them
    // without the acos and the two fmod saves much of their cost.
    const double centre = arc_centre(ap, aq);
    const HalfWidthBounds bounds = half_width_bounds(cosine);
    if (arcs.open()) {
      const ArcEffect effect = arcs.effect(centre, bounds);
      if (effect == ArcEffect::kHeld) return;
      if (effect == ArcEffect::kLiftsTop) {
        arcs.defer_top(static_cast<int>(q), centre + bounds.least, centre + bounds.most);
        return;
      }
      if (!arcs.top_deferred() && arcs.holds(centre, cosine)) return;
      arcs.settle(exact_end);
    }
    if (ends_without_acos(centre, bounds, lo0, hi0)) {
      arcs.add(lo0, hi0);
      return;
    }
    const double alpha = geometry::intersection_angle(cosine);
    if (std::isnan(alpha)) return;  // overflowed inputs: no arc to trust
    if (!(std::fabs(alpha - kPi) <= kTolerance)) {
      const double theta0 = wrap_angle((aq - alpha) - ap);
      const double theta1 = wrap_angle((alpha + aq) - ap);
      if (theta1 >= theta0) {
        lo0 = static_cast<float>(theta0);
        hi0 = static_cast<float>(theta1);
      } else {
        lo0 = static_cast<float>(theta0);
        hi1 = static_cast<float>(theta1);
        wraps = true;
      }
    }
  } else {
    arcs.settle(exact_end);
  }
  arcs.add(lo0, hi0);
  if (wraps) arcs.add(lo1, hi1);
}

// Orders of doubles with NaN after every number: a strict weak order for
// std::sort whatever the inputs hold.
bool before_nan_last(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Y's coordinates put in the order of the pass: by radius band, each band
// kBandThresholds largest thresholds wide, then by azimuth. Within a band
// each point of X receives its arcs in increasing angle, apart from one
// turn through 0, so that an arc mostly extends the point's pending
// interval, whatever order the columns came in; and consecutive points of
// Y look at nearly the same ranks of X, which stay in cache. Most points
// of X meet one band only: their windows are 1/8 of a band wide.
void order_y(Cylindrical& y, int m, double max_threshold) {
  const std::size_t count = static_cast<std::size_t>(m);
  const double width = kBandThresholds * max_threshold;
  const bool banded = width > 0.0 && std::isfinite(width);
  HostArray<double> band(count);
  for (std::size_t j = 0; j < count; ++j) band[j] = banded ? std::floor(y.radius[j] / width) : 0.0;
  HostArray<unsigned int> perm(count);
  for (std::size_t j = 0; j < count; ++j) perm[j] = static_cast<unsigned int>(j);
  const double* b = band.get();
  const double* a = y.azimuth.get();
  std::sort(perm.get(), perm.get() + count, [b, a](unsigned int i, unsigned int k) {
    if (before_nan_last(b[i], b[k])) return true;
    if (before_nan_last(b[k], b[i])) return false;
    if (before_nan_last(a[i], a[k])) return true;
    if (before_nan_last(a[k], a[i])) return false;
    return i < k;
  });
  HostArray<double> scratch(count);
  const unsigned int size = static_cast<unsigned int>(m);
  util::sorted_by_index2(y.radius.get(), perm.get(), size, scratch.get());
  util::sorted_by_index2(y.height.get(), perm.get(), size, scratch.get());
  util::sorted_by_index2(y.azimuth.get(), perm.get(), size, scratch.get());
}

void pass_over_y(const Cylindrical& y, int m, binarytree::treeNode* tree, double max_threshold,
                 const HeightIndex& index, PointArcs* arcs) {
  const double* height = index.height.get();
  for (int j = 0; j < m; ++j) {
    if (j % kPollInterval == 0) poll_interrupt();
    const std::size_t q = static_cast<std::size_t>(j);
    const double d = y.radius[q], zq = y.height[q];
    // A height that is not finite passes the height filter with no finite
    // reach (inf - inf, or NaN), so such a point adds no arc.
    if (!std::isfinite(zq)) continue;

    // d - maxTh and d + maxTh can round past a radius whose difference from
    // d still rounds to within maxTh, which would drop a pair at the limit
    // of reach. A few ulps of slack keep every such pair; the filters
    // decide exactly, so no extra pair ever gets an interval. The same
    // holds for heights.
    const double slack = (std::fabs(d) + max_threshold) * kWindowSlack;
    const int first = binarytree::queryLower(tree, (d - max_threshold) - slack, nullptr);
    const int last = binarytree::queryUpper(tree, (d + max_threshold) + slack, nullptr);
    if (first > last) continue;
    const double height_slack = (std::fabs(zq) + max_threshold) * kWindowSlack;
    const double z_lo = (zq - max_threshold) - height_slack;
    const double z_hi = (zq + max_threshold) + height_slack;

    for (int b = first / kBlockRanks; b <= last / kBlockRanks; ++b) {
      const double* block_begin = height + index.begin[static_cast<std::size_t>(b)];
      const double* block_end = height + index.begin[static_cast<std::size_t>(b) + 1];
      const std::size_t from =
          static_cast<std::size_t>(std::lower_bound(block_begin, block_end, z_lo) - height);
      const std::size_t to =
          static_cast<std::size_t>(std::upper_bound(block_begin, block_end, z_hi) - height);
      // Blocks at the window's ends hold ranks outside it.
      const bool within = b * kBlockRanks >= first && (b + 1) * kBlockRanks - 1 <= last;
      for (std::size_t s = from; s < to; ++s) {
        if (!within && (index.rank[s] < first || index.rank[s] > last)) continue;
        visit_pair(index, s, y, q, arcs[s]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Phase 5: compaction.

// A set for every point that met a point of Y, in rank order; each point's
// block moves into the sets as it is, cut to its spans.
IntervalSets compact(const HeightIndex& index, int n, const Cylindrical& y, PointArcs* arcs) {
  IntervalSets sets;
  std::size_t count = 0;
  for (std::size_t s = 0; s < index.slots; ++s) {
    if (!arcs[s].empty()) ++count;
  }
  sets.reserve(count);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    if (k % (16 * kPollInterval) == 0) poll_interrupt();
    const int slot = index.slot_of_rank[k];
    if (slot < 0) continue;
    const std::size_t s = static_cast<std::size_t>(slot);
    std::size_t size = 0;
    Span* block = arcs[s].release(ExactUpperEnd{index, s, y}, size);
    if (block != nullptr) sets.adopt(block, size);
  }
  return sets;
}

}  // namespace

IntervalSets sweep_arcs(const Matrix3X& X, const Matrix3X& Y, const Vector& thresholds) {
  const int n = static_cast<int>(X.n);
  const int m = static_cast<int>(Y.n);
  if (n == 0 || m == 0) return IntervalSets();

  HeightIndex index(n);
  RadiusTree radius_tree;
  double max_threshold = 0.0;
  {
    Cylindrical x(static_cast<std::size_t>(n));
    to_cylindrical(X, x);
    HostArray<double> threshold(static_cast<std::size_t>(n));
    max_threshold = sort_by_radius(x, threshold.get(), thresholds, n);
    // The sorts ask for no Ctrl-C inside; between the phases is the next
    // best, a fraction of a second apart even at millions of points.
    poll_interrupt();
    // Balanced over the ascending radii with index = rank: the same ranks
    // as inserting them one by one, without the chain that would make.
    radius_tree.root = binarytree::build_balanced(x.radius.get(), n);
    build_height_index(x, threshold.get(), n, index);
    poll_interrupt();
  }
  Cylindrical y(static_cast<std::size_t>(m));
  to_cylindrical(Y, y);
  order_y(y, m, max_threshold);
  poll_interrupt();

  std::vector<PointArcs> arcs(index.slots);
  pass_over_y(y, m, radius_tree.root, max_threshold, index, arcs.data());
  return compact(index, n, y, arcs.data());
}

}  // namespace arc
}  // namespace reg
