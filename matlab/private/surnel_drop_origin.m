function [P, kept] = surnel_drop_origin(P, keep)
%SURNEL_DROP_ORIGIN  A cloud without its points at exactly (0, 0, 0).
%   [P, KEPT] = SURNEL_DROP_ORIGIN(P, KEEP) drops the columns of the 3 x n
%   point matrix P that are exactly (0, 0, 0): what many scanners write for
%   a ray that returned nothing. Thousands of them sit on one spot, match
%   each other under any turn and shift of zero, and pull a search towards
%   it. KEEP true (the option 'KeepOrigin') keeps every point. KEPT is a
%   logical row, true for the columns kept: the result is P(:, KEPT).
%
%   Check KEEP alone, before any cloud is converted, with an empty P:
%     surnel_drop_origin(zeros(3, 0), keep);
%
%   Errors:
%     surnel:keepOrigin  KEEP is not true or false
%
%   Example (from a function in the folder above this one)
%     P = surnel_drop_origin([0 1 0; 0 0 0; 0 0 0], false)   % [1; 0; 0]
%
%   See also SURNEL_POINTS, SURNEL_HEIGHT_BAND.

if ~(islogical(keep) || (isnumeric(keep) && isreal(keep))) || ~isscalar(keep) || ...
   ~(keep == 0 || keep == 1)
  error('surnel:keepOrigin', ...
        ['''KeepOrigin'' must be true or false: true keeps the points at exactly ' ...
         '(0, 0, 0), which scanners write for rays with no return.']);
end
if keep
  kept = true(1, size(P, 2));
  return;
end
kept = any(P ~= 0, 1);
P = P(:, kept);
end

%!test
%! [P, kept] = surnel_drop_origin([0 1 0 0; 0 0 0 -0; 0 0 0 2], false);
%! assert(P, [1 0; 0 -0; 0 2]);
%! assert(kept, [false true false true]);
%! [P, kept] = surnel_drop_origin([0 1; 0 0; 0 0], true);
%! assert(P, [0 1; 0 0; 0 0]);
%! assert(kept, [true true]);
%! assert(size(surnel_drop_origin(zeros(3, 0), false)), [3 0]);
%!error <KeepOrigin> surnel_drop_origin(zeros(3, 0), 2)
