// The count at a box centre: the best turn about z at one translation, by
// the rotation engine itself. The centre's candidate pairs (generate_pairs
// or filter_pairs with reach 0) name the points of A that can match and
// the points of B they can match; the sweep's pass (arc::sweep_listed_pairs,
// its arcs and unions) turns those pairs into each point's set of feasible
// turns, from the cylindrical form the box scorer already holds (arc::polar,
// so the same sets as sweep_arcs of the points themselves), and the turn
// the most sets hold (structures::deepest) is chosen.
//
// The sets have single-precision ends, a few 1e-7 radians from the exact
// arcs, so the most sets one turn holds may be a point off what that turn
// matches. The turn chosen is counted again directly, |R a + t - b| <= th
// as count_at measures it, and that count is returned: the search's lower
// bounds are always counts reached at the pose they come with.
//
// Runs on worker threads: allocates through the thread's run context (the
// C++ allocator on a worker) and stops by throwing Cancelled once the
// pool's cancel flag is raised (the sweep's poll), or by returning early
// with a partial count that the caller throws away.
#pragma once

#include <cstdint>
#include <vector>

#include "registration/box_scorer.h"
#include "registration/cancel_flag.h"
#include "structures/set_depth.h"

namespace reg {
namespace registration {

// The turns within half of centre (radians): the answer's, closed while
// the runner-up is sought.
using TurnWindow = structures::OpenArc;

// The best turn found at a translation: count points of A matched at
// angle (radians, in [0, 2 pi)); with an upper bound asked for, upper is
// at least the most points any turn matches there (else equal to count).
struct TurnCount {
  int count = 0;
  double angle = 0.0;
  int upper = 0;
};

// Reusable work space of one thread.
struct CentreScratch {
  std::vector<std::int32_t> points_b;  // the points of B in some pair
  std::vector<std::uint32_t> seen_b;   // per point of B: the call that took it last
  std::vector<std::int32_t> place_b;   // per point of B: its place in points_b then
  std::vector<std::int32_t> partners;  // the pairs' points of B as places in points_b
  std::uint32_t call = 0;
  std::vector<double> thresholds;
  structures::DepthScratch depth;
};

// The best turn at translation t (B seen from t is b, from centre_b, its
// bands not needed) over pairs, the centre's candidate pairs: xyz_a (3 x
// a.size()) and xyz_b (3 x b.z.size()) column-major are the clouds a and b
// were converted from. With closed, only the turns outside it count (count
// 0 and angle 0 when none matches there). With upper, also a bound over
// every turn at t: the most sets one turn comes within the rounding of
// their ends of.
TurnCount count_centre(const double* xyz_a, const CloudA& a, const double* xyz_b, const CentredB& b,
                       const double t[3], double th, const PairList& pairs,
                       const TurnWindow* closed, bool upper, const CancelFlag& cancel,
                       CentreScratch& work);

// The points of A whose pairs in pairs bring them within th of B at the
// pose (angle, t), measured as count_at measures it.
int count_pairs_at(const double* xyz_a, const double* xyz_b, const PairList& pairs, double th,
                   double angle, const double t[3], const CancelFlag& cancel);

}  // namespace registration
}  // namespace reg
