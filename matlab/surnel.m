function varargout = surnel(varargin)
%SURNEL  Rotation about the z axis that best aligns two 3-D point sets.
%   [COUNT, ANGLE] = SURNEL(X, Y, TH, LWBND, GAP, FLAG) finds the rotation
%   about the z axis that brings the most points of X within the distance
%   TH of some point of Y. COUNT is that number of points and ANGLE the
%   rotation in radians. The search is a global, best-first branch and
%   bound over intervals of angles in [0, 2*pi]; with GAP = 0 the count is
%   the exact maximum over all angles.
%
%   SURNEL_ALIGN is the function to start with: it takes point clouds as
%   they come (N x 3 lists, M x N x 3 organised scans, single precision,
%   NaN for rays that returned nothing), checks its arguments with error
%   identifiers, has name-value options and returns the rotation matrix.
%   SURNEL is the MEX function it calls, for callers that hold 3 x n
%   finite doubles already.
%
%   Arguments
%     X      3 x n real double matrix, one point (x; y; z) per column: the
%            set to rotate. Full (not sparse), every coordinate finite.
%     Y      3 x m real double matrix: the reference set, likewise.
%     TH     the distance threshold, in the unit of the points. A point of X
%            is matched when, turned by the angle, it lies within TH of
%            some point of Y. Must not be NaN.
%     LWBND  a count already known to be reachable; 0 when none is known.
%            When no angle beats it, SURNEL returns LWBND itself as COUNT
%            and pi as ANGLE.
%     GAP    stopping gap: the search stops once no open interval of
%            angles can match more than COUNT + GAP points. 0 gives the
%            exact best; a larger gap stops sooner with a count at most GAP
%            below the best.
%     FLAG   0 runs the plain search; any other value (NaN included) runs
%            the search with match lists, which keeps with every interval
%            the points that can still match in it. For GAP >= 0 both give
%            the same COUNT and ANGLE, in about the same time and memory:
%            both answer their bounds from one index of all interval
%            ends (the match-list search keeps its lists only when that
%            index does not fit in memory).
%     TH, LWBND, GAP and FLAG are real, full, non-empty double arrays, of
%     which only the first element is read. LWBND and GAP are truncated
%     toward zero to int32; values beyond the int32 range saturate to it.
%
%   Results
%     COUNT  the number of points of X matched at ANGLE (a double scalar
%            holding an integer).
%     ANGLE  the rotation in radians, in [0, 2*pi], counter-clockwise about
%            the z axis seen from +z: it turns X onto Y, so that
%              R = [cos(ANGLE) -sin(ANGLE) 0; sin(ANGLE) cos(ANGLE) 0; 0 0 1];
%            makes R * X line up with Y. It is the centre of the interval
%            of angles in which COUNT was reached.
%
%   Progress lines
%     A long search writes progress lines to the process's standard output
%     (the terminal that MATLAB or Octave was started from, not
%     necessarily the Command Window):
%       bnb: I lwbnd L upbnd U tablesize S
%           the plain search, every 1,000,000 iterations;
%       bnb ml: I lwbnd L upbnd U table size S state [A B]
%           the match-list search, every 100,000 iterations.
%     I is the iteration, L the best count found so far, U the upper bound
%     of the interval of angles just taken (the highest of all open ones),
%     S the number of open intervals and [A B] that interval in radians.
%     The search ends when U - L <= GAP or when no interval is left.
%
%   Errors
%     A wrong call ends with one of these messages and returns nothing:
%       Invalid number of output variables. Expected 2 LHS vars.
%           (ask for both: [count, angle] = surnel(...))
%       Invalid number of parameters. Expected 6 parameters.
%       Invalid input. Expected 3xn matrices
%           (X or Y does not have 3 rows, or has more than two
%           dimensions; an N x 3 list of points is X.')
%       Input argument must be of type double.
%           (X or Y is not a double array)
%       Invalid input. Expected real, full (not sparse) 3xn matrices.
%       Invalid input. th, lwbnd, gap and flag must be real, full, non-empty doubles.
%       Invalid input. A point set may hold at most 2147483647 points.
%       Invalid input. Point coordinates must be finite (no NaN or Inf).
%           (scans that mark missing returns with NaN: drop those columns,
%           X = X(:, all(isfinite(X), 1)))
%       Invalid input. The threshold th must not be NaN.
%       Invalid input. lwbnd and gap must not be NaN.
%       Out of memory. The point sets are too large for the memory available.
%           (the call released what it took; the session goes on)
%     The checks run in this order; the first that fails gives the message.
%
%   Example
%     X = [1 0 0; 0 2 1]';       % two points
%     Y = [0 1 0; -2 0 1]';      % the same two, turned by pi/2
%     [count, angle] = surnel(X, Y, 0.1, 0, 0, 0)
%     % count = 2, angle close to pi/2 (1.5708)
%
%   The MEX file is built by pkg install (the Octave package) or, from the
%   source tree, by build_surnel; example_surnel registers a synthetic
%   pair of laser scans.
%
%   See also SURNEL_ALIGN, SURNEL_REGISTER, SURNEL_READ, SURNEL_SHOW,
%   EXAMPLE_SURNEL.

% This file carries the help text. Beside the built MEX file, the MEX file
% is what runs; this code runs only when it has not been built.
error('surnel:notBuilt', ...
      'surnel: the MEX file is not built here; run build_surnel first.');

%!test
%! % Two points turned by pi/2: both searches match both.
%! X = [1 0 0; 0 2 1]';
%! Y = [0 1 0; -2 0 1]';
%! for flag = [0 1]
%!   [c, a] = surnel(X, Y, 0.1, 0, 0, flag);
%!   assert (c, 2);
%!   assert (abs (a - pi / 2) < 0.05);
%! end
%!test
%! % Nothing beats the lower bound: the count is the bound and the angle pi.
%! [c, a] = surnel([1 0 0]', [0 1 0]', 0.1, 5, 0, 1);
%! assert ([c, a], [5, pi]);
%!test
%! % An empty set matches nothing.
%! [c, a] = surnel(zeros(3, 0), [0 1 0]', 0.1, 0, 0, 0);
%! assert ([c, a], [0, pi]);
%!error <Expected 2 LHS vars> c = surnel([1 0 0]', [0 1 0]', 0.1, 0, 0, 1);
%!error <Expected 6 parameters> [c, a] = surnel([1 0 0]', [0 1 0]', 0.1, 0, 0);
%!error <Expected 3xn matrices> [c, a] = surnel([1 0 0; 0 1 0], [0 1 0]', 0.1, 0, 0, 1);
%!error <Expected 3xn matrices> [c, a] = surnel(zeros(3, 4, 2), [0 1 0]', 0.1, 0, 0, 1);
%!error <must be of type double> [c, a] = surnel(single([1 0 0]'), [0 1 0]', 0.1, 0, 0, 1);
%!error <must be finite> [c, a] = surnel([NaN 0 0]', [0 1 0]', 0.1, 0, 0, 1);
