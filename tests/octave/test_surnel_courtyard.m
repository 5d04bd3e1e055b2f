% The %!test and %!error blocks of matlab/surnel_courtyard.m (run as
% `test surnel_courtyard` would).
function test_surnel_courtyard()
  cleanup = matlab_on_path(); %#ok<NASGU>
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_courtyard', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_courtyard: %d of %d passed\n%s', passed, ...
         total, text);
end
