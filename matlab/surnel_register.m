function [R, t, count, info] = surnel_register(A, B, th, varargin)
%SURNEL_REGISTER  Turn about z and translation that best register two point sets.
%   [R, T, COUNT] = SURNEL_REGISTER(A, B, TH, 'TranslationBounds', BOUNDS)
%   finds the angle about the z axis and the translation T within BOUNDS
%   that bring the most points of A within the distance TH of some point
%   of B: R * a + T lines up with B for every point a of A (a column
%   vector), with R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1]. COUNT is
%   the number of points of A matched at the pose returned.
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
%   more, to half of Resolution, so that the certificate comes closer to
%   the count. Then, by default, the pose is refined by least squares (see
%   'Refine').
%
%   [R, T, COUNT, INFO] = SURNEL_REGISTER(...) also returns a struct:
%     certificate  no pose within BOUNDS, at any angle, matches more than
%                  this many points of A: the best lies in [search_count,
%                  certificate]. It is the largest bound of the boxes left
%                  when the search stopped (search_count + Gap when none
%                  was).
%     angle        the angle of R, in radians in [0, 2*pi).
%     T            the 4 x 4 homogeneous transform [R t; 0 0 0 1].
%     matched      logical column, one entry per point of A (per row of an
%                  N x 3 list, per pixel of an organised scan, column-major),
%                  true for the points matched at the pose returned (false
%                  for those left out: not finite, outside 'HeightRange',
%                  thinned by 'GridStep').
%     rmse         root mean square distance of the matched points, moved,
%                  to their nearest points of B (0 when none).
%     search_count the best count of the search itself, at the centre of
%                  the cell where it was found.
%     stopped      why the search stopped: 'done' (nothing left that could
%                  beat the best by more than Gap) or 'timeLimit'.
%     flat         the share of the box centres scored whose count comes
%                  within 10 % of the best count: near 1 when the ground or
%                  a repeated structure matches about as well under most
%                  translations tried (see the warning below); 0 when fewer
%                  than 32 centres were scored.
%     boxes        number of boxes of translations scored.
%     calls        number of calls of surnel_translation (1).
%     threads      worker threads used.
%     seconds      time taken.
%     points       [n m]: points of A and of B used (finite, in the height
%                  band, kept by the thinning).
%     open         boxes left when the search stopped: each might hold a
%                  pose with a count up to its bound.
%     runner_up    the best pose away from the answer (at least the
%                  distance or the turn of 'RunnerUp' from the search's
%                  pose), a struct: count (points it matches, a pose
%                  found), bound (no pose that far away matches more),
%                  lead (search_count - bound: the answer leads every such
%                  pose by at least that many points when positive), angle,
%                  t, boxes (scored to find it) and finished (false when
%                  'TimeLimit' cut it short, or when it took half as many
%                  boxes as the search itself: bound holds, loosely). It is sought only as
%                  far as it takes to show that bound stays below 90 % of
%                  search_count, so bound is at least that; warning
%                  surnel:ambiguous when bound reaches search_count.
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
%                  component.
%     'Resolution' the size of the cells at which the search stops
%                  splitting: no translation in a cell lies farther than
%                  Resolution from its centre (default TH). The bounds are
%                  cut into ceil(width / (2 * Resolution / sqrt(d))) equal
%                  cells along each of the d free axes.
%     'Gap'        stop once no box can beat the count by more than Gap
%                  points (default 0, a whole number): a larger gap stops
%                  sooner with a count at most Gap below what the exact
%                  search would find.
%     'Threads'    worker threads of the search (default: the machine's
%                  cores: maxNumCompThreads in MATLAB, nproc in Octave).
%                  The result is the same for any number of threads.
%     'TimeLimit'  seconds (default Inf): stop then and return the best pose
%                  found so far, with a certificate that still holds
%                  (INFO.stopped is 'timeLimit').
%     'HeightRange' [zmin zmax] (default [], all points): keep only the
%                  points of A and of B whose z lies in that band, each in
%                  its own frame; the usual way to leave out the ground and
%                  the ceiling. Either end may be infinite.
%     'Refine'     true (default) or false. True: after the search the pose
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
%                  points matched there, counted in double precision. It
%                  can be a little below the search's own best
%                  (INFO.search_count): on such scans the pose that matches
%                  the most points within TH is itself off the true one by
%                  a fraction of TH (on the synthetic street scans of the
%                  benchmarks, 13,701 points match at the refined pose,
%                  0.013 TH off, against 13,780 at the search's, 0.25 TH
%                  off). COUNT stays at most INFO.certificate (T lies within
%                  BOUNDS); should points within rounding of TH put it
%                  above, the certificate is raised to COUNT. False: R, T
%                  and COUNT are the search's.
%     'GridStep'   0 (default) uses every point. A positive value thins both
%                  sets before the search: one point per cube of that side
%                  (the grid aligned on multiples of it from the origin; the
%                  first point of each cube in the order of the set), as
%                  users thin dense scans before a global search (to about
%                  TH). INFO.points and the certificate count the points
%                  kept.
%     'Search'     'plain' (default) or 'matchlist': checked and accepted so
%                  that calls written for surnel_align run unchanged; the
%                  translation search counts turns itself, so both give the
%                  same result in the same time.
%     'UseParallel' true (default) or false: false runs the search on one
%                  thread (as 'Threads', 1); true uses 'Threads'.
%     'Verbose'    false (default) or true: print a line every second while
%                  the search runs, and one when it ends: time so far, boxes
%                  open, best count, certificate so far and the share of the
%                  bounds' volume ruled out; then the work of the threads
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
%   Warning surnel:flatOptimum: given when at least a quarter of the box
%   centres scored (INFO.flat >= 0.25) come within 10 % of the best count.
%   The best then says little about the translation: on a synthetic
%   courtyard with walls INFO.flat is 0.04; two scans of flat ground alone
%   give 0.46, and with one wall beside them 0.37, where the translation
%   found is off by 0.15 m at TH 0.1 m. Leave out the ground with
%   'HeightRange', or tighten the bounds.
%
%   Warning surnel:ambiguous: given when the bound of INFO.runner_up
%   reaches the search's count: a pose at least 'RunnerUp' away may match
%   as many points (a row of equal windows, a corridor). Look at both with
%   surnel_show, or tighten the bounds.
%
%   How to choose
%     The ground: leave it out ('HeightRange', e.g. [-1.5 Inf] for a
%       scanner 1.8 m above level ground) whenever walls, poles or trees
%       are there. Two scans from the same height draw the same rings on
%       it, and these match best at zero horizontal shift: on a simulated
%       courtyard of 5,000 points per scan (spacing 0.16 m, true shift
%       3.3 m) zero shift matched 2,451 points at TH 0.1 m and the true pose
%       944; without the ground 107 and 593. A larger TH or thinning does
%       not cure it (zero shift still won at TH 0.2 m); the warning
%       surnel:flatOptimum above is the sign. The README's "Real scans"
%       has the figures.
%     TH: one to two times the point spacing once the ground is out.
%     TranslationBounds: as tight as what is known (a GNSS fix, a tripod's
%       height, the distance walked between two scan spots): every part of
%       the bounds must be ruled out box by box. For two scans of one site
%       taken less than 5 m apart on level ground, [-5 5; -5 5; -0.5 0.5].
%       Fix an axis that is known (min = max): the search loses a dimension.
%     Resolution: TH to start with. Every translation lies within
%       Resolution of a cell centre, and the search's count is at least the
%       count of every cell centre (less Gap); the certificate says how far
%       the best over all translations can lie above it.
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
%     surnel:search, surnel:useParallel, surnel:verbose   the other options
%     surnel:runnerUp                          'RunnerUp'
%     surnel:pointsType, surnel:pointsComplex, surnel:pointsSize   A or B
%
%   Needs the MEX files surnel_translation and surnel_refine on the path
%   (the Octave package installs them with surnel).
%
%   See also SURNEL_ALIGN, SURNEL_READ, SURNEL_SHOW, SURNEL, EXAMPLE_SURNEL.

started = tic;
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
[X, kept_A] = surnel_height_band(X, opts.height_range);
used_A(used_A) = kept_A;
Y = surnel_height_band(Y, opts.height_range);
[X, kept_A] = surnel_grid_thin(X, opts.grid_step);
used_A(used_A) = kept_A;
Y = surnel_grid_thin(Y, opts.grid_step);

n = size(X, 2);
[best, a, tx, ty, tz, certificate, boxes, open, stopped, flat, runner, work] = ...
    surnel_translation(X, Y, th, opts.bounds, opts.resolution, opts.gap, opts.threads, ...
                       opts.time_limit, double(opts.verbose), opts.runner_up);
searched = toc(started);
t = [tx; ty; tz];
count = best;
if best > 0 && flat >= 0.25
  warning('surnel:flatOptimum', ...
          ['%.0f %% of the translations tried come within 10 %% of the best count: the ' ...
           'ground or a repeated structure may decide the answer. Leave the ground out ' ...
           'with ''HeightRange'', or tighten the bounds.'], 100 * flat);
end
warn_if_ambiguous(best, runner, stopped);
pose = [];
if (opts.refine && best > 0) || nargout > 3
  pose = finish(X, Y, th, a, t, opts.refine && best > 0, opts.bounds);
end
if opts.refine && best > 0
  count = pose.count;
  a = pose.angle;
  t = pose.t;
end
R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
if opts.verbose
  print_shares(work, searched, toc(started));
end
if nargout > 3
  reasons = {'done', 'timeLimit'};
  matched = false(size(used_A));
  matched(used_A) = pose.matched;
  % The certificate is counted on single-precision arcs, COUNT in double
  % precision: points within rounding of th may put COUNT above it.
  info = struct('certificate', max(certificate, count), 'angle', a, 'T', [R, t; 0 0 0 1], ...
                'matched', matched, 'rmse', pose.rmse, 'search_count', best, ...
                'stopped', reasons{stopped + 1}, 'flat', flat, 'boxes', boxes, 'calls', 1, ...
                'threads', opts.threads, 'seconds', toc(started), 'points', [n size(Y, 2)], ...
                'open', open);
  info.runner_up = runner_up_info(runner, best);
end
end

% The runner-up of the search (surnel_translation's row) as INFO shows it.
function r = runner_up_info(runner, count)
  r = struct('count', runner(1), 'bound', runner(2), 'lead', count - runner(2), ...
             'angle', runner(3), 't', runner(4:6).', 'boxes', runner(7), ...
             'finished', runner(8) == 0);
end

% Only when the search and the runner-up's ran to their ends: a bound cut
% short by the time limit still holds, but says little.
function warn_if_ambiguous(count, runner, stopped)
  if count > 0 && runner(2) >= count && stopped == 0 && runner(8) == 0
    warning('surnel:ambiguous', ...
            ['Poses away from the answer may match as many points (runner-up bound %d, ' ...
             'count %d; the best found there matches %d at t = (%.2f, %.2f, %.2f)): ' ...
             'the scene may repeat itself. Check with surnel_show, or tighten the bounds.'], ...
            runner(2), count, runner(1), runner(4:6));
  end
end

% The line that ends 'Verbose': where the call's time went. The search's
% time is shared out as its worker threads spent it.
function print_shares(work, searched, total)
  busy = max(work(4), eps);
  main = max(searched - work(6), 0);
  fprintf(['surnel_register: %.1f s: bounds %.0f %%, exact counts %.0f %%, local search ' ...
           '%.0f %%, runner-up %.0f %%, refinement and the rest %.0f %%\n'], total, ...
          100 * main * work(1) / busy / total, 100 * main * work(2) / busy / total, ...
          100 * main * work(3) / busy / total, 100 * work(6) / total, ...
          100 * (total - searched) / total);
end

% The pose the search found (angle a, translation t), refined when refine
% is set (a fixed axis of the bounds kept as it is), with what it matches.
% A refined translation outside the bounds is brought back onto them, the
% angle kept; the result that matches fewer points than the search's own
% pose is dropped for it.
function pose = finish(X, Y, th, a, t, refine, bounds)
  pose = surnel_finish_pose(X, Y, th, a, t, refine, bounds(:, 1) == bounds(:, 2));
  inside = min(max(pose.t, bounds(:, 1)), bounds(:, 2));
  if refine && ~isequal(inside, pose.t)
    pose = surnel_finish_pose(X, Y, th, pose.angle, inside, false, false);
    found = surnel_finish_pose(X, Y, th, a, t, false, false);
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

function opts = parse_options(th, args)
  defaults = struct('TranslationBounds', [], 'Resolution', th, 'Gap', 0, ...
                    'Search', 'plain', 'UseParallel', true, 'Threads', [], 'TimeLimit', Inf, ...
                    'HeightRange', [], 'Refine', true, 'GridStep', 0, 'Verbose', false, ...
                    'RunnerUp', [max(1, 5 * th), 5]);
  options = surnel_options(defaults, args);

  bounds = options.TranslationBounds;
  if isnumeric(bounds) && isempty(bounds)
    error('surnel:translationBoundsMissing', ...
          ['Give the translations to search, e.g. ''TranslationBounds'', ' ...
           '[-5 5; -5 5; -0.5 0.5] ([min max] per axis x, y, z, in the unit of the points).']);
  end
  if ~isnumeric(bounds) || ~isreal(bounds) || issparse(bounds) || ~isequal(size(bounds), [3 2])
    error('surnel:translationBounds', ...
          ['''TranslationBounds'' must be a real 3 x 2 matrix, one [min max] row per ' ...
           'axis x, y, z; it is %s.'], describe(bounds));
  end
  bounds = double(bounds);
  if ~all(isfinite(bounds(:))) || ~all(isfinite(bounds(:, 2) - bounds(:, 1)))
    error('surnel:translationBoundsFinite', ...
          '''TranslationBounds'' must be finite: bound every axis (a row [v v] fixes it at v).');
  end
  if any(bounds(:, 1) > bounds(:, 2))
    error('surnel:translationBoundsOrder', ...
          'Each row of ''TranslationBounds'' is [min max] with min <= max; row %d is not.', ...
          find(bounds(:, 1) > bounds(:, 2), 1));
  end
  resolution = options.Resolution;
  if ~isnumeric(resolution) || ~isreal(resolution) || ~isscalar(resolution) || ...
     issparse(resolution) || ~(resolution > 0) || ~isfinite(resolution)
    error('surnel:resolution', ...
          ['''Resolution'' must be a positive, finite, real scalar: how far a translation ' ...
           'may lie from the centre of the smallest box searched (th is a good start).']);
  end
  width = bounds(:, 2) - bounds(:, 1);
  if any(width / (2 * double(resolution) / sqrt(3)) > 2^30)
    error('surnel:resolution', ...
          ['''Resolution'' %g is too fine for bounds %g wide (over 2^30 cells along an ' ...
           'axis): give a coarser Resolution or tighter bounds.'], resolution, max(width));
  end
  gap = surnel_check_count(options.Gap, 'Gap');
  surnel_search_flag(options.Search);
  threads = options.Threads;
  if isnumeric(threads) && isempty(threads)
    threads = default_threads();
  elseif ~isnumeric(threads) || ~isreal(threads) || ~isscalar(threads) || issparse(threads) || ...
         ~(threads >= 1 && threads <= 1024) || threads ~= round(threads)
    error('surnel:threads', ...
          '''Threads'' must be a whole number from 1 to 1024: the worker threads of the search.');
  end
  limit = options.TimeLimit;
  if ~isnumeric(limit) || ~isreal(limit) || ~isscalar(limit) || issparse(limit) || ~(limit >= 0)
    error('surnel:timeLimit', ...
          ['''TimeLimit'' must be a real scalar >= 0, in seconds (Inf, the default, for ' ...
           'none): the search stops then and returns the best pose found so far.']);
  end
  % An empty cloud checks the band alone.
  surnel_height_band(zeros(3, 0), options.HeightRange);
  if ~is_flag(options.Refine)
    error('surnel:refine', '''Refine'' must be true or false.');
  end
  surnel_grid_thin(zeros(3, 0), options.GridStep);  % checks the step alone
  if ~is_flag(options.Verbose)
    error('surnel:verbose', '''Verbose'' must be true or false.');
  end
  if ~is_flag(options.UseParallel)
    error('surnel:useParallel', '''UseParallel'' must be true or false.');
  end
  if ~options.UseParallel
    threads = 1;
  end
  opts = struct('bounds', bounds, 'resolution', double(resolution), 'gap', gap, ...
                'threads', double(threads), 'time_limit', double(limit), ...
                'height_range', double(options.HeightRange), ...
                'refine', logical(options.Refine), 'grid_step', options.GridStep, ...
                'verbose', logical(options.Verbose), ...
                'runner_up', check_runner_up(options.RunnerUp));
end

% [distance degrees] of 'RunnerUp' as surnel_translation takes it:
% [distance radians].
function away = check_runner_up(v)
  if ~isnumeric(v) || ~isreal(v) || issparse(v) || numel(v) ~= 2 || ~(v(1) >= 0) || ...
     ~(v(2) >= 0 && v(2) < 180)
    error('surnel:runnerUp', ...
          ['''RunnerUp'' must be [distance degrees]: a distance >= 0 in the unit of the ' ...
           'points and a turn from 0 up to 180 degrees, e.g. [1 5].']);
  end
  away = [double(v(1)), double(v(2)) * pi / 180];
end

function text = describe(v)
  text = sprintf('%d x ', size(v));
  text = sprintf('a %s %s array', text(1:end - 3), class(v));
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
%! assert(i1.certificate >= i1.search_count && strcmp(i1.stopped, 'done'));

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
%! assert(info.points, [size(wall, 1), size(wall, 1)]);
%! assert(count, size(wall, 1));
%! assert(norm(t' - shift) < 0.1 && ~any(info.matched(1:3000)));

%!test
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
