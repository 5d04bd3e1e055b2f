% The demo of matlab/surnel_align.m, drawn by surnel_show (its %!test
% blocks run in test_blocks).
function test_surnel_align()
  cleanup = matlab_on_path(); %#ok<NASGU>
  % The demo draws both clouds with surnel_show: without a display into
  % surnel_show.png in the current folder, on a display in a figure.
  folder = tempname();
  mkdir(folder);
  here = pwd;
  back = onCleanup(@() leave(here, folder)); %#ok<NASGU>
  cd(folder);
  warning('off', 'Octave:gnuplot-graphics');
  set(0, 'defaultfigurevisible', 'off');
  restore = onCleanup(@() set(0, 'defaultfigurevisible', 'on')); %#ok<NASGU>
  close all;
  evalc('demo(''surnel_align'', 1)');
  if have_window_system()
    figures = get(0, 'children');
    assert(~isempty(figures), 'the demo drew nothing');
    axes_drawn = findobj(figures(1), 'type', 'axes', '-not', 'tag', 'legend');
    assert(numel(axes_drawn) == 2, 'the demo drew %d axes, not before and after', ...
           numel(axes_drawn));
  else
    fid = fopen(fullfile(folder, 'surnel_show.png'), 'r');
    assert(fid >= 0, 'the demo wrote no surnel_show.png');
    magic = fread(fid, 8, 'uint8=>double')';
    fclose(fid);
    assert(isequal(magic, [137 80 78 71 13 10 26 10]), 'surnel_show.png is not a PNG file');
  end
  close all;
end

function leave(here, folder)
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
