% The help of surnel_refine, read beside the MEX file, lists every message
% the gateway has (its %!test blocks run in test_blocks).
function test_refine_help()
  where = which('surnel_refine');
  assert(numel(where) > 4 && strcmp(where(end-3:end), '.mex'), ...
         'surnel_refine resolves to %s, not the MEX file', where);
  help_text = evalc('help surnel_refine');
  source = fileread(fullfile(fileparts(fileparts(fileparts(mfilename('fullpath')))), 'src', ...
                             'surnel_refine.cpp'));
  messages = regexp(source, 'mexErrMsgTxt\("([^"]+)"\)', 'tokens');
  constants = regexp(source, 'char k(?:OutOfMemory|Interrupted)\[\] =\s*"([^"]+)"', 'tokens');
  messages = [messages, constants];
  assert(numel(messages) >= 10, 'found %d messages in the gateway', numel(messages));
  for k = 1:numel(messages)
    assert(~isempty(strfind(help_text, messages{k}{1})), 'help surnel_refine lacks "%s"', ...
           messages{k}{1});
  end
end
