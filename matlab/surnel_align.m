function [R, count, angle, info] = surnel_align(A, B, th, varargin)
%SURNEL_ALIGN  Rotation about the z axis that turns point cloud A onto B.
%   R = SURNEL_ALIGN(A, B, TH) finds the rotation about the vertical (z)
%   axis that brings the most points of A within the distance TH of some
%   point of B, and returns it as the 3 x 3 matrix
%     R = [cos(angle) -sin(angle) 0; sin(angle) cos(angle) 0; 0 0 1]
%   so that (R * A.').' lines up with B for N x 3 clouds. The answer is
%   exact: a global search over all angles, not a local refinement, so no
%   initial guess is needed. Only the rotation about z is found; the two
%   clouds must share the origin (the scanner's position) and the z axis.
%
%   [R, COUNT, ANGLE, INFO] = SURNEL_ALIGN(...) also returns
%     COUNT  the number of points of A matched at that rotation;
%     ANGLE  the rotation in radians, in [0, 2*pi], counter-clockwise seen
%            from +z;
%     INFO   a struct with the fields
%              points_A, points_B  the number of points used from each
%                                  cloud (those with finite coordinates);
%              used_A, used_B      logical columns, one entry per point of
%                                  the input, true for the points used;
%              beat_lower_bound    true when COUNT is above 'LowerBound'.
%                                  When false, no angle matches more than
%                                  'LowerBound' points: COUNT is
%                                  'LowerBound' and ANGLE is pi, which
%                                  then means nothing;
%              search              'matchlist' or 'plain';
%              T                   the 4 x 4 homogeneous transform
%                                  [R zeros(3, 1); 0 0 0 1];
%              matched             logical column, one entry per point
%                                  of A as USED_A has them, true for the
%                                  points matched at ANGLE;
%              rmse                root mean square distance of the
%                                  matched points to their nearest
%                                  points of B (0 when none);
%              search_count        the search's own best count;
%              seconds             the time the call took, conversion
%                                  included.
%
%   A and B are point clouds in any of these forms:
%     N x 3 arrays, one point (x, y, z) per row, as loaders return them
%       (a 3 x 3 array is three points, one per row);
%     M x N x 3 arrays, organised scans with one point per pixel;
%     in MATLAB, pointCloud objects (their Location is used).
%   Coordinates are single or double and real. Points with a NaN or Inf
%   coordinate (rays that returned nothing) are left out.
%
%   TH is the distance threshold, in the unit of the points: a positive
%   scalar. One to two times the typical spacing between neighbouring
%   points of B is a good start; much larger makes the search slower and
%   the angle less sharp, much smaller leaves too few points matched.
%
%   Options, as name-value pairs:
%     'Search'      'matchlist' (default): keeps with every interval of
%                   angles the points that can still match there, and
%                   needs the least memory. 'plain': the plain search,
%                   which answers its bounds from an index of all interval
%                   ends (8 more bytes per interval); usually several
%                   times faster on large clouds. Both give the same COUNT
%                   and ANGLE.
%     'Gap'         0 (default) finds the best count. A larger whole number
%                   lets the search stop once no angle can beat the count
%                   found by more than 'Gap' points: sooner, with a count at
%                   most 'Gap' below the best.
%     'LowerBound'  0 (default), or a count already known to be reachable
%                   (say from an earlier, similar pair): intervals of
%                   angles that cannot beat it are never explored.
%     'Refine'      true (default) or false. True: after the search the
%                   angle is refined by least squares on the matched pairs
%                   (each point of A paired with the nearest point of B
%                   within TH), matching again at each new angle until a
%                   step moves no point by more than 1e-9 * TH (at most
%                   100 steps). The search's angle is only the centre of
%                   an interval of angles with the best count; a refined
%                   angle that matches fewer points than it is dropped for
%                   it, so the refined one is kept only where it ties (with
%                   a threshold well above the noise, say; on the scan
%                   pairs of the benchmarks it is dropped). COUNT is the
%                   number matched at the angle returned, counted in
%                   double precision: at least the count at the search's
%                   angle, which can differ from the search's own best
%                   (INFO.search_count) by the points that lie within
%                   rounding of TH. False: ANGLE and COUNT are the
%                   search's.
%     'GridStep'    0 (default) uses every point. A positive value thins
%                   both clouds before the search: one point per cube of
%                   that side (the grid aligned on multiples of it from the
%                   origin; the first point of each cube in the order of
%                   the cloud). The work grows with the points of A times
%                   the density of B, so dense scans thinned to about TH
%                   take much less. USED_A, USED_B, POINTS_A and POINTS_B
%                   then count the points kept.
%
%   The work is one call of the MEX function surnel, and one of
%   surnel_refine for 'Refine' and INFO.matched; the conversion of the
%   clouds is all that is added. The time grows with the number of
%   candidate pairs, about the points of A times the points of B within TH
%   of each once turned, that is with TH squared times the density of B.
%
%   Example
%     A = [1 0 0; 0 2 1; -1 -1 0];          % three points, one per row
%     turn = [cos(0.5) -sin(0.5) 0; sin(0.5) cos(0.5) 0; 0 0 1];
%     B = (turn * A.').';                    % A turned by 0.5 rad
%     [R, count, angle] = surnel_align(A, B, 0.05)
%     % count = 3, angle close to 0.5
%
%   Errors (identifiers)
%     surnel:notEnoughInputs  fewer than three arguments
%     surnel:pointsType, surnel:pointsComplex, surnel:pointsSize
%                             A or B is not a cloud of real single or
%                             double points in one of the forms above
%     surnel:threshold        TH is not a positive, finite real scalar
%     surnel:search           'Search' is neither 'matchlist' nor 'plain'
%     surnel:count            'Gap' or 'LowerBound' is not a whole number
%                             from 0 to 2147483647
%     surnel:refine           'Refine' is not true or false
%     surnel:gridStep         'GridStep' is not a positive, finite scalar
%                             or 0
%     surnel:optionPairs, surnel:unknownOption
%                             the options are not name-value pairs of the
%                             names above
%
%   See also SURNEL, EXAMPLE_SURNEL, BUILD_SURNEL.

started = tic;
if nargin < 3
  error('surnel:notEnoughInputs', ...
        'surnel_align needs the two clouds and the threshold: surnel_align(A, B, th).');
end
% The cheap checks first: a bad option fails before a large cloud is
% converted.
th = surnel_check_threshold(th, 'th');
options = surnel_options(struct('Search', 'matchlist', 'Gap', 0, 'LowerBound', 0, ...
                                'Refine', true, 'GridStep', 0), varargin);
flag = surnel_search_flag(options.Search);
searches = {'plain', 'matchlist'};
search = searches{flag + 1};
gap = surnel_check_count(options.Gap, 'Gap');
lower_bound = surnel_check_count(options.LowerBound, 'LowerBound');
refine = options.Refine;
if ~(islogical(refine) || (isnumeric(refine) && isreal(refine))) || ~isscalar(refine) || ...
   ~(refine == 0 || refine == 1)
  error('surnel:refine', '''Refine'' must be true or false.');
end
surnel_grid_thin(zeros(3, 0), options.GridStep);  % checks the step alone

[X, used_A] = surnel_points(A, 'A');
[Y, used_B] = surnel_points(B, 'B');
[X, kept_A] = surnel_grid_thin(X, options.GridStep);
[Y, kept_B] = surnel_grid_thin(Y, options.GridStep);
used_A(used_A) = kept_A;
used_B(used_B) = kept_B;
[count, angle] = surnel(X, Y, th, lower_bound, gap, flag);

% Only an angle that beat the lower bound is a found one worth refining;
% COUNT then is what matches at the angle returned.
search_count = count;
beat = count > lower_bound;
if (refine && beat) || nargout > 3
  pose = surnel_finish_pose(X, Y, th, angle, zeros(3, 1), refine && beat, true);
end
if refine && beat
  count = pose.count;
  angle = pose.angle;
end
R = [cos(angle) -sin(angle) 0; sin(angle) cos(angle) 0; 0 0 1];
if nargout > 3
  matched = false(size(used_A));
  matched(used_A) = pose.matched;
  info = struct('points_A', size(X, 2), 'points_B', size(Y, 2), 'used_A', used_A, ...
                'used_B', used_B, 'beat_lower_bound', beat, 'search', search, ...
                'T', [R, zeros(3, 1); 0 0 0 1], 'matched', matched, 'rmse', pose.rmse, ...
                'search_count', search_count, 'seconds', toc(started));
end
end

%!shared A, B, X, Y, th
%! % A courtyard-like cloud: a ring of posts and a stretch of wall, seeded,
%! % and B the same turned by 1.1 rad with a little noise and some points
%! % of its own.
%! rand('seed', 7);
%! n = 300;
%! azimuth = 2 * pi * rand(n, 1);
%! radius = 2 + 8 * rand(n, 1);
%! A = [radius .* cos(azimuth), radius .* sin(azimuth), 2 * rand(n, 1)];
%! turn = [cos(1.1) -sin(1.1) 0; sin(1.1) cos(1.1) 0; 0 0 1];
%! B = (turn * A(1:250, :).').' + 0.01 * (rand(250, 3) - 0.5);
%! B = [B; 20 * rand(40, 3) - 10];
%! X = A.';
%! Y = B.';
%! th = 0.05;

%!test
%! % Against the MEX call on the cleaned doubles, with both searches.
%! for search = {'matchlist', 'plain'}
%!   [R, count, angle, info] = surnel_align(A, B, th, 'Search', search{1}, 'Refine', false);
%!   [c, a] = surnel(X, Y, th, 0, 0, double(strcmp(search{1}, 'matchlist')));
%!   assert(count, c);
%!   assert(angle, a);
%!   assert(R, [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1]);
%!   assert(info.search, search{1});
%!   assert([info.points_A, info.points_B], [size(X, 2), size(Y, 2)]);
%!   assert(all(info.used_A) && all(info.used_B));
%!   assert(info.beat_lower_bound);
%!   assert(info.seconds >= 0);
%! end
%! % The scene's own turn is recovered.
%! assert(count >= 250);
%! assert(abs(angle - 1.1) < 0.02);
%! % R turns A onto B: the matched points of A lie within th of B.
%! P = (R * X).';
%! near = 0;
%! for i = 1:size(P, 1)
%!   near = near + any(sum((B - P(i, :)).^2, 2) <= th^2);
%! end
%! assert(near, count);

%!test
%! % Every input form gives what the cleaned double call gives.
%! [c, a] = surnel(X, Y, th, 0, 0, 1);
%! organised_A = reshape(A, 20, 15, 3);     % pixel k is row k of A
%! with_nan = [A(1:100, :); NaN 0 0; A(101:200, :); 1 Inf 2; A(201:end, :); 0 0 -Inf];
%! B_nan = [NaN(2, 3); B];
%! forms = {A, B; organised_A, B; with_nan, B_nan; A, reshape(B, 29, 10, 3)};
%! for k = 1:size(forms, 1)
%!   [R, count, angle, info] = surnel_align(forms{k, :}, th, 'Refine', false);
%!   assert([count, angle], [c, a]);
%!   assert([info.points_A, info.points_B], [size(X, 2), size(Y, 2)]);
%! end
%! assert(info.used_B, true(size(B, 1), 1));
%! [R, count, angle, info] = surnel_align(with_nan, B_nan, th);
%! assert(find(~info.used_A).', [101, 202, 303]);
%! assert(find(~info.used_B).', [1, 2]);
%! % Single precision: the same as the MEX call on its values as doubles.
%! As = single(A);
%! Bs = single(B);
%! [c1, a1] = surnel(double(As).', double(Bs).', 0.05, 0, 0, 1);
%! [R, count, angle] = surnel_align(As, Bs, single(0.05), 'Refine', false);
%! assert([count, angle], [c1, a1]);
%! assert(class(R), 'double');

%!test
%! % Clouds with no usable point, or none at all.
%! empties = {NaN(4, 3), zeros(0, 3), NaN(2, 2, 3)};
%! for k = 1:numel(empties)
%!   [R, count, angle, info] = surnel_align(empties{k}, B, th);
%!   assert([count, angle, info.points_A], [0, pi, 0]);
%!   assert(info.beat_lower_bound, false);
%!   [R, count, angle, info] = surnel_align(A, empties{k}, th, 'LowerBound', 3);
%!   assert([count, angle, info.points_B], [3, pi, 0]);
%!   assert(info.beat_lower_bound, false);
%! end

%!test
%! % The options reach the search as surnel reads them.
%! [best, a] = surnel(X, Y, th, 0, 0, 1);
%! [R, count, angle, info] = surnel_align(A, B, th, 'LowerBound', best);
%! assert([count, angle], [best, pi]);
%! assert(info.beat_lower_bound, false);
%! [R, count, angle, info] = surnel_align(A, B, th, 'lowerbound', best - 1, 'SEARCH', 'Plain', ...
%!                                        'Refine', false);
%! assert([count, angle], [best, a]);
%! assert(info.search, 'plain');
%! for gap = [1 5 40]
%!   [c, a] = surnel(X, Y, th, 0, gap, 0);
%!   [R, count, angle] = surnel_align(A, B, th, 'Gap', gap, 'Search', 'plain', 'Refine', 0);
%!   assert([count, angle], [c, a]);
%!   assert(count >= best - gap);
%! end
%! % One output is enough.
%! R = surnel_align(A, B, th);
%! assert(R(3, 3), 1);

%!test
%! % Refine: the angle comes much nearer the scene's 1.1 rad than the
%! % search's, which is only the centre of an interval of best counts, and
%! % matches no fewer points there. What INFO says of the angle returned
%! % holds against brute force.
%! [R0, count0, angle0, info0] = surnel_align(A, B, th, 'Refine', false);
%! [R, count, angle, info] = surnel_align(A, B, th);
%! assert(abs(angle - 1.1) < abs(angle0 - 1.1) / 10);
%! assert(abs(angle - 1.1) < 1e-4);
%! assert(count >= count0);
%! assert(info.search_count, count0);
%! assert(R, [cos(angle) -sin(angle) 0; sin(angle) cos(angle) 0; 0 0 1]);
%! assert(info.T, [R, zeros(3, 1); 0 0 0 1]);
%! for refine = [false, true]
%!   [R, count, angle, info] = surnel_align(A, B, th, 'Refine', refine);
%!   P = (R * X).';
%!   d2 = min(sum(P.^2, 2) + sum(B.^2, 2).' - 2 * P * B.', [], 2);
%!   assert(info.matched, d2 <= th^2);
%!   assert(info.rmse, sqrt(mean(max(d2(d2 <= th^2), 0))), 1e-9);
%!   if refine
%!     assert(count, nnz(info.matched));
%!   end
%! end
%! % Refinement leaves a pose that beat nothing alone.
%! [R, count, angle] = surnel_align(A, B, th, 'LowerBound', count0);
%! assert([count, angle], [count0, pi]);

%!test
%! % GridStep: the same as the search on the clouds thinned by hand; the
%! % masks and INFO.matched stay over the caller's rows, NaN rows included.
%! step = 0.4;
%! A_nan = [A(1:10, :); NaN 0 0; A(11:end, :)];
%! [R, count, angle, info] = surnel_align(A_nan, B, th, 'GridStep', step, 'Refine', false);
%! [~, keep_A] = unique(floor(A / step), 'rows', 'first');
%! [~, keep_B] = unique(floor(B / step), 'rows', 'first');
%! keep_A = sort(keep_A);
%! keep_B = sort(keep_B);
%! [c, a] = surnel(X(:, keep_A), Y(:, keep_B), th, 0, 0, 1);
%! assert([count, angle], [c, a]);
%! assert([info.points_A, info.points_B], [numel(keep_A), numel(keep_B)]);
%! rows = [1:10, 12:size(A, 1) + 1];
%! assert(find(info.used_A), rows(keep_A).');
%! assert(find(info.used_B), keep_B);
%! assert(size(info.matched), [size(A, 1) + 1, 1]);
%! assert(~any(info.matched & ~info.used_A));
%! assert(nnz(info.matched) > 0);
%! [R, count, angle, info] = surnel_align(A, B, th, 'GridStep', 0);
%! assert(all(info.used_A) && all(info.used_B));

%!test
%! % Each bad argument, with its identifier.
%! good = {[1 0 0; 0 1 0], [0 1 0; -1 0 0], 0.1};
%! cases = {
%!   {}, 'surnel:notEnoughInputs'
%!   good(1:2), 'surnel:notEnoughInputs'
%!   {zeros(3, 5), good{2:3}}, 'surnel:pointsSize'
%!   {good{1}, zeros(2, 4), good{3}}, 'surnel:pointsSize'
%!   {zeros(3, 4, 2), good{2:3}}, 'surnel:pointsSize'
%!   {zeros(2, 2, 3, 2), good{2:3}}, 'surnel:pointsSize'
%!   {zeros(1, 0), good{2:3}}, 'surnel:pointsSize'
%!   {good{1}, int16(good{2}), good{3}}, 'surnel:pointsType'
%!   {good{1} > 0, good{2:3}}, 'surnel:pointsType'
%!   {'abc', good{2:3}}, 'surnel:pointsType'
%!   {{good{1}}, good{2:3}}, 'surnel:pointsType'
%!   {good{1} + 1i, good{2:3}}, 'surnel:pointsComplex'
%!   {good{1}, complex(good{2}), good{3}}, 'surnel:pointsComplex'
%!   {good{1:2}, 0}, 'surnel:threshold'
%!   {good{1:2}, -1}, 'surnel:threshold'
%!   {good{1:2}, NaN}, 'surnel:threshold'
%!   {good{1:2}, Inf}, 'surnel:threshold'
%!   {good{1:2}, [0.1 0.2]}, 'surnel:threshold'
%!   {good{1:2}, []}, 'surnel:threshold'
%!   {good{1:2}, 1i}, 'surnel:threshold'
%!   {good{1:2}, '1'}, 'surnel:threshold'
%!   {good{1:2}, int8(1)}, 'surnel:threshold'
%!   {good{:}, 'Search'}, 'surnel:optionPairs'
%!   {good{:}, 3, 'plain'}, 'surnel:optionPairs'
%!   {good{:}, 'Treshold', 1}, 'surnel:unknownOption'
%!   {good{:}, 'Search', 'fast'}, 'surnel:search'
%!   {good{:}, 'Search', 1}, 'surnel:search'
%!   {good{:}, 'Gap', -1}, 'surnel:count'
%!   {good{:}, 'Gap', 0.5}, 'surnel:count'
%!   {good{:}, 'Gap', NaN}, 'surnel:count'
%!   {good{:}, 'Gap', [1 2]}, 'surnel:count'
%!   {good{:}, 'LowerBound', Inf}, 'surnel:count'
%!   {good{:}, 'LowerBound', 2^31}, 'surnel:count'
%!   {good{:}, 'LowerBound', 'a'}, 'surnel:count'
%!   {good{:}, 'Refine', 2}, 'surnel:refine'
%!   {good{:}, 'Refine', 'yes'}, 'surnel:refine'
%!   {good{:}, 'Refine', [true true]}, 'surnel:refine'
%!   {good{:}, 'GridStep', -0.1}, 'surnel:gridStep'
%!   {good{:}, 'GridStep', NaN}, 'surnel:gridStep'
%!   {good{:}, 'GridStep', [1 2]}, 'surnel:gridStep'
%!   {good{:}, 'GridStep', 'fine'}, 'surnel:gridStep'
%! };
%! for k = 1:size(cases, 1)
%!   args = cases{k, 1};
%!   try
%!     surnel_align(args{:});
%!     got = '(no error)';
%!   catch err
%!     got = err.identifier;
%!   end
%!   assert(got, cases{k, 2}, sprintf('case %d', k));
%! end

%!demo
%! % Two views of a room from one place, the second turned by 0.9 rad:
%! % seen from above before and after surnel_align turns the first.
%! t = linspace(0, 1, 120).';
%! walls = [6 * t - 3, -2 + 0 * t; 3 + 0 * t, 4 * t - 2; 3 - 6 * t, 2 + 0 * t];
%! A = [walls, repmat(0.5, size(walls, 1), 1)];
%! turn = [cos(0.9) -sin(0.9) 0; sin(0.9) cos(0.9) 0; 0 0 1];
%! B = (turn * A.').';
%! [R, count, angle] = surnel_align(A, B, 0.05);
%! turned = (R * A.').';
%! subplot(1, 2, 1);
%! plot(A(:, 1), A(:, 2), 'b.', B(:, 1), B(:, 2), 'r.');
%! axis equal; title('before: A (blue), B (red)');
%! subplot(1, 2, 2);
%! plot(turned(:, 1), turned(:, 2), 'b.', B(:, 1), B(:, 2), 'r.');
%! axis equal; title(sprintf('after: %d points matched, %.3f rad', count, angle));
