// The shared point types: points and directions in 3-D and the
// per-point thresholds, whose arrays are host blocks.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace reg {

// One point or direction in 3-D.
struct Vector3 {
  double x;
  double y;
  double z;
};

// n points in 3-D, column-major: point i is (data[3i], data[3i+1], data[3i+2]).
// Owns data, a host block (or null), and releases it with mxFree.
struct Matrix3X {
  double* data;
  std::int64_t n;

  Matrix3X(double* host_block, std::int64_t count) : data(host_block), n(count) {}
  ~Matrix3X() { mxFree(data); }
  Matrix3X(const Matrix3X&) = delete;
  Matrix3X& operator=(const Matrix3X&) = delete;
};

// n doubles (the per-point thresholds) in a host block, released with mxFree.
struct Vector {
  double* data;
  std::int64_t n;

  // A new host block of count doubles; the caller writes it before reading.
  explicit Vector(std::int64_t count)
      : data(host_alloc<double>(static_cast<std::size_t>(count))), n(count) {}
  ~Vector() { mxFree(data); }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
};

}  // namespace reg
