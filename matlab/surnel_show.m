function [file, matched] = surnel_show(A, B, R, t, th, varargin)
%SURNEL_SHOW  Picture of an alignment: both clouds from above, before and after.
%   SURNEL_SHOW(A, B, R, T, TH) draws the point clouds A and B seen from
%   above (x right, y up) side by side: on the left as they are, on the
%   right with every point a of A moved to R * a + T, the pose that
%   surnel_align (R, with T zero) or surnel_register (R and T) returns.
%   The points of A that lie within TH of some point of B after the move
%   are marked (green, the others blue; B in orange), and the right view is
%   titled with their count and the pose (angle of R about z, T). The
%   count is taken over every point of A and of B used (finite, within
%   'HeightRange', not at the origin), whatever 'Limits' draws, as
%   surnel_register counts COUNT (surnel_align too unless its 'GridStep'
%   thinned the clouds); the title says so.
%
%   SURNEL_SHOW(A, B, R) and SURNEL_SHOW(A, B, R, T) leave out TH: nothing
%   is marked and the title gives the pose alone. T defaults to zero (the
%   case of surnel_align); T = [] is zero too.
%
%   FILE = SURNEL_SHOW(...) returns the file written, or '' when the
%   picture went to the screen.
%   [FILE, MATCHED] = SURNEL_SHOW(...) also returns a logical column, one
%   entry per point of A (per row of an N x 3 list, per pixel of an
%   organised scan taken column by column), true for the points marked as
%   matched; all false without TH.
%
%   A, B   point clouds as surnel_align takes them: N x 3 or M x N x 3
%          arrays of single or double coordinates (in MATLAB also
%          pointCloud objects); points with NaN or Inf are left out.
%   R      3 x 3 rotation matrix (R' * R = I, det(R) = 1, to 1e-6), such as
%          the turn about z surnel_align returns.
%   T      3-vector, the translation (default zero).
%   TH     positive scalar, the distance threshold of the search.
%
%   Options, as name-value pairs:
%     'Picture'    where the picture goes:
%                    'auto'    (default) to the screen when there is a
%                              display, otherwise into surnel_show.png in
%                              the current folder;
%                    'screen'  to a figure window;
%                    FILE      into exactly the file FILE, in the format
%                              its extension names (.png, .jpg or .jpeg,
%                              .pdf, .svg, .eps), PNG for any other name;
%                              its folder must exist;
%                    'none'    nowhere: only FILE ('') and MATCHED are
%                              returned.
%     'MaxPoints'  the most points of each cloud drawn (default 200000):
%                  a larger cloud is drawn with every k-th point, so that
%                  the figure stays quick. The count and MATCHED use every
%                  point all the same.
%     'Limits'     the part of the scene drawn, seen from above: a box
%                  [xmin xmax ymin ymax], or [x y r] for the disc of radius
%                  r about (x, y); [] (default) draws the whole extent. On a
%                  scan 80 m across the right pose and a wrong one look
%                  alike; drawn within about 12 m of the scanner, with the
%                  ground left out, they differ plainly. Each view draws
%                  the points that lie there in it (A moved, on the right).
%     'HeightRange' [zmin zmax], as in the search: only the points of A and
%                  of B whose z lies in that band, each in its own frame,
%                  are drawn and counted; [] (default) keeps all.
%     'KeepOrigin' false (default): the points at exactly (0, 0, 0) (rays
%                  with no return) are left out, as the searches leave
%                  them out; true keeps them.
%
%   The matched points are those surnel_align and surnel_register report
%   (INFO.matched): each moved point of A with a point of B within TH, by
%   a nearest-neighbour search in the MEX file surnel_refine.
%
%   Examples
%     [R, count] = surnel_align(A, B, 0.05);
%     surnel_show(A, B, R, [], 0.05)                   % the title: count
%
%     [R, t] = surnel_register(A, B, 0.1, 'TranslationBounds', bounds);
%     surnel_show(A, B, R, t, 0.1, 'Picture', 'pose.png')
%
%   Errors (identifiers)
%     surnel:notEnoughInputs  fewer than three arguments
%     surnel:rotation         R is not a real 3 x 3 rotation matrix
%     surnel:translation      T is not a real, finite 3-vector
%     surnel:threshold        TH is not a positive, finite real scalar
%     surnel:picture          'Picture' is not 'auto', 'screen', 'none'
%                             or a file name
%     surnel:pictureFolder    the folder of the file does not exist
%     surnel:pictureWrite     the file could not be written
%     surnel:limits, surnel:heightRange, surnel:keepOrigin
%                             'Limits', 'HeightRange', 'KeepOrigin'
%     surnel:maxPoints        'MaxPoints' is not a whole number above 0
%     surnel:pointsType, surnel:pointsComplex, surnel:pointsSize
%                             A or B is not a point cloud
%     surnel:optionPairs, surnel:unknownOption   malformed options
%
%   See also SURNEL_ALIGN, SURNEL_REGISTER, SURNEL_READ, EXAMPLE_SURNEL.

if nargin < 3
  error('surnel:notEnoughInputs', ...
        'surnel_show needs the two clouds and the rotation: surnel_show(A, B, R, t, th).');
end
if nargin < 4
  t = [];
end
if nargin < 5
  th = [];
end
% The cheap checks first: a bad argument fails before a large cloud is
% converted.
if ~isnumeric(R) || ~isreal(R) || ~isequal(size(R), [3 3]) || ~all(isfinite(R(:)))
  error('surnel:rotation', ...
        'R must be a real, finite 3 x 3 matrix: the rotation surnel_align returns.');
end
R = double(full(R));
if norm(R' * R - eye(3)) > 1e-6 || det(R) < 0
  error('surnel:rotation', ...
        ['R is not a rotation (R'' * R is not the identity, or det(R) is not 1): pass ' ...
         'the R surnel_align or surnel_register returns, not a scaled or mirrored matrix.']);
end
if isempty(t) && isnumeric(t)
  t = zeros(3, 1);
end
if ~isnumeric(t) || ~isreal(t) || numel(t) ~= 3 || ~all(isfinite(t(:)))
  error('surnel:translation', ...
        't must be a real, finite 3-vector (the translation surnel_register returns), or [].');
end
t = double(full(t(:)));
if ~(isnumeric(th) && isempty(th))
  th = surnel_check_threshold(th, 'th');
end
options = surnel_options(struct('Picture', 'auto', 'MaxPoints', 200000, 'Limits', [], ...
                                'HeightRange', [], 'KeepOrigin', false), varargin);
picture = options.Picture;
if isa(picture, 'string') && isscalar(picture)
  picture = char(picture);  % MATLAB's string scalars
end
if ~ischar(picture) || size(picture, 1) ~= 1 || isempty(picture)
  error('surnel:picture', ...
        '''Picture'' must be ''auto'', ''screen'', ''none'' or the name of a picture file.');
end
if ~any(strcmp(picture, {'auto', 'screen', 'none'}))
  surnel_picture_file(picture);  % checks the folder alone
end
region = surnel_show_limits(options.Limits);
surnel_height_band(zeros(3, 0), options.HeightRange);
surnel_drop_origin(zeros(3, 0), options.KeepOrigin);
most = options.MaxPoints;
if ~isnumeric(most) || ~isscalar(most) || ~isreal(most) || ~(most >= 1) || most ~= fix(most)
  error('surnel:maxPoints', ...
        '''MaxPoints'' must be a whole number of points above 0 (the most drawn per cloud).');
end

[X, used] = surnel_points(A, 'A');
Y = surnel_points(B, 'B');
[X, kept] = surnel_height_band(X, options.HeightRange);
used(used) = kept;
Y = surnel_height_band(Y, options.HeightRange);
[X, kept] = surnel_drop_origin(X, options.KeepOrigin);
used(used) = kept;
Y = surnel_drop_origin(Y, options.KeepOrigin);
moved = bsxfun(@plus, R * X, t);
matched = false(numel(used), 1);
if isempty(th)
  near = false(1, size(X, 2));
else
  % The points already moved: no turn or shift left to apply.
  pose = surnel_finish_pose(moved, Y, th, 0, zeros(3, 1), false, false);
  near = pose.matched;
  matched(used) = near;
end

file = '';
if strcmp(picture, 'none')
  return;
end
angle = mod(atan2(R(2, 1), R(1, 1)), 2 * pi);
% One line: gnuplot, Octave's toolkit without a display, takes no more.
pose = sprintf('%.4f rad, t = (%.2f, %.2f, %.2f)', angle, t);
if isempty(th)
  after = ['after: ' pose];
else
  after = sprintf('after: %d of all %d points of A within %g of B; %s', nnz(near), ...
                  numel(near), th, pose);
end

[figure_handle, on_screen, picture] = surnel_picture_figure(picture, 'surnel_show.png', ...
                                                       [100 100 1200 620]);
% Every k-th point is drawn; the whole extent, or 'Limits', sets the axes.
[limits, inside_x, inside_moved, inside_y] = surnel_show_limits(region, X, moved, Y);
pick_x = false(1, size(X, 2));
pick_x(1:max(1, ceil(size(X, 2) / most)):end) = true;
pick_y = false(1, size(Y, 2));
pick_y(1:max(1, ceil(size(Y, 2) / most)):end) = true;
orange = [0.85 0.33 0.10];
blue = [0 0.45 0.74];
green = [0.13 0.55 0.13];
for k = 1:2
  subplot(1, 2, k);
  % Each group is drawn, and named in the legend, only when it holds
  % points.
  handles = {};
  labels = {};
  [handles, labels] = draw(Y(:, pick_y & inside_y), orange, 'B', handles, labels);
  hold on;
  if k == 1
    [handles, labels] = draw(X(:, pick_x & inside_x), blue, 'A', handles, labels);
    heading = 'before: A and B as given';
  else
    shown = pick_x & inside_moved;
    if isempty(th)
      [handles, labels] = draw(moved(:, shown), blue, 'A moved', handles, labels);
    else
      [handles, labels] = draw(moved(:, shown & ~near), blue, 'A moved, not matched', ...
                               handles, labels);
      [handles, labels] = draw(moved(:, shown & near), green, 'A moved, matched', ...
                               handles, labels);
    end
    heading = after;
  end
  % B's origin: the scanner, for scans in its own frame.
  plot(0, 0, 'k+', 'markersize', 12, 'linewidth', 2);
  hold off;
  axis equal;
  axis(limits);
  ylabel('y');
  if ~isempty(handles)
    legend([handles{:}], labels, 'location', 'southoutside', 'orientation', 'horizontal');
  end
  title(heading);
end
if ~on_screen
  surnel_picture_file(picture, figure_handle);
  file = picture;
end
end

% Draws the points (columns of P) from above in COLOUR, if there are any,
% and adds the line and its LABEL to the legend's lists.
function [handles, labels] = draw(P, colour, label, handles, labels)
  if isempty(P)
    return;
  end
  % A cell: MATLAB's graphics objects do not go into a double array.
  handles{end + 1} = plot(P(1, :), P(2, :), '.', 'color', colour, 'markersize', 3);
  labels{end + 1} = label;
end

%!test
%! % Which points match, without a picture: the moved points within th.
%! A = [0 0 0; 1 0 0; 5 5 5];
%! B = [0 1 0; 10 10 10];
%! R = [0 -1 0; 1 0 0; 0 0 1];   % a quarter turn
%! [file, matched] = surnel_show(A, B, R, [0 0 0], 0.1, 'Picture', 'none');
%! assert(file, '');
%! assert(matched, [false; true; false]);

%!error <rotation> surnel_show([1 2 3], [1 2 3], eye(2))
%!error <not a rotation> surnel_show([1 2 3], [1 2 3], 2 * eye(3))
%!error <not a rotation> surnel_show([1 2 3], [1 2 3], diag([1 1 -1]))
%!error <translation> surnel_show([1 2 3], [1 2 3], eye(3), [1 2])

%!demo
%! % Two walls seen from two spots 0.5 m apart, the second scanner turned
%! % by 0.3 rad: the known pose, drawn before and after.
%! s = linspace(0, 1, 300)';
%! A = [[8 * s - 4, 3 + 0 * s; 4 + 0 * s, 6 * s - 3], repmat(1, 600, 1)];
%! a = 0.3;
%! R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
%! B = (R * A' + [0.5; 0; 0])';
%! surnel_show(A, B, R, [0.5 0 0], 0.05);
