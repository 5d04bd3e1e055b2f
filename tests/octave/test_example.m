% The example scan pair: both flags recover the known rotation with the
% same count and angle, and the points counted really lie near the second
% scan once the first is turned by the angle found.
function test_example()
  here = fileparts(mfilename('fullpath'));
  matlab = fullfile(fileparts(fileparts(here)), 'matlab');
  % At the end of the path, so that the MEX file still wins over the help
  % file in matlab/.
  addpath(matlab, '-end');
  cleanup = onCleanup(@() rmpath(matlab));
  r = example_surnel();
  assert(r.count(1) == r.count(2), 'counts %d and %d differ', r.count(1), r.count(2));
  assert(r.angle(1) == r.angle(2), 'angles %.17g and %.17g differ', r.angle(1), r.angle(2));
  assert(all(abs(r.error) < 0.01), 'angle %.6f is %.2e rad off %.6f', r.angle(1), ...
         r.error(1), r.true_angle);
  assert(r.count(1) > 0.6 * r.n, 'only %d of %d points matched', r.count(1), r.n);
  assert(abs(r.check - r.count(2)) <= 0.001 * r.count(2), ...
         '%d points lie near the second scan, the count is %d', r.check, r.count(2));
end
