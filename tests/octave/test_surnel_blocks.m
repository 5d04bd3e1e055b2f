% The %!test and %!error blocks of surnel.m, run against the MEX file
% beside it, as `test surnel` runs them.
function test_surnel_blocks()
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel: %d of %d passed\n%s', passed, total, text);
end
