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
% chained from the first pair that reaches it.
function poses = spanning_tree(poses, pairs, measured)
  known = false(size(poses, 3), 1);
  known(1) = true;
  frontier = 1;
  while ~isempty(frontier)
    next = [];
    for e = 1:size(pairs, 1)
      i = pairs(e, 1);
      j = pairs(e, 2);
      if known(i) && ~known(j) && any(frontier == i)
        poses(:, :, j) = poses(:, :, i) * measured(:, :, e);
        known(j) = true;
        next(end + 1) = j; %#ok<AGROW>
      elseif known(j) && ~known(i) && any(frontier == j)
        poses(:, :, i) = poses(:, :, j) / measured(:, :, e);
        known(i) = true;
        next(end + 1) = i; %#ok<AGROW>
      end
    end
    frontier = next;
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
  moved = struct('poses', poses, 'side', side, 'T', move_all(poses(:, :, pairs(:, side)), ...
                                                              delta, dof));
end

function T = move_all(T, delta, dof)
  for e = 1:size(T, 3)
    T(:, :, e) = move(T(:, :, e), delta, dof);
  end
end

function T = move(T, d, dof)
  if dof == 4
    w = [0; 0; d(4)];
  else
    w = d(4:6);
  end
  T(1:3, 4) = T(1:3, 4) + d(1:3);
  T(1:3, 1:3) = T(1:3, 1:3) * rotation(w);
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
% pose MEASURED^-1 * POSES_i^-1 * POSES_j.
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
  edges = size(pairs, 1);
  dt = zeros(3, edges);
  dr = zeros(3, edges);
  for e = 1:edges
    Z = measured(1:3, 1:3, e);
    Ri = Ti(1:3, 1:3, e);
    dt(:, e) = Z.' * (Ri.' * (Tj(1:3, 4, e) - Ti(1:3, 4, e)) - measured(1:3, 4, e));
    dr(:, e) = rotation_vector(Z.' * Ri.' * Tj(1:3, 1:3, e));
  end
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

% The inverse of rotation(): a vector of length in [0, pi].
function w = rotation_vector(R)
  c = max(-1, min(1, (trace(R) - 1) / 2));
  a = acos(c);
  v = [R(3, 2) - R(2, 3); R(1, 3) - R(3, 1); R(2, 1) - R(1, 2)] / 2;
  if a < 1e-6
    w = v;   % sin(a) ~ a
  elseif pi - a < 1e-6
    % Near a half turn: the axis from the symmetric part.
    [~, k] = max(diag(R));
    axis = (R(:, k) + (k == (1:3)')) / sqrt(2 * (1 + R(k, k)));
    w = a * axis;
  else
    w = (a / sin(a)) * v;
  end
end
