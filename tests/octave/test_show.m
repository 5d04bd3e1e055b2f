% surnel_show (and the %!test blocks of surnel_show.m): the points it
% marks as matched are those a direct search finds, the picture goes to
% exactly the file named (also when left to choose without a display),
% 'Limits' draws only what lies there, its title
% carries the count and the pose, and each bad argument ends with its
% identifier.
function test_show()
  cleanup = matlab_on_path(); %#ok<NASGU>
  seed = 8128;
  rand('seed', seed);
  fprintf('test_show: seed %d\n', seed);

  % The blocks of surnel_show.m itself.
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_show', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_show: %d of %d passed\n%s', passed, total, text);
  matched_points();
  pictures();
  picture_files();
  height_and_origin();
  bad_arguments();
end

% MATCHED against every pair, on random clouds with random poses: dense
% and sparse, one cloud far bigger than the threshold's cells allow, an
% organised A with NaN pixels, points exactly at th.
function matched_points()
  cases = {
    % n, m, extent, th
    300, 400, 5, 0.3
    200, 50, 2, 1.5
    250, 250, 1e6, 2e5
    150, 300, 20, 1e-4
    1, 0, 1, 0.1
  };
  for k = 1:size(cases, 1)
    [n, m, extent, th] = cases{k, :};
    A = extent * (rand(n, 3) - 0.5);
    B = extent * (rand(m, 3) - 0.5);
    a = 2 * pi * rand();
    R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
    t = extent * (rand(3, 1) - 0.5) / 4;
    if k == 4
      % Some points of B exactly th from a moved point of A, some just
      % beyond.
      moved = bsxfun(@plus, R * A(1:20, :)', t)';
      B = [B; bsxfun(@plus, moved(1:10, :), [th 0 0]); bsxfun(@plus, moved(11:20, :), [0 0 1.01 * th])];
    end
    [file, matched] = surnel_show(A, B, R, t, th, 'Picture', 'none');
    assert(isempty(file), 'case %d: a file for Picture none', k);
    expected = oracle(bsxfun(@plus, R * A', t), B', th);
    assert(isequal(matched, expected(:)), 'case %d (seed %d): %d of %d points marked differently', ...
           k, 8128, nnz(matched ~= expected(:)), n);
  end
  % Exactly th away counts, a hair beyond does not (numbers exact in
  % binary).
  A = [0 0 0; 1 2 3; -4 0.5 2; 7 7 7];
  B = [A(1:2, :) + [0.25 0 0; 0 -0.25 0]; A(3:4, :) + [0 0 0.25 + 2^-40; -0.25 - 2^-40 0 0]];
  [~, matched] = surnel_show(A, B, eye(3), [], 0.25, 'Picture', 'none', 'KeepOrigin', true);
  assert(isequal(matched', [true true false false]), 'the points at th: %s', mat2str(matched'));
  % An organised A with NaN pixels: one entry per pixel, column by column.
  A = 4 * rand(6, 5, 3);
  A(2, 3, :) = NaN;
  A(5, 1, 2) = Inf;
  B = 4 * rand(80, 3);
  [~, matched] = surnel_show(A, B, eye(3), [], 0.5, 'Picture', 'none');
  list = reshape(A, [], 3);
  finite = all(isfinite(list), 2);
  expected = false(30, 1);
  expected(finite) = oracle(list(finite, :)', B', 0.5);
  assert(isequal(matched, expected), 'organised A: the pixels marked differ');
  assert(~matched(8) && ~matched(5), 'a NaN pixel marked as matched');
  % Without th nothing is marked.
  [~, matched] = surnel_show(A, B, eye(3), [], [], 'Picture', 'none');
  assert(isequal(matched, false(30, 1)), 'points marked without th');
end

function near = oracle(P, Q, th)
  near = false(1, size(P, 2));
  for i = 1:size(P, 2)
    near(i) = any(sum(bsxfun(@minus, Q, P(:, i)).^2, 1) <= th^2);
  end
end

function pictures()
  t = linspace(0, 1, 200)';
  A = [10 * t - 5, 2 * sin(6 * t), 0.5 + 0 * t];
  a = 0.7;
  R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
  B = (R * A' + [1; -2; 0])';
  folder = tempname();
  mkdir(folder);
  here = pwd;
  restore = onCleanup(@() leave(here, folder)); %#ok<NASGU>

  % Into a named file.
  picture = fullfile(folder, 'pose.png');
  [file, matched] = surnel_show(A, B, R, [1 -2 0], 0.05, 'Picture', picture);
  assert(strcmp(file, picture), 'the picture went to %s', file);
  assert_png(picture);
  assert(all(matched), 'the true pose does not match every point');
  % A cloud drawn thinned: the count still covers every point.
  [file, matched] = surnel_show(A, B, R, [1; -2; 0], 0.05, 'Picture', picture, 'MaxPoints', 7);
  assert_png(file);
  assert(nnz(matched) == 200, 'thinning the drawing changed the count');

  % Left to choose, without a display: surnel_show.png here.
  if ~have_window_system()
    cd(folder);
    file = surnel_show(A, B, R);
    assert(strcmp(file, fullfile(folder, 'surnel_show.png')), 'auto went to %s', file);
    assert_png(file);
  end

  % On a figure: the title gives the count and the pose.
  warning('off', 'Octave:gnuplot-graphics');
  set(0, 'defaultfigurevisible', 'off');
  hidden = onCleanup(@() set(0, 'defaultfigurevisible', 'on')); %#ok<NASGU>
  close all;
  surnel_show(A, B, R, [1 -2 0], 0.05, 'Picture', 'screen');
  axes_drawn = findobj(gcf(), 'type', 'axes', '-not', 'tag', 'legend');
  assert(numel(axes_drawn) == 2, '%d axes drawn, not before and after', numel(axes_drawn));
  titles = cellfun(@(h) get(get(h, 'title'), 'string'), num2cell(axes_drawn), ...
                   'UniformOutput', false);
  after = titles{~cellfun(@isempty, strfind(titles, 'after'))};
  wanted = {'200 of all 200 points of A within 0.05 of B', '0.7000 rad', ...
            't = (1.00, -2.00, 0.00)'};
  for k = 1:numel(wanted)
    assert(~isempty(strfind(after, wanted{k})), 'the title "%s" lacks "%s"', after, wanted{k});
  end
  % Every point matched: the legends name no group left empty.
  legends = findobj(gcf(), 'type', 'axes', 'tag', 'legend');
  named = {};
  for k = 1:numel(legends)
    named = [named, cellstr(get(legends(k), 'string'))]; %#ok<AGROW>
  end
  assert(isequal(sort(named), sort({'B', 'A', 'B', 'A moved, matched'})), ...
         'the legends name %s', strjoin(named, ', '));
  close all;

  % 'Limits' draws only what lies in the disc, in each view; the count
  % stays that of every point.
  surnel_show(A, B, R, [1 -2 0], 0.05, 'Picture', 'screen', 'Limits', [0 0 3]);
  axes_drawn = findobj(gcf(), 'type', 'axes', '-not', 'tag', 'legend');
  dots = findobj(axes_drawn, 'type', 'line', 'marker', '.');
  x = cell2mat(get(dots, 'xdata')')';
  y = cell2mat(get(dots, 'ydata')')';
  assert(~isempty(x) && all(x.^2 + y.^2 <= 9 + 1e-9), 'points drawn outside the disc');
  inside = sum(A(:, 1).^2 + A(:, 2).^2 <= 9) + 2 * sum(B(:, 1).^2 + B(:, 2).^2 <= 9);
  moved = (R * A' + [1; -2; 0])';
  inside = inside + sum(moved(:, 1).^2 + moved(:, 2).^2 <= 9);
  assert(numel(x) == inside, '%d points drawn, %d lie in the disc', numel(x), inside);
  titles = cellfun(@(h) get(get(h, 'title'), 'string'), num2cell(axes_drawn), ...
                   'UniformOutput', false);
  assert(any(~cellfun(@isempty, strfind(titles, '200 of all 200'))), 'the count changed');
  close all;
end

% The file named is the file written, in the format its extension names;
% a folder that is not there is said before anything is drawn.
function picture_files()
  A = [1 0 0.5; 0 1 0.5; -1 0 0.5];
  folder = tempname();
  mkdir(folder);
  here = pwd;
  restore = onCleanup(@() leave(here, folder)); %#ok<NASGU>
  magic = {'noextension', [137 80 78 71]; 'pose.v2', [137 80 78 71]; 'pose.jpg', [255 216 255];
           'pose.JPEG', [255 216 255]; 'pose.pdf', double('%PDF')};
  for k = 1:size(magic, 1)
    name = fullfile(folder, magic{k, 1});
    file = surnel_show(A, A, eye(3), [], 0.1, 'Picture', name);
    assert(strcmp(file, name), 'wrote %s for %s', file, name);
    fid = fopen(name, 'r');
    assert(fid >= 0, 'no file %s', name);
    head = fread(fid, numel(magic{k, 2}), 'uint8=>double')';
    fclose(fid);
    assert(isequal(head, magic{k, 2}), '%s: not the format its name says', magic{k, 1});
  end
  assert(numel(dir(folder)) == 2 + size(magic, 1), 'files other than those named written');
  for name = {fullfile(folder, 'missing', 'x.png'), folder}
    try
      surnel_show(A, A, eye(3), [], 0.1, 'Picture', name{1});
      got = '(no error)';
    catch err
      got = err.identifier;
    end
    assert(strcmp(got, 'surnel:pictureFolder'), '%s: %s', name{1}, got);
  end
end

% 'HeightRange' and the points at the origin: left out of the count and of
% MATCHED, as the searches leave them out.
function height_and_origin()
  A = [1 0 0.5; 0 1 3; 0 0 0; 2 0 0.5];
  [~, matched] = surnel_show(A, A, eye(3), [], 0.1, 'Picture', 'none', 'HeightRange', [0 1]);
  assert(isequal(matched', [true false false true]), 'height band: %s', mat2str(matched'));
  [~, matched] = surnel_show(A, A, eye(3), [], 0.1, 'Picture', 'none', 'KeepOrigin', true);
  assert(all(matched), 'KeepOrigin: %s', mat2str(matched'));
end

function leave(here, folder)
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

function assert_png(file)
  fid = fopen(file, 'r');
  assert(fid >= 0, 'no picture at %s', file);
  magic = fread(fid, 8, 'uint8=>double')';
  fclose(fid);
  assert(isequal(magic, [137 80 78 71 13 10 26 10]), '%s is not a PNG file', file);
  image = imread(file);
  assert(size(image, 2) > 600 && size(image, 1) > 300, 'the picture is only %d x %d', ...
         size(image, 2), size(image, 1));
end

function bad_arguments()
  A = [1 0 0; 0 1 0];
  B = [0 1 0; -1 0 0];
  cases = {
    {}, 'surnel:notEnoughInputs'
    {A, B}, 'surnel:notEnoughInputs'
    {A, B, eye(2)}, 'surnel:rotation'
    {A, B, [eye(3), zeros(3, 1)]}, 'surnel:rotation'
    {A, B, NaN(3)}, 'surnel:rotation'
    {A, B, 'eye'}, 'surnel:rotation'
    {A, B, eye(3) * 1i}, 'surnel:rotation'
    {A, B, 2 * eye(3)}, 'surnel:rotation'
    {A, B, diag([1 1 -1])}, 'surnel:rotation'
    {A, B, eye(3), [], 0.1, 'Limits', [1 0 0 1]}, 'surnel:limits'
    {A, B, eye(3), [], 0.1, 'Limits', [0 0 -2]}, 'surnel:limits'
    {A, B, eye(3), [], 0.1, 'HeightRange', [2 1]}, 'surnel:heightRange'
    {A, B, eye(3), [], 0.1, 'KeepOrigin', 3}, 'surnel:keepOrigin'
    {A, B, eye(3), [], 0.1, 'Picture', fullfile(tempname(), 'x.png')}, 'surnel:pictureFolder'
    {A, B, eye(3), [1 2]}, 'surnel:translation'
    {A, B, eye(3), [1 Inf 2]}, 'surnel:translation'
    {A, B, eye(3), 'abc'}, 'surnel:translation'
    {A, B, eye(3), [], 0}, 'surnel:threshold'
    {A, B, eye(3), [], -1}, 'surnel:threshold'
    {A, B, eye(3), [], [1 2]}, 'surnel:threshold'
    {A, B, eye(3), [], 0.1, 'Picture', 3}, 'surnel:picture'
    {A, B, eye(3), [], 0.1, 'Picture', ''}, 'surnel:picture'
    {A, B, eye(3), [], 0.1, 'MaxPoints', 0}, 'surnel:maxPoints'
    {A, B, eye(3), [], 0.1, 'MaxPoints', 2.5}, 'surnel:maxPoints'
    {A, B, eye(3), [], 0.1, 'Picture'}, 'surnel:optionPairs'
    {A, B, eye(3), [], 0.1, 'File', 'x.png'}, 'surnel:unknownOption'
    {A', B, eye(3), [], 0.1}, 'surnel:pointsSize'
    {A, int8(B), eye(3), [], 0.1}, 'surnel:pointsType'
    {A, B + 1i, eye(3), [], 0.1}, 'surnel:pointsComplex'
  };
  % Every check comes before any drawing.
  for k = 1:size(cases, 1)
    args = cases{k, 1};
    try
      surnel_show(args{:});
      got = '(no error)';
    catch err
      got = err.identifier;
    end
    assert(strcmp(got, cases{k, 2}), 'case %d: %s, not %s', k, got, cases{k, 2});
  end
end
