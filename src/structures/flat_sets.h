// Queries on one frozen interval set: the sorted array of disjoint closed
// float intervals a sweep leaves (IntervalSets::first(e), size(e)). The
// sets stay in the sweep's block, 8 bytes per interval, and every query is
// one binary search.
#pragma once

#include <cstddef>

#include "structures/interval_sets.h"

namespace reg {
namespace structures {

// The position of the first of spans[0 .. size) whose upper end is at least
// x, or size. The intervals are disjoint and increasing, so their upper
// ends increase too.
inline std::size_t first_reaching(const Span* spans, std::size_t size, float x) {
  std::size_t low = 0;
  std::size_t n = size;
  while (n > 0) {
    const std::size_t half = n / 2;
    if (spans[low + half].hi < x) {
      low += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return low;
}

// For a <= b: true when [a, b] shares a point with some interval of the
// set. Of the intervals reaching a, the first starts lowest: it alone
// decides.
inline bool set_meets(const Span* spans, std::size_t size, float a, float b) {
  const std::size_t k = first_reaching(spans, size, a);
  return k < size && spans[k].lo <= b;
}

// True when some interval of the set contains x, ends included.
inline bool set_contains(const Span* spans, std::size_t size, float x) {
  return set_meets(spans, size, x, x);
}

}  // namespace structures
}  // namespace reg
