% surnel_survey on a simulated survey: 10 scans of surnel_courtyard's
% courtyard from spots on a circle of radius 3 m (2,400 points each),
% registered in sequence and then with the pairs whose scanners stand
% close ('near': loop closures).
%   - every pose within 0.25 th and 0.3 degrees of the truth;
%   - a loop-closing pair made wrong in the results file is rejected, the
%     other pairs accepted and the poses still within those bounds;
%   - a survey stopped part way (its results file cut, the last line
%     half written) and started again gives the identical result, and
%     registers only the pairs the file lacked;
%   - run in parallel (Octave's parallel package, local processes) it
%     gives the identical result, and a results file that gives it too;
%   - the poses file (KITTI's 12 numbers per line) and the merged cloud
%     read back as the poses and the scans moved by them; the picture is
%     drawn.
function test_survey()
  cleanup = matlab_on_path(); %#ok<NASGU>
  th = 0.25;
  [scans, truth] = survey_scene(10, [360 8]);
  % Scanners on a tripod at one height: z fixed; the steps are 1.85 m.
  options = {'TranslationBounds', [-2.5 2.5; -2.5 2.5; 0 0], 'HeightRange', [-1.5 Inf], ...
             'Pairs', 'near', 'Verbose', false};
  folder = tempname();
  mkdir(folder);
  remove = onCleanup(@() confirm_and_remove(folder));
  full_file = fullfile(folder, 'full.txt');
  [poses, report] = surnel_survey(scans, th, options{:}, 'ResultsFile', full_file, ...
                                  'PosesFile', fullfile(folder, 'poses.txt'), ...
                                  'MergedFile', fullfile(folder, 'merged.ply'));
  check_poses(poses, truth, th, 'the survey');
  assert(all([report.accepted]) && all(~[report.resumed]), 'every pair accepted, none resumed');
  closures = sum([report.j] - [report.i] > 1);
  assert(closures >= 8, 'only %d loop closures', closures);
  assert(any([report.i] == 1 & [report.j] == 10), 'the loop is not closed');

  % The files: KITTI poses, the merged cloud.
  kitti = load(fullfile(folder, 'poses.txt'));
  assert(isequal(size(kitti), [10 12]));
  for k = 1:10
    assert(isequal(reshape(kitti(k, :), 4, 3).', poses(1:3, :, k)), 'poses file, scan %d', k);
  end
  merged = surnel_read(fullfile(folder, 'merged.ply'));
  moved = poses(1:3, 1:3, 3) * scans{3}.' + poses(1:3, 4, 3);
  offset = sum(cellfun(@(s) size(s, 1), scans(1:2)));
  assert(isequal(merged(offset + (1:size(scans{3}, 1)), :), moved.'), 'merged cloud, scan 3');

  % Stopped after 12 pairs, in the middle of the 13th line.
  lines = strsplit(fileread(full_file), "\n");
  assert(numel(lines) == numel(report) + 2, 'a line per pair after the header');
  cut_file = fullfile(folder, 'cut.txt');
  write_lines(cut_file, [lines(1:13), {lines{14}(1:40)}]);
  [again, report_again] = surnel_survey(scans, th, options{:}, 'ResultsFile', cut_file);
  assert(isequal(again, poses), 'resumed: other poses');
  assert(isequaln(rmfield(report_again, {'seconds', 'resumed'}), ...
                 rmfield(report, {'seconds', 'resumed'})), 'resumed: another report');
  assert(nnz([report_again.resumed]) == 12, 'resumed: %d pairs from the file', ...
         nnz([report_again.resumed]));
  % The pairs appended after the cut line are lines of their own: a second
  % start takes every pair from the file.
  [~, report_third] = surnel_survey(scans, th, options{:}, 'ResultsFile', cut_file);
  assert(all([report_third.resumed]), 'resumed twice: %d pairs registered again', ...
         nnz(~[report_third.resumed]));

  % In parallel, on this machine's processes.
  parallel_file = fullfile(folder, 'parallel.txt');
  [parallel, report_parallel] = surnel_survey(scans, th, options{:}, 'UseParallel', 4, ...
                                              'ResultsFile', parallel_file);
  assert(isequal(parallel, poses), 'parallel: other poses');
  assert(isequaln(rmfield(report_parallel, 'seconds'), rmfield(report, 'seconds')), ...
         'parallel: another report');
  % Its results file holds every pair, as the serial run's does.
  [from_parallel, report_from] = surnel_survey(scans, th, options{:}, 'ResultsFile', parallel_file);
  assert(isequal(from_parallel, poses) && all([report_from.resumed]), 'parallel results file');

  % A loop closure gone wrong (as a repeated structure would make it): the
  % pair of scans 3 and 5, its translation off by 1.5 m and turned 0.4 rad.
  wrong = find([report.i] == 3 & [report.j] == 5);
  assert(~isempty(wrong));
  T = report(wrong).T * [cos(0.4) -sin(0.4) 0 1.5; sin(0.4) cos(0.4) 0 0; 0 0 1 0; 0 0 0 1];
  row = sprintf(' %.17g', reshape(T(1:3, :).', 1, []));
  fields = strsplit(lines{wrong + 1}, ' ');
  bad = [strjoin(fields(1:8), ' '), row, ' ', strjoin(fields(21:27), ' '), ' end'];
  bad_file = fullfile(folder, 'bad.txt');
  write_lines(bad_file, [lines(1:wrong), {bad}, lines(wrong + 2:end)]);
  picture = fullfile(folder, 'survey.jpg');
  [robust, report_robust] = surnel_survey(scans, th, options{:}, 'ResultsFile', bad_file, ...
                                          'Picture', picture);
  info = dir(picture);
  assert(numel(info) == 1 && info.bytes > 1000, 'no picture of the survey');
  fid = fopen(picture, 'r');
  magic = fread(fid, 2, 'uint8').';
  fclose(fid);
  assert(isequal(magic, [255 216]), 'the .jpg picture is not a JPEG file');
  assert(all([report_robust.resumed]));
  assert(~report_robust(wrong).accepted && strcmp(report_robust(wrong).reason, 'residual'), ...
         'the wrong pair is not rejected');
  assert(report_robust(wrong).residual > 4, 'the wrong pair''s residual %g', ...
         report_robust(wrong).residual);
  others = setdiff(1:numel(report), wrong);
  assert(all([report_robust(others).accepted]), 'a good pair rejected');
  check_poses(robust, truth, th, 'with a wrong pair');

  % A results file of another survey, or of other options of
  % surnel_register, is refused before any pair; 'Threads' changes no result.
  refused = {scans(1:3), {}; scans, {'GridStep', 0.05}; scans, {'HeightRange', [-1 Inf]}};
  for k = 1:size(refused, 1)
    try
      surnel_survey(refused{k, 1}, th, options{:}, refused{k, 2}{:}, 'ResultsFile', full_file);
      id = '';
    catch err
      id = err.identifier;
    end
    assert(strcmp(id, 'surnel:resultsFile'), 'another survey''s file, case %d: %s', k, id);
  end
  [~, report_threads] = surnel_survey(scans, th, options{:}, 'Threads', 2, ...
                                      'ResultsFile', full_file);
  assert(all([report_threads.resumed]), 'other threads: pairs registered again');
end

function check_poses(poses, truth, th, what)
  for k = 1:size(truth, 3)
    E = truth(:, :, k) \ poses(:, :, k);
    off = norm(E(1:3, 4));
    turn = abs(atan2(E(2, 1), E(1, 1))) * 180 / pi;
    assert(off <= 0.25 * th && turn <= 0.3, '%s: scan %d off by %.3f th and %.3f degrees', ...
           what, k, off / th, turn);
  end
end

function write_lines(file, lines)
  fid = fopen(file, 'w');
  fprintf(fid, '%s\n', lines{1:end - 1});
  fprintf(fid, '%s', lines{end});
  fclose(fid);
end

function confirm_and_remove(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
