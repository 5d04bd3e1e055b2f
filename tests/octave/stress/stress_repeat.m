% calls (default 1000) calls of the extension in this one Octave process,
% alternating the two search variants, with a wrong call (caught) every
% tenth time: every result must equal the first one bit for bit, and the
% resident memory after the calls must not exceed the one after a warm-up
% by more than margin_kb (default 4096).
function stress_repeat(calls, margin_kb)
  if nargin < 1
    calls = 1000;
  end
  if nargin < 2
    margin_kb = 4096;
  end
  [X, Y] = stress_scene(5000, 2);
  th = 0.05;
  reference = zeros(2, 2);
  for flag = [0 1]
    [count, angle] = surnel(X, Y, th, 0, 0, flag);
    reference(flag + 1, :) = [count, angle];
  end
  % The warm-up lets the interpreter and the allocator settle.
  for k = 1:100
    one_call(X, Y, th, k, reference);
  end
  before = vmrss_kb();
  tic;
  for k = 1:calls
    one_call(X, Y, th, k, reference);
    if k == calls / 2
      middle = vmrss_kb();
    end
  end
  seconds = toc;
  after = vmrss_kb();
  printf(['stress_repeat: %d calls in %.2f s; VmRSS %d kB after warm-up, %d kB half way, ' ...
          '%d kB at the end (%+d kB)\n'], calls, seconds, before, middle, after, after - before);
  if after - before > margin_kb
    error('stress_repeat: resident memory grew by %d kB over %d calls', after - before, calls);
  end
end

function one_call(X, Y, th, k, reference)
  flag = mod(k, 2);
  [count, angle] = surnel(X, Y, th, 0, 0, flag);
  expected = reference(flag + 1, :);
  if count != expected(1) || typecast(angle, 'uint64') != typecast(expected(2), 'uint64')
    error('stress_repeat: call %d gave %d, %.17g instead of %d, %.17g', k, count, angle, ...
          expected(1), expected(2));
  end
  if mod(k, 10) == 0
    try
      [~, ~] = surnel(X, single(Y), th, 0, 0, flag);
      error('stress_repeat: a single-precision Y was accepted');
    catch err
      if isempty(strfind(err.message, 'Input argument must be of type double.'))
        rethrow(err);
      end
    end
  end
end

function kb = vmrss_kb()
  status = fileread('/proc/self/status');
  token = regexp(status, 'VmRSS:\s*(\d+)\s*kB', 'tokens', 'once');
  kb = str2double(token{1});
end
