function [poses, residual] = surnel_pose_graph(count, pairs, measured, weights, dof)
%SURNEL_POSE_GRAPH  One consistent set of poses from pairwise registrations.
%   [POSES, RESIDUAL] = SURNEL_POSE_GRAPH(COUNT, PAIRS, MEASURED, WEIGHTS, DOF)
%   finds the poses of COUNT scans, 4 x 4 x COUNT, POSES(:, :, k) mapping
%   scan k's points into scan 1's frame (scan 1's is the identity), that
%   best agree with the pairwise results by weighted least squares:
%     PAIRS     E x 2 scan indices [i j];
%     MEASURED  4 x 4 x E, the pose of scan j in scan i's frame (what
%               surnel_register(scan j, scan i, ...) returns as INFO.T), so
%               that POSES(:, :, j) = POSES(:, :, i) * MEASURED(:, :, e)
%               when all agree;
%     WEIGHTS   E x 2, the weight of each pair's translation error (per
%               unit squared) and of its rotation error (per radian
%               squared);
%     DOF       4 (x, y, z and the turn about z: every rotation stays one
%               about z) or 6 (tilt as well).
%   The error of pair e is the pose E = MEASURED_e^-1 * POSES_i^-1 *
%   POSES_j, as its translation and its rotation vector (both zero when
%   the pair agrees). The poses start from a spanning tree of the pairs
%   (breadth first from scan 1, each pair in its order), then Gauss-Newton
%   steps, each pose updated on its own side (R * exp(w), t + dt), solve
%   the sparse normal equations until no step moves a pose by more than
%   1e-12 (relative) or 100 steps. The result depends on the inputs and
%   their order alone.
%
%   RESIDUAL is 2 x E: the norms of each pair's translation error and of
%   its rotation error (radians) at the poses returned. Scans that no pair
%   links to scan 1 get NaN poses, and their pairs NaN residuals.
%
%   Example (from a function in the folder above this one)
%     Z = repmat(eye(4), [1 1 3]);
%     Z(1:3, 4, :) = [1 0 0; 0 1 0; 1.1 1 0]';   % a loop with a 0.1 m error
%     poses = surnel_pose_graph(3, [1 2; 2 3; 1 3], Z, ones(3, 2), 4);
%
%   See also SURNEL_SURVEY.

poses = nan(4, 4, count);
poses(:, :, 1) = eye(4);
edges = size(pairs, 1);
residual = nan(2, edges);
if edges == 0
  return;
end
poses = spanning_tree(poses, pairs, measured);
linked = squeeze(all(all(isfinite(poses), 1), 2));
use = linked(pairs(:, 1)) & linked(pairs(:, 2));
% The unknowns: every linked scan but scan 1.
column = zeros(count, 1);
free = find(linked);
free = free(free ~= 1);
column(free) = 1:numel(free);
if ~isempty(free) && any(use)
  poses = solve(poses, pairs(use, :), measured(:, :, use), weights(use, :), dof, column, ...
                numel(free));
end
[dt, dr] = errors(poses, pairs(use, :), measured(:, :, use));
residual(:, use) = [sqrt(sum(dt .^ 2, 1)); sqrt(sum(dr .^ 2, 1))];
end

% Each scan reached from scan 1 through the pairs, breadth first, its pose
% chained from the first pair (in their order) that reaches it.
function poses = spanning_tree(poses, pairs, measured)
  count = size(poses, 3);
  incident = cell(count, 1);
  for e = 1:size(pairs, 1)
    incident{pairs(e, 1)}(end + 1) = e;
    incident{pairs(e, 2)}(end + 1) = e;
  end
  known = false(count, 1);
  known(1) = true;
  queue = zeros(1, count);
  queue(1) = 1;
  head = 1;
  tail = 1;
  while head <= tail
    i = queue(head);
    head = head + 1;
    for e = incident{i}
      if pairs(e, 1) == i && ~known(pairs(e, 2))
        j = pairs(e, 2);
        poses(:, :, j) = poses(:, :, i) * measured(:, :, e);
      elseif pairs(e, 2) == i && ~known(pairs(e, 1))
        j = pairs(e, 1);
        poses(:, :, j) = poses(:, :, i) / measured(:, :, e);
      else
        continue;
      end
      known(j) = true;
      tail = tail + 1;
      queue(tail) = j;
    end
  end
end

function poses = solve(poses, pairs, measured, weights, dof, column, unknowns)
  edges = size(pairs, 1);
  scale = sqrt([weights(:, 1), weights(:, 1), weights(:, 1), ...
                weights(:, 2), weights(:, 2), weights(:, 2)]).';   % 6 x E
  cost = total(poses, pairs, measured, scale);
  h = 1e-7;
  for step = 1:100
    r = stacked(poses, pairs, measured, scale);
    rows_ = [];
    cols_ = [];
    values = [];
    % One side of every pair at a time, one parameter at a time: central
    % differences, all pairs at once.
    for side = 1:2
      scans = pairs(:, side);
      where = column(scans);
      for p = 1:dof
        delta = zeros(dof, 1);
        delta(p) = h;
        plus = stacked(nudge_side(poses, pairs, side, delta, dof), pairs, measured, scale);
        minus = stacked(nudge_side(poses, pairs, side, -delta, dof), pairs, measured, scale);
        d = (plus - minus) / (2 * h);   % 6 x E
        keep = find(where > 0);
        [rr, ee] = ndgrid(1:6, keep);
        rows_ = [rows_; (ee(:) - 1) * 6 + rr(:)]; %#ok<AGROW>
        cols_ = [cols_; (where(ee(:)) - 1) * dof + p]; %#ok<AGROW>
        values = [values; reshape(d(:, keep), [], 1)]; %#ok<AGROW>
      end
    end
    J = sparse(rows_, cols_, values, 6 * edges, dof * unknowns);
    dx = -((J.' * J) \ (J.' * r(:)));
    if ~all(isfinite(dx))
      break;
    end
    % Halve a step that does not lower the cost.
    accepted = false;
    for tries = 1:20
      trial = update(poses, column, dx, dof);
      trial_cost = total(trial, pairs, measured, scale);
      if trial_cost <= cost
        accepted = true;
        break;
      end
      dx = dx / 2;
    end
    if ~accepted
      break;
    end
    moved = max(abs(dx));
    poses = trial;
    cost = trial_cost;
    if moved <= 1e-12 * max(1, max(abs(reshape(poses(1:3, 4, :), [], 1))))
      break;
    end
  end
end

% Every linked scan but scan 1 moved by its part of dx.
function poses = update(poses, column, dx, dof)
  for k = find(column > 0).'
    d = dx((column(k) - 1) * dof + (1:dof));
    poses(:, :, k) = move(poses(:, :, k), d, dof);
  end
end

% The scans on one side of each pair, each moved by delta, in a copy of
% the poses per pair (a scan on that side of several pairs moves in each).
function moved = nudge_side(poses, pairs, side, delta, dof)
  T = poses(:, :, pairs(:, side));
  [dt, R] = step_pose(delta, dof);
  T(1:3, 4, :) = T(1:3, 4, :) + dt;
  T(1:3, 1:3, :) = times3(T(1:3, 1:3, :), repmat(R, [1 1 size(T, 3)]));
  moved = struct('poses', poses, 'side', side, 'T', T);
end

function T = move(T, d, dof)
  [dt, R] = step_pose(d, dof);
  T(1:3, 4) = T(1:3, 4) + dt;
  T(1:3, 1:3) = T(1:3, 1:3) * R;
end

% A step's translation and turn: the turn about z alone in 4 degrees of
% freedom, a rotation vector in 6.
function [dt, R] = step_pose(d, dof)
  if dof == 4
    w = [0; 0; d(4)];
  else
    w = d(4:6);
  end
  dt = d(1:3);
  R = rotation(w);
end

% The weighted errors of all pairs, 6 x E; POSES is the poses, or a nudge
% (one side of every pair replaced by its own moved pose).
function r = stacked(poses, pairs, measured, scale)
  [dt, dr] = errors(poses, pairs, measured);
  r = [dt; dr] .* scale;
end

function c = total(poses, pairs, measured, scale)
  r = stacked(poses, pairs, measured, scale);
  c = sum(r(:) .^ 2);
end

% Translation (3 x E) and rotation vector (3 x E) of each pair's error
% pose MEASURED^-1 * POSES_i^-1 * POSES_j, all pairs at once.
function [dt, dr] = errors(poses, pairs, measured)
  if isstruct(poses)
    Ti = poses.poses(:, :, pairs(:, 1));
    Tj = poses.poses(:, :, pairs(:, 2));
    if poses.side == 1
      Ti = poses.T;
    else
      Tj = poses.T;
    end
  else
    Ti = poses(:, :, pairs(:, 1));
    Tj = poses(:, :, pairs(:, 2));
  end
  Zt = permute(measured(1:3, 1:3, :), [2 1 3]);
  Rit = permute(Ti(1:3, 1:3, :), [2 1 3]);
  gap = reshape(Tj(1:3, 4, :) - Ti(1:3, 4, :), 3, []);
  dt = times3v(Zt, times3v(Rit, gap) - reshape(measured(1:3, 4, :), 3, []));
  dr = rotation_vectors(times3(times3(Zt, Rit), Tj(1:3, 1:3, :)));
end

% C(:, :, e) = A(:, :, e) * B(:, :, e) for stacks of 3 x 3 matrices.
function C = times3(A, B)
  E = size(A, 3);
  C = reshape(sum(reshape(A, 3, 3, 1, E) .* reshape(B, 1, 3, 3, E), 2), 3, 3, E);
end

% v(:, e) = A(:, :, e) * x(:, e).
function v = times3v(A, x)
  E = size(A, 3);
  v = reshape(sum(A .* reshape(x, 1, 3, E), 2), 3, E);
end

% Rodrigues: the rotation by |w| radians about w.
function R = rotation(w)
  a = norm(w);
  K = [0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0];
  if a < 1e-12
    R = eye(3) + K;
  else
    R = eye(3) + (sin(a) / a) * K + ((1 - cos(a)) / a ^ 2) * (K * K);
  end
end

% The inverse of rotation() for a stack of rotations: vectors of length in
% [0, pi], 3 x E.
function w = rotation_vectors(R)
  E = size(R, 3);
  c = reshape(max(-1, min(1, (R(1, 1, :) + R(2, 2, :) + R(3, 3, :) - 1) / 2)), 1, E);
  a = acos(c);
  v = reshape([R(3, 2, :) - R(2, 3, :); R(1, 3, :) - R(3, 1, :); R(2, 1, :) - R(1, 2, :)], ...
              3, E) / 2;
  factor = ones(1, E);   % sin(a) ~ a near no turn
  plain = a >= 1e-6;
  factor(plain) = a(plain) ./ sin(a(plain));
  w = v .* factor;
  % Near a half turn the skew part vanishes: the axis from the symmetric
  % part.
  for e = find(pi - a < 1e-6)
    S = R(:, :, e);
    [~, k] = max(diag(S));
    axis = (S(:, k) + (k == (1:3)')) / sqrt(2 * (1 + S(k, k)));
    w(:, e) = a(e) * axis;
  end
end

%!test
%! % A loop of three scans with an error of 0.3 m on one pair, equal
%! % translation weights and turns held by heavy weights: least squares
%! % shares it out, 0.1 m to each pair (by hand: the problem is linear when
%! % every turn is exact). A pair weighed far more than the others keeps
%! % its own translation.
%! Z = repmat(eye(4), [1 1 3]);
%! Z(1:3, 4, :) = [1 0 0; 0 1 0; 1.3 1 0]';
%! pairs = [1 2; 2 3; 1 3];
%! [poses, residual] = surnel_pose_graph(3, pairs, Z, repmat([1 1e9], 3, 1), 4);
%! assert(squeeze(poses(1:3, 4, :)), [0 1.1 1.2; 0 0 1; 0 0 0], 1e-7);
%! assert(residual(1, :), [0.1 0.1 0.1], 1e-7);
%! assert(residual(2, :), [0 0 0], 1e-7);
%! poses = surnel_pose_graph(3, pairs, Z, [1 1; 1 1; 1e6 1e6], 4);
%! assert(poses(1:3, 4, 3), [1.3; 1; 0], 1e-5);

%!test
%! % Tilted poses (6 degrees of freedom): exact pairs over loops give the
%! % poses back; a turn of 0.03 rad about x added to one pair of a loop of
%! % three is shared out, 0.01 rad to each (the translations weighed next to
%! % nothing, so that the turns decouple). A scan no pair reaches is NaN.
%! rot = @(w) expm([0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0]);
%! truth = repmat(eye(4), [1 1 4]);
%! truth(:, :, 2) = [rot([0.1 -0.05 2]), [1; 2; 0.3]; 0 0 0 1];
%! truth(:, :, 3) = [rot([-0.08 0.02 -1]), [-1; 3; -0.2]; 0 0 0 1];
%! truth(:, :, 4) = [rot([0.03 0.07 0.5]), [2; -1; 0.1]; 0 0 0 1];
%! pairs = [1 2; 2 3; 3 4; 1 3; 2 4; 1 4];
%! Z = zeros(4, 4, 6);
%! for e = 1:6
%!   Z(:, :, e) = truth(:, :, pairs(e, 1)) \ truth(:, :, pairs(e, 2));
%! end
%! [poses, residual] = surnel_pose_graph(5, pairs, Z, ones(6, 2), 6);
%! assert(poses(:, :, 1:4), truth, 1e-9);
%! assert(all(isnan(reshape(poses(:, :, 5), [], 1))));
%! assert(max(residual(:)) < 1e-9);
%! loop = [1 2; 2 3; 1 3];
%! Zl = Z(:, :, [1 2 4]);
%! Zl(:, :, 3) = Zl(:, :, 3) * [rot([0.03 0 0]), zeros(3, 1); 0 0 0 1];
%! [poses, residual] = surnel_pose_graph(3, loop, Zl, repmat([1e-9 1], 3, 1), 6);
%! assert(residual(2, :), [0.01 0.01 0.01], 1e-4);
%! for k = 1:3
%!   assert(poses(1:3, 1:3, k)' * poses(1:3, 1:3, k), eye(3), 1e-12);
%! end
