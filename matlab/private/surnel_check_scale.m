function surnel_check_scale(X, Y, th)
%SURNEL_CHECK_SCALE  A warning when a threshold is far beyond the clouds' scale.
%   SURNEL_CHECK_SCALE(X, Y, TH) takes the clouds a search is about to use
%   (3 x n and 3 x m doubles) and its threshold, and warns when TH cannot
%   be what was meant:
%     surnel:thresholdExtent   TH is over half the extent of a cloud (the
%                              longest side of its bounding box): nearly
%                              every point then matches under any pose;
%     surnel:thresholdSpacing  TH is over 20 times the typical spacing of
%                              the points of Y (the median distance from
%                              up to 64 of them, spread over the cloud, to
%                              their nearest other point): the search is
%                              slow and the pose blurred; one to two times
%                              the spacing is the usual choice.
%   Clouds of fewer than two points are left alone.
%
%   Example (from a function in the folder above this one)
%     [gx, gy] = meshgrid(0:0.1:2);
%     Y = [gx(:)'; gy(:)'; zeros(1, numel(gx))];
%     surnel_check_scale(Y, Y, 5)   % warns: th over half the extent
%
%   See also SURNEL_CHECK_THRESHOLD.

extent = 0;
for P = {X, Y}
  if size(P{1}, 2) >= 2
    extent = max(extent, max(max(P{1}, [], 2) - min(P{1}, [], 2)));
  end
end
if extent > 0 && th > extent / 2
  warning('surnel:thresholdExtent', ...
          ['th %g is over half the extent of the clouds (%g): nearly every point matches ' ...
           'under any pose. th is a distance in the unit of the points, one to two times ' ...
           'their spacing.'], th, extent);
  return;
end
m = size(Y, 2);
if m < 2
  return;
end
picks = unique(round(linspace(1, m, min(m, 64))));
nearest = zeros(1, numel(picks));
for k = 1:numel(picks)
  d2 = sum((Y - Y(:, picks(k))).^2, 1);
  d2(picks(k)) = Inf;
  nearest(k) = sqrt(min(d2));
end
spacing = median(nearest);
if spacing > 0 && th > 20 * spacing
  warning('surnel:thresholdSpacing', ...
          ['th %g is %.0f times the typical spacing of the points of B (%g): the search ' ...
           'is slow and the pose blurred. One to two times the spacing is the usual ' ...
           'choice.'], th, th / spacing, spacing);
end
end

%!test
%! [gx, gy] = meshgrid(0:0.1:10);
%! Y = [gx(:)'; gy(:)'; zeros(1, numel(gx))];
%! warning('error', 'surnel:thresholdExtent', 'local');
%! warning('error', 'surnel:thresholdSpacing', 'local');
%! surnel_check_scale(Y, Y, 0.15);   % no warning
%! surnel_check_scale(zeros(3, 1), zeros(3, 0), 100);
%! ids = {};
%! for th = [6, 3]
%!   try
%!     surnel_check_scale(Y, Y, th);
%!     ids{end + 1} = '';
%!   catch err
%!     ids{end + 1} = err.identifier;
%!   end
%! end
%! assert(ids, {'surnel:thresholdExtent', 'surnel:thresholdSpacing'});
