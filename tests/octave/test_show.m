% surnel_show (and the %!test blocks of surnel_show.m): the points it
% marks as matched are those a direct search finds, the picture goes to a
% PNG file (also when left to choose without a display), its title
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
  [~, matched] = surnel_show(A, B, eye(3), [], 0.25, 'Picture', 'none');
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
  wanted = {'200 of 200 points within 0.05', '0.7000 rad', 't = (1.00, -2.00, 0.00)'};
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
