// The sweep in five phases:
//   1. cylindrical coordinates of both sets;
//   2. X in radius order (the evaluator order) and the radius tree that
//      turns a window of radii into a range of ranks;
//   3. the height index: the ranks in blocks of consecutive ranks, each
//      block ordered by height;
//   4. each point of Y's range of ranks within reach of its radius, and Y
//      in the order of those ranges;
//   5. the pass, block after block of the height index: the points of Y
//      within reach of the block's radii, in azimuth order, each visiting
//      the block's slots within reach of its height and adding the arc of
//      each pair to the point of X; the block's unions then go to the
//      sets, in rank order.
#include "arc/arc_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// SURNEL_SWEEP_SSE2=0 builds the scalar pair math only; SURNEL_SWEEP_AVX=0
// leaves out the four-at-a-time variant (the checks build both ways, so
// that every variant is compared with the others bit for bit).
#if !defined(SURNEL_SWEEP_SSE2)
#if defined(__SSE2__) || defined(_M_X64)
#define SURNEL_SWEEP_SSE2 1
#else
#define SURNEL_SWEEP_SSE2 0
#endif
#endif
#if SURNEL_SWEEP_SSE2
#include <emmintrin.h>
#endif
// Where the compiler can build code for a processor feature apart and ask
// for it at run time, the pair math also runs four pairs at a time on AVX.
#if !defined(SURNEL_SWEEP_AVX)
#if SURNEL_SWEEP_SSE2 && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define SURNEL_SWEEP_AVX 1
#else
#define SURNEL_SWEEP_AVX 0
#endif
#endif
#if SURNEL_SWEEP_AVX
#include <immintrin.h>
#endif

#include "arc/angles.h"
#include "arc/cylindrical.h"
#include "arc/geometry.h"
#include "base/run_context.h"
#include "structures/binarytree.h"
#include "structures/span_union.h"
#include "structures/util_sort.h"

namespace reg {
namespace arc {

using structures::IntervalSets;
using structures::Span;
using structures::SpanUnion;

namespace {

// Consecutive ranks per block of the height index, which the pass takes
// one at a time: a block's pending intervals and spans stay in cache. A
// point of Y pays two binary searches per block its window of ranks meets,
// and checks the rank of every slot it visits in the blocks at the
// window's ends.
constexpr int kBlockRanks = 128;
// Points of Y visiting a block between two looks for a pending Ctrl-C.
constexpr int kPollInterval = 1024;

// ---------------------------------------------------------------------------
// Phase 1: cylindrical coordinates.

struct Cylindrical {
  Block<double> radius, height, azimuth;
  explicit Cylindrical(std::size_t count) : radius(count), height(count), azimuth(count) {}
};

void to_cylindrical(const Matrix3X& points, Cylindrical& out) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(points.n); ++i) {
    const Polar p = polar(points.data[3 * i], points.data[3 * i + 1]);
    out.radius[i] = p.radius;
    out.height[i] = points.data[3 * i + 2];
    out.azimuth[i] = p.azimuth;
  }
}

// The points a caller already holds in cylindrical form.
void pick_cylindrical(const CylindricalPoints& points, Cylindrical& out) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
    const std::size_t k = points.index != nullptr ? static_cast<std::size_t>(points.index[i]) : i;
    out.radius[i] = points.radius[k];
    out.height[i] = points.height[k];
    out.azimuth[i] = points.azimuth[k];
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
  Block<unsigned int> perm(util::sort_index(x.radius.get(), static_cast<unsigned int>(n)));
  for (std::size_t k = 0; k < count; ++k) threshold[k] = thresholds.data[k];
  Block<double> scratch(count);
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
  Block<int> begin;
  Block<double> height, radius, azimuth, threshold;
  Block<int> rank;
  Block<int> slot_of_rank;  // -1 for ranks without a slot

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
// Phases 4 and 5: the windows of Y, the pass.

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

// The bounds for y^2 = (1 - c) / 2 <= 0.01.
inline void series_bounds(double y2, double& least, double& most) {
  const double y = std::sqrt(y2);
  const double head = y + y * y2 * (1.0 / 6.0 + y2 * (3.0 / 40.0));
  const double tail = y * y2 * y2 * y2 * (5.0 / 112.0 * kSeriesTailFactor);
  least = 2.0 * head * (1.0 - kSeriesRelativeSlack);
  most = 2.0 * (head + tail) * (1.0 + kSeriesRelativeSlack);
}

// y^2 for a cosine of at least kSeriesLeastCosine; 0 for any other, whose
// bounds are not used.
inline double series_y2(double cosine) {
  return cosine >= 1.0 || !(cosine >= kSeriesLeastCosine) ? 0.0 : (1.0 - cosine) * 0.5;
}

inline HalfWidthBounds half_width_bounds(double cosine) {
  HalfWidthBounds alpha;
  if (!(cosine >= kSeriesLeastCosine)) return alpha;
  alpha.known = true;
  series_bounds(series_y2(cosine), alpha.least, alpha.most);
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

  // The upper end becomes that of the arc of point `source` of Y, of
  // half-width within alpha about centre.
  void defer_top(int source, double centre, const HalfWidthBounds& alpha) {
    deferred_ = true;
    source_ = source;
    centre_ = centre;
    half_least_ = alpha.least;
    half_most_ = alpha.most;
    hi_least_ = centre + alpha.least;
    hi_most_ = centre + alpha.most;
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
  // end of the arc of point source of Y. The bounds kept with it mostly
  // pin that float already, as they would when it is computed afresh.
  template <class ExactEnd>
  void settle(const ExactEnd& exact_end) {
    if (!deferred_) return;
    HalfWidthBounds alpha;
    alpha.known = true;
    alpha.least = half_least_;
    alpha.most = half_most_;
    float lo = 0.0f;
    if (!ends_without_acos(centre_, alpha, lo, hi_)) hi_ = exact_end(source_);
    deferred_ = false;
  }

  // A copy of the union of every arc of the point, for the sets, cut to its
  // spans (null when there are none); the point holds nothing afterwards
  // and keeps its block for the next point.
  template <class ExactEnd>
  Span* take(const ExactEnd& exact_end, std::size_t& count) {
    settle(exact_end);
    if (state_ == kWhole) {
      earlier_.reset();
      earlier_.add(0.0f, kFullCircle);
    } else if (state_ == kOpen) {
      earlier_.add(lo_, hi_);
    }
    state_ = kNothing;
    return earlier_.copy_out(count);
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
    earlier_.reset();
    state_ = kWhole;
  }

  float lo_ = 0.0f;
  float hi_ = 0.0f;  // stale while deferred
  State state_ = kNothing;
  bool deferred_ = false;
  int source_ = 0;  // the point of Y (pass order) whose arc ends the interval
  double hi_least_ = 0.0, hi_most_ = 0.0;
  double centre_ = 0.0, half_least_ = 0.0, half_most_ = 0.0;  // of the source's arc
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

// Orders of doubles with NaN after every number: a strict weak order for
// std::sort whatever the inputs hold.
bool before_nan_last(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// A point of Y as the pass reads it: its coordinates, its place in the
// pass order, which a deferred upper end refers to, and the ranks of X
// within reach of its radius.
struct YEntry {
  double azimuth, radius, height;
  int index;
  int first, last;
};

bool by_azimuth(const YEntry& a, const YEntry& b) {
  if (before_nan_last(a.azimuth, b.azimuth)) return true;
  if (before_nan_last(b.azimuth, a.azimuth)) return false;
  return a.index < b.index;
}

// What the pass computes of the pairs of one point of Y and a row of slots
// before it looks at any point's state: a loop without a branch on that
// state, so that the pairs' square roots and divisions overlap.
struct PairRow {
  double cosine[kBlockRanks], centre[kBlockRanks], least[kBlockRanks], most[kBlockRanks];
  unsigned char within[kBlockRanks];
};

// One pair, slot s (radius r, height zp, azimuth ap, threshold t) and a
// point of Y (radius d, height zq, azimuth aq): whether the pair is within
// reach, and the cosine, the centre and the series bounds of its arc. The
// formulas decide the last bit of every arc end.
inline bool pair_values(const HeightIndex& index, std::size_t s, double d, double zq, double aq,
                        double& cosine, double& centre, double& least, double& most) {
  const double r = index.radius[s], zp = index.height[s], t = index.threshold[s];
  const double dz = zq - zp;
  // Within height reach the square is not negative; beyond it (or NaN)
  // the pair fails, and takes the root of 0 instead.
  const double square = t * t - dz * dz;
  const double reach = std::sqrt(square >= 0.0 ? square : 0.0);
  const double dr = d - r;
  cosine = geometry::intersection_cosine(r, d, reach);
  centre = arc_centre(index.azimuth[s], aq);
  series_bounds(series_y2(cosine), least, most);
  // Written so that NaN fails the filters too.
  return (dz >= -t) & (dz <= t) & (square >= 0.0) & (dr >= -reach) & (dr <= reach);
}

// Entries [begin, end) of the row of slots from `from` on and one point of
// Y: pair_values of each.
inline void pair_row_scalar(const HeightIndex& index, std::size_t from, std::size_t begin,
                            std::size_t end, const YEntry& point, PairRow& row) {
  const double d = point.radius, zq = point.height, aq = point.azimuth;
  for (std::size_t k = begin; k < end; ++k) {
    row.within[k] = pair_values(index, from + k, d, zq, aq, row.cosine[k], row.centre[k],
                                row.least[k], row.most[k]);
  }
}

#if SURNEL_SWEEP_SSE2
// The same two pairs at a time: every operation is the scalar one, rounded
// alike, and each select keeps the bits the scalar branch would.
inline void pair_row(const HeightIndex& index, std::size_t from, std::size_t count,
                     const YEntry& point, PairRow& row) {
  const __m128d d = _mm_set1_pd(point.radius), zq = _mm_set1_pd(point.height);
  const __m128d aq = _mm_set1_pd(point.azimuth);
  const __m128d zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
  const __m128d dd = _mm_mul_pd(d, d), twice_d = _mm_add_pd(d, d);
  const __m128d two_pi = _mm_set1_pd(kTwoPi), one = _mm_set1_pd(1.0);
  const __m128d least_cosine = _mm_set1_pd(kSeriesLeastCosine), half = _mm_set1_pd(0.5);
  const __m128d sixth = _mm_set1_pd(1.0 / 6.0), c5 = _mm_set1_pd(3.0 / 40.0);
  const __m128d c7 = _mm_set1_pd(5.0 / 112.0 * kSeriesTailFactor), two = _mm_set1_pd(2.0);
  const __m128d shrink = _mm_set1_pd(1.0 - kSeriesRelativeSlack);
  const __m128d grow = _mm_set1_pd(1.0 + kSeriesRelativeSlack);
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const std::size_t s = from + k;
    const __m128d r = _mm_loadu_pd(index.radius.get() + s);
    const __m128d zp = _mm_loadu_pd(index.height.get() + s);
    const __m128d t = _mm_loadu_pd(index.threshold.get() + s);
    const __m128d ap = _mm_loadu_pd(index.azimuth.get() + s);
    const __m128d dz = _mm_sub_pd(zq, zp);
    const __m128d square = _mm_sub_pd(_mm_mul_pd(t, t), _mm_mul_pd(dz, dz));
    const __m128d square_ok = _mm_cmpge_pd(square, zero);
    const __m128d reach = _mm_sqrt_pd(_mm_and_pd(square_ok, square));
    const __m128d dr = _mm_sub_pd(d, r);
    __m128d within = _mm_and_pd(_mm_cmpge_pd(dz, _mm_xor_pd(t, sign)), _mm_cmple_pd(dz, t));
    within = _mm_and_pd(within, square_ok);
    within = _mm_and_pd(within, _mm_cmpge_pd(dr, _mm_xor_pd(reach, sign)));
    within = _mm_and_pd(within, _mm_cmple_pd(dr, reach));
    const int mask = _mm_movemask_pd(within);
    row.within[k] = static_cast<unsigned char>(mask & 1);
    row.within[k + 1] = static_cast<unsigned char>((mask >> 1) & 1);
    const __m128d numerator =
        _mm_add_pd(_mm_sub_pd(dd, _mm_mul_pd(reach, reach)), _mm_mul_pd(r, r));
    const __m128d cosine = _mm_div_pd(_mm_div_pd(numerator, twice_d), r);
    _mm_storeu_pd(row.cosine + k, cosine);
    const __m128d difference = _mm_sub_pd(aq, ap);
    const __m128d below = _mm_cmplt_pd(difference, zero);
    const __m128d centre = _mm_or_pd(_mm_and_pd(below, _mm_add_pd(difference, two_pi)),
                                     _mm_andnot_pd(below, difference));
    _mm_storeu_pd(row.centre + k, centre);
    const __m128d in_series =
        _mm_andnot_pd(_mm_cmpge_pd(cosine, one), _mm_cmpge_pd(cosine, least_cosine));
    const __m128d y2 = _mm_and_pd(in_series, _mm_mul_pd(_mm_sub_pd(one, cosine), half));
    const __m128d y = _mm_sqrt_pd(y2);
    const __m128d head =
        _mm_add_pd(y, _mm_mul_pd(_mm_mul_pd(y, y2), _mm_add_pd(sixth, _mm_mul_pd(y2, c5))));
    const __m128d tail = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(y, y2), y2), y2), c7);
    _mm_storeu_pd(row.least + k, _mm_mul_pd(_mm_mul_pd(two, head), shrink));
    _mm_storeu_pd(row.most + k, _mm_mul_pd(_mm_mul_pd(two, _mm_add_pd(head, tail)), grow));
  }
  pair_row_scalar(index, from, k, count, point, row);
}
#endif

#if SURNEL_SWEEP_AVX
// The same four pairs at a time, for processors with AVX.
__attribute__((target("avx"))) void pair_row_avx(const HeightIndex& index, std::size_t from,
                                                 std::size_t count, const YEntry& point,
                                                 PairRow& row) {
  const __m256d d = _mm256_set1_pd(point.radius), zq = _mm256_set1_pd(point.height);
  const __m256d aq = _mm256_set1_pd(point.azimuth);
  const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
  const __m256d dd = _mm256_mul_pd(d, d), twice_d = _mm256_add_pd(d, d);
  const __m256d two_pi = _mm256_set1_pd(kTwoPi), one = _mm256_set1_pd(1.0);
  const __m256d least_cosine = _mm256_set1_pd(kSeriesLeastCosine), half = _mm256_set1_pd(0.5);
  const __m256d sixth = _mm256_set1_pd(1.0 / 6.0), c5 = _mm256_set1_pd(3.0 / 40.0);
  const __m256d c7 = _mm256_set1_pd(5.0 / 112.0 * kSeriesTailFactor), two = _mm256_set1_pd(2.0);
  const __m256d shrink = _mm256_set1_pd(1.0 - kSeriesRelativeSlack);
  const __m256d grow = _mm256_set1_pd(1.0 + kSeriesRelativeSlack);
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const std::size_t s = from + k;
    const __m256d r = _mm256_loadu_pd(index.radius.get() + s);
    const __m256d zp = _mm256_loadu_pd(index.height.get() + s);
    const __m256d t = _mm256_loadu_pd(index.threshold.get() + s);
    const __m256d ap = _mm256_loadu_pd(index.azimuth.get() + s);
    const __m256d dz = _mm256_sub_pd(zq, zp);
    const __m256d square = _mm256_sub_pd(_mm256_mul_pd(t, t), _mm256_mul_pd(dz, dz));
    const __m256d square_ok = _mm256_cmp_pd(square, zero, _CMP_GE_OQ);
    const __m256d reach = _mm256_sqrt_pd(_mm256_and_pd(square_ok, square));
    const __m256d dr = _mm256_sub_pd(d, r);
    __m256d within = _mm256_and_pd(_mm256_cmp_pd(dz, _mm256_xor_pd(t, sign), _CMP_GE_OQ),
                                   _mm256_cmp_pd(dz, t, _CMP_LE_OQ));
    within = _mm256_and_pd(within, square_ok);
    within = _mm256_and_pd(within, _mm256_cmp_pd(dr, _mm256_xor_pd(reach, sign), _CMP_GE_OQ));
    within = _mm256_and_pd(within, _mm256_cmp_pd(dr, reach, _CMP_LE_OQ));
    const int mask = _mm256_movemask_pd(within);
    for (int lane = 0; lane < 4; ++lane) {
      row.within[k + static_cast<std::size_t>(lane)] =
          static_cast<unsigned char>((mask >> lane) & 1);
    }
    const __m256d numerator =
        _mm256_add_pd(_mm256_sub_pd(dd, _mm256_mul_pd(reach, reach)), _mm256_mul_pd(r, r));
    const __m256d cosine = _mm256_div_pd(_mm256_div_pd(numerator, twice_d), r);
    _mm256_storeu_pd(row.cosine + k, cosine);
    const __m256d difference = _mm256_sub_pd(aq, ap);
    const __m256d below = _mm256_cmp_pd(difference, zero, _CMP_LT_OQ);
    _mm256_storeu_pd(row.centre + k,
                     _mm256_blendv_pd(difference, _mm256_add_pd(difference, two_pi), below));
    const __m256d in_series = _mm256_andnot_pd(_mm256_cmp_pd(cosine, one, _CMP_GE_OQ),
                                               _mm256_cmp_pd(cosine, least_cosine, _CMP_GE_OQ));
    const __m256d y2 = _mm256_and_pd(in_series, _mm256_mul_pd(_mm256_sub_pd(one, cosine), half));
    const __m256d y = _mm256_sqrt_pd(y2);
    const __m256d head = _mm256_add_pd(
        y, _mm256_mul_pd(_mm256_mul_pd(y, y2), _mm256_add_pd(sixth, _mm256_mul_pd(y2, c5))));
    const __m256d tail =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(y, y2), y2), y2), c7);
    _mm256_storeu_pd(row.least + k, _mm256_mul_pd(_mm256_mul_pd(two, head), shrink));
    _mm256_storeu_pd(row.most + k,
                     _mm256_mul_pd(_mm256_mul_pd(two, _mm256_add_pd(head, tail)), grow));
  }
  pair_row_scalar(index, from, k, count, point, row);
}

bool has_avx() { return __builtin_cpu_supports("avx"); }
#else
void pair_row_avx(const HeightIndex&, std::size_t, std::size_t, const YEntry&, PairRow&) {}
bool has_avx() { return false; }
#endif

#if !SURNEL_SWEEP_SSE2
inline void pair_row(const HeightIndex& index, std::size_t from, std::size_t count,
                     const YEntry& point, PairRow& row) {
  pair_row_scalar(index, from, 0, count, point, row);
}
#endif

// The arc of a pair within reach, from what pair_row computed of it, added
// to the point of X.
inline void add_pair(const HeightIndex& index, std::size_t s, const Cylindrical& y,
                     const YEntry& point, PointArcs& arcs, double cosine, double centre,
                     double least, double most) {
  const double r = index.radius[s], d = point.radius;
  const ExactUpperEnd exact_end{index, s, y};
  const double ap = index.azimuth[s], aq = point.azimuth;
  float lo0 = 0.0f, hi0 = kFullCircle, lo1 = 0.0f, hi1 = 0.0f;
  bool wraps = false;
  // Off the axis and with d > 1e-12 the arc has a half-width to compute;
  // else it is the whole circle.
  if (r > kTolerance && d > kTolerance) {
    // Most pairs of a dense scan add an arc that the pending interval
    // already holds, or that only lifts its upper end: spotting them
    // without the acos and the two fmod saves much of their cost.
    HalfWidthBounds bounds;
    if (cosine >= kSeriesLeastCosine) {
      bounds.known = true;
      bounds.least = least;
      bounds.most = most;
    }
    if (arcs.open()) {
      const ArcEffect effect = arcs.effect(centre, bounds);
      if (effect == ArcEffect::kHeld) return;
      if (effect == ArcEffect::kLiftsTop) {
        arcs.defer_top(point.index, centre, bounds);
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

// Y in the order the points join the pass, with the ranks of X within
// reach of each one's radius (first, last), without the points that reach
// none or can add no arc: a height that is not finite passes the height
// filter with no finite reach (inf - inf, or NaN). Returns how many points
// are kept.
int order_y(Cylindrical& y, int m, binarytree::treeNode* tree, double max_threshold,
            Block<int>& first, Block<int>& last) {
  const std::size_t count = static_cast<std::size_t>(m);
  Block<unsigned int> perm(count);
  std::size_t kept = 0;
  for (std::size_t j = 0; j < count; ++j) {
    if (std::isfinite(y.height[j])) perm[kept++] = static_cast<unsigned int>(j);
  }
  // In radius order the windows below are found along one path of the
  // tree after another.
  const double* r = y.radius.get();
  std::sort(perm.get(), perm.get() + kept, [r](unsigned int i, unsigned int k) {
    return before_nan_last(r[i], r[k]) || (!before_nan_last(r[k], r[i]) && i < k);
  });
  std::size_t reaching = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const unsigned int j = perm[i];
    const double d = y.radius[j];
    // d - maxTh and d + maxTh can round past a radius whose difference from
    // d still rounds to within maxTh, which would drop a pair at the limit
    // of reach. A few ulps of slack keep every such pair; the filters
    // decide exactly, so no extra pair ever gets an interval.
    const double slack = (std::fabs(d) + max_threshold) * kWindowSlack;
    const int lo = binarytree::queryLower(tree, (d - max_threshold) - slack, nullptr);
    const int hi = binarytree::queryUpper(tree, (d + max_threshold) + slack, nullptr);
    if (lo > hi) continue;
    perm[reaching] = j;
    first[reaching] = lo;
    last[reaching] = hi;
    ++reaching;
  }
  // By the block of X each point reaches first.
  if (!std::is_sorted(first.get(), first.get() + reaching)) {
    Block<unsigned int> order(reaching);
    for (std::size_t i = 0; i < reaching; ++i) order[i] = static_cast<unsigned int>(i);
    const int* f = first.get();
    std::stable_sort(order.get(), order.get() + reaching,
                     [f](unsigned int i, unsigned int k) { return f[i] < f[k]; });
    Block<int> moved(reaching);
    for (std::size_t i = 0; i < reaching; ++i) moved[i] = first[order[i]];
    std::copy(moved.get(), moved.get() + reaching, first.get());
    for (std::size_t i = 0; i < reaching; ++i) moved[i] = last[order[i]];
    std::copy(moved.get(), moved.get() + reaching, last.get());
    Block<unsigned int> points(reaching);
    for (std::size_t i = 0; i < reaching; ++i) points[i] = perm[order[i]];
    std::copy(points.get(), points.get() + reaching, perm.get());
  }
  Block<double> scratch(count);
  const unsigned int size = static_cast<unsigned int>(reaching);
  util::sorted_by_index2(y.radius.get(), perm.get(), size, scratch.get());
  util::sorted_by_index2(y.height.get(), perm.get(), size, scratch.get());
  util::sorted_by_index2(y.azimuth.get(), perm.get(), size, scratch.get());
  return static_cast<int>(reaching);
}

// The points of Y whose window of ranks meets a block of X, in azimuth
// order: as the blocks go up, points join in the order of their first
// rank and leave after their last, the window kept sorted throughout.
class ReachWindow {
 public:
  ReachWindow(const Cylindrical& y, const int* first, const int* last, std::size_t count)
      : y_(y),
        first_(first),
        last_(last),
        count_(count),
        one_(count),
        other_(count),
        entries_(one_.get()),
        spare_(other_.get()) {}

  const YEntry* begin() const { return entries_; }
  const YEntry* end() const { return entries_ + size_; }

  // The window of the block of ranks [low, high].
  void advance(int low, int high) {
    const YEntry* const kept =
        std::remove_if(entries_, entries_ + size_, [low](const YEntry& e) { return e.last < low; });
    size_ = static_cast<std::size_t>(kept - entries_);
    // The arrivals, sorted, go behind where the merge of the kept entries
    // will end; the merge writes a position of theirs only once read.
    YEntry* const arriving = spare_ + size_;
    std::size_t arrivals = 0;
    for (; next_ < count_ && first_[next_] <= high; ++next_) {
      if (last_[next_] < low) continue;
      const std::size_t q = next_;
      arriving[arrivals++] = YEntry{y_.azimuth[q],       y_.radius[q], y_.height[q],
                                    static_cast<int>(q), first_[q],    last_[q]};
    }
    if (arrivals == 0) return;
    std::sort(arriving, arriving + arrivals, by_azimuth);
    const YEntry *a = entries_, *a_end = entries_ + size_;
    const YEntry *b = arriving, *b_end = arriving + arrivals;
    YEntry* out = spare_;
    while (a != a_end && b != b_end) *out++ = by_azimuth(*b, *a) ? *b++ : *a++;
    while (a != a_end) *out++ = *a++;
    // The arrivals left over stand where they belong.
    std::swap(entries_, spare_);
    size_ += arrivals;
  }

 private:
  const Cylindrical& y_;
  const int* first_;
  const int* last_;
  std::size_t count_;
  Block<YEntry> one_, other_;
  YEntry* entries_;
  YEntry* spare_;
  std::size_t size_ = 0, next_ = 0;
};

// The pass, block of the height index after block: every point of Y that
// can reach the block visits the block's slots within reach of its height,
// in azimuth order, so that each point of X receives its arcs in increasing
// angle (but for one turn through 0) and a block's pending intervals and
// spans stay in cache. Each block's sets go out as soon as it is done, in
// rank order.
void pass_blocks(const Cylindrical& y, const int* first, const int* last, int kept,
                 double max_threshold, const HeightIndex& index, int n, IntervalSets& sets) {
  const double* height = index.height.get();
  ReachWindow window(y, first, last, static_cast<std::size_t>(kept));
  std::vector<PointArcs> arcs(static_cast<std::size_t>(kBlockRanks));
  PairRow row;
  const bool wide = has_avx();
  int since_poll = 0;
  for (int b = 0; b < index.blocks; ++b) {
    poll_interrupt();
    const std::size_t first_slot =
        static_cast<std::size_t>(index.begin[static_cast<std::size_t>(b)]);
    const std::size_t end_slot =
        static_cast<std::size_t>(index.begin[static_cast<std::size_t>(b) + 1]);
    if (first_slot == end_slot) continue;
    const int low = b * kBlockRanks, high = (b + 1) * kBlockRanks - 1;
    window.advance(low, high);

    const double* block_begin = height + first_slot;
    const double* block_end = height + end_slot;
    PointArcs* const block_arcs = arcs.data() - first_slot;
    for (const YEntry* e = window.begin(); e != window.end(); ++e) {
      if (++since_poll == kPollInterval) {
        since_poll = 0;
        poll_interrupt();
      }
      const double zq = e->height;
      const double height_slack = (std::fabs(zq) + max_threshold) * kWindowSlack;
      const double z_lo = (zq - max_threshold) - height_slack;
      const double z_hi = (zq + max_threshold) + height_slack;
      const std::size_t lo =
          static_cast<std::size_t>(std::lower_bound(block_begin, block_end, z_lo) - height);
      const std::size_t hi =
          static_cast<std::size_t>(std::upper_bound(height + lo, block_end, z_hi) - height);
      if (wide) {
        pair_row_avx(index, lo, hi - lo, *e, row);
      } else {
        pair_row(index, lo, hi - lo, *e, row);
      }
      // A window that ends inside the block leaves some of its ranks out.
      if (e->first > low || e->last < high) {
        for (std::size_t k = 0; k < hi - lo; ++k) {
          const int rank = index.rank[lo + k];
          if (rank < e->first || rank > e->last) row.within[k] = 0;
        }
      }
      for (std::size_t k = 0; k < hi - lo; ++k) {
        if (!row.within[k]) continue;
        const std::size_t s = lo + k;
        PointArcs& point_arcs = block_arcs[s];
        if (point_arcs.whole()) continue;
        add_pair(index, s, y, *e, point_arcs, row.cosine[k], row.centre[k], row.least[k],
                 row.most[k]);
      }
    }

    const int rank_end = std::min(n, (b + 1) * kBlockRanks);
    for (int k = b * kBlockRanks; k < rank_end; ++k) {
      const int slot = index.slot_of_rank[static_cast<std::size_t>(k)];
      if (slot < 0) continue;
      const std::size_t s = static_cast<std::size_t>(slot);
      std::size_t size = 0;
      Span* block = block_arcs[s].take(ExactUpperEnd{index, s, y}, size);
      if (block != nullptr) sets.adopt(block, size);
    }
  }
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
    Block<double> threshold(static_cast<std::size_t>(n));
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
  Block<int> first(static_cast<std::size_t>(m)), last(static_cast<std::size_t>(m));
  const int kept = order_y(y, m, radius_tree.root, max_threshold, first, last);
  poll_interrupt();

  IntervalSets sets;
  sets.reserve(index.slots);
  pass_blocks(y, first.get(), last.get(), kept, max_threshold, index, n, sets);
  return sets;
}

// The pass over listed pairs: the points of X in the caller's order, each
// a slot of its own, and each point's partners in the order of their
// azimuth, as the pass would meet them.
IntervalSets sweep_listed_pairs(const CylindricalPoints& X, const CylindricalPoints& Y,
                                const double* thresholds, const std::int64_t* start,
                                const std::int32_t* partners) {
  const int n = static_cast<int>(X.count);
  const int m = static_cast<int>(Y.count);
  IntervalSets sets;
  if (n == 0 || m == 0) return sets;
  HeightIndex index(n);
  {
    Cylindrical x(static_cast<std::size_t>(n));
    pick_cylindrical(X, x);
    for (std::size_t s = 0; s < static_cast<std::size_t>(n); ++s) {
      index.height[s] = x.height[s];
      index.radius[s] = x.radius[s];
      index.azimuth[s] = x.azimuth[s];
      index.threshold[s] = thresholds[s];
    }
  }
  Cylindrical y(static_cast<std::size_t>(m));
  pick_cylindrical(Y, y);
  // Y's points in azimuth order, and each one's place in it.
  Block<int> order(static_cast<std::size_t>(m)), place(static_cast<std::size_t>(m));
  for (int q = 0; q < m; ++q) order[static_cast<std::size_t>(q)] = q;
  const double* azimuth = y.azimuth.get();
  std::sort(order.get(), order.get() + m, [azimuth](int p, int q) {
    return before_nan_last(azimuth[p], azimuth[q]) ||
           (!before_nan_last(azimuth[q], azimuth[p]) && p < q);
  });
  for (int k = 0; k < m; ++k)
    place[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k;
  std::int64_t widest = 0;
  for (int i = 0; i < n; ++i) widest = std::max(widest, start[i + 1] - start[i]);
  Block<int> row(static_cast<std::size_t>(widest));
  sets.reserve(static_cast<std::size_t>(n));
  PointArcs arcs;
  int since_poll = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    if (!can_match(index.radius[s], index.height[s], index.threshold[s])) continue;
    const std::int64_t first = start[i];
    const int size = static_cast<int>(start[i + 1] - first);
    for (int k = 0; k < size; ++k) {
      row[static_cast<std::size_t>(k)] = place[static_cast<std::size_t>(partners[first + k])];
    }
    std::sort(row.get(), row.get() + size);
    for (int k = 0; k < size && !arcs.whole(); ++k) {
      if (++since_poll == kPollInterval) {
        since_poll = 0;
        poll_interrupt();
      }
      const int q = order[static_cast<std::size_t>(row[static_cast<std::size_t>(k)])];
      const std::size_t at = static_cast<std::size_t>(q);
      double cosine, centre, least, most;
      if (!pair_values(index, s, y.radius[at], y.height[at], y.azimuth[at], cosine, centre, least,
                       most)) {
        continue;
      }
      const YEntry point{y.azimuth[at], y.radius[at], y.height[at], q, 0, 0};
      add_pair(index, s, y, point, arcs, cosine, centre, least, most);
    }
    std::size_t spans = 0;
    Span* block = arcs.take(ExactUpperEnd{index, s, y}, spans);
    if (block != nullptr) sets.adopt(block, spans);
  }
  return sets;
}

}  // namespace arc
}  // namespace reg
