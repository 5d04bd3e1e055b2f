#include "structures/angle_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/run_context.h"

namespace reg {
namespace structures {
namespace {

// Starts walked between two looks for an early stop.
constexpr std::size_t kWalkBlock = 256;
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

struct Scratch {
  std::vector<std::uint16_t> low;
  std::vector<float> payload;
};

// Stable: in[0, n) (payload along when not null) into out by the byte
// (value >> shift) & 255.
void counting_pass(const std::uint16_t* in, const float* payload_in, std::uint16_t* out,
                   float* payload_out, std::size_t n, int shift) {
  std::size_t at[257] = {0};
  for (std::size_t i = 0; i < n; ++i) ++at[((in[i] >> shift) & 255u) + 1];
  for (int d = 0; d < 256; ++d) at[d + 1] += at[d];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = at[(in[i] >> shift) & 255u]++;
    out[k] = in[i];
    if (payload_in != nullptr) payload_out[k] = payload_in[i];
  }
}

// Sorts low[begin, end) ascending, payload[] (when not null) moved along:
// small buckets by insertion, buckets that fit the scratch by the low byte
// and then the high byte, others in place by the high byte, then each part
// by the low byte. Linear in the bucket.
void sort_bucket(std::uint16_t* low, float* payload, std::size_t begin, std::size_t end,
                 Scratch& scratch) {
  if (end - begin <= kInsertionSorted) {
    insertion_sort(low, payload, begin, end);
    return;
  }
  if (end - begin <= scratch.low.size()) {
    float* const carried = payload != nullptr ? payload + begin : nullptr;
    float* const spare = payload != nullptr ? scratch.payload.data() : nullptr;
    counting_pass(low + begin, carried, scratch.low.data(), spare, end - begin, 0);
    counting_pass(scratch.low.data(), spare, low + begin, carried, end - begin, 8);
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

// The lowest and highest high halves of a collection's values.
struct KeyRange {
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t highest = 0;

  std::size_t buckets() const {
    return lowest > highest ? 0 : static_cast<std::size_t>(highest - lowest) + 1;
  }
};

// Every high half of a key.
constexpr std::size_t kHighHalves = std::size_t(1) << 16;

// The lowest and highest high halves with a count.
KeyRange range_of(const std::vector<std::uint64_t>& counts) {
  KeyRange range;
  for (std::size_t h = 0; h < counts.size(); ++h) {
    if (counts[h] == 0) continue;
    range.lowest = std::min(range.lowest, static_cast<std::uint32_t>(h));
    range.highest = static_cast<std::uint32_t>(h);
  }
  return range;
}

// Sets up the directory of values over range: firstKey, and below sized
// and zeroed for counting into below[bucket + 1].
void open_directory(const KeyRange& range, SortedFloats& values) {
  values.firstKey = range.buckets() == 0 ? 0 : range.lowest;
  values.below.assign(range.buckets() + 1, 0);
}

// Turns the counts in below[1 ..] into the directory; returns the largest
// bucket.
std::size_t close_directory(SortedFloats& values) {
  std::size_t largest = 0;
  for (std::size_t b = 1; b < values.below.size(); ++b) {
    largest = std::max(largest, static_cast<std::size_t>(values.below[b]));
    values.below[b] += values.below[b - 1];
  }
  return largest;
}

// Counts work and polls for Ctrl-C every kInterruptPollWork units, and
// at the first, so that even a small build answers a pending Ctrl-C.
class Poller {
 public:
  void add(std::size_t work) {
    work_ += static_cast<std::int64_t>(work);
    if (work_ >= kInterruptPollWork) {
      work_ = 0;
      poll_interrupt();
    }
  }

 private:
  std::int64_t work_ = kInterruptPollWork;
};

struct FreeBlock {
  void operator()(float* block) const { std::free(block); }
};

// Released set blocks between two returns of free heap pages to the
// system: the allocator keeps freed small blocks resident otherwise, and
// the point of releasing is that the pages go while the index fills.
constexpr std::size_t kReleasedBetweenTrims = std::size_t(64) << 20;

void return_free_pages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The values per high half, over every high half there is: the range of
// keys and the counts per bucket, from one read of the sets.
struct KeyCounts {
  std::vector<std::uint64_t> starts, ends;
  std::size_t total = 0;  // intervals
};

KeyCounts count_keys(const IntervalSets& sets, Poller& poller) {
  KeyCounts counts;
  counts.starts.assign(kHighHalves, 0);
  counts.ends.assign(kHighHalves, 0);
  const std::size_t count = sets.count();
  for (std::size_t e = 0; e < count; ++e) {
    const Span* spans = sets.first(e);
    const std::size_t size = sets.size(e);
    for (std::size_t k = 0; k < size; ++k) {
      ++counts.starts[ordered_bits(spans[k].lo) >> 16];
      ++counts.ends[ordered_bits(spans[k].hi) >> 16];
    }
    counts.total += size;
    poller.add(size + 1);
  }
  return counts;
}

// What the build fills: the index under construction and its work space.
struct IndexBuild {
  AngleIndex built;
  // 8 bytes per interval: (start, previous end) pairs in start order, then
  // packed to the previous ends alone.
  std::unique_ptr<float, FreeBlock> pairs;
  std::size_t total = 0;
  KeyRange start_range, end_range;
  std::vector<std::uint64_t> cursor;  // the next free place of each bucket
  std::vector<float> last_ends;       // each non-empty set's last end
  Scratch scratch;
};

// Every allocation of the build, before any set is changed; the
// directories complete.
void allocate_build(const KeyCounts& counts, std::size_t set_count, std::size_t scratch_limit,
                    IndexBuild& b) {
  b.total = counts.total;
  b.start_range = range_of(counts.starts);
  b.end_range = range_of(counts.ends);
  if (b.total > 0) {
    b.pairs.reset(static_cast<float*>(std::malloc(2 * b.total * sizeof(float))));
    if (b.pairs == nullptr) throw std::bad_alloc();
  }
  open_directory(b.start_range, b.built.starts);
  open_directory(b.end_range, b.built.ends);
  const std::size_t start_buckets = b.start_range.buckets();
  const std::size_t end_buckets = b.end_range.buckets();
  b.built.starts.low.reserve(b.total);
  b.built.ends.low.reserve(b.total);
  b.cursor.resize(std::max(start_buckets, end_buckets));
  b.last_ends.reserve(set_count);
  for (std::size_t k = 0; k < start_buckets; ++k) {
    b.built.starts.below[k + 1] = counts.starts[b.start_range.lowest + k];
  }
  for (std::size_t k = 0; k < end_buckets; ++k) {
    b.built.ends.below[k + 1] = counts.ends[b.end_range.lowest + k];
  }
  const std::size_t largest =
      std::max(close_directory(b.built.starts), close_directory(b.built.ends));
  b.scratch.low.resize(std::min(largest, scratch_limit));
  b.scratch.payload.resize(b.scratch.low.size());
}

// The pairs, set by set, each put straight into its bucket: the writes go
// to one cursor per bucket, a few thousand lines that stay in cache. Each
// set is released once read when releasing is not null. Allocates nothing.
void scatter_pairs(const IntervalSets& sets, IntervalSets* releasing, IndexBuild& b,
                   Poller& poller) {
  const float none = -std::numeric_limits<float>::infinity();
  float* const pair = b.pairs.get();
  const std::uint32_t first_start = b.built.starts.firstKey;
  std::copy(b.built.starts.below.begin(), b.built.starts.below.end() - 1, b.cursor.begin());
  std::size_t released = 0;
  const std::size_t count = sets.count();
  for (std::size_t e = 0; e < count; ++e) {
    const Span* spans = sets.first(e);
    const std::size_t size = sets.size(e);
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t at =
          static_cast<std::size_t>(b.cursor[(ordered_bits(spans[k].lo) >> 16) - first_start]++);
      pair[2 * at] = spans[k].lo;
      pair[2 * at + 1] = k == 0 ? none : spans[k - 1].hi;
    }
    if (size > 0) b.last_ends.push_back(spans[size - 1].hi);
    if (releasing != nullptr) {
      releasing->release(e);
      released += size * sizeof(Span);
      if (released >= kReleasedBetweenTrims) {
        released = 0;
        return_free_pages();
      }
    }
    poller.add(size + 1);
  }
  if (releasing != nullptr) return_free_pages();
}

// The starts' low halves out of the pairs and the previous ends packed
// into the first half of the block, which then shrinks to it; each start
// bucket sorted, its previous ends along.
void finish_starts(IndexBuild& b, Poller& poller) {
  float* const pair = b.pairs.get();
  SortedFloats& starts = b.built.starts;
  // Entry i is read before position i <= 2i is written.
  starts.low.resize(b.total);
  for (std::size_t i = 0; i < b.total; ++i) {
    const float start = pair[2 * i], previous = pair[2 * i + 1];
    starts.low[i] = static_cast<std::uint16_t>(ordered_bits(start) & 0xFFFFu);
    pair[i] = previous;
  }
  if (b.total > 0) {
    float* const block = b.pairs.release();
    void* const shrunk = std::realloc(block, b.total * sizeof(float));
    b.pairs.reset(shrunk != nullptr ? static_cast<float*>(shrunk) : block);
  }
  b.built.previousEnds = HeapFloats(b.pairs.release(), b.total);
  for (std::size_t k = 0; k < b.start_range.buckets(); ++k) {
    sort_bucket(starts.low.data(), b.built.previousEnds.data(),
                static_cast<std::size_t>(starts.below[k]),
                static_cast<std::size_t>(starts.below[k + 1]), b.scratch);
    poller.add(static_cast<std::size_t>(starts.below[k + 1] - starts.below[k]) + 1);
  }
}

// The ends: every previous end (but -infinity) and each set's last end,
// scattered into their buckets, each bucket then sorted.
void finish_ends(IndexBuild& b, Poller& poller) {
  const float none = -std::numeric_limits<float>::infinity();
  SortedFloats& ends = b.built.ends;
  ends.low.resize(b.total);
  const std::uint32_t first_end = ends.firstKey;
  std::copy(ends.below.begin(), ends.below.end() - 1, b.cursor.begin());
  const auto place_end = [&ends, &b, first_end](float v) {
    const std::uint32_t key = ordered_bits(v);
    const std::size_t k = static_cast<std::size_t>(b.cursor[(key >> 16) - first_end]++);
    ends.low[k] = static_cast<std::uint16_t>(key & 0xFFFFu);
  };
  const float* const previous = b.built.previousEnds.data();
  for (std::size_t i = 0; i < b.total; ++i) {
    if (previous[i] != none) place_end(previous[i]);
  }
  for (const float v : b.last_ends) place_end(v);
  poller.add(b.total);
  for (std::size_t k = 0; k < b.end_range.buckets(); ++k) {
    sort_bucket(ends.low.data(), nullptr, static_cast<std::size_t>(ends.below[k]),
                static_cast<std::size_t>(ends.below[k + 1]), b.scratch);
    poller.add(static_cast<std::size_t>(ends.below[k + 1] - ends.below[k]) + 1);
  }
}

// The build: a read-only pass counts the values per high half, which
// gives the range of keys and the directories; then every other block is
// allocated; then the pairs are scattered into their buckets (the sets
// released as they are read, when releasing is not null), and the starts
// and the ends finished. index is assigned only once complete.
void build(const IntervalSets& sets, IntervalSets* releasing, AngleIndex& index,
           std::size_t scratch_limit) {
  Poller poller;
  IndexBuild b;
  {
    const KeyCounts counts = count_keys(sets, poller);
    allocate_build(counts, sets.count(), scratch_limit, b);
  }
  scatter_pairs(sets, releasing, b, poller);
  finish_starts(b, poller);
  finish_ends(b, poller);
  index = std::move(b.built);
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

void build_angle_index(const IntervalSets& sets, AngleIndex& index, std::size_t scratch_limit) {
  build(sets, nullptr, index, scratch_limit);
}

void build_angle_index_releasing(IntervalSets& sets, AngleIndex& index, std::size_t scratch_limit) {
  build(sets, &sets, index, scratch_limit);
}

std::int64_t count_meeting(const AngleIndex& index, const MeetingRange& range, float a,
                           std::int64_t lwbnd) {
  std::int64_t left = static_cast<std::int64_t>(range.end - range.begin);
  std::int64_t sum = range.holding;
  if (sum + left <= lwbnd) return sum;
  // A start counts when its set's previous interval ends before a: the
  // first start of a set that does not hold a. Counted a block at a time,
  // which the compiler turns into vector compares, looking for the early
  // stop between blocks.
  const float* previous = index.previousEnds.data();
  for (std::size_t i = range.begin; i < range.end;) {
    const std::size_t block_end = std::min(range.end, i + kWalkBlock);
    std::int64_t found = 0;
    for (std::size_t k = i; k < block_end; ++k) found += previous[k] < a ? 1 : 0;
    sum += found;
    left -= static_cast<std::int64_t>(block_end - i);
    i = block_end;
    if (sum + left <= lwbnd) break;
  }
  return sum;
}

}  // namespace structures
}  // namespace reg
