function [X, Y, th] = interrupt_scene(kind, n)
%INTERRUPT_SCENE  Scenes for the Ctrl-C checks: long in the sweep or in the search.
%   [X, Y, TH] = INTERRUPT_SCENE(KIND, N) returns two 3 x N point sets and
%   the threshold to call surnel with:
%     'sweep'   a scan pair in a 200 x 200 x 10 box, X being Y turned by
%               -0.7 about z with noise inside TH and every fifth point
%               replaced: nearly all of a long call is the sweep;
%     'search'  two unrelated sets on one ring of radius 10 at one height,
%               with TH 2e-6: each point of X meets every point of Y, at an
%               angle of its own, so that every set holds N tiny intervals
%               and no angle matches many; either search splits regions
%               for over a million iterations before the best count is
%               proved, about three times as long as the sweep;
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
      a = 2 * pi * rand(1, n);
      b = 2 * pi * rand(1, n);
      X = [10 * cos(a); 10 * sin(a); zeros(1, n)];
      Y = [10 * cos(b); 10 * sin(b); zeros(1, n)];
      th = 2e-6;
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
%! [X, Y, th] = interrupt_scene('search', 300);
%! assert(size(X), [3 300]);
%! assert(size(Y), [3 300]);
%! assert(max(abs(hypot(X(1, :), X(2, :)) - 10)) < 1e-12);
%! assert(all(X(3, :) == 0) && all(Y(3, :) == 0));
%! assert(th, 2e-6);
%!error <Unknown KIND> interrupt_scene('other', 10)
%!error <N an integer> interrupt_scene('small', 2.5)

%!demo
%! [X, Y, th] = interrupt_scene('small', 3000);
%! [count, angle] = surnel(X, Y, th, 0, 0, 1)
