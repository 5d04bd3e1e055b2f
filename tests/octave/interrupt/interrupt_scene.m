function [X, Y, th] = interrupt_scene(kind, n)
%INTERRUPT_SCENE  Scenes for the Ctrl-C checks: long in the sweep or in the search.
%   [X, Y, TH] = INTERRUPT_SCENE(KIND, N) returns two 3 x N point sets (the
%   'search' kind adds further points) and the threshold to call surnel with:
%     'sweep'   a scan pair in a 200 x 200 x 10 box, X being Y turned by
%               -0.7 about z with noise inside TH and every fifth point
%               replaced: nearly all of a long call is the sweep;
%     'search'  two unrelated random sets in a 100 x 100 x 10 box, plus a
%               column of 3 N points of X on the z axis above them, met by
%               points of Y on the axis: each of these matches at every
%               angle, so every iteration of either search asks about all of
%               them, while the unrelated points keep the search going for
%               thousands of iterations; the sweep is short;
%     'small'   the 'sweep' kind's pair at N points, for quick answers.
%   The same KIND and N give the same points.
%
%   Example:
%     [X, Y, th] = interrupt_scene('small', 2000);
%     [count, angle] = surnel(X, Y, th, 0, 0, 1)
%
%   See also INTERRUPT_LONG_CALL, INTERRUPT_SMALL_CALL.
  if nargin < 2 || ~ischar(kind) || ~isnumeric(n) || ~isscalar(n) || n < 3 || n ~= round(n)
    error('surnel:interruptScene', ...
          'Call interrupt_scene(KIND, N) with KIND ''sweep'', ''search'' or ''small'' and N an integer of at least 3.');
  end
  th = 0.05;
  switch kind
    case {'sweep', 'small'}
      rand('state', 1);
      Y = [200 * rand(2, n) - 100; 10 * rand(1, n)];
      c = cos(0.7);
      s = sin(0.7);
      X = [c * Y(1, :) + s * Y(2, :); -s * Y(1, :) + c * Y(2, :); Y(3, :)];
      X = X + 0.01 * (rand(3, n) - 0.5);
      outliers = 5:5:n;
      X(:, outliers) = [200 * rand(2, numel(outliers)) - 100; 10 * rand(1, numel(outliers))];
    case 'search'
      rand('state', 3);
      X = [100 * rand(2, n) - 50; 10 * rand(1, n)];
      Y = [100 * rand(2, n) - 50; 10 * rand(1, n)];
      % Groups of axis points within th in height of one axis point of Y:
      % few points of Y, so the sweep's pairs on the axis stay few.
      groups = 100;
      per_group = max(1, round(3 * n / groups));
      heights = 20 + (1:groups) * 0.2;
      axis_x = kron(heights, ones(1, per_group)) + 0.08 * (rand(1, groups * per_group) - 0.5);
      X = [X, [zeros(2, numel(axis_x)); axis_x]];
      Y = [Y, [zeros(2, groups); heights]];
    otherwise
      error('surnel:interruptScene', ...
            'Unknown KIND ''%s'': use ''sweep'', ''search'' or ''small''.', kind);
  end
end

%!test
%! [X, Y, th] = interrupt_scene('small', 500);
%! assert(size(X), [3 500]);
%! assert(size(Y), [3 500]);
%! assert(th, 0.05);
%! [X2, Y2] = interrupt_scene('small', 500);
%! assert(isequal(X, X2) && isequal(Y, Y2));
%!test
%! [X, Y] = interrupt_scene('search', 3000);
%! assert(size(X, 2) > 3000 && size(Y, 2) > 3000);
%! assert(sum(X(1, :) == 0 & X(2, :) == 0), 9000);
%!error <Unknown KIND> interrupt_scene('other', 10)
%!error <N an integer> interrupt_scene('small', 2.5)

%!demo
%! [X, Y, th] = interrupt_scene('small', 3000);
%! [count, angle] = surnel(X, Y, th, 0, 0, 1)
