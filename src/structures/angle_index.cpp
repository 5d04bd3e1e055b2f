#include "structures/angle_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace reg {
namespace structures {
namespace {

// Parts of a bucket up to this size are sorted by insertion.
constexpr std::size_t kInsertionSorted = 48;

// The float's bits as an unsigned number in the float order: negative
// values (sign bit set) reversed below the non-negative ones.
std::uint32_t ordered_bits(float v) {
  v += 0.0f;  // -0 becomes +0: equal floats, one key
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

void insertion_sort(std::uint16_t* low, float* payload, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin + 1; i < end; ++i) {
    const std::uint16_t key = low[i];
    const float carried = payload != nullptr ? payload[i] : 0.0f;
    std::size_t j = i;
    for (; j > begin && low[j - 1] > key; --j) {
      low[j] = low[j - 1];
      if (payload != nullptr) payload[j] = payload[j - 1];
    }
    low[j] = key;
    if (payload != nullptr) payload[j] = carried;
  }
}

// Orders low[begin, end) in place by the byte (low >> shift) & 255, payload
// moved along, each value swapped straight into the part its byte belongs
// to; part[d] .. part[d + 1] then hold byte d.
void partition_by_byte(std::uint16_t* low, float* payload, std::size_t begin, std::size_t end,
                       int shift, std::size_t part[257]) {
  std::size_t next[256];
  std::fill(part, part + 257, 0);
  for (std::size_t i = begin; i < end; ++i) ++part[((low[i] >> shift) & 255u) + 1];
  part[0] = begin;
  for (int d = 0; d < 256; ++d) part[d + 1] += part[d];
  std::copy(part, part + 256, next);
  for (unsigned d = 0; d < 256; ++d) {
    // Positions before next[d] of part d hold their own values already;
    // every value found at next[d] belongs to part d or a later one.
    while (next[d] < part[d + 1]) {
      const std::size_t i = next[d];
      const unsigned w = (low[i] >> shift) & 255u;
      if (w == d) {
        ++next[d];
        continue;
      }
      const std::size_t j = next[w]++;
      std::swap(low[i], low[j]);
      if (payload != nullptr) std::swap(payload[i], payload[j]);
    }
  }
}

// Sorts low[begin, end) in place, payload[] (when not null) moved along:
// by the high byte, then each part by the low byte, small parts by
// insertion. Linear in the bucket, no scratch.
void sort_bucket(std::uint16_t* low, float* payload, std::size_t begin, std::size_t end) {
  if (end - begin <= kInsertionSorted) {
    insertion_sort(low, payload, begin, end);
    return;
  }
  std::size_t part[257], inner[257];
  partition_by_byte(low, payload, begin, end, 8, part);
  for (int d = 0; d < 256; ++d) {
    if (part[d + 1] - part[d] <= kInsertionSorted) {
      insertion_sort(low, payload, part[d], part[d + 1]);
    } else {
      partition_by_byte(low, payload, part[d], part[d + 1], 0, inner);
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
  for (std::size_t b = 0; b < buckets; ++b) {
    sort_bucket(values.low.data(), payload, static_cast<std::size_t>(values.below[b]),
                static_cast<std::size_t>(values.below[b + 1]));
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

}  // namespace structures
}  // namespace reg
