function [F_A, F_B] = surnel_up_frame(up)
%SURNEL_UP_FRAME  The turns that put each cloud's vertical axis on z.
%   [F_A, F_B] = SURNEL_UP_FRAME(UP) reads the option 'Up' of surnel_align
%   and surnel_register and returns two 3 x 3 rotations: F_A * a is a point
%   a of A in the frame where A's vertical is z (likewise F_B for B). UP is
%     'z' (the default), 'y', 'x', '-z', '-y' or '-x': a named axis of the
%        caller's frame, for both clouds;
%     a 3-vector: that direction (any length > 0), for both clouds;
%     a 3 x 2 matrix or a cell {UP_A, UP_B}: one of the above per cloud.
%   Each F is the smallest turn that takes the vertical onto z (for a
%   vertical of -z, the half turn about x), so for 'z' it is eye(3), and
%   for 'y' the quarter turn about x: (x, y, z) becomes (x, -z, y).
%   Errors: surnel:up, with what to give.
%
%   Example (from a function in the folder above this one)
%     [F_A, F_B] = surnel_up_frame('y');
%     F_A * [0; 1; 0]     % [0; 0; 1]
%
%   See also SURNEL_LEVEL, SURNEL_ALIGN, SURNEL_REGISTER.

if iscell(up)
  if numel(up) ~= 2
    up_error();
  end
  F_A = surnel_turn_onto_z(direction_of(up{1}));
  F_B = surnel_turn_onto_z(direction_of(up{2}));
  return;
end
if isnumeric(up) && isequal(size(up), [3 2])
  F_A = surnel_turn_onto_z(direction_of(up(:, 1)));
  F_B = surnel_turn_onto_z(direction_of(up(:, 2)));
  return;
end
F_A = surnel_turn_onto_z(direction_of(up));
F_B = F_A;
end

function u = direction_of(up)
  if isa(up, 'string') && isscalar(up)
    up = char(up);  % MATLAB's string scalars
  end
  if ischar(up)
    names = {'x', 'y', 'z', '-x', '-y', '-z', '+x', '+y', '+z'};
    axes = [eye(3), -eye(3), eye(3)];
    k = find(strcmpi(up, names), 1);
    if isempty(k)
      up_error();
    end
    u = axes(:, k);
    return;
  end
  if ~isnumeric(up) || ~isreal(up) || numel(up) ~= 3 || ~all(isfinite(double(up(:)))) || ...
     ~(norm(double(up(:))) > 0)
    up_error();
  end
  u = double(up(:)) / norm(double(up(:)));
end

function up_error()
  error('surnel:up', ...
        ['''Up'' must name the vertical axis: ''z'' (default), ''y'', ''x'', ''-z'', ''-y'', ' ...
         '''-x'', a 3-vector, or one per cloud as a 3 x 2 matrix or {UP_A, UP_B}.']);
end

%!test
%! % Each named axis lands on z by a rotation; 'y' as the help says.
%! names = {'x', 'y', 'z', '-x', '-y', '-z'};
%! axes = [eye(3), -eye(3)];
%! for k = 1:6
%!   F = surnel_up_frame(names{k});
%!   assert(F * axes(:, k), [0; 0; 1], 1e-15);
%!   assert(F' * F, eye(3), 1e-15);
%!   assert(det(F), 1, 1e-15);
%! end
%! assert(surnel_up_frame('y') * [1 2 3]', [1; -3; 2], 1e-15);
%! [F_A, F_B] = surnel_up_frame({'y', [1 1 1]});
%! assert(F_B * [1; 1; 1] / sqrt(3), [0; 0; 1], 1e-15);
%! assert(F_A, surnel_up_frame('y'));
%! [F_A, F_B] = surnel_up_frame([0 0; 0 1; 1 0]);
%! assert({F_A, F_B}, {eye(3), surnel_up_frame('y')});

%!error id=surnel:up surnel_up_frame('w')
%!error id=surnel:up surnel_up_frame([0 0 0])
%!error id=surnel:up surnel_up_frame([1 2])
%!error id=surnel:up surnel_up_frame({'z'})
