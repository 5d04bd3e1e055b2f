function [P, kept] = surnel_height_band(P, range, name)
%SURNEL_HEIGHT_BAND  The points of a cloud within a band of heights.
%   [P, KEPT] = SURNEL_HEIGHT_BAND(P, RANGE, NAME) keeps the columns of the
%   3 x n point matrix P whose z lies in [RANGE(1), RANGE(2)], in the
%   cloud's own frame. KEPT is a logical row, true for the columns kept.
%   RANGE is the 'HeightRange' option: [] keeps every point; otherwise a
%   real [zmin zmax] with zmin <= zmax, either end possibly infinite
%   ([0.3 Inf] leaves out only what lies below 0.3). A bad RANGE is the
%   error surnel:heightRange. NAME names the option in that error
%   (default 'HeightRange').
%
%   Check RANGE alone, before any cloud is converted, with an empty P:
%     surnel_height_band(zeros(3, 0), range);
%
%   Example (from a function in the folder above this one)
%     P = surnel_height_band([0 1 2; 0 0 0; -1 0.5 3], [0 2])   % 3 x 1
%
%   See also SURNEL_POINTS.

if nargin < 3
  name = 'HeightRange';
end
if isnumeric(range) && isempty(range)
  kept = true(1, size(P, 2));
  return;
end
if ~isnumeric(range) || ~isreal(range) || issparse(range) || numel(range) ~= 2 || ...
   any(isnan(range)) || range(1) > range(2)
  error('surnel:heightRange', ...
        ['''%s'' must be [zmin zmax], real, with zmin <= zmax (either may be ' ...
         'infinite, e.g. [0.3 Inf] to leave out the ground); or [] for all heights.'], name);
end
range = double(range);
kept = P(3, :) >= range(1) & P(3, :) <= range(2);
P = P(:, kept);
end
