function [F, level] = surnel_level(P, U, th, name)
%SURNEL_LEVEL  A cloud's vertical from its dominant horizontal plane.
%   [F, LEVEL] = SURNEL_LEVEL(P, U, TH, NAME) finds the plane of the cloud P
%   (3 x n doubles, the caller's frame) that most points lie on among those
%   within 30 degrees of horizontal, once P is turned by U (the frame of
%   'Up', from surnel_up_frame, in which the vertical is roughly z), and
%   returns F = L * U: U followed by the smallest turn L that makes that
%   plane's normal z. F * P is the cloud level.
%
%   Which plane, and why: the one with the most points on it. A scanner
%   that stands or is carried sees the ground, or a floor, nearer and more
%   densely than anything else horizontal, so in street, courtyard and
%   room scans this is the ground; where a ceiling or a table wins
%   instead, it is parallel to the ground and gives the same vertical. A
%   plane tilted against the winner by more than 2 degrees and held by at
%   least 70 % as many points off the winner's (a ramp beside a road, two
%   slopes) makes the choice doubtful: the warning surnel:levelAmbiguous
%   says so.
%
%   How: 400 planes through three points drawn (by the minimal standard
%   generator, seeded, so the answer repeats) from at most 20,000 points
%   spread evenly over the cloud; each plane within 30 degrees of
%   horizontal is scored by the points within TH of it. The best one is
%   then fitted by least squares to all its points within TH (the normal
%   the direction of least spread), and fitted again three times to the
%   points within 3 robust standard deviations (1.4826 times the median
%   absolute distance) of the last fit, which leaves out the foot of walls
%   and poles. The normal is taken pointing up (its z in U's frame > 0).
%
%   LEVEL is a struct, every vector in the caller's frame:
%     tilt     the angle between the vertical found and that of 'Up',
%              degrees;
%     axis     the unit axis about which L turns the cloud level (the
%              right-hand rule), [0; 0; 0] when tilt is 0;
%     normal   the vertical found (unit, pointing up);
%     height   the plane's signed distance from the origin along normal
%              (negative: below the scanner, as the ground);
%     points   the points of the last fit;
%     rmse     their root mean square distance to the plane;
%     L        the 3 x 3 turn L.
%   Errors: surnel:levelNoPlane when fewer than 50 points, or fewer than
%   2 % of the cloud, lie on any plane within 30 degrees of horizontal.
%
%   Example (from a function in the folder above this one)
%     [x, y] = meshgrid(-5:0.2:5);
%     a = 5 * pi / 180;
%     P = [1 0 0; 0 cos(a) -sin(a); 0 sin(a) cos(a)] * [x(:)'; y(:)'; -1.8 + 0 * x(:)'];
%     [F, level] = surnel_level(P, eye(3), 0.1, 'A');
%     level.tilt    % 5
%
%   See also SURNEL_UP_FRAME, SURNEL_REGISTER, SURNEL_ALIGN.

n = size(P, 2);
Q = U * P;
too_few = sprintf(['No horizontal plane can be trusted in %s: fewer than 50 points (or 2 %%%% ' ...
                   'of its %d) lie within th of any plane within 30 degrees of level. Name ' ...
                   'the vertical with ''Up'', keep the ground in the cloud, or leave ' ...
                   '''Level'' off.'], name, n);
if n < 50
  error('surnel:levelNoPlane', too_few);
end
% A sample spread evenly over the cloud, for the scoring of candidates.
stride = max(1, floor(n / 20000));
S = Q(:, 1:stride:n);
s = size(S, 2);
draws = 400;
seed = 20240611;
[u, seed] = surnel_uniform(seed, 3 * draws); %#ok<ASGLU>
pick = reshape(1 + floor(u * s), 3, draws);
a = S(:, pick(1, :));
b = S(:, pick(2, :));
c = S(:, pick(3, :));
normals = cross(b - a, c - a, 1);
lengths = sqrt(sum(normals.^2, 1));
keep = lengths > 0;
normals(:, keep) = normals(:, keep) ./ lengths(keep);
normals = normals .* sign(normals(3, :) + (normals(3, :) == 0));
keep = keep & normals(3, :) >= cos(30 * pi / 180);
normals = normals(:, keep);
offsets = sum(normals .* a(:, keep), 1);
support = zeros(1, size(normals, 2));
for first = 1:50:numel(support)
  last = min(first + 49, numel(support));
  d = abs(normals(:, first:last).' * S - offsets(first:last).');
  support(first:last) = sum(d <= th, 2).';
end
if isempty(support) || max(support) * stride < max(50, 0.02 * n)
  error('surnel:levelNoPlane', too_few);
end
[best_support, best] = max(support);
normal = normals(:, best);
offset = offsets(best);
band = th;
for round = 1:4
  distance = normal.' * Q - offset;
  on = abs(distance) <= band;
  [normal, offset] = fit_plane(Q(:, on));
  distance = normal.' * Q - offset;
  band = min(th, max(3 * 1.4826 * median(abs(distance(abs(distance) <= band))), eps));
end
on = abs(normal.' * Q - offset) <= band;
[normal, offset] = fit_plane(Q(:, on));
if nnz(on) < max(50, 0.02 * n)
  error('surnel:levelNoPlane', too_few);
end
% A rival counts only the points off the plane taken: a plane a few
% degrees off the ground crosses most of its band.
rivals = find(support >= 0.7 * best_support & normal.' * normals < cos(2 * pi / 180));
off = abs(normal.' * S - offset) > th;
own = zeros(size(rivals));
for k = 1:numel(rivals)
  own(k) = nnz(off & abs(normals(:, rivals(k)).' * S - offsets(rivals(k))) <= th);
end
rivals = rivals(own >= 0.7 * best_support);
own = own(own >= 0.7 * best_support);
if ~isempty(rivals)
  [rival_support, k] = max(own);
  k = rivals(k);
  warning('surnel:levelAmbiguous', ...
          ['%s has two horizontal planes of about equal support, %.1f degrees apart (%d and ' ...
           '%d points of the sample): the vertical taken, from the first, may be wrong. ' ...
           'Leave out the one that is not level (e.g. with a box of points), or name the ' ...
           'vertical with ''Up'' and leave ''Level'' off.'], name, ...
          acos(min(1, normals(:, k).' * normal)) * 180 / pi, best_support, rival_support);
end
L = surnel_turn_onto_z(normal);
F = L * U;
axis_up = cross(normal, [0; 0; 1]);
if norm(axis_up) > 1e-12
  axis_up = axis_up / norm(axis_up);
else
  axis_up = zeros(3, 1);
end
residual = normal.' * Q(:, on) - offset;
level = struct('tilt', acos(min(1, normal(3))) * 180 / pi, 'axis', U.' * axis_up, ...
               'normal', U.' * normal, 'height', offset, 'points', nnz(on), ...
               'rmse', sqrt(mean(residual.^2)), 'L', L);
end

% The least-squares plane of the points: the unit normal (pointing up) is
% the direction of least spread about their mean.
function [normal, offset] = fit_plane(P)
  centre = mean(P, 2);
  E = P - centre;
  [V, D] = eig(E * E.');
  [~, k] = min(diag(D));
  normal = V(:, k);
  if normal(3) < 0
    normal = -normal;
  end
  offset = normal.' * centre;
end

%!test
%! % Ground tilted by known turns, with 1 cm of noise, walls and strays: the
%! % tilt comes back within 0.05 degrees, with its sign (the cloud turned
%! % by F is level), whatever the tilt's axis.
%! rand('seed', 3);
%! randn('seed', 3);
%! [x, y] = meshgrid(-8:0.15:8);
%! ground = [x(:)'; y(:)'; -1.8 + 0.01 * randn(1, numel(x))];
%! [wy, wz] = meshgrid(-8:0.15:8, -1.8:0.15:2);
%! wall = [6 + 0 * wy(:)'; wy(:)'; wz(:)'];
%! strays = [16 * rand(2, 300) - 8; 4 * rand(1, 300) - 1.8];
%! W = [ground, wall, strays];
%! for tilt = [0 0.5 3 10 20]
%!   for heading = [0 1.3 -2.5]
%!     k = [cos(heading); sin(heading); 0];
%!     K = [0 -k(3) k(2); k(3) 0 -k(1); -k(2) k(1) 0];
%!     a = tilt * pi / 180;
%!     T = eye(3) + sin(a) * K + (1 - cos(a)) * K * K;
%!     [F, level] = surnel_level(T * W, eye(3), 0.1, 'A');
%!     assert(abs(level.tilt - tilt) < 0.05);
%!     assert(acos(min(1, level.normal' * (T * [0; 0; 1]))) * 180 / pi < 0.05);
%!     assert(acos(min(1, (F * T * [0; 0; 1])' * [0; 0; 1])) * 180 / pi < 0.05);
%!     assert(abs(level.height + 1.8) < 0.01);
%!   end
%! end
%! % Named 'Up' first: a y-up cloud tilted by 4 degrees about its x.
%! U = [1 0 0; 0 0 -1; 0 1 0];   % caller's (x, y, z) as (x, -z, y): y up
%! a = 4 * pi / 180;
%! T = [1 0 0; 0 cos(a) -sin(a); 0 sin(a) cos(a)];
%! [F, level] = surnel_level(U' * T * W, U, 0.1, 'A');
%! assert(abs(level.tilt - 4) < 0.05);
%! assert(F * U' * T * [0; 0; 1], [0; 0; 1], 1e-3);

%!test
%! % Nothing horizontal, or too little of it: an error that says what to
%! % do; two slopes of equal size: a warning.
%! [wy, wz] = meshgrid(-8:0.2:8, 0:0.2:3);
%! wall = [6 + 0 * wy(:)'; wy(:)'; wz(:)'];
%! try
%!   surnel_level(wall, eye(3), 0.1, 'B');
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:levelNoPlane');
%! [x, y] = meshgrid(0:0.1:6, -3:0.1:3);
%! a = 8 * pi / 180;
%! two = [x(:)', -x(:)'; y(:)', y(:)'; -1.8 + tan(a) * x(:)', -1.8 + 0 * x(:)'];
%! warning('error', 'surnel:levelAmbiguous', 'local');
%! try
%!   surnel_level(two, eye(3), 0.05, 'B');
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:levelAmbiguous');
