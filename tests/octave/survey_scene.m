% A simulated survey: N scans of surnel_courtyard's courtyard taken from
% spots on a circle, each scanner turned its own way, and the true poses
% that map scan k's points into scan 1's frame (4 x 4 x N).
%   [scans, truth] = survey_scene(N, grid)
%   [scans, truth] = survey_scene(N, grid, radius)
% grid is surnel_courtyard's 'Grid' ([AZIMUTHS ELEVATIONS]); radius the
% circle's in metres (default 3), centred at (1.5, -3.5), inside the walls
% and clear of the poles. Each scan has its own seed, so the noise and the
% stray returns differ from scan to scan.
function [scans, truth] = survey_scene(count, grid, radius)
  if nargin < 3
    radius = 3;
  end
  scans = cell(1, count);
  world = zeros(4, 4, count);
  for k = 1:count
    phase = 2 * pi * (k - 1) / count;
    spot = [1.5 + radius * cos(phase); -3.5 + radius * sin(phase); 0];
    turn = mod(1.3 * k, 2 * pi);
    R = [cos(turn) -sin(turn) 0; sin(turn) cos(turn) 0; 0 0 1];
    % A world point w appears at R * w + t in the scan; the scanner stands
    % at -R' * t.
    [~, scans{k}] = surnel_courtyard('Angle', turn, 'Translation', -R * spot, 'Grid', grid, ...
                                     'Seed', 1000 + 7919 * k, 'Layout', 'list');
    world(:, :, k) = [R.', spot; 0 0 0 1];
  end
  truth = zeros(4, 4, count);
  for k = 1:count
    truth(:, :, k) = world(:, :, 1) \ world(:, :, k);
  end
end
