// Many sets of closed single-precision intervals in one block: the
// finished feasible-angle sets of a sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reg {

// A closed interval [lo, hi] of angles, radians; lo <= hi.
struct Span {
  float lo;
  float hi;
};

// Set e holds spans[begin[e]] to spans[begin[e + 1] - 1]: at least one
// interval, disjoint and non-touching, in increasing order, within
// [0, 6.2831855]. begin has count() + 1 entries once anything was added;
// an empty collection may leave it empty.
struct IntervalSets {
  std::vector<Span> spans;
  std::vector<std::uint64_t> begin;

  std::size_t count() const { return begin.empty() ? 0 : begin.size() - 1; }
  const Span* first(std::size_t e) const { return spans.data() + begin[e]; }
  std::size_t size(std::size_t e) const {
    return static_cast<std::size_t>(begin[e + 1] - begin[e]);
  }
};

}  // namespace reg
