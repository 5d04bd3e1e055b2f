function interrupt_small_pose_call()
%INTERRUPT_SMALL_POSE_CALL  Print surnel_register's and surnel_refine's answers on a small known scene.
%   INTERRUPT_SMALL_POSE_CALL() calls surnel_register, with 'Threads' the
%   machine's cores, on INTERRUPT_POSE_SCENE('small', 400), and
%   surnel_refine from the pose it found with the pose refined, and prints
%     surnel-interrupt: small register: COUNT ANGLE TX TY TZ
%     surnel-interrupt: small refine: MATCHED ANGLE TX TY TZ
%   with each number after the count as the hex digits of its bits, so
%   that answers before and after an interrupted call compare exactly.
%
%   Example:
%     interrupt_small_pose_call()
%
%   See also INTERRUPT_POSE_SCENE, INTERRUPT_LONG_POSE_CALL.
  [X, Y, th, bounds] = interrupt_pose_scene('small', 400);
  [R, t, count, info] = surnel_register(X', Y', th, 'TranslationBounds', bounds, ...
                                        'Threads', nproc(), 'Refine', false);
  fprintf('surnel-interrupt: small register: %d %s\n', count, ...
          strjoin(cellstr(num2hex([info.angle; t]))', ' '));
  [angle, t2, matched] = surnel_refine(X, Y, info.angle, t, ...
                                       struct('th', th, 'refine', 1, 'hold', 0));
  fprintf('surnel-interrupt: small refine: %d %s\n', sum(matched), ...
          strjoin(cellstr(num2hex([angle; t2]))', ' '));
end

%!test
%! out = evalc('interrupt_small_pose_call()');
%! assert(~isempty(strfind(out, 'small register: ')) && ~isempty(strfind(out, 'small refine: ')));
