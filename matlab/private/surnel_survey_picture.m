function file = surnel_survey_picture(scans, poses, report, th, picture)
%SURNEL_SURVEY_PICTURE  A survey from above: the scans, their scanners and the pairs.
%   FILE = SURNEL_SURVEY_PICTURE(SCANS, POSES, REPORT, TH, PICTURE) draws
%   every scan of SCANS (clouds or file names) moved by POSES into scan 1's
%   frame, seen from above as surnel_show draws pairs (x right, y up), each
%   scanner's position (the origin of its scan) as a numbered marker, the
%   accepted pairs of REPORT as green lines between their scanners and the
%   rejected ones as dashed red lines. PICTURE is 'screen', 'auto' (the
%   screen when there is a display, else surnel_survey.png in the current
%   folder) or a file, in the format its extension names (see
%   surnel_picture_file); FILE is the file written, '' for the screen.
%   Each scan is drawn with at most 20,000 of its points (every k-th).
%
%   See also SURNEL_SURVEY, SURNEL_SHOW.

[figure_handle, on_screen, picture] = surnel_picture_figure(picture, 'surnel_survey.png', ...
                                                       [100 100 900 800]);
hold on;
n = numel(scans);
linked = squeeze(all(all(isfinite(poses), 1), 2));
grey = [0.6 0.6 0.6];
for k = find(linked(:)).'
  scan = scans{k};
  if ischar(scan)
    scan = surnel_read(scan);
  end
  X = surnel_points(scan, 'scan');
  X = X(:, 1:max(1, ceil(size(X, 2) / 20000)):end);
  W = poses(1:3, 1:3, k) * X + poses(1:3, 4, k);
  plot(W(1, :), W(2, :), '.', 'color', grey, 'markersize', 2);
end
spots = reshape(poses(1:2, 4, :), 2, n);
handles = {};
labels = {};
green = [0.13 0.55 0.13];
red = [0.85 0.1 0.1];
for accepted = [true false]
  drawn = [];
  for e = 1:numel(report)
    r = report(e);
    if r.accepted ~= accepted || ~linked(r.i) || ~linked(r.j)
      continue;
    end
    if accepted
      drawn = plot(spots(1, [r.i r.j]), spots(2, [r.i r.j]), '-', 'color', green, 'linewidth', 1.5);
    else
      drawn = plot(spots(1, [r.i r.j]), spots(2, [r.i r.j]), '--', 'color', red, 'linewidth', 1.5);
    end
  end
  if ~isempty(drawn)
    handles{end + 1} = drawn; %#ok<AGROW>
    if accepted
      labels{end + 1} = 'pairs accepted'; %#ok<AGROW>
    else
      labels{end + 1} = 'pairs rejected'; %#ok<AGROW>
    end
  end
end
handles{end + 1} = plot(spots(1, linked), spots(2, linked), 'k+', 'markersize', 10, 'linewidth', 2);
labels{end + 1} = 'scanners';
for k = find(linked(:)).'
  text(spots(1, k) + th, spots(2, k) + th, sprintf('%d', k));
end
hold off;
axis equal;
xlabel('x');
ylabel('y');
legend([handles{:}], labels, 'location', 'southoutside', 'orientation', 'horizontal');
title(sprintf('survey: %d scans, %d of %d pairs accepted', nnz(linked), nnz([report.accepted]), ...
              numel(report)));
file = '';
if ~on_screen
  surnel_picture_file(picture, figure_handle);
  file = picture;
end
end
