// Bounds below the search's floor, for the certificate alone: a box of
// translations cut in halves along each free axis, each half bounded from
// the box's own candidate pairs. No centre is counted, so what the search
// found stays as it is; only the bound it proves comes down.
//
// Everything here allocates with the C++ allocator only and never touches
// the host: worker threads call it.
#pragma once

#include <cstdint>
#include <vector>

#include "registration/box_scorer.h"
#include "registration/cancel_flag.h"

namespace reg {
namespace registration {

// A box of translations: its centre, its half-extents per axis (0 on a
// fixed axis), a bound no pose in it exceeds, its halvings below the
// floor, an id that orders equal bounds, and the turns its bound leaves
// open, a bit per bin (empty: all): no pose in it at another turn beats
// the best.
struct Part {
  double centre[3];
  double half[3];
  int ub;
  int depth;
  std::int64_t id;
  std::vector<std::uint64_t> open_turns;
};

// The reach of a part about its centre, as the box scorer takes it.
Reach reach_of(const Part& part);

// Reusable work space of one thread.
struct PartScratch {
  CentredB frame;
  PairList part_pairs;  // of the part being cut
  PairList half_pairs;  // of one of its halves
  ScorerScratch work;
};

// The halves of part (2^d of them, d its free axes; in a fixed order, the
// first axis fastest, the lower half first), each bounded over the turns
// of part.open_turns where part's own bound tops keep_above, so that every
// pose in a half at one of part's open turns that matches more than
// keep_above points matches at most the half's ub; never above part.ub.
// None when part's bound is at most keep_above. The halves keep part's id;
// depth is part's plus one; their open turns are those where their own
// bound tops keep_above. Y is B, 3 x m column-major; bins as turn_bins
// gives them.
void bound_halves(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
                  int keep_above, const Part& part, const CancelFlag& cancel, PartScratch& space,
                  std::vector<Part>& halves);

// bound_halves in steps that may run on different threads, with the same
// results: bound_part bounds part from its own candidate pairs (at most
// part.ub), which it leaves in pairs; when that bound tops keep_above,
// bound_half gives the half of part numbered half (in [0, half_count(part)),
// in bound_halves' order) from those pairs and that bound (part_ub).
int half_count(const Part& part);
int bound_part(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
               int keep_above, const Part& part, const CancelFlag& cancel, PartScratch& space,
               PairList& pairs);
Part bound_half(const CloudA& a, const double* Y, std::int64_t m, double th, int bins,
                int keep_above, const Part& part, int part_ub, const PairList& part_pairs, int half,
                const CancelFlag& cancel, PartScratch& space);

}  // namespace registration
}  // namespace reg
