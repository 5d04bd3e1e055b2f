% surnel_register against brute force on small random scenes. The bounds
% are cut into ceil(width / (2 Resolution / sqrt(d))) equal cells per free
% axis (d free axes); every cell centre's exact best over the angles
% (surnel at that translation) is at most the search's count, and every
% translation tried on a grid twice as fine, and the true one, has a best
% at most the certificate. The pose returned reaches the count, lies in the bounds and
% keeps fixed axes; Search 'plain' gives what the match lists give; Gap
% loosens the count by at most Gap. Then the option errors, the input forms
% and the number of threads.
function test_register()
  cleanup = matlab_on_path(); %#ok<NASGU>
  % Small random scenes are flat by nature; the warning has tests of its own.
  % So are their few matches.
  warned = [warning('off', 'surnel:flatOptimum'), warning('off', 'surnel:fewMatched'), ...
            warning('off', 'surnel:nothingMatched')];
  restore = onCleanup(@() warning(warned)); %#ok<NASGU>
  for seed = 1:40
    check_scene(seed);
  end
  check_refine();
  check_option_errors();
  check_input_forms();
  check_threads();
end

function check_scene(seed)
  [X, Y, th, bounds, resolution] = random_scene(seed);
  where = sprintf('seed %d (%d x %d points, th %.3f, resolution %.3f, bounds %s)', seed, ...
                  size(X, 2), size(Y, 2), th, resolution, mat2str(bounds, 3));
  % The yaw polish: the certificate speaks of turns about z.
  [R, t, count, info] = surnel_register(X', Y', th, 'TranslationBounds', bounds, ...
                                        'Resolution', resolution, 'Refine', true, 'GridStep', 0);
  cells = best_over(X, Y, th, grid_points(bounds, resolution, 1));
  fine = best_over(X, Y, th, [grid_points(bounds, resolution, 2), bounds(:, 1), bounds(:, 2)]);
  assert(info.search_count >= cells, '%s: search count %d, a cell centre reaches %d', where, ...
         info.search_count, cells);
  assert(info.certificate >= fine, '%s: certificate %d, a translation reaches %d', where, ...
         info.certificate, fine);
  assert(info.certificate >= count && info.certificate <= size(X, 2), ...
         '%s: certificate %d, count %d', where, info.certificate, count);
  assert(all(bounds(:, 1) <= t & t <= bounds(:, 2)), '%s: t outside the bounds', where);
  fixed = bounds(:, 1) == bounds(:, 2);
  assert(isequal(t(fixed), bounds(fixed, 1)), '%s: a fixed axis moved', where);
  assert(isequal(size(R), [3 3]) && isequal(R(3, :), [0 0 1]) && isequal(R(:, 3), [0; 0; 1]), ...
         '%s: R is not a turn about z', where);
  assert(abs(det(R) - 1) < 1e-12 && norm(R' * R - eye(3)) < 1e-12, '%s: R is not a turn', where);
  reached = count_near(R * X + t, Y, th * (1 + 1e-6) + 1e-6);
  assert(reached >= count, '%s: only %d points within th, count %d', where, reached, count);
  assert(info.points(1) == size(X, 2) && info.points(2) == size(Y, 2), '%s: points %s', ...
         where, mat2str(info.points));
  % Ran to its end: every box ruled out, or the finest left open.
  assert(info.boxes >= 1 && strcmp(info.stopped, 'gap') == (info.open == 0) && ...
         (any(strcmp(info.stopped, {'gap', 'finest'})) || count == 0), ...
         '%s: %d boxes, %d open, stopped %s', where, info.boxes, info.open, info.stopped);

  [R0, t0, count0, info0] = surnel_register(X', Y', th, 'TranslationBounds', bounds, ...
                                            'Resolution', resolution, 'Search', 'plain', 'GridStep', 0);
  assert(isequal({R0, t0, count0, info0.certificate}, {R, t, count, info.certificate}), ...
         '%s: plain search: count %d, certificate %d against %d, %d', where, count0, ...
         info0.certificate, count, info.certificate);

  gap = 2;
  [R2, t2, count2, info2] = surnel_register(X', Y', th, 'TranslationBounds', bounds, ...
                                            'Resolution', resolution, 'Gap', gap, 'GridStep', 0);
  assert(info2.search_count >= cells - gap, ...
         '%s: gap %d: search count %d, a cell centre reaches %d', where, gap, ...
         info2.search_count, cells);
  assert(info2.certificate >= fine, '%s: gap %d: certificate %d, a translation reaches %d', ...
         where, gap, info2.certificate, fine);
  reached = count_near(R2 * X + t2, Y, th * (1 + 1e-6) + 1e-6);
  assert(reached >= count2, '%s: gap %d: %d points within th, count %d', where, gap, reached, ...
         count2);
end

% Y random points in a box; X most of them moved back by a random turn and
% translation, with noise, and a few strays. The bounds, of random size,
% hold the true translation or not; now and then one or two axes fixed.
function [X, Y, th, bounds, resolution] = random_scene(seed)
  rand('state', seed);
  m = 4 + floor(rand() * 24);
  th = 0.1 + 0.3 * rand();
  resolution = th * (0.5 + rand());
  turn = 2 * pi * rand();
  shift = [2 * rand(2, 1) - 1; 0.6 * rand() - 0.3];
  Y = [6 * rand(2, m) - 3; 2 * rand(1, m) - 1];
  keep = rand(1, m) < 0.8;
  R = [cos(turn) -sin(turn) 0; sin(turn) cos(turn) 0; 0 0 1];
  X = R' * (Y(:, keep) - shift) + th * (rand(3, nnz(keep)) - 0.5);
  extra = floor(rand() * 5);
  X = [X, [6 * rand(2, extra) - 3; 2 * rand(1, extra) - 1]];
  centre = shift + 0.5 * (2 * rand(3, 1) - 1);
  half = [0.2 + 0.8 * rand(2, 1); 0.3 * rand()];
  bounds = [centre - half, centre + half];
  switch mod(seed, 5)
    case 1
      bounds(3, :) = centre(3);
    case 2
      bounds(1:2, :) = [centre(1:2), centre(1:2)];
  end
end

% The centres of the cells (steps = 1) or of a grid twice as fine (2), as
% columns.
function T = grid_points(bounds, resolution, steps)
  width = bounds(:, 2) - bounds(:, 1);
  free = width > 0;
  cells = ones(3, 1);
  cells(free) = steps * ceil(width(free) / (2 * resolution / sqrt(nnz(free))));
  axes = cell(1, 3);
  for k = 1:3
    axes{k} = bounds(k, 1) + ((0:cells(k) - 1) + 0.5) * width(k) / cells(k);
  end
  [gx, gy, gz] = ndgrid(axes{:});
  T = [gx(:)'; gy(:)'; gz(:)'];
end

% The best count over all angles of the translations (columns of T).
function best = best_over(X, Y, th, T)
  best = 0;
  for k = 1:size(T, 2)
    [c, ~] = surnel(X, Y - T(:, k), th, 0, 0, 1);
    best = max(best, c);
  end
end

% Points of P with a point of Q within reach.
function count = count_near(P, Q, reach)
  if isempty(P) || isempty(Q)
    count = 0;
    return;
  end
  d2 = sum(P.^2, 1)' + sum(Q.^2, 1) - 2 * (P' * Q);
  count = sum(any(d2 <= reach^2, 2));
end

% Refine: on a seeded pair the pose comes within a fraction of th of the
% true one, nearer than the search's cell centre; fixed axes keep their value; INFO.matched and INFO.rmse agree
% with brute force over the caller's rows. GridStep: the same as the
% search on sets thinned by hand.
function check_refine()
  rand('state', 5);
  Y = [8 * rand(2, 600) - 4; 2 * rand(1, 600)];
  turn = 0.35;
  shift = [0.8; -0.45; 0.06];
  Rt = [cos(turn) -sin(turn) 0; sin(turn) cos(turn) 0; 0 0 1];
  X = Rt' * (Y(:, 1:500) - shift) + 0.01 * (rand(3, 500) - 0.5);
  X = [X, 8 * rand(3, 20) - 4];
  th = 0.1;
  bounds = [0 1.5; -1 0; -0.2 0.2];
  [R0, t0, count0] = surnel_register(X', Y', th, 'TranslationBounds', bounds, 'Refine', false, ...
                                     'GridStep', 0);
  [R, t, count, info] = surnel_register(X', Y', th, 'TranslationBounds', bounds, 'GridStep', 0);
  angle = atan2(R(2, 1), R(1, 1));
  angle0 = atan2(R0(2, 1), R0(1, 1));
  where = sprintf('refine: t (%.4f, %.4f, %.4f), angle %.5f; search t (%.4f, %.4f, %.4f), angle %.5f', ...
                  t, angle, t0, angle0);
  assert(norm(t - shift) < 0.25 * th && norm(t - shift) < norm(t0 - shift), '%s', where);
  assert(abs(angle - turn) < 0.3 * pi / 180, '%s', where);
  assert(count <= info.certificate, '%s: count %d, certificate %d', where, count, ...
         info.certificate);
  assert(info.search_count == count0, '%s: search_count %d', where, info.search_count);
  assert(isequal(info.T, [R, t; 0 0 0 1]), '%s: T', where);
  P = R * X + t;
  d2 = min(sum(P.^2, 1)' + sum(Y.^2, 1) - 2 * (P' * Y), [], 2);
  assert(isequal(info.matched, d2 <= th^2) && count == nnz(info.matched), '%s: matched', where);
  assert(abs(info.rmse - sqrt(mean(max(d2(d2 <= th^2), 0)))) < 1e-9, '%s: rmse %g', where, ...
         info.rmse);
  % A fixed height stays fixed; NaN rows of A count in INFO.matched.
  fixed = [bounds(1:2, :); 0.05 0.05];
  A_nan = [X(:, 1:10), [NaN; 0; 0], X(:, 11:end)]';
  [R, t, count, info] = surnel_register(A_nan, Y', th, 'TranslationBounds', fixed);
  assert(t(3) == 0.05, 'refine: the fixed height moved to %.17g', t(3));
  assert(numel(info.matched) == size(A_nan, 1) && ~info.matched(11), 'refine: matched rows');
  assert(nnz(info.matched) == count, 'refine: %d matched, count %d', nnz(info.matched), count);
  % GridStep thins both sets for the search as surnel_grid_thin's rule
  % says; the count is that of every point at the pose returned.
  step = 0.3;
  [~, keep_X] = unique(floor(X' / step), 'rows', 'first');
  [~, keep_Y] = unique(floor(Y' / step), 'rows', 'first');
  [Rg, tg, count, got] = surnel_register(X', Y', th, 'TranslationBounds', bounds, ...
                                         'GridStep', step, 'Refine', false);
  [~, ~, ~, want] = surnel_register(X(:, sort(keep_X))', Y(:, sort(keep_Y))', th, ...
                                    'TranslationBounds', bounds, 'GridStep', 0, 'Refine', false);
  assert(isequal([got.search_count, got.certificate, got.points, got.angle], ...
                 [want.search_count, want.certificate, want.points, want.angle]), ...
         'GridStep: search count %d, by hand %d', got.search_count, want.search_count);
  assert(isequal(got.points_counted, [size(X, 2), size(Y, 2)]), 'GridStep: points counted');
  assert(count >= count_near(Rg * X + tg, Y, th * (1 - 1e-9)) && ...
         count <= count_near(Rg * X + tg, Y, th * (1 + 1e-9)), ...
         'GridStep: count %d over every point', count);
end

function check_option_errors()
  A = [1 0 0; 0 2 1; -1 1 0];
  B = A + [0.3 0 0];
  ok = [-1 1; -1 1; 0 0];
  cases = {
    % arguments after A, B, th; identifier
    {}, 'surnel:translationBoundsMissing'
    {'Resolution', 0.1}, 'surnel:translationBoundsMissing'
    {'TranslationBounds', [-1 1; -1 1]}, 'surnel:translationBounds'
    {'TranslationBounds', ok'}, 'surnel:translationBounds'
    {'TranslationBounds', 'wide'}, 'surnel:translationBounds'
    {'TranslationBounds', ok + 1i}, 'surnel:translationBounds'
    {'TranslationBounds', [-1 1; -Inf 1; 0 0]}, 'surnel:translationBoundsFinite'
    {'TranslationBounds', [-1 1; -1 1; NaN 0]}, 'surnel:translationBoundsFinite'
    {'TranslationBounds', [-1e308 1e308; -1 1; 0 0]}, 'surnel:translationBoundsFinite'
    {'TranslationBounds', [-1 1; 1 -1; 0 0]}, 'surnel:translationBoundsOrder'
    {'TranslationBounds', ok, 'Resolution', 0}, 'surnel:resolution'
    {'TranslationBounds', ok, 'Resolution', -1}, 'surnel:resolution'
    {'TranslationBounds', ok, 'Resolution', Inf}, 'surnel:resolution'
    {'TranslationBounds', ok, 'Resolution', NaN}, 'surnel:resolution'
    {'TranslationBounds', ok, 'Resolution', [0.1 0.2]}, 'surnel:resolution'
    {'TranslationBounds', ok, 'Gap', -1}, 'surnel:count'
    {'TranslationBounds', ok, 'Gap', 0.5}, 'surnel:count'
    {'TranslationBounds', ok, 'Search', 'fast'}, 'surnel:search'
    {'TranslationBounds', ok, 'Threads', 0}, 'surnel:threads'
    {'TranslationBounds', ok, 'Threads', 2.5}, 'surnel:threads'
    {'TranslationBounds', ok, 'Threads', [1 2]}, 'surnel:threads'
    {'TranslationBounds', ok, 'Threads', 'all'}, 'surnel:threads'
    {'TranslationBounds', ok, 'UseParallel', 2}, 'surnel:useParallel'
    {'TranslationBounds', ok, 'TimeLimit', -1}, 'surnel:timeLimit'
    {'TranslationBounds', ok, 'TimeLimit', NaN}, 'surnel:timeLimit'
    {'TranslationBounds', ok, 'TimeLimit', [1 2]}, 'surnel:timeLimit'
    {'TranslationBounds', ok, 'TimeLimit', true}, 'surnel:timeLimit'
    {'TranslationBounds', ok, 'HeightRange', [1 0]}, 'surnel:heightRange'
    {'TranslationBounds', ok, 'HeightRange', [0 NaN]}, 'surnel:heightRange'
    {'TranslationBounds', ok, 'HeightRange', 1}, 'surnel:heightRange'
    {'TranslationBounds', ok, 'Resolution', 1e-12}, 'surnel:resolution'
    {'TranslationBounds', ok, 'Verbose', 'yes'}, 'surnel:verbose'
    {'TranslationBounds', ok, 'Refine', 2}, 'surnel:refine'
    {'TranslationBounds', ok, 'Refine', 'no'}, 'surnel:refine'
    {'TranslationBounds', ok, 'GridStep', -1}, 'surnel:gridStep'
    {'TranslationBounds', ok, 'GridStep', [0.1 0.1]}, 'surnel:gridStep'
    {'TranslationBounds', ok, 'Bounds', ok}, 'surnel:unknownOption'
    {'TranslationBounds', ok, 'Gap'}, 'surnel:optionPairs'
    {'TranslationBounds', ok, 3, 4}, 'surnel:optionPairs'
  };
  for k = 1:size(cases, 1)
    [args, id] = cases{k, :};
    expect_error(id, sprintf('options case %d', k), A, B, 0.1, args{:});
  end
  expect_error('surnel:threshold', 'th 0', A, B, 0, 'TranslationBounds', ok);
  expect_error('surnel:threshold', 'th NaN', A, B, NaN, 'TranslationBounds', ok);
  expect_error('surnel:pointsSize', 'A 3 x 2', A(:, 1:2), B, 0.1, 'TranslationBounds', ok);
  expect_error('surnel:pointsType', 'B int', A, int32(B), 0.1, 'TranslationBounds', ok);
  expect_error('surnel:notEnoughInputs', 'two arguments', A, B);
end

function expect_error(id, where, varargin)
  try
    surnel_register(varargin{:});
  catch err
    assert(strcmp(err.identifier, id), '%s: error %s (%s), expected %s', where, ...
           err.identifier, err.message, id);
    return;
  end
  error('%s: no error, expected %s', where, id);
end

% N x 3 double, the same in single, as an organised M x N x 3 scan with
% NaN pixels, and with NaN rows: the same result (the points are exact in
% single).
function check_input_forms()
  rand('state', 99);
  A = round(64 * (4 * rand(12, 3) - 2)) / 64;
  turn = 0.5;
  R = [cos(turn) -sin(turn) 0; sin(turn) cos(turn) 0; 0 0 1];
  B = round(64 * (A * R' + [0.25 -0.5 0.125])) / 64;
  bounds = [-1 1; -1 1; 0 0.25];
  expected = cell(1, 3);
  [expected{:}] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds, 'Resolution', 0.05);
  organised = cat(3, reshape([A(:, 1); NaN; NaN], 7, 2), reshape([A(:, 2); 0; NaN], 7, 2), ...
                  reshape([A(:, 3); NaN; 0], 7, 2));
  forms = {single(A), B; organised, B; [A; NaN 0 0], [B; 0 Inf 0]; A, single(B)};
  for k = 1:size(forms, 1)
    got = cell(1, 3);
    [got{:}] = surnel_register(forms{k, 1}, forms{k, 2}, 0.1, 'TranslationBounds', bounds, ...
                               'Resolution', 0.05);
    assert(isequal(got, expected), 'input form %d: count %d, expected %d', k, got{3}, ...
           expected{3});
  end
  assert(expected{3} == 12, 'input forms: count %d of 12', expected{3});
end

% The same result on one thread and on several, on scenes that take many
% rounds of boxes.
function check_threads()
  for seed = 1:3
    rand('state', 100 + seed);
    Y = [8 * rand(2, 300) - 4; 2 * rand(1, 300)];
    turn = 2 * pi * rand();
    shift = [2 * rand(2, 1) - 1; 0.2 * rand() - 0.1];
    R = [cos(turn) -sin(turn) 0; sin(turn) cos(turn) 0; 0 0 1];
    X = R' * (Y(:, 1:250) - shift) + 0.05 * (rand(3, 250) - 0.5);
    % Strays, points B did not see: without them the pose matching every
    % point is found at once and nearly every box is ruled out with it.
    X(:, 201:250) = [8 * rand(2, 50) - 4; 2 * rand(1, 50)];
    bounds = [-1.5 1.5; -1.5 1.5; -0.2 0.2];
    one = cell(1, 4);
    several = cell(1, 4);
    [one{:}] = surnel_register(X', Y', 0.1, 'TranslationBounds', bounds, 'Threads', 1);
    [several{:}] = surnel_register(X', Y', 0.1, 'TranslationBounds', bounds, 'Threads', 5);
    one{4} = rmfield(one{4}, {'seconds', 'threads'});
    several{4} = rmfield(several{4}, {'seconds', 'threads'});
    assert(isequal(one, several), 'seed %d: 1 thread count %d, 5 threads %d', seed, one{3}, ...
           several{3});
    assert(one{4}.boxes > 100, 'seed %d: only %d boxes', seed, one{4}.boxes);
    % 'UseParallel', false, kept from the interpreted search, is one thread.
    [~, ~, ~, serial] = surnel_register(X', Y', 0.1, 'TranslationBounds', bounds, ...
                                        'UseParallel', false, 'Threads', 5);
    assert(serial.threads, 1);
    assert(norm(one{2} - shift) < 0.2, 'seed %d: t off by %.3f', seed, norm(one{2} - shift));
  end
end
