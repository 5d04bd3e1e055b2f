#include "register/box_scorer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace reg {
namespace registration {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Points this near the axis turn onto themselves: every turn is alike.
constexpr double kNearAxis = 1e-12;
// How much a bound widens its tests, relative and in radians: far above
// the rounding of the few operations behind each test, far below anything
// that changes a count.
constexpr double kWiden = 1e-9;
// Points of A between two looks at the cancel flag.
constexpr std::int32_t kCancelEvery = 2048;

// The largest horizontal distance after turning at which a pair can match
// within reach, or a negative number when the heights alone rule it out.
inline double horizontal_reach(double dz, double th, Reach reach, bool bound) {
  double v = std::fabs(dz) - reach.h;
  if (v < 0.0) v = 0.0;
  const double limit = bound ? th * (1.0 + kWiden) : th;
  if (v > limit) return -1.0;
  const double s = reach.rho + std::sqrt(std::max(0.0, th * th - v * v));
  return bound ? s * (1.0 + kWiden) + kWiden * th : s;
}

// Whether a pair is a candidate of the box: the list predicate, widened.
inline bool in_reach(double ra, double za, double rb, double zb, double th, Reach reach) {
  const double s = horizontal_reach(za - zb, th, reach, true);
  return s >= 0.0 && std::fabs(ra - rb) <= s;
}

void finish_row(PairList& out, std::int32_t i, std::int64_t before) {
  if (out.pairs() > before) {
    out.a.push_back(i);
    out.start.push_back(out.pairs());
  }
}

void start_list(PairList& out) {
  out.a.clear();
  out.b.clear();
  out.start.assign(1, 0);
}

}  // namespace

CloudA cylindrical_a(const double* xyz, std::int64_t n) {
  CloudA a;
  const auto count = static_cast<std::size_t>(n);
  a.z.resize(count);
  a.radius.resize(count);
  a.azimuth.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double* p = xyz + 3 * i;
    a.z[i] = p[2];
    a.radius[i] = std::hypot(p[0], p[1]);
    a.azimuth[i] = std::atan2(p[1], p[0]);
  }
  return a;
}

void centre_b(const double* xyz, std::int64_t m, const double centre[3], bool bands,
              double band_height, CentredB& out) {
  const auto count = static_cast<std::size_t>(m);
  out.z.resize(count);
  out.radius.resize(count);
  out.azimuth.resize(count);
  double zmin = 0.0;
  double zmax = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    const double* p = xyz + 3 * j;
    const double x = p[0] - centre[0];
    const double y = p[1] - centre[1];
    const double z = p[2] - centre[2];
    out.z[j] = z;
    out.radius[j] = std::hypot(x, y);
    out.azimuth[j] = std::atan2(y, x);
    if (j == 0 || z < zmin) zmin = z;
    if (j == 0 || z > zmax) zmax = z;
  }
  out.order.clear();
  out.order_radius.clear();
  out.band_start.clear();
  if (!bands) return;
  out.z0 = zmin;
  out.band = band_height;
  // Bands are capped in number: a cloud much taller than the threshold
  // gets wider bands, never more bands than points.
  double bands_wanted = std::floor((zmax - zmin) / band_height) + 1.0;
  const double cap = static_cast<double>(std::max<std::size_t>(count, 1));
  if (!(bands_wanted <= cap)) {
    bands_wanted = cap;
    out.band = (zmax - zmin) / cap * (1.0 + 1e-12) + 1e-300;
  }
  const auto band_count = static_cast<std::size_t>(bands_wanted);
  std::vector<std::int64_t> fill(band_count + 1, 0);
  std::vector<std::int32_t> band_of(count);
  for (std::size_t j = 0; j < count; ++j) {
    auto k = static_cast<std::size_t>(std::floor((out.z[j] - out.z0) / out.band));
    if (k >= band_count) k = band_count - 1;
    band_of[j] = static_cast<std::int32_t>(k);
    ++fill[k + 1];
  }
  for (std::size_t k = 0; k < band_count; ++k) fill[k + 1] += fill[k];
  out.band_start = fill;
  out.order.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    out.order[static_cast<std::size_t>(fill[band_of[j]]++)] = static_cast<std::int32_t>(j);
  }
  for (std::size_t k = 0; k < band_count; ++k) {
    auto first = out.order.begin() + out.band_start[k];
    auto last = out.order.begin() + out.band_start[k + 1];
    std::sort(first, last, [&](std::int32_t p, std::int32_t q) {
      return out.radius[p] < out.radius[q] || (out.radius[p] == out.radius[q] && p < q);
    });
  }
  out.order_radius.resize(count);
  for (std::size_t j = 0; j < count; ++j) out.order_radius[j] = out.radius[out.order[j]];
}

void generate_pairs(const CloudA& a, const CentredB& b, double th, Reach reach,
                    const CancelFlag& cancel, PairList& out) {
  start_list(out);
  const std::int64_t band_count = static_cast<std::int64_t>(b.band_start.size()) - 1;
  if (band_count <= 0) return;
  // Widened a little beyond the predicate, which decides.
  const double dz_reach = (reach.h + th) * (1.0 + 2 * kWiden) + kWiden * th;
  const double dr_reach = (reach.rho + th) * (1.0 + 2 * kWiden) + kWiden * th;
  for (std::int32_t i = 0; i < a.size(); ++i) {
    if (i % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return;
    const double za = a.z[i];
    const double ra = a.radius[i];
    const double k0 = std::floor((za - dz_reach - b.z0) / b.band);
    const double k1 = std::floor((za + dz_reach - b.z0) / b.band);
    if (k1 < 0.0 || k0 >= static_cast<double>(band_count)) continue;
    const std::int64_t first_band = k0 < 0.0 ? 0 : static_cast<std::int64_t>(k0);
    const std::int64_t last_band =
        k1 >= static_cast<double>(band_count) ? band_count - 1 : static_cast<std::int64_t>(k1);
    const std::int64_t before = out.pairs();
    for (std::int64_t k = first_band; k <= last_band; ++k) {
      const auto begin = b.order_radius.begin() + b.band_start[k];
      const auto end = b.order_radius.begin() + b.band_start[k + 1];
      for (auto it = std::lower_bound(begin, end, ra - dr_reach); it != end && *it <= ra + dr_reach;
           ++it) {
        const std::int32_t j = b.order[static_cast<std::size_t>(it - b.order_radius.begin())];
        if (in_reach(ra, za, b.radius[j], b.z[j], th, reach)) out.b.push_back(j);
      }
    }
    finish_row(out, i, before);
  }
}

void filter_pairs(const CloudA& a, const CentredB& b, double th, Reach reach, const PairList& from,
                  const CancelFlag& cancel, PairList& out) {
  start_list(out);
  for (std::size_t row = 0; row < from.a.size(); ++row) {
    if (row % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return;
    const std::int32_t i = from.a[row];
    const double za = a.z[i];
    const double ra = a.radius[i];
    const std::int64_t before = out.pairs();
    for (std::int64_t p = from.start[row]; p < from.start[row + 1]; ++p) {
      const std::int32_t j = from.b[p];
      if (in_reach(ra, za, b.radius[j], b.z[j], th, reach)) out.b.push_back(j);
    }
    finish_row(out, i, before);
  }
}

Stab best_turn(const CloudA& a, const CentredB& b, double th, Reach reach, const PairList& pairs,
               bool bound, const CancelFlag& cancel, Workspace& work) {
  // Union ends, packed so that one integer sort orders them: non-negative
  // doubles order like their bits; the lowest bit, cleared for a start and
  // set for an end, puts a start before an end at the same angle (closed
  // arcs), and the angle itself is kept apart by position.
  auto& events = work.events;
  auto& angles = work.event_angle;
  events.clear();
  angles.clear();
  int full = 0;
  const double widen = bound ? kWiden : 0.0;
  for (std::size_t row = 0; row < pairs.a.size(); ++row) {
    if (row % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return Stab{};
    const std::int32_t i = pairs.a[row];
    const double za = a.z[i];
    const double ra = a.radius[i];
    work.lo.clear();
    work.hi.clear();
    bool whole = false;
    for (std::int64_t p = pairs.start[row]; p < pairs.start[row + 1] && !whole; ++p) {
      const std::int32_t j = pairs.b[p];
      const double s = horizontal_reach(za - b.z[j], th, reach, bound);
      if (s < 0.0) continue;
      const double rb = b.radius[j];
      if (std::fabs(ra - rb) > s) continue;
      if (ra < kNearAxis || rb < kNearAxis || ra + rb <= s) {
        whole = true;
        break;
      }
      const double c = ((ra * ra + rb * rb) - s * s) / (2.0 * ra * rb);
      if (c <= -1.0) {
        whole = true;
        break;
      }
      const double alpha = std::acos(std::min(1.0, c)) + widen;
      if (alpha >= kPi) {
        whole = true;
        break;
      }
      double mid = b.azimuth[j] - a.azimuth[i];
      if (mid < 0.0) mid += kTwoPi;
      if (mid >= kTwoPi) mid -= kTwoPi;
      const double lo = mid - alpha;
      const double hi = mid + alpha;
      if (lo < 0.0) {
        work.lo.push_back(lo + kTwoPi);
        work.hi.push_back(kTwoPi);
        work.lo.push_back(0.0);
        work.hi.push_back(hi);
      } else if (hi > kTwoPi) {
        work.lo.push_back(lo);
        work.hi.push_back(kTwoPi);
        work.lo.push_back(0.0);
        work.hi.push_back(hi - kTwoPi);
      } else {
        work.lo.push_back(lo);
        work.hi.push_back(hi);
      }
    }
    if (whole) {
      ++full;
      continue;
    }
    const std::size_t k = work.lo.size();
    if (k == 0) continue;
    work.by_lo.resize(k);
    for (std::size_t q = 0; q < k; ++q) work.by_lo[q] = static_cast<std::int32_t>(q);
    std::sort(work.by_lo.begin(), work.by_lo.end(), [&](std::int32_t p, std::int32_t q) {
      return work.lo[p] < work.lo[q] || (work.lo[p] == work.lo[q] && work.hi[p] < work.hi[q]);
    });
    double run_lo = work.lo[work.by_lo[0]];
    double run_hi = work.hi[work.by_lo[0]];
    auto emit = [&](double lo, double hi) {
      events.push_back((static_cast<std::uint64_t>(angles.size()) << 1));
      angles.push_back(lo);
      events.push_back((static_cast<std::uint64_t>(angles.size()) << 1) | 1u);
      angles.push_back(hi);
    };
    for (std::size_t q = 1; q < k; ++q) {
      const double lo = work.lo[work.by_lo[q]];
      const double hi = work.hi[work.by_lo[q]];
      if (lo <= run_hi) {
        run_hi = std::max(run_hi, hi);
      } else {
        emit(run_lo, run_hi);
        run_lo = lo;
        run_hi = hi;
      }
    }
    emit(run_lo, run_hi);
  }
  // Sorted by angle, starts first at equal angles, then by position so
  // that the order is total.
  std::sort(events.begin(), events.end(), [&](std::uint64_t p, std::uint64_t q) {
    const double ap = angles[p >> 1];
    const double aq = angles[q >> 1];
    if (ap != aq) return ap < aq;
    if ((p & 1u) != (q & 1u)) return (p & 1u) < (q & 1u);
    return p < q;
  });
  int depth = 0;
  int most = 0;
  std::size_t where = 0;
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (events[e] & 1u) {
      --depth;
    } else if (++depth > most) {
      most = depth;
      where = e;
    }
  }
  Stab result;
  result.count = full + most;
  if (most > 0) {
    // The middle of the first stretch where the most unions overlap: the
    // next event ends it.
    const double from = angles[events[where] >> 1];
    const double to = angles[events[where + 1] >> 1];
    result.angle = from + (to - from) * 0.5;
    if (result.angle >= kTwoPi) result.angle -= kTwoPi;
  }
  return result;
}

}  // namespace registration
}  // namespace reg
