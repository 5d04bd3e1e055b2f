// Allocation failure anywhere in a surnel_refine call never takes the host
// down. A call is run through mexFunction once for every allocation it
// makes, failing that one alone: every heap allocation (operator new in
// any form: the nearest-neighbour index, the host's arrays) and,
// separately, every host allocation (mxMalloc). Each run ends with the
// normal result or with the out-of-memory error, and afterwards no host
// block, no host array and no heap block the call made is live.
//
// This program replaces the global operator new and delete; they count
// and fail only while armed, around the mexFunction call alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "refine/scenes.h"

namespace fault {
namespace {

// Plain statics: operator new must not allocate.
bool armed = false;
std::size_t heap_calls = 0;
std::size_t fail_at = 0;  // 1-based ordinal of the one to fail; 0: none
bool fired = false;

// Blocks handed out while armed and not yet released.
constexpr std::size_t kSlots = 4096;
void* live[kSlots];
std::size_t live_count = 0;
bool overflowed = false;

void remember(void* p) {
  if (live_count == kSlots) {
    overflowed = true;
    return;
  }
  live[live_count++] = p;
}

void forget(void* p) {
  for (std::size_t i = live_count; i-- > 0;) {
    if (live[i] == p) {
      live[i] = live[--live_count];
      return;
    }
  }
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (armed && ++heap_calls == fail_at) {
    fired = true;
    return nullptr;
  }
  if (size == 0) size = 1;
  void* p = alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p != nullptr && armed) remember(p);
  return p;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  forget(p);
  std::free(p);
}

// Arms both injectors for one scope; disarms on every way out.
class Armed {
 public:
  Armed(std::size_t heap_k, std::size_t host_k) {
    heap_calls = 0;
    fail_at = heap_k;
    fired = false;
    live_count = 0;
    overflowed = false;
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

void* operator new(std::size_t size) { return fault::allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return fault::allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return fault::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return fault::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return fault::allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return fault::allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return fault::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return fault::allocate(size, static_cast<std::size_t>(alignment));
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

namespace {

const char kOutOfMemory[] = "Out of memory. The point sets are too large for the memory available.";

mxArray* points(const std::vector<double>& xyz) {
  mxArray* a = standin::create_array(3, xyz.size() / 3);
  for (std::size_t i = 0; i < xyz.size(); ++i) mxGetPr(a)[i] = xyz[i];
  return a;
}

struct CallRun {
  bool ok;
  std::string message;
  bool fired;
  std::size_t heap_calls;
  std::size_t host_calls;
  std::string identifier;
};

// One call with the heap_k-th heap and the host_k-th host allocation
// failing (0: none); checks that nothing it made outlives it.
CallRun run_once(const std::vector<const mxArray*>& inputs, std::size_t heap_k,
                 std::size_t host_k) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  standin::reset_counters();
  mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  CallRun run{false, "", false, 0, 0, ""};
  // Armed inside the try: disarmed before the handler copies the message.
  try {
    fault::Armed armed(heap_k, host_k);
    mexFunction(5, outputs, static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
    run.ok = true;
    for (mxArray*& out : outputs) {
      mxDestroyArray(out);
      out = nullptr;
    }
  } catch (const standin::HostError& error) {
    run.message = error.what();
    run.identifier = error.identifier();
  }
  for (mxArray* out : outputs) {
    EXPECT_EQ(out, nullptr) << "an output set on an error";
    mxDestroyArray(out);
  }
  run.fired = fault::fired;
  run.heap_calls = fault::heap_calls;
  run.host_calls = standin::malloc_calls();
  EXPECT_FALSE(fault::overflowed);
  EXPECT_EQ(fault::live_count, 0u) << "heap blocks left by the call";
  EXPECT_EQ(standin::live_blocks(), blocks) << "host blocks left by the call";
  EXPECT_EQ(standin::live_arrays(), arrays) << "arrays left by the call";
  return run;
}

TEST(RefineFault, EveryFailedAllocationEndsTheCallCleanly) {
  const refine_test::Pair pair = refine_test::make_pair(3, 80, 0.01);
  const char* fields[3] = {"th", "refine", "hold"};
  mxArray* settings = mxCreateStructMatrix(1, 1, 3, fields);
  mxSetField(settings, 0, "th", mxCreateDoubleScalar(0.1));
  mxSetField(settings, 0, "refine", mxCreateDoubleScalar(1));
  mxSetField(settings, 0, "hold", mxCreateDoubleScalar(0));
  std::vector<mxArray*> owned = {points(pair.X), points(pair.Y),
                                 mxCreateDoubleScalar(pair.angle + 0.01),
                                 points({pair.t[0], pair.t[1], pair.t[2]}), settings};
  const std::vector<const mxArray*> inputs(owned.begin(), owned.end());

  // Once unarmed first: the stand-in host's own tables grow to the size
  // the call needs and stay so, which is no block of the call.
  {
    mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    mexFunction(5, outputs, static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
    for (mxArray* out : outputs) mxDestroyArray(out);
  }
  const CallRun clean = run_once(inputs, 0, 0);
  ASSERT_TRUE(clean.ok) << clean.message;
  ASSERT_GE(clean.heap_calls, 2u);
  ASSERT_GE(clean.host_calls, 1u);
  for (std::size_t k = 1; k <= clean.heap_calls; ++k) {
    SCOPED_TRACE("heap allocation " + std::to_string(k) + " of " +
                 std::to_string(clean.heap_calls));
    const CallRun r = run_once(inputs, k, 0);
    EXPECT_TRUE(r.fired);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kOutOfMemory);
    EXPECT_EQ(r.identifier, "surnel:outOfMemory");
  }
  for (std::size_t k = 1; k <= clean.host_calls; ++k) {
    SCOPED_TRACE("host allocation " + std::to_string(k) + " of " +
                 std::to_string(clean.host_calls));
    const CallRun r = run_once(inputs, 0, k);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kOutOfMemory);
    EXPECT_EQ(r.identifier, "surnel:outOfMemory");
  }
  for (mxArray* a : owned) mxDestroyArray(a);
}

}  // namespace
