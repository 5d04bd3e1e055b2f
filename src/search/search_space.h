// Search space, states and the evaluator interface of the branch and bound.
#pragma once

#include <vector>

namespace reg {
namespace search {

// One closed interval [lw, up] of rotation angles about z, radians, inside
// [0, 2*pi]; lw <= up.
struct RotationSearchSpaceRegion1DOF {
  double lw;
  double up;
};

// Splits region at mid = (lw + up) * 0.5 into children[0] = [lw, mid] and
// children[1] = [mid, up]; both contain mid. A region of two adjacent
// doubles has no double strictly between its ends, so one child would be
// the region itself and the search would never end; it splits into its
// two angles [lw, lw] and [up, up] instead.
inline void split(const RotationSearchSpaceRegion1DOF& region,
                  RotationSearchSpaceRegion1DOF children[2]) {
  const double mid = (region.lw + region.up) * 0.5;
  if (region.lw < region.up && (mid == region.lw || mid == region.up)) {
    children[0] = RotationSearchSpaceRegion1DOF{region.lw, region.lw};
    children[1] = RotationSearchSpaceRegion1DOF{region.up, region.up};
    return;
  }
  children[0] = RotationSearchSpaceRegion1DOF{region.lw, mid};
  children[1] = RotationSearchSpaceRegion1DOF{mid, region.up};
}

// A region waiting to be expanded; bnd bounds the count of every angle in
// ssr from above and is the state's priority.
template <class SSR, typename Scalar>
struct SearchState {
  SSR ssr;
  Scalar bnd;

  SearchState(SSR region, Scalar bound) : ssr(region), bnd(bound) {}
};

// A state that also carries the evaluator indices, ascending, of the points
// that can still be matched somewhere in ssr. It owns matchList (delete[]);
// only the first matchListSize entries are valid.
template <class SSR, typename Scalar>
struct SearchStateML {
  SSR ssr;
  Scalar bnd;
  int* matchList;
  int matchListSize;

  SearchStateML(SSR region, Scalar bound, int* list, int listSize)
      : ssr(region), bnd(bound), matchList(list), matchListSize(listSize) {}
  ~SearchStateML() {
    delete[] matchList;
    matchList = nullptr;
  }
  SearchStateML(const SearchStateML&) = delete;
  SearchStateML& operator=(const SearchStateML&) = delete;
};

// The bound evaluator that the search loops query, and everything they
// rely on of it. Points are named by evaluator index, 0 .. size() - 1. A
// point is matchable in a region when some angle of the region matches
// it; a region's count is the number of its matchable points, which no
// angle of the region exceeds.
//
// Upper bounds, evalUpperBound(region, lwbnd) over every point, or over
// the first listSize entries of list:
// - A result above lwbnd is exactly the region's count (over the listed
//   points).
// - Counting may stop once the count can no longer exceed lwbnd; the
//   result is then at most lwbnd, and says only that the count is at most
//   lwbnd too. A region so bounded is dropped as its exact count would
//   drop it; the loops' first bound is the one use that compares the value
//   itself (see bnb_search.h).
// - Bit k of mask belongs to position k of list, not to the index stored
//   there. Whenever the result exceeds lwbnd, all listSize bits were
//   written and exactly result of them are set: those of the matchable
//   points. Otherwise bits may be left stale.
// - Given a list that holds every point matchable in the region, a result
//   above lwbnd equals the plain form's, so that a long list may stay
//   implicit and the plain form answer for it.
//
// Lower bounds, evalLowerBound(region[, list, listSize[, mask]]): the
// number of points matched at the region's centre (lw + up) * 0.5, a
// concrete angle, never above the region's count. Over a list that holds
// every point matchable in the region this is the full count; the mask
// form also marks each matched position.
//
// plainBoundsIndexed() tells whether the plain forms are answered from an
// index over every point rather than by asking each point; it may build
// that index. The match-list search then leaves its lists implicit, and
// an evaluator may from then on (and from any plain query that built the
// index) drop what only the list forms need.
//
// sweep() builds the per-point data once, before any query, and returns
// size(), the number of points indexed. Queries are const and may be
// repeated in any order. Not thread-safe: one search uses one evaluator on
// one thread.
template <class SSR>
class DataIndexation {
 public:
  virtual ~DataIndexation() {}
  virtual int evalUpperBound(SSR region, int lwbnd) const = 0;
  virtual int evalUpperBound(SSR region, int lwbnd, int* list, int listSize,
                             std::vector<bool>& mask) const = 0;
  virtual int evalLowerBound(SSR region) const = 0;
  virtual int evalLowerBound(SSR region, int* list, int listSize) const = 0;
  virtual int evalLowerBound(SSR region, int* list, int listSize,
                             std::vector<bool>& mask) const = 0;
  virtual int sweep() = 0;
  virtual int size() const = 0;
  virtual bool plainBoundsIndexed() const { return false; }
};

}  // namespace search
}  // namespace reg
