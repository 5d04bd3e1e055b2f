#include "structures/span_union.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace reg {
namespace structures {
namespace {

// Out-of-order spans wait until there are 16 of them and a quarter as many
// as sorted ones: a merge then sorts at most five times what it adds, and
// the block never holds much more than the union.
bool batch_full(const SpanUnion& u) {
  return u.size - u.sorted > std::max<std::size_t>(16, u.sorted / 4);
}

}  // namespace

SpanUnion::~SpanUnion() { std::free(spans); }

SpanUnion::SpanUnion(SpanUnion&& other) noexcept
    : spans(other.spans),
      size(other.size),
      capacity(other.capacity),
      sorted(other.sorted),
      tail_increasing(other.tail_increasing) {
  other.spans = nullptr;
  other.size = other.capacity = other.sorted = 0;
}

SpanUnion& SpanUnion::operator=(SpanUnion&& other) noexcept {
  if (this != &other) {
    std::free(spans);
    spans = other.spans;
    size = other.size;
    capacity = other.capacity;
    sorted = other.sorted;
    tail_increasing = other.tail_increasing;
    other.spans = nullptr;
    other.size = other.capacity = other.sorted = 0;
  }
  return *this;
}

void SpanUnion::add(float lo, float hi) {
  if (sorted == size) {
    // The common cases: above every span, or overlapping or touching the
    // last one only.
    if (size == 0 || spans[size - 1].hi < lo) {
      // Appended below as a sorted span.
    } else if ((size == 1 || spans[size - 2].hi < lo) && spans[size - 1].lo <= hi) {
      Span& last = spans[size - 1];
      last.lo = std::min(last.lo, lo);
      last.hi = std::max(last.hi, hi);
      return;
    }
  }
  if (size == capacity) {
    const std::size_t grown = std::max<std::size_t>(4, capacity + capacity / 4);
    if (grown > static_cast<std::size_t>(-1) / sizeof(Span)) throw std::bad_alloc();
    void* block = std::realloc(spans, grown * sizeof(Span));
    if (block == nullptr) throw std::bad_alloc();
    spans = static_cast<Span*>(block);
    capacity = grown;
  }
  const bool in_order = sorted == size && (size == 0 || spans[size - 1].hi < lo);
  if (!in_order) {
    tail_increasing = size == sorted || (tail_increasing && spans[size - 1].hi < lo);
  }
  spans[size++] = Span{lo, hi};
  if (in_order) {
    sorted = size;
  } else if (!tail_increasing && batch_full(*this)) {
    normalize();
  }
}

void SpanUnion::normalize() {
  if (sorted == size) return;
  // The spans after the sorted ones mostly arrived in increasing order
  // too (a sweep turning past 0): sorted when they are not, then one
  // linear merge of the two runs.
  const auto by_lo = [](const Span& a, const Span& b) { return a.lo < b.lo; };
  Span* const tail = spans + sorted;
  if (!std::is_sorted(tail, spans + size, by_lo)) std::sort(tail, spans + size, by_lo);
  std::inplace_merge(spans, tail, spans + size, by_lo);
  std::size_t last = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (spans[i].lo <= spans[last].hi) {
      spans[last].hi = std::max(spans[last].hi, spans[i].hi);
    } else {
      spans[++last] = spans[i];
    }
  }
  size = last + 1;
  sorted = size;
}

void SpanUnion::clear() {
  std::free(spans);
  spans = nullptr;
  size = capacity = sorted = 0;
}

Span* SpanUnion::release(std::size_t& count) {
  normalize();
  count = size;
  if (size == 0) {
    clear();
    return nullptr;
  }
  Span* block = spans;
  if (size < capacity) {
    // Shrinking in place is the usual outcome; should it fail, the block
    // stays as it was.
    void* cut = std::realloc(spans, size * sizeof(Span));
    if (cut != nullptr) block = static_cast<Span*>(cut);
  }
  spans = nullptr;
  size = capacity = sorted = 0;
  return block;
}

Span* SpanUnion::copy_out(std::size_t& count) {
  normalize();
  count = size;
  if (size == 0) return nullptr;
  Span* block = static_cast<Span*>(std::malloc(size * sizeof(Span)));
  if (block == nullptr) throw std::bad_alloc();
  std::copy(spans, spans + size, block);
  reset();
  return block;
}

}  // namespace structures
}  // namespace reg
