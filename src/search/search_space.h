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

// The bound evaluator that the search loops query. What the loops rely on:
//
// - evalUpperBound(region, lwbnd): a result above lwbnd is the exact number
//   of points that some angle in region may match; the evaluator may stop
//   counting once it can no longer exceed lwbnd and then returns at most
//   lwbnd.
// - evalUpperBound(region, lwbnd, list, listSize, mask): the same over the
//   first listSize entries of list. Bit k of mask belongs to position k of
//   list. Whenever the result exceeds lwbnd, all listSize bits were written
//   and exactly result of them are set; otherwise bits may be left stale.
// - evalLowerBound(region): the count achieved by the region's centre
//   (lw + up) * 0.5, a concrete angle.
// - evalLowerBound(region, list, listSize[, mask]): the same over the
//   listed points (equal to the full count when the list holds every point
//   matchable in region); the mask form also marks each matched position.
// - sweep(): builds the per-point data once, before any query; returns the
//   number of points indexed.
// - size(): the number of points indexed; evaluator indices are 0..size()-1.
//
// Queries are const and may be repeated in any order. Not thread-safe: one
// search uses one evaluator on one thread.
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
};

}  // namespace search
}  // namespace reg
