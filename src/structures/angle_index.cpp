#include "structures/angle_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace reg {
namespace {

// Buckets up to this size are sorted by comparison; larger ones by counting
// their 65,536 possible low halves, which then costs little per value.
constexpr std::size_t kSmallBucket = 4096;
constexpr std::size_t kLowHalves = 65536;

// The float's bits as an unsigned number in the float order: negative
// values (sign bit set) reversed below the non-negative ones.
std::uint32_t ordered_bits(float v) {
  v += 0.0f;  // -0 becomes +0: equal floats, one key
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

std::uint32_t float_bits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float bits_float(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Sorts low[begin, end) in place, payload[] (when not null) moved along.
// Large buckets by an in-place counting sort: each value is swapped
// straight into the part of the bucket its low half belongs to.
void sort_bucket(std::uint16_t* low, float* payload, std::size_t begin, std::size_t end,
                 std::vector<std::uint64_t>& scratch, std::vector<std::size_t>& next,
                 std::vector<std::size_t>& stop) {
  const std::size_t n = end - begin;
  if (n < 2) return;
  if (n <= kSmallBucket) {
    if (payload == nullptr) {
      std::sort(low + begin, low + end);
      return;
    }
    scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      scratch[i] =
          (static_cast<std::uint64_t>(low[begin + i]) << 32) | float_bits(payload[begin + i]);
    }
    std::sort(scratch.begin(), scratch.end());
    for (std::size_t i = 0; i < n; ++i) {
      low[begin + i] = static_cast<std::uint16_t>(scratch[i] >> 32);
      payload[begin + i] = bits_float(static_cast<std::uint32_t>(scratch[i]));
    }
    return;
  }
  next.assign(kLowHalves + 1, 0);
  for (std::size_t i = begin; i < end; ++i) ++next[low[i] + 1];
  for (std::size_t v = 0; v < kLowHalves; ++v) next[v + 1] += next[v];
  if (payload == nullptr) {
    for (std::size_t v = 0; v < kLowHalves; ++v) {
      std::fill(low + begin + next[v], low + begin + next[v + 1], static_cast<std::uint16_t>(v));
    }
    return;
  }
  stop.assign(next.begin() + 1, next.end());
  for (std::size_t v = 0; v < kLowHalves; ++v) {
    // Positions before next[v] of part v hold their own values already;
    // every value found at next[v] belongs to part v or a later one.
    while (next[v] < stop[v]) {
      const std::size_t i = begin + next[v];
      const std::uint16_t w = low[i];
      if (w == v) {
        ++next[v];
        continue;
      }
      const std::size_t j = begin + next[w]++;
      std::swap(low[i], low[j]);
      std::swap(payload[i], payload[j]);
    }
  }
}

// Fills values with the n floats that for_each(f) passes to f(value,
// payload), in order, and payload[] (when not null, n entries) with theirs.
// Three passes: the range of high halves, their counts, the placing.
template <class ForEach>
void fill_sorted(SortedFloats& values, float* payload, std::size_t n, const ForEach& for_each) {
  values.below.assign(1, 0);
  values.low.clear();
  values.firstKey = 0;
  if (n == 0) return;
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max(), highest = 0;
  for_each([&](float v, float) {
    const std::uint32_t high = ordered_bits(v) >> 16;
    lowest = std::min(lowest, high);
    highest = std::max(highest, high);
  });
  values.firstKey = lowest;
  const std::size_t buckets = static_cast<std::size_t>(highest - lowest) + 1;
  values.below.assign(buckets + 1, 0);
  for_each([&](float v, float) { ++values.below[(ordered_bits(v) >> 16) - lowest + 1]; });
  for (std::size_t b = 0; b < buckets; ++b) values.below[b + 1] += values.below[b];

  values.low.resize(n);
  {
    std::vector<std::uint64_t> cursor(values.below.begin(), values.below.end() - 1);
    for_each([&](float v, float p) {
      const std::uint32_t key = ordered_bits(v);
      const std::size_t at = static_cast<std::size_t>(cursor[(key >> 16) - lowest]++);
      values.low[at] = static_cast<std::uint16_t>(key & 0xFFFFu);
      if (payload != nullptr) payload[at] = p;
    });
  }
  std::vector<std::uint64_t> scratch;
  std::vector<std::size_t> next, stop;
  for (std::size_t b = 0; b < buckets; ++b) {
    sort_bucket(values.low.data(), payload, static_cast<std::size_t>(values.below[b]),
                static_cast<std::size_t>(values.below[b + 1]), scratch, next, stop);
  }
}

// The bucket of x and the range of low halves to search, or false with
// *count set when x lies outside every bucket.
bool locate(const SortedFloats& values, float x, std::size_t* count, const std::uint16_t** first,
            const std::uint16_t** last, std::uint16_t* low_half) {
  const std::uint32_t key = ordered_bits(x);
  const std::uint32_t high = key >> 16;
  if (values.low.empty() || high < values.firstKey) {
    *count = 0;
    return false;
  }
  const std::size_t b = high - values.firstKey;
  if (b + 1 >= values.below.size()) {
    *count = values.low.size();
    return false;
  }
  *count = static_cast<std::size_t>(values.below[b]);
  *first = values.low.data() + values.below[b];
  *last = values.low.data() + values.below[b + 1];
  *low_half = static_cast<std::uint16_t>(key & 0xFFFFu);
  return true;
}

}  // namespace

std::size_t count_below(const SortedFloats& values, float x) {
  std::size_t count;
  const std::uint16_t *first, *last;
  std::uint16_t low_half;
  if (!locate(values, x, &count, &first, &last, &low_half)) return count;
  return count + static_cast<std::size_t>(std::lower_bound(first, last, low_half) - first);
}

std::size_t count_at_or_below(const SortedFloats& values, float x) {
  std::size_t count;
  const std::uint16_t *first, *last;
  std::uint16_t low_half;
  if (!locate(values, x, &count, &first, &last, &low_half)) return count;
  return count + static_cast<std::size_t>(std::upper_bound(first, last, low_half) - first);
}

void build_angle_index(const IntervalSets& sets, AngleIndex& index) {
  std::size_t total = 0;
  for (std::size_t e = 0; e < sets.count(); ++e) total += sets.size(e);
  const float none = -std::numeric_limits<float>::infinity();
  index.previousEnds.assign(total, none);
  fill_sorted(index.starts, index.previousEnds.data(), total, [&sets, none](const auto& f) {
    for (std::size_t e = 0; e < sets.count(); ++e) {
      const Span* spans = sets.first(e);
      const std::size_t size = sets.size(e);
      for (std::size_t k = 0; k < size; ++k) f(spans[k].lo, k == 0 ? none : spans[k - 1].hi);
    }
  });
  fill_sorted(index.ends, nullptr, total, [&sets](const auto& f) {
    for (std::size_t e = 0; e < sets.count(); ++e) {
      const Span* spans = sets.first(e);
      const std::size_t size = sets.size(e);
      for (std::size_t k = 0; k < size; ++k) f(spans[k].hi, 0.0f);
    }
  });
}

std::int64_t count_meeting(const AngleIndex& index, const MeetingRange& range, float a,
                           std::int64_t lwbnd) {
  std::int64_t left = static_cast<std::int64_t>(range.end - range.begin);
  std::int64_t sum = range.holding;
  if (sum + left <= lwbnd) return sum;
  // A start counts when its set's previous interval ends before a: the
  // first start of a set that does not hold a.
  const float* previous = index.previousEnds.data();
  for (std::size_t i = range.begin; i < range.end; ++i) {
    --left;
    if (previous[i] < a) ++sum;
    if (sum + left <= lwbnd) break;
  }
  return sum;
}

}  // namespace reg
