#include "registration/box_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "arc/cylindrical.h"
#include "registration/near_search.h"

namespace reg {
namespace registration {
namespace {

// Points this near the axis turn onto themselves: every turn is alike.
constexpr double kNearAxis = 1e-12;
// How much a bound widens its tests, relative and in radians: far above
// the rounding of the few operations behind each test, far below anything
// that changes a count.
constexpr double kWiden = 1e-9;

// The height gap of a pair left after the box's half-height.
inline double height_gap(double dz, Reach reach) {
  const double v = std::fabs(dz) - reach.h;
  return v < 0.0 ? 0.0 : v;
}

// Whether that gap leaves the pair within th at all, widened by kWiden.
inline bool height_within(double v, double th) { return !(v > th * (1.0 + kWiden)); }

// The largest horizontal distance after turning at which a pair with that
// gap can match within reach, widened by kWiden, so that rounding never
// rules out a pair that matches.
inline double widened_reach(double v, double th, Reach reach) {
  const double s = reach.rho + std::sqrt(std::max(0.0, th * th - v * v));
  return s * (1.0 + kWiden) + kWiden * th;
}

// The same for a height difference dz, or a negative number when the
// heights alone rule the pair out.
inline double horizontal_reach(double dz, double th, Reach reach) {
  const double v = height_gap(dz, reach);
  return height_within(v, th) ? widened_reach(v, th, reach) : -1.0;
}

// Whether a pair is a candidate of the box: the list predicate, widened.
// Without branches, for loops that keep about half of what they test.
inline bool in_reach(double ra, double za, double rb, double zb, double th, Reach reach) {
  const double v = height_gap(za - zb, reach);
  const double s = widened_reach(v, th, reach);
  return height_within(v, th) & (s >= 0.0) & (std::fabs(ra - rb) <= s);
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
    const arc::Polar polar = arc::polar(p[0], p[1]);
    a.z[i] = p[2];
    a.radius[i] = polar.radius;
    a.azimuth[i] = polar.azimuth;
  }
  return a;
}

void centre_b(const double* xyz, std::int64_t m, const double centre[3], bool bands,
              double band_height, CentredB& out) {
  const auto count = static_cast<std::size_t>(m);
  out.z.resize(count);
  out.radius.resize(count);
  out.azimuth.resize(count);
  out.inverse_radius.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const double* p = xyz + 3 * j;
    const double x = p[0] - centre[0];
    const double y = p[1] - centre[1];
    const double z = p[2] - centre[2];
    const arc::Polar polar = arc::polar(x, y);
    out.z[j] = z;
    out.radius[j] = polar.radius;
    out.azimuth[j] = polar.azimuth;
    out.inverse_radius[j] = out.radius[j] > 0.0 ? 1.0 / out.radius[j] : 0.0;
  }
  out.order.clear();
  out.order_radius.clear();
  out.order_z.clear();
  out.band_start.clear();
  if (bands) band_b(band_height, out);
}

void band_b(double band_height, CentredB& out) {
  const std::size_t count = out.z.size();
  double zmin = 0.0;
  double zmax = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    const double z = out.z[j];
    if (j == 0 || z < zmin) zmin = z;
    if (j == 0 || z > zmax) zmax = z;
  }
  out.z0 = zmin;
  out.band = band_height;
  // Bands are capped in number: a cloud much taller than the threshold
  // gets wider bands, never more bands than points.
  // Heights whose span overflows a double (finite, near +-1.8e308) share
  // one band: the predicate still decides every pair.
  double bands_wanted = std::floor((zmax - zmin) / band_height) + 1.0;
  const double cap = static_cast<double>(std::max<std::size_t>(count, 1));
  if (!std::isfinite(zmax - zmin)) {
    bands_wanted = 1.0;
    out.band = std::numeric_limits<double>::infinity();
  } else if (!(bands_wanted <= cap)) {
    bands_wanted = cap;
    out.band = (zmax - zmin) / cap * (1.0 + 1e-12) + 1e-300;
  }
  const auto band_count = static_cast<std::size_t>(bands_wanted);
  std::vector<std::int64_t> fill(band_count + 1, 0);
  std::vector<std::int32_t> band_of(count);
  for (std::size_t j = 0; j < count; ++j) {
    const double at = std::floor((out.z[j] - out.z0) / out.band);
    // NaN (an infinite offset over the one infinite band) is band 0 too.
    std::size_t k = at >= 1.0 ? static_cast<std::size_t>(std::min(at, cap)) : 0;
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
  out.order_z.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    out.order_radius[j] = out.radius[out.order[j]];
    out.order_z[j] = out.z[out.order[j]];
  }
}

namespace {

// Where each band's search starts: as many entries as b has bands, each at
// its band's start until a search leaves it elsewhere.
void start_near(const CentredB& b, std::vector<std::int64_t>& near) {
  near.assign(b.band_start.begin(), b.band_start.end());
}

// The points of B that can match point i of A within reach of B's centre,
// from b's sorted bands, appended to found; near (from start_near) is
// where each band's search starts, and is left where it ended.
void append_candidates(const CloudA& a, const CentredB& b, double th, Reach reach, std::int32_t i,
                       std::int64_t* near, std::vector<std::int32_t>& found) {
  const std::int64_t band_count = static_cast<std::int64_t>(b.band_start.size()) - 1;
  if (band_count <= 0) return;
  // Widened a little beyond the predicate, which decides.
  const double dz_reach = (reach.h + th) * (1.0 + 2 * kWiden) + kWiden * th;
  const double dr_reach = (reach.rho + th) * (1.0 + 2 * kWiden) + kWiden * th;
  const double za = a.z[i];
  const double ra = a.radius[i];
  double k0 = std::floor((za - dz_reach - b.z0) / b.band);
  double k1 = std::floor((za + dz_reach - b.z0) / b.band);
  // NaN only from an infinite offset over the one infinite band: every band.
  if (std::isnan(k0)) k0 = 0.0;
  if (std::isnan(k1)) k1 = static_cast<double>(band_count - 1);
  if (k1 < 0.0 || k0 >= static_cast<double>(band_count)) return;
  const std::int64_t first_band = k0 < 0.0 ? 0 : static_cast<std::int64_t>(k0);
  const std::int64_t last_band =
      k1 >= static_cast<double>(band_count) ? band_count - 1 : static_cast<std::int64_t>(k1);
  const double* radius = b.order_radius.data();
  const double* height = b.order_z.data();
  const double low = ra - dr_reach;
  const double high = ra + dr_reach;
  // The window of radii of each band, then the points of every window
  // written whole, the kept ones advancing: no branch on the predicate,
  // which keeps about half of them, and the list grown once per point.
  constexpr std::int64_t kWindows = 8;
  std::int64_t window[2 * kWindows];
  for (std::int64_t group = first_band; group <= last_band; group += kWindows) {
    const std::int64_t bands = std::min(kWindows, last_band - group + 1);
    std::int64_t total = 0;
    for (std::int64_t w = 0; w < bands; ++w) {
      const std::int64_t k = group + w;
      const std::int64_t end = b.band_start[k + 1];
      const std::int64_t from = lower_bound_near(radius, b.band_start[k], end, near[k], low);
      near[k] = from;
      std::int64_t past = from;
      while (past < end && radius[past] <= high) ++past;
      window[2 * w] = from;
      window[2 * w + 1] = past;
      total += past - from;
    }
    if (total == 0) continue;
    const std::size_t held = found.size();
    found.resize(held + static_cast<std::size_t>(total));
    std::int32_t* out = found.data() + held;
    for (std::int64_t w = 0; w < bands; ++w) {
      for (std::int64_t q = window[2 * w]; q < window[2 * w + 1]; ++q) {
        *out = b.order[static_cast<std::size_t>(q)];
        out += in_reach(ra, za, radius[q], height[q], th, reach);
      }
    }
    found.resize(static_cast<std::size_t>(out - found.data()));
  }
}

// append_candidates into found, cleared first.
void candidates(const CloudA& a, const CentredB& b, double th, Reach reach, std::int32_t i,
                std::int64_t* near, std::vector<std::int32_t>& found) {
  found.clear();
  append_candidates(a, b, th, reach, i, near, found);
}

}  // namespace

void generate_pairs(const CloudA& a, const CentredB& b, double th, Reach reach,
                    const CancelFlag& cancel, PairList& out) {
  start_list(out);
  std::vector<std::int64_t> near;
  start_near(b, near);
  for (std::int32_t i = 0; i < a.size(); ++i) {
    if (i % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return;
    const std::int64_t before = out.pairs();
    append_candidates(a, b, th, reach, i, near.data(), out.b);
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

namespace {

// acos(x) for x in [-1, 1], within kAcosError: the polynomial of Hastings
// (Abramowitz and Stegun 4.4.46, error at most 2e-8 on [0, 1]).
constexpr double kAcosError = 3e-8;
inline double fast_acos(double x) {
  const double y = std::fabs(x);
  double p = -0.0012624911;
  p = p * y + 0.0066700901;
  p = p * y - 0.0170881256;
  p = p * y + 0.0308918810;
  p = p * y - 0.0501743046;
  p = p * y + 0.0889789874;
  p = p * y - 0.2145988016;
  p = p * y + 1.5707963050;
  const double r = std::sqrt(std::max(0.0, 1.0 - y)) * p;
  return x >= 0.0 ? r : kPi - r;
}

inline void set_bins(std::uint64_t* bits, int first, int last) {
  const int w0 = first >> 6;
  const int w1 = last >> 6;
  const std::uint64_t head = ~std::uint64_t{0} << (first & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (last & 63));
  if (w0 == w1) {
    bits[w0] |= head & tail;
    return;
  }
  bits[w0] |= head;
  for (int w = w0 + 1; w < w1; ++w) bits[w] = ~std::uint64_t{0};
  bits[w1] |= tail;
}

inline bool any_bins(const std::uint64_t* bits, int first, int last) {
  const int w0 = first >> 6;
  const int w1 = last >> 6;
  const std::uint64_t head = ~std::uint64_t{0} << (first & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (last & 63));
  if (w0 == w1) return (bits[w0] & head & tail) != 0;
  if (bits[w0] & head) return true;
  for (int w = w0 + 1; w < w1; ++w) {
    if (bits[w]) return true;
  }
  return (bits[w1] & tail) != 0;
}

inline int bin_of(double angle, double per_radian, int bins) {
  int bin = static_cast<int>(angle * per_radian);
  if (bin < 0) bin = 0;
  if (bin >= bins) bin = bins - 1;
  return bin;
}

// Whether any open bin lies within half (< pi) of mid (in [0, 2 pi)).
inline bool open_near(const std::uint64_t* open, double mid, double half, double per_radian,
                      int bins) {
  const double lo = mid - half;
  const double hi = mid + half;
  if (lo < 0.0) {
    return any_bins(open, bin_of(lo + kTwoPi, per_radian, bins), bins - 1) ||
           any_bins(open, 0, bin_of(hi, per_radian, bins));
  }
  if (hi >= kTwoPi) {
    return any_bins(open, bin_of(lo, per_radian, bins), bins - 1) ||
           any_bins(open, 0, bin_of(hi - kTwoPi, per_radian, bins));
  }
  return any_bins(open, bin_of(lo, per_radian, bins), bin_of(hi, per_radian, bins));
}

}  // namespace

namespace {

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
// Column coordinates are held within this many columns of B's lowest
// corner: beyond, columns share keys, which costs distance checks, never a
// match. B itself spans at most kColumnSpan columns per axis, so that its
// points keep columns of their own.
constexpr double kColumnRange = 1048575.0;
constexpr double kColumnSpan = 1e6;
// Columns no longer than this are searched for their lowest height within
// reach point by point, longer ones by halving.
constexpr std::int32_t kShortColumn = 8;

inline std::int64_t column_of(double v, double cell) {
  double k = std::floor(v / cell);
  if (!(k >= -kColumnRange)) k = -kColumnRange;
  if (k > kColumnRange) k = kColumnRange;
  return static_cast<std::int64_t>(k);
}

inline std::uint64_t column_key(std::int64_t x, std::int64_t y) {
  constexpr std::int64_t kOffset = 1048576;
  return (static_cast<std::uint64_t>(x + kOffset) << 21) | static_cast<std::uint64_t>(y + kOffset);
}

inline std::uint64_t slot_of(std::uint64_t key, std::uint64_t mask) {
  return ((key * 0x9E3779B97F4A7C15ull) >> 17) & mask;
}

// The slot of a column's key, or of the empty slot where it would be.
inline std::uint64_t find_slot(const PointGrid& grid, std::uint64_t key) {
  std::uint64_t slot = slot_of(key, grid.mask);
  while (grid.keys[slot] != key && grid.keys[slot] != kEmpty) slot = (slot + 1) & grid.mask;
  return slot;
}

// The first point of [first, past), a column by height, whose height is at
// least low (past when none).
inline std::int32_t first_at_or_above(const double* xyz, std::int32_t first, std::int32_t past,
                                      double low) {
  if (past - first <= kShortColumn) {
    while (first < past && xyz[3 * static_cast<std::size_t>(first) + 2] < low) ++first;
    return first;
  }
  while (first < past) {
    const std::int32_t mid = first + (past - first) / 2;
    if (xyz[3 * static_cast<std::size_t>(mid) + 2] < low) {
      first = mid + 1;
    } else {
      past = mid;
    }
  }
  return first;
}

// Every column listed (PointGrid::column_start) when there are at most
// this many, or this many per point of B.
constexpr std::int64_t kListedColumns = std::int64_t{1} << 16;
constexpr std::int64_t kListedPerPoint = 64;

// Fills out.column_start from B's points in column order (order: each
// point's column key and index, sorted), out.across set.
void list_columns(const double* xyz,
                  const std::vector<std::pair<std::uint64_t, std::int32_t>>& order,
                  PointGrid& out) {
  const std::int64_t rows = out.across[1];
  out.column_start.assign(static_cast<std::size_t>(out.across[0] * rows + 1), 0);
  for (const auto& entry : order) {
    const double* p = xyz + 3 * static_cast<std::size_t>(entry.second);
    const std::int64_t x = column_of(p[0] - out.origin[0], out.cell);
    const std::int64_t y = column_of(p[1] - out.origin[1], out.cell);
    ++out.column_start[static_cast<std::size_t>(x * rows + y + 1)];
  }
  for (std::size_t c = 1; c < out.column_start.size(); ++c) {
    out.column_start[c] += out.column_start[c - 1];
  }
}

// Whether a point of [first, past) (a column by height) with height in
// [z_low, z_high] is within th (th2 = th * th) of p.
inline bool column_matches(const double* points, std::int32_t first, std::int32_t past,
                           const double p[3], double z_low, double z_high, double th2) {
  for (std::int32_t j = first_at_or_above(points, first, past, z_low); j < past; ++j) {
    const double* b = points + 3 * static_cast<std::size_t>(j);
    if (b[2] > z_high) return false;
    const double d[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= th2) return true;
  }
  return false;
}

}  // namespace

void grid_b(const double* xyz, std::int64_t m, double cell, PointGrid& out) {
  const auto count = static_cast<std::size_t>(m);
  double high[3] = {0, 0, 0};
  for (std::size_t j = 0; j < count; ++j) {
    for (int k = 0; k < 3; ++k) {
      const double v = xyz[3 * j + static_cast<std::size_t>(k)];
      if (j == 0 || v < out.origin[k]) out.origin[k] = v;
      if (j == 0 || v > high[k]) high[k] = v;
    }
  }
  out.cell = cell;
  for (int k = 0; k < 2; ++k) {
    out.cell = std::max(out.cell, (high[k] - out.origin[k]) / kColumnSpan);
  }
  const double* o = out.origin;
  std::vector<std::pair<std::uint64_t, std::int32_t>> order(count);
  for (std::size_t j = 0; j < count; ++j) {
    const double* p = xyz + 3 * j;
    order[j] = {column_key(column_of(p[0] - o[0], out.cell), column_of(p[1] - o[1], out.cell)),
                static_cast<std::int32_t>(j)};
  }
  std::sort(order.begin(), order.end(), [xyz](const auto& p, const auto& q) {
    if (p.first != q.first) return p.first < q.first;
    const double zp = xyz[3 * static_cast<std::size_t>(p.second) + 2];
    const double zq = xyz[3 * static_cast<std::size_t>(q.second) + 2];
    return zp < zq || (zp == zq && p.second < q.second);
  });
  out.xyz.resize(3 * count);
  for (std::size_t j = 0; j < count; ++j) {
    const double* p = xyz + 3 * static_cast<std::size_t>(order[j].second);
    std::copy(p, p + 3, out.xyz.begin() + static_cast<std::ptrdiff_t>(3 * j));
  }
  out.column_start.clear();
  out.across[0] = count > 0 ? column_of(high[0] - o[0], out.cell) + 1 : 0;
  out.across[1] = count > 0 ? column_of(high[1] - o[1], out.cell) + 1 : 0;
  const std::int64_t listed = std::max<std::int64_t>(kListedColumns, kListedPerPoint * m);
  // Spans that overflow a double give no columns across (the clamped
  // NaN): those are hashed.
  if (out.across[0] >= 1 && out.across[1] >= 1 && out.across[0] <= listed / out.across[1]) {
    list_columns(xyz, order, out);
    return;
  }
  out.across[0] = 0;
  out.across[1] = 0;
  std::size_t columns = 0;
  for (std::size_t j = 0; j < count; ++j) {
    columns += j == 0 || order[j].first != order[j - 1].first;
  }
  std::size_t slots = 16;
  while (slots < 2 * columns) slots *= 2;
  out.mask = slots - 1;
  out.keys.assign(slots, kEmpty);
  out.first.assign(slots, 0);
  out.past.assign(slots, 0);
  std::size_t slot = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint64_t key = order[j].first;
    if (j == 0 || key != order[j - 1].first) {
      slot = find_slot(out, key);
      out.keys[slot] = key;
      out.first[slot] = static_cast<std::int32_t>(j);
    }
    out.past[slot] = static_cast<std::int32_t>(j + 1);
  }
}

int count_at(const double* xyz, std::int64_t n, const PointGrid& grid, double th, double angle,
             const double t[3], const CancelFlag& cancel) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double th2 = th * th;
  const double* points = grid.xyz.data();
  int count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (i % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return count;
    const double* a = xyz + 3 * i;
    const double p[3] = {c * a[0] - s * a[1] + t[0], s * a[0] + c * a[1] + t[1], a[2] + t[2]};
    // A hair wider than th, past the rounding of the differences.
    std::int64_t lo[2];
    std::int64_t hi[2];
    for (int k = 0; k < 2; ++k) {
      const double v = p[k] - grid.origin[k];
      const double reach =
          th * (1.0 + 1e-6) + 1e-12 * (std::fabs(p[k]) + std::fabs(grid.origin[k]));
      lo[k] = column_of(v - reach, grid.cell);
      hi[k] = column_of(v + reach, grid.cell);
    }
    const double z_reach = th * (1.0 + 1e-6) + 1e-12 * std::fabs(p[2]);
    const double z_low = p[2] - z_reach;
    const double z_high = p[2] + z_reach;
    bool matched = false;
    if (!grid.column_start.empty()) {
      // Listed columns: those of one x side by side.
      const std::int64_t rows = grid.across[1];
      const std::int32_t* start = grid.column_start.data();
      const std::int64_t y0 = std::max<std::int64_t>(lo[1], 0);
      const std::int64_t y1 = std::min<std::int64_t>(hi[1], rows - 1);
      const std::int64_t x1 = std::min<std::int64_t>(hi[0], grid.across[0] - 1);
      for (std::int64_t x = std::max<std::int64_t>(lo[0], 0); x <= x1 && !matched; ++x) {
        for (std::int64_t y = y0; y <= y1 && !matched; ++y) {
          const std::int64_t column = x * rows + y;
          matched = column_matches(points, start[column], start[column + 1], p, z_low, z_high, th2);
        }
      }
      count += matched;
      continue;
    }
    for (std::int64_t x = lo[0]; x <= hi[0] && !matched; ++x) {
      for (std::int64_t y = lo[1]; y <= hi[1] && !matched; ++y) {
        const std::uint64_t slot = find_slot(grid, column_key(x, y));
        if (grid.keys[slot] == kEmpty) continue;
        matched = column_matches(points, grid.first[slot], grid.past[slot], p, z_low, z_high, th2);
      }
    }
    count += matched;
  }
  return count;
}

int turn_bins(const CloudA& a, double th) {
  double widest = 0.0;
  for (double r : a.radius) widest = std::max(widest, r);
  const double wanted = kTwoPi * widest / (0.25 * th);
  int bins = kMinTurnBins;
  while (bins < kMaxTurnBins && bins < wanted) bins *= 2;
  return bins;
}

std::vector<std::uint64_t> coarser_turns(const std::vector<std::uint64_t>& open, int bins,
                                         int coarse) {
  if (open.empty()) return open;
  const int ratio = bins / coarse;
  std::vector<std::uint64_t> out(static_cast<std::size_t>(coarse / 64), 0);
  for (int bin = 0; bin < bins; ++bin) {
    if (open[static_cast<std::size_t>(bin >> 6)] >> (bin & 63) & 1u) {
      const int to = bin / ratio;
      out[static_cast<std::size_t>(to >> 6)] |= std::uint64_t{1} << (to & 63);
    }
  }
  return out;
}

std::vector<std::uint64_t> finer_turns(const std::vector<std::uint64_t>& open, int coarse,
                                       int bins) {
  if (open.empty()) return open;
  const int ratio = bins / coarse;
  std::vector<std::uint64_t> out(static_cast<std::size_t>(bins / 64), 0);
  for (int bin = 0; bin < bins; ++bin) {
    const int from = bin / ratio;
    if (open[static_cast<std::size_t>(from >> 6)] >> (from & 63) & 1u) {
      out[static_cast<std::size_t>(bin >> 6)] |= std::uint64_t{1} << (bin & 63);
    }
  }
  return out;
}

namespace {

// What every row of one box's bound shares: the reach, the bins, the turns
// still open above the box and how much each arc is widened.
struct BoundFrame {
  double th;
  Reach reach;
  int bins;
  int words;  // bins / 64
  double per_radian;
  const std::uint64_t* open;  // bit per bin: the turns still open above the box
  bool masked;                // some turns closed above the box
  // Half-widths a bin wider than computed: the bin of an end is found by
  // truncation, which rounding may put one bin off.
  double widen;
  // The reach of the pairs whose heights the box's height covers.
  double flat_reach;
};

// Clears the scratch bins and depths and sets the frame of a box's bound
// over the open turns above (empty: all; kept in work.open_turns, so that
// frame.open stays valid while the rows run).
BoundFrame start_bound(double th, Reach reach, const std::vector<std::uint64_t>& above, int bins,
                       ScorerScratch& work) {
  BoundFrame f;
  f.th = th;
  f.reach = reach;
  f.bins = bins;
  f.words = bins / 64;
  f.per_radian = bins / kTwoPi;
  work.bits.assign(static_cast<std::size_t>(f.words), 0);
  work.depth.assign(static_cast<std::size_t>(bins) + 1, 0);
  if (above.empty()) {
    work.open_turns.assign(static_cast<std::size_t>(f.words), ~std::uint64_t{0});
  } else {
    work.open_turns = above;
  }
  f.open = work.open_turns.data();
  f.masked = !above.empty();
  f.widen = kWiden + kAcosError + 1.0 / f.per_radian;
  f.flat_reach = horizontal_reach(0.0, th, reach);
  return f;
}

// A window about an arc's middle that rules out a pair before its arc is
// computed when the window holds no open bin. Far from the axis, no arc of
// a point of A at radius ra is wider than asin(reach / ra) (the tangent);
// the window is that wide, widened past every rounding of the arc's own
// ends. Only with some turns closed, and only where the pair could never
// be matched at every turn.
struct Window {
  bool on;
  double half;  // its half-width, in radians
};

Window window_of(const BoundFrame& f, double ra) {
  const bool on = f.masked && ra >= kNearAxis * 1e3 && f.flat_reach <= 0.5 * ra;
  return {on, on ? std::asin(f.flat_reach / ra) * (1.0 + 1e-6) + 1e-6 + f.widen + kAcosError : 0.0};
}

// The turn that takes azimuth aza onto azimuth azb, in [0, 2 pi).
inline double turn_between(double aza, double azb) {
  double mid = azb - aza;
  if (mid < 0.0) mid += kTwoPi;
  if (mid >= kTwoPi) mid -= kTwoPi;
  return mid;
}

// The bins of one pair's arc: one run [pieces[0], pieces[1]], or two where
// the arc wraps past 0.
struct ArcBins {
  int pieces[4];
  int count;  // 2 or 4: ends of runs, in pairs
};

// The bins of the arc of turns that bring a of radius ra and b of radius
// rb (1 / rb: inverse_rb) within s across, about mid; false when every
// turn does (a point on the axis, or an arc as wide as the circle).
bool arc_bins(const BoundFrame& f, double ra, double half_inv_ra, double rb, double inverse_rb,
              double s, double mid, ArcBins& arc) {
  if (ra < kNearAxis || rb < kNearAxis || ra + rb <= s) return false;
  // The law of cosines with one reciprocal per point of A and of B.
  const double c = ((ra * ra + rb * rb) - s * s) * (half_inv_ra * inverse_rb);
  if (c <= -1.0) return false;
  const double alpha = fast_acos(std::min(1.0, c)) + f.widen;
  if (alpha >= kPi) return false;
  const double lo = mid - alpha;
  const double hi = mid + alpha;
  int* pieces = arc.pieces;
  arc.count = 0;
  if (lo < 0.0) {
    pieces[arc.count++] = bin_of(lo + kTwoPi, f.per_radian, f.bins);
    pieces[arc.count++] = f.bins - 1;
    pieces[arc.count++] = 0;
    pieces[arc.count++] = bin_of(hi, f.per_radian, f.bins);
  } else if (hi >= kTwoPi) {
    pieces[arc.count++] = bin_of(lo, f.per_radian, f.bins);
    pieces[arc.count++] = f.bins - 1;
    pieces[arc.count++] = 0;
    pieces[arc.count++] = bin_of(hi - kTwoPi, f.per_radian, f.bins);
  } else {
    pieces[arc.count++] = bin_of(lo, f.per_radian, f.bins);
    pieces[arc.count++] = bin_of(hi, f.per_radian, f.bins);
  }
  return true;
}

// Whether an arc reaches an open bin: a pair whose turns all lie where
// nothing can beat the best any more is of no use to this box or its
// children.
bool reaches_open(const BoundFrame& f, const ArcBins& arc) {
  bool useful = false;
  for (int q = 0; q < arc.count && !useful; q += 2)
    useful = any_bins(f.open, arc.pieces[q], arc.pieces[q + 1]);
  return useful;
}

// The union of the arcs of one point of A so far: set bits per bin, and
// the words they span (so that only those are read and cleared).
struct RowUnion {
  std::uint64_t* bits;
  int lowest;
  int highest;
};

// Sets an arc's bins in the row's union: a union, so that a point of A
// counts once in a bin however many of its pairs reach it.
void add_arc(const ArcBins& arc, RowUnion& row) {
  for (int q = 0; q < arc.count; q += 2) {
    set_bins(row.bits, arc.pieces[q], arc.pieces[q + 1]);
    row.lowest = std::min(row.lowest, arc.pieces[q] >> 6);
    row.highest = std::max(row.highest, arc.pieces[q + 1] >> 6);
  }
}

// Adds the union of one point's arcs, over the open bins, to the depths:
// +1 where a run of set bins starts, -1 past where it ends, so that a
// running sum over the bins counts the points matched there. Clears the
// bits it read for the next point.
void add_runs(const BoundFrame& f, RowUnion& row, std::int32_t* depth) {
  bool inside = false;
  for (int w = row.lowest; w <= row.highest; ++w) {
    std::uint64_t word = row.bits[w] & f.open[w];
    row.bits[w] = 0;
    if (inside) word = ~word;
    const int base = w << 6;
    int done = 0;
    while (done < 64) {
      const std::uint64_t rest = word >> done;
      if (rest == 0) break;
      const int step = __builtin_ctzll(rest);
      const int at = base + done + step;
      if (inside) {
        --depth[at];
      } else {
        ++depth[at];
      }
      inside = !inside;
      word = ~word;
      done += step;
    }
  }
  if (inside) --depth[(row.highest + 1) << 6];
}

// One row of a box's bound: the pairs of point i of A with the points of
// B in [first, last) that can match within reach at an open turn go to
// out, the union of their arcs to the depths. True when some pair matches
// at every turn: then every pair of the row stays (for the smaller boxes,
// where it may not) and the depths are left alone, the point counting at
// every turn.
bool bound_row(const BoundFrame& f, const CloudA& a, const CentredB& b, std::int32_t i,
               const std::int32_t* first, const std::int32_t* last, ScorerScratch& work,
               PairList& out) {
  const double za = a.z[i];
  const double ra = a.radius[i];
  const double aza = a.azimuth[i];
  const double half_inv_ra = ra < kNearAxis ? 0.0 : 0.5 / ra;
  const Window window = window_of(f, ra);
  const std::int64_t before = out.pairs();
  RowUnion row{work.bits.data(), f.words, -1};
  bool whole = false;
  const std::int32_t* p = first;
  for (; p < last; ++p) {
    const std::int32_t j = *p;
    const double dz = za - b.z[j];
    const double s =
        std::fabs(dz) <= f.reach.h ? f.flat_reach : horizontal_reach(dz, f.th, f.reach);
    if (s < 0.0) continue;
    const double rb = b.radius[j];
    if (std::fabs(ra - rb) > s) continue;
    const double mid = turn_between(aza, b.azimuth[j]);
    if (window.on && !open_near(f.open, mid, window.half, f.per_radian, f.bins)) continue;
    ArcBins arc;
    if (!arc_bins(f, ra, half_inv_ra, rb, b.inverse_radius[j], s, mid, arc)) {
      whole = true;
      break;
    }
    if (!reaches_open(f, arc)) continue;
    out.b.push_back(j);
    add_arc(arc, row);
  }
  if (whole) {
    out.b.insert(out.b.end(), p, last);
    for (int w = row.lowest; w <= row.highest; ++w) row.bits[w] = 0;
    finish_row(out, i, before);
    return true;
  }
  finish_row(out, i, before);
  add_runs(f, row, work.depth.data());
  return false;
}

// The most points any one bin holds, full (the points matched at every
// turn) included; out_open gets the bins open above the box where that
// count is above keep_above (a bin closed above stays closed, however many
// points match at every turn).
int most_in_a_bin(const BoundFrame& f, const std::int32_t* depth, int full, int keep_above,
                  std::vector<std::uint64_t>& out_open) {
  int most = 0;
  int running = 0;
  out_open.assign(static_cast<std::size_t>(f.words), 0);
  for (int bin = 0; bin < f.bins; ++bin) {
    running += depth[bin];
    most = std::max(most, running);
    const std::uint64_t bit = std::uint64_t{1} << (bin & 63);
    if (full + running > keep_above) out_open[bin >> 6] |= f.open[bin >> 6] & bit;
  }
  return full + most;
}

// The bound of a box over rows of candidate pairs: for_each_row(row) calls
// row(i, first, last) for each point i of A (increasing) with its points of
// B in [first, last), and returns false when cancelled.
template <typename ForEachRow>
int bound_rows(const CloudA& a, const CentredB& b, double th, Reach reach,
               const std::vector<std::uint64_t>& above, int bins, int keep_above,
               ScorerScratch& work, PairList& out, ForEachRow for_each_row) {
  start_list(out);
  const BoundFrame f = start_bound(th, reach, above, bins, work);
  int full = 0;
  const auto row = [&](std::int32_t i, const std::int32_t* first, const std::int32_t* last) {
    full += bound_row(f, a, b, i, first, last, work, out);
  };
  if (!for_each_row(row)) return 0;
  return most_in_a_bin(f, work.depth.data(), full, keep_above, out.open_turns);
}

}  // namespace

int bound_box(const CloudA& a, const CentredB& b, double th, Reach reach, const PairList& from,
              int bins, int keep_above, const CancelFlag& cancel, ScorerScratch& work,
              PairList& out) {
  return bound_box_within(a, b, th, reach, from, from.open_turns, bins, keep_above, cancel, work,
                          out);
}

int bound_box_within(const CloudA& a, const CentredB& b, double th, Reach reach,
                     const PairList& from, const std::vector<std::uint64_t>& above, int bins,
                     int keep_above, const CancelFlag& cancel, ScorerScratch& work, PairList& out) {
  return bound_rows(a, b, th, reach, above, bins, keep_above, work, out, [&](auto& row) {
    for (std::size_t r = 0; r < from.a.size(); ++r) {
      if (r % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return false;
      row(from.a[r], from.b.data() + from.start[r], from.b.data() + from.start[r + 1]);
    }
    return true;
  });
}

int bound_box_generated(const CloudA& a, const CentredB& b, double th, Reach reach,
                        const std::vector<std::uint64_t>& above, int bins, int keep_above,
                        const CancelFlag& cancel, ScorerScratch& work, PairList& out) {
  return bound_rows(a, b, th, reach, above, bins, keep_above, work, out, [&](auto& row) {
    std::vector<std::int32_t>& found = work.row;
    start_near(b, work.near);
    for (std::int32_t i = 0; i < a.size(); ++i) {
      if (i % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return false;
      candidates(a, b, th, reach, i, work.near.data(), found);
      if (!found.empty()) row(i, found.data(), found.data() + found.size());
    }
    return true;
  });
}

int bound_box_generated_for(const CloudA& a, const std::vector<std::int32_t>& points,
                            const CentredB& b, double th, Reach reach,
                            const std::vector<std::uint64_t>& above, int bins, int keep_above,
                            const CancelFlag& cancel, ScorerScratch& work, PairList& out) {
  return bound_rows(a, b, th, reach, above, bins, keep_above, work, out, [&](auto& row) {
    std::vector<std::int32_t>& found = work.row;
    start_near(b, work.near);
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (k % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return false;
      candidates(a, b, th, reach, points[k], work.near.data(), found);
      if (!found.empty()) row(points[k], found.data(), found.data() + found.size());
    }
    return true;
  });
}

}  // namespace registration
}  // namespace reg
