% Random scenes against a brute force that knows nothing of arcs: a point
% of X counts at an angle when, turned by it about z (counter-clockwise
% seen from +z), it lies within th of a point of Y. The count changes only
% at the angles where a turned point comes to exactly th from a point of Y,
% found here from |R p - q|^2 = th^2; th narrowed by the slack of the
% single-precision angles at the midpoints between them gives a count
% reached somewhere, widened at those angles a count nothing exceeds. Both
% flags must give a count between the two (which meet in every scene
% here), with the same angle, and that angle must match that many points.
function test_random_scenes()
  seeds = 150;
  exact = 0;
  for seed = 1:seeds
    [X, Y, th] = random_scene(seed);
    X0 = X;
    Y0 = Y;
    [lower, upper] = best_bracket(X, Y, th);
    exact = exact + (lower == upper);
    [c0, a0] = surnel(X, Y, th, 0, 0, 0);
    [c1, a1] = surnel(X, Y, th, 0, 0, 1);
    where = sprintf('seed %d (%d x %d points, th %.4f)', seed, size(X, 2), size(Y, 2), th);
    assert(c0 >= lower && c0 <= upper, '%s: plain search count %d, brute force %d to %d', ...
           where, c0, lower, upper);
    assert(c1 == c0, '%s: match-list search count %d, plain %d', where, c1, c0);
    assert(a0 == a1, '%s: angles %.17g and %.17g differ', where, a0, a1);
    assert(a0 >= 0 && a0 <= 2 * pi, '%s: angle %.17g outside [0, 2 pi]', where, a0);
    % Turning X by the angle really brings that many points near Y.
    near = count_within(X, Y, th, +1, a0);
    far = count_within(X, Y, th, -1, a0);
    assert(near >= c0 && far <= c0, '%s: %d to %d points within th after turning, count %d', ...
           where, far, near, c0);
    assert(isequal(X, X0) && isequal(Y, Y0), '%s: an input changed', where);
    % Nothing beats the best itself.
    [c, a] = surnel(X, Y, th, c0, 0, 1);
    assert(c == c0 && a == pi, '%s: from the best: %d, %.17g', where, c, a);
  end
  assert(exact == seeds, 'the brute force pinned the count down in %d of %d scenes', exact, seeds);
end

% Y in a cylinder about the z axis; X most of Y turned back by a random
% angle, with noise, and a few stray points; now and then points on the
% axis and shared heights.
function [X, Y, th] = random_scene(seed)
  rand('state', seed);
  m = floor(rand() * 25);
  th = 0.05 + 0.5 * rand();
  turn = 2 * pi * rand();
  radius = 5 * rand(1, m);
  radius(rand(1, m) < 0.05) = 0;
  azimuth = 2 * pi * rand(1, m);
  height = 2 * rand(1, m) - 1;
  height(rand(1, m) < 0.2) = 0;
  Y = [radius .* cos(azimuth); radius .* sin(azimuth); height];
  keep = rand(1, m) < 0.7;
  noise = th * (rand(1, m) - 0.5);
  back = azimuth - turn;
  X = [(radius + noise) .* cos(back); (radius + noise) .* sin(back); height + noise];
  X = X(:, keep);
  extra = floor(rand() * 8);
  X = [X, [10 * rand(2, extra) - 5; 2 * rand(1, extra) - 1]];
  if isempty(X)
    X = zeros(3, 0);
  end
  if isempty(Y)
    Y = zeros(3, 0);
  end
end

% Per angle (a column), the points of X that, turned by it about z, lie
% within th of a point of Y, th narrowed (side -1) or widened (side +1) by
% 1e-6 of each point's distance from the axis: how far it moves when turned
% through 1e-6, more than a single-precision step of angle below 2 pi.
function counts = count_within(X, Y, th, side, angles)
  angles = angles(:);
  if isempty(X) || isempty(Y)
    counts = zeros(size(angles));
    return;
  end
  reach = th + side * (1e-6 * hypot(X(1, :), X(2, :)) + 1e-12);
  px = cos(angles) * X(1, :) - sin(angles) * X(2, :);
  py = sin(angles) * X(1, :) + cos(angles) * X(2, :);
  hit = false(numel(angles), size(X, 2));
  for j = 1:size(Y, 2)
    d2 = (px - Y(1, j)).^2 + (py - Y(2, j)).^2 + (X(3, :) - Y(3, j)).^2;
    hit = hit | d2 <= reach.^2;
  end
  counts = sum(hit, 2);
end

% Bounds on the best count over all angles. Between neighbouring event
% angles the count is constant, and the distances being closed it is the
% greatest at an event angle: narrowed th at the midpoints, widened th at
% the events. An event is where cos(angle - phi) = (r^2 + d^2 + dz^2 -
% th^2) / (2 r d), phi the angle from p to q about the axis, taken from
% their complex product.
function [lower, upper] = best_bracket(X, Y, th)
  [I, J] = ndgrid(1:size(X, 2), 1:size(Y, 2));
  p = X(1, I(:)) + 1i * X(2, I(:));
  q = Y(1, J(:)) + 1i * Y(2, J(:));
  dz = Y(3, J(:)) - X(3, I(:));
  r = abs(p);
  d = abs(q);
  c = (r.^2 + d.^2 + dz.^2 - th^2) ./ (2 * r .* d);
  ok = r > 0 & d > 0 & c >= -1 & c <= 1;
  phi = angle(q(ok) .* conj(p(ok)));
  half = acos(c(ok));
  events = sort(mod([phi - half, phi + half], 2 * pi));
  if isempty(events)
    lower = count_within(X, Y, th, -1, 0);
    upper = count_within(X, Y, th, +1, 0);
    return;
  end
  middles = (events + [events(2:end), events(1) + 2 * pi]) / 2;
  lower = max(count_within(X, Y, th, -1, middles));
  upper = max(count_within(X, Y, th, +1, events));
end
