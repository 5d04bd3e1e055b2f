function [pose, refined] = surnel_polish(X, Y, th, angle, t, refine, hold)
%SURNEL_POLISH  The search's pose refined as 'Refine' asks.
%   [POSE, REFINED] = SURNEL_POLISH(X, Y, TH, ANGLE, T, REFINE, HOLD)
%   refines the pose (turn ANGLE about z, translation T) between X and Y
%   with surnel_finish_pose and returns its struct and what was refined:
%     REFINE false   nothing ('none');
%     REFINE true    the yaw and the axes of T not in HOLD ('yaw');
%     'full'         the whole rotation (its tilt too) and T ('full');
%     'auto'         the yaw and T first, then the whole rotation from
%                    there, kept ('full') when it brings the root mean
%                    square distance to the planes of Y down by more than
%                    kNoise (10 %) of it: more than the two further
%                    degrees explain on scans with no tilt; otherwise the
%                    yaw's result ('yaw').
%   The ten per cent: on the level courtyard of surnel_courtyard the whole
%   polish lowers that distance by under 1 %, at 0.3 degrees of relative
%   tilt by a half (see the README, "Scans that are not level").
%
%   Example (from a function in the folder above this one)
%     X = [1 0 0; 0 2 1; -1 -1 0]';
%     [pose, refined] = surnel_polish(X, X, 0.1, 0.01, zeros(3, 1), true, true)
%
%   See also SURNEL_FINISH_POSE, SURNEL_REGISTER, SURNEL_ALIGN.

kNoise = 0.10;
if ischar(refine) && strcmp(refine, 'full')
  pose = surnel_finish_pose(X, Y, th, angle, t, 'full', hold);
  refined = 'full';
elseif ischar(refine)  % 'auto'
  pose = surnel_finish_pose(X, Y, th, angle, t, true, hold);
  refined = 'yaw';
  full = surnel_finish_pose(X, Y, th, pose.R, pose.t, 'full', hold);
  if full.plane_rmse < (1 - kNoise) * pose.plane_rmse
    pose = full;
    refined = 'full';
  end
elseif refine
  pose = surnel_finish_pose(X, Y, th, angle, t, true, hold);
  refined = 'yaw';
else
  pose = surnel_finish_pose(X, Y, th, angle, t, false, hold);
  refined = 'none';
end
end
