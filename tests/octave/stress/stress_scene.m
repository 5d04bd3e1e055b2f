% A scan pair of n points per set for the stress runs: Y fills a box of
% 200 x 200 x 10, X is Y turned by -angle about z with noise well inside
% th = 0.05, and every fifth point of X is replaced by a random one. The
% rotation that brings X back onto Y is angle.
function [X, Y, angle] = stress_scene(n, seed)
  rand('state', seed);
  angle = 0.7;
  Y = [200 * rand(2, n) - 100; 10 * rand(1, n)];
  c = cos(angle);
  s = sin(angle);
  X = [c * Y(1, :) + s * Y(2, :); -s * Y(1, :) + c * Y(2, :); Y(3, :)];
  X = X + 0.01 * (rand(3, n) - 0.5);
  outliers = 5:5:n;
  X(:, outliers) = [200 * rand(2, numel(outliers)) - 100; 10 * rand(1, numel(outliers))];
end
