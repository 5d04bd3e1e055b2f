function [pose, refined] = surnel_polish(X, Y, th, angle, t, refine, hold, Xp, Yp, threads)
%SURNEL_POLISH  The search's pose refined as 'Refine' asks.
%   [POSE, REFINED] = SURNEL_POLISH(X, Y, TH, ANGLE, T, REFINE, HOLD)
%   refines the pose (turn ANGLE about z, translation T) between X and Y
%   with surnel_finish_pose and returns its struct and what was refined.
%   SURNEL_POLISH(..., XP, YP) fits the whole rotation on XP and YP
%   instead (the clouds with their ground, say), and counts what matches
%   at the pose on X and Y all the same.
%     REFINE false   nothing ('none');
%     REFINE true    the yaw and the axes of T not in HOLD ('yaw');
%     'full'         the whole rotation (its tilt too) and T ('full');
%     'auto'         the yaw and T first, then the whole rotation from
%                    there, kept ('full') when it brings the cost down by
%                    more than kNoise (3 %) plus 4 / (points matched):
%                    more than the two further
%                    degrees find on scans with no tilt; otherwise the
%                    yaw's result ('yaw'), as true gives it. The cost,
%                    on XP and YP, is the mean over the
%                    points of X of the squared distance to the plane of
%                    the pair, TH^2 for a point matched nowhere, so that
%                    poses that match different points compare. The
%                    cost at the yaw's result comes from the call that
%                    polishes the whole rotation, on its k-d tree and
%                    normals.
%   SURNEL_POLISH(..., XP, YP, THREADS) shares the nearest-point queries
%   out to THREADS threads ([]: surnel_refine's default).
%   The 3 %: on level courtyards of surnel_courtyard (600 x 16 rays, TH
%   0.15 m, two seeds, 'HeightRange', [-1.5 Inf]) the whole polish changed
%   that cost by -0.8 % and -1.3 %; at 0.16 degrees of relative tilt by
%   -0.04 % and -1.0 % (yaw kept, within 0.2 degrees anyway), at 0.41
%   degrees by -7.9 % and -5.2 %, at 0.81 degrees by -8.7 % and -8.2 % (see the
%   README, "Scans that are not level").
%
%   Example (from a function in the folder above this one)
%     X = [1 0 0; 0 2 1; -1 -1 0]';
%     [pose, refined] = surnel_polish(X, X, 0.1, 0.01, zeros(3, 1), true, true)
%
%   See also SURNEL_FINISH_POSE, SURNEL_REGISTER, SURNEL_ALIGN.

kNoise = 0.03;
if nargin < 9
  Xp = X;
  Yp = Y;
end
if nargin < 10
  threads = [];
end
apart = ~isequal(size(Xp), size(X)) || ~isequal(size(Yp), size(Y)) || ~isequal(Xp, X) || ...
        ~isequal(Yp, Y);
if ischar(refine) && strcmp(refine, 'full')
  pose = surnel_finish_pose(Xp, Yp, th, angle, t, 'full', hold, threads);
  refined = 'full';
elseif ischar(refine)  % 'auto'
  pose = surnel_finish_pose(X, Y, th, angle, t, true, hold, threads);
  refined = 'yaw';
  [full, base] = surnel_finish_pose(Xp, Yp, th, pose.R, pose.t, 'full', hold, threads);
  n = size(Xp, 2);
  % Two more unknowns take about 2 / count of a least-squares cost by
  % chance alone; twice that is asked for on top, so that a few points do
  % not buy a tilt.
  if cost(full, th, n) < (1 - kNoise - 4 / max(full.count, 1)) * cost(base, th, n)
    pose = full;
    refined = 'full';
  else
    apart = false;  % the yaw's pose, on the search's points already
  end
elseif refine
  pose = surnel_finish_pose(X, Y, th, angle, t, true, hold, threads);
  refined = 'yaw';
  apart = false;
else
  pose = surnel_finish_pose(X, Y, th, angle, t, false, hold, threads);
  refined = 'none';
  apart = false;
end
if apart
  pose = surnel_finish_pose(X, Y, th, pose.R, pose.t, false, false, threads);
end
end

% The mean over the points of X of the squared distance to the plane of
% the pair, th^2 for a point matched nowhere: one measure for poses that
% match different points.
function c = cost(pose, th, n)
  c = (pose.count * pose.plane_rmse^2 + (n - pose.count) * th^2) / max(n, 1);
end
