% The %!test blocks of matlab/surnel_align.m (run as `test surnel_align`
% would), and its demo drawn off screen.
function test_surnel_align()
  cleanup = matlab_on_path(); %#ok<NASGU>
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_align', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_align: %d of %d passed\n%s', passed, ...
         total, text);

  % The demo draws both clouds; off screen it must still run through.
  warning('off', 'Octave:gnuplot-graphics');
  set(0, 'defaultfigurevisible', 'off');
  restore = onCleanup(@() set(0, 'defaultfigurevisible', 'on'));
  close all;
  evalc('demo(''surnel_align'', 1)');
  figures = get(0, 'children');
  assert(~isempty(figures), 'the demo drew nothing');
  axes_drawn = findobj(figures(1), 'type', 'axes');
  assert(numel(axes_drawn) == 2, 'the demo drew %d axes, not before and after', ...
         numel(axes_drawn));
  close all;
end
