% Two scans of the courtyard of surnel_courtyard from spots 3.3 m apart,
% the second scanner turned by 0.7 rad and 0.21 m higher: surnel_register
% finds the offset within th and the turn within half a degree (its answer
% is a cell centre up to th from the true offset, and a turn of 0.3 degrees
% moves a wall 15 m away by 0.08 m), with the bounds around it free in all
% three axes and with the height fixed at the known value; Search 'plain'
% gives the same answer as the match lists. The certificate is never below
% what turning A at the true offset reaches, counted point by point over a
% fine set of angles.
function test_register_outdoor()
  cleanup = matlab_on_path(); %#ok<NASGU>
  true_angle = 0.7;
  true_t = [2.7; -1.9; 0.21];
  [A, B] = surnel_courtyard('Angle', true_angle, 'Translation', true_t, 'Grid', [360 8], ...
                            'Layout', 'list');
  th = 0.1;
  cases = {
    % bounds, search
    [2.3 3.1; -2.3 -1.6; 0.1 0.3], 'matchlist'
    [2.3 3.1; -2.3 -1.6; 0.21 0.21], 'matchlist'
    [2.3 3.1; -2.3 -1.6; 0.21 0.21], 'plain'
  };
  results = cell(size(cases, 1), 1);
  for k = 1:size(cases, 1)
    [bounds, search] = cases{k, :};
    [R, t, count, info] = surnel_register(A, B, th, 'TranslationBounds', bounds, ...
                                          'Search', search);
    angle = atan2(R(2, 1), R(1, 1));
    turn_error = abs(angle - true_angle) * 180 / pi;
    where = sprintf('case %d (%s, %d x %d points)', k, search, size(A, 1), size(B, 1));
    assert(norm(t - true_t) <= th, '%s: t = (%.3f, %.3f, %.3f), %.3f m off', where, t, ...
           norm(t - true_t));
    assert(turn_error <= 0.5, '%s: angle %.5f rad, %.3f degrees off', where, angle, turn_error);
    assert(all(bounds(:, 1) <= t & t <= bounds(:, 2)), '%s: t outside the bounds', where);
    assert(abs(info.angle - mod(angle, 2 * pi)) < 1e-12, '%s: info.angle %.17g', where, ...
           info.angle);
    assert(info.certificate >= count, '%s: certificate %d below the count %d', where, ...
           info.certificate, count);
    % The count is reached: that many points of A, moved, lie within th of B
    % (a hair of slack for the single-precision angle ends).
    reached = count_within((R * A' + t)', B, th * (1 + 1e-6) + 1e-6);
    assert(reached >= count, '%s: %d points within th, count %d', where, reached, count);
    if bounds(3, 1) == bounds(3, 2)
      assert(t(3) == bounds(3, 1), '%s: the fixed height moved to %.17g', where, t(3));
    end
    if k == 1
      best = 0;
      for a = true_angle + (-0.5:0.025:0.5) * pi / 180
        turn = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
        best = max(best, count_within((turn * A' + true_t)', B, th * (1 - 1e-6)));
      end
      assert(info.certificate >= best, '%s: certificate %d, %d points reached at the true pose', ...
             where, info.certificate, best);
    end
    results{k} = {R, t, count, info.certificate};
  end
  assert(isequal(results{2}, results{3}), 'plain and match-list searches differ');
end

% How many rows of P have a row of Q within th.
function count = count_within(P, Q, th)
  count = 0;
  for i = 1:size(P, 1)
    near = abs(Q(:, 1) - P(i, 1)) <= th;
    count = count + any(sum((Q(near, :) - P(i, :)).^2, 2) <= th^2);
  end
end
