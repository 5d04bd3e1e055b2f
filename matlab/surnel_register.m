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
X = surnel_points(A, 'A');
Y = surnel_points(B, 'B');
X = surnel_height_band(X, opts.height_range);
Y = surnel_height_band(Y, opts.height_range);

n = size(X, 2);
[count, a, tx, ty, tz, certificate, boxes, open, stopped, flat] = ...
    surnel_translation(X, Y, th, opts.bounds, opts.resolution, opts.gap, opts.threads, ...
                       opts.time_limit, double(opts.verbose));
t = [tx; ty; tz];
R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
if count > 0 && flat >= 0.25
  warning('surnel:flatOptimum', ...
          ['%.0f %% of the bounds'' columns (cells across x and y) hold translations that ' ...
           'come within 2 %% of the best count: the ground or a repeated structure may ' ...
           'decide the answer. Leave the ground out with ''HeightRange'', or tighten the ' ...
           'bounds.'], 100 * flat);
end
if nargout > 3
  reasons = {'done', 'timeLimit'};
  info = struct('certificate', certificate, 'angle', a, 'boxes', boxes, 'calls', 1, ...
                'seconds', toc(started), 'points', [n size(Y, 2)], 'open', open, ...
                'stopped', reasons{stopped + 1}, 'flat', flat, 'threads', opts.threads);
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
                    'Search', 'plain', 'Threads', [], 'TimeLimit', Inf, ...
                    'HeightRange', [], 'Verbose', false);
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
  if ~is_flag(options.Verbose)
    error('surnel:verbose', '''Verbose'' must be true or false.');
  end
  opts = struct('bounds', bounds, 'resolution', double(resolution), 'gap', gap, ...
                'threads', double(threads), 'time_limit', double(limit), ...
                'height_range', double(options.HeightRange), ...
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
