// The gateway of surnel_translation on the stand-in host: every bad input
// ends the call with its own message and leaves nothing behind; a good call
// returns what the search returns; Ctrl-C ends it with the host's error;
// and a failed allocation anywhere, on the calling thread or on a worker,
// ends it with the out-of-memory error and nothing leaked.
//
// This program replaces the global operator new and delete to fail one
// chosen allocation and to count the blocks made while armed that are
// still open; every block carries a small header saying whether it was.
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
#include <utility>
#include <vector>

#include "base/circle.h"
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

// The settings record of a good call: each field a value, in the order
// of kSettingFields (those not listed are left out).
using Fields = std::vector<std::pair<std::string, std::function<Arg()>>>;

Fields good_fields(double threads = 2) {
  return {{"th", [] { return scalar(0.1); }},
          {"TranslationBounds",
           [] {
             return matrix(3, {-0.6, -0.6, -0.1, 0.6, 0.6, 0.1});
           }},
          {"Resolution", [] { return scalar(0.1); }},
          {"Gap", [] { return scalar(0); }},
          {"Threads", [=] { return scalar(threads); }},
          {"TimeLimit", [] { return scalar(kInf); }},
          {"Verbose", [] { return scalar(0); }}};
}

Arg record(const Fields& fields) {
  std::vector<const char*> names;
  for (const auto& field : fields) names.push_back(field.first.c_str());
  Arg out(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()), mxDestroyArray);
  for (const auto& field : fields)
    mxSetField(out.get(), 0, field.first.c_str(), field.second().release());
  return out;
}

// Fields with one replaced (or added, when it is not there).
Fields with(Fields fields, const std::string& name, std::function<Arg()> make_value) {
  for (auto& field : fields) {
    if (field.first == name) {
      field.second = std::move(make_value);
      return fields;
    }
  }
  fields.emplace_back(name, std::move(make_value));
  return fields;
}

// X, Y and the settings record of a good call; tests replace single ones
// (1-based).
struct Inputs {
  std::vector<Arg> args;
  explicit Inputs(const Scene& s = scene(1, 30), double threads = 2)
      : Inputs(s, good_fields(threads)) {}
  Inputs(const Scene& s, const Fields& fields) {
    args.push_back(matrix(3, s.x));
    args.push_back(matrix(3, s.y));
    args.push_back(record(fields));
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
  std::vector<double> values;  // the outputs' numbers, info's in field order, depth first
};

// Every number an output holds, a struct's fields in order, depth first.
void numbers(const mxArray* a, std::vector<double>& out) {
  if (mxIsStruct(a)) {
    for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
      const mxArray* value = mxGetField(a, 0, mxGetFieldNameByNumber(a, f));
      if (value != nullptr) numbers(value, out);
    }
    return;
  }
  for (std::size_t k = 0; k < mxGetM(a) * mxGetN(a); ++k) out.push_back(mxGetPr(a)[k]);
}

const mxArray* field(const mxArray* record, const char* name) {
  const mxArray* value = mxGetField(record, 0, name);
  EXPECT_NE(value, nullptr) << "no field " << name;
  return value;
}

double number(const mxArray* record, const char* name) { return mxGetPr(field(record, name))[0]; }

// Calls mexFunction as the host does; checks that no host block and no
// array beyond the outputs is left, and that an error sets no output.
// inspect, when set, sees the outputs before they are destroyed.
Outcome call(int nlhs, std::vector<const mxArray*> inputs, bool arm = false,
             const std::function<void(mxArray* const*)>& inspect = {}) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  mxArray* outputs[8] = {};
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
  if (outcome.ok && inspect) inspect(outputs);
  for (mxArray*& out : outputs) {
    if (out != nullptr) {
      EXPECT_TRUE(outcome.ok) << "an output set on an error";
      numbers(out, outcome.values);
      mxDestroyArray(out);
    }
  }
  EXPECT_EQ(standin::live_blocks(), blocks) << "host blocks left by the call";
  EXPECT_EQ(standin::live_arrays(), arrays) << "arrays left by the call";
  return outcome;
}

TEST(TranslationGateway, EveryBadInputEndsTheCallWithItsMessage) {
  const std::string input = "surnel:translationInput";
  // The points (position 1 or 2), then a field of the record and its
  // value; the message's words and its identifier.
  struct Case {
    std::size_t position;
    std::function<Arg()> make_arg;
    const char* words;
  };
  const std::vector<Case> points = {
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
      {3, [] { return make(1, 1); }, "SETTINGS must be a 1 x 1 struct with the fields th, "},
  };
  for (std::size_t k = 0; k < points.size(); ++k) {
    Inputs inputs;
    inputs.set(points[k].position, points[k].make_arg());
    const Outcome outcome = call(4, inputs.list());
    EXPECT_FALSE(outcome.ok) << "case " << k;
    EXPECT_NE(outcome.message.find(points[k].words), std::string::npos)
        << "case " << k << ": " << outcome.message;
    EXPECT_EQ(outcome.identifier, input) << "case " << k;
  }
  struct FieldCase {
    const char* field;
    std::function<Arg()> make_value;  // null: the field left out
    const char* words;
    const char* identifier;
  };
  const std::vector<FieldCase> fields = {
      {"th", [] { return scalar(0); }, "th must", "surnel:translationInput"},
      {"th", [] { return scalar(kNaN); }, "th must", "surnel:translationInput"},
      {"th", [] { return scalar(kInf); }, "th must", "surnel:translationInput"},
      {"th", [] { return make(1, 2); }, "th must", "surnel:translationInput"},
      {"th", nullptr, "lacks the field th", "surnel:translationInput"},
      {"TranslationBounds", nullptr, "Give the translations", "surnel:translationBoundsMissing"},
      {"TranslationBounds", [] { return make(0, 0); }, "Give the translations",
       "surnel:translationBoundsMissing"},
      {"TranslationBounds", [] { return make(2, 3); },
       "'TranslationBounds' must be a real 3 x 2 matrix, one [min max] row per axis x, y, z; it "
       "is a 2 x 3 double array.",
       "surnel:translationBounds"},
      {"TranslationBounds", [] { return make(3, 2, ClassId::Single); },
       "it is a 3 x 2 single array", "surnel:translationBounds"},
      {"TranslationBounds",
       [] {
         return matrix(3, {0, 0, 0, 1, kNaN, 1});
       },
       "must be finite", "surnel:translationBoundsFinite"},
      {"TranslationBounds",
       [] {
         return matrix(3, {-1e308, 0, 0, 1e308, 0, 0});
       },
       "must be finite", "surnel:translationBoundsFinite"},
      {"TranslationBounds",
       [] {
         return matrix(3, {0, 1, 0, 0, 0, 0});
       },
       "with min <= max; row 2 is not.", "surnel:translationBoundsOrder"},
      {"Resolution", [] { return scalar(0); }, "'Resolution' must be", "surnel:resolution"},
      {"Resolution", [] { return scalar(1e-300); },
       "'Resolution' 1e-300 is too fine for bounds 1.2 wide", "surnel:resolution"},
      {"Gap", [] { return scalar(-1); }, "Gap must be a whole number", "surnel:count"},
      {"Gap", [] { return scalar(0.5); }, "Gap must be a whole number", "surnel:count"},
      {"Threads", [] { return scalar(0); }, "'Threads' must be", "surnel:threads"},
      {"Threads", [] { return scalar(2000); }, "'Threads' must be", "surnel:threads"},
      {"Threads", [] { return scalar(kNaN); }, "'Threads' must be", "surnel:threads"},
      {"TimeLimit", [] { return scalar(-1); }, "'TimeLimit' must be", "surnel:timeLimit"},
      {"TimeLimit", [] { return scalar(kNaN); }, "'TimeLimit' must be", "surnel:timeLimit"},
      {"Verbose", [] { return scalar(4); }, "Verbose must", "surnel:translationInput"},
      {"Verbose", [] { return scalar(0.5); }, "Verbose must", "surnel:translationInput"},
      {"RunnerUp", [] { return scalar(1); }, "'RunnerUp' must be", "surnel:runnerUp"},
      {"RunnerUp",
       [] {
         return matrix(1, {-1, 5});
       },
       "'RunnerUp' must be", "surnel:runnerUp"},
      {"RunnerUp",
       [] {
         return matrix(1, {1, 180});
       },
       "'RunnerUp' must be", "surnel:runnerUp"},
      {"RunnerUp",
       [] {
         return matrix(1, {1, kNaN});
       },
       "'RunnerUp' must be", "surnel:runnerUp"},
      {"Bounds", [] { return scalar(1); }, "a field 'Bounds' it does not know; its fields are th, ",
       "surnel:translationInput"},
  };
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FieldCase& c = fields[k];
    Fields record_fields;
    if (c.make_value) {
      record_fields = with(good_fields(), c.field, c.make_value);
    } else {
      for (auto& f : good_fields()) {
        if (f.first != c.field) record_fields.push_back(f);
      }
    }
    // The same fault with X, Y and SETTINGS, and with SETTINGS alone.
    const Inputs inputs(scene(1, 30), record_fields);
    for (bool alone : {false, true}) {
      std::vector<const mxArray*> list = inputs.list();
      if (alone) list.erase(list.begin(), list.begin() + 2);
      const Outcome outcome = call(alone ? 0 : 4, list);
      EXPECT_FALSE(outcome.ok) << "case " << k;
      EXPECT_NE(outcome.message.find(c.words), std::string::npos)
          << "case " << k << ": " << outcome.message;
      EXPECT_EQ(outcome.identifier, c.identifier) << "case " << k;
    }
  }
  Inputs inputs;
  std::vector<const mxArray*> two = inputs.list();
  two.pop_back();
  EXPECT_NE(call(4, two).message.find("expected X, Y and SETTINGS"), std::string::npos);
  EXPECT_NE(call(5, inputs.list()).message.find("at most 4 outputs"), std::string::npos);
  EXPECT_NE(call(1, {inputs.args[2].get()}).message.find("gives no outputs"), std::string::npos);
  // A good record alone is checked and gives nothing.
  EXPECT_TRUE(call(0, {inputs.args[2].get()}).ok);
}

TEST(TranslationGateway, ResultsAreThoseOfTheSearch) {
  const Scene s = scene(3, 40);
  Fields fields = with(good_fields(), "RunnerUp", [] { return matrix(1, {0.3, 10}); });
  const Inputs inputs(s, fields);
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
  settings.runner_up_turn = 10 * reg::kPi / 180;
  const auto result = reg::registration::search(
      s.x.data(), 40, s.y.data(), 40, settings, [](const reg::registration::Progress&) {}, [] {});
  EXPECT_EQ(result.count, 40);
  const Outcome outcome = call(4, inputs.list(), false, [&](mxArray* const* out) {
    EXPECT_EQ(mxGetPr(out[0])[0], result.count);
    EXPECT_EQ(mxGetPr(out[1])[0], result.angle);
    ASSERT_EQ(mxGetM(out[2]), 3u);
    ASSERT_EQ(mxGetN(out[2]), 1u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mxGetPr(out[2])[k], result.t[k]);
    const mxArray* info = out[3];
    ASSERT_TRUE(mxIsStruct(info));
    EXPECT_EQ(number(info, "certificate"), result.certificate);
    EXPECT_EQ(number(info, "boxes"), static_cast<double>(result.boxes));
    EXPECT_EQ(number(info, "open"), static_cast<double>(result.open));
    EXPECT_EQ(number(info, "stopped"), 0.0);
    EXPECT_EQ(number(info, "flat"), result.flat_share);
    const mxArray* runner_up = field(info, "runner_up");
    ASSERT_TRUE(mxIsStruct(runner_up));
    EXPECT_EQ(number(runner_up, "count"), result.runner_up.count);
    EXPECT_EQ(number(runner_up, "bound"), result.runner_up.bound);
    EXPECT_EQ(number(runner_up, "angle"), result.runner_up.angle);
    EXPECT_EQ(mxGetPr(field(runner_up, "t"))[2], result.runner_up.t[2]);
    EXPECT_EQ(number(runner_up, "finished"), result.runner_up.finished ? 1.0 : 0.0);
    EXPECT_TRUE(mxIsStruct(field(info, "work")));
    EXPECT_GE(number(field(info, "work"), "busy"), 0.0);
  });
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // Fewer outputs asked: fewer made, the same first ones; without
  // RunnerUp none is sought, and the search is the same.
  const Outcome two = call(2, inputs.list());
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.values, std::vector<double>(outcome.values.begin(), outcome.values.begin() + 2));
  const Outcome plain = call(4, Inputs(s, good_fields()).list(), false, [](mxArray* const* out) {
    const mxArray* runner_up = field(out[3], "runner_up");
    EXPECT_FALSE(mxIsStruct(runner_up));
    EXPECT_EQ(mxGetM(runner_up) * mxGetN(runner_up), 0u);
  });
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(std::vector<double>(plain.values.begin(), plain.values.begin() + 9),
            std::vector<double>(outcome.values.begin(), outcome.values.begin() + 9));
  // The defaults: only th and the bounds given is Resolution th, one
  // thread, no time limit, no progress lines.
  const Fields least = {good_fields()[0], good_fields()[1]};
  const Outcome defaults = call(3, Inputs(s, least).list());
  ASSERT_TRUE(defaults.ok) << defaults.message;
  EXPECT_EQ(defaults.values, std::vector<double>(plain.values.begin(), plain.values.begin() + 5));
}

TEST(TranslationGateway, EmptyCloudsGiveTheIdentityAtTheCentre) {
  Inputs inputs;
  inputs.set(1, make(3, 0));
  const Outcome outcome = call(4, inputs.list());
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // count, angle, t, then info's certificate.
  EXPECT_EQ(std::vector<double>(outcome.values.begin(), outcome.values.begin() + 6),
            std::vector<double>(6, 0.0));
}

TEST(TranslationGateway, CtrlCEndsTheCallWithTheHostsError) {
  const Inputs inputs(scene(4, 400, 100),
                      with(good_fields(3), "Resolution", [] { return scalar(0.01); }));
  // The checks a whole call makes (more when the machine is slow, as the
  // calling thread also checks while workers run): a Ctrl-C at the first,
  // the second or one past halfway ends the call.
  standin::reset_counters();
  const Outcome whole = call(4, inputs.list());
  ASSERT_TRUE(whole.ok);
  const std::size_t checks = standin::interrupt_checks();
  ASSERT_GE(checks, 4u);
  for (std::size_t at : {std::size_t{1}, std::size_t{2}, (checks + 1) / 2 + 1}) {
    standin::reset_counters();
    standin::interrupt_at_check(at);
    const Outcome outcome = call(4, inputs.list());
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
    // search's count), the search marked as interrupted: count, angle, t,
    // then info's certificate, boxes, open, stopped and seconds.
    const Outcome kept = call(4, {});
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
  // The stand-in host's own table of open arrays keeps the buckets it
  // grows: grown here, before anything is counted.
  {
    std::vector<Arg> many;
    for (int k = 0; k < 256; ++k) many.push_back(scalar(k));
  }
  heap_calls = 0;
  fail_at = 0;
  Outcome clean = call(4, inputs.list(), true);
  ASSERT_TRUE(clean.ok) << clean.message;
  const long total = heap_calls.load();
  ASSERT_GT(total, 20);
  EXPECT_EQ(armed_live.load(), 0);
  for (long k = 1; k <= total; ++k) {
    heap_calls = 0;
    fail_at = k;
    const Outcome outcome = call(4, inputs.list(), true);
    fail_at = 0;
    if (outcome.ok) {
      // All but info.work's seconds, the last six.
      EXPECT_EQ(std::vector<double>(outcome.values.begin(), outcome.values.end() - 6),
                std::vector<double>(clean.values.begin(), clean.values.end() - 6))
          << "allocation " << k;
    } else {
      EXPECT_EQ(outcome.message, kOutOfMemory) << "allocation " << k;
      EXPECT_EQ(outcome.identifier, "surnel:outOfMemory") << "allocation " << k;
    }
    EXPECT_EQ(armed_live.load(), 0) << "heap blocks left after failing allocation " << k;
    armed_live = 0;
  }
}

}  // namespace
