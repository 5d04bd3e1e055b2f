// std::lower_bound started from a guess: for a run of searches whose
// answers lie close together, as the points of A, most often each one a
// neighbour of the last, looking up radii of B.
#pragma once

#include <algorithm>
#include <cstdint>

namespace reg {
namespace registration {

// The first of values[first, past) (ascending) at or above low, past when
// none: std::lower_bound's answer, searched from near (clamped to [first,
// past]) outward by doubling steps, so in about 2 log2(d) steps when the
// answer is d places from near.
inline std::int64_t lower_bound_near(const double* values, std::int64_t first, std::int64_t past,
                                     std::int64_t near, double low) {
  std::int64_t q = std::min(past, std::max(first, near));
  std::int64_t step = 1;
  if (q < past && values[q] < low) {
    // The answer is past q: step on while below low.
    while (q + step < past && values[q + step] < low) {
      q += step;
      step *= 2;
    }
    return std::lower_bound(values + q + 1, values + std::min(q + step, past), low) - values;
  }
  // q is past or values[q] >= low: the answer is q or before.
  while (q - step >= first && values[q - step] >= low) {
    q -= step;
    step *= 2;
  }
  return std::lower_bound(values + std::max(first, q - step + 1), values + q, low) - values;
}

}  // namespace registration
}  // namespace reg
