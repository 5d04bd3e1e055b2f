% One scan pair of n points per set (default 10^6) through the extension
% with each search variant: the call must return, find at least the
% unmoved points at the true angle, and both variants must agree.
function stress_large(n)
  if nargin < 1
    n = 1e6;
  end
  [X, Y, truth] = stress_scene(n, 1);
  th = 0.05;
  inliers = n - floor(n / 5);
  results = zeros(2, 2);
  for flag = [0 1]
    tic;
    [count, angle] = surnel(X, Y, th, 0, 0, flag);
    seconds = toc;
    printf('stress_large: n = %d, flag %d: count %d, angle %.17g, %.2f s\n', ...
           n, flag, count, angle, seconds);
    if count < inliers || count > n
      error('stress_large: count %d outside [%d, %d]', count, inliers, n);
    end
    if abs(angle - truth) > 1e-3
      error('stress_large: angle %.17g is not near %.17g', angle, truth);
    end
    results(flag + 1, :) = [count, angle];
  end
  if results(1, 1) != results(2, 1)
    error('stress_large: the two variants disagree: %d and %d', results(1, 1), results(2, 1));
  end
end
