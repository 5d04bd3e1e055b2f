function [X, Y, vertical] = surnel_vertical(X, Y, up, level, th)
%SURNEL_VERTICAL  Both clouds turned into the frames where the search runs.
%   [X, Y, VERTICAL] = SURNEL_VERTICAL(X, Y, UP, LEVEL, TH) turns X and Y
%   (3 x n and 3 x m, the caller's frames) so that each one's vertical is
%   z: the axis named by UP (see surnel_up_frame), or with LEVEL true the
%   normal of its dominant horizontal plane found near that axis (see
%   surnel_level, TH the band of a plane's points). VERTICAL holds
%     F_A, F_B          the rotations applied: X = F_A * X on return;
%     level_A, level_B  what surnel_level found ([] without LEVEL).
%   A pose (R_s, t_s) found between the turned clouds is, in the
%   caller's frames, R = F_B' * R_s * F_A and t = F_B' * t_s.
%
%   Example (from a function in the folder above this one)
%     [X, Y, v] = surnel_vertical([0; 1; 0], [0; 2; 0], 'y', false, 0.1);
%     X   % [0; 0; 1]
%
%   See also SURNEL_UP_FRAME, SURNEL_LEVEL, SURNEL_REGISTER, SURNEL_ALIGN.

[F_A, F_B] = surnel_up_frame(up);
level_A = [];
level_B = [];
if level
  [F_A, level_A] = surnel_level(X, F_A, th, 'A');
  [F_B, level_B] = surnel_level(Y, F_B, th, 'B');
end
if ~isequal(F_A, eye(3))
  X = F_A * X;
end
if ~isequal(F_B, eye(3))
  Y = F_B * Y;
end
vertical = struct('F_A', F_A, 'F_B', F_B, 'level_A', level_A, 'level_B', level_B);
end
