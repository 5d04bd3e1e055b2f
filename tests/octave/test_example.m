% The example scan pair: both searches recover the known rotation with the
% same count and angle, the points counted really lie near the second scan
% once the first is turned by the angle found, and the drawing of it is
% written as a PNG file.
function test_example()
  cleanup = matlab_on_path(); %#ok<NASGU>
  picture = [tempname() '.png'];
  r = example_surnel('Picture', picture);
  assert(strcmp(r.picture, picture), 'the picture went to %s', r.picture);
  fid = fopen(picture, 'r');
  assert(fid >= 0, 'no picture at %s', picture);
  magic = fread(fid, 8, 'uint8=>double')';
  fclose(fid);
  delete(picture);
  assert(isequal(magic, [137 80 78 71 13 10 26 10]), 'the picture is not a PNG file');
  assert(r.count(1) == r.count(2), 'counts %d and %d differ', r.count(1), r.count(2));
  assert(r.angle(1) == r.angle(2), 'angles %.17g and %.17g differ', r.angle(1), r.angle(2));
  assert(all(abs(r.error) < 0.01), 'angle %.6f is %.2e rad off %.6f', r.angle(1), ...
         r.error(1), r.true_angle);
  assert(r.count(1) > 0.6 * r.n, 'only %d of %d points matched', r.count(1), r.n);
  assert(abs(r.check - r.count(2)) <= 0.001 * r.count(2), ...
         '%d points lie near the second scan, the count is %d', r.check, r.count(2));
end
