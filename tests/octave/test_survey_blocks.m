% The %!test and %!error blocks of matlab/surnel_survey.m, run as
% `test surnel_survey` would.
function test_survey_blocks()
  cleanup = matlab_on_path(); %#ok<NASGU>
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_survey', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_survey: %d of %d passed\n%s', passed, ...
         total, text);
end
