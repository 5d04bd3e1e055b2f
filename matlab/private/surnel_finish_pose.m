function [pose, at_start] = surnel_finish_pose(X, Y, th, start, t, refine, hold, threads)
%SURNEL_FINISH_POSE  The pose a search returns, refined, with what it matches.
%   POSE = SURNEL_FINISH_POSE(X, Y, TH, START, T, REFINE, HOLD) takes
%   the clouds a search used, X (3 x n) and Y (3 x m) finite doubles, its
%   threshold TH and its pose: R * x + T lines up with Y, R the turn about
%   z by START (radians, counter-clockwise seen from +z), or START itself
%   when it is a 3 x 3 rotation, T 3 x 1. A point of X is matched at a
%   pose when it lands within TH of some point of Y.
%
%   With REFINE true the pose is refined by least squares, point to plane:
%   each point of X paired with the nearest point of Y within TH, the
%   distance along the normal of Y there (from its 10 nearest points of Y)
%   brought down by Gauss-Newton steps, matched again and stepped again
%   until a step moves no point by more than 1e-9 * TH, the pairs change to
%   an earlier step's, or 100 steps. REFINE 'full' (or 2) refines the whole
%   rotation (its tilt too) with T; true the yaw about z with T, keeping
%   the tilt of a START given as a rotation. HOLD, a logical scalar or 3-vector,
%   names the axes of T kept as given: true alone refines the angle only,
%   [false false true] keeps the height. The refined pose is returned
%   whatever it matches: COUNT can be a little below the count at the pose
%   given. The work is one call of the MEX function surnel_refine.
%
%   SURNEL_FINISH_POSE(..., THREADS) shares its nearest-point queries out
%   to THREADS threads (a whole number from 1; [] or left out: up to 8, at
%   most the cores); the result is the same for any number.
%
%   [POSE, AT_START] = SURNEL_FINISH_POSE(...) also returns the fit at
%   START, T itself, from the same k-d tree and normals: a struct with the
%   fields count and plane_rmse, as POSE's would be for the same call
%   without REFINE (plane_rmse 0 on the path about z without REFINE).
%
%   POSE is a struct with the fields
%     angle       radians, in [0, 2*pi);
%     t           3 x 1;
%     R           the 3 x 3 rotation (the turn by angle about z unless
%                 START was a rotation or REFINE 'full');
%     T           the 4 x 4 homogeneous transform [R t; 0 0 0 1];
%     matched     1 x n logical over the columns of X: matched at this pose;
%     count       nnz(matched);
%     rmse        root mean square distance of the matched pairs (0 when
%                 none);
%     iterations  least-squares steps taken (0 without REFINE);
%     plane_rmse  root mean square distance of the matched pairs along
%                 the normal of Y at the pair: what the refinement brings
%                 down (0 without REFINE).
%
%   Example (from a function in the folder above this one)
%     X = [1 0 0; 0 2 1; -2 -1 0]';
%     Y = [cos(0.2) -sin(0.2) 0; sin(0.2) cos(0.2) 0; 0 0 1] * X;
%     pose = surnel_finish_pose(X, Y, 0.3, 0.25, zeros(3, 1), true, true)
%     % pose.angle close to 0.2, pose.count 3
%
%   See also SURNEL_REFINE, SURNEL_ALIGN, SURNEL_REGISTER.

if exist('surnel_refine', 'file') ~= 3
  error('surnel:refineNotBuilt', ...
        'The MEX file surnel_refine is not on the path; run build_surnel, or pass ''Refine'', false.');
end
if ischar(refine)
  mode = 2;  % 'full'
else
  mode = double(logical(refine));
end
settings = struct('th', double(th), 'refine', mode, 'hold', double(logical(hold)));
if nargin > 7 && ~isempty(threads)
  settings.threads = double(threads);
end
[a, t_out, matched, rmse, iterations, R, plane_rmse, count0, plane_rmse0] = ...
    surnel_refine(X, Y, double(start), double(t(:)), settings);
at_start = struct('count', count0, 'plane_rmse', plane_rmse0);
matched = logical(matched);
pose = struct('angle', a, 't', t_out, 'R', R, 'T', [R, t_out; 0 0 0 1], 'matched', matched, ...
              'count', nnz(matched), 'rmse', rmse, 'iterations', iterations, ...
              'plane_rmse', plane_rmse);
end

%!test
%! % A seeded pair: Y is X turned by 0.4 rad and moved, with noise, and
%! % strays in both. From a start off by a fraction of th the pose comes
%! % back to well within it; the fields agree with brute force.
%! rand('seed', 11);
%! X = [8 * rand(2, 400) - 4; 2 * rand(1, 400)];
%! a = 0.4;
%! t = [0.7; -0.3; 0.1];
%! R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
%! Y = [R * X(:, 1:350) + t + 0.01 * (rand(3, 350) - 0.5), 8 * rand(3, 30) - 4];
%! th = 0.1;
%! pose = surnel_finish_pose(X, Y, th, a + 0.01, t + [0.04; -0.03; 0.02], true, false);
%! assert(abs(pose.angle - a) < 0.3 * pi / 180);
%! assert(norm(pose.t - t) < 0.25 * th);
%! assert(pose.iterations >= 1);
%! assert(pose.T, [pose.R, pose.t; 0 0 0 1]);
%! P = pose.R * X + pose.t;
%! d2 = min(sum(P.^2, 1).' + sum(Y.^2, 1) - 2 * P.' * Y, [], 2).';
%! assert(pose.matched, d2 <= th^2);
%! assert(pose.count, nnz(d2 <= th^2));
%! assert(pose.rmse, sqrt(mean(max(d2(d2 <= th^2), 0))), 1e-9);
%! % Yaw alone keeps t; without refinement the pose is the one given.
%! yaw = surnel_finish_pose(X, Y, th, a + 0.01, t, true, true);
%! assert(yaw.t, t);
%! assert(abs(yaw.angle - a) < 0.3 * pi / 180);
%! fixed = surnel_finish_pose(X, Y, th, a - 2 * pi, t, false, false);
%! assert([fixed.angle; fixed.t], [a; t], 1e-12);
%! assert(fixed.iterations, 0);

%!test
%! % Y tilted by 1.5 degrees: 'full' from the level pose brings the whole
%! % rotation back and lowers the distance to the planes; the yaw alone
%! % keeps the start's tilt (none).
%! [gx, gy] = meshgrid(-4:0.1:4);
%! [wy, wz] = meshgrid(-4:0.1:4, 0:0.1:2);
%! X = [gx(:)', 4 + 0 * wy(:)', wy(:)'; gy(:)', wy(:)', 4 + 0 * wy(:)'; ...
%!      0 * gx(:)', wz(:)', wz(:)'];
%! b = 1.5 * pi / 180;
%! Rt = [1 0 0; 0 cos(b) -sin(b); 0 sin(b) cos(b)] * [cos(0.3) -sin(0.3) 0; sin(0.3) cos(0.3) 0; 0 0 1];
%! Y = Rt * X + [0.2; 0.1; 0];
%! full = surnel_finish_pose(X, Y, 0.2, 0.3, [0.2; 0.1; 0], 'full', false);
%! yaw = surnel_finish_pose(X, Y, 0.2, 0.3, [0.2; 0.1; 0], true, false);
%! assert(acos((trace(full.R' * Rt) - 1) / 2) * 180 / pi < 0.01);
%! assert(norm(full.t - [0.2; 0.1; 0]) < 1e-3);
%! assert(yaw.R(3, :), [0 0 1]);
%! assert(full.plane_rmse < 0.1 * yaw.plane_rmse);
%! start = surnel_finish_pose(X, Y, 0.2, yaw.R, yaw.t, 'full', false);
%! assert(start.R, full.R, 1e-6);
%! % The fit at the start a refinement reports is that of a call without
%! % one, for any number of threads.
%! [again, at_start] = surnel_finish_pose(X, Y, 0.2, yaw.R, yaw.t, 'full', false, 3);
%! unrefined = surnel_finish_pose(X, Y, 0.2, yaw.R, yaw.t, false, false, 1);
%! assert(again, start);
%! assert([at_start.count, at_start.plane_rmse], [unrefined.count, unrefined.plane_rmse]);

%!test
%! % Nothing to match: count and rmse 0, the pose as given.
%! pose = surnel_finish_pose(zeros(3, 0), rand(3, 4), 0.1, 1, [1; 2; 3], true, false);
%! assert([pose.count, pose.rmse, pose.angle], [0, 0, 1]);
%! assert(size(pose.matched), [1 0]);
%! pose = surnel_finish_pose(rand(3, 4), zeros(3, 0), 0.1, 1, [1; 2; 3], true, false);
%! assert(pose.matched, false(1, 4));
%! assert(pose.t, [1; 2; 3]);
