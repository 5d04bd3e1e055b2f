function [X, Y, th, bounds] = interrupt_pose_scene(kind, n)
%INTERRUPT_POSE_SCENE  Scenes for the Ctrl-C checks of surnel_register and surnel_refine.
%   [X, Y, TH, BOUNDS] = INTERRUPT_POSE_SCENE(KIND, N) returns two 3 x N
%   point sets, the threshold and the translation bounds (3 x 2) to call
%   with:
%     'register'  two unrelated sets in a 40 x 40 x 2 box, TH 0.1 and
%                 bounds of +-2 in x and y, +-0.2 in z: no translation
%                 matches many points, so the translation search scores
%                 tens of thousands of boxes before the best count is
%                 proved (at 3000 points, over ten seconds on 15 threads);
%     'refine'    two unrelated sets in a 100 x 100 x 10 box with TH 0.5:
%                 the pairs change at every least-squares step, so the
%                 refinement takes all of its 100 steps over the whole set
%                 (at 500000 points about nine seconds, the queries it
%                 keeps from step to step included);
%     'small'     the 'register' kind's pair at N points, for quick answers.
%   The same KIND and N give the same points.
%
%   Example:
%     [X, Y, th, bounds] = interrupt_pose_scene('small', 300);
%     [R, t, count] = surnel_register(X', Y', th, 'TranslationBounds', bounds)
%
%   See also INTERRUPT_LONG_POSE_CALL, INTERRUPT_SMALL_POSE_CALL.
  if nargin < 2 || ~ischar(kind) || ~isnumeric(n) || ~isscalar(n) || n < 3 || n ~= round(n)
    error('surnel:interruptPoseScene', ...
          'Call interrupt_pose_scene(KIND, N) with KIND ''register'', ''refine'' or ''small'' and N an integer of at least 3.');
  end
  switch kind
    case {'register', 'small'}
      rand('state', 5);
      X = [40 * rand(2, n) - 20; 2 * rand(1, n)];
      Y = [40 * rand(2, n) - 20; 2 * rand(1, n)];
      th = 0.1;
      bounds = [-2 2; -2 2; -0.2 0.2];
    case 'refine'
      rand('state', 7);
      Y = [100 * rand(2, n) - 50; 10 * rand(1, n)];
      X = [100 * rand(2, n) - 50; 10 * rand(1, n)];
      th = 0.5;
      bounds = [-1 1; -1 1; -1 1];
    otherwise
      error('surnel:interruptPoseScene', ...
            'Unknown KIND ''%s'': use ''register'', ''refine'' or ''small''.', kind);
  end
end

%!test
%! [X, Y, th, bounds] = interrupt_pose_scene('small', 200);
%! assert(size(X), [3 200]);
%! assert(size(Y), [3 200]);
%! assert(th, 0.1);
%! assert(size(bounds), [3 2]);
%! [X2, Y2] = interrupt_pose_scene('small', 200);
%! assert(isequal(X, X2) && isequal(Y, Y2));
%!test
%! [X, Y, th] = interrupt_pose_scene('refine', 300);
%! assert(size(X), [3 300]);
%! assert(all(abs(X(1, :)) <= 50) && all(Y(3, :) >= 0 & Y(3, :) <= 10));
%! assert(th, 0.5);
%!error <Unknown KIND> interrupt_pose_scene('other', 10)
%!error <N an integer> interrupt_pose_scene('small', 2.5)
