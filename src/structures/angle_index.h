// One index over every interval of a collection of frozen sets: all starts
// and all ends, each sorted, so that counts over the whole collection need
// no walk over the sets.
//
// Within one set the intervals are disjoint, so the sets containing x are
// (#starts <= x) - (#ends < x). A set meets [a, b] when it contains a or has
// a start in (a, b]; of its starts there, only the first follows an
// interval ending before a (or no interval at all). So the sets meeting
// [a, b] are those containing a plus the starts in (a, b] whose set's
// previous interval ends before a, each set counted once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "structures/interval_sets.h"

namespace reg {
namespace structures {

// Floats in ascending order at 2 bytes each: a float's 32 bits, mapped so
// that their unsigned order is the float order, split into a high half,
// which selects a bucket of the directory, and a low half, which is stored.
// Bucket k holds the values whose high half is firstKey + k.
struct SortedFloats {
  std::uint32_t firstKey = 0;
  std::vector<std::uint64_t> below;  // below[k]: values in buckets before k
  std::vector<std::uint16_t> low;    // low halves, bucket after bucket

  std::size_t size() const { return low.size(); }
};

// The number of stored values below x, and at or below x; x is not NaN.
// -0 and +0 are one value.
std::size_t count_below(const SortedFloats& values, float x);
std::size_t count_at_or_below(const SortedFloats& values, float x);

// Floats in one heap block of their own (std::malloc), freed here: the
// build fills a block twice their size and then shrinks it in place.
class HeapFloats {
 public:
  HeapFloats() = default;
  HeapFloats(float* block, std::size_t size) : data_(block), size_(size) {}
  ~HeapFloats() { std::free(data_); }
  HeapFloats(HeapFloats&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  HeapFloats& operator=(HeapFloats&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  HeapFloats(const HeapFloats&) = delete;
  HeapFloats& operator=(const HeapFloats&) = delete;

  const float* data() const { return data_; }
  float* data() { return data_; }
  std::size_t size() const { return size_; }
  float operator[](std::size_t i) const { return data_[i]; }

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

struct AngleIndex {
  SortedFloats starts;      // every interval's lower end
  HeapFloats previousEnds;  // per entry of starts: the upper end of the
                            // same set's previous interval, or -infinity
                            // for a set's first interval
  SortedFloats ends;        // every interval's upper end
};

// Buckets of up to this many values are sorted through scratch space of
// that size (at most 12 MB), in two sequential counting passes, several
// times faster than swapping in place; larger ones in place, so that the
// scratch stays small whatever the collection. A bucket spans 1/128 of an
// octave of angles: at 3 * 10^8 intervals the largest holds about 1.5
// million.
constexpr std::size_t kScratchSorted = std::size_t(1) << 21;

// Builds the index of sets, 8 bytes per interval, sorting buckets of up to
// scratch_limit values through scratch (tests pass less, to reach the
// sort in place). Every block is allocated before any is filled, so a
// std::bad_alloc comes before anything else happened; index is assigned
// only once complete. Polls for Ctrl-C (poll_interrupt) as it goes. On
// top of the sets it needs up to 10 bytes per interval while it runs.
void build_angle_index(const IntervalSets& sets, AngleIndex& index,
                       std::size_t scratch_limit = kScratchSorted);

// The same, releasing each set of sets (IntervalSets::release) once its
// ends are taken, so that the sets and the index never stand in full side
// by side: at no moment more than the sets held before, or 10 bytes per
// interval after (with glibc, which is asked to return the freed pages as
// it goes; another allocator may keep them for later blocks). A
// std::bad_alloc leaves every set intact; an Interrupted may leave some
// released.
void build_angle_index_releasing(IntervalSets& sets, AngleIndex& index,
                                 std::size_t scratch_limit = kScratchSorted);

// The number of sets containing x.
inline std::size_t count_containing(const AngleIndex& index, float x) {
  return count_at_or_below(index.starts, x) - count_below(index.ends, x);
}

// What the index tells about the sets meeting [a, b], a <= b, before any
// walk: holding sets contain a; starts [begin, end) of index.starts lie in
// (a, b]. holding + (end - begin) is at least the number of sets meeting.
struct MeetingRange {
  std::int64_t holding;
  std::size_t begin;
  std::size_t end;
};

inline MeetingRange meeting_range(const AngleIndex& index, float a, float b) {
  return MeetingRange{static_cast<std::int64_t>(count_containing(index, a)),
                      count_at_or_below(index.starts, a), count_at_or_below(index.starts, b)};
}

// The number of sets meeting [a, b], walking the starts of range, which
// meeting_range(index, a, b) gave. The walk looks every 256 starts whether
// the sets found plus the starts left can still exceed lwbnd, and if not
// stops there, returning the sets found so far (then at most lwbnd).
std::int64_t count_meeting(const AngleIndex& index, const MeetingRange& range, float a,
                           std::int64_t lwbnd);

}  // namespace structures
}  // namespace reg
