// libFuzzer target: any byte string becomes one call of mexFunction on the
// stand-in host (see fuzz_call.h). Besides what the sanitizers catch, it
// stops the run on a host block or array left behind, an input array
// changed, outputs on an error path, a wrong call accepted, or a result
// outside what the call allows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_call.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "surnel fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

bool is_double_scalar(const mxArray* array) {
  return array != nullptr && mxIsDouble(array) && mxGetM(array) == 1 && mxGetN(array) == 1;
}

void check_result(const fuzzcall::Call& call, const fuzzcall::Outcome& outcome) {
  for (const mxArray* out : call.outputs) {
    if (outcome.error && out != nullptr) fail("an output was set on an error path");
  }
  if (!fuzzcall::inputs_unchanged(call)) fail("an input array was changed");
  if (outcome.error) {
    if (outcome.message.empty()) fail("host error without a message");
    return;
  }
  if (call.nlhs != 2 || call.nrhs != 6) fail("a call with wrong argument counts succeeded");
  if (!is_double_scalar(call.outputs[0]) || !is_double_scalar(call.outputs[1])) {
    fail("the results are not two double scalars");
  }
  if (call.outputs[2] != nullptr || call.outputs[3] != nullptr) fail("a third output was set");

  const double count = outcome.count;
  const double angle = outcome.angle;
  if (!std::isfinite(count) || count != std::trunc(count)) fail("count is not an integer");
  if (!(angle >= 0.0 && angle <= 6.283185307179586)) fail("angle outside [0, 2*pi]");

  // Within the int range the initial bound is a floor of the count, and
  // nothing above it can exceed the number of points.
  const double lwbnd = mxGetPr(call.inputs[3])[0];
  const double points = static_cast<double>(mxGetN(call.inputs[0]));
  if (lwbnd > -2147483648.0 && lwbnd < 2147483648.0) {
    const double floor_count = std::trunc(lwbnd);
    if (count < floor_count) fail("count below the initial lower bound");
    if (count > floor_count && count > points) fail("count above the number of points");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  {
    fuzzcall::Call call;
    fuzzcall::decode(data, size, call);
    const fuzzcall::Outcome outcome = fuzzcall::run(call);
    check_result(call, outcome);
  }
  if (standin::live_blocks() != blocks) fail("host blocks left unreleased");
  if (standin::live_arrays() != arrays) fail("host arrays left undestroyed");
  return 0;
}
