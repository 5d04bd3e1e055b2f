function rows = bench_register(sizes, repeat, options)
%BENCH_REGISTER  Times surnel_register on synthetic courtyard scan pairs.
%   ROWS = BENCH_REGISTER(SIZES, REPEAT) simulates, for every entry of
%   SIZES (points per scan, about), two scans of one courtyard taken from
%   spots 3.3 m apart and 0.21 m apart in height, the second scanner turned
%   by 0.7 rad, and registers them with surnel_register within bounds of
%   +-5 m horizontally and +-0.5 m vertically, th twice the median point
%   spacing. Each size runs REPEAT times (default 1); the least time is
%   kept. Prints a Markdown table and returns its rows as a struct array;
%   "at the true pose" is surnel's best over the angles at the true
%   translation, for comparison with the count.
%   ROWS = BENCH_REGISTER(SIZES, REPEAT, OPTIONS) passes the cell array
%   OPTIONS of further name-value pairs to surnel_register, e.g.
%   {'Search', 'plain'}.
%   Needs surnel and surnel_register on the path.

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
  [azimuths, elevations] = scan_grid(sizes(size_k));
  seed = 4242 + size_k;
  [A, seed] = simulate_scan(0, [0; 0; 0], azimuths, elevations, 0.0, seed);
  [B, seed] = simulate_scan(true_angle, true_t, azimuths, elevations, 0.37, seed); %#ok<ASGLU>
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

% Rays per scan for about the points asked (a sixth of the rays fall in the
% blind sector, a few hit nothing).
function [azimuths, elevations] = scan_grid(points)
  rays = points * 1.22;
  elevations = max(4, round(sqrt(rays / 20)));
  azimuths = round(rays / elevations);
end

% One scan, in the scanner's own frame, of a courtyard (ground, four walls
% with a gate, six poles, a parked van). The scanner stands at the pose
% (turn, t) relative to the first: a point w of the world (the first
% scanner's frame) appears at R(turn) * w + t, so with b = s * d in its
% own frame it stands at w0 = -R' * t, looking along R' * d. N x 3, the
% rays that hit nothing left out.
function [P, seed] = simulate_scan(turn, t, azimuths, elevations, phase, seed)
  step = 2 * pi / azimuths;
  azimuth = ((0:azimuths - 1) + phase) * step;
  elevation = linspace(-26, 8, elevations) * pi / 180;
  [Az, El] = meshgrid(azimuth, elevation);
  Az = Az(:)';
  El = El(:)';
  d = [cos(El) .* cos(Az); cos(El) .* sin(Az); sin(El)];
  c = cos(turn);
  s = sin(turn);
  Rt = [c -s 0; s c 0; 0 0 1];
  origin = -Rt' * t;
  range = first_hit(origin, Rt' * d);
  range(Az > 150 * pi / 180 & Az < 210 * pi / 180) = NaN;  % blind sector
  [noise, seed] = gaussian(seed, numel(range));
  range = range + 0.01 * noise;
  P = (d .* range)';
  P = P(all(isfinite(P), 2), :);
end

% Distance along each unit direction (columns of d) from origin to the
% first surface; NaN when nothing within 60 m.
function range = first_hit(origin, d)
  height = 1.8 + origin(3);  % above the ground
  top = 4.0 - origin(3);
  range = inf(1, size(d, 2));
  down = d(3, :) < 0;
  range(down) = -height ./ d(3, down);
  walls = [1 14; 1 -11; 2 9; 2 -16];
  for k = 1:size(walls, 1)
    axis = walls(k, 1);
    along = d(axis, :);
    tw = (walls(k, 2) - origin(axis)) ./ along;
    hitpoint = origin + d .* tw;
    other = hitpoint(3 - axis, :);
    gate = axis == 2 && walls(k, 2) == 9;
    inside = ~(gate & other > 2 & other < 6);
    hit = tw > 0 & hitpoint(3, :) <= top & hitpoint(3, :) >= -height & inside;
    range(hit) = min(range(hit), tw(hit));
  end
  poles = [4 3; -5 6; 7 -6; -3 -8; 10 5; -8 -2];
  for k = 1:size(poles, 1)
    cx = poles(k, 1) - origin(1);
    cy = poles(k, 2) - origin(2);
    a = d(1, :).^2 + d(2, :).^2;
    b = d(1, :) * cx + d(2, :) * cy;
    disc = b.^2 - a * (cx^2 + cy^2 - 0.15^2);
    tp = (b - sqrt(max(disc, 0))) ./ a;
    z = tp .* d(3, :);
    hit = disc >= 0 & tp > 0 & z <= 3.0 - origin(3) & z >= -height;
    range(hit) = min(range(hit), tp(hit));
  end
  % A van: the box [1, 6] x [-12, -10] x [0, 2.2] above the ground.
  lo = [1; -12; -1.8] - origin;
  hi = [6; -10; 0.4] - origin;
  t0 = (lo - zeros(3, 1)) ./ d;
  t1 = (hi - zeros(3, 1)) ./ d;
  enter = max(min(t0, t1), [], 1);
  leave = min(max(t0, t1), [], 1);
  hit = enter <= leave & enter > 0;
  range(hit) = min(range(hit), enter(hit));
  range(range > 60 | isinf(range)) = NaN;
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

% The minimal standard generator (Park and Miller): the same numbers in
% MATLAB and Octave.
function [u, seed] = uniform(seed, count)
  u = zeros(1, count);
  for k = 1:count
    seed = mod(16807 * seed, 2147483647);
    u(k) = seed / 2147483647;
  end
end

function [g, seed] = gaussian(seed, count)
  pairs = ceil(count / 2);
  [u, seed] = uniform(seed, 2 * pairs);
  r = sqrt(-2 * log(u(1:2:end)));
  g = [r .* cos(2 * pi * u(2:2:end)), r .* sin(2 * pi * u(2:2:end))];
  g = g(1:count);
end
