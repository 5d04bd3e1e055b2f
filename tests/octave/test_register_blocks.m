% The %!test and %!error blocks of matlab/surnel_register.m, run as
% `test surnel_register` would, and those of surnel_translation.m against
% the MEX file beside its help; that help names every identifier the
% gateway raises.
function test_register_blocks()
  cleanup = matlab_on_path(); %#ok<NASGU>
  for name = {'surnel_register', 'surnel_translation'}
    log = [tempname() '.log'];
    fid = fopen(log, 'w');
    [passed, total] = test(name{1}, 'quiet', fid);
    fclose(fid);
    text = fileread(log);
    delete(log);
    assert(total > 0 && passed == total, 'test %s: %d of %d passed\n%s', name{1}, passed, ...
           total, text);
  end
  where = which('surnel_translation');
  assert(numel(where) > 4 && strcmp(where(end-3:end), '.mex'), ...
         'surnel_translation resolves to %s, not the MEX file', where);
  help_text = evalc('help surnel_translation');
  source = fileread(fullfile(fileparts(fileparts(fileparts(mfilename('fullpath')))), 'src', ...
                             'surnel_translation.cpp'));
  ids = unique(regexp(source, '"(surnel:\w+)"', 'match'));
  assert(numel(ids) >= 5, 'found %d identifiers in the gateway', numel(ids));
  for k = 1:numel(ids)
    assert(~isempty(strfind(help_text, ids{k}(2:end-1))), 'help surnel_translation lacks %s', ...
           ids{k});
  end
end
