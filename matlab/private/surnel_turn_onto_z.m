function F = surnel_turn_onto_z(u)
%SURNEL_TURN_ONTO_Z  The smallest rotation that takes a unit vector onto +z.
%   F = SURNEL_TURN_ONTO_Z(U) is the 3 x 3 rotation about the axis U x z
%   (Rodrigues' formula) with F * U = [0; 0; 1]; the identity when U is
%   +z already, and the half turn about x when U is -z (no smallest one).
%
%   Example (from a function in the folder above this one)
%     F = surnel_turn_onto_z([0; 1; 0])   % [1 0 0; 0 0 -1; 0 1 0]
%
%   See also SURNEL_UP_FRAME, SURNEL_LEVEL.

z = [0; 0; 1];
axis = cross(u, z);
s = norm(axis);
c = dot(u, z);
if s < 1e-12
  if c > 0
    F = eye(3);
  else
    F = diag([1 -1 -1]);  % the half turn about x
  end
  return;
end
k = axis / s;
K = [0 -k(3) k(2); k(3) 0 -k(1); -k(2) k(1) 0];
F = eye(3) + s * K + (1 - c) * (K * K);
end

%!test
%! for u = {[0; 0; 1], [0; 0; -1], [0; 1; 0], [1; 2; 3] / norm([1 2 3])}
%!   F = surnel_turn_onto_z(u{1});
%!   assert(F * u{1}, [0; 0; 1], 1e-12);
%!   assert(F' * F, eye(3), 1e-12);
%!   assert(det(F), 1, 1e-12);
%! end
%! assert(surnel_turn_onto_z([0; 1; 0]), [1 0 0; 0 0 -1; 0 1 0], 1e-12);
