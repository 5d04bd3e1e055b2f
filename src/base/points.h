// The shared point types: points and directions in 3-D and the per-point
// thresholds. Who releases their doubles is said when they are made:
// a Matrix3X either owns a block of its thread's run context or borrows
// doubles that someone else keeps (a host array, a std::vector).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/run_context.h"

namespace reg {

// One point or direction in 3-D.
struct Vector3 {
  double x;
  double y;
  double z;
};

// n points in 3-D, column-major: point i is (data[3i], data[3i+1], data[3i+2]).
struct Matrix3X {
  double* data;
  std::int64_t n;

  // Marks the borrowing constructor.
  struct Borrowed {};

  // Takes over block (3 * count doubles from this thread's run context, or
  // null) and gives it back to that context when destroyed.
  Matrix3X(double* block, std::int64_t count) : data(block), n(count), owner_(&run_context()) {}
  // Reads the caller's doubles for its own life and never releases them:
  // the gateway's view of the host's input array.
  Matrix3X(Borrowed, const double* points, std::int64_t count)
      : data(const_cast<double*>(points)), n(count), owner_(nullptr) {}
  ~Matrix3X() {
    if (owner_ != nullptr) owner_->release(data);
  }
  Matrix3X(const Matrix3X&) = delete;
  Matrix3X& operator=(const Matrix3X&) = delete;

 private:
  const RunContext* owner_;  // null when borrowed
};

// n doubles (the per-point thresholds) in a block of this thread's run
// context, given back to it when destroyed.
struct Vector {
  double* data;
  std::int64_t n;

  // A new block of count doubles; the caller writes it before reading.
  explicit Vector(std::int64_t count)
      : data(allocate_block<double>(static_cast<std::size_t>(count))),
        n(count),
        owner_(&run_context()) {}
  ~Vector() { owner_->release(data); }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

 private:
  const RunContext* owner_;
};

}  // namespace reg
