// The host interface: the MEX/MX operations and the blocks of the host
// allocator.
//
// The code reaches its host only through the MEX/MX operations below
// (mxGetM, mxGetN, mxGetNumberOfDimensions, mxGetDimensions, mxGetPr, mxGetClassName, mxIsDouble,
// mxIsSparse, mxIsComplex, mxCreateDoubleScalar, mxCreateDoubleMatrix, mxDestroyArray, the
// struct arrays of a settings record and of results: mxIsStruct, mxGetNumberOfFields,
// mxGetFieldNameByNumber, mxGetField, mxCreateStructMatrix, mxSetField; mxMalloc, mxFree,
// mexErrMsgTxt, mexErrMsgIdAndTxt, mexPrintf).
// Which host provides them is chosen at build time:
//   - SURNEL_STANDIN_HOST defined: the stand-in host of this project
//     (host-less builds and tests);
//   - otherwise the host's own "mex.h": MATLAB's `mex` or Octave's
//     `mkoctfile --mex` put theirs on the include path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#ifdef SURNEL_STANDIN_HOST
#include "host/standin_mex.h"
#else
#include "mex.h"
#endif

namespace reg {

// Allocates count elements of T from the host allocator. A failing host
// allocator that returns null instead of ending the call becomes
// std::bad_alloc here, so no caller writes through a null block.
template <class T>
T* host_alloc(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* block = mxMalloc(count * sizeof(T));
  if (block == nullptr && count != 0) throw std::bad_alloc();
  return static_cast<T*>(block);
}

// Owns one host block for the length of a scope: released with mxFree on
// every path, including unwinding.
template <class T>
class HostArray {
 public:
  explicit HostArray(std::size_t count) : data_(host_alloc<T>(count)) {}
  // Takes over a block that came from mxMalloc.
  explicit HostArray(T* block) : data_(block) {}
  ~HostArray() { mxFree(data_); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_;
};

}  // namespace reg
