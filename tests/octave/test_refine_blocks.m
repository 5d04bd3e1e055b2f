% The %!test and %!error blocks of surnel_refine.m, run against the MEX
% file beside it, as `test surnel_refine` runs them; its help lists every
% message the gateway has.
function test_refine_blocks()
  where = which('surnel_refine');
  assert(numel(where) > 4 && strcmp(where(end-3:end), '.mex'), ...
         'surnel_refine resolves to %s, not the MEX file', where);
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_refine', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_refine: %d of %d passed\n%s', passed, ...
         total, text);
  help_text = evalc('help surnel_refine');
  source = fileread(fullfile(fileparts(fileparts(fileparts(mfilename('fullpath')))), 'src', ...
                             'surnel_refine.cpp'));
  % A message may be split into adjacent literals: they are joined.
  messages = regexp(source, 'mexErrMsgTxt\(((?:\s*"[^"]*")+)\)', 'tokens');
  for k = 1:numel(messages)
    messages{k}{1} = regexprep(messages{k}{1}, '"\s*"|^\s*"|"$', '');
  end
  constants = regexp(source, 'char k(?:OutOfMemory|Interrupted)\[\] =\s*"([^"]+)"', 'tokens');
  messages = [messages, constants];
  assert(numel(messages) >= 10, 'found %d messages in the gateway', numel(messages));
  for k = 1:numel(messages)
    assert(~isempty(strfind(help_text, messages{k}{1})), 'help surnel_refine lacks "%s"', ...
           messages{k}{1});
  end
end
