function [poses, report] = surnel_survey(scans, th, varargin)
%SURNEL_SURVEY  Many scans into one frame: pairs registered, one pose graph.
%   [POSES, REPORT] = SURNEL_SURVEY(SCANS, TH, 'TranslationBounds', BOUNDS)
%   registers pairs of the scans of a survey with surnel_register and
%   brings them all into the frame of the first scan: POSES(:, :, k), a
%   4 x 4 homogeneous transform, maps the points of scan k into scan 1's
%   frame (POSES(:, :, 1) is the identity). When the pairs form loops the
%   poses are those of a pose graph over every accepted pair, solved by
%   weighted least squares, so that the errors of the pairs do not simply
%   add up along the way.
%
%   SCANS is a cell array of the scans: clouds as surnel_register takes
%   them (N x 3, M x N x 3, in MATLAB pointCloud objects), or names of scan
%   files, read with surnel_read when a pair needs them. TH is the
%   distance threshold of every pair.
%
%   Each pair (i, j) is registered as surnel_register(scan j, scan i, TH,
%   ...): the pose of scan j in scan i's frame. REPORT has one element per
%   pair, in the order registered:
%     i, j         the scans;
%     count        points of scan j matched at the pose found;
%     certificate  no pose within the pair's bounds matches more;
%     runner_up    the runner-up's count where surnel_register reports
%                  one (INFO.runner_up.count), else NaN;
%     rmse         of the matched points;
%     T            the pose found, 4 x 4 (scan j into scan i's frame);
%     t, angle     its translation and turn about z (radians);
%     bounds       the translation bounds searched, 3 x 2;
%     seconds      time taken by the pair (as when first registered, for
%                  a pair taken from the results file);
%     stopped      how its search ended (INFO.stopped of surnel_register:
%                  'gap', 'finest', 'timeLimit', 'nothingMatched');
%     reach        the rms horizontal distance of its matched points from
%                  scanner j: how far a turn's error carries;
%     resumed      true when the pair came from 'ResultsFile';
%     accepted     true when the pair is in the pose graph;
%     reason       why not: 'few matches' (count below 'MinCount'),
%                  'residual' (its pose disagrees with the others far more
%                  than theirs do: see 'RejectFactor'), 'not linked' (no
%                  path to scan 1); '' when accepted;
%     residual     how far the pair's pose lies from the poses returned,
%                  in units of TH: the translation error and the turn's
%                  error times the pair's reach combined as sqrt(dt^2 + (reach * dangle)^2) / TH.
%
%   Options (name-value pairs); any other option is handed to every call of
%   surnel_register as it is ('GridStep', 'HeightRange', 'Resolution',
%   'Gap', 'Threads', 'TimeLimit', 'Refine', ...):
%     'TranslationBounds'  3 x 2 [min max] per axis of each pair's
%                  translation (required): about the translation that the
%                  poses the survey already has give the pair (from
%                  'InitialPoses', or from the first pass of 'near'), or,
%                  when it has none, about zero: then they bound where
%                  scanner j stands in scan i's frame.
%     'Pairs'      which pairs are registered:
%                    'sequence' (default) each scan with the next;
%                    'all'      every pair i < j;
%                    P x 2      a list of index pairs [i j];
%                    'near'     a first pass in sequence, its poses solved,
%                               then each pair i < j not registered yet
%                               whose scanners stand at most
%                               'NearDistance' apart (loop closures), with
%                               bounds about the first pass's poses.
%     'NearDistance' for 'near': the greatest distance between two
%                  scanners whose scans are registered (default: twice the
%                  median distance between successive scanners).
%     'InitialPoses' 4 x 4 x N, poses known beforehand (GNSS, a total
%                  station, a previous survey), in the form of POSES: the
%                  bounds of every pair of the first pass are taken about
%                  them. Default [] (none).
%     'ResultsFile' a text file to which every pair's result is appended
%                  as soon as it is done. Started again with the same file,
%                  the survey takes the pairs it holds from it instead of
%                  registering them again and gives the same result as one
%                  uninterrupted run: a stop (Ctrl-C, a crash, a time limit)
%                  loses at most the pairs in progress. The file begins with
%                  a line naming the number of scans, TH and the options
%                  handed to surnel_register (but 'Threads', which changes
%                  no result); a file of another survey, or of other
%                  options, is an error. Each pair's line holds the bounds
%                  it searched: a pair held with other bounds (other
%                  'InitialPoses') is registered again. A last line cut
%                  short is ignored. Default '' (none).
%     'UseParallel' false (default), true, or a number of workers: pairs
%                  run as independent jobs, several at once (each on
%                  'Threads' threads, default 1 then). MATLAB: a parfor
%                  loop on the pool the user opened (parpool; a cluster
%                  profile reaches MATLAB Parallel Server). Octave: the
%                  parallel package's parcellfun on this machine, as many
%                  processes as the number given (true: nproc). Jobs go out
%                  in batches of as many pairs as there are workers, and
%                  each batch is appended to 'ResultsFile' when it is
%                  done. The result is the same as the serial run's. False:
%                  one pair after another, each on all cores.
%     'MinCount'   a pair matching fewer points is not used (default 10).
%     'RejectFactor' a pair whose residual after the solve is the largest,
%                  above 1 (TH) and above RejectFactor times the median of
%                  the pairs' residuals is rejected, and the graph solved
%                  again, until no pair is (default 5).
%     'Verbose'    true (default): a line per pair (its scans, count,
%                  seconds and the time left, estimated from the pairs so
%                  far) and one per pair rejected; false: nothing.
%     'PosesFile'  a text file for POSES in the KITTI odometry format:
%                  one line per scan, the 12 numbers of the top 3 x 4 of
%                  POSES(:, :, k) row by row (evo, the KITTI tools, and
%                  load or readmatrix in MATLAB and Octave read it).
%     'MergedFile' a scan file (see surnel_write: .ply, .pcd, .xyz, ...)
%                  for every finite point of every scan in scan 1's frame.
%     'MergedGridStep' thins the merged cloud to one point per cube of
%                  that side first (default 0: every point).
%     'Picture'    'none' (default), 'screen', 'auto' or a file (.png,
%                  .jpg, .pdf, .svg, .eps as its extension names; PNG for
%                  any other name, kept as given): the
%                  survey from above, as surnel_show draws pairs: every
%                  scan's points in scan 1's frame, each scanner's position
%                  and number, the accepted pairs as lines between them,
%                  the rejected ones dashed red.
%
%   How the poses are found: the pairs accepted (count >= MinCount) make a
%   graph over the scans; the poses start from a spanning tree from scan 1
%   and are refined by Gauss-Newton steps on the sparse least squares
%   problem of every pair's error pose, its translation weighted by
%   count / rmse^2 and its turn by count * reach^2 / rmse^2 (rmse no
%   smaller than TH / 20), in 4 degrees of freedom (x, y, z and the turn
%   about z) while every pair's rotation is one about z, and in 6 when
%   some pair's has tilt. Scans that no accepted pair links to scan 1 get
%   NaN poses (warning surnel:surveyNotLinked).
%
%   Examples
%     files = {'scan01.ply', 'scan02.ply', 'scan03.ply', 'scan04.ply'};
%     [poses, report] = surnel_survey(files, 0.1, ...
%         'TranslationBounds', [-5 5; -5 5; -0.5 0.5], 'HeightRange', [-1.5 Inf], ...
%         'Pairs', 'near', 'ResultsFile', 'survey.txt', 'PosesFile', 'poses.txt', ...
%         'MergedFile', 'site.ply', 'MergedGridStep', 0.05);
%     [report.count]              % one count per pair
%
%     % Four simulated scans of a courtyard from spots 1.5 m apart.
%     scans = cell(1, 4);
%     for k = 1:4
%       [~, scans{k}] = surnel_courtyard('Translation', [-1.5 * (k - 1) 0 0], ...
%                                        'Angle', 0, 'Grid', [360 8], 'Layout', 'list');
%     end
%     poses = surnel_survey(scans, 0.25, 'TranslationBounds', [-2 2; -2 2; -0.2 0.2], ...
%                           'HeightRange', [-1.5 Inf]);
%     squeeze(poses(1:3, 4, :))'   % about (1.5 (k - 1), 0, 0)
%
%   Errors (identifiers)
%     surnel:notEnoughInputs        fewer than two arguments
%     surnel:scans                  SCANS is not a cell array of clouds or
%                                   file names
%     surnel:threshold              TH
%     surnel:translationBoundsMissing, surnel:translationBounds   the bounds
%     surnel:pairs                  'Pairs' or 'NearDistance'
%     surnel:initialPoses           'InitialPoses' not 4 x 4 x N
%     surnel:resultsFile            'ResultsFile' of another survey or
%                                   other options, or not writable
%     surnel:pictureFolder          'Picture' in a missing folder
%     surnel:useParallel            'UseParallel'; Octave without the
%                                   parallel package
%     surnel:surveyOption           'MinCount', 'RejectFactor', 'Verbose',
%                                   'MergedGridStep', 'Picture', the files
%                                   (checked before the first pair: a
%                                   folder, a missing folder, a format
%                                   surnel_write does not know)
%     and those of surnel_register, surnel_read and surnel_write.
%   Warnings: surnel:surveyNotLinked (above); surnel:surveyPicture, the
%   picture could not be drawn or written at the end (the poses are
%   returned all the same).
%
%   See also SURNEL_REGISTER, SURNEL_READ, SURNEL_WRITE, SURNEL_SHOW.

if nargin < 2
  error('surnel:notEnoughInputs', ...
        ['surnel_survey needs the scans and the threshold: surnel_survey(SCANS, th, ' ...
         '''TranslationBounds'', [-5 5; -5 5; -0.5 0.5]).']);
end
th = surnel_check_threshold(th, 'th');
[opts, register_args] = parse_options(varargin);
check_scans(scans);
scans = scans(:).';
n = numel(scans);
if ~isempty(opts.initial) && ~isequal(size(opts.initial), [4 4 n]) && ...
   ~(n == 1 && isequal(size(opts.initial), [4 4]))
  error('surnel:initialPoses', ...
        '''InitialPoses'' must be 4 x 4 x N, one pose per scan (N = %d here).', n);
end
% A bad option of surnel_register fails here, before any pair: empty clouds
% cost nothing.
surnel_register(zeros(0, 3), zeros(0, 3), th, register_args{:}, ...
                'TranslationBounds', opts.bounds, 'Verbose', false);
check_outputs(opts);
if opts.workers > 0
  register_args = [{'Threads', 1}, register_args];   % overridden by the user's own
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    try
      pkg('load', 'parallel');
    catch err
      error('surnel:useParallel', ...
            ['''UseParallel'' needs the parallel package in Octave (Debian: octave-parallel; ' ...
             'else pkg install -forge parallel): %s'], err.message);
    end
  end
end
header = results_header(n, th, register_args);
held = read_results(opts.results_file, n, header);
context = struct('scans', {scans}, 'th', th, 'args', {register_args}, 'header', header);

% The first pass: the pairs asked for, or the sequence for 'near'.
if ischar(opts.pairs)
  if strcmp(opts.pairs, 'all')
    [jj, ii] = meshgrid(1:n, 1:n);
    first = sortrows([ii(ii < jj), jj(ii < jj)]);
  else
    first = [(1:n - 1).', (2:n).'];
  end
else
  first = opts.pairs;
  if any(first(:) > n)
    error('surnel:pairs', 'A pair of ''Pairs'' names scan %d; there are %d scans.', ...
          max(first(:)), n);
  end
end
guess = opts.initial;
results = run_pairs(first, guess, opts, context, held, [], n);
if strcmp(opts.pairs, 'near')
  % Loop closures: the scanners that the first pass puts close together.
  guess = solve_graph(results, n, th, opts, false);
  positions = squeeze(guess(1:3, 4, :));
  near = opts.near;
  if isempty(near)
    steps = sqrt(sum(diff(positions, 1, 2) .^ 2, 1));
    steps = steps(isfinite(steps));
    near = -Inf;   % no step linked: no scanner known to stand near another
    if ~isempty(steps)
      near = 2 * median(steps);
    end
  end
  [jj, ii] = meshgrid(1:n, 1:n);
  distance = reshape(sqrt(sum((reshape(positions, 3, n, 1) - reshape(positions, 3, 1, n)) .^ 2, ...
                              1)), n, n);
  close = ii < jj & distance <= near & jj - ii > 1;
  second = [ii(close), jj(close)];
  [~, order] = sortrows(second);
  second = second(order, :);
  results = run_pairs(second, guess, opts, context, held, results, n);
end
[poses, results] = solve_graph(results, n, th, opts, opts.verbose);
report = results;

if ~isempty(opts.poses_file)
  write_poses(opts.poses_file, poses);
end
if ~isempty(opts.merged_file)
  write_merged(opts.merged_file, scans, poses, opts.merged_step, ...
               option_value(register_args, 'KeepOrigin', false));
end
if ~strcmp(opts.picture, 'none')
  % Drawn last, and only a warning when it fails: the poses are not lost
  % for a picture.
  try
    surnel_survey_picture(scans, poses, report, th, opts.picture);
  catch err
    warning('surnel:surveyPicture', ...
            'The survey''s picture was not drawn (%s); the poses are returned all the same.', ...
            err.message);
  end
end
end

% Registers the pairs not held by the results file, in order (in batches
% when parallel), appends each to the file, and returns every pair's
% result after those of DONE.
function results = run_pairs(pairs, guess, opts, context, held, done, n)
  total = size(pairs, 1);
  jobs = cell(1, total);
  from_file = false(1, total);
  stale = false(1, total);
  for p = 1:total
    i = pairs(p, 1);
    j = pairs(p, 2);
    bounds = opts.bounds;
    if ~isempty(guess) && all(all(isfinite(guess(:, :, [i j]))))
      predicted = guess(:, :, i) \ guess(:, :, j);
      bounds = bounds + predicted(1:3, 4);
    end
    jobs{p} = struct('i', i, 'j', j, 'bounds', bounds);
    if held.index(i, j) > 0
      from_file(p) = isequal(held.results(held.index(i, j)).bounds, bounds);
      stale(p) = ~from_file(p);
    end
  end
  out = cell(1, total);
  for p = find(from_file)
    out{p} = held.results(held.index(jobs{p}.i, jobs{p}.j));
  end
  if opts.verbose && any(from_file)
    fprintf('surnel_survey: %d of %d pairs from %s\n', nnz(from_file), total, opts.results_file);
  end
  if opts.verbose && any(stale)
    fprintf(['surnel_survey: %d pairs of %s searched other bounds (other ''InitialPoses''?): ' ...
             'registered again\n'], nnz(stale), opts.results_file);
  end
  todo = find(~from_file);
  spent = 0;
  finished = 0;
  batch = max(1, opts.workers);
  cache = struct('index', {}, 'cloud', {});
  for first = 1:batch:numel(todo)
    chunk = todo(first:min(first + batch - 1, numel(todo)));
    if opts.workers > 0
      got = run_parallel(jobs(chunk), context, opts.workers);
    else
      [got, cache] = register_pair(jobs{chunk}, context, cache);
      got = {got};
    end
    for q = 1:numel(chunk)
      r = got{q};
      r.bounds = jobs{chunk(q)}.bounds;
      out{chunk(q)} = r;
      append_result(opts.results_file, r, context.header);
      spent = spent + r.seconds;
      finished = finished + 1;
      if opts.verbose
        left = (numel(todo) - finished) * spent / finished;
        if opts.workers > 0
          left = left / opts.workers;
        end
        fprintf(['surnel_survey: pair %d of %d, scans %d and %d: count %d, %.2f s, ' ...
                 'about %s left%s\n'], finished, numel(todo), r.i, r.j, r.count, r.seconds, ...
                duration_text(left), stop_note(r.stopped));
      end
    end
  end
  if isempty(done)
    results = [out{:}];
  else
    results = [done, out{:}];
  end
  if isempty(results)
    results = empty_results();
  end
end

% A batch of pairs at once. Octave's parallel package runs each job in a
% new process that knows only the functions on the path (no subfunction
% of this file), hence surnel_register called directly, its clouds handed
% over with it.
function got = run_parallel(jobs, context, workers)
  total = numel(jobs);
  A = cell(1, total);
  B = cell(1, total);
  bounds = cell(1, total);
  % Each scan of the batch read once, however many of its pairs hold it.
  cache = struct('index', {}, 'cloud', {});
  for q = 1:total
    [A{q}, cache] = cached_scan(context.scans, jobs{q}.j, cache, Inf);
    [B{q}, cache] = cached_scan(context.scans, jobs{q}.i, cache, Inf);
    bounds{q} = jobs{q}.bounds;
  end
  th = context.th;
  args = context.args;
  counts = cell(1, total);
  infos = cell(1, total);
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [~, ~, counts, infos] = parcellfun(min(workers, total), @(a, b, t) surnel_register(a, b, ...
                                       th, args{:}, 'TranslationBounds', t, 'Verbose', false), ...
                                       A, B, bounds, 'UniformOutput', false, 'VerboseLevel', 0);
  else
    parfor q = 1:total
      [~, ~, counts{q}, infos{q}] = surnel_register(A{q}, B{q}, th, args{:}, ...
                                                   'TranslationBounds', bounds{q}, ...
                                                   'Verbose', false);
    end
  end
  got = cell(1, total);
  for q = 1:total
    got{q} = pair_result(jobs{q}, A{q}, counts{q}, infos{q});
  end
end

% One pair: scan j onto scan i within the job's bounds.
% CACHE keeps the last two scans read from files: in a sequence each is
% read once.
function [r, cache] = register_pair(job, context, cache)
  [A, cache] = cached_scan(context.scans, job.j, cache, 2);
  [B, cache] = cached_scan(context.scans, job.i, cache, 2);
  [~, ~, count, info] = surnel_register(A, B, context.th, context.args{:}, ...
                                        'TranslationBounds', job.bounds, 'Verbose', false);
  r = pair_result(job, A, count, info);
end

% What the survey keeps of a pair: surnel_register's results, and the
% reach of the matched points of A (scan j) about its scanner.
function r = pair_result(job, A, count, info)
  runner_up = NaN;
  if isfield(info, 'runner_up')
    runner_up = double(info.runner_up.count);
  end
  [X, used] = surnel_points(A, 'A');
  matched = info.matched(used);
  reach = 0;
  if any(matched)
    reach = sqrt(mean(X(1, matched) .^ 2 + X(2, matched) .^ 2));
  end
  r = make_result(job.i, job.j, double(count), double(info.certificate), runner_up, ...
                  double(info.rmse), info.T, reach, info.seconds, false);
  if isfield(info, 'stopped')
    r.stopped = info.stopped;
  end
end

% Scan k, read from its file only when CACHE (the KEEP scans read last)
% lacks it.
function [P, cache] = cached_scan(scans, k, cache, keep)
  if ~ischar(scans{k})
    P = scans{k};
    return;
  end
  hit = find([cache.index] == k, 1);
  if isempty(hit)
    P = surnel_read(scans{k});
    cache = [cache(max(1, end - keep + 2):end), struct('index', k, 'cloud', {P})];
  else
    P = cache(hit).cloud;
  end
end

function P = load_scan(scan)
  if ischar(scan)
    P = surnel_read(scan);
  else
    P = scan;
  end
end

% Seconds as a reader takes them in: tenths when few, minutes when many.
function text = duration_text(seconds)
  if seconds < 10
    text = sprintf('%.1f s', seconds);
  elseif seconds < 600
    text = sprintf('%.0f s', seconds);
  else
    text = sprintf('%.0f min', seconds / 60);
  end
end

% A pair whose search did not run to its end says so on its line.
function text = stop_note(stopped)
  text = '';
  if strcmp(stopped, 'timeLimit')
    text = ' (stopped by ''TimeLimit'': the count may not be the best)';
  end
end

function r = make_result(i, j, count, certificate, runner_up, rmse, T, reach, seconds, resumed)
  r = struct('i', i, 'j', j, 'count', count, 'certificate', certificate, ...
             'runner_up', runner_up, 'rmse', rmse, 'T', T, 't', T(1:3, 4), ...
             'angle', mod(atan2(T(2, 1), T(1, 1)), 2 * pi), 'bounds', zeros(3, 2), ...
             'seconds', seconds, 'stopped', 'unknown', 'resumed', resumed, 'reach', reach, ...
             'accepted', false, 'reason', '', 'residual', NaN);
end

function r = empty_results()
  r = make_result(0, 0, 0, 0, NaN, 0, eye(4), 0, 0, false);
  r = r([]);
end

% The pose graph over the pairs that match enough, solved again without
% the worst pair while its residual is far beyond the others'. Marks every
% pair accepted or not, with its residual.
function [poses, results] = solve_graph(results, n, th, opts, verbose)
  count = [results.count];
  use = count >= opts.min_count & count > 0;
  reason = repmat({''}, 1, numel(results));
  reason(~use) = {'few matches'};
  pairs = [[results.i]; [results.j]].';
  measured = reshape([results.T], 4, 4, []);
  floor_rmse = max([results.rmse], th / 20);
  reach = max([results.reach], th);
  weights = [count ./ floor_rmse .^ 2; count .* reach .^ 2 ./ floor_rmse .^ 2].';
  weights = weights / max([weights(:); 1]);
  tilted = any(any(abs(measured(3, 1:2, use)) > 1e-12)) || ...
           any(any(abs(measured(1:2, 3, use)) > 1e-12));
  dof = 4 + 2 * tilted;
  while true
    [poses, residual] = surnel_pose_graph(n, pairs(use, :), measured(:, :, use), ...
                                          weights(use, :), dof);
    d = residual_in_th(residual, reach(use), th);
    if isempty(d) || all(isnan(d))
      break;
    end
    [worst, k] = max(d);
    typical = median(d(isfinite(d)));
    if ~(worst > 1 && worst > opts.reject_factor * typical)
      break;
    end
    which = find(use);
    use(which(k)) = false;
    reason{which(k)} = 'residual';
    if verbose
      fprintf(['surnel_survey: pair of scans %d and %d rejected: residual %.3g th, %.3g ' ...
               'times the median\n'], pairs(which(k), 1), pairs(which(k), 2), worst, ...
              worst / max(typical, eps));
    end
  end
  % Every pair's residual against the poses returned, rejected ones too.
  all_pairs = 1:numel(results);
  linked = squeeze(all(all(isfinite(poses), 1), 2));
  for e = all_pairs
    i = pairs(e, 1);
    j = pairs(e, 2);
    if linked(i) && linked(j)
      E = measured(:, :, e) \ (poses(:, :, i) \ poses(:, :, j));
      turn = acos(max(-1, min(1, (trace(E(1:3, 1:3)) - 1) / 2)));
      results(e).residual = sqrt(sum(E(1:3, 4) .^ 2) + (reach(e) * turn) ^ 2) / th;
    elseif use(e)
      reason{e} = 'not linked';
    end
    results(e).accepted = use(e) && linked(i) && linked(j);
    results(e).reason = reason{e};
  end
  if any(~linked)
    warning('surnel:surveyNotLinked', ...
            ['No accepted pair links scans %s to scan 1: their poses are NaN. Register them ' ...
             'with others (''Pairs''), or widen ''TranslationBounds''.'], ...
            mat2str(find(~linked).'));
  end
end

function d = residual_in_th(residual, reach, th)
  d = sqrt(residual(1, :) .^ 2 + (reach .* residual(2, :)) .^ 2) / th;
end

% The results file: a first line naming the survey (the number of scans,
% TH and the options handed to surnel_register but 'Threads', which does
% not change a result), then one line per pair: i j count certificate
% runner_up rmse reach seconds, the 12 numbers of the top 3 x 4 of T row
% by row and the 6 of the bounds searched (column by column), every number
% with 17 digits, which read back exactly, then how its search stopped
% (INFO.stopped) and 'end'.
function append_result(file, r, header)
  if isempty(file)
    return;
  end
  fresh = exist(file, 'file') ~= 2;
  if ~fresh
    listing = dir(file);
    fresh = listing.bytes == 0;   % made empty beforehand: still needs its first line
  end
  fid = fopen(file, 'a+');
  if fid < 0
    error('surnel:resultsFile', 'Cannot append to %s: check the permissions of its folder.', file);
  end
  if fresh
    fprintf(fid, '%s\n', header);
  elseif ~ends_a_line(fid)
    fprintf(fid, '\n');   % a line cut short by a stop stays a line of its own
  end
  fprintf(fid, '%d %d %.17g %.17g %.17g %.17g %.17g %.17g', r.i, r.j, r.count, r.certificate, ...
          r.runner_up, r.rmse, r.reach, r.seconds);
  fprintf(fid, ' %.17g', reshape(r.T(1:3, :).', 1, []));
  fprintf(fid, ' %.17g', r.bounds(:));
  fprintf(fid, ' %s end\n', r.stopped);
  fclose(fid);
end

function ok = ends_a_line(fid)
  ok = true;
  if fseek(fid, -1, 'eof') == 0
    ok = fread(fid, 1, '*uint8') == 10;
  end
  fseek(fid, 0, 'eof');
end

function text = results_header(n, th, register_args)
  text = sprintf('# surnel_survey results: scans %d th %.17g options', n, th);
  for k = 1:2:numel(register_args)
    name = lower(char(register_args{k}));
    if strcmp(name, 'threads')
      continue;
    end
    value = register_args{k + 1};
    if isa(value, 'string') && isscalar(value)
      value = char(value);   % MATLAB's string scalars, as surnel_register takes them
    end
    if ischar(value)
      value = ['''' value ''''];
    elseif isnumeric(value) || islogical(value)
      value = mat2str(double(value), 17);
    else
      value = class(value);
    end
    text = [text ' ' name ' ' value]; %#ok<AGROW>
  end
end

% The pairs a results file holds: HELD.results(HELD.index(i, j)) is pair
% (i, j)'s (the last line for it, should there be two), index 0 where none.
function held = read_results(file, n, header)
  held = struct('index', sparse(n, n), 'results', empty_results());
  if isempty(file) || exist(file, 'file') ~= 2
    return;
  end
  lines = regexp(fileread(file), '\r?\n', 'split');
  lines = lines(~cellfun(@isempty, lines));
  if isempty(lines)
    return;
  end
  if ~strcmp(strtrim(lines{1}), header)
    error('surnel:resultsFile', ...
          ['%s holds the results of another survey, or of other options (its first line is ' ...
           '"%s", this one''s would be "%s"): give another ''ResultsFile'', or delete it.'], ...
          file, strtrim(lines{1}), header);
  end
  results = cell(1, numel(lines));
  for k = 2:numel(lines)
    line = strtrim(lines{k});
    parts = regexp(line, '^(.*) ([A-Za-z]+) end$', 'tokens', 'once');
    if numel(parts) ~= 2
      continue;   % cut short by a stop
    end
    v = sscanf(parts{1}, '%f').';
    if numel(v) ~= 26 || any(v(1:2) < 1 | v(1:2) > n | v(1:2) ~= fix(v(1:2)))
      continue;
    end
    T = [reshape(v(9:20), 4, 3).'; 0 0 0 1];
    results{k} = make_result(v(1), v(2), v(3), v(4), v(5), v(6), T, v(7), v(8), true);
    results{k}.bounds = reshape(v(21:26), 3, 2);
    results{k}.stopped = parts{2};
    held.index(v(1), v(2)) = k;
  end
  kept = find(held.index);
  [lines_kept, ~, slot] = unique(full(held.index(kept)));
  held.results = [results{lines_kept}];
  held.index(kept) = slot;
end

% The files written after the pairs, checked before the first: a long
% survey does not end on a name that cannot be written.
function check_outputs(opts)
  if ~isempty(opts.results_file)
    surnel_check_output(opts.results_file, '''ResultsFile''', 'surnel:resultsFile');
  end
  if ~isempty(opts.poses_file)
    surnel_check_output(opts.poses_file, '''PosesFile''', 'surnel:surveyOption');
  end
  if ~isempty(opts.merged_file)
    surnel_check_output(opts.merged_file, '''MergedFile''', 'surnel:surveyOption');
    if ~any(strcmp(surnel_file_format(opts.merged_file), {'ply', 'pcd', 'text'}))
      error('surnel:surveyOption', ...
            '''MergedFile'' must end in .ply, .pcd, .xyz, .csv, .txt or .pts (see surnel_write).');
    end
  end
  if ~any(strcmp(opts.picture, {'none', 'screen', 'auto'}))
    surnel_picture_file(opts.picture);
  end
end

function write_poses(file, poses)
  fid = fopen(file, 'w');
  if fid < 0
    error('surnel:surveyOption', 'Cannot write %s: check the folder and its permissions.', file);
  end
  for k = 1:size(poses, 3)
    fprintf(fid, '%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n', ...
            reshape(poses(1:3, :, k).', 1, []));
  end
  fclose(fid);
end

% The points at the origin (rays with no return) are left out as the
% pairs' searches left them out. Each scan is thinned as it is moved: the
% first point of a cube is kept, so thinning the thinned scans together
% keeps what thinning them all at once would, with one scan's points in
% memory at a time beside the result.
function write_merged(file, scans, poses, step, keep_origin)
  parts = cell(1, numel(scans));
  for k = 1:numel(scans)
    if ~all(isfinite(reshape(poses(:, :, k), [], 1)))
      continue;
    end
    X = surnel_drop_origin(surnel_points(load_scan(scans{k}), 'scan'), keep_origin);
    parts{k} = surnel_grid_thin(poses(1:3, 1:3, k) * X + poses(1:3, 4, k), step);
  end
  merged = surnel_grid_thin([zeros(3, 0), parts{:}], step);
  surnel_write(file, merged.');
end

% The value of option NAME in a name-value list (any case), or DEFAULT.
function value = option_value(args, name, default)
  value = default;
  for k = 1:2:numel(args)
    if strcmpi(char(args{k}), name)
      value = args{k + 1};
    end
  end
end

function check_scans(scans)
  if ~iscell(scans) || isempty(scans)
    error('surnel:scans', ...
          ['SCANS must be a cell array of clouds (N x 3 or M x N x 3) or of scan file ' ...
           'names, one per scan.']);
  end
  for k = 1:numel(scans)
    s = scans{k};
    if isa(s, 'string') && isscalar(s)
      s = char(s);
    end
    if ~(ischar(s) || isnumeric(s) || isa(s, 'pointCloud'))
      error('surnel:scans', 'Scan %d is neither a cloud nor a file name: it is a %s.', k, class(s));
    end
    % Found now, not when pair 57 of an afternoon's survey needs it.
    if ischar(s) && exist(s, 'file') ~= 2
      error('surnel:scans', ...
            'Scan %d names the file ''%s'', which does not exist (or is a folder): check it.', ...
            k, s);
    end
    if isnumeric(s) && ~((ndims(s) == 2 && size(s, 2) == 3) || (ndims(s) == 3 && size(s, 3) == 3))
      error('surnel:scans', ...
            ['Scan %d is a %s array: give each cloud as N x 3 (one point per row) or M x N x 3 ' ...
             '(an organised scan).'], k, strjoin(cellfun(@num2str, num2cell(size(s)), ...
                                                     'UniformOutput', false), ' x '));
    end
  end
end

function [opts, rest] = parse_options(args)
  if mod(numel(args), 2) ~= 0
    error('surnel:optionPairs', 'Options come as name-value pairs; one value is missing.');
  end
  defaults = struct('TranslationBounds', [], 'Pairs', 'sequence', 'NearDistance', [], ...
                    'InitialPoses', [], 'ResultsFile', '', 'UseParallel', false, ...
                    'MinCount', 10, 'RejectFactor', 5, 'Verbose', true, 'PosesFile', '', ...
                    'MergedFile', '', 'MergedGridStep', 0, 'Picture', 'none');
  names = fieldnames(defaults);
  mine = {};
  rest = {};
  for k = 1:2:numel(args)
    name = args{k};
    if isa(name, 'string') && isscalar(name)
      name = char(name);
    end
    if ~ischar(name)
      error('surnel:optionPairs', 'Option names are character strings; argument %d is not one.', k);
    end
    if any(strcmpi(name, names))
      mine = [mine, {name, args{k + 1}}]; %#ok<AGROW>
    else
      rest = [rest, {name, args{k + 1}}]; %#ok<AGROW>
    end
  end
  o = surnel_options(defaults, mine);
  if isnumeric(o.TranslationBounds) && isempty(o.TranslationBounds)
    error('surnel:translationBoundsMissing', ...
          ['Give the translations to search for each pair, e.g. ''TranslationBounds'', ' ...
           '[-5 5; -5 5; -0.5 0.5] ([min max] per axis x, y, z).']);
  end
  if ~isnumeric(o.TranslationBounds) || ~isreal(o.TranslationBounds) || ...
     ~isequal(size(o.TranslationBounds), [3 2])
    error('surnel:translationBounds', ...
          '''TranslationBounds'' must be a real 3 x 2 matrix, one [min max] row per axis x, y, z.');
  end
  pairs = o.Pairs;
  if isa(pairs, 'string') && isscalar(pairs)
    pairs = char(pairs);
  end
  if ischar(pairs)
    pairs = lower(pairs);
    if ~any(strcmp(pairs, {'sequence', 'all', 'near'}))
      error('surnel:pairs', '''Pairs'' must be ''sequence'', ''all'', ''near'' or a P x 2 list.');
    end
  elseif ~isnumeric(pairs) || size(pairs, 2) ~= 2 || ~isreal(pairs) || ...
         any(pairs(:) < 1 | pairs(:) ~= fix(pairs(:))) || any(pairs(:, 1) == pairs(:, 2))
    error('surnel:pairs', ...
          '''Pairs'' as a list is P x 2, two different scan numbers (from 1) per row.');
  else
    pairs = double(pairs);
  end
  near = o.NearDistance;
  if ~(isnumeric(near) && (isempty(near) || (isscalar(near) && isreal(near) && near > 0)))
    error('surnel:pairs', '''NearDistance'' must be a positive distance, or [] for the default.');
  end
  workers = o.UseParallel;
  if islogical(workers) && isscalar(workers)
    workers = double(workers);
    if workers == 1
      workers = default_workers();
    end
  elseif ~(isnumeric(workers) && isscalar(workers) && isreal(workers) && workers >= 0 && ...
           workers == fix(workers))
    error('surnel:useParallel', '''UseParallel'' must be true, false or a number of workers.');
  end
  if ~is_flag(o.Verbose)
    error('surnel:surveyOption', '''Verbose'' must be true or false.');
  end
  if ~(isnumeric(o.MinCount) && isscalar(o.MinCount) && o.MinCount >= 0)
    error('surnel:surveyOption', '''MinCount'' must be a count >= 0.');
  end
  if ~(isnumeric(o.RejectFactor) && isscalar(o.RejectFactor) && o.RejectFactor >= 1)
    error('surnel:surveyOption', '''RejectFactor'' must be a number >= 1 (Inf: reject none).');
  end
  if ~(isnumeric(o.MergedGridStep) && isscalar(o.MergedGridStep) && o.MergedGridStep >= 0 && ...
       isfinite(o.MergedGridStep))
    error('surnel:surveyOption', '''MergedGridStep'' must be 0 or a positive grid step.');
  end
  files = {o.ResultsFile, o.PosesFile, o.MergedFile, o.Picture};
  for k = 1:numel(files)
    if isa(files{k}, 'string') && isscalar(files{k})
      files{k} = char(files{k});
    end
    if ~ischar(files{k})
      error('surnel:surveyOption', ...
            '''ResultsFile'', ''PosesFile'', ''MergedFile'' and ''Picture'' are file names.');
    end
  end
  if isempty(files{4})
    error('surnel:surveyOption', ...
          '''Picture'' must be ''none'', ''screen'', ''auto'' or the name of a picture file.');
  end
  initial = o.InitialPoses;
  if ~isempty(initial) && (~isnumeric(initial) || ~isreal(initial) || size(initial, 1) ~= 4 || ...
                           size(initial, 2) ~= 4)
    error('surnel:initialPoses', '''InitialPoses'' must be 4 x 4 x N, one pose per scan.');
  end
  opts = struct('bounds', double(o.TranslationBounds), 'pairs', pairs, 'near', double(near), ...
                'initial', double(initial), 'results_file', files{1}, 'workers', workers, ...
                'min_count', double(o.MinCount), 'reject_factor', double(o.RejectFactor), ...
                'verbose', logical(o.Verbose), 'poses_file', files{2}, 'merged_file', files{3}, ...
                'merged_step', double(o.MergedGridStep), 'picture', files{4});
end

function k = default_workers()
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    k = nproc();
  else
    if exist('gcp', 'file') == 0
      error('surnel:useParallel', ...
            ['''UseParallel'', true needs the Parallel Computing Toolbox in MATLAB; without it ' ...
             'leave ''UseParallel'' false (each pair runs on all cores).']);
    end
    pool = gcp();   % the pool open, or the default profile's
    if isempty(pool)
      error('surnel:useParallel', ...
            ['''UseParallel'', true found no parallel pool: open one first (parpool), or give ' ...
             'the number of workers.']);
    end
    k = max(1, pool.NumWorkers);
  end
end

function ok = is_flag(v)
  ok = (islogical(v) || (isnumeric(v) && isreal(v))) && isscalar(v) && (v == 0 || v == 1);
end

%!test
%! % Three scans of a few walls, each scanner 1 m further along x: in
%! % sequence (from clouds and from files), then every pair; the poses
%! % chain the pairs.
%! [wy, wz] = meshgrid(-4:0.2:4, 0:0.2:2);
%! walls = [6 + 0 * wy(:), wy(:), wz(:); wy(:), 5 + 0 * wy(:), wz(:); wy(:), -4 + 0 * wy(:), wz(:)];
%! scans = {walls, walls - [1 0 0], walls - [2 0 0]};
%! bounds = [-1.5 1.5; -1.5 1.5; 0 0];
%! [poses, report] = surnel_survey(scans, 0.1, 'TranslationBounds', bounds, 'Verbose', false);
%! assert(size(poses), [4 4 3]);
%! assert([report.i; report.j], [1 2; 2 3]);
%! assert(norm(squeeze(poses(1:3, 4, :)) - [0 1 2; 0 0 0; 0 0 0]) < 0.02);
%! % The same scans as files: the same poses.
%! files = cell(1, 3);
%! for k = 1:3
%!   files{k} = [tempname() '.ply'];
%!   surnel_write(files{k}, scans{k});
%! end
%! from_files = surnel_survey(files, 0.1, 'TranslationBounds', bounds, 'Verbose', false);
%! in_parallel = poses;
%! if ! isempty(pkg('list', 'parallel'))   % files read for a parallel batch
%!   in_parallel = surnel_survey(files, 0.1, 'TranslationBounds', bounds, 'Verbose', false, ...
%!                               'UseParallel', 2);
%! end
%! delete(files{:});
%! assert(isequal(from_files, poses) && isequal(in_parallel, poses));
%! [~, report] = surnel_survey(scans, 0.1, 'TranslationBounds', [-2.5 2.5; -1 1; 0 0], ...
%!                             'Pairs', 'all', 'Verbose', false);
%! assert([report.i; report.j], [1 1 2; 2 3 3]);
%! assert(all([report.accepted]) && all([report.residual] < 0.1));
%! text = evalc('surnel_survey(scans, 0.1, ''TranslationBounds'', bounds, ''Pairs'', [1 3]);');
%! assert(~isempty(strfind(text, 'pair 1 of 1, scans 1 and 3')));

%!test
%! % Scanners 4 m apart, beyond bounds of +-0.5 m: found about initial
%! % poses 0.3 m off the truth.
%! [wy, wz] = meshgrid(-6:0.2:6, 0:0.2:2);
%! walls = [9 + 0 * wy(:), wy(:), wz(:); wy(:), 5 + 0 * wy(:), wz(:); wy(:), -4 + 0 * wy(:), wz(:)];
%! scans = {walls, walls - [4 0 0], walls - [8 0 0]};
%! initial = repmat(eye(4), [1 1 3]);
%! initial(1:3, 4, 2:3) = [4.3 0.2 0; 7.8 -0.3 0]';
%! bounds = [-0.5 0.5; -0.5 0.5; 0 0];
%! file = [tempname() '.txt'];
%! fclose(fopen(file, 'w'));   % an empty file to begin with
%! poses = surnel_survey(scans, 0.1, 'TranslationBounds', bounds, 'InitialPoses', initial, ...
%!                       'Verbose', false, 'ResultsFile', file);
%! assert(norm(squeeze(poses(1:3, 4, :)) - [0 4 8; 0 0 0; 0 0 0]) < 0.02);
%! % Other initial poses, other bounds: the pairs of the file are not taken
%! % as found within them but registered again (and appended).
%! initial(1:3, 4, 3) = [8.1 0.1 0]';
%! [again, report] = surnel_survey(scans, 0.1, 'TranslationBounds', bounds, ...
%!                                 'InitialPoses', initial, 'Verbose', false, 'ResultsFile', file);
%! assert([report.resumed], [true false]);
%! assert(norm(squeeze(again(1:3, 4, :)) - [0 4 8; 0 0 0; 0 0 0]) < 0.02);
%! [~, report] = surnel_survey(scans, 0.1, 'TranslationBounds', bounds, ...
%!                             'InitialPoses', initial, 'Verbose', false, 'ResultsFile', file);
%! delete(file);
%! assert([report.resumed], [true true]);

%!test
%! % No pair matching enough: scan 2 is linked to nothing, its pose NaN,
%! % with a warning. The merged cloud thinned: one point per cube at most.
%! [wy, wz] = meshgrid(-4:0.2:4, 0:0.2:2);
%! walls = [6 + 0 * wy(:), wy(:), wz(:); wy(:), 5 + 0 * wy(:), wz(:)];
%! scans = {walls, [walls - [1 0 0]; 0 0 0]};
%! bounds = [-1.5 1.5; -1.5 1.5; 0 0];
%! warning('error', 'surnel:surveyNotLinked', 'local');
%! try
%!   surnel_survey(scans, 0.1, 'TranslationBounds', bounds, 'MinCount', 1e9, 'Verbose', false);
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:surveyNotLinked');
%! warning('off', 'surnel:surveyNotLinked', 'local');
%! [poses, report] = surnel_survey(scans, 0.1, 'TranslationBounds', bounds, 'MinCount', 1e9, ...
%!                                 'Verbose', false);
%! assert(all(isnan(reshape(poses(:, :, 2), [], 1))) && ~report.accepted);
%! assert(report.reason, 'few matches');
%! file = [tempname() '.xyz'];
%! surnel_survey(scans, 0.1, 'TranslationBounds', bounds, 'Verbose', false, ...
%!               'MergedFile', file, 'MergedGridStep', 0.5);
%! P = surnel_read(file);
%! delete(file);
%! cubes = unique(floor(P / 0.5), 'rows');
%! assert(rows(cubes) == rows(P) && rows(P) > 20 && rows(P) < rows(walls));
%! % Unthinned: every point but scan 2's ray with no return, which would
%! % land on scanner 2.
%! file = [tempname() '.ply'];
%! poses = surnel_survey(scans, 0.1, 'TranslationBounds', bounds, 'Verbose', false, ...
%!                       'MergedFile', file);
%! P = surnel_read(file);
%! delete(file);
%! assert(rows(P), 2 * rows(walls));
%! assert(! any(all(abs(P - poses(1:3, 4, 2).') < 1e-9, 2)));

%!test
%! % One scan: its pose the identity, no pair, whichever 'Pairs'; two
%! % scans 'near': the sequence alone (no scanner beyond the next).
%! for pairs = {'sequence', 'all', 'near'}
%!   [poses, report] = surnel_survey({[1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), ...
%!                                   'Pairs', pairs{1}, 'Verbose', false);
%!   assert(poses, eye(4));
%!   assert(isempty(report));
%! end
%! [~, report] = surnel_survey({[1 2 3], [1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), ...
%!                             'Pairs', 'near', 'Verbose', false, 'MinCount', 1);
%! assert([report.i report.j], [1 2]);

%!test
%! % The files the survey writes are checked before its first pair.
%! missing = fullfile(tempname(), 'x.txt');
%! cases = {'ResultsFile', missing,                         'surnel:resultsFile'
%!          'ResultsFile', tempdir,                         'surnel:resultsFile'
%!          'PosesFile',   missing,                         'surnel:surveyOption'
%!          'MergedFile',  [tempname() '.las'],             'surnel:surveyOption'
%!          'Picture',     fullfile(tempname(), 'x.png'),   'surnel:pictureFolder'};
%! scans = {[1 2 3], [1 2 3]};
%! for k = 1:rows(cases)
%!   try
%!     call = 'surnel_survey(scans, 0.1, ''TranslationBounds'', zeros(3, 2), cases{k, 1:2});';
%!     text = evalc(call);
%!     id = '';
%!   catch err
%!     id = err.identifier;
%!     text = '';
%!   end
%!   assert(id, cases{k, 3});
%!   assert(isempty(strfind(text, 'pair 1')), '%s: a pair registered first', cases{k, 1});
%! end
%! % A picture that cannot be written at the end (its folder exists): a
%! % warning, and the poses all the same.
%! warning('error', 'surnel:surveyPicture', 'local');
%! try
%!   surnel_survey(scans, 0.1, 'TranslationBounds', zeros(3, 2), 'Verbose', false, ...
%!                 'Picture', '/proc/surnel_survey.png', 'MinCount', 1);
%!   id = '';
%! catch err
%!   id = err.identifier;
%! end
%! assert(id, 'surnel:surveyPicture');
%! warning('off', 'surnel:surveyPicture', 'local');
%! poses = surnel_survey(scans, 0.1, 'TranslationBounds', zeros(3, 2), 'Verbose', false, ...
%!                       'Picture', '/proc/surnel_survey.png', 'MinCount', 1);
%! assert(size(poses), [4 4 2]);

%!error id=surnel:scans surnel_survey({[1 2 3], zeros(4, 2)}, 0.1, 'TranslationBounds', zeros(3, 2))
%!error id=surnel:scans surnel_survey({[1 2 3], tempname()}, 0.1, 'TranslationBounds', zeros(3, 2))
%!error id=surnel:scans surnel_survey({}, 0.1, 'TranslationBounds', zeros(3, 2))
%!error id=surnel:surveyOption surnel_survey({[1 2 3], [1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), 'Picture', '')
%!error id=surnel:translationBoundsMissing surnel_survey({[1 2 3], [1 2 3]}, 0.1)
%!error id=surnel:scans surnel_survey([1 2 3], 0.1, 'TranslationBounds', zeros(3, 2))
%!error id=surnel:pairs surnel_survey({[1 2 3], [1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), 'Pairs', 'ring')
%!error id=surnel:pairs surnel_survey({[1 2 3], [1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), 'Pairs', [1 1])
%!error id=surnel:heightRange surnel_survey({[1 2 3], [1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), 'HeightRange', [2 1])
%!error id=surnel:unknownOption surnel_survey({[1 2 3], [1 2 3]}, 0.1, 'TranslationBounds', zeros(3, 2), 'Bounds', 1)
