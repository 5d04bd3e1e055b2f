function interrupt_long_pose_call(kind, n)
%INTERRUPT_LONG_POSE_CALL  Start a long surnel_register, surnel_refine or surnel_align call for Ctrl-C to end.
%   INTERRUPT_LONG_POSE_CALL(KIND, N) builds INTERRUPT_POSE_SCENE(KIND, N),
%   prints "surnel-interrupt: calling KIND" once the call is about to
%   start, and calls, for KIND 'register', surnel_register on it with
%   'Threads' the machine's cores (nproc) and no refinement, so that all of
%   the call is the translation search on the worker threads; for KIND
%   'refine', surnel_refine from the angle 0.01 and the translation
%   [0.1; 0.1; 0] with the pose refined; for KIND 'align', surnel_align
%   without refinement on INTERRUPT_SCENE('search', N), so that the call is
%   the search of the MEX function surnel under the wrapper. Should the
%   call come back rather than end with an error, it prints
%   "surnel-interrupt: returned" and the result.
%
%   Example (press Ctrl-C while it runs):
%     interrupt_long_pose_call('register', 3000)
%
%   See also INTERRUPT_POSE_SCENE, INTERRUPT_SMALL_POSE_CALL.
  if nargin < 2 || ~any(strcmp(kind, {'register', 'refine', 'align'}))
    error('surnel:interruptLongPoseCall', ...
          'Call interrupt_long_pose_call(KIND, N) with KIND ''register'', ''refine'' or ''align''.');
  end
  if strcmp(kind, 'align')
    [X, Y, th] = interrupt_scene('search', n);
    fprintf('surnel-interrupt: calling %s\n', kind);
    fflush(stdout);
    [R, count] = surnel_align(X', Y', th, 'Refine', false);
    fprintf('surnel-interrupt: returned %d %.17g\n', count, atan2(R(2, 1), R(1, 1)));
    return;
  end
  [X, Y, th, bounds] = interrupt_pose_scene(kind, n);
  fprintf('surnel-interrupt: calling %s\n', kind);
  fflush(stdout);
  if strcmp(kind, 'register')
    [R, t, count] = surnel_register(X', Y', th, 'TranslationBounds', bounds, ...
                                    'Threads', nproc(), 'Refine', false);
    fprintf('surnel-interrupt: returned %d %.17g %.17g %.17g %.17g\n', count, ...
            atan2(R(2, 1), R(1, 1)), t);
  else
    [angle, t, matched] = surnel_refine(X, Y, 0.01, [0.1; 0.1; 0], ...
                                        struct('th', th, 'refine', 1, 'hold', 0));
    fprintf('surnel-interrupt: returned %d %.17g %.17g %.17g %.17g\n', sum(matched), angle, t);
  end
end

%!error <KIND 'register', 'refine' or 'align'> interrupt_long_pose_call('small', 10)
