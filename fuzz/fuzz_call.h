// Turns arbitrary bytes into one call of mexFunction on the stand-in host
// and runs it: shared by the libFuzzer target and the replay program, so a
// fuzz input means the same call in both.
//
// Layout (every read past the end yields zero, so any byte string is a
// call):
//   byte      nlhs = b % 4, nrhs = (b / 4) % 8
//   per input rows = b % 4, cols = next byte % 41,
//             flags: bits 0-1 class (0, 3 double, 1 single, 2 other),
//                    bit 2 sparse, bit 3 complex
//   values    a 3-row array is filled column by column, the others element
//             by element; see next_column and next_value
//   byte      k: the k-th host allocation of the call fails (0: none)
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/standin_mex.h"

namespace fuzzcall {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  double raw_double() {
    std::uint8_t bytes[8];
    for (std::uint8_t& b : bytes) b = byte();
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Values where arithmetic goes wrong: signed zeros, non-finite values,
// overflow and underflow of squares, the geometric tolerance, angles at
// the wrap, and doubles at and past the ends of the int range.
inline const std::vector<double>& palette() {
  static const std::vector<double> values = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.5,
      2.0,
      3.0,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      1e300,
      -1e300,
      1e-300,
      -1e-300,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      1e-12,
      -1e-12,
      1e154,
      1e-160,
      3.141592653589793,
      6.283185307179586,
      -6.283185307179586,
      2.9,
      -2.9,
      2147483647.0,
      2147483648.0,
      -2147483648.0,
      -2147483649.0,
      1e10,
      -1e10,
      0.1,
      1.0000000000000002,
      0.9999999999999999,
      100.0,
  };
  return values;
}

// One element: a palette value, a small grid value (so that points of the
// two sets come near each other) or eight raw bytes.
inline double next_value(ByteReader& in) {
  const std::uint8_t b = in.byte();
  const std::size_t size = palette().size();
  if (b < size) return palette()[b];
  if (b == 255) return in.raw_double();
  return (static_cast<int>(b) - 128) / 16.0;
}

// One point of a 3-row array at column c: three values, a copy of an
// earlier point, a point on the z axis, or a point at the radius of the
// previous one turned to another azimuth.
inline void next_column(ByteReader& in, double* column, std::size_t c) {
  const std::uint8_t mode = in.byte();
  switch (mode % 5) {
    case 1:
      if (c > 0) {
        const std::size_t from = in.byte() % c;
        std::memcpy(column, column - 3 * (c - from), 3 * sizeof(double));
        return;
      }
      break;
    case 2:
      column[0] = (mode & 0x80) ? -0.0 : 0.0;
      column[1] = (mode & 0x40) ? -0.0 : 0.0;
      column[2] = next_value(in);
      return;
    case 3:
      if (c > 0) {
        const double* previous = column - 3;
        const double radius = std::hypot(previous[0], previous[1]);
        const double azimuth = in.byte() * (6.283185307179586 / 256.0);
        column[0] = radius * std::cos(azimuth);
        column[1] = radius * std::sin(azimuth);
        column[2] = (mode & 0x80) ? previous[2] : next_value(in);
        return;
      }
      break;
    default:
      break;
  }
  for (int r = 0; r < 3; ++r) column[r] = next_value(in);
}

// The decoded call. Owns its input arrays (destroyed with the call) and
// whatever mexFunction left in the output slots.
struct Call {
  int nlhs = 0;
  int nrhs = 0;
  // Which mxMalloc of the call fails, 1-based; 0 for none.
  std::size_t fail_malloc_at = 0;
  std::vector<mxArray*> inputs;
  // What each input held before the call, to prove it was left alone.
  std::vector<std::vector<double>> before;
  mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};

  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    for (mxArray*& out : outputs) {
      mxDestroyArray(out);
      out = nullptr;
    }
    for (mxArray* array : inputs) mxDestroyArray(array);
  }
};

// One input array: rows, cols (at most 40), flags (class, sparse,
// complex), then its values, a 3-row array column by column.
inline mxArray* next_input(ByteReader& in) {
  const std::size_t rows = in.byte() % 4;
  const std::size_t cols = in.byte() % 41;
  const std::uint8_t flags = in.byte();
  standin::ClassId class_id = standin::ClassId::Double;
  if ((flags & 3) == 1) class_id = standin::ClassId::Single;
  if ((flags & 3) == 2) class_id = standin::ClassId::Other;
  mxArray* array = standin::create_array(rows, cols, class_id, (flags & 4) != 0, (flags & 8) != 0);
  double* values = mxGetPr(array);
  if (rows == 3) {
    for (std::size_t c = 0; c < cols; ++c) next_column(in, values + 3 * c, c);
  } else {
    for (std::size_t k = 0; k < rows * cols; ++k) values[k] = next_value(in);
  }
  return array;
}

// A settings record: a byte (bit 0 set: a plain input instead of a
// struct; bit 1 set: the field foreign, which the gateway does not know,
// as well), then per field of names (count of them), in their order, a
// byte (b % 4 == 0: the field left out) and its value as a plain input.
inline mxArray* next_record(ByteReader& in, const char* const* names, int count,
                            const char* foreign) {
  const std::uint8_t mode = in.byte();
  if (mode & 1) return next_input(in);
  std::vector<const char*> fields;
  std::vector<mxArray*> values;
  for (int k = 0; k < count; ++k) {
    if (in.byte() % 4 == 0) continue;
    fields.push_back(names[k]);
    values.push_back(next_input(in));
  }
  if (mode & 2) {
    fields.push_back(foreign);
    values.push_back(next_input(in));
  }
  mxArray* record = mxCreateStructMatrix(1, 1, static_cast<int>(fields.size()), fields.data());
  for (std::size_t k = 0; k < fields.size(); ++k) mxSetField(record, 0, fields[k], values[k]);
  return record;
}

// Every number an input holds, a struct's values in field order.
inline std::vector<double> contents(const mxArray* array) {
  std::vector<double> out;
  if (mxIsStruct(array)) {
    for (int f = 0; f < mxGetNumberOfFields(array); ++f) {
      const mxArray* value = mxGetField(array, 0, mxGetFieldNameByNumber(array, f));
      if (value == nullptr) continue;
      const std::vector<double> inner = contents(value);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
  }
  const double* values = mxGetPr(array);
  if (values != nullptr) out.assign(values, values + mxGetM(array) * mxGetN(array));
  return out;
}

inline void decode(const std::uint8_t* data, std::size_t size, Call& call) {
  ByteReader in(data, size);
  const std::uint8_t counts = in.byte();
  call.nlhs = counts % 4;
  call.nrhs = (counts / 4) % 8;
  for (int i = 0; i < call.nrhs; ++i) {
    mxArray* array = next_input(in);
    call.inputs.push_back(array);
    const double* values = mxGetPr(array);
    call.before.emplace_back(values, values + mxGetM(array) * mxGetN(array));
  }
  call.fail_malloc_at = in.byte();
}

// How one call ended.
struct Outcome {
  bool error = false;
  std::string message;  // the host error, when error
  double count = 0.0;
  double angle = 0.0;
};

// Runs the call. Host errors are the normal way out of a wrong call;
// anything else propagates.
inline Outcome run(Call& call) {
  Outcome outcome;
  // Exactly nrhs slots, so that reading past them is an overflow.
  std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[call.inputs.size()]);
  for (std::size_t i = 0; i < call.inputs.size(); ++i) prhs[i] = call.inputs[i];
  standin::fail_malloc_at(call.fail_malloc_at);
  try {
    mexFunction(call.nlhs, call.outputs, call.nrhs, prhs.get());
  } catch (const standin::HostError& error) {
    standin::fail_malloc_at(0);
    outcome.error = true;
    outcome.message = error.what();
    return outcome;
  }
  standin::fail_malloc_at(0);
  if (call.outputs[0] != nullptr) outcome.count = mxGetPr(call.outputs[0])[0];
  if (call.outputs[1] != nullptr) outcome.angle = mxGetPr(call.outputs[1])[0];
  return outcome;
}

// Bit-exact comparison of every input with what it held before the call.
inline bool inputs_unchanged(const Call& call) {
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    const std::vector<double>& old = call.before[i];
    const std::vector<double> now = contents(call.inputs[i]);
    if (now.size() != old.size()) return false;
    if (!old.empty() && std::memcmp(now.data(), old.data(), old.size() * sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzzcall
