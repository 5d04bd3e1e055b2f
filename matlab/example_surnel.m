function result = example_surnel()
%EXAMPLE_SURNEL  Register a synthetic pair of laser scans with surnel.
%   EXAMPLE_SURNEL simulates a scanner standing in a courtyard (ground,
%   four walls, six poles) that takes two scans from the same place, turned
%   about the vertical axis between them by a known angle. Each scan has
%   range noise, a blind sector behind the scanner (so the two overlap only
%   in part) and a few stray returns. It then asks surnel, with both flag
%   values, for the rotation that turns the first scan onto the second and
%   prints the count of matched points, the angle and its error against the
%   known angle.
%
%   RESULT = EXAMPLE_SURNEL returns what it printed as a struct with the
%   fields true_angle, th, n, m, count, angle, error and seconds (these
%   four with one entry per flag value, 0 then 1) and check (the points of
%   scan 1 that, turned by the match-list search's angle, lie within th of
%   scan 2, counted directly).
%
%   The scene comes from a generator written out below, so MATLAB and
%   Octave build the same scans. Needs the surnel MEX file on the path
%   (see build_surnel).
%
%   See also SURNEL, BUILD_SURNEL.

true_angle = 2.0;  % radians: turns scan 1 onto scan 2
th = 0.08;         % metres

seed = 20240611;
[X, seed] = simulate_scan(0.0, 0.0, seed);
[Y, seed] = simulate_scan(true_angle, 0.37, seed); %#ok<ASGLU>

% The scans come organised, one column per ray, with NaN where a ray
% returned nothing; surnel takes finite points only.
X = X(:, all(isfinite(X), 1));
Y = Y(:, all(isfinite(Y), 1));

fprintf('example_surnel: two scans from one place, the scanner turned by %.6f rad\n', ...
        true_angle);
fprintf('  scan 1: %d points, scan 2: %d points, threshold %.2f m\n', ...
        size(X, 2), size(Y, 2), th);

flags = [0 1];
names = {'plain search', 'match-list search'};
count = zeros(1, 2);
angle = zeros(1, 2);
err = zeros(1, 2);
seconds = zeros(1, 2);
for k = 1:2
  started = tic;
  [count(k), angle(k)] = surnel(X, Y, th, 0, 0, flags(k));
  seconds(k) = toc(started);
  % The error as the shortest turn from the known angle, in (-pi, pi].
  err(k) = angle(k) - true_angle;
  err(k) = err(k) - 2 * pi * round(err(k) / (2 * pi));
  fprintf('  flag %d (%s):%s count %d, angle %.6f rad, error %+.2e rad, %.2f s\n', ...
          flags(k), names{k}, blanks(18 - numel(names{k})), count(k), angle(k), ...
          err(k), seconds(k));
end

% Turning scan 1 by the angle found and looking for a neighbour in scan 2
% within the threshold counts the matched points once more.
c = cos(angle(2));
s = sin(angle(2));
turned = [c -s 0; s c 0; 0 0 1] * X;
check = count_within(turned, Y, th);
fprintf('  check: %d points of scan 1, turned by the angle, lie within %.2f m of scan 2\n', ...
        check, th);

if nargout > 0
  result = struct('true_angle', true_angle, 'th', th, 'n', size(X, 2), ...
                  'm', size(Y, 2), 'count', count, 'angle', angle, 'error', err, ...
                  'seconds', seconds, 'check', check);
end
end

% One scan from the origin, 1.8 m above the ground. The scanner is turned
% by -turn, so the points come out in its own frame turned by +turn from
% the first scan's; phase shifts its rays by part of one azimuth step.
% Returns 3 x rays, NaN where a ray hit nothing.
function [P, seed] = simulate_scan(turn, phase, seed)
  step = 0.4 * pi / 180;
  azimuth = ((0:899) + phase) * step;       % in the scanner's own frame
  elevation = (-24:2:6) * pi / 180;
  [A, E] = meshgrid(azimuth, elevation);
  A = A(:)';
  E = E(:)';
  world = A - turn;
  d = [cos(E) .* cos(world); cos(E) .* sin(world); sin(E)];
  t = first_hit(d);
  % The blind sector behind the scanner: no returns there.
  t(A > 150 * pi / 180 & A < 210 * pi / 180) = NaN;
  [noise, seed] = gaussian(seed, numel(t));
  t = t + 0.01 * noise;
  W = d .* [t; t; t];
  % A few stray returns (dust, a passer-by) anywhere in the courtyard.
  rays = find(isfinite(t));
  [u, seed] = uniform(seed, 4 * 300);
  u = reshape(u, 4, 300);
  stray = rays(1 + floor(u(1, :) * numel(rays)));
  W(:, stray) = [24 * u(2, :) - 11; 24 * u(3, :) - 15; 5 * u(4, :) - 1.8];
  c = cos(turn);
  s = sin(turn);
  P = [c -s 0; s c 0; 0 0 1] * W;
end

% Distance along each unit direction (columns of d) from the scanner to
% the first surface it meets; NaN beyond 60 m or when nothing is hit.
function t = first_hit(d)
  height = 1.8;  % the scanner above the ground
  top = 4.0;     % the walls' top, above the scanner
  t = inf(1, size(d, 2));
  % Ground.
  down = d(3, :) < 0;
  t(down) = -height ./ d(3, down);
  % Walls: the planes x = 14, x = -11, y = 9 and y = -16.
  walls = [1 14; 1 -11; 2 9; 2 -16];
  for k = 1:size(walls, 1)
    along = d(walls(k, 1), :);
    tw = walls(k, 2) ./ along;
    z = tw .* d(3, :);
    hit = tw > 0 & z <= top & z >= -height;
    t(hit) = min(t(hit), tw(hit));
  end
  % Poles: vertical cylinders of radius 0.15 m, 4.8 m tall.
  poles = [4 3; -5 6; 7 -6; -3 -8; 10 5; -8 -2];
  for k = 1:size(poles, 1)
    cx = poles(k, 1);
    cy = poles(k, 2);
    a = d(1, :).^2 + d(2, :).^2;
    b = d(1, :) * cx + d(2, :) * cy;
    disc = b.^2 - a * (cx^2 + cy^2 - 0.15^2);
    tp = (b - sqrt(max(disc, 0))) ./ a;
    z = tp .* d(3, :);
    hit = disc >= 0 & tp > 0 & z <= 3.0 & z >= -height;
    t(hit) = min(t(hit), tp(hit));
  end
  t(t > 60) = NaN;
  t(isinf(t)) = NaN;
end

% The minimal standard generator (Park and Miller): exact in doubles, so
% MATLAB and Octave draw the same numbers.
function [u, seed] = uniform(seed, count)
  u = zeros(1, count);
  for k = 1:count
    seed = mod(16807 * seed, 2147483647);
    u(k) = seed / 2147483647;
  end
end

% Standard normal numbers by the Box-Muller transform.
function [g, seed] = gaussian(seed, count)
  pairs = ceil(count / 2);
  [u, seed] = uniform(seed, 2 * pairs);
  r = sqrt(-2 * log(u(1:2:end)));
  g = [r .* cos(2 * pi * u(2:2:end)), r .* sin(2 * pi * u(2:2:end))];
  g = g(1:count);
end

% How many columns of P have a column of Q within th.
function count = count_within(P, Q, th)
  count = 0;
  for i = 1:size(P, 2)
    near = abs(Q(1, :) - P(1, i)) <= th;
    count = count + any(sum((Q(:, near) - P(:, i)).^2, 1) <= th^2);
  end
end
