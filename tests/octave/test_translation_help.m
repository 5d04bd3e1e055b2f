% The help of surnel_translation, read beside the MEX file, names every
% error identifier the gateway raises (its %!test blocks run in
% test_blocks).
function test_translation_help()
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
