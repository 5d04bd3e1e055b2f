% The %!test and %!error blocks of matlab/surnel_register.m, run as
% `test surnel_register` would.
function test_register_blocks()
  cleanup = matlab_on_path(); %#ok<NASGU>
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_register', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_register: %d of %d passed\n%s', passed, ...
         total, text);
end
