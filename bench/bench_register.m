function rows = bench_register(sizes, repeat, options)
%BENCH_REGISTER  Times surnel_register on synthetic courtyard scan pairs.
%   ROWS = BENCH_REGISTER(SIZES, REPEAT) simulates, for every entry of
%   SIZES (points per scan, about), two scans of one courtyard
%   (surnel_courtyard) taken from spots 3.3 m apart and 0.21 m apart in
%   height, the second scanner turned by 0.7 rad, and registers them with
%   surnel_register within bounds of +-5 m horizontally and +-0.5 m
%   vertically, th twice the median point spacing. Each size runs REPEAT
%   times (default 1); the least time is kept. Prints a Markdown table and
%   returns its rows as a struct array; "at the true pose" is surnel's best
%   over the angles at the true translation, for comparison with the count.
%   ROWS = BENCH_REGISTER(SIZES, REPEAT, OPTIONS) passes the cell array
%   OPTIONS of further name-value pairs to surnel_register, e.g.
%   {'Search', 'plain'}.
%   Needs surnel, surnel_register and surnel_courtyard on the path.

if nargin < 1
  sizes = [2000 5000 20000];
end
if nargin < 2
  repeat = 1;
end
if nargin < 3
  options = {};
end
true_angle = 0.7;
true_t = [2.7; -1.9; 0.21];
bounds = [-5 5; -5 5; -0.5 0.5];

rows = struct('points', {}, 'n', {}, 'm', {}, 'th', {}, 'seconds', {}, 'boxes', {}, ...
              'calls', {}, 'count', {}, 'certificate', {}, 'true_count', {}, 't_error', {}, ...
              'angle_error', {});
for size_k = 1:numel(sizes)
  [A, B] = surnel_courtyard('Angle', true_angle, 'Translation', true_t, ...
                            'Grid', scan_grid(sizes(size_k)), 'Seed', 4242 + size_k, ...
                            'Layout', 'list');
  th = 2 * median_spacing(A);
  best_seconds = inf;
  for run = 1:repeat
    started = tic;
    [R, t, count, info] = surnel_register(A, B, th, 'TranslationBounds', bounds, options{:});
    best_seconds = min(best_seconds, toc(started));
  end
  % The best over the angles at the true translation: the search's count
  % may sit below it (T is a cell centre), its certificate may not.
  [true_count, ~] = surnel(A', B' - true_t, th, 0, 0, 1);
  angle = atan2(R(2, 1), R(1, 1));
  angle_error = angle - true_angle;
  angle_error = angle_error - 2 * pi * round(angle_error / (2 * pi));
  row = struct('points', sizes(size_k), 'n', size(A, 1), 'm', size(B, 1), 'th', th, ...
               'seconds', best_seconds, 'boxes', info.boxes, 'calls', info.calls, ...
               'count', count, 'certificate', info.certificate, 'true_count', true_count, ...
               't_error', norm(t - true_t), 'angle_error', angle_error);
  rows(end + 1) = row; %#ok<AGROW>
  fprintf(2, 'bench_register: %d x %d points done in %.1f s\n', row.n, row.m, row.seconds);
end

fprintf(['| points (A x B) | th (m) | seconds | boxes | surnel calls | count | certificate | ' ...
         'gap | at the true pose | translation error (m) | angle error (deg) |\n']);
fprintf('|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:numel(rows)
  r = rows(k);
  fprintf('| %d x %d | %.3f | %.1f | %d | %d | %d | %d | %d | %d | %.3f | %+.3f |\n', r.n, ...
          r.m, r.th, r.seconds, r.boxes, r.calls, r.count, r.certificate, ...
          r.certificate - r.count, r.true_count, r.t_error, r.angle_error * 180 / pi);
end
end

% [azimuths elevations] for about the points asked per scan (a sixth of
% the rays fall in the blind sector, a few hit nothing), about 20 azimuth
% steps per elevation row.
function grid = scan_grid(points)
  rays = points * 1.22;
  elevations = max(4, round(sqrt(rays / 20)));
  grid = [round(rays / elevations), elevations];
end

% The median distance from a point of the scan to its nearest neighbour
% (over at most 2,000 points, spread evenly).
function spacing = median_spacing(P)
  picks = unique(round(linspace(1, size(P, 1), min(2000, size(P, 1)))));
  nearest = zeros(numel(picks), 1);
  for k = 1:numel(picks)
    d2 = sum((P - P(picks(k), :)).^2, 2);
    d2(picks(k)) = inf;
    nearest(k) = sqrt(min(d2));
  end
  spacing = median(nearest);
end
