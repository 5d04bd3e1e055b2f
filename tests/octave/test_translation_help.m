% The help of surnel_translation, read beside the MEX file, names every
% error identifier the gateway and its settings record raise, and every
% field of the record (its %!test blocks run in test_blocks).
function test_translation_help()
  where = which('surnel_translation');
  assert(numel(where) > 4 && strcmp(where(end-3:end), '.mex'), ...
         'surnel_translation resolves to %s, not the MEX file', where);
  help_text = evalc('help surnel_translation');
  src = fullfile(fileparts(fileparts(fileparts(mfilename('fullpath')))), 'src');
  source = [fileread(fullfile(src, 'surnel_translation.cpp')), ...
            fileread(fullfile(src, 'translation_settings.cpp'))];
  ids = unique(regexp(source, '"(surnel:\w+)"', 'match'));
  assert(numel(ids) >= 5, 'found %d identifiers in the gateway', numel(ids));
  for k = 1:numel(ids)
    assert(~isempty(strfind(help_text, ids{k}(2:end-1))), 'help surnel_translation lacks %s', ...
           ids{k});
  end
  fields = regexp(fileread(fullfile(src, 'translation_fields.h')), ...
                  'kSettingFields\[\] = \{([^}]*)\}', 'tokens', 'once');
  names = regexp(fields{1}, '"(\w+)"', 'tokens');
  assert(numel(names) >= 8, 'found %d fields of the settings record', numel(names));
  for k = 1:numel(names)
    assert(~isempty(regexp(help_text, ['\n\s*' names{k}{1} '\s'], 'once')), ...
           'help surnel_translation does not describe the field %s', names{k}{1});
  end
end
