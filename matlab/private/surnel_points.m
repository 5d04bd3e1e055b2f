function [P, used] = surnel_points(A, name)
%SURNEL_POINTS  A user's point cloud as the 3 x n double matrix surnel takes.
%   P = SURNEL_POINTS(A, NAME) accepts the forms point clouds come in:
%     N x 3          a list of points, one (x, y, z) per row, as loaders
%                    and pointCloud.Location give it (a 3 x 3 array is
%                    read this way too: three points, one per row);
%     M x N x 3      an organised scan, one point per pixel;
%     pointCloud     (MATLAB) its Location, in either form above.
%   Coordinates may be single or double, full or sparse, and must be real.
%   Points with any non-finite coordinate (the NaN of rays that returned
%   nothing) are dropped. P is 3 x n double, one point per column, ready
%   for surnel.
%
%   [P, USED] = SURNEL_POINTS(A, NAME) also returns USED, a logical column
%   with one entry per point of A (per row of the N x 3 list, or per pixel
%   of the organised scan taken column-major), true for the points kept:
%   P = A(USED, :).' for an N x 3 list.
%
%   NAME is how errors refer to the argument, e.g. 'A' (default: 'the
%   point cloud'). Errors:
%     surnel:pointsType     not a single or double numeric array
%     surnel:pointsComplex  complex coordinates
%     surnel:pointsSize     neither N x 3 nor M x N x 3
%
%   Example (from a function in the folder above this one)
%     P = surnel_points([0 0 0; 1 NaN 0; 1 2 3], 'A')   % 3 x 2
%
%   See also SURNEL_ALIGN, SURNEL_CHECK_THRESHOLD, SURNEL_CHECK_COUNT.

if nargin < 2
  name = 'the point cloud';
end
if isa(A, 'pointCloud')
  if ~isscalar(A)
    error('surnel:pointsType', ...
          '%s must be one pointCloud, not an array of %d; pass them one at a time.', ...
          name, numel(A));
  end
  A = A.Location;
end
if ~isnumeric(A) || ~isfloat(A)
  hint = '';
  if isnumeric(A) || islogical(A)
    hint = sprintf('; convert it with double(%s)', name);
  end
  error('surnel:pointsType', ...
        ['%s must be an N x 3 or M x N x 3 array of single or double coordinates ' ...
         '(or a pointCloud), not a %s array%s.'], name, class(A), hint);
end
if ~isreal(A)
  error('surnel:pointsComplex', ...
        ['%s holds complex numbers; coordinates must be real (take real(%s) if ' ...
         'the imaginary parts are only rounding noise).'], name, name);
end
dims = size(A);
if numel(dims) == 2 && dims(2) == 3
  list = A;
elseif numel(dims) == 3 && dims(3) == 3
  list = reshape(A, dims(1) * dims(2), 3);
else
  hint = '';
  if numel(dims) == 2 && dims(1) == 3
    hint = sprintf(' For points stored as columns pass %s.'' (transposed).', name);
  end
  error('surnel:pointsSize', ...
        ['%s must be N x 3 (one point per row) or M x N x 3 (an organised scan); ' ...
         'it is %s.%s'], name, size_text(dims), hint);
end
list = double(full(list));
used = all(isfinite(list), 2);
P = list(used, :).';
end

function text = size_text(dims)
  text = sprintf('%d x ', dims);
  text = text(1:end - 3);
end
