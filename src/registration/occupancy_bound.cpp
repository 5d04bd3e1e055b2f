#include "registration/occupancy_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reg {
namespace registration {
namespace {

// Relative widening of every reach the bound tests, far above the
// rounding of the few operations behind it, far below a count's change.
constexpr double kWiden = 1e-9;
// Turns and sectors this close (in sectors) to a sector's edge count on
// both sides of it.
constexpr double kEdge = 1e-6;
// A sector moves the point of A farthest from the axis by at most this
// share of rho + th: finer sectors cost more words per point and rule out
// more boxes (on a built area at +-15 m, 0.25 scored 14 % fewer boxes than
// 0.5, and ran faster).
constexpr double kSectorShare = 0.25;
// The points of A are taken kChunkStep at a time from each of kChunks
// chunks of their order in turn, so that the count so far grows about
// evenly over A while neighbours in the order, which often reach the same
// cells, come one after the other. Looks at whether the points left can
// still lift the bound above stop_at, at most:
constexpr std::int64_t kChunks = 16;
constexpr std::int64_t kChunkStep = 64;
constexpr std::int32_t kStopLooks = 64;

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

// Whether any bit in [from, to) of mask is set (from < to).
bool any_set(const std::vector<std::uint64_t>& mask, int from, int to) {
  const int last = to - 1;
  const int w0 = from >> 6;
  const int w1 = last >> 6;
  const std::uint64_t head = ~std::uint64_t{0} << (from & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (last & 63));
  if (w0 == w1) return (mask[static_cast<std::size_t>(w0)] & head & tail) != 0;
  if (mask[static_cast<std::size_t>(w0)] & head) return true;
  for (int w = w0 + 1; w < w1; ++w) {
    if (mask[static_cast<std::size_t>(w)] != 0) return true;
  }
  return (mask[static_cast<std::size_t>(w1)] & tail) != 0;
}

// The most runs of depth (differences per sector) over the open sectors.
int most_open(const std::vector<std::int32_t>& depth, const std::vector<std::uint64_t>& open,
              int sectors) {
  int most = 0;
  int running = 0;
  for (int sector = 0; sector < sectors; ++sector) {
    running += depth[static_cast<std::size_t>(sector)];
    if (open[static_cast<std::size_t>(sector >> 6)] >> (sector & 63) & 1u) {
      most = std::max(most, running);
    }
  }
  return most;
}

// work.points in increasing order, with their runs.
void sort_by_point(OccupancyScratch& work) {
  const std::size_t count = work.points.size();
  std::vector<std::int32_t> order(count);
  for (std::size_t p = 0; p < count; ++p) order[p] = static_cast<std::int32_t>(p);
  std::sort(order.begin(), order.end(),
            [&](std::int32_t p, std::int32_t q) { return work.points[p] < work.points[q]; });
  std::vector<std::int32_t> points(count);
  std::vector<std::int32_t> run_start(count + 1);
  std::vector<std::int32_t> turns;
  turns.reserve(work.turns.size());
  for (std::size_t k = 0; k < count; ++k) {
    const auto p = static_cast<std::size_t>(order[k]);
    points[k] = work.points[p];
    run_start[k] = static_cast<std::int32_t>(turns.size());
    turns.insert(turns.end(), work.turns.begin() + work.run_start[p],
                 work.turns.begin() + work.run_start[p + 1]);
  }
  run_start[count] = static_cast<std::int32_t>(turns.size());
  work.points = std::move(points);
  work.run_start = std::move(run_start);
  work.turns = std::move(turns);
}

}  // namespace

void occupy(const CentredB& b, double cell, int sectors, RingOccupancy& out) {
  // Clear what the last centre held, in its own layout.
  for (std::int32_t c : out.filled) out.held[static_cast<std::size_t>(c)] = 0;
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
  // Spans that overflow a double (finite points near +-1.8e308): one cell
  // of unbounded extent holds everything, which bounds loosely but soundly.
  const bool unbounded = !std::isfinite(rmax) || !std::isfinite(zmax - zmin);
  if (unbounded) {
    out.ring = out.band = std::numeric_limits<double>::infinity();
    out.rings = out.bands = 1;
  }
  while (!unbounded) {
    out.rings = static_cast<int>(std::min(1e9, std::floor(rmax / out.ring))) + 1;
    out.bands = static_cast<int>(std::min(1e9, std::floor((zmax - zmin) / out.band))) + 1;
    if (static_cast<double>(out.rings) * out.bands <= kOccupancyCells) break;
    out.ring *= 2.0;
    out.band *= 2.0;
  }
  const auto cells = static_cast<std::size_t>(out.rings) * static_cast<std::size_t>(out.bands);
  if (out.held.size() < cells) {
    out.held.resize(cells, 0);
    out.start.resize(cells, 0);
  }
  // Each point's cell and sectors (two near a sector's edge, where the
  // rounding may have put it either side), counted per cell, then laid out
  // cell by cell.
  out.cell_of.resize(count);
  out.sector_of.resize(2 * count);
  const double per_sector = sectors / kTwoPi;
  for (std::size_t j = 0; j < count; ++j) {
    const int band = clamped(std::floor((b.z[j] - out.z0) / out.band), out.bands);
    const int ring = clamped(std::floor(b.radius[j] / out.ring), out.rings);
    const std::int32_t c = band * out.rings + ring;
    out.cell_of[j] = c;
    const double at = wrapped(b.azimuth[j]) * per_sector;
    const int sector = clamped(std::floor(at), sectors);
    const double within = at - sector;
    int other = -1;
    if (within < kEdge) other = (sector + sectors - 1) % sectors;
    if (within > 1.0 - kEdge) other = (sector + 1) % sectors;
    out.sector_of[2 * j] = sector;
    out.sector_of[2 * j + 1] = other;
    auto& held = out.held[static_cast<std::size_t>(c)];
    if (held == 0) out.filled.push_back(c);
    held += other >= 0 ? 2 : 1;
  }
  std::int32_t next = 0;
  for (std::int32_t c : out.filled) {
    out.start[static_cast<std::size_t>(c)] = next;
    next += out.held[static_cast<std::size_t>(c)];
  }
  out.sectors_held.resize(static_cast<std::size_t>(next));
  for (std::size_t j = 0; j < count; ++j) {
    std::int32_t& at = out.start[static_cast<std::size_t>(out.cell_of[j])];
    out.sectors_held[static_cast<std::size_t>(at++)] = out.sector_of[2 * j];
    if (out.sector_of[2 * j + 1] >= 0) {
      out.sectors_held[static_cast<std::size_t>(at++)] = out.sector_of[2 * j + 1];
    }
  }
  // start now points past each cell's sectors: back to its first. Each
  // cell's sectors in order, as the words they touch with their bits; a
  // cell touching more words than a mask has gets a mask instead.
  out.word_at.clear();
  out.word_bits.clear();
  std::size_t dense = 0;
  for (std::int32_t c : out.filled) {
    const auto at = static_cast<std::size_t>(c);
    out.start[at] -= out.held[at];
    std::int32_t* first = out.sectors_held.data() + out.start[at];
    std::int32_t* last = first + out.held[at];
    std::sort(first, last);
    const auto listed = static_cast<std::int32_t>(out.word_at.size());
    for (const std::int32_t* sector = first; sector != last; ++sector) {
      const std::int32_t word = *sector >> 6;
      const std::uint64_t bit = std::uint64_t{1} << (*sector & 63);
      if (out.word_at.size() > static_cast<std::size_t>(listed) && out.word_at.back() == word) {
        out.word_bits.back() |= bit;
      } else {
        out.word_at.push_back(word);
        out.word_bits.push_back(bit);
      }
    }
    out.start[at] = listed;
    out.held[at] = static_cast<std::int32_t>(out.word_at.size()) - listed;
    dense += out.held[at] > out.words;
  }
  out.masks.assign(dense * static_cast<std::size_t>(out.words), 0);
  std::size_t next_mask = 0;
  for (std::int32_t c : out.filled) {
    const auto at = static_cast<std::size_t>(c);
    if (out.held[at] <= out.words) continue;
    std::uint64_t* mask = out.masks.data() + next_mask * static_cast<std::size_t>(out.words);
    for (std::int32_t e = 0; e < out.held[at]; ++e) {
      const auto listed = static_cast<std::size_t>(out.start[at] + e);
      mask[out.word_at[listed]] |= out.word_bits[listed];
    }
    // Its words listed from now on are its mask's.
    out.start[at] = static_cast<std::int32_t>(next_mask++);
    out.held[at] = -out.held[at];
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

std::vector<std::int32_t> occupancy_order(const CloudA& a, double cell) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(a.size()));
  std::vector<double> band(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<std::int32_t>(i);
    band[i] = std::floor(a.z[i] / cell);
  }
  std::sort(order.begin(), order.end(), [&](std::int32_t p, std::int32_t q) {
    const auto i = static_cast<std::size_t>(p);
    const auto j = static_cast<std::size_t>(q);
    if (band[i] != band[j]) return band[i] < band[j];
    if (a.radius[i] != a.radius[j]) return a.radius[i] < a.radius[j];
    return p < q;
  });
  return order;
}

int occupancy_bound(const CloudA& a, const std::vector<std::int32_t>& order,
                    const RingOccupancy& occupancy, double th, Reach reach,
                    const std::vector<std::uint64_t>& above, int bins, int keep_above,
                    const CancelFlag& cancel, OccupancyScratch& work, int stop_at,
                    std::vector<std::uint64_t>& open_out, std::vector<std::int32_t>* reaching) {
  const int sectors = occupancy.sectors;
  const int words = occupancy.words;
  const double per_sector = sectors / kTwoPi;
  const auto w_count = static_cast<std::size_t>(words);
  work.reached.assign(w_count, 0);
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
  work.run_start.clear();
  work.turns.clear();
  std::vector<std::int32_t>& everywhere = work.everywhere;
  everywhere.clear();
  const auto visit = [&](std::int32_t i) {
    const double za = a.z[i];
    const double ra = a.radius[i];
    const double k0 = std::floor((za - height_reach - occupancy.z0) / occupancy.band);
    const double k1 = std::floor((za + height_reach - occupancy.z0) / occupancy.band);
    if (k1 < 0.0 || k0 >= occupancy.bands) return;
    const int first_band = clamped(k0, occupancy.bands);
    const int last_band = clamped(k1, occupancy.bands);
    // The cells a's reach covers, band by band; the sectors they hold are
    // those of the point before when the cells are the same (the points
    // come sorted by height and radius).
    auto& window = work.window;
    window.clear();
    // The rings a band's reach covers at height gap v (none: first >
    // last); the bands with no gap left after h share one reach.
    const auto cells_at = [&](int band, double v) {
      const double s = (reach.rho + std::sqrt(th * th - v * v)) * (1.0 + kWiden) + slack;
      const double i0 = std::floor((ra - s) / occupancy.ring);
      const double i1 = std::floor((ra + s) / occupancy.ring);
      if (i1 < 0.0 || i0 >= occupancy.rings) return BandCells{band, 0, -1, s, false};
      return BandCells{band, clamped(i0, occupancy.rings), clamped(i1, occupancy.rings), s, false};
    };
    const BandCells level = cells_at(first_band, 0.0);
    for (int k = first_band; k <= last_band; ++k) {
      // The smallest height gap to the band, less the box's half-height:
      // the band's widest horizontal reach.
      const double floor_z = occupancy.z0 + k * occupancy.band;
      const double gap =
          std::isinf(occupancy.band)
              ? 0.0
              : std::max(0.0, std::max(floor_z - za, za - (floor_z + occupancy.band)));
      const double v = std::max(0.0, gap - reach.h - kWiden * (occupancy.band + std::fabs(za)));
      if (v > th) continue;
      BandCells cells = v == 0.0 ? level : cells_at(k, v);
      cells.band = k;
      if (cells.first <= cells.last) window.push_back(cells);
    }
    bool same = window.size() == work.last_window.size();
    for (std::size_t q = 0; q < window.size() && same; ++q) {
      same = window[q].band == work.last_window[q].band &&
             window[q].first == work.last_window[q].first &&
             window[q].last == work.last_window[q].last;
    }
    if (same) {
      for (std::size_t q = 0; q < window.size(); ++q) window[q].held = work.last_window[q].held;
    } else {
      std::fill(work.reached.begin(), work.reached.end(), 0);
      std::uint64_t* reached = work.reached.data();
      for (BandCells& cells : window) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(cells.band) * occupancy.rings;
        for (int ring = cells.first; ring <= cells.last; ++ring) {
          const auto c = static_cast<std::size_t>(row + ring);
          const std::int32_t held = occupancy.held[c];
          if (held == 0) continue;
          cells.held = true;
          if (held < 0) {
            const std::uint64_t* mask =
                occupancy.masks.data() + static_cast<std::ptrdiff_t>(occupancy.start[c]) * words;
            for (int w = 0; w < words; ++w) reached[w] |= mask[w];
            continue;
          }
          const std::int32_t* word = occupancy.word_at.data() + occupancy.start[c];
          const std::uint64_t* bits = occupancy.word_bits.data() + occupancy.start[c];
          for (std::int32_t e = 0; e < held; ++e) reached[word[e]] |= bits[e];
        }
      }
      // The runs of the sectors reached (touching ones joined: shifted,
      // they would join anyway), for every point with these cells.
      auto& raw = work.raw_runs;
      raw.clear();
      for (int w = 0; w < words; ++w) {
        std::uint64_t x = reached[w];
        const int base = w << 6;
        while (x != 0) {
          const int from = __builtin_ctzll(x);
          const std::uint64_t filled = x | ((std::uint64_t{1} << from) - 1);
          const int to = ~filled == 0 ? 64 : __builtin_ctzll(~filled);
          x = to == 64 ? 0 : x & (~std::uint64_t{0} << to);
          if (!raw.empty() && base + from == raw.back().second) {
            raw.back().second = base + to;
          } else {
            raw.emplace_back(base + from, base + to);
          }
        }
      }
      work.last_window = window;
    }
    bool any = false;
    double widest = 0.0;
    for (const BandCells& cells : window) {
      if (!cells.held) continue;
      any = true;
      widest = std::max(widest, cells.reach);
    }
    if (!any) return;
    if (widest >= ra) {
      // Within reach of the axis: any turn may do.
      ++full;
      everywhere.push_back(i);
      return;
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
      return;
    }
    // Runs of reached sectors [p, q) give the turns [p + lowest, q +
    // highest], in order of p: merged on the line, then across 2 pi.
    auto& runs = work.runs;
    runs.clear();
    const int shift_lo = static_cast<int>(lowest);
    const int shift_hi = static_cast<int>(highest);
    for (const auto& sectors_run : work.raw_runs) {
      const int lo = sectors_run.first + shift_lo;
      const int hi = sectors_run.second + shift_hi;
      if (!runs.empty() && lo <= runs.back().second) {
        runs.back().second = std::max(runs.back().second, hi);
      } else {
        runs.emplace_back(lo, hi);
      }
    }
    std::size_t first = 0;
    while (runs.size() - first > 1 && runs.back().second >= runs[first].first + sectors) {
      runs.back().second = std::max(runs.back().second, runs[first].second + sectors);
      ++first;
    }
    if (runs.back().second - runs[first].first >= sectors && runs.size() - first == 1) {
      ++full;
      everywhere.push_back(i);
      return;
    }
    if (reaching != nullptr) {
      work.points.push_back(i);
      work.run_start.push_back(static_cast<std::int32_t>(work.turns.size()));
    }
    for (std::size_t r = first; r < runs.size(); ++r) {
      // Into [0, sectors), split where it passes 2 pi.
      const int lap = runs[r].first >= 0 ? runs[r].first / sectors
                                         : -((-runs[r].first + sectors - 1) / sectors);
      const int lo = runs[r].first - lap * sectors;
      const int hi = runs[r].second - lap * sectors;
      ++work.depth[static_cast<std::size_t>(lo)];
      if (hi <= sectors) {
        --work.depth[static_cast<std::size_t>(hi)];
      } else {
        --work.depth[static_cast<std::size_t>(sectors)];
        ++work.depth[0];
        --work.depth[static_cast<std::size_t>(hi - sectors)];
      }
      if (reaching != nullptr) {
        work.turns.push_back(lo);
        work.turns.push_back(std::min(hi, sectors));
        if (hi > sectors) {
          work.turns.push_back(0);
          work.turns.push_back(hi - sectors);
        }
      }
    }
  };
  // A box whose points left could not lift it above stop_at ends early.
  const std::int32_t n = a.size();
  std::int32_t done = 0;
  const std::int32_t look_every = std::max<std::int32_t>(1, std::min(1024, n / kStopLooks));
  work.last_window.clear();
  work.last_window.push_back(BandCells{-1, 0, 0, 0.0, false});  // matches no point's cells
  const auto chunk = (static_cast<std::int64_t>(n) + kChunks - 1) / kChunks;
  for (std::int64_t from = 0; from < chunk; from += kChunkStep) {
    for (std::int64_t c = 0; c < kChunks; ++c) {
      for (std::int64_t q = c * chunk + from;
           q < std::min<std::int64_t>(n, c * chunk + std::min(chunk, from + kChunkStep)); ++q) {
        const std::int32_t i = order[static_cast<std::size_t>(q)];
        if (done % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return 0;
        visit(i);
        if (++done % look_every != 0 || n - done > stop_at) continue;
        const int so_far = full + most_open(work.depth, work.open, sectors) + (n - done);
        if (so_far <= stop_at) {
          open_out.assign(static_cast<std::size_t>(bins / 64), 0);
          if (reaching != nullptr) reaching->clear();
          return so_far;
        }
      }
    }
  }
  if (reaching != nullptr) {
    // Back in order of the points: their runs move with them.
    work.run_start.push_back(static_cast<std::int32_t>(work.turns.size()));
    sort_by_point(work);
    std::sort(everywhere.begin(), everywhere.end());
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
      bool meets = false;
      for (std::int32_t r = work.run_start[p]; r < work.run_start[p + 1] && !meets; r += 2) {
        meets = any_set(open, work.turns[static_cast<std::size_t>(r)],
                        work.turns[static_cast<std::size_t>(r) + 1]);
      }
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
