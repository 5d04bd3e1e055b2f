function interrupt_long_call(kind, n, flag)
%INTERRUPT_LONG_CALL  Start a long surnel call for Ctrl-C to end.
%   INTERRUPT_LONG_CALL(KIND, N, FLAG) builds INTERRUPT_SCENE(KIND, N),
%   prints "surnel-interrupt: calling KIND" once the call is about to start,
%   and calls surnel on it with FLAG. Should the call come back rather than
%   end with an error, it prints "surnel-interrupt: returned" and the result.
%
%   Example (press Ctrl-C while it runs):
%     interrupt_long_call('search', 3000, 1)
%
%   See also INTERRUPT_SCENE, INTERRUPT_SMALL_CALL.
  if nargin < 3 || ~isscalar(flag)
    error('surnel:interruptLongCall', 'Call interrupt_long_call(KIND, N, FLAG) with a scalar FLAG.');
  end
  [X, Y, th] = interrupt_scene(kind, n);
  fprintf('surnel-interrupt: calling %s\n', kind);
  fflush(stdout);
  [count, angle] = surnel(X, Y, th, 0, 0, flag);
  fprintf('surnel-interrupt: returned %d %.17g\n', count, angle);
end

%!error <scalar FLAG> interrupt_long_call('small', 10)
