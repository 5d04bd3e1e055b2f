function near = surnel_matched(P, Q, th)
%SURNEL_MATCHED  Which points of P lie within a distance of some point of Q.
%   NEAR = SURNEL_MATCHED(P, Q, TH) takes two 3 x n and 3 x m matrices of
%   finite doubles (one point per column) and a positive threshold TH, and
%   returns a logical 1 x n row, true for the columns of P within TH
%   (distance <= TH) of some column of Q.
%
%   Q is hashed into a grid of cells of side at least 2 TH, so that only
%   the points of 8 cells near a point of P need a look; the work is
%   vectorised over the points of P, about linear in n + m for scans.
%
%   Example (from a function in the folder above this one)
%     near = surnel_matched([0 1; 0 0; 0 0], [0.05; 0; 0], 0.1)   % [true false]
%
%   See also SURNEL_SHOW.

n = size(P, 2);
near = false(1, n);
if n == 0 || isempty(Q)
  return;
end
% Only points within the box of the other cloud, grown by th, can match.
inside = all(bsxfun(@ge, P, min(Q, [], 2) - th) & bsxfun(@le, P, max(Q, [], 2) + th), 1);
candidates = find(inside);
if isempty(candidates)
  return;
end
P = P(:, candidates);
Q = Q(:, all(bsxfun(@ge, Q, min(P, [], 2) - th) & bsxfun(@le, Q, max(P, [], 2) + th), 1));

% Cells of side 2 th (wider where the extent would need more than 2^17 of
% them along an axis, so that a cell's key stays an exact double): the
% ball of radius th about a point lies in the 2 x 2 x 2 cells towards the
% nearer faces of its own cell.
origin = min([P, Q], [], 2);
extent = max([P, Q], [], 2) - origin;
side = max(2 * th, extent / 2^17);
at = bsxfun(@rdivide, bsxfun(@minus, P, origin), side);
cp = floor(at) + 1;
toward = 2 * (at - cp + 1 >= 0.5) - 1;
cq = floor(bsxfun(@rdivide, bsxfun(@minus, Q, origin), side)) + 1;
% Indices 1 .. max, neighbours 0 .. max + 1: no two cells share a key.
span = max([cp, cq], [], 2) + 2;
weight = [1; span(1); span(1) * span(2)];
[keys_q, order] = sort(weight' * cq);
Q = Q(:, order);
[cells, first] = unique(keys_q, 'first');
cells = cells(:);
first = first(:);
members = diff([first; numel(keys_q) + 1]);
keys_p = weight' * cp;

found = false(1, size(P, 2));
th2 = th^2;
for corner = 0:7
  step = [mod(corner, 2); mod(floor(corner / 2), 2); floor(corner / 4)];
  open = find(~found);
  shift = weight' * bsxfun(@times, toward(:, open), step);
  [in_cell, where] = ismember(keys_p(open) + shift, cells);
  open = open(in_cell);
  % Rows whatever the count of cells (a lone cell indexes as a scalar).
  from = reshape(first(where(in_cell)), 1, []);
  left = reshape(members(where(in_cell)), 1, []);
  j = 0;
  while ~isempty(open)
    d2 = sum((P(:, open) - Q(:, from + j)).^2, 1);
    hit = d2 <= th2;
    found(open(hit)) = true;
    % Go on with the points not matched whose cell has more points.
    more = ~hit & left > j + 1;
    open = open(more);
    from = from(more);
    left = left(more);
    j = j + 1;
  end
end
near(candidates) = found;
end
