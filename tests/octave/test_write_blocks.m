% The %!test and %!error blocks of matlab/surnel_write.m, run as
% `test surnel_write` would.
function test_write_blocks()
  cleanup = matlab_on_path(); %#ok<NASGU>
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_write', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_write: %d of %d passed\n%s', passed, ...
         total, text);
end
