// Many sets of closed single-precision intervals: the finished
// feasible-angle sets of a sweep.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

namespace reg {
namespace structures {

// A closed interval [lo, hi] of angles, radians; lo <= hi.
struct Span {
  float lo;
  float hi;
};

// Set e holds size(e) >= 1 spans from first(e) on: disjoint, non-touching,
// in increasing order, within [0, 6.2831855]. Each set lives in a heap
// block of its own that the collection frees: a sweep hands each point's
// block over as it stands, so that no moment needs two copies of them all,
// and whoever copies a set elsewhere may release it early.
class IntervalSets {
 public:
  IntervalSets() = default;
  ~IntervalSets() {
    for (const Set& set : sets_) std::free(set.spans);
  }
  IntervalSets(IntervalSets&& other) noexcept : sets_(std::move(other.sets_)) {
    other.sets_.clear();
  }
  IntervalSets& operator=(IntervalSets&& other) noexcept {
    if (this != &other) {
      for (const Set& set : sets_) std::free(set.spans);
      sets_ = std::move(other.sets_);
      other.sets_.clear();
    }
    return *this;
  }
  IntervalSets(const IntervalSets&) = delete;
  IntervalSets& operator=(const IntervalSets&) = delete;

  std::size_t count() const { return sets_.size(); }
  const Span* first(std::size_t e) const { return sets_[e].spans; }
  std::size_t size(std::size_t e) const { return sets_[e].size; }

  // Frees set e's block; first(e) is null and size(e) 0 from then on.
  void release(std::size_t e) {
    std::free(sets_[e].spans);
    sets_[e] = Set{nullptr, 0};
  }

  // Room for count sets, so that adopting them cannot fail.
  void reserve(std::size_t count) { sets_.reserve(count); }
  // Takes over block, from std::malloc and holding size >= 1 spans as
  // described above, as the next set; frees it should that fail.
  void adopt(Span* block, std::size_t size) {
    try {
      sets_.push_back(Set{block, size});
    } catch (...) {
      std::free(block);
      throw;
    }
  }

 private:
  struct Set {
    Span* spans;
    std::size_t size;
  };
  std::vector<Set> sets_;
};

}  // namespace structures
}  // namespace reg
