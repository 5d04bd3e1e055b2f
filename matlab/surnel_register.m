function [R, t, count, info] = surnel_register(A, B, th, varargin)
%SURNEL_REGISTER  Turn about z and translation that best register two point sets.
%   [R, T, COUNT] = SURNEL_REGISTER(A, B, TH, 'TranslationBounds', BOUNDS)
%   finds the angle about the z axis and the translation T within BOUNDS
%   that bring the most points of A within the distance TH of some point
%   of B: R * a + T lines up with B for every point a of A (a column
%   vector), with R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1]. COUNT is
%   that number of points. The search is a global, best-first branch and
%   bound over boxes of translations. The centre of every box is scored
%   with one surnel call at TH (the best angle for that translation, so
%   COUNT is really reached), and a box to be split is bounded with one
%   more, at TH plus the box's half-diagonal, since no translation in the
%   box moves a point farther than that from where the centre puts it.
%   Boxes that cannot beat the best count are dropped, the others are
%   split, down to a grid of cells no translation in which lies farther
%   than Resolution from the cell's centre.
%
%   [R, T, COUNT, INFO] = SURNEL_REGISTER(...) also returns a struct:
%     certificate  no translation within BOUNDS, at any angle, matches more
%                  than this many points: the best lies in [COUNT,
%                  certificate]. It is the largest upper bound of the cells
%                  left when the search stopped (COUNT + Gap when none was).
%     angle        the angle of R, in radians in [0, 2*pi].
%     T            the 4 x 4 homogeneous transform [R t; 0 0 0 1].
%     matched      logical column, one entry per point of A (per row of an
%                  N x 3 list, per pixel of an organised scan, column-major),
%                  true for the points matched at the pose returned.
%     rmse         root mean square distance of the matched points, moved,
%                  to their nearest points of B (0 when none).
%     search_count the best count of the search itself, at the centre of
%                  the cell where it was found.
%     boxes        number of boxes of translations scored.
%     calls        number of surnel calls.
%     seconds      time taken.
%     points       [n m]: points of A and of B used (the finite ones).
%     open         cells left when the search stopped: each might hold a
%                  translation with a count up to its bound.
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
%                  cells along each of the d free axes. T is the centre of
%                  a box or cell.
%     'Gap'        stop once no box can beat COUNT by more than Gap points
%                  (default 0, a whole number): a larger gap stops sooner
%                  with a COUNT at most Gap below what the exact search
%                  would find.
%     'Search'     'matchlist' (default) or 'plain': the search surnel runs
%                  over the angles (its FLAG 1 or 0). Both give the same result.
%     'UseParallel' false (default) or true: score the boxes of one split
%                  at once, with parfor in MATLAB (on the current parallel
%                  pool, when the Parallel Computing Toolbox is there) or with
%                  parcellfun of the parallel package in Octave (when it is
%                  installed; it is loaded then). The result is the same as
%                  without: every box of a split is scored against the same
%                  best count. In Octave every split forks its workers anew,
%                  which pays only when one surnel call takes a good part
%                  of a second (thousands of points per scan).
%     'Refine'     true (default) or false. True: after the search the pose
%                  is refined by least squares on the matched pairs (each
%                  point of A paired with the nearest point of B within TH),
%                  matching again at each new pose until a step moves no
%                  point by more than 1e-9 * TH (at most 100 steps): the
%                  yaw and T in closed form, T then held within BOUNDS (a
%                  fixed axis keeps its value). The refined pose is kept
%                  when it matches at least as many points as the search's,
%                  else the search's pose is returned. COUNT is the number
%                  matched at the pose returned, counted in double
%                  precision: at least the count at the search's pose, which
%                  can differ from the search's own best (INFO.search_count)
%                  by the points that lie within rounding of TH. T lies
%                  within BOUNDS, so COUNT stays at most INFO.certificate
%                  (up to such points). False: R, T and COUNT are the
%                  search's.
%     'GridStep'   0 (default) uses every point. A positive value thins both
%                  sets before the search: one point per cube of that side
%                  (the grid aligned on multiples of it from the origin; the
%                  first point of each cube in the order of the set), as
%                  users thin dense scans before a global search (to about
%                  TH). INFO.points and the certificate count the points
%                  kept.
%     'Verbose'    false (default) or true: print a progress line every 100
%                  splits and one when the search ends: boxes open, the best
%                  count and the largest upper bound of the open boxes.
%
%   How to choose
%     TH: about twice the point spacing of the scans, as for surnel.
%     TranslationBounds: as tight as what is known (a GNSS fix, a tripod's
%       height, the distance walked between two scan spots): every part of
%       the bounds must be ruled out box by box. For two scans of one site
%       taken less than 5 m apart on level ground, [-5 5; -5 5; -0.5 0.5].
%       Fix an axis that is known (min = max): the search loses a dimension.
%     Resolution: TH to start with. Every translation lies within
%       Resolution of a cell centre, and COUNT is at least the count of
%       every cell centre (less Gap), but may sit below the best over all
%       translations (the certificate says by how much at most). T is the
%       centre of the box where COUNT was found. Halving Resolution makes
%       up to 8 times as many cells near the best translation (4 with one
%       axis fixed). For a finer pose, search again around the first
%       answer: bounds [T - TH, T + TH] and a Resolution of TH / 3, say.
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
%     % Height known: fix the z component at 0.1.
%     [R, t] = surnel_register(A, B, 0.05, ...
%                              'TranslationBounds', [-2 2; -2 2; 0.1 0.1]);
%
%   Errors (identifiers)
%     surnel:notEnoughInputs                   fewer than three arguments
%     surnel:threshold                         TH not a positive finite scalar
%     surnel:optionPairs, surnel:unknownOption name-value pairs malformed
%     surnel:translationBoundsMissing          no 'TranslationBounds'
%     surnel:translationBounds                 not a real 3 x 2 matrix
%     surnel:translationBoundsFinite           NaN or Inf in the bounds
%     surnel:translationBoundsOrder            a row with min > max
%     surnel:resolution                        not a positive finite scalar
%     surnel:count                             'Gap' not a whole number >= 0
%     surnel:search, surnel:useParallel, surnel:verbose   the other options
%     surnel:refine, surnel:gridStep           'Refine', 'GridStep'
%     surnel:pointsType, surnel:pointsComplex, surnel:pointsSize   A or B
%
%   Needs the surnel MEX file on the path (see build_surnel).
%
%   See also SURNEL, BUILD_SURNEL, EXAMPLE_SURNEL.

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
[X, kept_A] = surnel_grid_thin(X, opts.grid_step);
Y = surnel_grid_thin(Y, opts.grid_step);
used_A(used_A) = kept_A;

bounds = opts.bounds;
gap = opts.gap;
scene = struct('X', X, 'Y', Y, 'th', th, 'gap', gap, 'flag', opts.flag);
n = size(X, 2);
run_batch = batch_runner(opts.parallel);

% The bounds are cut into a grid of cells whose half-diagonal is at most
% Resolution, about cubic, as few as that allows; boxes are ranges of
% cells [first, last + 1) per axis, so the leaves (single cells) come out
% as large as Resolution lets them, never half of that.
origin = bounds(:, 1)';
width = (bounds(:, 2) - bounds(:, 1))';
free = width > 0;
edge = 2 * opts.resolution / sqrt(max(1, nnz(free)));
cells = ones(1, 3);
cells(free) = ceil(width(free) / edge);
cell_size = width ./ cells;

% Open boxes, one row each: first and past-the-last cell per axis, upper
% bound, centre count, the order of creation (the last tie-break, so the
% order never depends on how a batch was evaluated) and whether the bound
% is the box's own (leaves keep their parent's until the end).
first = zeros(0, 3);
past = zeros(0, 3);
ub = zeros(0, 1);
centre_count = zeros(0, 1);
created = zeros(0, 1);
own_bound = false(0, 1);
next_id = 1;

best = 0;
best_angle = 0;
best_t = (bounds(:, 1) + bounds(:, 2)) / 2;
boxes = 0;
calls = 0;
splits = 0;
parent_ub = n;
batch_first = zeros(1, 3);
batch_past = cells;

while true
  % Every box of the batch is scored against the same best count, so the
  % results do not depend on the order in which they are evaluated.
  [batch_lo, batch_hi] = box_corners(batch_first, batch_past, origin, cell_size);
  leaves = all(batch_past - batch_first == 1, 2);
  results = run_batch(scene, batch_lo, batch_hi, leaves, best);
  k = size(batch_lo, 1);
  boxes = boxes + k;
  child_ub = zeros(k, 1);
  child_count = zeros(k, 1);
  child_own = false(k, 1);
  for j = 1:k
    r = results{j};
    calls = calls + r.calls;
    child_ub(j) = min(r.ub, parent_ub);
    child_count(j) = r.count;
    child_own(j) = r.own_bound;
    if r.count > best
      best = r.count;
      best_angle = r.angle;
      best_t = ((batch_lo(j, :) + batch_hi(j, :)) / 2)';
    end
  end
  first = [first; batch_first]; %#ok<AGROW>
  past = [past; batch_past]; %#ok<AGROW>
  ub = [ub; child_ub]; %#ok<AGROW>
  centre_count = [centre_count; child_count]; %#ok<AGROW>
  created = [created; (next_id:next_id + k - 1)']; %#ok<AGROW>
  own_bound = [own_bound; child_own]; %#ok<AGROW>
  next_id = next_id + k;

  % Nothing in a box whose bound is within Gap of the best can beat it by
  % more than Gap.
  keep = ub > best + gap;
  first = first(keep, :);
  past = past(keep, :);
  ub = ub(keep);
  centre_count = centre_count(keep);
  created = created(keep);
  own_bound = own_bound(keep);

  splittable = find(any(past - first > 1, 2));
  if opts.verbose && mod(splits, 100) == 0
    print_progress(numel(ub), best, ub);
  end
  if isempty(splittable)
    break;
  end
  % The most promising box: highest bound, then highest centre count, then
  % the oldest.
  order = sortrows([-ub(splittable), -centre_count(splittable), created(splittable)]);
  top = find(created == order(1, 3));
  [batch_first, batch_past] = split_box(first(top, :), past(top, :), cell_size);
  parent_ub = ub(top);
  splits = splits + 1;
  first(top, :) = [];
  past(top, :) = [];
  ub(top) = [];
  centre_count(top) = [];
  created(top) = [];
  own_bound(top) = [];
end

% The leaves left carry their parent's bound. The certificate is the
% largest bound left, so only the leaves whose inherited bound tops every
% bound known need their own, highest first.
while ~isempty(ub)
  [top_ub, top] = max(ub .* ~own_bound - own_bound);
  if top_ub <= max([-1; ub(own_bound)])
    break;
  end
  [lo, hi] = box_corners(first(top, :), past(top, :), origin, cell_size);
  r = bound_box(scene, lo, hi, best);
  calls = calls + r.calls;
  ub(top) = min(ub(top), r.ub);
  own_bound(top) = true;
  if ub(top) <= best + gap
    first(top, :) = [];
    past(top, :) = [];
    ub(top) = [];
    centre_count(top) = [];
    created(top) = [];
    own_bound(top) = [];
  end
end
if opts.verbose
  print_progress(numel(ub), best, ub);
end

count = best;
if best > 0
  a = best_angle;
else
  a = 0;
end
t = best_t;
pose = [];
if (opts.refine && best > 0) || nargout > 3
  pose = finish(X, Y, th, a, t, opts.refine && best > 0, bounds);
end
if opts.refine && best > 0
  count = pose.count;
  a = pose.angle;
  t = pose.t;
end
R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
if nargout > 3
  certificate = max([best + gap; ub]);
  matched = false(size(used_A));
  matched(used_A) = pose.matched;
  info = struct('certificate', min(certificate, n), 'angle', a, 'T', [R, t; 0 0 0 1], ...
                'matched', matched, 'rmse', pose.rmse, 'search_count', best, ...
                'boxes', boxes, 'calls', calls, 'seconds', toc(started), ...
                'points', [n size(Y, 2)], 'open', numel(ub));
end
end

% Corners in the unit of the points of the boxes of cells, one per row.
function [lo, hi] = box_corners(first, past, origin, cell_size)
  lo = origin + first .* cell_size;
  hi = origin + past .* cell_size;
end

% Splits the longer edges of a box of cells in two: those at least half as
% long as the longest that span more than one cell, so that boxes stay about
% cubic (a flat box of 10 x 10 x 1 is cut into 4 until its edges are alike).
% A child of two cells comes as its two cells: scoring and bounding it would
% cost more than scoring both cells, and its bound rarely spares one.
% Children one per row, in a fixed order.
function [cfirst, cpast] = split_box(first, past, cell_size)
  span = past - first;
  width = span .* cell_size;
  longest = max(width(span > 1));
  axes = find(span > 1 & width >= longest / 2);
  k = numel(axes);
  cfirst = zeros(0, 3);
  cpast = zeros(0, 3);
  mid = first + floor(span / 2);
  for j = 0:2^k - 1
    f = first;
    p = past;
    for b = 1:k
      axis = axes(b);
      if bitand(j, 2^(b - 1))
        f(axis) = mid(axis);
      else
        p(axis) = mid(axis);
      end
    end
    if prod(p - f) == 2
      axis = find(p - f == 2);
      f = [f; f];
      p = [p; p];
      p(1, axis) = f(1, axis) + 1;
      f(2, axis) = f(1, axis) + 1;
    end
    cfirst = [cfirst; f]; %#ok<AGROW>
    cpast = [cpast; p]; %#ok<AGROW>
  end
end

% Scores one box: the count reached at its centre (with an angle, from
% surnel at th, when it beats best) and, for a box that will be split, an
% upper bound on the count of every translation in it. Leaves get their
% bound only at the end, when the certificate needs it.
function r = evaluate_box(scene, lo, hi, leaf, best)
  c = ((lo + hi) / 2)';
  [count, angle] = surnel(scene.X, scene.Y - c, scene.th, best, scene.gap, scene.flag);
  radius = norm((hi - lo) / 2);
  r = struct('count', count, 'angle', angle, 'ub', size(scene.X, 2), 'calls', 1, ...
             'own_bound', false);
  if radius == 0
    % The centre is the whole box: the count is the best there, to within
    % the gap.
    r.ub = count + scene.gap;
    r.own_bound = true;
  elseif ~leaf && radius <= 4 * scene.th
    % Wider boxes reach over most of the scene: their bound stays near n
    % and prunes nothing, so they keep their parent's and are split.
    b = bound_box(scene, lo, hi, max(best, count));
    r.ub = b.ub;
    r.calls = 1 + b.calls;
    r.own_bound = true;
  end
end

% An upper bound on the count of every translation in the box: surnel at
% th + r, r the half-diagonal, since any translation in the box moves every
% point by at most r from where the centre puts it. With the known count
% as lwbnd, surnel returns it when no angle beats it by more than the gap,
% which is all the pruning needs.
function r = bound_box(scene, lo, hi, known)
  c = ((lo + hi) / 2)';
  reach = scene.th + norm((hi - lo) / 2);
  [u, ~] = surnel(scene.X, scene.Y - c, reach, known, scene.gap, scene.flag);
  r = struct('ub', u + scene.gap, 'calls', 1);
end

% The pose the search found (angle a, translation t), refined when refine
% is set, with what it matches. A refined translation outside the bounds is
% brought back onto them, the angle kept; the result that matches fewer
% points than the search's own pose is dropped for it.
function pose = finish(X, Y, th, a, t, refine, bounds)
  pose = surnel_finish_pose(X, Y, th, a, t, refine, false);
  inside = min(max(pose.t, bounds(:, 1)), bounds(:, 2));
  if refine && ~isequal(inside, pose.t)
    pose = surnel_finish_pose(X, Y, th, pose.angle, inside, false, false);
    found = surnel_finish_pose(X, Y, th, a, t, false, false);
    if pose.count < found.count
      pose = found;
    end
  end
end

function print_progress(open, best, ub)
  fprintf('surnel_register: %d boxes open, best count %d, best upper bound %d\n', ...
          open, best, max([best; ub]));
end

% A function evaluating a batch of boxes (one per row of lo and hi): in a
% loop, or on the workers of a parallel pool.
function run = batch_runner(parallel)
  if ~parallel
    run = @run_serial;
  elseif exist('OCTAVE_VERSION', 'builtin') ~= 0
    run = @run_parcellfun;
  else
    run = @run_parfor;
  end
end

function results = run_serial(scene, lo, hi, leaves, best)
  results = cell(size(lo, 1), 1);
  for j = 1:size(lo, 1)
    results{j} = evaluate_box(scene, lo(j, :), hi(j, :), leaves(j), best);
  end
end

function results = run_parfor(scene, lo, hi, leaves, best)
  results = cell(size(lo, 1), 1);
  parfor j = 1:size(lo, 1)
    results{j} = evaluate_box(scene, lo(j, :), hi(j, :), leaves(j), best);
  end
end

function results = run_parcellfun(scene, lo, hi, leaves, best)
  k = size(lo, 1);
  % A handle to the function itself, with the arguments as cells: the
  % workers of parcellfun (parallel 4.0.1) fail on an anonymous function
  % that holds variables.
  results = parcellfun(min(nproc(), k), @evaluate_box, repmat({scene}, k, 1), num2cell(lo, 2), ...
                       num2cell(hi, 2), num2cell(leaves), repmat({best}, k, 1), ...
                       'UniformOutput', false, 'VerboseLevel', 0);
  results = results(:);
end

% Whether a parallel evaluation is there: MATLAB's Parallel Computing
% Toolbox with a pool (gcp opens one when the preferences allow), or
% Octave's parallel package (loaded here when installed).
function ok = parallel_available()
  ok = false;
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    if exist('parcellfun', 'file') == 0 && ~isempty(pkg('list', 'parallel'))
      pkg('load', 'parallel');
    end
    ok = exist('parcellfun', 'file') ~= 0;
  elseif exist('gcp', 'file') ~= 0
    try
      ok = ~isempty(gcp());
    catch
      ok = false;
    end
  end
end

function opts = parse_options(th, args)
  defaults = struct('TranslationBounds', [], 'Resolution', th, 'Gap', 0, ...
                    'Search', 'matchlist', 'UseParallel', false, 'Verbose', false, ...
                    'Refine', true, 'GridStep', 0);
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
  gap = surnel_check_count(options.Gap, 'Gap');
  flag = surnel_search_flag(options.Search);
  if ~is_flag(options.UseParallel)
    error('surnel:useParallel', '''UseParallel'' must be true or false.');
  end
  if ~is_flag(options.Verbose)
    error('surnel:verbose', '''Verbose'' must be true or false.');
  end
  if ~is_flag(options.Refine)
    error('surnel:refine', '''Refine'' must be true or false.');
  end
  surnel_grid_thin(zeros(3, 0), options.GridStep);  % checks the step alone
  opts = struct('bounds', bounds, 'resolution', double(resolution), 'gap', gap, ...
                'flag', flag, 'refine', logical(options.Refine), ...
                'grid_step', options.GridStep, ...
                'parallel', logical(options.UseParallel) && parallel_available(), ...
                'verbose', logical(options.Verbose));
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

%!error <TranslationBounds> surnel_register([1 2 3], [1 2 3], 0.1)
%!error <min <= max> surnel_register([1 2 3], [1 2 3], 0.1, 'TranslationBounds', [1 0; 0 0; 0 0])
%!error <Unknown option> surnel_register([1 2 3], [1 2 3], 0.1, 'Bounds', zeros(3, 2))
%!error <positive> surnel_register([1 2 3], [1 2 3], 0, 'TranslationBounds', zeros(3, 2))
