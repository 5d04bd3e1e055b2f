// [count, angle] = exact_count(X, Y, th): the exact best turn about z of
// bench/exact_baseline.h as a MEX function, so that the Octave benchmark of
// surnel_register can time one exact yaw-only call on the same clouds with
// code that shares nothing with the extension. X and Y are 3 x n doubles.
#include "exact_baseline.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 3 || nlhs > 2) mexErrMsgTxt("exact_count(X, Y, th): three inputs, two outputs.");
  for (int k = 0; k < 2; ++k) {
    if (!mxIsDouble(prhs[k]) || mxIsComplex(prhs[k]) || mxGetM(prhs[k]) != 3) {
      mexErrMsgTxt("exact_count: X and Y must be real 3 x n double matrices.");
    }
  }
  if (!mxIsDouble(prhs[2]) || mxGetNumberOfElements(prhs[2]) != 1) {
    mexErrMsgTxt("exact_count: th must be a double scalar.");
  }
  const exact::Result result =
      exact::maximum(mxGetPr(prhs[0]), static_cast<long long>(mxGetN(prhs[0])), mxGetPr(prhs[1]),
                     static_cast<long long>(mxGetN(prhs[1])), mxGetScalar(prhs[2]));
  plhs[0] = mxCreateDoubleScalar(result.count);
  if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(result.angle);
}
