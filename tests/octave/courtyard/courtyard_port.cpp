// [X, Y] = courtyard_port(azimuths, elevations): the scan pair of
// bench/courtyard.h as two 3 x n matrices, for the check that the C++ port
// draws the scans of matlab/surnel_courtyard.m.
#include <cstring>
#include <vector>

#include "courtyard.h"
#include "mex.h"

namespace {

mxArray* as_matrix(const std::vector<double>& points) {
  const mwSize n = static_cast<mwSize>(points.size() / 3);
  mxArray* matrix = mxCreateDoubleMatrix(3, n, mxREAL);
  if (!points.empty()) std::memcpy(mxGetPr(matrix), points.data(), points.size() * sizeof(double));
  return matrix;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2 || nlhs > 2) mexErrMsgTxt("Use: [X, Y] = courtyard_port(azimuths, elevations).");
  courtyard::Grid grid;
  grid.azimuths = static_cast<long long>(mxGetScalar(prhs[0]));
  grid.elevations = static_cast<long long>(mxGetScalar(prhs[1]));
  const courtyard::Pair pair = courtyard::make_pair(grid);
  plhs[0] = as_matrix(pair.X);
  if (nlhs > 1) plhs[1] = as_matrix(pair.Y);
}
