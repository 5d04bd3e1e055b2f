/*
 * Cuts a box of translations in two along each axis that has extent and bounds each piece.
 * bound_halves first bounds the whole box, gives up if that is at most keep_above, then bounds the
 * halves one by one from the pairs gathered for the box. The steps share one PartScratch, whose
 * frame is refilled at each new centre.
 */
#include "registration/certificate_bound.h"

#include <algorithm>
#include <cmath>

namespace reg {
namespace registration {

// The horizontal reach is the distance to a corner: half-extents 3, 4 and 1 give 5 across and 1 in
// height.
Reach reach_of(const Part& part) {
  return Reach{std::hypot(part.half[0], part.half[1]), part.half[2]};
}

int half_count(const Part& part) {
  int free_axes = 0;
  for (int k = 0; k < 3; ++k) free_axes += part.half[k] > 0.0;
  return 1 << free_axes;
}

int bound_part(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
               int keep_above, const Part& part, const CancelFlag& cancel, PartScratch& space,
               PairList& pairs) {
  centre_b(Y, m, part.centre, true, th, space.frame);
  return std::min(part.ub, bound_box_generated(a, space.frame, th, reach_of(part), part.open_turns,
                                               bins, keep_above, cancel, space.work, pairs));
}

Part bound_half(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
                int keep_above, const Part& part, int part_ub, const PairList& part_pairs, int half,
                const CancelFlag& cancel, PartScratch& space) {
  Part out = part;
  // q counts free axes only, so a fixed axis uses no bit of half: with half-extents 0.4, 0 and
  // 0.2, half 2 goes down in x and up by 0.1 in z.
  int q = 0;
  for (int k = 0; k < 3; ++k) {
    if (part.half[k] <= 0.0) continue;
    out.half[k] = part.half[k] * 0.5;
    out.centre[k] = part.centre[k] + ((half >> q) & 1 ? out.half[k] : -out.half[k]);
    ++q;
  }
  // The part's pairs, filtered to the half's reach, over the turns the
  // part left open.
  centre_b(Y, m, out.centre, false, th, space.frame);
  // part_pairs must not be space.half_pairs, which receives this half's pairs while part_pairs is
  // still needed.
  out.ub = std::min(part_ub, bound_box(a, space.frame, th, reach_of(out), part_pairs, bins,
                                       keep_above, cancel, space.work, space.half_pairs));
  out.depth = part.depth + 1;
  out.open_turns = space.half_pairs.open_turns;
  return out;
}

void bound_halves(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
                  int keep_above, const Part& part, const CancelFlag& cancel, PartScratch& space,
                  std::vector<Part>& halves) {
  halves.clear();
  const int ub = bound_part(a, Y, m, th, bins, keep_above, part, cancel, space, space.part_pairs);
  if (ub <= keep_above) return;
  for (int j = 0; j < half_count(part); ++j) {
    halves.push_back(
        bound_half(a, Y, m, th, bins, keep_above, part, ub, space.part_pairs, j, cancel, space));
  }
}

}  // namespace registration
}  // namespace reg
