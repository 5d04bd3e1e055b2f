% The C++ port of the scan simulator (bench/courtyard.h, which the
% benchmarks use) draws the scans of surnel_courtyard: on the example's
% grid and on a small one that rounds its stray count half up, the first
% scan bit for bit (a turn of 0 changes no coordinate), the second up to the
% rounding of Octave's matrix product, a few 1e-15 m.
function test_courtyard_port()
  cleanup = matlab_on_path(); %#ok<NASGU>
  here = fileparts(mfilename('fullpath'));
  root = fileparts(fileparts(here));
  out = tempname();
  mkdir(out);
  evalc(['mkoctfile(''--mex'', ''-I' fullfile(root, 'bench') ''', ''-o'', ''' ...
         fullfile(out, 'courtyard_port.mex') ''', ''' ...
         fullfile(here, 'courtyard', 'courtyard_port.cpp') ''')']);
  addpath(out);
  remove = onCleanup(@() remove_folder(out));
  grids = [900 16; 120 5];
  for k = 1:size(grids, 1)
    grid = grids(k, :);
    [X, Y] = courtyard_port(grid(1), grid(2));
    [A, B, pose] = surnel_courtyard('Grid', grid, 'Layout', 'list');
    assert(pose.angle == 2 && isequal(pose.t, [0; 0; 0]), 'the default pose changed');
    where = sprintf('grid %d x %d', grid);
    assert(isequal(size(X), [3 size(A, 1)]), '%s: %d and %d points in scan 1', where, ...
           size(X, 2), size(A, 1));
    assert(isequal(X, A'), '%s: scan 1 differs, by up to %g', where, max(max(abs(X - A'))));
    assert(isequal(size(Y), [3 size(B, 1)]), '%s: %d and %d points in scan 2', where, ...
           size(Y, 2), size(B, 1));
    difference = max(max(abs(Y - B')));
    assert(difference <= 1e-14, '%s: scan 2 differs by %g', where, difference);
  end
end

function remove_folder(folder)
  rmpath(folder);
  ask = confirm_recursive_rmdir(false);
  rmdir(folder, 's');
  confirm_recursive_rmdir(ask);
end
