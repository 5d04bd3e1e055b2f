function interrupt_small_call(flag)
%INTERRUPT_SMALL_CALL  Print surnel's answer on a small known scene.
%   INTERRUPT_SMALL_CALL(FLAG) calls surnel with FLAG on
%   INTERRUPT_SCENE('small', 3000) and prints
%     surnel-interrupt: small flag FLAG: COUNT ANGLE
%   with ANGLE as the hex digits of its bits, so that answers before and
%   after an interrupted call compare exactly.
%
%   Example:
%     interrupt_small_call(0)
%
%   See also INTERRUPT_SCENE, INTERRUPT_LONG_CALL.
  if nargin < 1 || ~isscalar(flag)
    error('surnel:interruptSmallCall', 'Call interrupt_small_call(FLAG) with a scalar FLAG.');
  end
  [X, Y, th] = interrupt_scene('small', 3000);
  [count, angle] = surnel(X, Y, th, 0, 0, flag);
  fprintf('surnel-interrupt: small flag %d: %d %s\n', flag, count, num2hex(angle));
end

%!error <scalar FLAG> interrupt_small_call()
