#include "registration/centre_count.h"

#include <algorithm>
#include <cmath>

#include "arc/arc_sweep.h"
#include "structures/interval_sets.h"

namespace reg {
namespace registration {
namespace {

// How far a set's float end may lie from the end of the exact arc: half a
// float's spacing near 2 pi (2.4e-7) and the double rounding before it,
// with room to spare.
constexpr double kEndRounding = 1e-5;

}  // namespace

int count_pairs_at(const double* xyz_a, const double* xyz_b, const PairList& pairs, double th,
                   double angle, const double t[3], const CancelFlag& cancel) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double th2 = th * th;
  int count = 0;
  for (std::size_t row = 0; row < pairs.a.size(); ++row) {
    if (row % kCancelEvery == 0 && cancel.load(std::memory_order_relaxed)) return count;
    const double* a = xyz_a + 3 * static_cast<std::size_t>(pairs.a[row]);
    const double p[3] = {c * a[0] - s * a[1] + t[0], s * a[0] + c * a[1] + t[1], a[2] + t[2]};
    for (std::int64_t q = pairs.start[row]; q < pairs.start[row + 1]; ++q) {
      const double* b = xyz_b + 3 * static_cast<std::size_t>(pairs.b[static_cast<std::size_t>(q)]);
      const double d[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
      if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= th2) {
        ++count;
        break;
      }
    }
  }
  return count;
}

namespace {

// The points of B in some pair, each once (work.points_b), and the pairs'
// partners as places among them (work.partners).
void list_partners(const PairList& pairs, std::size_t m, CentreScratch& work) {
  if (work.seen_b.size() != m || work.call == UINT32_MAX) {
    work.seen_b.assign(m, 0);
    work.place_b.assign(m, 0);
    work.call = 0;
  }
  const std::uint32_t call = ++work.call;
  work.points_b.clear();
  work.partners.resize(pairs.b.size());
  for (std::size_t p = 0; p < pairs.b.size(); ++p) {
    const auto j = static_cast<std::size_t>(pairs.b[p]);
    if (work.seen_b[j] != call) {
      work.seen_b[j] = call;
      work.place_b[j] = static_cast<std::int32_t>(work.points_b.size());
      work.points_b.push_back(pairs.b[p]);
    }
    work.partners[p] = work.place_b[j];
  }
}

// Each listed point of A's set of feasible turns, by the sweep's pass.
structures::IntervalSets feasible_turns(const CloudA& a, const CentredB& b, double th,
                                        const PairList& pairs, CentreScratch& work) {
  list_partners(pairs, b.z.size(), work);
  work.thresholds.assign(pairs.a.size(), th);
  const arc::CylindricalPoints from_a{a.radius.data(), a.z.data(), a.azimuth.data(), pairs.a.data(),
                                      static_cast<std::int64_t>(pairs.a.size())};
  const arc::CylindricalPoints from_b{b.radius.data(), b.z.data(), b.azimuth.data(),
                                      work.points_b.data(),
                                      static_cast<std::int64_t>(work.points_b.size())};
  return arc::sweep_listed_pairs(from_a, from_b, work.thresholds.data(), pairs.start.data(),
                                 work.partners.data());
}

}  // namespace

TurnCount count_centre(const double* xyz_a, const CloudA& a, const double* xyz_b, const CentredB& b,
                       const double t[3], double th, const PairList& pairs,
                       const TurnWindow* closed, bool upper, const CancelFlag& cancel,
                       CentreScratch& work) {
  TurnCount result;
  if (pairs.a.empty()) return result;
  const structures::IntervalSets sets = feasible_turns(a, b, th, pairs, work);
  const structures::Deepest best = structures::deepest(sets, work.depth, closed);
  result.angle = best.at;
  // The sets' ends are floats: the turn chosen is counted again exactly.
  result.count = best.depth > 0 ? count_pairs_at(xyz_a, xyz_b, pairs, th, best.at, t, cancel) : 0;
  result.upper = result.count;
  if (upper) result.upper = std::max(result.count, structures::deepest_within(sets, kEndRounding));
  return result;
}

}  // namespace registration
}  // namespace reg
