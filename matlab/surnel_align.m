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
%   Another vertical: 'Up' names it ('y' for objects stored y up), and R
%   is the turn about it; 'Level' finds each cloud's vertical from its
%   ground, and R is then the whole rotation between the caller's frames
%   (a turn about the vertical once both are level). 'Refine', 'full' also
%   fits the tilt between the clouds; by default R stays a turn about the
%   vertical of the search.
%
%   [R, COUNT, ANGLE, INFO] = SURNEL_ALIGN(...) also returns
%     COUNT  the number of points of A matched at that rotation;
%     ANGLE  the rotation in radians, in [0, 2*pi], counter-clockwise seen
%            from +z;
%     INFO   a struct with the fields
%              points_A, points_B  the number of points used from each
%                                  cloud (those with finite coordinates,
%                                  within 'HeightRange' when given);
%              used_A, used_B      logical columns, one entry per point of
%                                  the input, true for the points used;
%              beat_lower_bound    true when the search's count is above
%                                  'LowerBound' (COUNT, refined, may come
%                                  a little below it). When false, no
%                                  angle matches more than 'LowerBound'
%                                  points: COUNT is 'LowerBound' and
%                                  ANGLE is pi, which then means nothing;
%              search              'plain' or 'matchlist';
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
%                                  included;
%              stopped             'gap' (the search ran to its end) or
%                                  'timeLimit'.
%              level_A, level_B    with 'Level', the tilt found in each
%                                  cloud, as surnel_register's ([]
%                                  without).
%   When A or B has no point to use (empty, all NaN, or none within
%   'HeightRange'), COUNT is 0, ANGLE 0 and R eye(3), whatever
%   'LowerBound', as surnel_register answers.
%
%   A and B are point clouds in any of these forms:
%     N x 3 arrays, one point (x, y, z) per row, as loaders and
%       surnel_read return them (a 3 x 3 array is three points, one per
%       row);
%     M x N x 3 arrays, organised scans with one point per pixel;
%     in MATLAB, pointCloud objects (their Location is used).
%   Coordinates are single or double and real. Points with a NaN or Inf
%   coordinate (rays that returned nothing) are left out.
%
%   TH is the distance threshold, in the unit of the points: a positive
%   scalar. One to two times the typical spacing between neighbouring
%   points of B is a good start; much larger makes the search slower and
%   the angle less sharp, much smaller leaves too few points matched. See
%   "Real scans" below for the ground.
%
%   Options, as name-value pairs:
%     'Search'      the search surnel runs: 'plain' (default) and
%                   'matchlist' give the same COUNT and ANGLE, in about the
%                   same time and memory: both answer their bounds from
%                   one index of all interval ends.
%     'Gap'         0 (default) finds the best count. A larger whole number
%                   lets the search stop once no angle can beat the count
%                   found by more than 'Gap' points: sooner, with a count at
%                   most 'Gap' below the best.
%     'LowerBound'  0 (default), or a count already known to be reachable
%                   (say from an earlier, similar pair): intervals of
%                   angles that cannot beat it are never explored.
%     'HeightRange' [zmin zmax]: only the points of A and of B whose z
%                   lies in that band, each in its own frame, take part;
%                   either end may be infinite. [] (default) keeps all.
%                   The usual way to leave out the ground and the ceiling:
%                   for a scanner 1.8 m above level ground, [-1.5 Inf].
%     'Refine'      true (default), false or 'full'. 'full' fits the whole
%                   rotation (tilt too) to the planes of B from the
%                   search's angle, the translation held at 0. True: after the search the
%                   angle is refined by least squares, point to plane: each
%                   point of A is paired with the nearest point of B within
%                   TH, and Gauss-Newton steps in the angle bring down its
%                   distance along the normal of B there (estimated from
%                   the 10 nearest points of B), matching again at each new
%                   angle until a step moves no point by more than 1e-9 *
%                   TH, the pairs come round again, or 100 steps. The
%                   search's angle is only the centre of an interval of
%                   angles with the best count; the refined angle is
%                   returned, and COUNT is the number of points matched
%                   there, counted in double precision. It can be a little
%                   below the search's best (INFO.search_count): on scans
%                   that sample a surface at different places the angle
%                   that matches the most points within TH is itself a
%                   little off the true one. False: ANGLE and COUNT are the
%                   search's.
%     'Up'          each cloud's vertical axis: 'z' (default), 'y', 'x',
%                   '-z', '-y', '-x', a 3-vector, or one per cloud as a
%                   3 x 2 matrix or {UP_A, UP_B}. The search runs in the
%                   frame reached by the smallest turn that takes it onto
%                   z; R, ANGLE (about that axis) and 'HeightRange' (along
%                   it) are stated accordingly, R in the caller's frames.
%     'Level'       false (default) or true: each cloud's vertical from its
%                   dominant horizontal plane near 'Up' (the ground, on
%                   scans that stand on it), by a seeded robust plane fit,
%                   both clouds turned level before the search and R
%                   composed after; see surnel_register.
%     'GridStep'    0 (default) uses every point. A positive value thins
%                   both clouds before the search: one point per cube of
%                   that side (the grid aligned on multiples of it from the
%                   origin; the first point of each cube in the order of
%                   the cloud). The work grows with the points of A times
%                   the density of B, so dense scans thinned to about TH
%                   take much less. USED_A, USED_B, POINTS_A and POINTS_B
%                   then count the points kept.
%     'KeepOrigin'  false (default) leaves out the points at exactly
%                   (0, 0, 0), which many scanners write for rays with no
%                   return; true keeps them.
%     'TimeLimit'   Inf (default), or seconds. The search of surnel takes
%                   no time limit, so a finite one runs the turn search in
%                   surnel_translation instead, with the translation fixed
%                   at zero: it finds the same best turn (counted in
%                   single-precision arcs, so COUNT may differ by a point
%                   within rounding of TH), several times slower, on one
%                   thread, and checks the clock as it goes. It keeps no
%                   partial answer: when the time runs out first, COUNT is
%                   0, R eye(3) and INFO.stopped 'timeLimit'.
%     'Threads'     [] (default: up to 8, at most the cores) or a whole
%                   number from 1 to 1024: the threads of the refinement's
%                   nearest-point queries (the search of surnel runs on one
%                   thread); give 1 to each call that runs beside others (a
%                   parfor). The result is the same for any number.
%     'Verbose'     false (default) or true: a line before the search and
%                   one after it (time, count, angle); with a finite
%                   'TimeLimit', the progress lines of surnel_translation
%                   (every second).
%
%   Real scans: the ground, th, bounds and thinning
%     A large flat ground matches under any turn: the rings a spinning
%     scanner draws on it are round about the scanner, so they fall onto
%     themselves at every angle. On the courtyard of example_surnel (th
%     0.08 m) 4,725 of 12,016 points still match a quarter turn away from
%     the best angle (9,354); with 'HeightRange', [-1.5 Inf] the best
%     angle is the same (3,797 of 5,276 points) and a quarter turn away
%     only 11 match. The best angle survived the ground here, but it led
%     by 2 to 1 instead of 345 to 1, and the search took 16 times as long
%     (0.16 s against 0.01 s, plain search). So:
%     - leave the ground out with 'HeightRange' whenever the walls, poles
%       and trees suffice to tell angles apart;
%     - a larger TH does not outgrow the ground: from 0.04 to 0.32 m the
%       count a quarter turn away stayed about half the best (4,617 of
%       9,126; 4,990 of 9,642), and the angle drifted from 1.9990 to
%       2.0061 rad (the true turn is 2.0); keep TH at one to two times
%       the spacing;
%     - thinning ('GridStep', TH: one point per cube of side TH) makes
%       the call faster (0.08 s against 0.15 s at TH 0.08 m) but lowers the
%       ground's share only from 56 to 47 per cent: a quarter turn away
%       3,017 of the best 7,510 still match;
%     - with a translation to find as well (surnel_register), the ground
%       decides the answer: there its rings match best at zero
%       horizontal shift, whatever the true one, and 'HeightRange' or
%       'TranslationBounds' that leave that shift out restore the pose
%       (see the README).
%
%   Ctrl-C ends the call with the error surnel:interrupted. With a finite
%   'TimeLimit' the best found so far is printed and kept, and
%   [R, COUNT, ANGLE, INFO] = SURNEL_ALIGN('interrupted') returns it (MATLAB
%   and Octave return no outputs from an interrupted call); surnel itself
%   keeps nothing of an interrupted search.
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
%     surnel_show(A, B, R, [], 0.05)         % the picture, before and after
%
%     % Two scan files, the ground left out:
%     % A = surnel_read('scan1.ply'); B = surnel_read('scan2.ply');
%     % R = surnel_align(A, B, 0.05, 'HeightRange', [-1.5 Inf]);
%
%   Warnings surnel:thresholdExtent and surnel:thresholdSpacing: TH is over
%   half the clouds' extent, or over 20 times the spacing of B's points.
%
%   Errors (identifiers)
%     surnel:notEnoughInputs  fewer than three arguments
%     surnel:pointsType, surnel:pointsComplex, surnel:pointsSize
%                             A or B is not a cloud of real single or
%                             double points in one of the forms above
%     surnel:threshold        TH is not a positive, finite real scalar
%     surnel:search           'Search' is neither 'plain' nor 'matchlist'
%     surnel:count            'Gap' or 'LowerBound' is not a whole number
%                             from 0 to 2147483647
%     surnel:heightRange      'HeightRange' is not [zmin zmax] with
%                             zmin <= zmax, nor []
%     surnel:refine           'Refine' is not true, false or 'full'
%     surnel:up, surnel:level 'Up' or 'Level' malformed
%     surnel:levelNoPlane     'Level' found no horizontal plane
%     surnel:timeLimit, surnel:verbose, surnel:keepOrigin
%                             'TimeLimit', 'Verbose', 'KeepOrigin'
%     surnel:threads          'Threads' is not a whole number from 1 to
%                             1024, nor []
%     surnel:interrupted, surnel:outOfMemory, surnel:failed
%                             Ctrl-C, the memory ran out, another failure
%                             of the search (the message as surnel gives it)
%     surnel:gridStep         'GridStep' is not a positive, finite scalar
%                             or 0
%     surnel:optionPairs, surnel:unknownOption
%                             the options are not name-value pairs of the
%                             names above
%
%   See also SURNEL_REGISTER, SURNEL_READ, SURNEL_SHOW, SURNEL,
%   EXAMPLE_SURNEL.

started = tic;
if nargin == 1 && ischar(A) && strcmp(A, 'interrupted')
  [R, ~, count, info] = surnel_interrupted_pose();
  angle = info.angle;
  return;
end
if nargin < 3
  error('surnel:notEnoughInputs', ...
        'surnel_align needs the two clouds and the threshold: surnel_align(A, B, th).');
end
% The cheap checks first: a bad option fails before a large cloud is
% converted.
th = surnel_check_threshold(th, 'th');
options = surnel_options(struct('Search', 'plain', 'Gap', 0, 'LowerBound', 0, ...
                                'HeightRange', [], 'Refine', true, 'GridStep', 0, ...
                                'TimeLimit', Inf, 'Verbose', false, 'KeepOrigin', false, ...
                                'Up', 'z', 'Level', false, 'Threads', []), varargin);
flag = surnel_search_flag(options.Search);
searches = {'plain', 'matchlist'};
search = searches{flag + 1};
gap = surnel_check_count(options.Gap, 'Gap');
lower_bound = surnel_check_count(options.LowerBound, 'LowerBound');
refine = options.Refine;
if isa(refine, 'string') && isscalar(refine)
  refine = char(refine);  % MATLAB's string scalars
end
if ischar(refine) && strcmpi(refine, 'full')
  refine = 'full';
elseif ~(islogical(refine) || (isnumeric(refine) && isreal(refine))) || ~isscalar(refine) || ...
   ~(refine == 0 || refine == 1)
  error('surnel:refine', '''Refine'' must be true, false or ''full'' (the whole rotation).');
end
surnel_up_frame(options.Up);  % checks it alone
level = options.Level;
if ~(islogical(level) || (isnumeric(level) && isreal(level))) || ~isscalar(level) || ...
   ~(level == 0 || level == 1)
  error('surnel:level', '''Level'' must be true or false.');
end
surnel_grid_thin(zeros(3, 0), options.GridStep);  % checks the step alone
surnel_height_band(zeros(3, 0), options.HeightRange);
surnel_drop_origin(zeros(3, 0), options.KeepOrigin);
threads = options.Threads;
if ~(isnumeric(threads) && isempty(threads))
  if ~isnumeric(threads) || ~isreal(threads) || ~isscalar(threads) || issparse(threads) || ...
     ~(threads >= 1 && threads <= 1024 && threads == fix(threads))
    error('surnel:threads', ...
          ['''Threads'' must be a whole number from 1 to 1024 (or [], the default): the ' ...
           'threads of the refinement''s nearest-point queries.']);
  end
end
limit = options.TimeLimit;
if ~isnumeric(limit) || ~isreal(limit) || ~isscalar(limit) || issparse(limit) || ~(limit >= 0)
  error('surnel:timeLimit', ...
        ['''TimeLimit'' must be a real scalar >= 0, in seconds (Inf, the default, for ' ...
         'none).']);
end
verbose = options.Verbose;
if ~(islogical(verbose) || (isnumeric(verbose) && isreal(verbose))) || ~isscalar(verbose) || ...
   ~(verbose == 0 || verbose == 1)
  error('surnel:verbose', '''Verbose'' must be true or false.');
end

[X, used_A] = surnel_points(A, 'A');
[Y, used_B] = surnel_points(B, 'B');
% Rays with no return sit at the scanner's own origin: dropped before
% the clouds are turned.
[X, used_A] = height_band(X, used_A, [], options.KeepOrigin);
[Y, used_B] = height_band(Y, used_B, [], options.KeepOrigin);
% The search runs where each cloud's vertical is z (levelled with
% 'Level'); R is turned back into the caller's frames at the end.
[X, Y, vertical] = surnel_vertical(X, Y, options.Up, logical(level), th);
[X, used_A] = height_band(X, used_A, options.HeightRange);
[Y, used_B] = height_band(Y, used_B, options.HeightRange);
surnel_check_scale(X, Y, th);
[X, kept_A] = surnel_grid_thin(X, options.GridStep);
[Y, kept_B] = surnel_grid_thin(Y, options.GridStep);
used_A(used_A) = kept_A;
used_B(used_B) = kept_B;
stopped = 'gap';
if isempty(X) || isempty(Y)
  % Nothing to match: no turn, as surnel_register answers.
  count = 0;
  angle = 0;
else
  [count, angle, stopped] = surnel_align_search(X, Y, th, lower_bound, gap, flag, double(limit), ...
                                                logical(verbose));
end

% Only an angle that beat the lower bound is a found one worth refining;
% COUNT then is what matches at the angle returned.
search_count = count;
beat = count > lower_bound;
if ~beat
  refine = false;
end
if ~isequal(refine, false) || nargout > 3
  pose = surnel_finish_pose(X, Y, th, angle, zeros(3, 1), refine, true, threads);
end
R = [cos(angle) -sin(angle) 0; sin(angle) cos(angle) 0; 0 0 1];
if ~isequal(refine, false)
  count = pose.count;
  angle = pose.angle;
  R = pose.R;
end
R = vertical.F_B' * R * vertical.F_A;
if nargout > 3
  matched = false(size(used_A));
  matched(used_A) = pose.matched;
  info = struct('points_A', size(X, 2), 'points_B', size(Y, 2), 'used_A', used_A, ...
                'used_B', used_B, 'beat_lower_bound', beat, 'search', search, ...
                'T', [R, zeros(3, 1); 0 0 0 1], 'matched', matched, 'rmse', pose.rmse, ...
                'search_count', search_count, 'seconds', toc(started), 'stopped', stopped, ...
                'level_A', vertical.level_A, 'level_B', vertical.level_B);
end
end

% The points within the band of heights (or, with KEEP_ORIGIN given, not
% at the origin), and which of the caller's points they are.
function [P, used] = height_band(P, used, range, keep_origin)
  if nargin > 3
    [P, kept] = surnel_drop_origin(P, keep_origin);
  else
    [P, kept] = surnel_height_band(P, range);
  end
  rows = find(used);
  used(rows(~kept)) = false;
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
%!   assert(info.stopped, 'gap');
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
%! % 'TimeLimit' runs the turn search of surnel_translation (translation
%! % fixed at zero): the same turn, within a point of the same count;
%! % 'Verbose' says what it does. The points at the origin are left out
%! % unless kept.
%! [R, count, angle, info] = surnel_align(A, B, th, 'Refine', false);
%! [R2, count2, angle2, info2] = surnel_align(A, B, th, 'Refine', false, 'TimeLimit', 60);
%! assert(abs(count2 - count) <= 1 && abs(angle2 - angle) < 0.01);
%! assert({info.stopped, info2.stopped}, {'gap', 'gap'});
%! text = evalc('surnel_align(A, B, th, ''Verbose'', true);');
%! assert(~isempty(strfind(text, sprintf('best count %d', count))));
%! [~, ~, ~, info] = surnel_align([A; zeros(5, 3)], [B; zeros(3, 3)], th);
%! assert([info.points_A, info.points_B], [size(A, 1), size(B, 1)]);
%! [~, ~, ~, info] = surnel_align([A; zeros(5, 3)], B, th, 'KeepOrigin', true);
%! assert(info.points_A, size(A, 1) + 5);

%!test
%! % Every input form gives what the cleaned double call gives, with the
%! % plain search unless told otherwise.
%! [c, a] = surnel(X, Y, th, 0, 0, 0);
%! [R, count, angle, info] = surnel_align(A, B, th);
%! assert(info.search, 'plain');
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
%! [c1, a1] = surnel(double(As).', double(Bs).', 0.05, 0, 0, 0);
%! [R, count, angle] = surnel_align(As, Bs, single(0.05), 'Refine', false);
%! assert([count, angle], [c1, a1]);
%! assert(class(R), 'double');

%!test
%! % Clouds with no usable point, or none at all: no turn, nothing
%! % matched, whatever the lower bound.
%! empties = {NaN(4, 3), zeros(0, 3), NaN(2, 2, 3)};
%! for k = 1:numel(empties)
%!   for search = {'plain', 'matchlist'}
%!     [R, count, angle, info] = surnel_align(empties{k}, B, th, 'Search', search{1});
%!     assert([count, angle, info.points_A, info.points_B], [0, 0, 0, size(Y, 2)]);
%!     assert(R, eye(3));
%!     assert(info.beat_lower_bound, false);
%!     [R, count, angle, info] = surnel_align(A, empties{k}, th, 'LowerBound', 3, ...
%!                                            'Search', search{1});
%!     assert([count, angle, info.points_B], [0, 0, 0]);
%!     assert(R, eye(3));
%!     assert(info.beat_lower_bound, false);
%!   end
%! end
%! % A band of heights that holds none of the points.
%! [R, count, angle, info] = surnel_align(A, B, th, 'HeightRange', [50 60]);
%! assert([count, angle, info.points_A, info.points_B], [0, 0, 0, 0]);
%! assert(R, eye(3));
%! assert(~any(info.used_A) && ~any(info.used_B));

%!test
%! % 'Up': the clouds stored with y up give the turn about y, the same
%! % angle; one vertical per cloud composes both frames; 'full' brings a
%! % small tilt of B back, where true keeps R a turn about the vertical.
%! Q = [1 0 0; 0 0 1; 0 -1 0];   % z up to y up: (x, y, z) -> (x, z, -y)
%! [R, count, angle] = surnel_align(A, B, th);
%! [Ry, county, angley, info] = surnel_align(A * Q', B * Q', th, 'Up', 'y');
%! assert([county, angley], [count, angle], 1e-12);
%! assert(Ry, Q * R * Q', 1e-12);
%! assert(isempty(info.level_A));
%! [R2, count2] = surnel_align(A * Q', B, th, 'Up', {'y', 'z'});
%! assert(R2, R * Q', 1e-12);
%! assert(count2, count);
%! [gx, gy] = meshgrid(-4:0.1:4);
%! [wy, wz] = meshgrid(-4:0.1:4, 0:0.1:2);
%! P = [gx(:), gy(:), -1 + 0 * gx(:); 4 + 0 * wy(:), wy(:), wz(:); wy(:), 4 + 0 * wy(:), wz(:)];
%! b = 0.8 * pi / 180;
%! Rt = [1 0 0; 0 cos(b) -sin(b); 0 sin(b) cos(b)] * [cos(0.5) -sin(0.5) 0; sin(0.5) cos(0.5) 0; 0 0 1];
%! [Rf, count, angle, info] = surnel_align(P, P * Rt', 0.15, 'Refine', 'full');
%! assert(acos((trace(Rf' * Rt) - 1) / 2) * 180 / pi < 0.02);
%! assert(info.T(1:3, 1:3), Rf);
%! Ryaw = surnel_align(P, P * Rt', 0.15);
%! assert(Ryaw(3, :), [0 0 1]);

%!test
%! % 'HeightRange' keeps the points whose z lies in the band, each cloud in
%! % its own frame, and used_A / used_B name them among the caller's rows
%! % and pixels, NaN rows and all.
%! with_nan = [A(1:100, :); NaN 0 0; A(101:end, :)];
%! organised_B = reshape([B; NaN(10, 3)], 30, 10, 3);
%! bands = {[0.5 1.5], [-Inf 1], [1.2 Inf], [0.7 0.7]};
%! for k = 1:numel(bands)
%!   band = bands{k};
%!   keep_A = all(isfinite(with_nan), 2) & with_nan(:, 3) >= band(1) & with_nan(:, 3) <= band(2);
%!   list_B = reshape(organised_B, [], 3);
%!   keep_B = all(isfinite(list_B), 2) & list_B(:, 3) >= band(1) & list_B(:, 3) <= band(2);
%!   [R, count, angle, info] = surnel_align(with_nan, organised_B, th, 'HeightRange', band, ...
%!                                          'Refine', false);
%!   assert(info.used_A, keep_A);
%!   assert(info.used_B, keep_B);
%!   assert([info.points_A, info.points_B], [nnz(keep_A), nnz(keep_B)]);
%!   if nnz(keep_A) > 0 && nnz(keep_B) > 0
%!     [c, a] = surnel(with_nan(keep_A, :).', list_B(keep_B, :).', th, 0, 0, 0);
%!     assert([count, angle], [c, a]);
%!   else
%!     assert([count, angle], [0, 0]);
%!   end
%! end
%! % [] keeps everything; the band is checked before the clouds are.
%! [R, count, angle, info] = surnel_align(A, B, th, 'HeightRange', []);
%! assert([info.points_A, info.points_B], [size(X, 2), size(Y, 2)]);
%! try
%!   surnel_align('not a cloud', B, th, 'HeightRange', [2 1]);
%!   got = '(no error)';
%! catch err
%!   got = err.identifier;
%! end
%! assert(got, 'surnel:heightRange');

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
%! % search's, which is only the centre of an interval of best counts.
%! % What INFO says of the angle returned holds against brute force.
%! [R0, count0, angle0, info0] = surnel_align(A, B, th, 'Refine', false);
%! [R, count, angle, info] = surnel_align(A, B, th);
%! assert(abs(angle - 1.1) < abs(angle0 - 1.1) / 10);
%! assert(abs(angle - 1.1) < 1e-4);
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
%! % 'Threads' (of any numeric class) shares out the refinement's queries,
%! % on a cloud large enough for them to run on threads, and the pose is
%! % the same bit for bit.
%! rand('seed', 11);
%! n = 6000;
%! azimuth = 2 * pi * rand(n, 1);
%! radius = 2 + 8 * rand(n, 1);
%! P = [radius .* cos(azimuth), radius .* sin(azimuth), 2 * rand(n, 1)];
%! turn = [cos(0.4) -sin(0.4) 0; sin(0.4) cos(0.4) 0; 0 0 1];
%! Q = (turn * P.').' + 0.01 * (rand(n, 3) - 0.5);
%! [R1, count1, angle1, info1] = surnel_align(P, Q, 0.05, 'Refine', 'full', 'Threads', 1);
%! [R3, count3, angle3, info3] = surnel_align(P, Q, 0.05, 'Refine', 'full', 'Threads', int8(3));
%! assert({R3, count3, angle3, info3.rmse, info3.matched}, ...
%!        {R1, count1, angle1, info1.rmse, info1.matched});
%! assert(count1 > 0.9 * n);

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
%!   {good{:}, 'HeightRange', [1 0]}, 'surnel:heightRange'
%!   {good{:}, 'HeightRange', 3}, 'surnel:heightRange'
%!   {good{:}, 'HeightRange', [0 NaN]}, 'surnel:heightRange'
%!   {good{:}, 'HeightRange', 'low'}, 'surnel:heightRange'
%!   {good{:}, 'HeightRange', [0 1i]}, 'surnel:heightRange'
%!   {good{:}, 'Refine', 2}, 'surnel:refine'
%!   {good{:}, 'Refine', 'yes'}, 'surnel:refine'
%!   {good{:}, 'Refine', [true true]}, 'surnel:refine'
%!   {good{:}, 'Threads', 0}, 'surnel:threads'
%!   {good{:}, 'Threads', 1.5}, 'surnel:threads'
%!   {good{:}, 'Threads', 2000}, 'surnel:threads'
%!   {good{:}, 'Threads', [1 2]}, 'surnel:threads'
%!   {good{:}, 'Threads', '4'}, 'surnel:threads'
%!   {good{:}, 'GridStep', -0.1}, 'surnel:gridStep'
%!   {good{:}, 'GridStep', NaN}, 'surnel:gridStep'
%!   {good{:}, 'GridStep', [1 2]}, 'surnel:gridStep'
%!   {good{:}, 'GridStep', 'fine'}, 'surnel:gridStep'
%!   {good{:}, 'TimeLimit', -1}, 'surnel:timeLimit'
%!   {good{:}, 'Verbose', 2}, 'surnel:verbose'
%!   {good{:}, 'KeepOrigin', 'no'}, 'surnel:keepOrigin'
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
%! % seen from above before and after surnel_align turns the first (on
%! % screen, or into surnel_show.png without a display).
%! t = linspace(0, 1, 120).';
%! walls = [6 * t - 3, -2 + 0 * t; 3 + 0 * t, 4 * t - 2; 3 - 6 * t, 2 + 0 * t];
%! A = [walls, repmat(0.5, size(walls, 1), 1)];
%! turn = [cos(0.9) -sin(0.9) 0; sin(0.9) cos(0.9) 0; 0 0 1];
%! B = (turn * A.').';
%! [R, count, angle] = surnel_align(A, B, 0.05);
%! surnel_show(A, B, R, [], 0.05);
