// Allocation failure anywhere in a call never takes the host down. One
// representative call of each search entry is run through mexFunction once
// for every allocation it makes, failing that allocation alone: every heap
// allocation (operator new in any form) and, separately, every host
// allocation (mxMalloc). Each run must end with the normal result or with
// the host's error carrying the out-of-memory message, and afterwards no
// host block, no host array and no heap block that the call made is live.
//
// This program replaces the global operator new and delete, so only this
// test program sees the replacement. It counts and fails allocations only
// while armed, which is around the mexFunction call alone: gtest and the
// test's own strings allocate too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <dlfcn.h>
#endif

#include "arc/surnel_evaluator.h"
#include "base/points.h"
#include "host/host.h"
#include "imp_surnel.h"
#include "search/bnb_search.h"

namespace fault {
namespace {

// State of the injector. Plain statics: operator new must not allocate.
bool armed = false;
std::size_t heap_calls = 0;  // heap allocations while armed
std::size_t fail_at = 0;     // 1-based ordinal of the one to fail; 0: none
bool fired = false;

// The callers of the heap allocations while armed (addresses just after
// the call), for the count of distinct allocation sites.
constexpr std::size_t kMaxSites = 256;
const void* sites[kMaxSites];
std::size_t site_count = 0;
bool sites_overflowed = false;

// Blocks handed out while armed and not yet released: an open-addressing
// set with linear probing and backward-shift deletion, in static storage.
constexpr std::size_t kSlots = std::size_t{1} << 18;
void* slots[kSlots];
std::size_t live = 0;
bool table_full = false;

std::size_t slot_of(const void* p) {
  const auto bits = reinterpret_cast<std::uintptr_t>(p);
  return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull) & (kSlots - 1);
}

void remember(void* p) {
  if (live >= kSlots / 2) {
    table_full = true;
    return;
  }
  std::size_t i = slot_of(p);
  while (slots[i] != nullptr) i = (i + 1) & (kSlots - 1);
  slots[i] = p;
  ++live;
}

void forget(void* p) {
  if (live == 0) return;
  std::size_t i = slot_of(p);
  while (slots[i] != p) {
    if (slots[i] == nullptr) return;  // made before the window: not tracked
    i = (i + 1) & (kSlots - 1);
  }
  slots[i] = nullptr;
  --live;
  // Pull later entries of the probe run back over the hole.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & (kSlots - 1); slots[j] != nullptr; j = (j + 1) & (kSlots - 1)) {
    const std::size_t home = slot_of(slots[j]);
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      slots[hole] = slots[j];
      slots[j] = nullptr;
      hole = j;
    }
  }
}

void clear_live() {
  for (auto& slot : slots) slot = nullptr;
  live = 0;
}

void note_site(const void* caller) {
  for (std::size_t i = 0; i < site_count; ++i) {
    if (sites[i] == caller) return;
  }
  if (site_count == kMaxSites) {
    sites_overflowed = true;
    return;
  }
  sites[site_count++] = caller;
}

// Null for the failed allocation; the operator decides between throwing and
// returning null, as the one it replaces would.
void* allocate(std::size_t size, std::size_t alignment, const void* caller) {
  if (armed) {
    ++heap_calls;
    note_site(caller);
    if (heap_calls == fail_at) {
      fired = true;
      return nullptr;
    }
  }
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    p = std::malloc(size);
  } else {
    p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  if (p != nullptr && armed) remember(p);
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  forget(p);
  std::free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment, const void* caller) {
  void* p = allocate(size, alignment, caller);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Arms both injectors for one scope; disarms on every way out, before any
// handler of the call's exception runs.
class Armed {
 public:
  Armed(std::size_t heap_k, std::size_t host_k) {
    heap_calls = 0;
    fail_at = heap_k;
    fired = false;
    site_count = 0;
    standin::fail_malloc_at(host_k);
    armed = true;
  }
  ~Armed() {
    armed = false;
    fail_at = 0;
    standin::fail_malloc_at(0);
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace
}  // namespace fault

#define FAULT_CALLER __builtin_return_address(0)

void* operator new(std::size_t size) { return fault::allocate_or_throw(size, 0, FAULT_CALLER); }
void* operator new[](std::size_t size) { return fault::allocate_or_throw(size, 0, FAULT_CALLER); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return fault::allocate(size, 0, FAULT_CALLER);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return fault::allocate(size, 0, FAULT_CALLER);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return fault::allocate_or_throw(size, static_cast<std::size_t>(alignment), FAULT_CALLER);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return fault::allocate_or_throw(size, static_cast<std::size_t>(alignment), FAULT_CALLER);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return fault::allocate(size, static_cast<std::size_t>(alignment), FAULT_CALLER);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return fault::allocate(size, static_cast<std::size_t>(alignment), FAULT_CALLER);
}

void operator delete(void* p) noexcept { fault::release(p); }
void operator delete[](void* p) noexcept { fault::release(p); }
void operator delete(void* p, std::size_t) noexcept { fault::release(p); }
void operator delete[](void* p, std::size_t) noexcept { fault::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { fault::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { fault::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { fault::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { fault::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { fault::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { fault::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  fault::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  fault::release(p);
}

namespace {

using Region = reg::search::RotationSearchSpaceRegion1DOF;

const char kOutOfMemory[] = "Out of memory. The point sets are too large for the memory available.";

// The scene: X scattered in a slab, Y the same points turned by 1.1 rad
// with heavy noise, plus outliers, so that many angles come close. Big enough for a real search
// (dozens of iterations, pruning, states left in the table at the end), small enough to run once
// per allocation.
struct Scene {
  std::vector<double> x;
  std::vector<double> y;
  double th;
};

constexpr unsigned kSeed = 20240610;

Scene make_scene() {
  std::mt19937 rng(kSeed);
  std::uniform_real_distribution<double> plane(-1.0, 1.0);
  std::uniform_real_distribution<double> height(-0.3, 0.3);
  std::normal_distribution<double> noise(0.0, 0.2);
  Scene s;
  s.th = 0.25;
  const double c = std::cos(1.1);
  const double sn = std::sin(1.1);
  for (int i = 0; i < 30; ++i) {
    const double px = plane(rng), py = plane(rng), pz = height(rng);
    s.x.insert(s.x.end(), {px, py, pz});
    s.y.insert(s.y.end(),
               {c * px - sn * py + noise(rng), sn * px + c * py + noise(rng), pz + noise(rng)});
  }
  for (int i = 0; i < 16; ++i) {
    s.y.insert(s.y.end(), {plane(rng), plane(rng), height(rng)});
  }
  return s;
}

// The six inputs of one call, owned by the test (the host's side).
class Inputs {
 public:
  Inputs(const Scene& s, double flag) {
    add_points(s.x);
    add_points(s.y);
    for (double v : {s.th, 0.0, 0.0, flag}) arrays_.push_back(mxCreateDoubleScalar(v));
  }
  ~Inputs() {
    for (mxArray* a : arrays_) mxDestroyArray(a);
  }
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  const mxArray** prhs() { return const_cast<const mxArray**>(arrays_.data()); }

 private:
  void add_points(const std::vector<double>& xyz) {
    mxArray* a = standin::create_array(3, xyz.size() / 3);
    std::copy(xyz.begin(), xyz.end(), mxGetPr(a));
    arrays_.push_back(a);
  }
  std::vector<mxArray*> arrays_;
};

enum class End { Normal, HostError, Escaped };

struct Outcome {
  End end = End::Escaped;
  double count = 0.0;
  double angle = 0.0;
  std::string message;
  std::size_t heap_calls = 0;  // heap allocations the call made
  std::size_t host_calls = 0;  // mxMalloc calls the call made
  bool heap_fired = false;
  std::size_t live_heap = 0;  // heap blocks of the call still live afterwards
};

// One mexFunction call with the heap_k-th heap allocation and the host_k-th
// mxMalloc failing (0: none). Plays the host: whatever the call left in the
// output slots is destroyed after reading, as a host does after an error.
Outcome call(Inputs& in, std::size_t heap_k, std::size_t host_k) {
  Outcome o;
  mxArray* plhs[2] = {nullptr, nullptr};
  const std::size_t host_before = standin::malloc_calls();
  fault::clear_live();
  try {
    fault::Armed armed(heap_k, host_k);
    mexFunction(2, plhs, 6, in.prhs());
    o.end = End::Normal;
  } catch (const standin::HostError& e) {
    o.end = End::HostError;
    o.message = e.what();
  } catch (const std::exception& e) {
    o.message = std::string("escaped mexFunction: ") + e.what();
  } catch (...) {
    o.message = "escaped mexFunction: an exception of unknown type";
  }
  o.heap_calls = fault::heap_calls;
  o.heap_fired = fault::fired;
  o.host_calls = standin::malloc_calls() - host_before;
  if (o.end == End::Normal && plhs[0] != nullptr && plhs[1] != nullptr) {
    o.count = mxGetPr(plhs[0])[0];
    o.angle = mxGetPr(plhs[1])[0];
  }
  for (mxArray* out : plhs) mxDestroyArray(out);
  // The exception object, strings included, is gone by now.
  o.live_heap = fault::live;
  return o;
}

// The number of iterations the search of one entry runs on the scene,
// counted through an evaluator that forwards to the real one: one lower
// bound per iteration.
class CountingEvaluator : public reg::search::DataIndexation<Region> {
 public:
  explicit CountingEvaluator(const reg::search::DataIndexation<Region>& inner) : inner_(inner) {}
  int evalUpperBound(Region r, int lwbnd) const override { return inner_.evalUpperBound(r, lwbnd); }
  int evalUpperBound(Region r, int lwbnd, int* list, int size,
                     std::vector<bool>& mask) const override {
    return inner_.evalUpperBound(r, lwbnd, list, size, mask);
  }
  int evalLowerBound(Region r) const override {
    ++iterations;
    return inner_.evalLowerBound(r);
  }
  int evalLowerBound(Region r, int* list, int size) const override {
    ++iterations;
    return inner_.evalLowerBound(r, list, size);
  }
  int evalLowerBound(Region r, int* list, int size, std::vector<bool>& mask) const override {
    ++iterations;
    return inner_.evalLowerBound(r, list, size, mask);
  }
  int sweep() override { return 0; }
  int size() const override { return inner_.size(); }
  bool plainBoundsIndexed() const override { return inner_.plainBoundsIndexed(); }

  mutable int iterations = 0;

 private:
  const reg::search::DataIndexation<Region>& inner_;
};

int search_iterations(const Scene& s, bool plain) {
  reg::Matrix3X X(reg::host_alloc<double>(s.x.size()), static_cast<std::int64_t>(s.x.size() / 3));
  reg::Matrix3X Y(reg::host_alloc<double>(s.y.size()), static_cast<std::int64_t>(s.y.size() / 3));
  std::copy(s.x.begin(), s.x.end(), X.data);
  std::copy(s.y.begin(), s.y.end(), Y.data);
  reg::Vector th(X.n);
  for (std::int64_t i = 0; i < th.n; ++i) th.data[i] = s.th;
  reg::arc::ArcEvaluator arcs(X, Y, th);
  arcs.sweep();
  CountingEvaluator counting(arcs);
  Region region{0.0, 6.283185307179586};
  const int buckets = reg::search::bucket_hint(X.n);
  if (plain) {
    reg::search::bnb_search_table<Region, 2>(counting, 0, 0, buckets, region);
  } else {
    reg::search::bnb_search_ml_table<Region, 2>(counting, 0, 0, buckets, region);
  }
  return counting.iterations;
}

// Distinct callers of operator new in the last armed call, as offsets into
// their object file (for addr2line), space-separated.
std::string site_list() {
  std::string text;
  for (std::size_t i = 0; i < fault::site_count; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(fault::sites[i]);
#if defined(__GLIBC__)
    Dl_info info;
    if (dladdr(fault::sites[i], &info) != 0 && info.dli_fbase != nullptr) {
      address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
#endif
    char hex[32];
    std::snprintf(hex, sizeof hex, " 0x%jx", static_cast<std::uintmax_t>(address));
    text += hex;
  }
  return text;
}

// A failed allocation while the index is built, at each allocation the
// build makes in turn: every one comes before any set is released, so the
// evaluator keeps every set as the sweep left it, frees all the build
// took, and answers every query from the sets as the indexed evaluator
// does (lists included: they serve the match-list search then).
TEST(FaultInjectionIndex, FailedBuildKeepsEverySetAndItsAnswers) {
  SCOPED_TRACE("scene seed " + std::to_string(kSeed));
  const Scene s = make_scene();
  reg::Matrix3X X(reg::host_alloc<double>(s.x.size()), static_cast<std::int64_t>(s.x.size() / 3));
  reg::Matrix3X Y(reg::host_alloc<double>(s.y.size()), static_cast<std::int64_t>(s.y.size() / 3));
  std::copy(s.x.begin(), s.x.end(), X.data);
  std::copy(s.y.begin(), s.y.end(), Y.data);
  reg::Vector th(X.n);
  for (std::int64_t i = 0; i < th.n; ++i) th.data[i] = s.th;

  reg::arc::ArcEvaluator indexed(X, Y, th);
  const int n = indexed.sweep();
  ASSERT_GE(n, 20);
  std::vector<std::vector<reg::structures::Span>> swept;
  for (std::size_t e = 0; e < indexed.sets.count(); ++e) {
    swept.emplace_back(indexed.sets.first(e), indexed.sets.first(e) + indexed.sets.size(e));
  }
  fault::clear_live();
  std::size_t build_calls = 0;
  {
    fault::Armed armed(0, 0);
    ASSERT_TRUE(indexed.plainBoundsIndexed());
    build_calls = fault::heap_calls;
  }
  ASSERT_GE(build_calls, 8u) << "the build's allocations";

  std::vector<Region> regions;
  for (int k = 0; k <= 64; ++k) regions.push_back(Region{0.1 * k, 0.1 * k + 0.05 * (k % 5)});
  regions.push_back(Region{0.0, 6.283185307179586});
  std::vector<int> list(static_cast<std::size_t>(n));
  for (int e = 0; e < n; ++e) list[static_cast<std::size_t>(e)] = e;
  std::vector<bool> mask(list.size());

  for (std::size_t k = 1; k <= build_calls; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k) + " of " + std::to_string(build_calls));
    reg::arc::ArcEvaluator fallback(X, Y, th);
    ASSERT_EQ(fallback.sweep(), n);
    fault::clear_live();
    bool built;
    {
      fault::Armed armed(k, 0);
      built = fallback.plainBoundsIndexed();
      EXPECT_TRUE(fault::fired);
    }
    EXPECT_FALSE(built);
    EXPECT_EQ(fault::live, 0u) << "blocks of the failed build still live";
    EXPECT_FALSE(fallback.plainBoundsIndexed()) << "tried once only";
    ASSERT_EQ(fallback.sets.count(), swept.size());
    for (std::size_t e = 0; e < swept.size(); ++e) {
      ASSERT_EQ(fallback.sets.size(e), swept[e].size()) << "set " << e;
      for (std::size_t i = 0; i < swept[e].size(); ++i) {
        ASSERT_EQ(fallback.sets.first(e)[i].lo, swept[e][i].lo) << "set " << e;
        ASSERT_EQ(fallback.sets.first(e)[i].hi, swept[e][i].hi) << "set " << e;
      }
    }
    for (const Region& r : regions) {
      const int exact = indexed.evalUpperBound(r, -1);
      ASSERT_EQ(fallback.evalUpperBound(r, -1), exact) << r.lw << " " << r.up;
      ASSERT_EQ(fallback.evalUpperBound(r, -1, list.data(), n, mask), exact);
      ASSERT_EQ(fallback.evalLowerBound(r), indexed.evalLowerBound(r)) << r.lw << " " << r.up;
      ASSERT_EQ(fallback.evalLowerBound(r, list.data(), n), indexed.evalLowerBound(r));
      for (int lwbnd : {exact - 1, exact, exact + 1}) {
        const int got = fallback.evalUpperBound(r, lwbnd);
        EXPECT_TRUE(got == exact ? exact > lwbnd || got <= lwbnd : got <= lwbnd && exact <= lwbnd)
            << r.lw << " " << r.up << " lwbnd " << lwbnd << ": " << got << " of " << exact;
      }
    }
    if (HasFailure()) break;
  }
}

enum class Kind { Heap, Host };

struct Case {
  double flag;
  Kind kind;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << "flag " << c.flag << (c.kind == Kind::Heap ? ", heap" : ", host");
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.flag == 0.0 ? "Plain" : "MatchLists") +
         (info.param.kind == Kind::Heap ? "Heap" : "Host");
}

class FaultInjection : public testing::TestWithParam<Case> {};

// Fails each allocation of one call in turn, the k-th alone for every k up
// to the number the call makes, and one past that as a control.
TEST_P(FaultInjection, EveryFailedAllocationEndsCleanly) {
  const Case c = GetParam();
  SCOPED_TRACE("scene seed " + std::to_string(kSeed));
  const Scene scene = make_scene();
  const int iterations = search_iterations(scene, c.flag == 0.0);
  ASSERT_GE(iterations, 10) << "the scene no longer runs a real search";

  Inputs in(scene, c.flag);
  // Once unarmed, so that the first call's one-time growth (the stand-in's
  // bookkeeping, the runtime's) is not counted as the call's.
  const Outcome warm_up = call(in, 0, 0);
  ASSERT_EQ(warm_up.end, End::Normal) << warm_up.message;

  const std::size_t blocks_before = standin::live_blocks();
  const std::size_t arrays_before = standin::live_arrays();
  const Outcome reference = call(in, 0, 0);
  ASSERT_EQ(reference.end, End::Normal) << reference.message;
  ASSERT_EQ(reference.live_heap, 0u);
  ASSERT_GE(reference.count, 15.0);
  ASSERT_GT(reference.host_calls, 0u);
  ASSERT_GT(reference.heap_calls, 0u);
  ASSERT_FALSE(fault::sites_overflowed);
  const std::size_t total = c.kind == Kind::Heap ? reference.heap_calls : reference.host_calls;
  std::printf(
      "flag %g, %s: %d search iterations; the call makes %zu heap allocations from %zu call "
      "sites and %zu host allocations; failing each of the %zu %s allocations in turn\n",
      c.flag, c.kind == Kind::Heap ? "heap" : "host", iterations, reference.heap_calls,
      fault::site_count, reference.host_calls, total, c.kind == Kind::Heap ? "heap" : "host");
  if (c.kind == Kind::Heap) std::printf("heap allocation sites:%s\n", site_list().c_str());

  std::size_t errors = 0, normal = 0;
  for (std::size_t k = 1; k <= total + 1; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k) + " of " + std::to_string(total));
    const Outcome o = c.kind == Kind::Heap ? call(in, k, 0) : call(in, 0, k);
    const bool failed_one = k <= total;
    if (c.kind == Kind::Heap) {
      // The call allocates the same way up to the failure, so it is reached.
      EXPECT_EQ(o.heap_fired, failed_one);
    } else {
      EXPECT_EQ(o.host_calls >= k, failed_one);
    }
    switch (o.end) {
      case End::Normal:
        if (failed_one) ++normal;
        EXPECT_EQ(o.count, reference.count);
        EXPECT_EQ(o.angle, reference.angle);
        break;
      case End::HostError:
        if (failed_one) ++errors;
        EXPECT_TRUE(failed_one) << "an error with nothing failed: " << o.message;
        EXPECT_EQ(o.message, kOutOfMemory);
        break;
      case End::Escaped:
        ADD_FAILURE() << o.message;
        break;
    }
    EXPECT_EQ(standin::live_blocks(), blocks_before);
    EXPECT_EQ(standin::live_arrays(), arrays_before);
    EXPECT_EQ(o.live_heap, 0u) << "heap blocks the call made are still live";
    EXPECT_FALSE(fault::table_full);
    if (HasFailure()) break;  // one failing k tells it all
  }
  std::printf("of those, %zu ended with the out-of-memory error, %zu with the normal result\n",
              errors, normal);
}

INSTANTIATE_TEST_SUITE_P(Entries, FaultInjection,
                         testing::Values(Case{0.0, Kind::Heap}, Case{0.0, Kind::Host},
                                         Case{1.0, Kind::Heap}, Case{1.0, Kind::Host}),
                         case_name);

}  // namespace
