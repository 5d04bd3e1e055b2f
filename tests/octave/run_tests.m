% Runs every test_*.m beside this file in the current Octave; the caller
% puts the extension on the path. Exits non-zero when any test fails.
function run_tests()
  here = fileparts(mfilename('fullpath'));
  addpath(here);
  files = dir(fullfile(here, 'test_*.m'));
  failed = 0;
  for k = 1:numel(files)
    name = files(k).name(1:end-2);
    try
      feval(name);
      printf('PASS %s\n', name);
    catch err
      failed = failed + 1;
      printf('FAIL %s: %s\n', name, err.message);
    end
  end
  printf('%d passed, %d failed\n', numel(files) - failed, failed);
  if failed > 0
    exit(1);
  end
end
