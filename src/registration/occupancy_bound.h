// A cheap bound for a box of translations, with no candidate pairs: B seen
// from the box's centre in cylindrical form, binned into rings of radius
// and bands of height, each (band, ring) holding a bit per sector of
// azimuth that some point of B lies in.
//
// A point a of A can match some b with a translation in the box only if
// |z(a) - z(b')| <= h + th and |r(a) - r(b')| <= s, where s = rho +
// sqrt(th^2 - v^2) (v the height gap left after h, as in box_scorer.h), and
// then only at turns within asin(s / r(a)) of az(b') - az(a): the widest
// arc any such b' gives (the tangent, for s < r(a)). So the sectors set in
// the bands and rings a's reach covers, shifted by -az(a) and dilated by
// that half-width, hold every turn at which a can match: the bound of the
// box is the most points of A whose sets hold one turn bin. The rings,
// bands and sectors only round the test outwards, so the bound stays at or
// above the count of every pose in the box; it is looser than the bound
// over pairs (every b' at the tangent's width, the cells' rounding), and
// its cost does not grow with the pairs: a few words per point of A and
// cell of its reach.
//
// Everything here allocates with the C++ allocator only and never touches
// the host: worker threads call it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "registration/box_scorer.h"

namespace reg {
namespace registration {

// B about one centre, binned. Sectors: a power of two, at least 64; sector
// k holds azimuths [k w, (k + 1) w), w = 2 pi / sectors, after taking the
// azimuth into [0, 2 pi). Cells: band * rings + ring, each with the
// sectors of its points: listed where they fill few words (as the words
// they touch, each with its bits: a list costs less to merge than a mask
// of every sector, and a word's sectors merge at once), a mask where they
// fill more.
struct RingOccupancy {
  double ring = 1.0;  // width of a ring of radius
  double band = 1.0;  // height of a band
  double z0 = 0.0;    // the lowest band's floor
  int rings = 0;
  int bands = 0;
  int sectors = 0;
  int words = 0;                           // sectors / 64
  std::vector<std::int32_t> held;          // per cell: words listed, 0: none, < 0: a mask
  std::vector<std::int32_t> start;         // per cell held: its first word listed, or its mask
  std::vector<std::uint64_t> masks;        // words apiece
  std::vector<std::int32_t> word_at;       // the words listed, cell by cell ...
  std::vector<std::uint64_t> word_bits;    // ... and their sectors
  std::vector<std::int32_t> sectors_held;  // cell by cell, while building
  std::vector<std::int32_t> filled;        // the cells held, so that a rebuild clears only those
  std::vector<std::int32_t> cell_of;       // per point of B, while building
  std::vector<std::int32_t> sector_of;     // two per point of B (-1: none), while building
};

// Bins b (seen from its centre: z, radius, azimuth as centre_b fills them)
// into out, rings and bands of width cell (> 0) or wider where that would
// make more than kOccupancyCells cells, sectors as given.
constexpr double kOccupancyCells = 1 << 20;
void occupy(const CentredB& b, double cell, int sectors, RingOccupancy& out);

// Sectors for a box of this reach: as few as keep one sector's move of the
// point of A farthest from the axis within a quarter of rho + th, from 64
// to bins (the call's turn bins, a power of two).
int occupancy_sectors(const CloudA& a, double th, Reach reach, int bins);

// The cells of one band that a point's reach covers.
struct BandCells {
  int band;
  int first, last;  // rings
  double reach;     // s in this band
  bool held;        // some cell holds a point
};

// Work space of one thread.
struct OccupancyScratch {
  std::vector<BandCells> window, last_window;  // of a point, and of the one before
  std::vector<std::uint64_t> reached;          // the sectors one point of A reaches
  std::vector<std::pair<int, int>> runs;       // ... as runs of turn bins [first, second)
  std::vector<std::pair<int, int>> raw_runs;   // reached as runs of sectors, before the turn
  std::vector<std::uint64_t> open;             // the open turns, in sectors
  std::vector<std::int32_t> depth;             // per turn bin, runs starting less ending
  std::vector<std::int32_t> points;            // the points of A that reach some sector
  std::vector<std::int32_t> run_start;         // ... where each one's runs start in turns
  std::vector<std::int32_t> turns;             // runs [from, to) of turn bins, two numbers apiece
  std::vector<std::int32_t> everywhere;        // the points that any turn may match
};

// The points of A by band of height cell, then by radius: the order in
// which occupancy_bound takes them (neighbours often reach the same cells).
std::vector<std::int32_t> occupancy_order(const CloudA& a, double cell);

// The bound of a box of this reach about the centre of occupancy (built by
// occupy from the same centre; order from occupancy_order) over the turns
// open in above (the call's bins, a power of two at least
// occupancy.sectors; empty: every turn).
// open_out gets, in the call's bins, the turns of above where the bound
// tops keep_above: no pose in the box at another turn matches more than
// keep_above points. Once the points left could not lift it above
// stop_at (at most keep_above), it stops with a bound at most stop_at (all
// turns closed, none reaching). Returns 0 when cancelled.
int occupancy_bound(const CloudA& a, const std::vector<std::int32_t>& order,
                    const RingOccupancy& occupancy, double th, Reach reach,
                    const std::vector<std::uint64_t>& above, int bins, int keep_above,
                    const CancelFlag& cancel, OccupancyScratch& work, int stop_at,
                    std::vector<std::uint64_t>& open_out,
                    std::vector<std::int32_t>* reaching = nullptr);

}  // namespace registration
}  // namespace reg
