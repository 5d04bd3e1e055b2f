function [P, kept] = surnel_grid_thin(P, step)
%SURNEL_GRID_THIN  One point per cube of a grid: a cloud thinned before a search.
%   [P, KEPT] = SURNEL_GRID_THIN(P, STEP) keeps one point of P (3 x n
%   double, one point per column) in every cube of side STEP of the grid
%   aligned on the multiples of STEP from the origin: the cube
%   floor(p / STEP) of each point p. The point kept in a cube is the first
%   of its points in the order of the columns, so the result depends on
%   the input alone, and the points kept stay in their order. KEPT is a
%   logical row over the columns of the input, true for the points kept:
%   the result is P(:, KEPT).
%
%   STEP is a positive, finite real scalar in the unit of the points; []
%   or 0 keeps every point. Cubes far from the origin are keyed by their
%   integer coordinates as doubles, row by row, so no key ever wraps.
%
%   Errors:
%     surnel:gridStep  STEP is not [], 0 or a positive, finite real scalar
%
%   Example (from a function in the folder above this one)
%     P = [0.1 0.2 1.5; 0 0.05 0; 0 0 0];     % three points
%     [Q, kept] = surnel_grid_thin(P, 1)      % kept = [true false true]
%
%   See also SURNEL_POINTS, SURNEL_ALIGN, SURNEL_REGISTER.

n = size(P, 2);
if nargin < 2 || isempty(step)
  kept = true(1, n);
  return;
end
if ~isnumeric(step) || ~isreal(step) || ~isscalar(step) || issparse(step) || ...
   ~isfinite(step) || step < 0
  error('surnel:gridStep', ...
        ['''GridStep'' must be a positive, finite real scalar: the side of the cubes of ' ...
         'which one point each is kept, in the unit of the points (0 or [] keeps every ' ...
         'point).']);
end
step = double(step);
if step == 0
  kept = true(1, n);
  return;
end
kept = false(1, n);
if n > 0
  % 'first': the lowest column of each cube stands for it.
  [~, first] = unique(floor(P.' / step), 'rows', 'first');
  kept(first) = true;
end
P = P(:, kept);
end

%!test
%! % One point per cube, the first of each in column order, order kept.
%! P = [0.1 0.9 1.2 -0.1 0.5 1.99 -0.01
%!      0.0 0.5 0.1  0.2 0.3 0.00  0.30
%!      0.0 0.0 0.0  0.0 0.9 0.50  0.00];
%! [Q, kept] = surnel_grid_thin(P, 1);
%! assert(kept, logical([1 0 1 1 0 0 0]));
%! assert(Q, P(:, kept));
%! % Cube boundaries fall on the multiples of the step: 1.0 starts a cube.
%! [~, kept] = surnel_grid_thin([0.999 1.0 2.0; 0 0 0; 0 0 0], 1);
%! assert(kept, true(1, 3));

%!test
%! % Against a loop over the points on a seeded cloud: one per cube, the
%! % first of each, and the same cubes as the input.
%! rand('seed', 3);
%! P = 4 * rand(3, 2000) - 2;
%! step = 0.37;
%! [Q, kept] = surnel_grid_thin(P, step);
%! cubes = floor(P / step);
%! seen = zeros(3, 0);
%! want = false(1, size(P, 2));
%! for i = 1:size(P, 2)
%!   if ~any(all(seen == cubes(:, i), 1))
%!     seen(:, end + 1) = cubes(:, i);
%!     want(i) = true;
%!   end
%! end
%! assert(kept, want);
%! assert(Q, P(:, want));
%! % The same answer whatever else is in the cloud's other cubes: thinning
%! % the thinned cloud keeps it all.
%! [Q2, kept2] = surnel_grid_thin(Q, step);
%! assert(all(kept2));
%! assert(Q2, Q);

%!test
%! % Far from the origin and with a fine step the cubes stay apart.
%! P = [1e12, 1e12 + 0.5, 1e12 + 1.5; -3e11, -3e11, -3e11; 0 0 0];
%! [Q, kept] = surnel_grid_thin(P, 1);
%! assert(kept, logical([1 0 1]));
%! P = [1e-3, 2e-3, 2.5e-3; 0 0 0; 0 0 0];
%! [~, kept] = surnel_grid_thin(P, 1e-3);
%! assert(kept, logical([1 1 0]));

%!test
%! % No thinning, and no points.
%! P = rand(3, 5);
%! for step = {[], 0, single(0)}
%!   [Q, kept] = surnel_grid_thin(P, step{1});
%!   assert(Q, P);
%!   assert(kept, true(1, 5));
%! end
%! [Q, kept] = surnel_grid_thin(zeros(3, 0), 0.1);
%! assert(size(Q), [3 0]);
%! assert(size(kept), [1 0]);
%! assert(class(kept), 'logical');

%!test
%! % Bad steps, by identifier.
%! bad = {-1, NaN, Inf, [1 2], 'a', 1i, true, {1}};
%! for k = 1:numel(bad)
%!   try
%!     surnel_grid_thin(zeros(3, 2), bad{k});
%!     got = '(no error)';
%!   catch err
%!     got = err.identifier;
%!   end
%!   assert(got, 'surnel:gridStep', sprintf('case %d', k));
%! end
