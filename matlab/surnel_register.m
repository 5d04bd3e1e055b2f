function [R, t, count, info] = surnel_register(A, B, th, varargin)
%SURNEL_REGISTER  Turn about z and translation that best register two point sets.
%   [R, T, COUNT] = SURNEL_REGISTER(A, B, TH, 'TranslationBounds', BOUNDS)
%   finds the angle about the z axis and the translation T within BOUNDS
%   that bring the most points of A within the distance TH of some point
%   of B: R * a + T lines up with B for every point a of A (a column
%   vector), with R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1]. COUNT is
%   the number of points of A matched at the pose returned, counted on
%   every point of A and of B (finite, in 'HeightRange', not at the
%   origin), whatever thinning the search used.
%
%   By default the search runs on copies of A and B thinned to one point
%   per cube of side TH ('GridStep'), and the pose it finds is then refined
%   and counted on every point: on dense scans far faster, and in far less
%   memory, than the search on every point ('GridStep', 0; BENCHMARKS.md
%   has figures).
%
%   Scans whose vertical is not z, or that are not level: 'Up' names each
%   cloud's vertical axis and 'Level' finds it from the ground; the search
%   then runs in the frames where each cloud's vertical is z, and R and T
%   are turned back into the caller's frames (R then is a whole rotation,
%   not a turn about z: R * a + T still lines up with B). With 'Level' or
%   tilt found by the polish, 'Refine' fits the whole rotation (see
%   'Refine', and "Scans that are not level" below).
%
%   The search is a global, best-first branch and bound over boxes of
%   translations, run by the MEX file surnel_translation on worker threads.
%   Everything that depends on A alone is built once per call. A box with
%   centre c, horizontal half-diagonal rho and half-height h is bounded by
%   the turns at which each point a of A can meet some point b of B from
%   somewhere in the box: after turning, their horizontal distance must be
%   within rho + sqrt(TH^2 - max(0, |dz| - h)^2), dz the height gap from
%   c; the most points any one turn matches so is the box's bound. Its
%   centre is scored exactly (the best turn at c, so the search's count is
%   really reached). The candidate pairs of a box and the turns still open
%   in it are handed to its children. Boxes that cannot beat the best
%   count are dropped, the others split, down to a grid of cells no
%   translation in which lies farther than Resolution from the cell's
%   centre; cells whose bound still tops the best count are split once
%   more, to half of Resolution. Once no box is left above the best count,
%   the cells still open are cut in halves twice more for the certificate
%   alone, best first (each part bounded, none scored, so the pose and the
%   count stay the search's; at most a quarter as many bounds as the
%   search scored boxes), so that the certificate comes closer to the
%   count. Then, by default, the pose is refined by least squares (see
%   'Refine').
%
%   [R, T, COUNT, INFO] = SURNEL_REGISTER(...) also returns a struct:
%     certificate  no pose within BOUNDS, at any angle, matches more than
%                  this many of the points searched (those of the thinned
%                  copies; INFO.points says how many): the best lies in
%                  [search_count, certificate]. It is the largest bound of
%                  the boxes left when the search stopped, those cut below
%                  the finest cells included (search_count + Gap when none
%                  was). It bounds COUNT itself only with 'GridStep', 0.
%                  "How to choose" below says how to make it tighter.
%     angle        the angle of R, in radians in [0, 2*pi): with 'Up' or
%                  'Level', of the turn about the vertical found between
%                  the two clouds in the search's frames.
%     T            the 4 x 4 homogeneous transform [R t; 0 0 0 1].
%     matched      logical column, one entry per point of A (per row of an
%                  N x 3 list, per pixel of an organised scan, column-major),
%                  true for the points matched at the pose returned (false
%                  for those left out: not finite, outside 'HeightRange',
%                  at the origin); nnz(matched) is COUNT.
%     rmse         root mean square distance of the matched points, moved,
%                  to their nearest points of B (0 when none).
%     search_count the best count of the search itself, at the centre of
%                  the cell where it was found, over the points searched.
%     stopped      why the search stopped: 'gap' (every box ruled out:
%                  none can beat search_count by more than Gap), 'finest'
%                  (the finest boxes reached with INFO.open of them still
%                  bounded above it: the best lies in [search_count,
%                  certificate]; a finer 'Resolution' narrows that),
%                  'timeLimit', or 'nothingMatched' (no pose matches a
%                  point; with the warning surnel:nothingMatched).
%     flat         the share of the box centres scored whose count comes
%                  within 10 % of the best count: near 1 when the ground or
%                  a repeated structure matches about as well under most
%                  translations tried (see the warning below); 0 when fewer
%                  than 32 centres were scored.
%     boxes        number of boxes of translations scored.
%     calls        number of calls of surnel_translation (1).
%     threads      worker threads used.
%     seconds      time taken.
%     points       [n m]: points of A and of B searched (finite, in the
%                  height band, not at the origin, kept by the thinning).
%     points_counted  [n m]: points of A and of B that COUNT and the
%                  refinement use (the same, before the thinning).
%     open         boxes left when the search stopped (the parts cut below
%                  the finest cells for the certificate among them): each
%                  might hold a pose with a count up to its bound.
%     refined      what the polish fitted: 'yaw' (the yaw and T), 'full'
%                  (the whole rotation and T) or 'none'.
%     level_A, level_B  with 'Level', what was found in each cloud ([]
%                  without): tilt (degrees, from 'Up'), axis (unit, the
%                  turn that made it level, right-hand rule), normal (the
%                  vertical found, unit, up), height (the plane's signed
%                  distance from the origin along normal: negative below
%                  the scanner), points and rmse (of the plane's fit), L
%                  (the 3 x 3 turn applied after 'Up'); vectors in the
%                  caller's frame.
%     runner_up    the best pose away from the answer (at least the
%                  distance or the turn of 'RunnerUp' from the search's
%                  pose), a struct: count (points it matches, a pose
%                  found), bound (no pose that far away matches more),
%                  lead (search_count - bound: the answer leads every such
%                  pose by at least that many points when positive), angle,
%                  t, boxes (scored to find it) and finished (false when
%                  'TimeLimit' cut it short, or when it took half as many
%                  boxes as the search itself: bound holds, loosely). It
%                  is sought until bound is below 90 % of search_count;
%                  or below search_count (the answer proven unique) once
%                  it has scored an eighth as many boxes as the search;
%                  or as low as the cells at half 'Resolution' let it go
%                  (a finer 'Resolution' lowers it further). So bound is
%                  at least 90 % of search_count; warning surnel:ambiguous
%                  when bound reaches search_count.
%
%   Arguments
%     A, B   the point sets: N x 3 (one point per row) or M x N x 3
%            (organised scans) arrays of single or double coordinates, or,
%            in MATLAB, pointCloud objects. Points with a NaN or infinite
%            coordinate are dropped.
%     TH     the distance threshold, in the unit of the points.
%
%   Options (name-value pairs)
%     'TranslationBounds'  3 x 2 [min max] per axis (x; y; z) of the
%                  translation T; required. A row with min = max fixes that
%                  component. With 'Up' or 'Level' the rows are the axes of
%                  B's search frame: x and y horizontal, z along B's
%                  vertical (for 'Up', 'y': x, -z and y of the caller's);
%                  so [-5 5; -5 5; -0.5 0.5] keeps meaning 5 m about and
%                  0.5 m up or down.
%     'Resolution' the size of the cells at which the search stops
%                  splitting: no translation in a cell lies farther than
%                  Resolution from its centre (default TH). The bounds are
%                  cut into ceil(width / (2 * Resolution / sqrt(d))) equal
%                  cells along each of the d free axes.
%     'Gap'        stop once no box can beat the count by more than Gap
%                  points (default 0, a whole number): a larger gap stops
%                  sooner with a count at most Gap below what the exact
%                  search would find.
%     'Threads'    worker threads of the search, and the threads of the
%                  refinement's nearest-point queries (default: the
%                  machine's cores: maxNumCompThreads in MATLAB, nproc in
%                  Octave); give 1 to each call that runs beside others
%                  (a parfor). The result is the same for any number of
%                  threads.
%     'TimeLimit'  seconds (default Inf): stop then and return the best pose
%                  found so far, with a certificate that still holds
%                  (INFO.stopped is 'timeLimit').
%     'HeightRange' [zmin zmax] (default [], all points): keep only the
%                  points of A and of B whose z lies in that band, each in
%                  its own frame; the usual way to leave out the ground and
%                  the ceiling. Either end may be infinite. With 'Up' or
%                  'Level', the height along each cloud's vertical, after
%                  levelling.
%     'Up'         each cloud's vertical axis: 'z' (default), 'y', 'x',
%                  '-z', '-y', '-x', a 3-vector, or one per cloud as a
%                  3 x 2 matrix or {UP_A, UP_B} (say 'y' for objects
%                  stored y up). The search runs in the frame reached by
%                  the smallest turn that takes it onto z.
%     'Level'      false (default) or true: estimate each cloud's vertical
%                  from its dominant horizontal plane (within 30 degrees
%                  of 'Up'; on scans that stand on the ground, the ground)
%                  by a seeded robust plane fit, turn each level before the
%                  search, and compose the whole pose after. Keep the
%                  ground in A and B: 'HeightRange' applies after. On
%                  simulated courtyards tilted 0 to 20 degrees the tilt
%                  came back within 0.05 degrees. Error
%                  surnel:levelNoPlane when no plane holds 50 points and 2 %
%                  of a cloud; warning surnel:levelAmbiguous when a second
%                  plane tilted by over 2 degrees holds 70 % as many.
%     'Refine'     the polish after the search: true (the yaw and T),
%                  'full' (the whole rotation and T, from the search's
%                  pose), false (none) or 'auto'. Default: 'full' with
%                  'Level'; otherwise 'auto': the yaw and T, then the whole
%                  rotation from there, kept when it lowers the mean
%                  truncated point-to-plane cost (squared distance to the
%                  plane of the pair, TH^2 for a point matched nowhere) by
%                  over 3 % plus 4 / (points matched); the certificate
%                  speaks of turns about the vertical, and is raised to
%                  COUNT should a tilted pose match more. On level
%                  simulated courtyards it changed that cost by -0.8
%                  and -1.3 %, at 0.4 degrees of relative tilt by -5 to
%                  -8 %. The whole polish runs on the clouds before
%                  'HeightRange' (thinned alike): the ground fixes the tilt
%                  and the height; COUNT and INFO.matched are counted on
%                  the search's points. INFO.refined says which ran.
%                  True, and the yaw step of 'auto': after the search the pose
%                  is refined by least squares, point to plane: each point
%                  of A is paired with the nearest point of B within TH,
%                  and Gauss-Newton steps in the yaw and T bring down its
%                  distance along the normal of B there (estimated from the
%                  10 nearest points of B), matching again at each new pose
%                  until a step moves no point by more than 1e-9 * TH, the
%                  pairs come round again, or 100 steps. Scans taken from
%                  different spots sample a surface at different places:
%                  distances to the surface, not to the other scan's
%                  points, keep the pose from being pulled towards that
%                  sampling. A fixed axis of BOUNDS keeps its value
%                  throughout; a refined T outside BOUNDS is brought back
%                  onto them, and should that pose match fewer points than
%                  the search's, the search's pose is returned. The
%                  refined pose is returned, and COUNT is the number of
%                  points matched there, counted in double precision. With
%                  'GridStep', 0 it can be a little below the search's own
%                  best (INFO.search_count): on such scans the pose that
%                  matches the most points within TH is itself off the true
%                  one by a fraction of TH (BENCHMARKS.md has figures).
%                  COUNT then stays at most INFO.certificate (T lies within
%                  BOUNDS); should points within rounding of TH put it
%                  above, the certificate is raised to COUNT. False: R and T
%                  are the search's, COUNT the points matched there.
%     'GridStep'   TH (default): the search runs on copies of both sets
%                  thinned to one point per cube of that side (the grid
%                  aligned on multiples of it from the origin; the first
%                  point of each cube in the order of the set); COUNT and
%                  the refinement use every point. 0 searches every point
%                  (exact over all of them, and far slower on dense
%                  scans); a larger value searches faster and coarser.
%                  INFO.points, search_count and the certificate count the
%                  points searched.
%     'KeepOrigin' false (default) or true. False drops the points at
%                  exactly (0, 0, 0), which many scanners write for rays
%                  with no return: thousands on one spot would match each
%                  other at zero shift. True keeps them.
%     'Search'     'plain' (default) or 'matchlist': checked and accepted so
%                  that calls written for surnel_align run unchanged; the
%                  translation search counts turns itself, so both give the
%                  same result in the same time.
%     'UseParallel' true (default) or false: false runs the search and the
%                  refinement on one thread (as 'Threads', 1); true uses
%                  'Threads'.
%     'Verbose'    false (default) or true: print a line every second while
%                  the search runs, and one when it ends: time so far, boxes
%                  open, best count, certificate so far and the share of the
%                  bounds' volume ruled out. Each line's certificate holds
%                  when it is printed: the boxes being scored count as open
%                  with the bounds they had.
%                  Then the work of the threads
%                  by boxes' reach, and a last line with the share of the
%                  time spent in bounds, exact counts, the local search,
%                  the runner-up and the refinement.
%     'RunnerUp'   [distance degrees] (default [max(1, 5 * TH) 5]): how far
%                  from the answer, in translation (in the unit of the
%                  points) or in turn, a pose must lie to count as
%                  INFO.runner_up. Poses within a few TH of the answer match
%                  many of its points: they are the answer blurred, not
%                  another one.
%
%   Warnings
%     surnel:flatOptimum  at least a quarter of the box centres scored
%       (INFO.flat >= 0.25) come within 10 % of the best count: the best
%       then says little about the translation (flat ground does this).
%       Leave out the ground with 'HeightRange', or tighten the bounds.
%     surnel:nothingMatched, surnel:fewMatched  no pose matches a point,
%       or the best matches fewer than 10 (and under a tenth of the points
%       searched): the bounds, TH or 'HeightRange' are likely wrong.
%     surnel:thresholdExtent, surnel:thresholdSpacing  TH is over half the
%       clouds' extent, or over 20 times the spacing of B's points.
%
%   Ctrl-C ends the call with the error surnel:interrupted, after printing
%   the best pose found so far, its count (of the points searched) and its
%   certificate. MATLAB and Octave return no outputs from an interrupted
%   call; [R, T, COUNT, INFO] = SURNEL_REGISTER('interrupted') then returns
%   that pose (INFO.stopped 'interrupted'; not refined), until the next
%   interrupted search.
%
%   Warning surnel:ambiguous: given when the bound of INFO.runner_up
%   reaches the search's count: a pose at least 'RunnerUp' away may match
%   as many points (a row of equal windows, a corridor). Look at both with
%   surnel_show, or tighten the bounds.
%
%   How to choose
%     Thinning: keep the default ('GridStep' TH) on scans of more than a
%       few thousand points; the count and the polish still use every
%       point.
%     The ground: leave it out ('HeightRange', e.g. [-1.5 Inf] for a
%       scanner 1.8 m above level ground) whenever walls, poles or trees
%       are there. Two scans from the same height draw the same rings on
%       it, and these match best at zero horizontal shift, whatever the
%       true one; a larger TH or thinning does not cure it. The warning
%       surnel:flatOptimum above is the sign; the README's "Real scans"
%       has figures.
%     TH: one to two times the point spacing once the ground is out.
%     TranslationBounds: as tight as what is known (a GNSS fix, a tripod's
%       height, the distance walked between two scan spots): every part of
%       the bounds must be ruled out box by box. For two scans of one site
%       taken less than 5 m apart on level ground, [-5 5; -5 5; -0.5 0.5].
%       Fix an axis that is known (min = max): the search loses a dimension.
%       Narrow the height most of all once the ground is out of the search:
%       on a built area at +-15 m, +-1 m of height took 9 s, the height
%       fixed about 1 s (BENCHMARKS.md).
%     Resolution: TH to start with. Every translation lies within
%       Resolution of a cell centre, and the search's count is at least the
%       count of every cell centre (less Gap); the certificate says how far
%       the best over all translations can lie above it.
%     A tighter certificate: what keeps it above search_count is mostly the
%       size of the finest cells (a cell's bound lets each point of A take
%       its own translation anywhere in the cell), far less the turn bins
%       or the disc about the cell. A finer 'Resolution' (TH / 2, TH / 4)
%       shrinks the cells: the certificate comes closer (and the search, on
%       a finer grid, may end at a slightly different count and pose), at
%       the cost of more boxes and time, the more so the wider the bounds
%       and the flatter the scene (more cells stay open at the floor). Keep
%       'Gap' at 0: a gap stops the search, and the cuts below the cells,
%       as soon as no box can beat the count by more. 'GridStep', 0 makes
%       the certificate bound COUNT itself (every point searched: far
%       slower and larger on dense scans). BENCHMARKS.md has figures.
%
%   Examples
%     % B is A turned by 0.3 rad and moved by (1.2, -0.4, 0.1).
%     A = [4 0 0; 0 3 0; -2 -2 1; 1 -3 2; 3 3 -1];
%     a = 0.3;
%     Rt = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
%     B = (Rt * A' + [1.2; -0.4; 0.1])';
%     bounds = [-2 2; -2 2; -0.5 0.5];
%     [R, t, count, info] = surnel_register(A, B, 0.05, ...
%                                           'TranslationBounds', bounds)
%     % count = 5; t close to (1.2, -0.4, 0.1), R close to Rt
%
%     % Height known: fix the z component at 0.1; at most 2 s.
%     [R, t] = surnel_register(A, B, 0.05, ...
%                              'TranslationBounds', [-2 2; -2 2; 0.1 0.1], ...
%                              'TimeLimit', 2);
%
%   Errors (identifiers)
%     surnel:notEnoughInputs                   fewer than three arguments
%     surnel:threshold                         TH not a positive finite scalar
%     surnel:optionPairs, surnel:unknownOption name-value pairs malformed
%     surnel:translationBoundsMissing          no 'TranslationBounds'
%     surnel:translationBounds                 not a real 3 x 2 matrix
%     surnel:translationBoundsFinite           NaN or Inf in the bounds
%     surnel:translationBoundsOrder            a row with min > max
%     surnel:resolution                        not a positive finite scalar,
%                                              or too fine for the bounds
%     surnel:count                             'Gap' not a whole number >= 0
%     surnel:threads, surnel:timeLimit         'Threads', 'TimeLimit'
%     surnel:heightRange                       'HeightRange'
%     surnel:refine, surnel:gridStep           'Refine', 'GridStep'
%     surnel:keepOrigin                        'KeepOrigin'
%     surnel:up, surnel:level                  'Up', 'Level'
%     surnel:levelNoPlane                      no horizontal plane to level
%                                              by (warning
%                                              surnel:levelAmbiguous: two)
%     surnel:search, surnel:useParallel, surnel:verbose   the other options
%     surnel:runnerUp                          'RunnerUp'
%     surnel:pointsType, surnel:pointsComplex, surnel:pointsSize   A or B
%     surnel:interrupted                       Ctrl-C (see above)
%     surnel:outOfMemory, surnel:threads       the memory or the worker
%                                              threads ran out
%     surnel:noInterruptedSearch               SURNEL_REGISTER('interrupted')
%                                              with no search interrupted
%
%   Needs the MEX files surnel_translation and surnel_refine on the path
%   (the Octave package installs them with surnel).
%
%   See also SURNEL_ALIGN, SURNEL_READ, SURNEL_SHOW, SURNEL, EXAMPLE_SURNEL.

started = tic;
if nargin == 1 && ischar(A) && strcmp(A, 'interrupted')
  [R, t, count, info] = surnel_interrupted_pose();
  return;
end
if nargin < 3
  error('surnel:notEnoughInputs', ...
        ['surnel_register needs the two clouds, the threshold and the bounds: ' ...
         'surnel_register(A, B, th, ''TranslationBounds'', [-5 5; -5 5; -0.5 0.5]).']);
end
% The cheap checks first: a bad option fails before a large cloud is
% converted.
th = surnel_check_threshold(th, 'th');
opts = parse_options(th, varargin);
[X, used_A] = surnel_points(A, 'A');
Y = surnel_points(B, 'B');
% Rays with no return sit at the scanner's own origin.
[X, kept_A] = surnel_drop_origin(X, opts.keep_origin);
used_A(used_A) = kept_A;
Y = surnel_drop_origin(Y, opts.keep_origin);
% The search runs where each cloud's vertical is z (levelled with
% 'Level'); the pose is turned back into the caller's frames at the end.
[X, Y, vertical] = surnel_vertical(X, Y, opts.up, opts.level, th);
% The polish of the whole rotation keeps the ground, which fixes the tilt
% and the height best.
polish = struct('X', X, 'Y', Y);
[X, kept_A] = surnel_height_band(X, opts.height_range);
used_A(used_A) = kept_A;
Y = surnel_height_band(Y, opts.height_range);
surnel_check_scale(X, Y, th);
% The search runs on thinned copies; the count and the refinement use
% every point.
Xs = surnel_grid_thin(X, opts.grid_step);
Ys = surnel_grid_thin(Y, opts.grid_step);

n = size(Xs, 2);
[best, a, t, found] = surnel_translation(Xs, Ys, opts.search);
searched = toc(started);
warn_if_ambiguous(best, found.runner_up, found.stopped);
stopped = surnel_stop_reason(found.stopped, found.open, best, n);
flat = found.flat;
if best > 0 && flat >= 0.25
  warning('surnel:flatOptimum', ...
          ['%.0f %% of the translations tried come within 10 %% of the best count: the ' ...
           'ground or a repeated structure may decide the answer. Leave the ground out ' ...
           'with ''HeightRange'', or tighten the bounds.'], 100 * flat);
end
refine = opts.refine;
if best == 0
  refine = false;
end
[pose, refined] = finish(X, Y, th, a, t, refine, opts.search.TranslationBounds, polish, ...
                         opts.search.Threads);
count = pose.count;
a = pose.angle;
t = pose.t;
R = vertical.F_B' * pose.R * vertical.F_A;
t = vertical.F_B' * t;
if opts.verbose
  print_shares(found.work, searched, toc(started));
end
if nargout > 3
  matched = false(size(used_A));
  matched(used_A) = pose.matched;
  % The certificate is counted on single-precision arcs, COUNT in double
  % precision: points within rounding of th may put COUNT above it. Once
  % thinned, the two count different points.
  certificate = found.certificate;
  if size(Xs, 2) == size(X, 2) && size(Ys, 2) == size(Y, 2)
    certificate = max(certificate, count);
  end
  info = struct('certificate', certificate, 'angle', a, 'T', [R, t; 0 0 0 1], ...
                'matched', matched, 'rmse', pose.rmse, 'search_count', best, ...
                'stopped', stopped, 'flat', flat, 'boxes', found.boxes, 'calls', 1, ...
                'threads', opts.search.Threads, 'seconds', toc(started), ...
                'points', [n size(Ys, 2)], 'open', found.open, ...
                'points_counted', [size(X, 2) size(Y, 2)], ...
                'refined', refined, 'level_A', vertical.level_A, 'level_B', vertical.level_B);
  info.runner_up = runner_up_info(found.runner_up, best, vertical.F_B);
end
end

% The runner-up of the search (surnel_translation's INFO.runner_up) as
% INFO shows it, its translation turned back into B's frame as T is (F_B:
% the search's frame of B).
function r = runner_up_info(runner, count, F_B)
  r = struct('count', runner.count, 'bound', runner.bound, 'lead', count - runner.bound, ...
             'angle', runner.angle, 't', F_B' * runner.t, 'boxes', runner.boxes, ...
             'finished', runner.finished ~= 0);
end

% Only when the search and the runner-up's ran to their ends: a bound cut
% short by the time limit still holds, but says little.
function warn_if_ambiguous(count, runner, stopped)
  if count > 0 && runner.bound >= count && stopped == 0 && runner.finished
    warning('surnel:ambiguous', ...
            ['Poses away from the answer may match as many points (runner-up bound %d, ' ...
             'count %d; the best found there matches %d at t = (%.2f, %.2f, %.2f)): ' ...
             'the scene may repeat itself. Check with surnel_show, or tighten the bounds.'], ...
            runner.bound, count, runner.count, runner.t);
  end
end

% The line that ends 'Verbose': where the call's time went. The search's
% time is shared out as its worker threads spent it.
function print_shares(work, searched, total)
  busy = max(work.busy, eps);
  main = max(searched - work.runner_up, 0);
  fprintf(['surnel_register: %.1f s: bounds %.0f %%, exact counts %.0f %%, local search ' ...
           '%.0f %%, runner-up %.0f %%, refinement and the rest %.0f %%\n'], total, ...
          100 * main * work.bounds / busy / total, 100 * main * work.counts / busy / total, ...
          100 * main * work.local_search / busy / total, 100 * work.runner_up / total, ...
          100 * (total - searched) / total);
end

% The pose the search found (angle a, translation t), refined when refine
% is set (a fixed axis of the bounds kept as it is), with what it matches.
% A refined translation outside the bounds is brought back onto them, the
% angle kept; the result that matches fewer points than the search's own
% pose is dropped for it.
% A polish of the whole rotation runs on every point before 'HeightRange':
% the ground it leaves out is what fixes the tilt and the height best;
% what matches is then counted on the points in the band.
function [pose, refined] = finish(X, Y, th, a, t, refine, bounds, polish, threads)
  Xp = X;
  Yp = Y;
  if ischar(refine)
    Xp = polish.X;
    Yp = polish.Y;
  end
  [pose, refined] = surnel_polish(X, Y, th, a, t, refine, bounds(:, 1) == bounds(:, 2), Xp, Yp, ...
                                  threads);
  inside = min(max(pose.t, bounds(:, 1)), bounds(:, 2));
  if ~isequal(refine, false) && ~isequal(inside, pose.t)
    pose = surnel_finish_pose(X, Y, th, pose.R, inside, false, false, threads);
    found = surnel_finish_pose(X, Y, th, a, t, false, false, threads);
    if pose.count < found.count
      pose = found;
    end
  end
end

% The number of threads a search uses when not told: what MATLAB allows
% its own computations, or the cores Octave sees.
function k = default_threads()
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    k = nproc();
  else
    k = maxNumCompThreads();
  end
  k = max(1, min(1024, k));
end

% The options, checked: those of the search go into the settings record
% of surnel_translation (opts.search), which checks them itself, with the
% options' own messages, before any cloud is converted; the others are
% checked here.
function opts = parse_options(th, args)
  defaults = struct('TranslationBounds', [], 'Resolution', th, 'Gap', 0, ...
                    'Search', 'plain', 'UseParallel', true, 'Threads', [], 'TimeLimit', Inf, ...
                    'HeightRange', [], 'Refine', [], 'GridStep', th, 'Verbose', false, ...
                    'KeepOrigin', false, 'Up', 'z', 'Level', false, ...
                    'RunnerUp', [max(1, 5 * th), 5]);
  options = surnel_options(defaults, args);

  threads = options.Threads;
  if isnumeric(threads) && isempty(threads)
    threads = default_threads();
  end
  search = struct('th', th);
  search.TranslationBounds = options.TranslationBounds;
  if isequal(size(search.TranslationBounds), [3 2])
    % Any other shape goes as it is, for the message to name its class.
    search.TranslationBounds = as_double(search.TranslationBounds);
  end
  search.Resolution = as_double(options.Resolution);
  search.Gap = as_double(options.Gap);
  search.Threads = as_double(threads);
  search.TimeLimit = as_double(options.TimeLimit);
  search.Verbose = 0;
  search.RunnerUp = as_double(options.RunnerUp);
  surnel_check_search(search);
  surnel_search_flag(options.Search);
  % An empty cloud checks the band alone.
  surnel_height_band(zeros(3, 0), options.HeightRange);
  surnel_up_frame(options.Up);  % checks it alone
  if ~is_flag(options.Level)
    error('surnel:level', '''Level'' must be true or false.');
  end
  refine = refine_mode(options.Refine, logical(options.Level));
  surnel_grid_thin(zeros(3, 0), options.GridStep);  % checks the step alone
  surnel_drop_origin(zeros(3, 0), options.KeepOrigin);
  if ~is_flag(options.Verbose)
    error('surnel:verbose', '''Verbose'' must be true or false.');
  end
  if ~is_flag(options.UseParallel)
    error('surnel:useParallel', '''UseParallel'' must be true or false.');
  end
  if ~options.UseParallel
    search.Threads = 1;
  end
  search.Verbose = double(logical(options.Verbose));
  opts = struct('search', search, ...
                'height_range', double(options.HeightRange), ...
                'refine', {refine}, 'grid_step', options.GridStep, ...
                'verbose', logical(options.Verbose), 'keep_origin', logical(options.KeepOrigin), ...
                'up', {options.Up}, 'level', logical(options.Level));
end

% A numeric value as a double, for the settings record; anything else as
% it is, for surnel_translation to refuse.
function v = as_double(v)
  if isnumeric(v)
    v = double(v);
  end
end

% 'Refine' as surnel_polish takes it: false, true (the yaw), 'full', or
% by default 'full' with 'Level' and 'auto' without.
function mode = refine_mode(refine, level)
  if isa(refine, 'string') && isscalar(refine)
    refine = char(refine);  % MATLAB's string scalars
  end
  if isnumeric(refine) && isempty(refine)
    mode = 'auto';
    if level
      mode = 'full';
    end
  elseif ischar(refine) && any(strcmpi(refine, {'full', 'auto'}))
    mode = lower(refine);
  elseif ischar(refine) && strcmpi(refine, 'yaw')
    mode = true;
  elseif is_flag(refine)
    mode = logical(refine);
  else
    error('surnel:refine', ['''Refine'' must be true (the yaw and t), false, ''full'' ' ...
                            '(the whole rotation and t) or ''auto''.']);
  end
end

function ok = is_flag(v)
  ok = (islogical(v) || (isnumeric(v) && isreal(v))) && isscalar(v) && (v == 0 || v == 1);
end

%!demo
%! % A small courtyard: ground, two walls and a pole, seen from two spots
%! % 1.5 m apart with the second scanner turned by 0.4 rad.
%! [gx, gy] = meshgrid(-6:0.25:6);
%! ground = [gx(:), gy(:), zeros(numel(gx), 1)];
%! [wy, wz] = meshgrid(-6:0.25:6, 0:0.25:3);
%! wall1 = [6 * ones(numel(wy), 1), wy(:), wz(:)];
%! wall2 = [wy(:), -6 * ones(numel(wy), 1), wz(:)];
%! [pa, pz] = meshgrid(0:pi/8:2*pi, 0:0.25:3);
%! pole = [2 + 0.2 * cos(pa(:)), 1 + 0.2 * sin(pa(:)), pz(:)];
%! A = [ground; wall1; wall2; pole];
%! a = 0.4;
%! Rt = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
%! B = (Rt * A' + [1.2; -0.9; 0.05])';
%! [R, t, count, info] = surnel_register(A, B, 0.1, ...
%!     'TranslationBounds', [-2 2; -2 2; -0.2 0.2], 'Verbose', true);
%! printf('count %d of %d, certificate %d, t = (%.3f, %.3f, %.3f), angle %.4f rad\n', ...
%!        count, size(A, 1), info.certificate, t, info.angle);
%! surnel_show(A, B, R, t, 0.1);

%!test
%! % Two points, moved by (1, 0, 0) and turned by pi / 2.
%! A = [1 0 0; 0 2 1];
%! B = [-0 + 1, 1, 0; -2 + 1, 0, 1];
%! [R, t, count, info] = surnel_register(A, B, 0.05, ...
%!                                       'TranslationBounds', [0 2; -1 1; 0 0]);
%! assert(count, 2);
%! assert(info.certificate >= count);
%! assert(norm(R * A' + t - B') < 0.2);

%!test
%! % Empty sets: nothing matches, the identity at the centre of the bounds.
%! [R, t, count, info] = surnel_register(zeros(0, 3), [1 2 3], 0.1, ...
%!                                       'TranslationBounds', [0 1; 0 1; 0 0]);
%! assert(count, 0);
%! assert(R, eye(3));
%! assert(t, [0.5; 0.5; 0]);
%! assert(info.certificate, 0);
%! assert(info.angle, 0);

%!test
%! % The same result on one thread and on three.
%! rand('state', 3);
%! B = [6 * rand(200, 2) - 3, rand(200, 1)];
%! A = B(1:150, :) - [0.4 -0.3 0.1] + 0.02 * rand(150, 3);
%! A = [A; 6 * rand(30, 2) - 3, rand(30, 1)];
%! bounds = [-1 1; -1 1; -0.2 0.2];
%! [R1, t1, c1, i1] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds, 'Threads', 1);
%! [R3, t3, c3, i3] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds, 'Threads', 3);
%! assert({R1, t1, c1, i1.certificate, i1.boxes}, {R3, t3, c3, i3.certificate, i3.boxes});
%! assert(norm(t1 - [0.4; -0.3; 0.1]) < 0.1);
%! assert(i1.certificate >= i1.search_count && any(strcmp(i1.stopped, {'gap', 'finest'})));
%! assert(strcmp(i1.stopped, 'gap') == (i1.open == 0));

%!test
%! % Stopped at once: the count is reached and the certificate still holds.
%! rand('state', 4);
%! B = [6 * rand(200, 2) - 3, rand(200, 1)];
%! A = B(1:150, :) - [0.4 -0.3 0.1];
%! [R, t, count, info] = surnel_register(A, B, 0.1, 'TranslationBounds', ...
%!                                       [-1 1; -1 1; -0.2 0.2], 'TimeLimit', 0);
%! assert(info.stopped, 'timeLimit');
%! assert(info.certificate >= 150 && info.open >= 1);
%! assert(nnz(info.matched) == count);
%! % Nothing scored yet: the count is still the one at the pose returned.
%! d2 = min(sum(((R * A' + t)' .^ 2), 2) + sum(B .^ 2, 2)' - 2 * (R * A' + t)' * B', [], 2);
%! assert(count, nnz(d2 <= 0.01));

%!test
%! % The search on the thinned copies (the default), the count on every
%! % point; the points at the origin left out unless kept.
%! rand('state', 6);
%! B = [6 * rand(400, 2) - 3, rand(400, 1)];
%! B = [B; B + 0.01; zeros(50, 3)];
%! A = [B(1:800, :) - [0.3 0.2 0]; zeros(40, 3)];
%! bounds = [-1 1; -1 1; 0 0];
%! [R, t, count, info] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds);
%! assert(info.points_counted, [800, 800]);
%! assert(all(info.points < [800, 800]));
%! assert(count, 800);
%! assert(info.certificate <= info.points(1));
%! assert(~any(info.matched(801:end)));
%! [~, ~, count, info] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds, ...
%!                                       'GridStep', 0, 'KeepOrigin', true);
%! assert(info.points, [840, 850]);
%! assert(count <= info.certificate);

%!test
%! % Clouds that share nothing within the bounds: nothing matched, said.
%! A = [0 0 1; 1 0 1; 0 1 1];
%! B = A + [50 0 0];
%! warning('error', 'surnel:nothingMatched', 'local');
%! try
%!   surnel_register(A, B, 0.1, 'TranslationBounds', [-1 1; -1 1; 0 0]);
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:nothingMatched');
%! warning('off', 'surnel:nothingMatched', 'local');
%! [~, ~, count, info] = surnel_register(A, B, 0.1, 'TranslationBounds', [-1 1; -1 1; 0 0]);
%! assert({count, info.stopped}, {0, 'nothingMatched'});

%!test
%! % Two scans of flat ground (of other points each): the ground matches
%! % about as well under most shifts, with a warning. With two walls, a
%! % height band leaves the ground out and the walls decide.
%! rand('state', 5);
%! ground_a = [8 * rand(3000, 2) - 4, zeros(3000, 1)];
%! ground_b = [8 * rand(3000, 2) - 4, zeros(3000, 1)];
%! [wy, wz] = meshgrid(-4:0.1:4, 0.2:0.1:2);
%! wall = [4 * ones(numel(wy), 1), wy(:), wz(:); wy(:), 4 * ones(numel(wy), 1), wz(:)];
%! shift = [0.5 -0.3 0];
%! A = [ground_a; wall];
%! B = [ground_b; wall + shift];
%! bounds = [-1 1; -1 1; 0 0];
%! warning('error', 'surnel:flatOptimum', 'local');
%! try
%!   surnel_register(ground_a, ground_b, 0.1, 'TranslationBounds', bounds);
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:flatOptimum');
%! [~, t, count, info] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds, ...
%!                                       'HeightRange', [0.1 Inf]);
%! assert(info.flat < 0.25);
%! assert(info.points_counted, [size(wall, 1), size(wall, 1)]);
%! assert(count, size(wall, 1));
%! assert(norm(t' - shift) < 0.1 && ~any(info.matched(1:3000)));

%!test
%! % Scanner 2 tilted by a few degrees (both signs), scanner 1 a little:
%! % with 'Level' the whole rotation and t come back, and both tilts are
%! % reported; without it the tilt stays in R. A levelling skipped, or one
%! % whose sign is flipped, leaves the rotation degrees off.
%! rot = @(R1, R2) acos(min(1, (trace(R1' * R2) - 1) / 2)) * 180 / pi;
%! bounds = [2 3.5; -2.5 -1; 0 0.4];
%! tilts = [0.1 -0.05; -0.1 0.05; 0.2 0.25];   % roll, pitch of scanner 2, radians
%! for k = 1:size(tilts, 1)
%!   [A, B, pose] = surnel_courtyard('Grid', [600 16], 'Angle', 0.7, ...
%!                                   'Translation', [2.7 -1.9 0.21], 'Roll', [0 tilts(k, 1)], ...
%!                                   'Pitch', [-0.02 tilts(k, 2)], 'Layout', 'list');
%!   [R, t, count, info] = surnel_register(A, B, 0.15, 'TranslationBounds', bounds, ...
%!                                         'HeightRange', [-1.5 Inf], 'Level', true);
%!   assert(rot(R, pose.R) < 0.3, 'case %d: rotation %.3f deg off', k, rot(R, pose.R));
%!   assert(norm(t - pose.t) < 0.1, 'case %d: t %.3f m off', k, norm(t - pose.t));
%!   assert(info.refined, 'full');
%!   assert(abs(info.level_A.tilt - 0.02 * 180 / pi) < 0.05);
%!   tilt_B = acos(cos(tilts(k, 1)) * cos(tilts(k, 2))) * 180 / pi;
%!   assert(abs(info.level_B.tilt - tilt_B) < 0.05);
%!   assert(info.level_B.normal, pose.tilt2' * [0; 0; 1], 1e-3);
%!   assert(info.T, [R, t; 0 0 0 1]);
%!   assert(nnz(info.matched), count);
%!   [R0, t0] = surnel_register(A, B, 0.15, 'TranslationBounds', bounds, ...
%!                              'HeightRange', [-1.5 Inf], 'Refine', true);
%!   assert(rot(R0, pose.R) > 2);
%! end

%!test
%! % Under a degree of relative tilt, no levelling: 'full' alone brings the
%! % whole rotation within 0.2 degrees, and the default finds the tilt
%! % worth it; the yaw alone keeps R a turn about z, the tilt off.
%! rot = @(R1, R2) acos(min(1, (trace(R1' * R2) - 1) / 2)) * 180 / pi;
%! [A, B, pose] = surnel_courtyard('Grid', [600 16], 'Angle', 0.7, ...
%!                                 'Translation', [2.7 -1.9 0.21], 'Roll', [0 0.006], ...
%!                                 'Pitch', [0.004 -0.006], 'Layout', 'list');
%! args = {'TranslationBounds', [2 3.5; -2.5 -1; 0 0.4], 'HeightRange', [-1.5 Inf]};
%! [R, t] = surnel_register(A, B, 0.15, args{:}, 'Refine', 'full');
%! assert(rot(R, pose.R) < 0.2 && norm(t - pose.t) < 0.1);
%! [R, t, count, info] = surnel_register(A, B, 0.15, args{:});
%! assert(info.refined, 'full');
%! assert(rot(R, pose.R) < 0.2);
%! [R, t, count, info] = surnel_register(A, B, 0.15, args{:}, 'Refine', true);
%! assert(info.refined, 'yaw');
%! assert(R(3, :), [0 0 1]);
%! assert(rot(R, pose.R) > 0.5);

%!test
%! % 'Up': the same pair stored y-up (each cloud turned so that its
%! % vertical is y) gives the same pose, stated in the caller's frames.
%! [A, B, pose] = surnel_courtyard('Grid', [360 12], 'Angle', 0.7, ...
%!                                 'Translation', [2.7 -1.9 0.21], 'Layout', 'list');
%! Q = [1 0 0; 0 0 1; 0 -1 0];   % z up to y up: (x, y, z) -> (x, z, -y)
%! args = {'TranslationBounds', [2 3.5; -2.5 -1; 0 0.4], 'HeightRange', [-1.5 Inf], ...
%!         'Refine', true};
%! [R, t] = surnel_register(A, B, 0.15, args{:});
%! [Ry, ty, count, info] = surnel_register(A * Q', B * Q', 0.15, args{:}, 'Up', 'y');
%! assert(Ry, Q * R * Q', 1e-9);
%! assert(ty, Q * t, 1e-9);
%! assert(isempty(info.level_A) && strcmp(info.refined, 'yaw'));

%! % The runner-up: far behind on a scene seen once; level with the answer,
%! % with a warning, when B holds the scene twice, 1.5 m apart.
%! rand('state', 6);
%! A = [6 * rand(200, 2) - 3, rand(200, 1)];
%! B = A + [0.4 -0.3 0];
%! bounds = [-2 2; -2 2; 0 0];
%! [~, ~, ~, info] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds, 'Refine', false);
%! r = info.runner_up;
%! assert(r.bound >= r.count && r.lead == info.search_count - r.bound && r.lead > 0);
%! assert(norm(r.t - info.T(1:3, 4)) >= 1 || abs(mod(r.angle - info.angle + pi, 2 * pi) - pi) >= 5 * pi / 180);
%! warning('error', 'surnel:ambiguous', 'local');
%! try
%!   surnel_register(A, [B; B + [1.5 0 0]], 0.1, 'TranslationBounds', bounds, 'Refine', false);
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:ambiguous');

%!error <TranslationBounds> surnel_register([1 2 3], [1 2 3], 0.1)
%!error id=surnel:runnerUp surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'RunnerUp', [1 180])
%!error <min <= max> surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', [1 0; 0 0; 0 0])
%!error <Unknown option> surnel_register([1 2 3], [1 2 3], 0.1, 'Bounds', zeros(3, 2))
%!error <positive> surnel_register([1 2 3], [1 2 3], 0, 'TranslationBounds', zeros(3, 2))
%!error id=surnel:threads surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'Threads', 0)
%!error id=surnel:timeLimit surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'TimeLimit', -1)
%!error id=surnel:heightRange surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'HeightRange', [2 1])
%!error id=surnel:refine surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'Refine', 2)
%!error id=surnel:gridStep surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'GridStep', -1)
%!error id=surnel:keepOrigin surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'KeepOrigin', 'yes')
%!error id=surnel:refine surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'Refine', 'tilt')
%!error id=surnel:level surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'Level', 2)
%!error id=surnel:up surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'Up', 'w')
%!error id=surnel:levelNoPlane surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', zeros(3, 2), 'Level', true)
