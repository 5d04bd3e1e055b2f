function result = example_surnel(varargin)
%EXAMPLE_SURNEL  Register a synthetic pair of laser scans with surnel_align.
%   EXAMPLE_SURNEL simulates a scanner standing in a courtyard (ground,
%   four walls, six poles) that takes two scans from the same place, turned
%   about the vertical axis between them by a known angle. Each scan is
%   organised (16 rows of elevation by 900 columns of azimuth, x, y and z
%   along the third dimension) with NaN where a ray returned nothing, as
%   scanners deliver them; each has range noise, a blind sector behind the
%   scanner (so the two overlap only in part) and a few stray returns. It
%   then asks surnel_align, with both searches, for the rotation that turns
%   the first scan onto the second, prints the count of matched points,
%   the angle and its error against the known angle, and draws the two
%   scans from above, before and after the turn, the matched points marked.
%
%   EXAMPLE_SURNEL('Picture', WHERE) says where the drawing goes:
%     'auto'    (default) on screen when there is a display, otherwise
%               into example_surnel.png in the current folder;
%     'screen'  on screen;
%     FILE      into the PNG file FILE;
%     'none'    not drawn.
%
%   RESULT = EXAMPLE_SURNEL(...) returns what it printed as a struct with
%   the fields true_angle, th, n, m, count, angle, error and seconds (these
%   four with one entry per search, 'plain' then 'matchlist'), check (the
%   points of scan 1 that, turned by the match-list search's angle, lie
%   within th of scan 2, counted directly), picture (the PNG written,
%   or '') and scan1 and scan2 (the two organised scans).
%
%   The scans come from surnel_courtyard, which MATLAB and Octave build
%   alike. Needs the surnel MEX file on the path (see build_surnel).
%
%   Example
%     r = example_surnel('Picture', 'none');
%     r.error     % within a few milliradians of the known turn
%
%   See also SURNEL_COURTYARD, SURNEL_ALIGN, SURNEL, BUILD_SURNEL.

options = surnel_options(struct('Picture', 'auto'), varargin);
picture = options.Picture;
if isa(picture, 'string') && isscalar(picture)
  picture = char(picture);  % MATLAB's string scalars
end
if ~ischar(picture) || size(picture, 1) ~= 1
  error('surnel:picture', ...
        '''Picture'' must be ''auto'', ''screen'', ''none'' or the name of a PNG file.');
end

% Two scans from one place, the scanner turned by 2 rad between them.
[scan1, scan2, pose] = surnel_courtyard();
true_angle = pose.angle;  % radians: turns scan 1 onto scan 2
th = 0.08;                % metres

fprintf('example_surnel: two scans from one place, the scanner turned by %.6f rad\n', ...
        true_angle);

searches = {'plain', 'matchlist'};
names = {'plain search', 'match-list search'};
count = zeros(1, 2);
angle = zeros(1, 2);
err = zeros(1, 2);
seconds = zeros(1, 2);
for k = 1:2
  % The organised scans go in as they are; surnel_align drops the rays
  % that returned nothing.
  [R, count(k), angle(k), info] = surnel_align(scan1, scan2, th, 'Search', searches{k});
  seconds(k) = info.seconds;
  if k == 1
    fprintf('  scan 1: %d points, scan 2: %d points, threshold %.2f m\n', ...
            info.points_A, info.points_B, th);
  end
  % The error as the shortest turn from the known angle, in (-pi, pi].
  err(k) = angle(k) - true_angle;
  err(k) = err(k) - 2 * pi * round(err(k) / (2 * pi));
  fprintf('  %s:%s count %d, angle %.6f rad, error %+.2e rad, %.2f s\n', names{k}, ...
          blanks(19 - numel(names{k})), count(k), angle(k), err(k), seconds(k));
end

% Turning scan 1 by the angle found and looking for a neighbour in scan 2
% within the threshold counts the matched points once more.
X = reshape(scan1, [], 3);
X = X(info.used_A, :).';
Y = reshape(scan2, [], 3);
Y = Y(info.used_B, :).';
turned = R * X;
matched = within(turned, Y, th);
check = nnz(matched);
fprintf('  check: %d points of scan 1, turned by the angle, lie within %.2f m of scan 2\n', ...
        check, th);

try
  written = draw(picture, X, Y, turned, matched, angle(2), count(2));
catch failure
  if ~strcmp(picture, 'auto')
    rethrow(failure);
  end
  % Left to itself the example still prints its results without graphics.
  warning('surnel:picture', 'example_surnel: no picture drawn (%s)', failure.message);
  written = '';
end
if ~isempty(written)
  fprintf('  picture: %s\n', written);
end

if nargout > 0
  result = struct('true_angle', true_angle, 'th', th, 'n', size(X, 2), ...
                  'm', size(Y, 2), 'count', count, 'angle', angle, 'error', err, ...
                  'seconds', seconds, 'check', check, 'picture', written);
  % The organised scans themselves, for trying other calls on them.
  result.scan1 = scan1;
  result.scan2 = scan2;
end
end

% Both scans from above, before and after the turn, the matched points of
% scan 1 marked; on screen or into a PNG file. Returns the file written,
% or ''.
function written = draw(picture, X, Y, turned, matched, angle, count)
  written = '';
  if strcmp(picture, 'none')
    return;
  end
  on_screen = strcmp(picture, 'screen') || (strcmp(picture, 'auto') && has_display());
  if ~on_screen && strcmp(picture, 'auto')
    picture = fullfile(pwd, 'example_surnel.png');
  end
  % octave-cli draws with gnuplot, which warns that it is the lesser
  % toolkit; it draws this well enough.
  warning('off', 'Octave:gnuplot-graphics');
  if on_screen
    figure_handle = figure();
  else
    figure_handle = figure('visible', 'off');
  end
  set(figure_handle, 'position', [100 100 1200 620]);
  unmatched = ~matched;
  views = {X, 'before: scan 1 as taken'; turned, ...
           sprintf('after: scan 1 turned by %.4f rad, %d points matched', angle, count)};
  for k = 1:2
    subplot(1, 2, k);
    P = views{k, 1};
    plot(Y(1, :), Y(2, :), '.', 'color', [0.85 0.33 0.10], 'markersize', 3);
    hold on;
    if k == 1
      plot(P(1, :), P(2, :), '.', 'color', [0 0.45 0.74], 'markersize', 3);
      legend('scan 2', 'scan 1', 'location', 'southoutside', 'orientation', 'horizontal');
    else
      plot(P(1, unmatched), P(2, unmatched), '.', 'color', [0 0.45 0.74], 'markersize', 3);
      plot(P(1, matched), P(2, matched), '.', 'color', [0.13 0.55 0.13], 'markersize', 3);
      legend('scan 2', 'scan 1, not matched', 'scan 1, matched', 'location', 'southoutside', ...
             'orientation', 'horizontal');
    end
    plot(0, 0, 'k+', 'markersize', 12, 'linewidth', 2);
    hold off;
    axis equal;
    axis([-22 22 -22 22]);
    ylabel('metres');
    title(views{k, 2});
  end
  if ~on_screen
    print(figure_handle, '-dpng', '-r100', picture);
    close(figure_handle);
    written = picture;
  end
end

% Whether figures can be shown: a window system in Octave, Java's
% graphics in MATLAB (neither with -nodisplay).
function yes = has_display()
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    yes = have_window_system();
  else
    yes = usejava('awt');
  end
end

% For each column of P, whether a column of Q lies within th.
function near = within(P, Q, th)
  near = false(1, size(P, 2));
  for i = 1:size(P, 2)
    close_in_x = abs(Q(1, :) - P(1, i)) <= th;
    near(i) = any(sum((Q(:, close_in_x) - P(:, i)).^2, 1) <= th^2);
  end
end
