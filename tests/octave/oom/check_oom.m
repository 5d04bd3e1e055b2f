% Out of memory in a real host: calls that cannot get the memory they need
% end with an error (surnel_align's with the identifier surnel:outOfMemory),
% and the same Octave process goes on to run normal calls with the same
% results as before. The caller puts surnel and matlab/ on the path.
%
% The process lowers its own address-space limit (soft RLIMIT_AS, through
% util-linux prlimit) to its size at that moment plus a margin, so the
% check does not depend on how much Octave maps at start-up on a given
% machine. Exits non-zero when a check fails; an abort of the extension
% ends the process with a signal instead.
function check_oom()
  passed = 0;
  failed = 0;
  MiB = 2^20;

  [xs, ys, ths] = exact_scene();
  [c_small, a_small] = surnel(xs, ys, ths, 0, 0, 0);
  [passed, failed] = report(c_small == columns(xs) && ...
                            matched_at(xs, ys, ths, a_small) == columns(xs), ...
                            sprintf('small scene: count %d at angle %.6f matches every point', ...
                                    c_small, a_small), passed, failed);

  % A host allocation that cannot be had: the thresholds alone need 160 MB,
  % so Octave's mxMalloc fails and raises its own error.
  xb = zeros(3, 2e7);
  yb = zeros(3, 1);
  base = vm_bytes();
  printf('process size before the first limit: %d MiB\n', round(base / MiB));
  set_soft_limit(base + 32 * MiB);
  [ok, message] = expect_out_of_memory(@() surnel(xb, yb, 0.1, 0, 0, 0));
  [passed, failed] = report(ok, ['host allocation fails: ' message], passed, failed);
  set_soft_limit(Inf);
  clear xb yb;

  % Heap allocations that cannot be had, with a margin of 96 MB: the sweep
  % of the first scene would need more than 1 GB for its interval sets
  % (the initial lower bound equals the point count, so a sweep that did
  % succeed would end the call at once); the match-list search of the
  % second would hold over 200 MB.
  [xh, yh, thh] = sweep_scene();
  [xl, yl, thl] = search_scene();
  [xm, ym, thm] = medium_scene();
  base = vm_bytes();
  printf('process size before the second limit: %d MiB\n', round(base / MiB));
  set_soft_limit(base + 96 * MiB);
  [ok, message] = expect_out_of_memory(@() surnel(xh, yh, thh, columns(xh), 0, 0));
  [passed, failed] = report(ok, ['the sweep runs out (flag 0): ' message], passed, failed);
  [ok, message] = expect_out_of_memory(@() surnel(xl, yl, thl, 0, 0, 1));
  [passed, failed] = report(ok, ['the search runs out (flag 1): ' message], passed, failed);
  % The same sweep under surnel_align: surnel's error raised again, its
  % message as it is, with the identifier surnel:outOfMemory.
  try
    surnel_align(xh', yh', thh, 'LowerBound', columns(xh), 'Refine', false);
    id = '';
    message = 'no error';
  catch err
    id = err.identifier;
    message = err.message;
  end
  ok = (~isempty(strfind(message, 'Out of memory')) && strcmp(id, 'surnel:outOfMemory')) || ...
       ~isempty(strfind(message, 'failed to allocate'));
  [passed, failed] = report(ok, sprintf('surnel_align runs out: %s (%s)', message, id), ...
                            passed, failed);

  % Still under the limit: the medium call needs about 55 MB, more than half
  % the margin, so it runs only if the failed calls gave their memory back.
  try
    [c_medium, a_medium] = surnel(xm, ym, thm, 0, 0, 1);
    what = sprintf('medium scene (%d points) after the failures: count %d at angle %.6f', ...
                   columns(xm), c_medium, a_medium);
    [passed, failed] = report(c_medium >= columns(ym), what, passed, failed);
  catch err
    c_medium = -1;
    a_medium = -1;
    [passed, failed] = report(false, ['medium scene after the failures: ' err.message], ...
                              passed, failed);
  end
  [c, a] = surnel(xs, ys, ths, 0, 0, 0);
  [passed, failed] = report(c == c_small && a == a_small, ...
                            sprintf('small scene after the failures: count %d at angle %.6f', ...
                                    c, a), passed, failed);

  % Without the limit the medium call gives the same answer.
  set_soft_limit(Inf);
  printf('process size after the calls: %d MiB\n', round(vm_bytes() / MiB));
  [c, a] = surnel(xm, ym, thm, 0, 0, 1);
  [passed, failed] = report(c == c_medium && a == a_medium, ...
                            sprintf('medium scene without the limit: count %d at angle %.6f', ...
                                    c, a), passed, failed);

  printf('%d passed, %d failed\n', passed, failed);
  if failed > 0
    exit(1);
  end
end

% 40 points and the same points turned by 0.7 rad.
function [x, y, th] = exact_scene()
  rand('state', 7);
  x = [rand(2, 40) * 4 - 2; rand(1, 40) - 0.5];
  c = cos(0.7);
  s = sin(0.7);
  y = [c * x(1, :) - s * x(2, :); s * x(1, :) + c * x(2, :); x(3, :)];
  th = 0.05;
end

% 300,000 points (about 55 MB of work in the call) and 200 of them turned
% by 1.3 rad: much memory, an easy search.
function [x, y, th] = medium_scene()
  rand('state', 11);
  x = rand(3, 3e5) * 2 - 1;
  c = cos(1.3);
  s = sin(1.3);
  p = x(:, 1:200);
  y = [c * p(1, :) - s * p(2, :); s * p(1, :) + c * p(2, :); p(3, :)];
  th = 0.01;
end

% 1,000 and 40,000 points on the unit circle with tiny arcs: every pair
% meets, nearly each in an interval of its own (4 * 10^7 intervals).
function [x, y, th] = sweep_scene()
  rand('state', 13);
  ax = rand(1, 1000) * 2 * pi;
  ay = rand(1, 40000) * 2 * pi;
  x = [cos(ax); sin(ax); zeros(1, 1000)];
  y = [cos(ay); sin(ay); zeros(1, 40000)];
  th = 1e-5;
end

% 200,000 points on the unit circle, each matching one point of y over
% half the circle: counts near half everywhere, so the search keeps many
% open regions, each with a list of some 10^5 points.
% 2000 and 1999 points spaced evenly on one ring: the pairs' arcs, tiny
% and 2 pi / (2000 * 1999) apart, never overlap, so no angle matches two
% points, while every region wider than their spacing meets many sets.
% The search keeps millions of such regions open at once: some 150 MB of
% states beyond 64 MB of sets and index.
function [x, y, th] = search_scene()
  a = (0:1999) * (2 * pi / 2000);
  b = (0:1998) * (2 * pi / 1999);
  x = [10 * cos(a); 10 * sin(a); zeros(1, 2000)];
  y = [10 * cos(b); 10 * sin(b); zeros(1, 1999)];
  th = 1e-6;
end

% Points of x that, turned by angle, lie within th of some point of y
% (with a little slack for the single-precision arc ends).
function count = matched_at(x, y, th, angle)
  c = cos(angle);
  s = sin(angle);
  xr = [c * x(1, :) - s * x(2, :); s * x(1, :) + c * x(2, :); x(3, :)];
  count = 0;
  for i = 1:columns(xr)
    d = sqrt(min(sum((y - xr(:, i)) .^ 2, 1)));
    count = count + (d <= th * (1 + 1e-5));
  end
end

function [ok, message] = expect_out_of_memory(call)
  try
    [c, a] = call();
    ok = false;
    message = sprintf('no error (count %d, angle %g)', c, a);
  catch err
    message = err.message;
    ok = ~isempty(strfind(message, 'Out of memory')) || ...
         ~isempty(strfind(message, 'failed to allocate'));
  end
end

function [passed, failed] = report(ok, what, passed, failed)
  if ok
    printf('PASS %s\n', what);
    passed = passed + 1;
  else
    printf('FAIL %s\n', what);
    failed = failed + 1;
  end
end

function text = read_proc(name)
  fid = fopen(name, 'r');
  text = fread(fid, Inf, 'char=>char')';
  fclose(fid);
end

function bytes = vm_bytes()
  t = regexp(read_proc('/proc/self/status'), 'VmSize:\s*(\d+) kB', 'tokens', 'once');
  bytes = str2double(t{1}) * 1024;
end

% Sets the soft address-space limit of this process (Inf: none) and makes
% sure it took.
function set_soft_limit(bytes)
  if isinf(bytes)
    value = 'unlimited';
  else
    value = sprintf('%d', round(bytes));
  end
  [status, out] = system(sprintf('prlimit --pid %d --as=%s:', getpid(), value));
  if status ~= 0
    error('prlimit failed: %s', out);
  end
  t = regexp(read_proc('/proc/self/limits'), 'Max address space\s+(\S+)', 'tokens', 'once');
  if isempty(t) || ~strcmp(t{1}, value)
    error('the address-space limit did not take');
  end
end
