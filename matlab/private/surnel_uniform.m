function [u, seed] = surnel_uniform(seed, count)
%SURNEL_UNIFORM  Uniform numbers in (0, 1) from the minimal standard generator.
%   [U, SEED] = SURNEL_UNIFORM(SEED, COUNT) draws a 1 x COUNT row with the
%   Park and Miller generator (SEED a whole number from 1 to 2^31 - 2) and
%   returns the state to go on from. Exact in doubles, so MATLAB and Octave
%   draw the same numbers.
%
%   Example (from a function in the folder above this one)
%     [u, seed] = surnel_uniform(1, 2)   % u = [16807 282475249] / 2147483647
%
%   See also SURNEL_COURTYARD, SURNEL_LEVEL.

u = zeros(1, count);
for k = 1:count
  seed = mod(16807 * seed, 2147483647);
  u(k) = seed / 2147483647;
end
end

%!test
%! [u, seed] = surnel_uniform(1, 2);
%! assert(u, [16807 282475249] / 2147483647);
%! assert(seed, 282475249);
