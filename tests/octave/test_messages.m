% The four call-shape messages, matched on their text (Octave prefixes the
% function name).
function test_messages()
  X = zeros(3, 2);
  expect_error(@() surnel(X, X, 1, 0, 0), 'Invalid number of output variables. Expected 2 LHS vars.', 1);
  expect_error(@() surnel(X, X, 1, 0, 0), 'Invalid number of parameters. Expected 6 parameters.', 2);
  expect_error(@() surnel(zeros(2, 2), X, 1, 0, 0, 0), 'Invalid input. Expected 3xn matrices', 2);
  expect_error(@() surnel(X, single(X), 1, 0, 0, 0), 'Input argument must be of type double.', 2);
end

function expect_error(call, message, nout)
  try
    if nout == 1
      c = call();
    else
      [c, a] = call();
    end
  catch err
    if isempty(strfind(err.message, message))
      error('expected "%s", got "%s"', message, err.message);
    end
    return;
  end
  error('expected the error "%s"', message);
end
