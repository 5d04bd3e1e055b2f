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

struct AngleIndex {
  SortedFloats starts;              // every interval's lower end
  std::vector<float> previousEnds;  // per entry of starts: the upper end of
                                    // the same set's previous interval, or
                                    // -infinity for a set's first interval
  SortedFloats ends;                // every interval's upper end
};

// Builds the index of sets, 8 bytes per interval. May throw std::bad_alloc.
void build_angle_index(const IntervalSets& sets, AngleIndex& index);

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
// meeting_range(index, a, b) gave. The walk stops once the count cannot
// exceed lwbnd and then returns the sets found so far: never more than the
// count, and equal to lwbnd only when that is the count.
std::int64_t count_meeting(const AngleIndex& index, const MeetingRange& range, float a,
                           std::int64_t lwbnd);

}  // namespace structures
}  // namespace reg
