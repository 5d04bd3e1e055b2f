// MEX gateway: [count, angle] = surnel(X, Y, th, lwbnd, gap, flag).
//
// Checks the call, reads the host's point arrays in place (borrowed, never
// copied, never released) and hands the work to a search entry on this
// thread, in the host's run context. Every check runs before anything is
// allocated.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>

#include "base/points.h"
#include "base/run_context.h"
#include "host/gateway.h"
#include "host/host.h"
#include "imp_surnel.h"

namespace {

// The call's arguments once checked: the host's arrays and the scalars read
// from them.
struct SurnelCall {
  const mxArray* X;
  const mxArray* Y;
  std::int64_t n;
  std::int64_t m;
  double th;
  int lwbnd;
  int gap;
  bool plain;  // flag 0.0 (or -0.0): the search without match lists
};

// Truncation toward zero, saturated to the int range (NaN is rejected before).
int truncate_to_int(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

double first_value(const mxArray* array) { return mxGetPr(array)[0]; }

// The checks of the call's shape, in the order a caller sees their
// messages; each failure ends the call through the host's error call.
void check_shape(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nlhs != 2) mexErrMsgTxt("Invalid number of output variables. Expected 2 LHS vars.");
  if (nrhs != 6) mexErrMsgTxt("Invalid number of parameters. Expected 6 parameters.");
  // A 3 x n x k array is not n points, though mxGetN counts n * k columns.
  if (mxGetM(prhs[0]) != 3 || mxGetNumberOfDimensions(prhs[0]) != 2) {
    mexErrMsgTxt("Invalid input. Expected 3xn matrices");
  }
  if (mxGetM(prhs[1]) != 3 || mxGetNumberOfDimensions(prhs[1]) != 2) {
    mexErrMsgTxt("Invalid input. Expected 3xn matrices");
  }
  if (!mxIsDouble(prhs[0]) || !mxIsDouble(prhs[1])) {
    mexErrMsgTxt("Input argument must be of type double.");
  }
  if (mxIsSparse(prhs[0]) || mxIsComplex(prhs[0]) || mxIsSparse(prhs[1]) || mxIsComplex(prhs[1])) {
    mexErrMsgTxt("Invalid input. Expected real, full (not sparse) 3xn matrices.");
  }
  for (int i = 2; i < 6; ++i) {
    if (!reg::is_full_real_double(prhs[i]) || mxGetM(prhs[i]) == 0 || mxGetN(prhs[i]) == 0) {
      mexErrMsgTxt("Invalid input. th, lwbnd, gap and flag must be real, full, non-empty doubles.");
    }
  }
}

// The checks of the values, after check_shape; returns the call as read.
SurnelCall read_call(const mxArray* prhs[]) {
  const std::size_t n = mxGetN(prhs[0]);
  const std::size_t m = mxGetN(prhs[1]);
  const std::size_t max_points = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (n > max_points || m > max_points) {
    mexErrMsgTxt("Invalid input. A point set may hold at most 2147483647 points.");
  }
  if (!reg::all_finite(mxGetPr(prhs[0]), 3 * n) || !reg::all_finite(mxGetPr(prhs[1]), 3 * m)) {
    mexErrMsgTxt("Invalid input. Point coordinates must be finite (no NaN or Inf).");
  }
  const double th = first_value(prhs[2]);
  if (std::isnan(th)) mexErrMsgTxt("Invalid input. The threshold th must not be NaN.");
  const double lwbnd = first_value(prhs[3]);
  const double gap = first_value(prhs[4]);
  if (std::isnan(lwbnd) || std::isnan(gap)) {
    mexErrMsgTxt("Invalid input. lwbnd and gap must not be NaN.");
  }
  return SurnelCall{prhs[0],
                    prhs[1],
                    static_cast<std::int64_t>(n),
                    static_cast<std::int64_t>(m),
                    th,
                    truncate_to_int(lwbnd),
                    truncate_to_int(gap),
                    first_value(prhs[5]) == 0.0};
}

// Runs the search the flag chose, in the host's run context: the host's
// allocator, print and Ctrl-C check serve the core on this thread.
int run_search(const SurnelCall& call, double& angle) {
  const reg::RunContextScope host(reg::host_calling_thread_context());
  const reg::Matrix3X X(reg::Matrix3X::Borrowed{}, mxGetPr(call.X), call.n);
  const reg::Matrix3X Y(reg::Matrix3X::Borrowed{}, mxGetPr(call.Y), call.m);
  return call.plain ? reg::search::surnel(X, Y, call.th, call.lwbnd, call.gap, angle)
                    : reg::search::surnel_ml(X, Y, call.th, call.lwbnd, call.gap, angle);
}

}  // namespace

extern "C" SURNEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  check_shape(nlhs, nrhs, prhs);
  const SurnelCall call = read_call(prhs);

  // The outputs are made inside the guarded part as well: a host that
  // runs out of memory there throws just like the entries do. Should the
  // second fail, the first is destroyed before the error call.
  mxArray* outputs[2] = {nullptr, nullptr};
  const char* failure = nullptr;
  try {
    double angle = 0.0;
    const int count = run_search(call, angle);
    outputs[0] = mxCreateDoubleScalar(static_cast<double>(count));
    outputs[1] = mxCreateDoubleScalar(angle);
  } catch (const reg::Interrupted&) {
    failure = reg::kInterruptedMessage;
  } catch (const std::bad_alloc&) {
    failure = reg::kOutOfMemoryMessage;
  } catch (const std::exception& error) {
    failure = reg::kept_failure_message(error.what(), "surnel: ");
  }
  // The host's error call may itself throw, so it is made outside the catch.
  if (failure != nullptr) {
    if (outputs[0] != nullptr) mxDestroyArray(outputs[0]);
    mexErrMsgTxt(failure);
  }
  plhs[0] = outputs[0];
  plhs[1] = outputs[1];
}
