% Every message of a wrong call, matched on its text (Octave puts the
% function's name before it), and which check wins when several fail.
function test_messages()
  msg = surnel_messages();
  X = [1 0 0; 0 2 1]';
  S = [1 0 0];  % a 1 x 3 row: not 3 x n

  % The call's shape: outputs first, then inputs.
  expect_error(@() surnel(X, X, 1, 0, 0), 1, msg.outputs);
  expect_error(@() surnel(X, X, 1, 0, 0, 0), 0, msg.outputs);
  expect_error(@() surnel(S, X, 1, 0, 0, 0), 1, msg.outputs);
  expect_error(@() surnel(X, X, 1, 0, 0, 0), 3, msg.outputs);
  expect_error(@() surnel(X, X, 1, 0, 0), 2, msg.parameters);
  expect_error(@() surnel(X, X, 1, 0, 0, 0, 0), 2, msg.parameters);
  expect_error(@() surnel(), 2, msg.parameters);

  % Rows before the type, the type before anything newer.
  expect_error(@() surnel(single(zeros(2, 4)), X, 1, 0, 0, 0), 2, msg.rows);
  expect_error(@() surnel(X, zeros(4, 2), 1, 0, 0, 0), 2, msg.rows);
  expect_error(@() surnel(S, X, 1, 0, 0, 0), 2, msg.rows);
  % A 3 x n x k array is not a 3 x n matrix, whatever its class.
  expect_error(@() surnel(zeros(3, 4, 2), X, 1, 0, 0, 0), 2, msg.rows);
  expect_error(@() surnel(X, zeros(3, 1, 2), 1, 0, 0, 0), 2, msg.rows);
  expect_error(@() surnel(single(zeros(3, 4, 2)), X, 1, 0, 0, 0), 2, msg.rows);
  expect_error(@() surnel(single(X), zeros(2, 2), 1, 0, 0, 0), 2, msg.rows);
  expect_error(@() surnel(X, single(X), 1, 0, 0, 0), 2, msg.type);
  expect_error(@() surnel(int32(X), X, 1, 0, 0, 0), 2, msg.type);
  expect_error(@() surnel(X, X > 0, 1, 0, 0, 0), 2, msg.type);
  expect_error(@() surnel(single(X), X, [], 0, 0, 0), 2, msg.type);

  % Sparse or complex point sets.
  expect_error(@() surnel(sparse(X), X, 1, 0, 0, 0), 2, msg.full);
  expect_error(@() surnel(X, complex(X), 1, 0, 0, 0), 2, msg.full);
  expect_error(@() surnel(X, X + 1i, 1, 0, 0, 0), 2, msg.full);
  expect_error(@() surnel(sparse(X), X, [], 0, 0, 0), 2, msg.full);

  % th, lwbnd, gap and flag: real, full, non-empty doubles.
  bad = {[], zeros(1, 0), zeros(0, 1), single(1), int8(1), true, sparse(1), 1 + 2i, ...
         'a', {1}, struct('v', 1)};
  for position = 3:6
    for k = 1:numel(bad)
      args = {X, X, 1, 0, 0, 0};
      args{position} = bad{k};
      expect_error(@() surnel(args{:}), 2, msg.scalars, ...
                   sprintf('input %d, case %d', position, k));
    end
  end
  expect_error(@() surnel(X, [X [NaN; 0; 0]], [], 0, 0, 0), 2, msg.scalars);

  % Coordinates must be finite: wherever the bad value sits.
  for value = [NaN, Inf, -Inf]
    for place = [1 2 3 6]
      bad_points = X;
      bad_points(place) = value;
      expect_error(@() surnel(bad_points, X, 1, 0, 0, 0), 2, msg.finite);
      expect_error(@() surnel(X, bad_points, 1, 0, 0, 0), 2, msg.finite);
    end
  end
  expect_error(@() surnel([X [NaN; 0; 0]], X, NaN, 0, 0, 0), 2, msg.finite);

  % NaN threshold, lower bound or gap.
  expect_error(@() surnel(X, X, NaN, 0, 0, 0), 2, msg.th_nan);
  expect_error(@() surnel(X, X, NaN, NaN, 0, 0), 2, msg.th_nan);
  expect_error(@() surnel(X, X, 1, NaN, 0, 0), 2, msg.bound_nan);
  expect_error(@() surnel(X, X, 1, 0, NaN, 1), 2, msg.bound_nan);

  % After all these the extension still answers.
  [c, a] = surnel(X, [0 1 0; -2 0 1]', 0.1, 0, 0, 1);
  assert(c == 2 && abs(a - pi / 2) < 0.05, 'count %g, angle %g after the errors', c, a);
end

function expect_error(call, nout, message, what)
  if nargin < 4
    what = func2str(call);
  end
  try
    switch nout
      case 0
        call();
      case 1
        c = call(); %#ok<NASGU>
      case 2
        [c, a] = call(); %#ok<ASGLU>
      otherwise
        [c, a, b] = call(); %#ok<ASGLU>
    end
  catch err
    if isempty(strfind(err.message, message))
      error('%s: expected "%s", got "%s"', what, message, err.message);
    end
    return;
  end
  error('%s: expected the error "%s"', what, message);
end
