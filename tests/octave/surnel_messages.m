% The messages that end a wrong call of surnel, by what went wrong; shared
% by the tests (this file is not itself a test).
function m = surnel_messages()
  m.outputs = 'Invalid number of output variables. Expected 2 LHS vars.';
  m.parameters = 'Invalid number of parameters. Expected 6 parameters.';
  m.rows = 'Invalid input. Expected 3xn matrices';
  m.type = 'Input argument must be of type double.';
  m.full = 'Invalid input. Expected real, full (not sparse) 3xn matrices.';
  m.scalars = 'Invalid input. th, lwbnd, gap and flag must be real, full, non-empty doubles.';
  m.points = 'Invalid input. A point set may hold at most 2147483647 points.';
  m.finite = 'Invalid input. Point coordinates must be finite (no NaN or Inf).';
  m.th_nan = 'Invalid input. The threshold th must not be NaN.';
  m.bound_nan = 'Invalid input. lwbnd and gap must not be NaN.';
  m.memory = 'Out of memory. The point sets are too large for the memory available.';
end
