// Scores boxes of translations for the search over a turn about z and a
// translation: which pairs of points can match somewhere in a box, and the
// most points that any turn can match with them (the count reached at the
// box's centre: centre_count.h).
//
// A point a of A matches b of B under turn R and translation t when
// |R a + t - b| <= th. For a box with centre c, horizontal half-diagonal rho
// and vertical half-extent h, write b' = b - c and dz = z(a) - z(b'). Some t
// in the box and some turn match the pair iff the height gap left after
// moving by at most h, v = max(0, |dz| - h), is at most th, and the
// horizontal distance after turning is at most rho + sqrt(th^2 - v^2): a
// translation that spends its horizontal part on the horizontal gap and
// its vertical part on the height gap does best, and every horizontal
// offset within rho is in the box's disc. The turns that bring the
// horizontal distance within s form one arc about az(b') - az(a), of
// half-width acos((r(a)^2 + r(b')^2 - s^2) / (2 r(a) r(b'))) (law of
// cosines), so a box's bound is the most per-point unions of arcs any one
// turn lies in. The disc holds the box's rectangle, so the bound is valid
// for the box (and loose by the rectangle's corners).
//
// Everything here allocates with the C++ allocator only and never touches
// the host: worker threads call it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/circle.h"
#include "registration/cancel_flag.h"

namespace reg {
namespace registration {

// The points of A in cylindrical form, built once per call.
struct CloudA {
  std::vector<double> z, radius, azimuth;
  std::int32_t size() const { return static_cast<std::int32_t>(z.size()); }
};

// Builds CloudA from 3 x n column-major coordinates.
CloudA cylindrical_a(const double* xyz, std::int64_t n);

// The reach of a box about its centre: horizontal half-diagonal rho,
// vertical half-extent h (both 0 for the centre alone).
struct Reach {
  double rho;
  double h;
};

// Candidate pairs in compressed rows: the points a[k] of A (increasing)
// and, for each, the points b[start[k]], ..., b[start[k + 1] - 1] of B.
struct PairList {
  std::vector<std::int32_t> a;
  std::vector<std::int64_t> start;  // a.size() + 1 entries once built
  std::vector<std::int32_t> b;
  // Turn bins (of turn_bins) where a box inside could still beat the best;
  // empty: every turn.
  std::vector<std::uint64_t> open_turns;
  std::int64_t pairs() const { return static_cast<std::int64_t>(b.size()); }
};

// B seen from one centre c: b' = b - c in cylindrical form, per point of
// B, and (built on request) the points sorted by height band and radius
// for pair generation.
struct CentredB {
  std::vector<double> z, radius, azimuth;
  std::vector<double> inverse_radius;  // 1 / radius, 0 on the axis
  // Points by (band, radius): band k holds heights [z0 + k w, z0 + (k + 1) w).
  std::vector<std::int32_t> order;
  std::vector<double> order_radius;
  std::vector<double> order_z;  // the heights in that order
  std::vector<std::int64_t> band_start;
  double z0 = 0.0;
  double band = 1.0;
};

// Fills out with B (3 x m column-major) seen from centre; with bands, also
// the sorted order, bands of height band_height (> 0).
void centre_b(const double* xyz, std::int64_t m, const double centre[3], bool bands,
              double band_height, CentredB& out);

// Adds to out (B seen from its centre, by centre_b) the sorted order, bands
// of height band_height (> 0), as centre_b with bands would: for a frame
// first built without them.
void band_b(double band_height, CentredB& out);

// Reusable work space of one thread.
struct ScorerScratch {
  std::vector<std::uint64_t> bits;        // the turn bins one point of A reaches
  std::vector<std::int32_t> depth;        // per bin, unions starting less ending
  std::vector<std::uint64_t> open_turns;  // the open bins of the box being bounded
  std::vector<std::int32_t> row;          // the candidates of one point of A
  std::vector<std::int64_t> near;         // per band of B, where its last search ended
};

// The pairs of A x B that can match within reach (th, reach) of B's
// centre: generated from b's sorted bands (all of A), or filtered from a
// superset (the list of a box holding this one).
void generate_pairs(const CloudA& a, const CentredB& b, double th, Reach reach,
                    const CancelFlag& cancel, PairList& out);
void filter_pairs(const CloudA& a, const CentredB& b, double th, Reach reach, const PairList& from,
                  const CancelFlag& cancel, PairList& out);

// The points of B in columns of square section th, listed (or hashed,
// where they are too many to list), each column's points by height, for counting what one pose
// matches without turning anything into arcs: a lookup visits the columns within th and, in each,
// the heights within th only.
struct PointGrid {
  double cell = 1.0;
  double origin[3] = {0, 0, 0};     // B's lowest corner
  std::vector<double> xyz;          // B's points, column by column, by height in each
  std::vector<std::uint64_t> keys;  // per slot: a column's key, or kEmpty
  std::vector<std::int32_t> first;  // per slot: its points in xyz / 3
  std::vector<std::int32_t> past;
  std::uint64_t mask = 0;  // slots - 1 (a power of two less one)
  // Where B's columns are few enough to list every one, in place of the
  // slots: columns across x and y, and per column (x, y) its points from
  // column_start[x * across[1] + y] to the next entry.
  std::int64_t across[2] = {0, 0};
  std::vector<std::int32_t> column_start;
};

// Builds the grid of B (3 x m column-major), columns of side cell (> 0,
// about the th of the counts), or wider where B spans more than about a
// million of them across.
void grid_b(const double* xyz, std::int64_t m, double cell, PointGrid& out);

// The points of A (3 x n column-major) that come within th of a point of B
// turned by angle and moved by t: R a + t - b measured directly.
int count_at(const double* xyz, std::int64_t n, const PointGrid& grid, double th, double angle,
             const double t[3], const CancelFlag& cancel);

// Turn bins of the faster bound: the circle cut into a power of two of
// equal bins, from kMinTurnBins to kMaxTurnBins.
constexpr int kMinTurnBins = 256;
constexpr int kMaxTurnBins = 16384;

// Bins for a call: as many as it takes for one bin to move the point of A
// farthest from the axis by at most th / 4 (up to kMaxTurnBins).
int turn_bins(const CloudA& a, double th);

// Open turns (bit per bin, empty: all) from bins to coarser bins (a
// coarse bin is open when one of its bins is), and back (each bin as its
// coarse bin). Both counts are powers of two, bins >= coarse.
std::vector<std::uint64_t> coarser_turns(const std::vector<std::uint64_t>& open, int bins,
                                         int coarse);
std::vector<std::uint64_t> finer_turns(const std::vector<std::uint64_t>& open, int coarse,
                                       int bins);

// The bound of a box, and its candidate pairs: from (the list of a box
// holding this one, or one generated for it) filtered to reach, as
// filter_pairs does, and the result an upper bound on the most points of
// A any one turn matches with pairs within reach, over the turns still
// open (each arc widened by a hair, so that rounding never puts the bound
// below). Every arc is widened to the
// turn bins it touches (bins, from turn_bins), its half-width from a
// polynomial whose error is added, so no sort is needed: the most unions
// of bins one open bin lies in. The open turns are from.open_turns (all when it
// is empty); out.open_turns keeps those whose bins the box's pairs still lift
// above keep_above, and pairs whose arcs miss every open bin are left out
// of out: no turn there can beat keep_above (the best count known, plus
// the gap) anywhere in the box, nor in a box inside it.
int bound_box(const CloudA& a, const CentredB& b, double th, Reach reach, const PairList& from,
              int bins, int keep_above, const CancelFlag& cancel, ScorerScratch& work,
              PairList& out);

// bound_box with the open turns given apart (empty: all) in place of
// from.open_turns.
int bound_box_within(const CloudA& a, const CentredB& b, double th, Reach reach,
                     const PairList& from, const std::vector<std::uint64_t>& above, int bins,
                     int keep_above, const CancelFlag& cancel, ScorerScratch& work, PairList& out);

// bound_box over the pairs generate_pairs would give (b with its bands),
// the open turns above (empty: all) as from.open_turns: the same bound and the
// same out, without the list of every candidate.
int bound_box_generated(const CloudA& a, const CentredB& b, double th, Reach reach,
                        const std::vector<std::uint64_t>& above, int bins, int keep_above,
                        const CancelFlag& cancel, ScorerScratch& work, PairList& out);

// bound_box_generated over the points of A in points (increasing) only:
// the bound of a box in which no other point can match at an open turn.
int bound_box_generated_for(const CloudA& a, const std::vector<std::int32_t>& points,
                            const CentredB& b, double th, Reach reach,
                            const std::vector<std::uint64_t>& above, int bins, int keep_above,
                            const CancelFlag& cancel, ScorerScratch& work, PairList& out);

}  // namespace registration
}  // namespace reg
