function bench_survey(count, grid, workers)
%BENCH_SURVEY  Times surnel_survey on a simulated survey.
%   BENCH_SURVEY(COUNT, GRID, WORKERS) simulates COUNT scans of
%   surnel_courtyard's courtyard (survey_scene in tests/octave: spots on a
%   circle of radius 5 m, each scanner turned its own way; GRID the rays
%   per scan, [AZIMUTHS ELEVATIONS]) and runs surnel_survey on them: in
%   sequence, then with loop closures ('near'), one pair after another on
%   all cores, and 'near' with WORKERS pairs at once (Octave's parallel
%   package), each pair on one thread. th 0.25 m, ground left out
%   ('HeightRange', [-1.5 Inf]), bounds +-2.5 m in x and y, z fixed.
%   Prints a Markdown table: pairs, the mean and largest time per pair (as
%   surnel_register measures it), the survey's time in all, and the
%   largest error of a pose (translation in th, turn in degrees).
%   Then the pose graph alone, on 200 scans along a winding path with each
%   scan paired with the next 2 and the next 5 (397 and 985 pairs), their
%   poses off the truth by 1 cm and 2 mrad: the pairs are handed over in
%   a results file, so surnel_survey registers none and times the solve
%   (4 degrees of freedom) and the rest of its work. The path has no loop,
%   so its worst pose shows the drift of the pairs' errors.
%   Defaults: 20 scans, [360 8], nproc workers.

if nargin < 1
  count = 20;
end
if nargin < 2
  grid = [360 8];
end
if nargin < 3
  workers = nproc();
end
th = 0.25;
started = tic;
[scans, truth] = survey_scene(count, grid, 5);
fprintf(2, '== %d scans of %d to %d points simulated in %.1f s\n', count, ...
        min(cellfun(@(s) size(s, 1), scans)), max(cellfun(@(s) size(s, 1), scans)), toc(started));
warning('off', 'surnel:flatOptimum');
options = {'TranslationBounds', [-2.5 2.5; -2.5 2.5; 0 0], 'HeightRange', [-1.5 Inf], ...
           'Verbose', false};
runs = {'sequence, serial', {'Pairs', 'sequence'}; ...
        'near, serial', {'Pairs', 'near'}; ...
        sprintf('near, %d workers', workers), {'Pairs', 'near', 'UseParallel', workers}};
fprintf(['\n| survey (%d scans, grid %d x %d) | pairs | per pair, mean | per pair, max | ' ...
         'in all | worst pose |\n'], count, grid);
fprintf('|---|---|---|---|---|---|\n');
for k = 1:size(runs, 1)
  started = tic;
  [poses, report] = surnel_survey(scans, th, options{:}, runs{k, 2}{:});
  seconds = toc(started);
  off = 0;
  turn = 0;
  for s = 1:count
    E = truth(:, :, s) \ poses(:, :, s);
    off = max(off, norm(E(1:3, 4)) / th);
    turn = max(turn, abs(atan2(E(2, 1), E(1, 1))) * 180 / pi);
  end
  per = [report.seconds];
  fprintf('| %s | %d (%d accepted) | %.3f s | %.3f s | %.2f s | %.3f th, %.3f deg |\n', ...
          runs{k, 1}, numel(report), nnz([report.accepted]), mean(per), max(per), seconds, off, ...
          turn);
end
graph_alone(th);
end

function graph_alone(th)
  rand('seed', 1);
  randn('seed', 1);
  n = 200;
  truth = zeros(4, 4, n);
  for k = 1:n
    a = 0.3 * k;
    truth(:, :, k) = [cos(a) -sin(a) 0 k; sin(a) cos(a) 0 sin(k); 0 0 1 0; 0 0 0 1];
  end
  scans = repmat({[0 0 0]}, 1, n);
  fprintf(['\n| pose graph alone | pairs | in all | worst pose (an open path: drift) |\n' ...
           '|---|---|---|---|\n']);
  for per = [2 5]
    pairs = zeros(0, 2);
    for k = 1:n
      for d = 1:per
        if k + d <= n
          pairs(end + 1, :) = [k, k + d]; %#ok<AGROW>
        end
      end
    end
    file = [tempname() '.txt'];
    fid = fopen(file, 'w');
    % The results file's form (see surnel_survey): no option of
    % surnel_register, and the bounds searched, zero, after T, then how
    % the search stopped.
    fprintf(fid, '# surnel_survey results: scans %d th %.17g options\n', n, th);
    for e = 1:size(pairs, 1)
      a = 0.002 * randn();
      noise = [cos(a) -sin(a) 0 0.01 * randn(); sin(a) cos(a) 0 0.01 * randn(); 0 0 1 0; 0 0 0 1];
      T = (truth(:, :, pairs(e, 1)) \ truth(:, :, pairs(e, 2))) * noise;
      fprintf(fid, '%d %d 500 500 NaN 0.05 5 0', pairs(e, 1), pairs(e, 2));
      fprintf(fid, ' %.17g', reshape(T(1:3, :).', 1, []));
      fprintf(fid, ' 0 0 0 0 0 0 gap end\n');
    end
    fclose(fid);
    started = tic;
    [poses, report] = surnel_survey(scans, th, 'TranslationBounds', zeros(3, 2), 'Pairs', pairs, ...
                                    'ResultsFile', file, 'Verbose', false);
    seconds = toc(started);
    if ~all([report.resumed])
      error('bench_survey: %d pairs not taken from the results file: its form has changed.', ...
            nnz(~[report.resumed]));
    end
    delete(file);
    off = 0;
    for s = 1:n
      E = (truth(:, :, 1) \ truth(:, :, s)) \ poses(:, :, s);
      off = max(off, norm(E(1:3, 4)) / th);
    end
    fprintf('| %d scans, each with the next %d | %d (%d accepted) | %.2f s | %.3f th |\n', ...
            n, per, numel(report), nnz([report.accepted]), seconds, off);
  end
end

