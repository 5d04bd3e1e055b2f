// libFuzzer target for the surnel_translation gateway: any byte string
// becomes one call of its mexFunction on the stand-in host, its worker
// threads included. Besides what the sanitizers catch, it stops the run on
// a host block or array left behind, an input array changed, outputs on an
// error path, a wrong call accepted, or a result outside what the call
// allows.
//
// Layout (every read past the end yields zero):
//   byte      nlhs = b % 12 (11: one more than the gateway gives)
//   byte      nrhs = b % 11
//   per input as for surnel (see fuzz_call.h): rows, cols (at most 40),
//             flags, values
//   byte      k: the k-th host allocation of the call fails (0: none)
//   byte      k: Ctrl-C pending from the k-th check of the call on (0: none)
// So that each input runs quickly, a valid thread count is taken modulo 4
// and a valid time limit held to at most 50 ms: the cost of a search is
// otherwise bounded only by its 2^30 cells per axis.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_call.h"

namespace {

constexpr int kInputs = 9;  // and an optional tenth
constexpr int kOutputs = 12;
constexpr double kMaxSeconds = 0.05;
constexpr double kMaxThreads = 4.0;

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
  return mxIsDouble(array) && !mxIsSparse(array) && !mxIsComplex(array) && mxGetM(array) == 1 &&
         mxGetN(array) == 1;
}

// Keeps a valid call cheap without making an invalid one valid.
void cap_cost(Call& call) {
  if (call.nrhs != kInputs && call.nrhs != kInputs + 1) return;
  if (is_double_scalar(call.inputs[6])) {
    double& threads = mxGetPr(call.inputs[6])[0];
    if (threads >= 1.0 && threads <= 1024.0 && std::floor(threads) == threads) {
      threads = 1.0 + std::fmod(threads - 1.0, kMaxThreads);
    }
  }
  if (is_double_scalar(call.inputs[7])) {
    double& seconds = mxGetPr(call.inputs[7])[0];
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  }
}

void decode(const std::uint8_t* data, std::size_t size, Call& call) {
  fuzzcall::ByteReader in(data, size);
  call.nlhs = in.byte() % (kOutputs + 2);
  call.nrhs = in.byte() % (kInputs + 3);
  for (int i = 0; i < call.nrhs; ++i) call.inputs.push_back(fuzzcall::next_input(in));
  call.fail_malloc_at = in.byte();
  call.interrupt_at = in.byte();
  cap_cost(call);
  for (const mxArray* array : call.inputs) {
    const double* values = mxGetPr(array);
    call.before.emplace_back(values, values + mxGetM(array) * mxGetN(array));
  }
}

bool inputs_unchanged(const Call& call) {
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    const std::vector<double>& old = call.before[i];
    if (!old.empty() &&
        std::memcmp(mxGetPr(call.inputs[i]), old.data(), old.size() * sizeof(double)) != 0) {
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

double scalar_output(const Call& call, int k, const char* what) {
  const mxArray* out = call.outputs[k];
  if (out == nullptr || !mxIsDouble(out) || mxGetM(out) != 1 || mxGetN(out) != 1) fail(what);
  return mxGetPr(out)[0];
}

bool whole(double value) { return std::isfinite(value) && std::floor(value) == value; }

void check_result(const Call& call, bool error, const std::string& message) {
  if (!inputs_unchanged(call)) fail("an input array was changed");
  if (error) {
    for (const mxArray* out : call.outputs) {
      if (out != nullptr) fail("an output was set on an error path");
    }
    if (message.empty()) fail("host error without a message");
    return;
  }
  if (call.nrhs != 0 && call.nrhs != kInputs && call.nrhs != kInputs + 1) {
    fail("a call with a wrong number of inputs succeeded");
  }
  if (call.nlhs > kOutputs) fail("a call with too many outputs succeeded");
  const int wanted = call.nlhs > 0 ? call.nlhs : 1;
  for (int k = wanted; k <= kOutputs; ++k) {
    if (call.outputs[k] != nullptr) fail("an output beyond those asked for was set");
  }
  if (call.nrhs == 0) {
    // The pose an earlier interrupted call kept: a count under its
    // certificate, marked as interrupted.
    const double count = scalar_output(call, 0, "the kept count is not a double scalar");
    if (!whole(count) || count < 0.0) fail("the kept count is not a whole number >= 0");
    if (wanted > 5 && !(scalar_output(call, 5, "the kept certificate") >= count)) {
      fail("the kept certificate is below the kept count");
    }
    if (wanted > 8 && scalar_output(call, 8, "the kept stopped") != 2.0) {
      fail("the kept pose is not marked as interrupted");
    }
    return;
  }
  if (call.nrhs != kInputs) fail("a call with a wrong number of inputs succeeded");
  const double n = static_cast<double>(mxGetN(call.inputs[0]));
  const double* bounds = mxGetPr(call.inputs[3]);
  const double gap = mxGetPr(call.inputs[5])[0];
  const double count = scalar_output(call, 0, "count is not a double scalar");
  if (!whole(count) || count < 0.0 || count > n) fail("count is not a whole number in [0, n]");
  if (wanted > 1) {
    const double angle = scalar_output(call, 1, "angle is not a double scalar");
    if (!(angle >= 0.0 && angle < 6.283185307179586)) fail("angle outside [0, 2*pi)");
  }
  for (int k = 0; k < 3 && k + 2 < wanted; ++k) {
    const double t = scalar_output(call, k + 2, "a translation component is not a double scalar");
    if (!std::isfinite(t)) fail("a translation component is not finite");
    if (count > 0.0 && !(t >= bounds[k] && t <= bounds[k + 3])) {
      fail("the translation lies outside the bounds");
    }
  }
  if (wanted > 5) {
    const double certificate = scalar_output(call, 5, "certificate is not a double scalar");
    if (!whole(certificate) || certificate < count || certificate > n + gap) {
      fail("certificate outside [count, n + gap]");
    }
  }
  for (int k = 6; k < 8 && k < wanted; ++k) {
    const double boxes = scalar_output(call, k, "boxes or open is not a double scalar");
    if (!whole(boxes) || boxes < 0.0) fail("boxes or open is not a whole number >= 0");
  }
  if (wanted > 8) {
    const double stopped = scalar_output(call, 8, "stopped is not a double scalar");
    if (stopped != 0.0 && stopped != 1.0) fail("stopped is neither 0 nor 1");
  }
  if (wanted > 9) {
    const double flat = scalar_output(call, 9, "flat is not a double scalar");
    if (!(flat >= 0.0 && flat <= 1.0)) fail("flat outside [0, 1]");
  }
  if (wanted > 10) {
    const mxArray* out = call.outputs[10];
    if (out == nullptr || !mxIsDouble(out) || mxGetM(out) != 1 || mxGetN(out) != 8) {
      fail("runner_up is not a 1 x 8 double row");
    }
    const double* u = mxGetPr(out);
    if (!whole(u[0]) || !whole(u[1]) || u[0] < 0.0 || u[1] < u[0] || u[1] > n + gap) {
      fail("the runner-up's count and bound are not whole numbers, 0 <= count <= bound <= n + gap");
    }
  }
  if (wanted > 11) {
    const mxArray* out = call.outputs[11];
    if (out == nullptr || !mxIsDouble(out) || mxGetM(out) != 1 || mxGetN(out) != 6) {
      fail("work is not a 1 x 6 double row");
    }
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
