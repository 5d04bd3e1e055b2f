% How the real host's values arrive: truncation and saturation of lwbnd
% and gap, empty point sets, the first element of longer arrays, and the
% inputs left as they were.
function test_inputs()
  % Three points, each matched near its own angle: best 1, first bound 3.
  X = [1 0 0; 0 2 1; -3 0 2]';
  Y = [0 1 0; 2 0 1; 3 0 2]';
  cases = {
    % lwbnd, gap, X, Y, count, angle (NaN: not checked)
    2.9, 0, X, Y, 2, pi                        % 2.9 arrives as 2
    0, 2.9, X, Y, 1, pi                        % gap 2: the search runs
    0, 3, X, Y, 0, pi                          % gap 3: it stops at once
    -2.9, 2, zeros(3, 0), zeros(3, 0), -2, pi  % -2.9 arrives as -2
    -2.9, 1.9, zeros(3, 0), zeros(3, 0), 0, pi
    Inf, 0, X, Y, 2147483647, pi
    1e300, 0, X, Y, 2147483647, pi
    -Inf, Inf, zeros(3, 0), zeros(3, 0), 0, pi
    -2147483647.5, Inf, zeros(3, 0), zeros(3, 0), -2147483647, pi
    0, -Inf, X, Y, 1, pi
    0, 0, zeros(3, 0), Y, 0, pi
    4, 0, X, zeros(3, 0), 4, pi
    0, 0, X, Y, 1, pi
  };
  for k = 1:size(cases, 1)
    [lwbnd, gap, P, Q, count, angle] = cases{k, :};
    for flag = [0 1]
      P0 = P;
      [c, a] = surnel(P, Q, 0.5, lwbnd, gap, flag);
      where = sprintf('case %d, flag %d', k, flag);
      assert(c == count, '%s: count %d, expected %d', where, c, count);
      assert(a == angle, '%s: angle %.17g, expected %.17g', where, a, angle);
      assert(isequal(P, P0), '%s: the first set changed', where);
      assert(isa(c, 'double') && isscalar(c) && isa(a, 'double') && isscalar(a), ...
             '%s: results are not double scalars', where);
    end
  end

  % Of longer arrays only the first element is read.
  [c0, a0] = surnel(X, Y, 0.5, 0, 0, 0);
  [c1, a1] = surnel(X, Y, [0.5 100], [0; 7], [0 NaN], [0 1]);
  assert(c1 == c0 && a1 == a0, 'first elements: %d, %g against %d, %g', c1, a1, c0, a0);

  % An infinite threshold matches every point, a negative one none.
  [c, a] = surnel(X, Y, Inf, 0, 0, 1);
  assert(c == 3, 'infinite threshold: %d', c);
  [c, a] = surnel(X, Y, -1, 0, 0, 1);
  assert(c == 0 && a == pi, 'negative threshold: %d, %g', c, a);
end
