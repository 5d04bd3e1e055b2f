function rows = bench_register(sizes, repeat, options, threads, pair, dump)
%BENCH_REGISTER  Times surnel_register on synthetic scan pairs.
%   ROWS = BENCH_REGISTER(SIZES, REPEAT) registers, for every entry of
%   SIZES, a pair of scans and prints a Markdown table: per scene and per
%   number of threads the time, its ratio to one exact yaw-only call on
%   the same clouds (exact_count, the independent baseline of
%   bench/exact_baseline.h), the errors of t and of the turn, the count,
%   the certificate, the boxes and the calls. SIZES entries:
%     a number   a courtyard pair of about that many points per scan: two
%                scans taken 3.3 m apart and 0.21 m apart in height, the
%                second turned by 0.7 rad; bounds +-5 m, +-5 m, +-0.5 m; th
%                twice the median point spacing;
%     -1         a street seen by a vehicle LiDAR (24 beams), thinned on a
%                0.1 m grid, th 0.1 m, bounds +-1, +-1, +-0.2 m;
%     -2         an object on a turntable scanned at millimetre spacing,
%                thinned on a 2 mm grid, th 2 mm, bounds +-6 cm, +-6 cm,
%                +-0.5 cm;
%     -3         a built area (surnel_courtyard's 'built' scene: walls,
%                pillars, cars, trees, poles and ground) scanned on
%                1800 x 32 rays, the second scan 6.7 m away and turned by
%                1.9 rad; th 0.1 m, 'GridStep' th, 'HeightRange' [-1.5 Inf]
%                (about 16,000 points per scan), bounds +-15, +-15, +-1 m;
%     -4         the same area, the second scan 1.3 m away, bounds +-2,
%                +-2, +-1 m;
%     -5         the courtyard pair of 5,000 points with tilted scanners
%                (roll 1 and pitch 0.5 degrees for the first, roll 8 and
%                pitch -5 for the second, as hand-held), registered with
%                'Level', true and 'HeightRange', [-1.5 Inf]; the exact
%                call runs on the two scans levelled by their true tilts.
%   The rotation error is that of the whole rotation; the yaw error that
%   of the heading of R's x axis.
%   PAIR (optional) names a folder holding a pair of scans as a user would
%   try one: source.ply, target.ply and T_target_source.txt (4 x 4, target
%   = T * source); it gets a row of its own, with the README's recipe for
%   real scans (th 0.1 m, 'GridStep' th, 'HeightRange' [-1.2 Inf], rays
%   with no return at (0, 0, 0) dropped) and bounds +-15, +-15, +-1 m.
%   Each registration runs REPEAT times (default 1); the least time is
%   kept. Every point is searched ('GridStep', 0), as before thinning
%   became surnel_register's default, unless the scene says otherwise.
%   OPTIONS, a cell array of further name-value pairs, goes to
%   surnel_register after those (so it may give 'GridStep' too); THREADS
%   lists the thread counts (default [1 nproc]).
%   DUMP (optional) names a folder to which each scene's clouds are written
%   as the search sees them (thinned and in the band; not for the tilted
%   scene, which is levelled first) in place of registering them: k.txt
%   (the scene's name, th, the bounds) and k_A.bin, k_B.bin (3 x n
%   doubles), for bench/certificate_bench.cpp (scripts/bench-certificate).
%   Needs surnel, surnel_translation, exact_count, surnel_register and
%   surnel_courtyard on the path.

if nargin < 1
  sizes = [2000 5000 20000 -1 -2 -5];
end
if nargin < 2
  repeat = 1;
end
if nargin < 3
  options = {};
end
if nargin < 4
  threads = unique([1 nproc()]);
end
if nargin < 5
  pair = '';
end
if nargin < 6
  dump = '';
end
kinds = num2cell(sizes);
if ~isempty(pair)
  kinds{end + 1} = pair;
end

rows = struct('scene', {}, 'n', {}, 'm', {}, 'th', {}, 'threads', {}, 'seconds', {}, ...
              'exact', {}, 'boxes', {}, 'calls', {}, 'count', {}, 'certificate', {}, 'search_count', {}, ...
              'true_count', {}, 't_error', {}, 'angle_error', {}, 'rotation_error', {}, ...
              'runner_up', {}, 'runner_up_bound', {});
for size_k = 1:numel(kinds)
  [A, B, th, bounds, true_angle, true_t, scene, scene_options, true_R, level] = ...
      make_scene(kinds{size_k}, size_k);
  if ~isempty(dump)
    dump_scene(fullfile(dump, sprintf('%d', size_k)), scene, th, bounds, ...
               thinned(A, scene_options)', thinned(B, scene_options)');
    continue;
  end
  % One exact yaw-only call on the same clouds (levelled by their true
  % tilts and cut to the same band when tilted), at the true translation.
  if isempty(level)
    level = {thinned(A, scene_options)', thinned(B, scene_options)' - true_t};
  end
  exact_seconds = inf;
  for run = 1:5
    started = tic;
    true_count = exact_count(level{1}, level{2}, th);
    exact_seconds = min(exact_seconds, toc(started));
  end
  for k = 1:numel(threads)
    best_seconds = inf;
    for run = 1:repeat
      started = tic;
      [R, t, count, info] = surnel_register(A, B, th, 'TranslationBounds', bounds, ...
                                            'Threads', threads(k), 'GridStep', 0, ...
                                            scene_options{:}, options{:});
      best_seconds = min(best_seconds, toc(started));
    end
    angle = atan2(R(2, 1), R(1, 1));
    rotation_error = acos(min(1, (trace(R' * true_R) - 1) / 2));
    angle_error = angle - true_angle;
    angle_error = angle_error - 2 * pi * round(angle_error / (2 * pi));
    row = struct('scene', scene, 'n', info.points(1), 'm', info.points(2), 'th', th, ...
                 'threads', threads(k), 'seconds', best_seconds, 'exact', exact_seconds, ...
                 'boxes', info.boxes, 'calls', info.calls, 'count', count, ...
                 'certificate', info.certificate, 'search_count', info.search_count, ...
                 'true_count', true_count, ...
                 't_error', norm(t - true_t), 'angle_error', angle_error, ...
                 'rotation_error', rotation_error, 'runner_up', info.runner_up.count, ...
                 'runner_up_bound', info.runner_up.bound);
    rows(end + 1) = row; %#ok<AGROW>
    fprintf(2, 'bench_register: %s, %d x %d points, %d threads: %.2f s\n', scene, row.n, ...
            row.m, row.threads, row.seconds);
  end
end

if ~isempty(dump)
  return;
end
fprintf(['| scene | points (A x B) | th (m) | threads | seconds | exact call (ms) | ratio | ' ...
         't error (m) | yaw error (deg) | rotation error (deg) | count | at the true pose | ' ...
         'certificate | certificate / search count | boxes | calls | runner-up (count, bound) |\n']);
fprintf('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:numel(rows)
  r = rows(k);
  fprintf(['| %s | %d x %d | %.4g | %d | %.2f | %.1f | %.0f | %.4f | %+.3f | %.3f | %d | ' ...
           '%d | %d | %.3f | %d | %d | %d, %d |\n'], r.scene, r.n, r.m, r.th, r.threads, ...
          r.seconds, 1000 * r.exact, r.seconds / r.exact, r.t_error, r.angle_error * 180 / pi, ...
          r.rotation_error * 180 / pi, r.count, r.true_count, r.certificate, ...
          r.certificate / max(1, r.search_count), r.boxes, r.calls, r.runner_up, r.runner_up_bound);
end
end

% The clouds (N x 3), th, the bounds and the true pose of one scene, the
% scene's own options, and the clouds of the exact call when they are not
% the clouds thinned as the options say (3 x n, B's moved back by the true
% translation; levelled and cut to the band when tilted).
function [A, B, th, bounds, true_angle, true_t, scene, options, true_R, level] = ...
    make_scene(kind, k)
  options = {};
  level = {};
  true_R = [];
  if ischar(kind)
    [A, B, true_angle, true_t] = read_pair(kind);
    th = 0.1;
    bounds = [-15 15; -15 15; -1 1];
    options = {'GridStep', th, 'HeightRange', [-1.2 Inf]};
    scene = sprintf('pair %s, +-15 m', kind);
  elseif kind == -3 || kind == -4
    true_angle = 1.9;
    th = 0.1;
    options = {'GridStep', th, 'HeightRange', [-1.5 Inf]};
    if kind == -3
      true_t = [4.1; -5.3; 0.12];
      bounds = [-15 15; -15 15; -1 1];
    else
      true_t = [0.9; -0.9; 0.12];
      bounds = [-2 2; -2 2; -1 1];
    end
    [A, B] = surnel_courtyard('Angle', true_angle, 'Translation', true_t, 'Grid', [1800 32], ...
                              'Seed', 4242 + k, 'Layout', 'list', 'Scene', 'built');
    scene = sprintf('built area, %.1f m apart, +-%g m', norm(true_t), bounds(1, 2));
  elseif kind == -5
    true_angle = 0.7;
    bounds = [-5 5; -5 5; -0.5 0.5];
    d = pi / 180;
    [A, B, pose] = surnel_courtyard('Angle', true_angle, 'Translation', [2.7; -1.9; 0.21], ...
                                    'Grid', scan_grid(5000), 'Seed', 4242 + k, ...
                                    'Roll', [1 8] * d, 'Pitch', [0.5 -5] * d, 'Layout', 'list');
    true_t = pose.t;
    true_R = pose.R;
    true_angle = atan2(true_R(2, 1), true_R(1, 1));
    X = pose.tilt1 * A';
    Y = pose.tilt2 * B' - pose.tilt2 * true_t;
    level = {X(:, X(3, :) >= -1.5), Y(:, Y(3, :) >= -1.5 - pose.tilt2(3, :) * true_t)};
    th = 2 * median_spacing(A);
    options = {'Level', true, 'HeightRange', [-1.5 Inf]};
    scene = 'courtyard 5000, tilted 8 deg';
  elseif kind > 0
    true_angle = 0.7;
    true_t = [2.7; -1.9; 0.21];
    bounds = [-5 5; -5 5; -0.5 0.5];
    [A, B] = surnel_courtyard('Angle', true_angle, 'Translation', true_t, ...
                              'Grid', scan_grid(kind), 'Seed', 4242 + k, 'Layout', 'list');
    th = 2 * median_spacing(A);
    scene = sprintf('courtyard %d', kind);
  elseif kind == -1
    true_angle = 0.05;
    true_t = [0.62; -0.31; 0.04];
    bounds = [-1 1; -1 1; -0.2 0.2];
    seed = 5151;
    [A, seed] = street_scan(0, [0; 0; 0], 0.0, seed);
    [B, seed] = street_scan(true_angle, true_t, 0.41, seed); %#ok<ASGLU>
    A = grid_thin(A, 0.1);
    B = grid_thin(B, 0.1);
    th = 0.1;
    scene = 'street LiDAR (synthetic)';
  else
    true_angle = 0.4;
    true_t = [0.021; -0.013; 0.002];
    bounds = [-0.06 0.06; -0.06 0.06; -0.005 0.005];
    seed = 6161;
    [A, seed] = turntable_scan(0, [0; 0; 0], seed);
    [B, seed] = turntable_scan(true_angle, true_t, seed); %#ok<ASGLU>
    A = grid_thin(A, 0.002);
    B = grid_thin(B, 0.002);
    th = 0.002;
    scene = 'turntable (synthetic)';
  end
  if isempty(true_R)
    true_R = [cos(true_angle) -sin(true_angle) 0; sin(true_angle) cos(true_angle) 0; 0 0 1];
  end
end

% The clouds of one scene as the search sees them, for certificate_bench.
function dump_scene(stem, scene, th, bounds, X, Y)
  about = fopen([stem '.txt'], 'w');
  fprintf(about, '%s\n%.17g\n', scene, th);
  fprintf(about, '%.17g ', bounds');
  fprintf(about, '\n');
  fclose(about);
  names = {[stem '_A.bin'], [stem '_B.bin']};
  clouds = {X, Y};
  for k = 1:2
    file = fopen(names{k}, 'w');
    fwrite(file, double(clouds{k}), 'double');
    fclose(file);
  end
end

% A scan pair from files: source.ply, target.ply (rays with no return at
% the origin dropped) and the pose of T_target_source.txt as the turn about
% z and the translation (the roll and pitch it holds are left out).
function [A, B, true_angle, true_t] = read_pair(folder)
  A = surnel_read(fullfile(folder, 'source.ply'));
  B = surnel_read(fullfile(folder, 'target.ply'));
  A = A(any(A ~= 0, 2), :);
  B = B(any(B ~= 0, 2), :);
  T = dlmread(fullfile(folder, 'T_target_source.txt'));
  true_angle = atan2(T(2, 1), T(1, 1));
  true_t = T(1:3, 4);
end

% The points surnel_register keeps with these options (height band, then
% grid thinning), for the exact call at the true pose.
function P = thinned(P, options)
  for k = 1:2:numel(options)
    if strcmp(options{k}, 'HeightRange')
      band = options{k + 1};
      P = P(P(:, 3) >= band(1) & P(:, 3) <= band(2), :);
    end
  end
  for k = 1:2:numel(options)
    if strcmp(options{k}, 'GridStep')
      [~, first] = unique(floor(P / options{k + 1}), 'rows', 'first');
      P = P(sort(first), :);
    end
  end
end

% One point per cube of side step (the first in the cloud's order).
function P = grid_thin(P, step)
  [~, first] = unique(floor(P / step), 'rows', 'first');
  P = P(sort(first), :);
end

% A vehicle LiDAR scan of a street: 24 beams from -16 to +10 degrees, 0.3
% degree azimuth steps, range up to 60 m, 1 cm of noise. The street runs
% along x: ground 1.8 m below the sensor, facades at y = 7 and y = -8
% with recessed doorways at irregular places, poles, parked cars. The
% scanner stands at the pose (turn, t) relative to the first, as in
% surnel_courtyard.
function [P, seed] = street_scan(turn, t, phase, seed)
  azimuths = 1200;
  azimuth = ((0:azimuths - 1) + phase) * 2 * pi / azimuths;
  elevation = linspace(-16, 10, 24) * pi / 180;
  [Az, El] = meshgrid(azimuth, elevation);
  d = [cos(El(:)') .* cos(Az(:)'); cos(El(:)') .* sin(Az(:)'); sin(El(:)')];
  c = cos(turn);
  s = sin(turn);
  Rt = [c -s 0; s c 0; 0 0 1];
  origin = -Rt' * t;
  range = street_hit(origin, Rt' * d);
  [noise, seed] = gaussian(seed, numel(range));
  range = range + 0.01 * noise;
  P = (d .* range)';
  P = P(all(isfinite(P), 2), :);
end

function range = street_hit(origin, d)
  height = 1.8 + origin(3);
  range = inf(1, size(d, 2));
  down = d(3, :) < 0;
  range(down) = -height ./ d(3, down);
  % Facades with doorways 1.2 m wide and 0.5 m deep at irregular places.
  facades = [7 1; -8 -1];
  doors = [-31 -17.5 -9 -2.2 4.5 13 21.7 33];
  for k = 1:2
    y = facades(k, 1);
    for depth = [0 0.5]
      wall = y + facades(k, 2) * depth;
      tw = (wall - origin(2)) ./ d(2, :);
      x = origin(1) + d(1, :) .* tw;
      z = origin(3) + d(3, :) .* tw;
      in_door = any(abs(x' - (doors + 3 * k)) < 0.6, 2)';
      if depth == 0
        hit = tw > 0 & z <= 12 & ~in_door;
      else
        hit = tw > 0 & z <= 0.4 & in_door;
      end
      hit = hit & z >= -1.8;
      range(hit) = min(range(hit), tw(hit));
    end
  end
  poles = [-24 5.5; -11 5.5; 3 5.5; 16 5.5; 29 5.5; -6 -6.5; 9 -6.5; 22 -6.5];
  for k = 1:size(poles, 1)
    cx = poles(k, 1) - origin(1);
    cy = poles(k, 2) - origin(2);
    a = d(1, :).^2 + d(2, :).^2;
    b = d(1, :) * cx + d(2, :) * cy;
    disc = b.^2 - a * (cx^2 + cy^2 - 0.12^2);
    tp = (b - sqrt(max(disc, 0))) ./ a;
    z = origin(3) + tp .* d(3, :);
    hit = disc >= 0 & tp > 0 & z <= 4 & z >= -1.8;
    range(hit) = min(range(hit), tp(hit));
  end
  cars = [-15 -5.8 -13; -3 -5.8 2.4; 11 4.6 8.5; 25 -5.8 4.3];
  for k = 1:size(cars, 1)
    lo = [min(cars(k, [1 3])); cars(k, 2) - 0.9; -1.8] - origin;
    hi = [max(cars(k, [1 3])); cars(k, 2) + 0.9; -0.3] - origin;
    t0 = lo ./ d;
    t1 = hi ./ d;
    enter = max(min(t0, t1), [], 1);
    leave = min(max(t0, t1), [], 1);
    hit = enter <= leave & enter > 0;
    range(hit) = min(range(hit), enter(hit));
  end
  range(range > 60 | isinf(range)) = NaN;
end

% An object about 12 cm across on a turntable, scanned from one side at
% about 1 mm spacing with 0.2 mm of noise: a lumpy body of revolution
% whose radius changes with height and azimuth, with a knob on one side. The second scan has the
% table turned by turn and the object moved by t on it.
function [P, seed] = turntable_scan(turn, t, seed)
  [u, v] = meshgrid(linspace(0, 2 * pi, 420), linspace(0, 0.09, 90));
  r = 0.03 + 0.012 * sin(v / 0.09 * pi) + 0.006 * cos(3 * u + 40 * v) + ...
      0.004 * sin(5 * u) .* (v > 0.04) + 0.012 * exp(-((u - 2) .^ 2 / 0.08 + (v - 0.05) .^ 2 / 2e-4));
  W = [r(:) .* cos(u(:)), r(:) .* sin(u(:)), v(:)]';
  c = cos(turn);
  s = sin(turn);
  Rt = [c -s 0; s c 0; 0 0 1];
  Q = Rt * W + t;
  % Seen from a sensor on the x axis: the half facing it, with noise.
  facing = Q(1, :) - 0.5 * mean(Q(1, :)) > 0;
  [noise, seed] = gaussian(seed, 3 * nnz(facing));
  P = (Q(:, facing) + 0.0002 * reshape(noise, 3, []))';
  % Back in the frame of the first scan's sensor (the table's), so that the
  % search finds turn and t.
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
