function [limits, inside_x, inside_moved, inside_y] = surnel_show_limits(region, X, moved, Y)
%SURNEL_SHOW_LIMITS  The part of a scene surnel_show draws, and the points in it.
%   REGION = SURNEL_SHOW_LIMITS(LIMITS) checks the option 'Limits' and
%   returns it as a struct: LIMITS is [] (the whole extent), a box
%   [xmin xmax ymin ymax] with xmin < xmax and ymin < ymax, or a disc
%   [x y r] with r > 0; every value real and finite. Errors:
%     surnel:limits  none of these
%
%   [LIMITS, INSIDE_X, INSIDE_MOVED, INSIDE_Y] = SURNEL_SHOW_LIMITS(REGION,
%   X, MOVED, Y) takes the three 3 x n clouds drawn (A as given, A moved, B)
%   and returns the axes [xmin xmax ymin ymax] and, per cloud, a logical
%   row: true for the points that lie in the region seen from above (all
%   of them for the whole extent, whose axes take in every point and the
%   origin, with a margin).
%
%   Example (from a function in the folder above this one)
%     region = surnel_show_limits([0 0 12]);
%     P = [1 20; 0 0; 0 0];
%     [limits, a, b, c] = surnel_show_limits(region, P, P, P)
%     % limits [-12 12 -12 12], a = [true false]
%
%   See also SURNEL_SHOW.

if nargin == 1
  limits = check(region);
  return;
end
switch region.kind
  case 'all'
    everything = [X(1:2, :), moved(1:2, :), Y(1:2, :), zeros(2, 1)];
    lo = min(everything, [], 2);
    hi = max(everything, [], 2);
    margin = 0.03 * max([hi - lo; 1e-9]);
    limits = [lo(1) - margin, hi(1) + margin, lo(2) - margin, hi(2) + margin];
  case 'box'
    limits = region.values;
  case 'disc'
    v = region.values;
    limits = [v(1) - v(3), v(1) + v(3), v(2) - v(3), v(2) + v(3)];
end
inside_x = inside(region, limits, X);
inside_moved = inside(region, limits, moved);
inside_y = inside(region, limits, Y);
end

function region = check(limits)
  v = limits;
  if isnumeric(v) && isempty(v)
    region = struct('kind', 'all', 'values', []);
    return;
  end
  ok = isnumeric(v) && isreal(v) && ~issparse(v) && any(numel(v) == [3 4]) && ...
       all(isfinite(v(:)));
  if ok && numel(v) == 4
    ok = v(1) < v(2) && v(3) < v(4);
  elseif ok
    ok = v(3) > 0;
  end
  if ~ok
    error('surnel:limits', ...
          ['''Limits'' must be a box [xmin xmax ymin ymax] (xmin < xmax, ymin < ymax), ' ...
           'a disc [x y r] (r > 0), real and finite, or [] for the whole extent; e.g. ' ...
           '[0 0 12] for 12 m about the scanner.']);
  end
  kinds = {'disc', 'box'};
  region = struct('kind', kinds{numel(v) - 2}, 'values', double(v(:)'));
end

function in = inside(region, limits, P)
  if strcmp(region.kind, 'disc')
    v = region.values;
    in = (P(1, :) - v(1)).^2 + (P(2, :) - v(2)).^2 <= v(3)^2;
  elseif strcmp(region.kind, 'box')
    in = P(1, :) >= limits(1) & P(1, :) <= limits(2) & P(2, :) >= limits(3) & ...
         P(2, :) <= limits(4);
  else
    in = true(1, size(P, 2));
  end
end

%!test
%! P = [1 20 -3; 0 0 4; 5 5 5];
%! region = surnel_show_limits([0 0 12]);
%! [limits, a, b, c] = surnel_show_limits(region, P, P + [0; 15; 0], P);
%! assert(limits, [-12 12 -12 12]);
%! assert({a, b, c}, {[true false true], [false false false], [true false true]});
%! [limits, a] = surnel_show_limits(surnel_show_limits([0 25 -1 1]), P, P, P);
%! assert({limits, a}, {[0 25 -1 1], [true true false]});
%! [limits, a] = surnel_show_limits(surnel_show_limits([]), P, P, P);
%! assert(all(a) && limits(1) < -3 && limits(2) > 20);
%!error <Limits> surnel_show_limits([1 0 0 1])
%!error <Limits> surnel_show_limits([0 0 -1])
%!error <Limits> surnel_show_limits([0 0])
