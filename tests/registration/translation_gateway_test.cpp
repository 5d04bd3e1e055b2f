// The gateway of surnel_translation on the stand-in host: every bad input
// ends the call with its own message and leaves nothing behind; a good call
// returns what the search returns; Ctrl-C ends it with the host's error;
// and a failed allocation anywhere, on the calling thread or on a worker,
// ends it with the out-of-memory error and nothing leaked.
//
// This program replaces the global operator new and delete to fail one
// chosen allocation and to count the blocks made while armed that are
// still open_turns; every block carries a small header saying whether it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "registration/translation_search.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> heap_calls{0};
std::atomic<long> fail_at{0};
std::atomic<long> armed_live{0};

constexpr std::size_t kHeader = 16;
constexpr unsigned kArmedMark = 0xA5u;

void* allocate(std::size_t size) {
  bool mark = false;
  if (armed.load()) {
    const long k = ++heap_calls;
    if (k == fail_at.load()) throw std::bad_alloc();
    mark = true;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  block[0] = mark ? kArmedMark : 0u;
  if (mark) ++armed_live;
  return block + kHeader;
}

void release(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (block[0] == kArmedMark) --armed_live;
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The forms that return null (the standard library's temporary buffers,
// such as std::inplace_merge's in the span union) fail the same way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char kOutOfMemory[] = "Out of memory. The point sets are too large for the memory available.";

using standin::ClassId;
using Arg = std::unique_ptr<mxArray, void (*)(mxArray*)>;

Arg make(std::size_t rows, std::size_t cols, ClassId id = ClassId::Double, bool sparse = false,
         bool complex = false) {
  return Arg(standin::create_array(rows, cols, id, sparse, complex), mxDestroyArray);
}

Arg scalar(double value) { return Arg(mxCreateDoubleScalar(value), mxDestroyArray); }

Arg matrix(std::size_t rows, const std::vector<double>& values) {
  Arg a = make(rows, values.size() / rows);
  for (std::size_t k = 0; k < values.size(); ++k) mxGetPr(a.get())[k] = values[k];
  return a;
}

// A small scene: Y random, X most of Y turned and moved back.
struct Scene {
  std::vector<double> x, y;
};

// The last strays points of X are random instead (points B did not see).
Scene scene(unsigned seed, int m, int strays = 0) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  const double turn = 0.8;
  for (int j = 0; j < m; ++j) {
    const double p[3] = {3 * u(random), 3 * u(random), u(random)};
    s.y.insert(s.y.end(), p, p + 3);
    if (j >= m - strays) {
      const double stray[3] = {3 * u(random), 3 * u(random), u(random)};
      s.x.insert(s.x.end(), stray, stray + 3);
      continue;
    }
    const double q[3] = {p[0] - 0.3, p[1] + 0.2, p[2] - 0.05};
    s.x.push_back(std::cos(turn) * q[0] + std::sin(turn) * q[1]);
    s.x.push_back(-std::sin(turn) * q[0] + std::cos(turn) * q[1]);
    s.x.push_back(q[2]);
  }
  return s;
}

// The nine inputs of a good call; tests replace single ones (1-based).
struct Inputs {
  std::vector<Arg> args;
  explicit Inputs(const Scene& s = scene(1, 30), double threads = 2) {
    args.push_back(matrix(3, s.x));
    args.push_back(matrix(3, s.y));
    args.push_back(scalar(0.1));
    args.push_back(matrix(3, {-0.6, -0.6, -0.1, 0.6, 0.6, 0.1}));
    args.push_back(scalar(0.1));
    args.push_back(scalar(0));
    args.push_back(scalar(threads));
    args.push_back(scalar(kInf));
    args.push_back(scalar(0));
  }
  void set(std::size_t position, Arg arg) { args[position - 1] = std::move(arg); }
  std::vector<const mxArray*> list() const {
    std::vector<const mxArray*> out;
    for (const Arg& a : args) out.push_back(a.get());
    return out;
  }
};

struct Outcome {
  bool ok = false;
  std::string message;
  std::string identifier;
  std::vector<double> values;
};

// Calls mexFunction as the host does; checks that no host block and no
// array beyond the outputs is left, and that an error sets no output.
Outcome call(int nlhs, std::vector<const mxArray*> inputs, bool arm = false) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  mxArray* outputs[14] = {};
  Outcome outcome;
  try {
    armed = arm;
    mexFunction(nlhs, outputs, static_cast<int>(inputs.size()), inputs.data());
    armed = false;
    outcome.ok = true;
  } catch (const standin::HostError& error) {
    armed = false;
    outcome.message = error.what();
    outcome.identifier = error.identifier();
  }
  for (mxArray*& out : outputs) {
    if (out != nullptr) {
      EXPECT_TRUE(outcome.ok) << "an output set on an error";
      outcome.values.push_back(mxGetPr(out)[0]);
      mxDestroyArray(out);
    }
  }
  EXPECT_EQ(standin::live_blocks(), blocks) << "host blocks left by the call";
  EXPECT_EQ(standin::live_arrays(), arrays) << "arrays left by the call";
  return outcome;
}

TEST(TranslationGateway, EveryBadInputEndsTheCallWithItsMessage) {
  struct Case {
    std::size_t position;
    std::function<Arg()> make_arg;
    const char* words;  // part of the message
  };
  const std::vector<Case> cases = {
      {1, [] { return make(2, 4); }, "3 x n"},
      {2, [] { return make(3, 4, ClassId::Single); }, "real, full double"},
      {1, [] { return make(3, 4, ClassId::Double, true); }, "real, full double"},
      {2, [] { return make(3, 4, ClassId::Double, false, true); }, "real, full double"},
      {1,
       [] {
         return matrix(3, {0, 0, kNaN});
       },
       "finite"},
      {2,
       [] {
         return matrix(3, {kInf, 0, 0});
       },
       "finite"},
      {3, [] { return scalar(0); }, "th must"},
      {3, [] { return scalar(kNaN); }, "th must"},
      {3, [] { return scalar(kInf); }, "th must"},
      {3, [] { return make(1, 2); }, "th must"},
      {4, [] { return make(2, 3); }, "bounds must be a real 3 x 2"},
      {4,
       [] {
         return matrix(3, {0, 0, 0, 1, kNaN, 1});
       },
       "bounds must be finite"},
      {4,
       [] {
         return matrix(3, {1, 0, 0, 0, 0, 0});
       },
       "min <= max"},
      {4,
       [] {
         return matrix(3, {-1e308, 0, 0, 1e308, 0, 0});
       },
       "min <= max"},
      {5, [] { return scalar(0); }, "resolution must"},
      {5, [] { return scalar(1e-300); }, "too fine"},
      {6, [] { return scalar(-1); }, "gap must"},
      {6, [] { return scalar(0.5); }, "gap must"},
      {7, [] { return scalar(0); }, "threads must"},
      {7, [] { return scalar(2000); }, "threads must"},
      {7, [] { return scalar(kNaN); }, "threads must"},
      {8, [] { return scalar(-1); }, "time_limit must"},
      {8, [] { return scalar(kNaN); }, "time_limit must"},
      {9, [] { return scalar(4); }, "verbose must"},
      {9, [] { return scalar(0.5); }, "verbose must"},
      {10, [] { return scalar(1); }, "away must"},
      {10,
       [] {
         return matrix(1, {-1, 0.1});
       },
       "away must"},
      {10,
       [] {
         return matrix(1, {1, 3.2});
       },
       "away must"},
      {10,
       [] {
         return matrix(1, {1, kNaN});
       },
       "away must"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    Inputs inputs;
    if (cases[k].position > inputs.args.size()) inputs.args.push_back(scalar(0));
    inputs.set(cases[k].position, cases[k].make_arg());
    const Outcome outcome = call(10, inputs.list());
    EXPECT_FALSE(outcome.ok) << "case " << k;
    EXPECT_NE(outcome.message.find(cases[k].words), std::string::npos)
        << "case " << k << ": " << outcome.message;
    EXPECT_EQ(outcome.identifier, "surnel:translationInput") << "case " << k;
  }
  Inputs inputs;
  std::vector<const mxArray*> eight = inputs.list();
  eight.pop_back();
  EXPECT_NE(call(10, eight).message.find("expected 9 or 10 inputs"), std::string::npos);
  EXPECT_NE(call(13, inputs.list()).message.find("at most 12 outputs"), std::string::npos);
}

TEST(TranslationGateway, ResultsAreThoseOfTheSearch) {
  const Scene s = scene(3, 40);
  Inputs inputs(s);
  inputs.args.push_back(matrix(1, {0.3, 0.2}));
  const Outcome outcome = call(12, inputs.list());
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_EQ(outcome.values.size(), 12u);
  reg::registration::Settings settings;
  settings.th = 0.1;
  const double bounds[3][2] = {{-0.6, 0.6}, {-0.6, 0.6}, {-0.1, 0.1}};
  for (int k = 0; k < 3; ++k) {
    settings.bounds[k][0] = bounds[k][0];
    settings.bounds[k][1] = bounds[k][1];
  }
  settings.resolution = 0.1;
  settings.threads = 1;
  settings.time_limit = kInf;
  settings.runner_up_distance = 0.3;
  settings.runner_up_turn = 0.2;
  const auto result = reg::registration::search(
      s.x.data(), 40, s.y.data(), 40, settings, [](const reg::registration::Progress&) {}, [] {});
  EXPECT_EQ(outcome.values[10], result.runner_up.count);
  EXPECT_EQ(outcome.values[0], result.count);
  EXPECT_EQ(outcome.values[1], result.angle);
  EXPECT_EQ(outcome.values[2], result.t[0]);
  EXPECT_EQ(outcome.values[5], result.certificate);
  EXPECT_EQ(outcome.values[6], static_cast<double>(result.boxes));
  EXPECT_EQ(outcome.values[8], 0.0);
  EXPECT_EQ(result.count, 40);
  // Fewer outputs asked: fewer made, the same first ones.
  const Outcome two = call(2, inputs.list());
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.values, std::vector<double>(outcome.values.begin(), outcome.values.begin() + 2));
}

TEST(TranslationGateway, EmptyCloudsGiveTheIdentityAtTheCentre) {
  Inputs inputs;
  inputs.set(1, make(3, 0));
  const Outcome outcome = call(10, inputs.list());
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.values[0], 0.0);
  EXPECT_EQ(outcome.values[1], 0.0);
  EXPECT_EQ(outcome.values[2], 0.0);
  EXPECT_EQ(outcome.values[5], 0.0);
}

TEST(TranslationGateway, CtrlCEndsTheCallWithTheHostsError) {
  Inputs inputs(scene(4, 400, 100), 3);
  inputs.set(5, scalar(0.01));
  // The checks a whole call makes (more when the machine is slow, as the
  // calling thread also checks while workers run): a Ctrl-C at the first,
  // the second or one past halfway ends the call.
  standin::reset_counters();
  const Outcome whole = call(10, inputs.list());
  ASSERT_TRUE(whole.ok);
  const std::size_t checks = standin::interrupt_checks();
  ASSERT_GE(checks, 4u);
  for (std::size_t at : {std::size_t{1}, std::size_t{2}, (checks + 1) / 2 + 1}) {
    standin::reset_counters();
    standin::interrupt_at_check(at);
    const Outcome outcome = call(10, inputs.list());
    const std::size_t made = standin::interrupt_checks();
    standin::interrupt_at_check(0);
    // The calling thread checks by the clock while workers run, so a slow
    // run (valgrind) may end before the later check: then no Ctrl-C came.
    if (outcome.ok && at > 2 && made < at) continue;
    EXPECT_FALSE(outcome.ok) << "check " << at;
    EXPECT_EQ(outcome.message, "Interrupted by Ctrl-C.") << "check " << at;
    EXPECT_EQ(outcome.identifier, "surnel:interrupted") << "check " << at;
    // The best so far comes back from a call without inputs: a count
    // reached, under a certificate that still holds (at least the whole
    // search's count), the search marked as interrupted.
    const Outcome kept = call(10, {});
    ASSERT_TRUE(kept.ok) << kept.message;
    ASSERT_EQ(kept.values.size(), 10u);
    EXPECT_LE(kept.values[0], whole.values[0]) << "check " << at;
    EXPECT_GE(kept.values[5], whole.values[0]) << "check " << at;
    EXPECT_GE(kept.values[5], kept.values[0]) << "check " << at;
    EXPECT_EQ(kept.values[8], 2.0) << "check " << at;
    for (int k = 2; k < 5; ++k) {
      const double low = k == 4 ? -0.1 : -0.6;
      EXPECT_GE(kept.values[k], low) << "check " << at;
      EXPECT_LE(kept.values[k], -low) << "check " << at;
    }
  }
}

TEST(TranslationGateway, EveryFailedAllocationEndsCleanly) {
  // One worker, so that the allocations come in one order every run.
  Inputs inputs(scene(5, 25), 1);
  // The stand-in host's own table of open_turns arrays keeps the buckets it
  // grows: grown here, before anything is counted.
  {
    std::vector<Arg> many;
    for (int k = 0; k < 256; ++k) many.push_back(scalar(k));
  }
  heap_calls = 0;
  fail_at = 0;
  Outcome clean = call(10, inputs.list(), true);
  ASSERT_TRUE(clean.ok) << clean.message;
  const long total = heap_calls.load();
  ASSERT_GT(total, 20);
  EXPECT_EQ(armed_live.load(), 0);
  for (long k = 1; k <= total; ++k) {
    heap_calls = 0;
    fail_at = k;
    const Outcome outcome = call(10, inputs.list(), true);
    fail_at = 0;
    if (outcome.ok) {
      EXPECT_EQ(outcome.values, clean.values) << "allocation " << k;
    } else {
      EXPECT_EQ(outcome.message, kOutOfMemory) << "allocation " << k;
      EXPECT_EQ(outcome.identifier, "surnel:outOfMemory") << "allocation " << k;
    }
    EXPECT_EQ(armed_live.load(), 0) << "heap blocks left after failing allocation " << k;
    armed_live = 0;
  }
}

}  // namespace
