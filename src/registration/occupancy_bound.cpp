#include "registration/occupancy_bound.h"

#include <algorithm>
#include <cmath>

namespace reg {
namespace registration {
namespace {

// Relative widening of every reach the bound tests, far above the
// rounding of the few operations behind it, far below a count's change.
constexpr double kWiden = 1e-9;
// Turns and sectors this close (in sectors) to a sector's edge count on
// both sides of it.
constexpr double kEdge = 1e-6;
constexpr std::int32_t kCancelEvery = 2048;
// A sector moves the point of A farthest from the axis by at most this
// share of rho + th: finer sectors cost more words per point and rule out
// more boxes (on a built area at +-15 m, 0.25 scored 14 % fewer boxes than
// 0.5, and ran faster).
constexpr double kSectorShare = 0.25;

inline double wrapped(double angle) {
  if (angle < 0.0) angle += kTwoPi;
  if (angle >= kTwoPi) angle -= kTwoPi;
  return angle;
}

inline int clamped(double v, int count) {
  if (!(v >= 0.0)) return 0;
  if (v >= count - 1) return count - 1;
  return static_cast<int>(v);
}

// out = in turned by d (0 <= d < 64 * words) bits, cyclically: bit j of in
// is bit (j + d) mod (64 * words) of out.
void rotate(const std::uint64_t* in, int words, int d, std::uint64_t* out) {
  const int shift = d >> 6;
  const int bits = d & 63;
  if (bits == 0) {
    for (int w = 0, to = shift; w < words; ++w, to = to + 1 == words ? 0 : to + 1) out[to] = in[w];
    return;
  }
  // Word to of out takes the high bits of the word below it and the low
  // bits of its own.
  for (int w = 0, to = shift; w < words; ++w, to = to + 1 == words ? 0 : to + 1) {
    const int below = w == 0 ? words - 1 : w - 1;
    out[to] = in[w] << bits | in[below] >> (64 - bits);
  }
}

// mask |= mask turned by 1, ..., k - 1 bits (k >= 1): each set bit spread
// over the k bits from it on.
void spread(std::vector<std::uint64_t>& mask, int k, std::vector<std::uint64_t>& turned) {
  const int words = static_cast<int>(mask.size());
  int covered = 1;
  while (covered < k) {
    const int step = std::min(covered, k - covered);
    rotate(mask.data(), words, step, turned.data());
    for (int w = 0; w < words; ++w) mask[static_cast<std::size_t>(w)] |= turned[w];
    covered += step;
  }
}

}  // namespace

void occupy(const CentredB& b, double cell, int sectors, RingOccupancy& out) {
  // Clear what the last centre set, in its own layout.
  for (std::int32_t c : out.filled) {
    std::fill_n(out.masks.begin() + static_cast<std::ptrdiff_t>(c) * out.words, out.words, 0);
    out.held[static_cast<std::size_t>(c)] = 0;
  }
  out.filled.clear();
  const std::size_t count = b.z.size();
  double zmin = 0.0;
  double zmax = 0.0;
  double rmax = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    if (j == 0 || b.z[j] < zmin) zmin = b.z[j];
    if (j == 0 || b.z[j] > zmax) zmax = b.z[j];
    rmax = std::max(rmax, b.radius[j]);
  }
  out.sectors = sectors;
  out.words = sectors / 64;
  out.z0 = zmin;
  out.ring = cell;
  out.band = cell;
  for (;;) {
    out.rings = static_cast<int>(std::min(1e9, std::floor(rmax / out.ring))) + 1;
    out.bands = static_cast<int>(std::min(1e9, std::floor((zmax - zmin) / out.band))) + 1;
    if (static_cast<double>(out.rings) * out.bands * out.words <= kOccupancyWords) break;
    out.ring *= 2.0;
    out.band *= 2.0;
  }
  const auto size = static_cast<std::size_t>(out.rings) * static_cast<std::size_t>(out.bands) *
                    static_cast<std::size_t>(out.words);
  if (out.masks.size() < size) out.masks.resize(size, 0);
  const auto cells = static_cast<std::size_t>(out.rings) * static_cast<std::size_t>(out.bands);
  if (out.held.size() < cells) out.held.resize(cells, 0);
  const double per_sector = sectors / kTwoPi;
  for (std::size_t j = 0; j < count; ++j) {
    const int band = clamped(std::floor((b.z[j] - out.z0) / out.band), out.bands);
    const int ring = clamped(std::floor(b.radius[j] / out.ring), out.rings);
    const std::int32_t c = band * out.rings + ring;
    std::uint64_t* mask = out.masks.data() + static_cast<std::ptrdiff_t>(c) * out.words;
    if (!out.held[static_cast<std::size_t>(c)]) {
      out.held[static_cast<std::size_t>(c)] = 1;
      out.filled.push_back(c);
    }
    const double at = wrapped(b.azimuth[j]) * per_sector;
    const int sector = clamped(std::floor(at), sectors);
    mask[sector >> 6] |= std::uint64_t{1} << (sector & 63);
    // Near an edge the rounding may have put it either side.
    const double within = at - sector;
    if (within < kEdge) {
      const int before = (sector + sectors - 1) % sectors;
      mask[before >> 6] |= std::uint64_t{1} << (before & 63);
    }
    if (within > 1.0 - kEdge) {
      const int after = (sector + 1) % sectors;
      mask[after >> 6] |= std::uint64_t{1} << (after & 63);
    }
  }
}

int occupancy_sectors(const CloudA& a, double th, Reach reach, int bins) {
  double widest = 0.0;
  for (double r : a.radius) widest = std::max(widest, r);
  const double wanted = kTwoPi * widest / (kSectorShare * (reach.rho + th));
  int sectors = 64;
  while (sectors < bins && sectors < wanted) sectors *= 2;
  return sectors;
}

int occupancy_bound(const CloudA& a, const RingOccupancy& occupancy, double th, Reach reach,
                    const std::vector<std::uint64_t>& above, int bins, int keep_above,
                    const CancelFlag& cancel, OccupancyScratch& work,
                    std::vector<std::uint64_t>& open_out, std::vector<std::int32_t>* reaching) {
  const int sectors = occupancy.sectors;
  const int words = occupancy.words;
  const double per_sector = sectors / kTwoPi;
  const auto w_count = static_cast<std::size_t>(words);
  work.reached.assign(w_count, 0);
  work.turned.assign(w_count, 0);
  work.spread.assign(w_count, 0);
  if (above.empty()) {
    work.open.assign(w_count, ~std::uint64_t{0});
  } else {
    work.open = coarser_turns(above, bins, sectors);
  }
  work.depth.assign(static_cast<std::size_t>(sectors) + 1, 0);
  const double slack = kWiden * th;
  const double height_reach = (reach.h + th) * (1.0 + kWiden) + slack;
  int full = 0;
  work.points.clear();
  work.turns.clear();
  std::vector<std::int32_t>& everywhere = work.everywhere;
  everywhere.clear();
  for (std::int32_t i = 0; i < a.size(); ++i) {
    if (i % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return 0;
    const double za = a.z[i];
    const double ra = a.radius[i];
    const double k0 = std::floor((za - height_reach - occupancy.z0) / occupancy.band);
    const double k1 = std::floor((za + height_reach - occupancy.z0) / occupancy.band);
    if (k1 < 0.0 || k0 >= occupancy.bands) continue;
    const int first_band = clamped(k0, occupancy.bands);
    const int last_band = clamped(k1, occupancy.bands);
    std::fill(work.reached.begin(), work.reached.end(), 0);
    bool any = false;
    double widest = 0.0;
    for (int k = first_band; k <= last_band; ++k) {
      // The smallest height gap to the band, less the box's half-height:
      // the band's widest horizontal reach.
      const double floor_z = occupancy.z0 + k * occupancy.band;
      const double gap = std::max(0.0, std::max(floor_z - za, za - (floor_z + occupancy.band)));
      const double v = std::max(0.0, gap - reach.h - kWiden * (occupancy.band + std::fabs(za)));
      if (v > th) continue;
      const double s = (reach.rho + std::sqrt(th * th - v * v)) * (1.0 + kWiden) + slack;
      const double i0 = std::floor((ra - s) / occupancy.ring);
      const double i1 = std::floor((ra + s) / occupancy.ring);
      if (i1 < 0.0 || i0 >= occupancy.rings) continue;
      const int first_ring = clamped(i0, occupancy.rings);
      const int last_ring = clamped(i1, occupancy.rings);
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(k) * occupancy.rings;
      bool here = false;
      for (int ring = first_ring; ring <= last_ring; ++ring) {
        if (!occupancy.held[static_cast<std::size_t>(row + ring)]) continue;
        here = true;
        const std::uint64_t* mask = occupancy.masks.data() + (row + ring) * words;
        for (int w = 0; w < words; ++w) work.reached[static_cast<std::size_t>(w)] |= mask[w];
      }
      if (here) {
        any = true;
        widest = std::max(widest, s);
      }
    }
    if (!any) continue;
    if (widest >= ra) {
      // Within reach of the axis: any turn may do.
      ++full;
      everywhere.push_back(i);
      continue;
    }
    // The turns that bring a within the widest arc of a sector's points.
    const double half = std::asin(widest / ra) * (1.0 + kWiden) + kWiden;
    const double aza = wrapped(a.azimuth[i]);
    const double lowest = std::floor(-(aza + half) * per_sector - kEdge);
    const double highest = std::floor(1.0 + (half - aza) * per_sector + kEdge);
    const double width = highest - lowest + 1.0;
    if (width >= sectors) {
      ++full;
      everywhere.push_back(i);
      continue;
    }
    spread(work.reached, static_cast<int>(width), work.spread);
    const int turn = static_cast<int>(lowest + 2.0 * sectors) % sectors;
    rotate(work.reached.data(), words, turn, work.turned.data());
    if (reaching != nullptr) {
      work.points.push_back(i);
      work.turns.insert(work.turns.end(), work.turned.begin(), work.turned.end());
    }
    // Runs of reached turns among the open ones: +1 where one starts, -1
    // past where it ends.
    for (int w = 0; w < words; ++w) {
      std::uint64_t x = work.turned[static_cast<std::size_t>(w)] & work.open[w];
      const int base = w << 6;
      while (x != 0) {
        const int from = __builtin_ctzll(x);
        const std::uint64_t filled = x | ((std::uint64_t{1} << from) - 1);
        const int to = ~filled == 0 ? 64 : __builtin_ctzll(~filled);
        ++work.depth[static_cast<std::size_t>(base + from)];
        --work.depth[static_cast<std::size_t>(base + to)];
        x = to == 64 ? 0 : x & (~std::uint64_t{0} << to);
      }
    }
  }
  int most = 0;
  int running = 0;
  std::vector<std::uint64_t> open(w_count, 0);
  for (int sector = 0; sector < sectors; ++sector) {
    running += work.depth[static_cast<std::size_t>(sector)];
    const bool is_open = work.open[static_cast<std::size_t>(sector >> 6)] >> (sector & 63) & 1u;
    if (!is_open) continue;
    most = std::max(most, running);
    if (full + running > keep_above) open[sector >> 6] |= std::uint64_t{1} << (sector & 63);
  }
  open_out = finer_turns(open, sectors, bins);
  if (!above.empty()) {
    for (std::size_t w = 0; w < open_out.size(); ++w) open_out[w] &= above[w];
  }
  if (reaching != nullptr) {
    // Those whose turns meet a sector left open, merged in order with
    // those that any turn may match.
    reaching->clear();
    std::size_t e = 0;
    for (std::size_t p = 0; p < work.points.size(); ++p) {
      const std::uint64_t* turns = work.turns.data() + p * w_count;
      bool meets = false;
      for (std::size_t w = 0; w < w_count && !meets; ++w) meets = (turns[w] & open[w]) != 0;
      if (!meets) continue;
      while (e < everywhere.size() && everywhere[e] < work.points[p]) {
        reaching->push_back(everywhere[e++]);
      }
      reaching->push_back(work.points[p]);
    }
    while (e < everywhere.size()) reaching->push_back(everywhere[e++]);
  }
  return full + most;
}

}  // namespace registration
}  // namespace reg
