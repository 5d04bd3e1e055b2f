function P = surnel_points(A, name)
%SURNEL_POINTS  Point set argument as a 3 x n double matrix of finite points.
%   P = SURNEL_POINTS(A, NAME) takes an N x 3 or M x N x 3 array of points
%   (single or double, one point per row or per pixel of an organised scan)
%   or, in MATLAB, a pointCloud, and returns its points as the columns of a
%   3 x n double matrix. Points with a NaN or infinite coordinate (missing
%   returns of organised scans) are dropped. NAME names the argument in the
%   error messages.

if isa(A, 'pointCloud')
  A = A.Location;
end
if ~(isa(A, 'double') || isa(A, 'single')) || ~isreal(A) || issparse(A)
  error('surnel:badPoints', ...
        ['%s must be a real, full N x 3 or M x N x 3 array of single or double ' ...
         'coordinates (or a pointCloud); convert it with double(%s).'], name, name);
end
dims = size(A);
if numel(dims) == 2 && dims(2) == 3
  P = double(A).';
elseif numel(dims) == 3 && dims(3) == 3
  P = reshape(double(A), dims(1) * dims(2), 3).';
elseif isempty(A) && numel(dims) == 2
  P = zeros(3, 0);
else
  error('surnel:badPointsSize', ...
        ['%s must hold one point (x, y, z) per row, N x 3, or per pixel, ' ...
         'M x N x 3; it is %s. Transpose a 3 x N matrix with %s.''.'], ...
        name, size_text(dims), name);
end
P = P(:, all(isfinite(P), 1));
end

function text = size_text(dims)
  text = sprintf('%d x ', dims);
  text = text(1:end - 3);
end
