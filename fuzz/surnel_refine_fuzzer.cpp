// libFuzzer target for the surnel_refine gateway: any byte string becomes
// one call of its mexFunction on the stand-in host, decoded as for surnel
// (see fuzz_call.h) but for the fifth input, a settings record of the
// fields of reg::refine::kSettingFields (refine_fields.h) as
// fuzzcall::next_record reads one. Besides what the sanitizers catch, it
// stops the run on a host block or array left behind, an input array
// changed, outputs on an error path, a wrong call accepted, or a result
// outside what the call allows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_call.h"
#include "refine_fields.h"

namespace {

constexpr char kUnknownField[] = "Hold";

// As fuzzcall::decode, the fifth input a settings record.
void decode_call(const std::uint8_t* data, std::size_t size, fuzzcall::Call& call) {
  fuzzcall::ByteReader in(data, size);
  const std::uint8_t counts = in.byte();
  call.nlhs = counts % 4;
  call.nrhs = (counts / 4) % 8;
  for (int i = 0; i < call.nrhs; ++i) {
    mxArray* array = i == 4 ? fuzzcall::next_record(in, reg::refine::kSettingFields,
                                                    reg::refine::kSettingFieldCount, kUnknownField)
                            : fuzzcall::next_input(in);
    call.inputs.push_back(array);
    call.before.push_back(fuzzcall::contents(array));
  }
  call.fail_malloc_at = in.byte();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "surnel_refine fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

bool has_size(const mxArray* array, std::size_t rows, std::size_t cols) {
  return array != nullptr && mxIsDouble(array) && mxGetM(array) == rows && mxGetN(array) == cols;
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
  if (call.nrhs != 5) fail("a call with a wrong number of inputs succeeded");
  const mxArray* record = call.inputs[4];
  if (!mxIsStruct(record) || mxGetField(record, 0, kUnknownField) != nullptr ||
      mxGetField(record, 0, "th") == nullptr) {
    fail("a record that is no struct, lacks th or has a field it does not know was accepted");
  }
  const int wanted = call.nlhs > 0 ? call.nlhs : 1;
  for (int k = wanted; k < 4; ++k) {
    if (call.outputs[k] != nullptr) fail("an output beyond those asked for was set");
  }
  if (!has_size(call.outputs[0], 1, 1)) fail("the angle is not a double scalar");
  const double angle = mxGetPr(call.outputs[0])[0];
  if (!(angle >= 0.0 && angle < 6.283185307179586)) fail("angle outside [0, 2*pi)");
  if (wanted > 1) {
    if (!has_size(call.outputs[1], 3, 1)) fail("t is not 3 x 1");
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(mxGetPr(call.outputs[1])[k])) fail("t is not finite");
    }
  }
  if (wanted > 2) {
    const std::size_t n = mxGetN(call.inputs[0]);
    if (!has_size(call.outputs[2], 1, n)) fail("matched is not 1 x n");
    for (std::size_t i = 0; i < n; ++i) {
      const double v = mxGetPr(call.outputs[2])[i];
      if (v != 0.0 && v != 1.0) fail("matched holds a value other than 0 and 1");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  {
    fuzzcall::Call call;
    decode_call(data, size, call);
    const fuzzcall::Outcome outcome = fuzzcall::run(call);
    check_result(call, outcome);
  }
  if (standin::live_blocks() != blocks) fail("host blocks left unreleased");
  if (standin::live_arrays() != arrays) fail("host arrays left undestroyed");
  return 0;
}
