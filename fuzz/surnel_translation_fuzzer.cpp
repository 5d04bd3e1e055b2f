// libFuzzer target for the surnel_translation gateway: any byte string
// becomes one call of its mexFunction on the stand-in host, its worker
// threads included. Besides what the sanitizers catch, it stops the run on
// a host block or array left behind, an input array changed, outputs on an
// error path, a wrong call accepted, or a result outside what the call
// allows.
//
// Layout (every read past the end yields zero):
//   byte      nlhs = b % 6 (5: one more than the gateway gives)
//   byte      nrhs = b % 5; 1 is SETTINGS alone, 2 or more X, Y, SETTINGS
//             and the rest as plain inputs
//   X, Y      as the inputs of surnel (see fuzz_call.h): rows, cols (at
//             most 40), flags, values
//   SETTINGS  a record of the fields of kSettingFields
//             (translation_fields.h), as fuzzcall::next_record reads one
//   byte      k: the k-th host allocation of the call fails (0: none)
//   byte      k: Ctrl-C pending from the k-th check of the call on (0: none)
// So that each input runs quickly, a valid thread count is taken modulo 4
// and the time limit held to at most 50 ms (a record without one is given
// that): the cost of a search is otherwise bounded only by its 2^30 cells
// per axis.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_call.h"
#include "translation_fields.h"

namespace {

using reg::registration::kSettingFieldCount;
using reg::registration::kSettingFields;

constexpr int kOutputs = 4;
constexpr double kMaxSeconds = 0.05;
constexpr double kMaxThreads = 4.0;
constexpr char kUnknownField[] = "Bounds";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "surnel_translation fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

struct Call {
  int nlhs = 0;
  int nrhs = 0;
  std::size_t fail_malloc_at = 0;
  std::size_t interrupt_at = 0;
  std::vector<mxArray*> inputs;
  std::vector<std::vector<double>> before;
  mxArray* outputs[kOutputs + 1] = {};

  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    for (mxArray* out : outputs) mxDestroyArray(out);
    for (mxArray* array : inputs) mxDestroyArray(array);
  }
};

bool is_double_scalar(const mxArray* array) {
  return array != nullptr && mxIsDouble(array) && !mxIsSparse(array) && !mxIsComplex(array) &&
         mxGetM(array) == 1 && mxGetN(array) == 1;
}

// The record of the call, or null when it has none (or it is no struct).
const mxArray* settings_of(const Call& call) {
  const mxArray* record = call.nrhs == 1   ? call.inputs[0]
                          : call.nrhs >= 3 ? call.inputs[2]
                                           : nullptr;
  return record != nullptr && mxIsStruct(record) ? record : nullptr;
}

mxArray* next_settings(fuzzcall::ByteReader& in) {
  return fuzzcall::next_record(in, kSettingFields, kSettingFieldCount, kUnknownField);
}

// Keeps a valid call cheap without making an invalid one valid.
void cap_cost(Call& call) {
  mxArray* record = const_cast<mxArray*>(settings_of(call));
  if (record == nullptr) return;
  mxArray* threads = mxGetField(record, 0, "Threads");
  if (is_double_scalar(threads)) {
    double& value = mxGetPr(threads)[0];
    if (value >= 1.0 && value <= 1024.0 && std::floor(value) == value) {
      value = 1.0 + std::fmod(value - 1.0, kMaxThreads);
    }
  }
  mxArray* seconds = mxGetField(record, 0, "TimeLimit");
  if (is_double_scalar(seconds)) {
    double& value = mxGetPr(seconds)[0];
    if (value > kMaxSeconds) value = kMaxSeconds;
  } else if (seconds == nullptr && mxGetField(record, 0, kUnknownField) == nullptr) {
    // Left out, the limit is none: the record gets the cap instead (a
    // record with a field it does not know is refused all the same).
    const int fields = mxGetNumberOfFields(record);
    std::vector<const char*> names;
    for (int f = 0; f < fields; ++f) names.push_back(mxGetFieldNameByNumber(record, f));
    names.push_back("TimeLimit");
    mxArray* capped = mxCreateStructMatrix(1, 1, fields + 1, names.data());
    for (int f = 0; f < fields; ++f) {
      mxSetField(capped, 0, names[f], mxGetField(record, 0, names[f]));
      mxSetField(record, 0, names[f], nullptr);
    }
    mxSetField(capped, 0, "TimeLimit", mxCreateDoubleScalar(kMaxSeconds));
    for (mxArray*& input : call.inputs) {
      if (input == record) {
        mxDestroyArray(input);
        input = capped;
      }
    }
  }
}

void decode(const std::uint8_t* data, std::size_t size, Call& call) {
  fuzzcall::ByteReader in(data, size);
  call.nlhs = in.byte() % (kOutputs + 2);
  call.nrhs = in.byte() % 5;
  if (call.nrhs == 1) call.inputs.push_back(next_settings(in));
  for (int i = 0; i < call.nrhs && call.nrhs >= 2; ++i) {
    call.inputs.push_back(i == 2 ? next_settings(in) : fuzzcall::next_input(in));
  }
  call.fail_malloc_at = in.byte();
  call.interrupt_at = in.byte();
  cap_cost(call);
  for (const mxArray* array : call.inputs) call.before.push_back(fuzzcall::contents(array));
}

bool inputs_unchanged(const Call& call) {
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    const std::vector<double> now = fuzzcall::contents(call.inputs[i]);
    const std::vector<double>& old = call.before[i];
    if (now.size() != old.size() ||
        (!old.empty() && std::memcmp(now.data(), old.data(), old.size() * sizeof(double)) != 0)) {
      return false;
    }
  }
  return true;
}

// Runs the call; true when it ended with a host error.
bool run(Call& call, std::string& message) {
  std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[call.inputs.size()]);
  for (std::size_t i = 0; i < call.inputs.size(); ++i) prhs[i] = call.inputs[i];
  standin::reset_counters();
  standin::fail_malloc_at(call.fail_malloc_at);
  standin::interrupt_at_check(call.interrupt_at);
  bool error = false;
  try {
    mexFunction(call.nlhs, call.outputs, call.nrhs, prhs.get());
  } catch (const standin::HostError& host_error) {
    error = true;
    message = host_error.what();
  }
  standin::fail_malloc_at(0);
  standin::interrupt_at_check(0);
  return error;
}

double scalar_of(const mxArray* out, const char* what) {
  if (!is_double_scalar(out)) fail(what);
  return mxGetPr(out)[0];
}

// A field of an info struct, a double scalar.
double info_value(const mxArray* info, const char* name) {
  return scalar_of(mxGetField(info, 0, name), name);
}

bool whole(double value) { return std::isfinite(value) && std::floor(value) == value; }

const mxArray* translation(const Call& call) {
  const mxArray* t = call.outputs[2];
  if (t == nullptr || !mxIsDouble(t) || mxGetM(t) != 3 || mxGetN(t) != 1) {
    fail("t is not a 3 x 1 double column");
  }
  return t;
}

void check_result(const Call& call, bool error, const std::string& message) {
  if (!inputs_unchanged(call)) fail("an input array was changed");
  if (error) {
    for (const mxArray* out : call.outputs) {
      if (out != nullptr) fail("an output was set on an error path");
    }
    if (message.empty()) fail("host error without a message");
    return;
  }
  if (call.nrhs != 0 && call.nrhs != 1 && call.nrhs != 3) {
    fail("a call with a wrong number of inputs succeeded");
  }
  if (call.nlhs > kOutputs) fail("a call with too many outputs succeeded");
  const mxArray* record = settings_of(call);
  if (call.nrhs != 0 && (record == nullptr || mxGetField(record, 0, kUnknownField) != nullptr)) {
    fail("a record that is no struct, or has a field it does not know, was accepted");
  }
  if (call.nrhs == 1) {
    for (const mxArray* out : call.outputs) {
      if (out != nullptr) fail("SETTINGS alone gave an output");
    }
    if (call.nlhs != 0) fail("SETTINGS alone accepted an output");
    return;
  }
  const int wanted = call.nlhs > 0 ? call.nlhs : 1;
  for (int k = wanted; k <= kOutputs; ++k) {
    if (call.outputs[k] != nullptr) fail("an output beyond those asked for was set");
  }
  const double count = scalar_of(call.outputs[0], "count is not a double scalar");
  if (!whole(count) || count < 0.0) fail("count is not a whole number >= 0");
  if (wanted > 1) {
    const double angle = scalar_of(call.outputs[1], "angle is not a double scalar");
    if (!(angle >= 0.0 && angle < 6.283185307179586)) fail("angle outside [0, 2*pi)");
  }
  const mxArray* info = wanted > 3 ? call.outputs[3] : nullptr;
  if (info != nullptr && !mxIsStruct(info)) fail("info is not a struct");
  if (call.nrhs == 0) {
    // The pose an earlier interrupted call kept: a count under its
    // certificate, marked as interrupted.
    if (info != nullptr) {
      if (!(info_value(info, "certificate") >= count)) {
        fail("the kept certificate is below the kept count");
      }
      if (info_value(info, "stopped") != 2.0) fail("the kept pose is not marked as interrupted");
    }
    return;
  }
  const double n = static_cast<double>(mxGetN(call.inputs[0]));
  if (count > n) fail("count above n");
  const double* bounds = mxGetPr(mxGetField(record, 0, "TranslationBounds"));
  const mxArray* gap_field = mxGetField(record, 0, "Gap");
  const double gap = gap_field != nullptr ? mxGetPr(gap_field)[0] : 0.0;
  if (wanted > 2) {
    const double* t = mxGetPr(translation(call));
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(t[k])) fail("a translation component is not finite");
      if (count > 0.0 && !(t[k] >= bounds[k] && t[k] <= bounds[k + 3])) {
        fail("the translation lies outside the bounds");
      }
    }
  }
  if (info == nullptr) return;
  const double certificate = info_value(info, "certificate");
  if (!whole(certificate) || certificate < count || certificate > n + gap) {
    fail("certificate outside [count, n + gap]");
  }
  for (const char* name : {"boxes", "open"}) {
    const double boxes = info_value(info, name);
    if (!whole(boxes) || boxes < 0.0) fail("boxes or open is not a whole number >= 0");
  }
  const double stopped = info_value(info, "stopped");
  if (stopped != 0.0 && stopped != 1.0) fail("stopped is neither 0 nor 1");
  const double flat = info_value(info, "flat");
  if (!(flat >= 0.0 && flat <= 1.0)) fail("flat outside [0, 1]");
  const mxArray* runner_up = mxGetField(info, 0, "runner_up");
  if (runner_up == nullptr) fail("info has no runner_up");
  const bool sought = mxGetField(record, 0, "RunnerUp") != nullptr;
  if (sought != mxIsStruct(runner_up)) fail("a runner-up given without RunnerUp, or not with it");
  if (sought) {
    const double u_count = info_value(runner_up, "count");
    const double u_bound = info_value(runner_up, "bound");
    if (!whole(u_count) || !whole(u_bound) || u_count < 0.0 || u_bound < u_count ||
        u_bound > n + gap) {
      fail("the runner-up's count and bound are not whole numbers, 0 <= count <= bound <= n + gap");
    }
  }
  const mxArray* work = mxGetField(info, 0, "work");
  if (work == nullptr || !mxIsStruct(work) || mxGetNumberOfFields(work) != 6) {
    fail("work is not a struct of six seconds");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  {
    Call call;
    decode(data, size, call);
    std::string message;
    const bool error = run(call, message);
    check_result(call, error, message);
  }
  if (standin::live_blocks() != blocks) fail("host blocks left unreleased");
  if (standin::live_arrays() != arrays) fail("host arrays left undestroyed");
  return 0;
}
