// Where the certificate's slack lies at the finest boxes: runs the
// translation search on a scene's searched clouds, then takes the floor
// cells left open with the highest bounds (the certificate is the highest)
// and bounds each again with one slack removed at a time:
//   search   the search's own bound (turn bins, polynomial half-widths,
//            the disc about the box's horizontal half-diagonal);
//   fine     the same bound with 2^17 turn bins: (a) what the bins cost;
//   exact    exact arcs (exact_arcs over the box's pairs): (c) the polynomial;
//   rect     the turns at which a point comes within th of the box itself
//            (its rectangle, not the disc about it), counted on bins of
//            1e-5 rad in a window about the exact bound's best turn, each
//            test widened by the bin's chord: (b) the rectangle's corners;
//   split    the rectangle bound over the box cut into k^3 parts, highest
//            part, k = 2, 4: what is left is the freedom of each point to
//            pick its own translation in the box, removed only by smaller
//            boxes;
//   centres  the exact best count at the centres of the box cut into 8^3
//            parts: at most the true maximum in the box, which the split
//            bounds approach from above.
// It also bounds the cell's 8 and 64 parts with the search's own bound:
// what one or two halvings more at the floor would make of the
// certificate (f). The certificate printed is the search's, after its own
// cuts below the floor; the cells are those it started them from.
//   certificate_bench FOLDER [THREADS [CELLS]]
// FOLDER holds, per scene k = 1, 2, ...: k.txt (a name line, th, the
// bounds xmin xmax ymin ymax zmin zmax), k_A.bin and k_B.bin (3 x n
// doubles, column-major, as the search sees them: thinned, in the band).
// Written by bench/bench_register.m given a folder to dump to
// (scripts/bench-certificate does both).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "dumped_scene.h"
#include "registration/box_scorer.h"
#include "registration/translation_search.h"

namespace {

using namespace reg::registration;

constexpr double kTwoPi = 6.283185307179586;

struct Box3 {
  double centre[3];
  double half[3];
};

// The turns of the window: from + (k + 0.5) width, k < bins.
struct Window {
  double from;
  double width;
  int bins;
};

// The most points of A that some turn of the window matches within th of
// some translation of the box: the disc about the box (rect false, as the
// search bounds it) or the box's rectangle itself. Pairs from a superset
// (the disc's candidates). Each test is widened by the bin's chord, so the
// count tops every turn of the bin.
int window_count(const CloudA& a, const CentredB& b, double th, const Box3& box,
                 const PairList& pairs, const Window& w, bool rect) {
  std::vector<int> count(static_cast<std::size_t>(w.bins), 0);
  std::vector<std::int32_t> stamp(static_cast<std::size_t>(w.bins), -1);
  const double rho = std::hypot(box.half[0], box.half[1]);
  int full = 0;
  for (std::size_t row = 0; row < pairs.a.size(); ++row) {
    const std::int32_t i = pairs.a[row];
    const double ra = a.radius[i];
    const double aza = a.azimuth[i];
    const double chord = ra * w.width * 0.5 * (1.0 + 1e-9) + 1e-12;
    bool whole = false;
    for (std::int64_t p = pairs.start[row]; p < pairs.start[row + 1] && !whole; ++p) {
      const std::int32_t j = pairs.b[p];
      const double v = std::max(0.0, std::fabs(a.z[i] - b.z[j]) - box.half[2]);
      if (v > th) continue;
      const double s = std::sqrt(th * th - v * v);
      const double rb = b.radius[j];
      const double bx = rb * std::cos(b.azimuth[j]);
      const double by = rb * std::sin(b.azimuth[j]);
      const double disc = rho + s + chord;
      if (ra < 1e-9) {
        const double d = rect ? std::hypot(std::max(0.0, std::fabs(bx) - box.half[0]),
                                           std::max(0.0, std::fabs(by) - box.half[1]))
                              : rb;
        whole = d <= (rect ? s : rho + s);
        continue;
      }
      // The disc's arc, a superset of the rectangle's.
      int k0 = 0;
      int k1 = w.bins - 1;
      if (rb > 1e-9 && ra + rb > disc) {
        const double c = (ra * ra + rb * rb - disc * disc) / (2.0 * ra * rb);
        if (c > 1.0) continue;
        if (c > -1.0) {
          const double alpha = std::acos(c) + 1e-9;
          double mid = b.azimuth[j] - aza - w.from;
          mid -= kTwoPi * std::floor(mid / kTwoPi);
          // The window is short: the arc meets it near mid or near mid - 2 pi.
          double lo = mid - alpha;
          double hi = mid + alpha;
          if (hi > kTwoPi) {
            lo -= kTwoPi;
            hi -= kTwoPi;
          }
          k0 = static_cast<int>(std::max(0.0, std::floor(lo / w.width)));
          k1 =
              static_cast<int>(std::min(static_cast<double>(w.bins - 1), std::floor(hi / w.width)));
          if (lo / w.width > w.bins || hi < 0.0) continue;
        }
      }
      for (int k = k0; k <= k1; ++k) {
        if (stamp[static_cast<std::size_t>(k)] == i) continue;
        const double phi = aza + w.from + (k + 0.5) * w.width;
        const double px = ra * std::cos(phi) - bx;
        const double py = ra * std::sin(phi) - by;
        bool hit;
        if (rect) {
          const double dx = std::max(0.0, std::fabs(px) - box.half[0]);
          const double dy = std::max(0.0, std::fabs(py) - box.half[1]);
          hit = dx * dx + dy * dy <= (s + chord) * (s + chord);
        } else {
          hit = px * px + py * py <= disc * disc;
        }
        if (hit) {
          stamp[static_cast<std::size_t>(k)] = i;
          ++count[static_cast<std::size_t>(k)];
        }
      }
    }
    if (whole) {
      ++full;
      for (int k = 0; k < w.bins; ++k) {
        if (stamp[static_cast<std::size_t>(k)] == i) --count[static_cast<std::size_t>(k)];
      }
    }
  }
  return full + *std::max_element(count.begin(), count.end());
}

// The parts of a box cut k times along each free axis.
std::vector<Box3> parts(const Box3& box, int k) {
  std::vector<Box3> out;
  int steps[3];
  for (int q = 0; q < 3; ++q) steps[q] = box.half[q] > 0.0 ? k : 1;
  for (int x = 0; x < steps[0]; ++x) {
    for (int y = 0; y < steps[1]; ++y) {
      for (int z = 0; z < steps[2]; ++z) {
        const int at[3] = {x, y, z};
        Box3 part;
        for (int q = 0; q < 3; ++q) {
          part.half[q] = box.half[q] / steps[q];
          part.centre[q] = box.centre[q] - box.half[q] + (2 * at[q] + 1) * part.half[q];
        }
        out.push_back(part);
      }
    }
  }
  return out;
}

Reach reach_of(const Box3& box) { return Reach{std::hypot(box.half[0], box.half[1]), box.half[2]}; }

struct Slack {
  int search = 0, fine = 0, exact = 0, rect = 0, split2 = 0, split4 = 0, centres = 0;
  int halved = 0, halved_twice = 0;
  double exact_angle = 0.0;
};

// The most points of A one turn matches within reach of the box's centre,
// from exact arcs (acos of the law of cosines over the disc's reach, no
// turn bins, no polynomial): per point the union of its pairs' arcs, then
// the deepest turn over all unions. Written here apart from the search's
// code, as the yardstick for its bound.
struct ArcCount {
  int count = 0;
  double angle = 0.0;
};

ArcCount exact_arcs(const CloudA& a, const CentredB& b, double th, Reach reach,
                    const PairList& pairs) {
  std::vector<std::pair<double, int>> ends;  // angle, +1 start / -1 end
  std::vector<std::pair<double, double>> arcs;
  int whole_points = 0;
  for (std::size_t row = 0; row < pairs.a.size(); ++row) {
    const std::int32_t i = pairs.a[row];
    const double ra = a.radius[i];
    arcs.clear();
    bool whole = false;
    for (std::int64_t p = pairs.start[row]; p < pairs.start[row + 1] && !whole; ++p) {
      const std::int32_t j = pairs.b[p];
      const double v = std::max(0.0, std::fabs(a.z[i] - b.z[j]) - reach.h);
      if (v > th) continue;
      const double s = reach.rho + std::sqrt(th * th - v * v);
      const double rb = b.radius[j];
      if (ra < 1e-12 || rb < 1e-12) {
        whole = std::fabs(ra - rb) <= s;
        continue;
      }
      const double c = (ra * ra + rb * rb - s * s) / (2.0 * ra * rb);
      if (c > 1.0) continue;
      if (c <= -1.0) {
        whole = true;
        continue;
      }
      const double alpha = std::acos(c);
      double mid = b.azimuth[j] - a.azimuth[i];
      mid -= kTwoPi * std::floor(mid / kTwoPi);
      const double lo = mid - alpha;
      const double hi = mid + alpha;
      if (lo < 0.0) {
        arcs.emplace_back(lo + kTwoPi, kTwoPi);
        arcs.emplace_back(0.0, hi);
      } else if (hi > kTwoPi) {
        arcs.emplace_back(lo, kTwoPi);
        arcs.emplace_back(0.0, hi - kTwoPi);
      } else {
        arcs.emplace_back(lo, hi);
      }
    }
    if (whole) {
      ++whole_points;
      continue;
    }
    std::sort(arcs.begin(), arcs.end());
    for (std::size_t k = 0; k < arcs.size();) {
      double lo = arcs[k].first;
      double hi = arcs[k].second;
      for (++k; k < arcs.size() && arcs[k].first <= hi; ++k) hi = std::max(hi, arcs[k].second);
      ends.emplace_back(lo, 1);
      ends.emplace_back(hi, -1);
    }
  }
  // Starts before ends at one angle: the arcs are closed.
  std::sort(ends.begin(), ends.end(), [](const auto& p, const auto& q) {
    return p.first < q.first || (p.first == q.first && p.second > q.second);
  });
  ArcCount best;
  int depth = 0;
  for (const auto& e : ends) {
    depth += e.second;
    if (depth > best.count) {
      best.count = depth;
      best.angle = e.first;
    }
  }
  best.count += whole_points;
  return best;
}

Slack analyse(const CloudA& a, const std::vector<double>& Y, double th, int bins,
              const Box3& cell) {
  const auto m = static_cast<std::int64_t>(Y.size() / 3);
  CancelFlag cancel{false};
  ScorerScratch work;
  CentredB b;
  PairList pairs, out;
  Slack slack;
  const auto bound_with = [&](const Box3& box, int with_bins) {
    centre_b(Y.data(), m, box.centre, true, th, b);
    return bound_box_generated(a, b, th, reach_of(box), {}, with_bins, -1, cancel, work, out);
  };
  slack.search = bound_with(cell, bins);
  slack.fine = bound_with(cell, 1 << 17);
  centre_b(Y.data(), m, cell.centre, true, th, b);
  generate_pairs(a, b, th, reach_of(cell), cancel, pairs);
  const ArcCount exact = exact_arcs(a, b, th, reach_of(cell), pairs);
  slack.exact = exact.count;
  slack.exact_angle = exact.angle;
  const Window w{exact.angle - 0.02, 1e-5, 4000};
  slack.rect = window_count(a, b, th, cell, pairs, w, true);
  for (int k : {2, 4}) {
    int top = 0;
    for (const Box3& part : parts(cell, k)) {
      centre_b(Y.data(), m, part.centre, true, th, b);
      generate_pairs(a, b, th, reach_of(part), cancel, pairs);
      top = std::max(top, window_count(a, b, th, part, pairs, w, true));
    }
    (k == 2 ? slack.split2 : slack.split4) = top;
  }
  for (const Box3& part : parts(cell, 8)) {
    centre_b(Y.data(), m, part.centre, true, th, b);
    generate_pairs(a, b, th, Reach{0.0, 0.0}, cancel, pairs);
    slack.centres = std::max(slack.centres, exact_arcs(a, b, th, Reach{0.0, 0.0}, pairs).count);
  }
  for (int k : {2, 4}) {
    int top = 0;
    for (const Box3& part : parts(cell, k)) top = std::max(top, bound_with(part, bins));
    (k == 2 ? slack.halved : slack.halved_twice) = top;
  }
  return slack;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: certificate_bench FOLDER [THREADS [CELLS]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const int cells = argc > 3 ? std::atoi(argv[3]) : 3;
  std::printf(
      "| scene | points (A x B) | turn bins | count | certificate (after the cuts) | "
      "open floor cells | cell | search | (a) 2^17 bins | (c) exact arcs | (b) rectangle | "
      "split 2^3 | split 4^3 | centres 8^3 | one halving more | two more |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const bool read = bench::for_each_dumped_scene(
      folder, "certificate_bench", [&](int, bench::DumpedScene& scene) {
        const std::string& name = scene.name;
        Settings& settings = scene.settings;
        settings.threads = threads;
        settings.time_limit = std::numeric_limits<double>::infinity();
        settings.seek_runner_up = false;
        const std::vector<double>& X = scene.X;
        const std::vector<double>& Y = scene.Y;
        const auto n = static_cast<std::int64_t>(X.size() / 3);
        const auto m = static_cast<std::int64_t>(Y.size() / 3);
        const auto started = std::chrono::steady_clock::now();
        const Result result = search(
            X.data(), n, Y.data(), m, settings, [](const Progress&) {}, [] {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr,
                     "certificate_bench: %s: %.2f s, %lld boxes, count %d, certificate %d\n",
                     name.c_str(), seconds, static_cast<long long>(result.boxes), result.count,
                     result.certificate);
        const CloudA a = cylindrical_a(X.data(), n);
        const int bins = turn_bins(a, settings.th);
        for (int c = 0; c < cells && c < static_cast<int>(result.open_cells.size()); ++c) {
          const OpenCell& open = result.open_cells[static_cast<std::size_t>(c)];
          Box3 cell;
          for (int q = 0; q < 3; ++q) {
            cell.centre[q] = (open.lo[q] + open.hi[q]) * 0.5;
            cell.half[q] = (open.hi[q] - open.lo[q]) * 0.5;
          }
          const Slack s = analyse(a, Y, settings.th, bins, cell);
          std::printf(
              "| %s | %lld x %lld | %d | %d | %d | %zu | %d (ub %d) | %d | %d | %d | %d | %d | %d "
              "| "
              "%d | %d | %d |\n",
              name.c_str(), static_cast<long long>(n), static_cast<long long>(m), bins,
              result.count, result.certificate, result.open_cells.size(), c + 1, open.ub, s.search,
              s.fine, s.exact, s.rect, s.split2, s.split4, s.centres, s.halved, s.halved_twice);
          std::fflush(stdout);
        }
      });
  return read ? 0 : 1;
}
