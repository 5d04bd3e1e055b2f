#include "registration/certificate_bound.h"

#include <algorithm>
#include <cmath>

namespace reg {
namespace registration {

Reach reach_of(const Part& part) {
  return Reach{std::hypot(part.half[0], part.half[1]), part.half[2]};
}

namespace {

// Closes in open the turns that above (empty: none) leaves closed.
void keep_settled(const std::vector<std::uint64_t>& above, std::vector<std::uint64_t>& open) {
  if (above.empty()) return;
  if (open.empty()) {
    open = above;
    return;
  }
  for (std::size_t w = 0; w < open.size(); ++w) open[w] &= above[w];
}

}  // namespace

void bound_halves(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
                  int keep_above, const Part& part, const CancelFlag& cancel, PartScratch& space,
                  std::vector<Part>& halves) {
  halves.clear();
  centre_b(Y, m, part.centre, true, th, space.frame);
  const int ub = std::min(
      part.ub, bound_box_generated(a, space.frame, th, reach_of(part), part.open_turns, bins,
                                   keep_above, cancel, space.work, space.part_pairs));
  if (ub <= keep_above) return;
  // A point matched at every turn opens every bin: those part settled
  // stay closed.
  keep_settled(part.open_turns, space.part_pairs.open_turns);
  int axes[3];
  int free_axes = 0;
  for (int k = 0; k < 3; ++k) {
    if (part.half[k] > 0.0) axes[free_axes++] = k;
  }
  for (int j = 0; j < 1 << free_axes; ++j) {
    Part half = part;
    for (int q = 0; q < free_axes; ++q) {
      const int k = axes[q];
      half.half[k] = part.half[k] * 0.5;
      half.centre[k] = part.centre[k] + ((j >> q) & 1 ? half.half[k] : -half.half[k]);
    }
    // The part's pairs, filtered to the half's reach, over the turns the
    // part left open.
    centre_b(Y, m, half.centre, false, th, space.frame);
    half.ub = std::min(ub, bound_box(a, space.frame, th, reach_of(half), space.part_pairs, bins,
                                     keep_above, cancel, space.work, space.half_pairs));
    half.depth = part.depth + 1;
    half.open_turns = space.half_pairs.open_turns;
    keep_settled(part.open_turns, half.open_turns);
    halves.push_back(std::move(half));
  }
}

}  // namespace registration
}  // namespace reg
