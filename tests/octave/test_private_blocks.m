% The %!test blocks of the private helpers in matlab/private that have
% them, run from that folder (the only place their functions are seen)
% with the MEX files of the current folder on the path.
function test_private_blocks()
  here = fileparts(mfilename('fullpath'));
  private_dir = fullfile(fileparts(fileparts(here)), 'matlab', 'private');
  addpath(pwd());
  back = pwd();
  restore = onCleanup(@() cd(back));
  cd(private_dir);
  for name = {'surnel_grid_thin', 'surnel_finish_pose', 'surnel_up_frame', 'surnel_level'}
    log = [tempname() '.log'];
    fid = fopen(log, 'w');
    [passed, total] = test(name{1}, 'quiet', fid);
    fclose(fid);
    text = fileread(log);
    delete(log);
    assert(total > 0 && passed == total, 'test %s: %d of %d passed\n%s', name{1}, passed, ...
           total, text);
  end
end
