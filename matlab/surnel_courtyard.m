function [scan1, scan2, pose] = surnel_courtyard(varargin)
%SURNEL_COURTYARD  Two simulated laser scans of a courtyard and the pose between them.
%   [SCAN1, SCAN2, POSE] = SURNEL_COURTYARD simulates a scanner standing
%   1.8 m above the ground in a courtyard (the walls x = 14, x = -11, y = 9
%   and y = -16, up to 4 m above the scanner, and six poles of radius
%   0.15 m, 4.8 m tall) and the two scans it takes. SCAN1 is taken at the
%   origin; SCAN2 by a scanner at the pose POSE from it, each in its own
%   scanner's frame. POSE is a struct with the fields
%     angle  the turn about z, radians;
%     R      [cos(angle) -sin(angle) 0; sin(angle) cos(angle) 0; 0 0 1];
%     t      a 3 x 1 translation;
%   such that a point w of SCAN1's frame appears in SCAN2's at R * w + t:
%   turning SCAN1 by angle and moving it by t lays it onto SCAN2. With a
%   'Roll' or 'Pitch', R is the whole rotation between the two tilted
%   scanners' frames (angle then is the turn about the vertical alone),
%   and POSE also has tilt1 and tilt2, each scanner's tilt as a rotation:
%   a point v of its own frame is tilt * v in its level frame.
%
%   Each scan is organised, ELEVATIONS x AZIMUTHS x 3 (x, y and z along
%   the third dimension), with NaN where a ray returned nothing: beyond
%   60 m, or in the blind sector behind the scanner (azimuths from 150 to
%   210 degrees in its own frame). Azimuths cover the full circle, SCAN2's
%   shifted by 0.37 of a step; elevations run from -24 to 6 degrees. Every
%   range has 1 cm of Gaussian noise, and stray returns (dust, a
%   passer-by) replace a few hits anywhere in the courtyard, 300 per
%   900 x 16 rays. The random numbers come from the minimal standard
%   generator (Park and Miller), which is exact in doubles, so MATLAB and
%   Octave build the same scans.
%
%   Options, as name-value pairs:
%     'Angle'        the turn of POSE, radians (default 2)
%     'Translation'  the translation of POSE, 3 numbers (default [0 0 0]);
%                    the courtyard stays where it is, so a scanner moved
%                    far sees little of what the first one saw
%     'Grid'         [AZIMUTHS ELEVATIONS], the rays of one scan (default
%                    [900 16])
%     'Seed'         the generator's seed, a whole number from 1 to
%                    2147483646 (default 20240611)
%     'Layout'       'grid' (default) for the organised scans above, or
%                    'list' for N x 3 arrays of the rays that hit
%                    something, in scan order (azimuth by azimuth, each
%                    from the lowest elevation up)
%     'Roll', 'Pitch'  [scan1 scan2] (a scalar for both), radians (default
%                    0): each scanner tilted about its own x axis by roll,
%                    then about y by pitch (tilt = Ry(pitch) * Rx(roll)), as
%                    a hand-held scanner or a vehicle on a slope; its rays
%                    and its points in its own, tilted frame
%     'Slope'        [gx gy] (default [0 0]): the ground's rise per metre
%                    along x and y of SCAN1's level frame (the ground is
%                    z = -1.8 + gx * x + gy * y; the walls and poles stay
%                    vertical)
%     'Scene'        'poles' (default): the walls and poles above, or
%                    'built': what scans of a built area see besides, with
%                    little repeated: six square pillars (0.6 m across,
%                    3.5 m tall), four parked cars (4.4 x 1.8 x 1.5 m
%                    boxes, turned every way), five trees (a trunk of
%                    radius 0.15 m and a round crown of radius 1.2 to 1.8 m)
%
%   Example
%     [scan1, scan2, pose] = surnel_courtyard('Angle', 0.5);
%     [R, count, angle] = surnel_align(scan1, scan2, 0.08);
%     angle - pose.angle    % a few milliradians at most
%
%   See also EXAMPLE_SURNEL, SURNEL_ALIGN, SURNEL_REGISTER.

defaults = struct('Angle', 2.0, 'Translation', [0; 0; 0], 'Grid', [900 16], ...
                  'Seed', 20240611, 'Layout', 'grid', 'Roll', 0, 'Pitch', 0, 'Slope', [0 0], ...
                  'Scene', 'poles');
options = surnel_options(defaults, varargin);
turn = options.Angle;
if ~isnumeric(turn) || ~isscalar(turn) || ~isreal(turn) || ~isfinite(turn)
  error('surnel:angle', '''Angle'' must be a finite real scalar, in radians.');
end
t = options.Translation;
if ~isnumeric(t) || numel(t) ~= 3 || ~isreal(t) || ~all(isfinite(t(:)))
  error('surnel:translation', '''Translation'' must be 3 finite real numbers.');
end
grid = options.Grid;
if ~isnumeric(grid) || numel(grid) ~= 2 || ~isreal(grid) || any(~isfinite(grid)) || ...
   any(grid < 1) || any(grid ~= fix(grid))
  error('surnel:grid', ...
        '''Grid'' must be [AZIMUTHS ELEVATIONS], two whole numbers of rays of at least 1.');
end
seed = options.Seed;
if ~isnumeric(seed) || ~isscalar(seed) || ~isreal(seed) || ~isfinite(seed) || ...
   seed ~= fix(seed) || seed < 1 || seed > 2147483646
  error('surnel:seed', '''Seed'' must be a whole number from 1 to 2147483646.');
end
layout = options.Layout;
if isa(layout, 'string') && isscalar(layout)
  layout = char(layout);  % MATLAB's string scalars
end
if ~ischar(layout) || ~any(strcmpi(layout, {'grid', 'list'}))
  error('surnel:layout', '''Layout'' must be ''grid'' or ''list''.');
end

[tilt1, tilt2, slope] = tilt_options(options);
built = built_scene(options.Scene);
turn = double(turn);
t = double(t(:));
seed = double(seed);
c = cos(turn);
s = sin(turn);
pose = struct('angle', turn, 'R', [c -s 0; s c 0; 0 0 1], 't', t);
if ~isequal(tilt1, eye(3)) || ~isequal(tilt2, eye(3))
  pose.R = tilt2' * pose.R * tilt1;
  pose.t = tilt2' * t;
  pose.tilt1 = tilt1;
  pose.tilt2 = tilt2;
end
[scan1, seed] = simulate_scan(0.0, [0; 0; 0], 0.0, double(grid), seed, tilt1, slope, built);
[scan2, seed] = simulate_scan(turn, t, 0.37, double(grid), seed, tilt2, slope, built); %#ok<ASGLU>
if strcmpi(layout, 'list')
  scan1 = as_list(scan1);
  scan2 = as_list(scan2);
end
end

% One scan by a scanner at the pose (turn, t) from the first, in its own
% frame: it stands at -R' * t and is turned by turn, so its ray of own
% azimuth a points along the world azimuth a - turn; a world point w comes
% out at R * w + t. phase shifts its rays by that part of one azimuth step.
% tilt turns the scanner's own frame into its level one; slope is the
% ground's; built adds the pillars, cars and trees of the built area.
% Returns the organised scan, elevations x azimuths x 3.
function [P, seed] = simulate_scan(turn, t, phase, grid, seed, tilt, slope, built)
  step = (360 / grid(1)) * pi / 180;
  azimuth = ((0:grid(1) - 1) + phase) * step;  % in the scanner's own frame
  if grid(2) == 1
    elevation = -24 * pi / 180;
  else
    elevation = (-24 + 30 * (0:grid(2) - 1) / (grid(2) - 1)) * pi / 180;
  end
  [A, E] = meshgrid(azimuth, elevation);
  A = A(:)';
  E = E(:)';
  world = A - turn;
  d = [cos(E) .* cos(world); cos(E) .* sin(world); sin(E)];
  c = cos(turn);
  s = sin(turn);
  R = [c -s 0; s c 0; 0 0 1];
  tilted = ~isequal(tilt, eye(3));
  if tilted
    d = R' * tilt * R * d;  % the rays of the tilted scanner, in the world
  end
  moved = any(t ~= 0);
  origin = zeros(3, 1);
  if moved
    origin = -(R' * t);
  end
  range = first_hit(origin, d, slope);
  if built
    range = min(range, built_hit(origin, d));  % NaN (no return) gives way to a hit
  end
  % The blind sector behind the scanner: no returns there.
  range(A > 150 * pi / 180 & A < 210 * pi / 180) = NaN;
  [noise, seed] = gaussian(seed, numel(range));
  range = range + 0.01 * noise;
  W = d .* [range; range; range];
  if moved
    W = W + origin;
  end
  % A few stray returns (dust, a passer-by) anywhere in the courtyard.
  hits = find(isfinite(range));
  strays = round(300 * numel(range) / (900 * 16));
  [u, seed] = surnel_uniform(seed, 4 * strays);
  u = reshape(u, 4, strays);
  if ~isempty(hits)
    stray = hits(1 + floor(u(1, :) * numel(hits)));
    W(:, stray) = [24 * u(2, :) - 11; 24 * u(3, :) - 15; 5 * u(4, :) - 1.8];
  end
  P = R * W;
  if moved
    P = P + t;
  end
  if tilted
    P = tilt' * P;
  end
  P = reshape(P.', numel(elevation), numel(azimuth), 3);
end

% Distance along each unit direction (columns of d) from origin to the
% first surface it meets; NaN beyond 60 m or when nothing is hit.
function range = first_hit(origin, d, slope)
  height = 1.8 + origin(3);  % the scanner above the ground
  top = 4.0 - origin(3);     % the walls' top, above the scanner
  range = inf(1, size(d, 2));
  % Ground.
  if any(slope ~= 0)
    % The plane z = -1.8 + gx * x + gy * y, from origin along d.
    below = height - slope(1) * origin(1) - slope(2) * origin(2);
    rate = slope(1) * d(1, :) + slope(2) * d(2, :) - d(3, :);
    down = rate > 0;
    range(down) = below ./ rate(down);
    % Walls and poles run on below: the ground in front hides that part.
    height = Inf;
  else
    down = d(3, :) < 0;
    range(down) = -height ./ d(3, down);
  end
  % Walls: the planes x = 14, x = -11, y = 9 and y = -16.
  walls = [1 14; 1 -11; 2 9; 2 -16];
  for k = 1:size(walls, 1)
    along = d(walls(k, 1), :);
    tw = (walls(k, 2) - origin(walls(k, 1))) ./ along;
    z = tw .* d(3, :);
    hit = tw > 0 & z <= top & z >= -height;
    range(hit) = min(range(hit), tw(hit));
  end
  % Poles: vertical cylinders of radius 0.15 m, 4.8 m tall.
  poles = [4 3; -5 6; 7 -6; -3 -8; 10 5; -8 -2];
  for k = 1:size(poles, 1)
    cx = poles(k, 1) - origin(1);
    cy = poles(k, 2) - origin(2);
    a = d(1, :).^2 + d(2, :).^2;
    b = d(1, :) * cx + d(2, :) * cy;
    disc = b.^2 - a * (cx^2 + cy^2 - 0.15^2);
    tp = (b - sqrt(max(disc, 0))) ./ a;
    z = tp .* d(3, :);
    hit = disc >= 0 & tp > 0 & z <= 3.0 - origin(3) & z >= -height;
    range(hit) = min(range(hit), tp(hit));
  end
  range(range > 60) = NaN;
  range(isinf(range)) = NaN;
end

% The tilts of the two scanners (Ry(pitch) * Rx(roll)) and the ground's
% slope, checked.
function [tilt1, tilt2, slope] = tilt_options(options)
  roll = options.Roll;
  pitch = options.Pitch;
  if ~isnumeric(roll) || ~isreal(roll) || ~any(numel(roll) == [1 2]) || ...
     ~all(isfinite(roll(:))) || ~isnumeric(pitch) || ~isreal(pitch) || ...
     ~any(numel(pitch) == [1 2]) || ~all(isfinite(pitch(:)))
    error('surnel:tilt', ...
          '''Roll'' and ''Pitch'' must be 1 or 2 finite real numbers (radians): [scan1 scan2].');
  end
  roll = double(roll(:)') .* [1 1];
  pitch = double(pitch(:)') .* [1 1];
  slope = options.Slope;
  if ~isnumeric(slope) || ~isreal(slope) || numel(slope) ~= 2 || ~all(isfinite(slope(:)))
    error('surnel:slope', '''Slope'' must be [gx gy], the ground''s rise per metre along x and y.');
  end
  slope = double(slope(:)');
  tilts = cell(1, 2);
  for k = 1:2
    cr = cos(roll(k));
    sr = sin(roll(k));
    cp = cos(pitch(k));
    sp = sin(pitch(k));
    tilts{k} = [cp 0 sp; 0 1 0; -sp 0 cp] * [1 0 0; 0 cr -sr; 0 sr cr];
    if roll(k) == 0 && pitch(k) == 0
      tilts{k} = eye(3);
    end
  end
  tilt1 = tilts{1};
  tilt2 = tilts{2};
end

% Whether 'Scene' asks for the built area.
function built = built_scene(scene)
  if isa(scene, 'string') && isscalar(scene)
    scene = char(scene);
  end
  if ~ischar(scene) || ~any(strcmpi(scene, {'poles', 'built'}))
    error('surnel:scene', '''Scene'' must be ''poles'' or ''built''.');
  end
  built = strcmpi(scene, 'built');
end

% Distance along each unit direction (columns of d) from origin to the
% first pillar, car or tree of the built area; Inf when none is hit (the
% ground lies 1.8 m below the first scanner).
function range = built_hit(origin, d)
  ground = -1.8 - origin(3);
  range = inf(1, size(d, 2));
  % Square pillars, 0.6 m across, 3.5 m tall.
  pillars = [2 -4; -6 -11; 11 -12; -9 5; 6 7; 12 0];
  for k = 1:size(pillars, 1)
    range = min(range, box_hit(origin, d, [pillars(k, :) - 0.3, -1.8; pillars(k, :) + 0.3, 1.7], 0));
  end
  % Parked cars: boxes 4.4 x 1.8 x 1.5 m, each turned about its centre.
  cars = [-3 -3 0.3; 8 -9 1.2; -7 -6 2.0; 3 5 -0.4];
  for k = 1:size(cars, 1)
    range = min(range, box_hit(origin, d, [cars(k, 1:2) - [2.2 0.9], -1.8; ...
                                          cars(k, 1:2) + [2.2 0.9], -0.3], cars(k, 3)));
  end
  % Trees: a trunk up to 1 m below the crown, and the round crown.
  trees = [-8 -13 1.5; 9 3 1.8; -2 7 1.2; 5 -13 1.4; -9 1 1.6];
  for k = 1:size(trees, 1)
    centre = [trees(k, 1:2) - origin(1:2)', 1.2 - origin(3)];
    r = trees(k, 3);
    b = centre * d;
    disc = b.^2 - (centre * centre' - r^2);
    ts = b - sqrt(max(disc, 0));
    hit = disc >= 0 & ts > 0;
    range(hit) = min(range(hit), ts(hit));
    a = d(1, :).^2 + d(2, :).^2;
    bt = d(1, :) * centre(1) + d(2, :) * centre(2);
    disc = bt.^2 - a * (centre(1)^2 + centre(2)^2 - 0.15^2);
    tt = (bt - sqrt(max(disc, 0))) ./ a;
    z = tt .* d(3, :);
    hit = disc >= 0 & tt > 0 & z >= ground & z <= centre(3) - r + 0.2;
    range(hit) = min(range(hit), tt(hit));
  end
end

% Distance along each direction from origin to a box [lo; hi] (x, y, z in
% the world) turned by yaw about its vertical axis; Inf when missed.
function range = box_hit(origin, d, box, yaw)
  middle = (box(1, :) + box(2, :)) / 2;
  c = cos(yaw);
  s = sin(yaw);
  Q = [c s 0; -s c 0; 0 0 1];  % world to the box's own frame
  o = Q * (origin - middle');
  v = Q * d;
  half = (box(2, :) - box(1, :))' / 2;
  near = -inf(1, size(d, 2));
  far = inf(1, size(d, 2));
  for k = 1:3
    t1 = (-half(k) - o(k)) ./ v(k, :);
    t2 = (half(k) - o(k)) ./ v(k, :);
    near = max(near, min(t1, t2));
    far = min(far, max(t1, t2));
  end
  range = inf(1, size(d, 2));
  hit = near <= far & near > 0;
  range(hit) = near(hit);
end

% The rays of an organised scan that hit something, one row each, in scan
% order.
function L = as_list(P)
  L = reshape(P, [], 3);
  L = L(all(isfinite(L), 2), :);
end

% Standard normal numbers by the Box-Muller transform.
function [g, seed] = gaussian(seed, count)
  pairs = ceil(count / 2);
  [u, seed] = surnel_uniform(seed, 2 * pairs);
  r = sqrt(-2 * log(u(1:2:end)));
  g = [r .* cos(2 * pi * u(2:2:end)), r .* sin(2 * pi * u(2:2:end))];
  g = g(1:count);
end

%!test
%! % Every point lies on a surface of the courtyard, within the range noise,
%! % but for the stray returns; scan 2 moved back by the pose as well.
%! [A, B, pose] = surnel_courtyard('Grid', [180 6], 'Angle', 0.7, ...
%!                                 'Translation', [2.7 -1.9 0.21], 'Layout', 'list');
%! W = {A', pose.R' * (B' - pose.t)};
%! strays = round(300 * 180 * 6 / (900 * 16));
%! for k = 1:2
%!   P = W{k};
%!   ground = abs(P(3, :) + 1.8);
%!   wall = min(abs([P(1, :) - 14; P(1, :) + 11; P(2, :) - 9; P(2, :) + 16]), [], 1);
%!   centres = [4 3; -5 6; 7 -6; -3 -8; 10 5; -8 -2]';
%!   pole = inf(1, size(P, 2));
%!   for c = centres
%!     pole = min(pole, abs(hypot(P(1, :) - c(1), P(2, :) - c(2)) - 0.15));
%!   end
%!   off = nnz(min([ground; wall; pole], [], 1) > 0.06);
%!   assert(off <= strays, 'scan %d: %d points off every surface', k, off);
%!   assert(size(P, 2) > 0.6 * 180 * 6, 'scan %d: only %d points', k, size(P, 2));
%! end
%! assert(isequal(pose.R, [cos(0.7) -sin(0.7) 0; sin(0.7) cos(0.7) 0; 0 0 1]));
%! assert(isequal(pose.t, [2.7; -1.9; 0.21]) && pose.angle == 0.7);

%!test
%! % Organised scans: NaN in the blind sector and where nothing is hit; the
%! % list holds their finite rows in scan order. The same seed draws the
%! % same scans, another seed others.
%! [A, B] = surnel_courtyard('Grid', [90 4]);
%! assert(isequal(size(A), [4 90 3]) && isequal(size(B), [4 90 3]));
%! blind = (0:89) * 4 > 150 & (0:89) * 4 < 210;
%! assert(all(all(isnan(A(:, blind, :)))));
%! [LA, LB] = surnel_courtyard('Grid', [90 4], 'Layout', 'list');
%! FA = reshape(A, [], 3);
%! assert(isequal(LA, FA(all(isfinite(FA), 2), :)));
%! FB = reshape(B, [], 3);
%! assert(isequal(LB, FB(all(isfinite(FB), 2), :)));
%! % Each ray comes back along its own azimuth in its scanner's frame, the
%! % second scan's shifted by 0.37 of a step; the strays alone may not.
%! scans = {A, B};
%! phases = [0 0.37];
%! for k = 1:2
%!   S = scans{k};
%!   own = repmat(((0:89) + phases(k)) * 4 * pi / 180, 4, 1);
%!   seen = atan2(S(:, :, 2), S(:, :, 1));
%!   off = nnz(abs(mod(seen - own + pi, 2 * pi) - pi) > 1e-9 & isfinite(seen));
%!   assert(off <= round(300 * 360 / (900 * 16)), 'scan %d: %d rays off their azimuth', k, off);
%! end
%! [A2, B2] = surnel_courtyard('Grid', [90 4], 'Seed', 7);
%! assert(isequaln(isnan(A2), isnan(A)) && ~isequaln(A2, A) && ~isequaln(B2, B));

%!test
%! % Tilted scanners on sloped ground: each scan, turned level by its tilt
%! % (and scan 2 moved back by the pose), lies on the courtyard's surfaces;
%! % the pose is a rotation that maps scan 1's frame onto scan 2's.
%! [A, B, pose] = surnel_courtyard('Grid', [180 8], 'Angle', 0.7, ...
%!                                 'Translation', [2.7 -1.9 0.21], 'Roll', [0.1 -0.2], ...
%!                                 'Pitch', [0.05 0.15], 'Slope', [0.03 -0.02], 'Layout', 'list');
%! assert(pose.R' * pose.R, eye(3), 1e-12);
%! assert(det(pose.R), 1, 1e-12);
%! W = {pose.tilt1 * A', pose.tilt1 * (pose.R' * (B' - pose.t))};
%! strays = round(300 * 180 * 8 / (900 * 16));
%! for k = 1:2
%!   P = W{k};
%!   ground = abs(P(3, :) - (-1.8 + 0.03 * P(1, :) - 0.02 * P(2, :)));
%!   wall = min(abs([P(1, :) - 14; P(1, :) + 11; P(2, :) - 9; P(2, :) + 16]), [], 1);
%!   pole = inf(1, size(P, 2));
%!   for c = [4 3; -5 6; 7 -6; -3 -8; 10 5; -8 -2]'
%!     pole = min(pole, abs(hypot(P(1, :) - c(1), P(2, :) - c(2)) - 0.15));
%!   end
%!   off = nnz(min([ground; wall; pole], [], 1) > 0.06);
%!   assert(off <= strays, 'scan %d: %d points off every surface', k, off);
%! end
%! % A positive roll lifts the scanner's own y axis, a positive pitch
%! % lowers its x axis (the right-hand rule about x, then about y).
%! assert(pose.tilt1(:, 2), [sin(0.05) * sin(0.1); cos(0.1); sin(0.1) * cos(0.05)], 1e-12);
%! assert(pose.tilt1(3, 1), -sin(0.05), 1e-12);

%!demo
%! % Both scans from above, each in its own scanner's frame: the second
%! % scanner stands 2.2 m away and is turned by 2 rad.
%! [scan1, scan2] = surnel_courtyard('Translation', [2 -1 0]);
%! A = reshape(scan1, [], 3);
%! B = reshape(scan2, [], 3);
%! plot(A(:, 1), A(:, 2), '.', B(:, 1), B(:, 2), '.', 'markersize', 3);
%! axis equal;
%! legend('scan 1', 'scan 2');
%! title('surnel\_courtyard: two scans, each in its own frame');

%!error <Angle> surnel_courtyard('Angle', [1 2])
%!error <Translation> surnel_courtyard('Translation', [1 2])
%!error <Grid> surnel_courtyard('Grid', [900 0])
%!error <Seed> surnel_courtyard('Seed', 0)
%!error <Layout> surnel_courtyard('Layout', 'cube')
%!error <Scene> surnel_courtyard('Scene', 'forest')

%!test
%! % The built area: more of each scan off the walls and the ground (on
%! % pillars, cars and trees) than in the courtyard of poles, the same rays.
%! [A, ~] = surnel_courtyard('Grid', [180 8], 'Layout', 'list');
%! [C, ~] = surnel_courtyard('Grid', [180 8], 'Layout', 'list', 'Scene', 'built');
%! off = @(P) nnz(abs(P(:, 3) + 1.8) > 0.06 & min(abs([P(:, 1) - 14, P(:, 1) + 11, ...
%!                P(:, 2) - 9, P(:, 2) + 16]), [], 2) > 0.06);
%! assert(off(C) > off(A) + 50);
%!error <Unknown option> surnel_courtyard('Turn', 1)
%!error id=surnel:tilt surnel_courtyard('Roll', [1 2 3])
%!error id=surnel:slope surnel_courtyard('Slope', 1)
