% A courtyard seen from two spots 3.3 m apart, the second scanner turned by
% 0.7 rad and 0.21 m higher: surnel_register finds the offset within th and
% the turn within a tenth of a degree, with the bounds around it free in
% all three axes and with the height fixed at the known value; Search
% 'plain' gives the same answer as the match lists.
function test_register_outdoor()
  cleanup = matlab_on_path(); %#ok<NASGU>
  true_angle = 0.7;
  true_t = [2.7; -1.9; 0.21];
  [A, B] = courtyard_pair(true_angle, true_t, 20240611);
  th = 0.05;
  cases = {
    % bounds, search
    [2.3 3.1; -2.3 -1.6; 0.1 0.3], 'matchlist'
    [2.3 3.1; -2.3 -1.6; 0.21 0.21], 'matchlist'
    [2.3 3.1; -2.3 -1.6; 0.21 0.21], 'plain'
  };
  results = cell(size(cases, 1), 1);
  for k = 1:size(cases, 1)
    [bounds, search] = cases{k, :};
    [R, t, count, info] = surnel_register(A, B, th, 'TranslationBounds', bounds, ...
                                          'Search', search);
    angle = atan2(R(2, 1), R(1, 1));
    turn_error = abs(angle - true_angle) * 180 / pi;
    where = sprintf('case %d (%s, %d x %d points)', k, search, size(A, 1), size(B, 1));
    assert(norm(t - true_t) <= th, '%s: t = (%.3f, %.3f, %.3f), %.3f m off', where, t, ...
           norm(t - true_t));
    assert(turn_error <= 0.1, '%s: angle %.5f rad, %.3f degrees off', where, angle, turn_error);
    assert(all(bounds(:, 1) <= t & t <= bounds(:, 2)), '%s: t outside the bounds', where);
    assert(abs(info.angle - mod(angle, 2 * pi)) < 1e-12, '%s: info.angle %.17g', where, ...
           info.angle);
    assert(info.certificate >= count, '%s: certificate %d below the count %d', where, ...
           info.certificate, count);
    % The count is reached: that many points of A, moved, lie within th of B
    % (a hair of slack for the single-precision angle ends).
    reached = count_within((R * A' + t)', B, th * (1 + 1e-6) + 1e-6);
    assert(reached >= count, '%s: %d points within th, count %d', where, reached, count);
    if bounds(3, 1) == bounds(3, 2)
      assert(t(3) == bounds(3, 1), '%s: the fixed height moved to %.17g', where, t(3));
    end
    results{k} = {R, t, count, info.certificate};
  end
  assert(isequal(results{2}, results{3}), 'plain and match-list searches differ');
end

% The surfaces of a courtyard (ground, four walls, six poles) sampled once
% at random; each scan keeps what lies within 16 m of its scanner and out
% of its blind sector, in its own frame (the second: R * w + t for a world
% point w), with 5 mm of noise and 40 stray points.
function [A, B] = courtyard_pair(turn, t, seed)
  rand('state', seed);
  randn('state', seed);
  ground = [36 * rand(2, 2500) - 18; -1.8 * ones(1, 2500)];
  walls = zeros(3, 0);
  sides = [1 14; 1 -11; 2 9; 2 -16];
  for k = 1:size(sides, 1)
    w = zeros(3, 400);
    w(sides(k, 1), :) = sides(k, 2);
    w(3 - sides(k, 1), :) = 30 * rand(1, 400) - 15;
    w(3, :) = 4 * rand(1, 400) - 1.8;
    walls = [walls, w]; %#ok<AGROW>
  end
  poles = zeros(3, 0);
  centres = [4 3; -5 6; 7 -6; -3 -8; 10 5; -8 -2];
  for k = 1:size(centres, 1)
    a = 2 * pi * rand(1, 60);
    poles = [poles, [centres(k, 1) + 0.15 * cos(a); centres(k, 2) + 0.15 * sin(a); ...
                     4.8 * rand(1, 60) - 1.8]]; %#ok<AGROW>
  end
  world = [ground, walls, poles];
  R = [cos(turn) -sin(turn) 0; sin(turn) cos(turn) 0; 0 0 1];
  A = seen(world, [0; 0; 0], 0);
  B = R * seen(world, -R' * t, turn) + t;
  A = [A, 24 * rand(3, 40) - 12] + 0.005 * randn(size(A, 1), size(A, 2) + 40);
  B = [B, 24 * rand(3, 40) - 12] + 0.005 * randn(size(B, 1), size(B, 2) + 40);
  A = A';
  B = B';
end

% The points within 16 m (horizontally) of a scanner at origin, turned by
% turn, outside its blind sector from 150 to 210 degrees.
function P = seen(world, origin, turn)
  d = world(1:2, :) - origin(1:2);
  azimuth = mod(atan2(d(2, :), d(1, :)) + turn, 2 * pi);
  keep = hypot(d(1, :), d(2, :)) < 16 & ~(azimuth > 150 * pi / 180 & azimuth < 210 * pi / 180);
  P = world(:, keep);
end

% How many rows of P have a row of Q within th.
function count = count_within(P, Q, th)
  count = 0;
  for i = 1:size(P, 1)
    near = abs(Q(:, 1) - P(i, 1)) <= th;
    count = count + any(sum((Q(near, :) - P(i, :)).^2, 2) <= th^2);
  end
end
