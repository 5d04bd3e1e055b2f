% The %!test and %!error blocks of every function that has them, each run
% as `test NAME` runs them, one row of the table per function:
%   mex      the help text beside the MEX file of the current folder,
%            which NAME must resolve to
%   matlab   matlab/NAME.m, with matlab/ at the end of the path (so the
%            MEX files of the current folder still win)
%   private  matlab/private/NAME.m, run from that folder (the only place
%            its functions are seen), the current folder on the path
function test_blocks()
  table = {
    'surnel',             'mex'
    'surnel_refine',      'mex'
    'surnel_translation', 'mex'
    'surnel_align',       'matlab'
    'surnel_register',    'matlab'
    'surnel_courtyard',   'matlab'
    'surnel_survey',      'matlab'
    'surnel_write',       'matlab'
    'surnel_grid_thin',   'private'
    'surnel_finish_pose', 'private'
    'surnel_pose_graph',  'private'
    'surnel_drop_origin', 'private'
    'surnel_check_scale', 'private'
    'surnel_stop_reason', 'private'
    'surnel_show_limits', 'private'
    'surnel_align_search', 'private'
    'surnel_up_frame',    'private'
    'surnel_level',       'private'
    'surnel_turn_onto_z', 'private'
    'surnel_uniform',     'private'
    'surnel_check_output', 'private'
    'surnel_check_search', 'private'
  };
  failures = {};
  for row = 1:size(table, 1)
    message = run_blocks(table{row, 1}, table{row, 2});
    if ~isempty(message)
      failures{end + 1} = message; %#ok<AGROW>
    end
  end
  assert(isempty(failures), '%s', strjoin(failures, '\n'));
end

% '' when every block of name passed, else what failed.
function message = run_blocks(name, where)
  here = fileparts(mfilename('fullpath'));
  matlab = fullfile(fileparts(fileparts(here)), 'matlab');
  back = pwd();
  switch where
    case 'mex'
      found = which(name);
      if numel(found) < 4 || ~strcmp(found(end-3:end), '.mex')
        message = sprintf('%s resolves to %s, not the MEX file', name, found);
        return;
      end
    case 'matlab'
      addpath(matlab, '-end');
      restore = onCleanup(@() rmpath(matlab)); %#ok<NASGU>
    case 'private'
      addpath(back);
      cd(fullfile(matlab, 'private'));
      restore = onCleanup(@() cd(back)); %#ok<NASGU>
    otherwise
      error('test_blocks: unknown place %s', where);
  end
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test(name, 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  message = '';
  if total == 0 || passed ~= total
    message = sprintf('test %s: %d of %d passed\n%s', name, passed, total, text);
  end
end
