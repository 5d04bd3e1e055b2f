% Random scenes against the exact answer computed here: per point of X the
% union of its arcs of feasible angles as single-precision intervals, formed
% the way the sweep forms them; the best count is the largest number of
% points whose sets share one angle, found at the intervals' lower ends.
% Both flags must reach it, with the same angle, and that angle must match
% that many points.
function test_random_scenes()
  for seed = 1:150
    [X, Y, th] = random_scene(seed);
    X0 = X;
    Y0 = Y;
    arcs = feasible_arcs(X, Y, th);
    best = best_count(arcs, size(X, 2));
    [c0, a0] = surnel(X, Y, th, 0, 0, 0);
    [c1, a1] = surnel(X, Y, th, 0, 0, 1);
    where = sprintf('seed %d (%d x %d points, th %.4f)', seed, size(X, 2), size(Y, 2), th);
    assert(c0 == best, '%s: plain search count %d, exact %d', where, c0, best);
    assert(c1 == best, '%s: match-list search count %d, exact %d', where, c1, best);
    assert(a0 == a1, '%s: angles %.17g and %.17g differ', where, a0, a1);
    assert(a0 >= 0 && a0 <= 2 * pi, '%s: angle %.17g outside [0, 2 pi]', where, a0);
    reached = count_at(arcs, size(X, 2), single(a0));
    assert(reached == best, '%s: the angle matches %d points, not %d', where, reached, best);
    assert(isequal(X, X0) && isequal(Y, Y0), '%s: an input changed', where);
    % Turning X by the angle really brings that many points near Y (a
    % hair of slack for the single-precision ends).
    near = count_near(X, Y, th * (1 + 1e-6) + 1e-6, a0);
    assert(near >= best, '%s: only %d points within th after turning, count %d', ...
           where, near, best);
    % Nothing beats the best itself.
    [c, a] = surnel(X, Y, th, best, 0, 1);
    assert(c == best && a == pi, '%s: from the best: %d, %.17g', where, c, a);
  end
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

% Rows lo, hi (single) and owner (the column of X) of every arc.
function arcs = feasible_arcs(X, Y, th)
  two_pi = 6.283185307179586;
  full_circle = single(two_pi);  % 6.2831855
  [I, J] = ndgrid(1:size(X, 2), 1:size(Y, 2));
  I = I(:)';
  J = J(:)';
  r = sqrt(X(1, I) .* X(1, I) + X(2, I) .* X(2, I));
  aX = atan2(X(2, I), X(1, I));
  d = sqrt(Y(1, J) .* Y(1, J) + Y(2, J) .* Y(2, J));
  aY = atan2(Y(2, J), Y(1, J));
  dz = Y(3, J) - X(3, I);
  ok = dz >= -th & dz <= th;
  [I, r, aX, d, aY, dz] = deal(I(ok), r(ok), aX(ok), d(ok), aY(ok), dz(ok));
  s = sqrt(th * th - dz .* dz);
  dr = d - r;
  ok = dr >= -s & dr <= s;
  [I, r, aX, d, aY, s] = deal(I(ok), r(ok), aX(ok), d(ok), aY(ok), s(ok));

  alpha = zeros(size(r));
  c = ((d .* d - s .* s) + r .* r) ./ (d + d) ./ r;
  inside = c > -1 & c < 1;
  alpha(inside) = acos(c(inside));
  alpha(c <= -1 | d <= 1e-12) = pi;
  whole = r <= 1e-12 | abs(alpha - pi) <= 1e-12;

  t0 = wrap((aY - alpha) - aX);
  t1 = wrap((alpha + aY) - aX);
  plain = ~whole & t1 >= t0;
  wraps = ~whole & t1 < t0;
  lo = [zeros(1, nnz(whole), 'single'), single(t0(plain)), single(t0(wraps)), ...
        zeros(1, nnz(wraps), 'single')];
  hi = [repmat(full_circle, 1, nnz(whole)), single(t1(plain)), ...
        repmat(full_circle, 1, nnz(wraps)), single(t1(wraps))];
  owner = [I(whole), I(plain), I(wraps), I(wraps)];
  arcs = struct('lo', lo, 'hi', hi, 'owner', owner);
end

% The remainder of the C library's fmod by 2 pi (exact for these ranges,
% |x| < 4 pi), then moved into [0, 2 pi).
function r = wrap(x)
  two_pi = 6.283185307179586;
  r = x;
  high = r >= two_pi;
  r(high) = r(high) - two_pi;
  low = r <= -two_pi;
  r(low) = r(low) + two_pi;
  negative = r < 0;
  r(negative) = r(negative) + two_pi;
end

% Number of points of X whose set holds each of the angles (singles).
function counts = count_at(arcs, n, angles)
  if isempty(arcs.lo) || isempty(angles)
    counts = zeros(size(angles));
    return;
  end
  holds = double(arcs.lo(:) <= angles(:)' & angles(:)' <= arcs.hi(:));
  owners = sparse(arcs.owner, 1:numel(arcs.owner), 1, n, numel(arcs.owner));
  counts = full(sum(owners * holds > 0, 1));
  counts = reshape(counts, size(angles));
end

function best = best_count(arcs, n)
  best = max([0, count_at(arcs, n, arcs.lo)]);
end

% Points of X that, turned by angle about z, lie within reach of Y.
function count = count_near(X, Y, reach, angle)
  if isempty(X) || isempty(Y)
    count = 0;
    return;
  end
  R = [cos(angle) -sin(angle) 0; sin(angle) cos(angle) 0; 0 0 1];
  P = R * X;
  d2 = sum(P.^2, 1)' + sum(Y.^2, 1) - 2 * (P' * Y);
  count = sum(any(d2 <= reach^2, 2));
end
