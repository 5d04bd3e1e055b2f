// The union of closed single-precision intervals, gathered one interval at
// a time: the feasible angles of one point while the sweep runs.
#pragma once

#include <cstddef>

#include "structures/interval_sets.h"

namespace reg {
namespace structures {

// spans[0, sorted) are disjoint, non-touching and increasing; the spans
// after them arrived out of order and are merged in batches, so that k
// intervals cost O(k) in increasing order and O(k log k) in any order.
// While those later spans are disjoint, non-touching and increasing
// themselves (a sweep that turned past 0), they wait for one merge at the
// end, however many.
// The block comes from std::malloc and grows by a quarter at a time, so
// that little of it stands unused while many points grow side by side.
struct SpanUnion {
  Span* spans = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::size_t sorted = 0;
  bool tail_increasing = true;  // of spans[sorted, size), when not empty

  SpanUnion() = default;
  ~SpanUnion();
  SpanUnion(SpanUnion&& other) noexcept;
  SpanUnion& operator=(SpanUnion&& other) noexcept;
  SpanUnion(const SpanUnion&) = delete;
  SpanUnion& operator=(const SpanUnion&) = delete;

  // Adds the closed interval [lo, hi], lo <= hi.
  void add(float lo, float hi);
  // Merges everything into disjoint, non-touching, increasing spans.
  void normalize();
  // Forgets every span and releases the block.
  void clear();
  // Forgets every span and keeps the block for the next union.
  void reset() { size = sorted = 0; }
  // Normalizes, then hands the block over, cut to its spans, to the
  // caller, who frees it with std::free; the union is empty afterwards.
  // Null when the union is empty.
  Span* release(std::size_t& count);
  // Normalizes, then hands a copy cut to the spans over to the caller, who
  // frees it with std::free, and forgets the spans, keeping the block for
  // the next union. Null when the union is empty.
  Span* copy_out(std::size_t& count);
};

}  // namespace structures
}  // namespace reg
