function varargout = surnel_refine(varargin)
%SURNEL_REFINE  Points matched at a pose, and the pose refined by least squares.
%   [ANGLE, T, MATCHED, RMSE, ITERATIONS, R, PLANE_RMSE, COUNT0,
%   PLANE_RMSE0] = SURNEL_REFINE(X, Y, ANGLE0, T0, SETTINGS) takes the pose
%   (ANGLE0, T0) under which R * x + T0 lines up with Y, R = [cos(a)
%   -sin(a) 0; sin(a) cos(a) 0; 0 0 1] the turn about z by ANGLE0
%   (radians, counter-clockwise seen from +z), and returns the points of X matched there: those that land within
%   TH (distance <= TH) of some point of Y, each paired with the nearest
%   such point.
%
%   SETTINGS is a struct with the fields th (the threshold TH, required),
%   refine (REFINE, default 1), hold (HOLD, default 0) and threads
%   (THREADS, default up to 8, at most the cores); no others.
%
%   With REFINE nonzero the pose is refined by least squares, point to
%   plane: the normal of Y at each of its points is estimated once, from
%   its 10 nearest points of Y, and each step (one Gauss-Newton step,
%   linearised about the current pose) moves the pose towards the one that
%   puts every matched point on the tangent plane of Y at its pair (where
%   those points span no plane, onto the pair itself; the distance to the
%   pair itself also counts, with a weight of 1e-3, which fixes what no
%   plane fixes, such as a sliding along a floor). The points are
%   matched again at the new pose, and so on until a step moves no point of
%   X by more than 1e-9 * TH, the pairs change to those of an earlier
%   step (the steps go round a cycle), or 100 steps. Scans taken
%   from different spots sample a surface at different places; fitting the
%   distances to the surface rather than to the other scan's points keeps
%   the pose from being pulled towards that sampling. HOLD names the axes
%   of T that stay as in T0: one value for all three (nonzero: the angle
%   alone is refined) or one per axis (say [0 0 1] for a known height). The refined pose is returned
%   whatever it matches: its count can be a little below that at (ANGLE0,
%   T0), since on such scans the pose that matches the most points within
%   TH is itself off the true one by a fraction of TH. The nearest-point
%   queries of large sets (from 4,096 points of X or Y) are shared out to
%   THREADS threads (the calling thread among them; one per 2,048 points
%   at most); the results do not depend on them. A call that runs beside
%   others (a parfor, or surnel_survey with 'UseParallel') gives 1.
%
%   The whole rotation: ANGLE0 may be a 3 x 3 rotation R0 (R0 * x + T0
%   lines up with Y), and REFINE 2 refines all of it: each step is then a
%   small turn about any axis through the centre of the matched points
%   (through T when an axis of T is held), composed on the left, with the
%   same stops; with REFINE 1 and a rotation the turn is about the z axis
%   of Y alone, and R0's tilt is kept (R's third row stays R0's). On this
%   path ANGLE is the heading of R's x axis, atan2(R(2,1), R(1,1)), in
%   [0, 2*pi), and PLANE_RMSE is given without refinement too.
%
%   Arguments
%     X, Y      3 x n and 3 x m real double matrices, one point per
%               column, every coordinate finite: the set that moves and
%               the reference.
%     ANGLE0    the start angle in radians, finite, or a 3 x 3 rotation
%               (orthonormal to 1e-6, determinant +1).
%     T0        the start translation: 3 finite doubles.
%     SETTINGS  a 1 x 1 struct, the settings record:
%       th      TH, the distance threshold: a positive, finite double
%               scalar (required).
%       refine  REFINE, a double scalar: 0 (none), 1 (the yaw and T; the
%               default) or 2 (the whole rotation and T).
%       hold    HOLD, 1 or 3 doubles, 0 (refined) or nonzero (kept as in
%               T0): for all three axes of T, or for x, y and z (default
%               0).
%       threads THREADS, a whole number from 1 to 1024 as a double
%               scalar: the threads of the nearest-point queries (default
%               up to 8, at most the cores).
%
%   Results
%     ANGLE       the angle returned, in [0, 2*pi).
%     T           the translation returned, 3 x 1.
%     MATCHED     1 x n doubles, 1 for the points of X matched at the pose
%                 returned and 0 for the others.
%     RMSE        root mean square distance of the matched pairs (0 when
%                 none is matched).
%     ITERATIONS  the least-squares steps taken (0 without REFINE).
%     R           the rotation returned, 3 x 3 (on the path about z, the
%                 turn by ANGLE).
%     PLANE_RMSE  root mean square distance of the matched pairs along
%                 the normal of Y at the pair (point to point where Y has
%                 none): what the refinement brings down; 0 when nothing
%                 is matched, and on the path about z without REFINE.
%     COUNT0      the points of X matched at (ANGLE0, T0) itself.
%     PLANE_RMSE0 as PLANE_RMSE, at (ANGLE0, T0) itself, from the same
%                 k-d tree and normals (0 when nothing is matched there,
%                 and on the path about z without REFINE). With a rotation
%                 R0 the two are the count and PLANE_RMSE of the same call
%                 with REFINE 0: a caller that weighs the refined pose
%                 against its start needs no second call.%
%   Errors (messages; every check runs before any work). Each carries an
%   identifier: surnel:refineInput for the arguments (surnel:threads for
%   threads, as surnel_register's 'Threads'), surnel:outOfMemory
%   and surnel:interrupted (Ctrl-C) for the two last, surnel:failed for
%   any other failure.
%     Invalid number of output variables. Expected at most 9 LHS vars.
%     Invalid number of parameters. Expected 5 parameters.
%     Invalid input. Expected 3xn matrices
%     Input argument must be of type double.
%     Invalid input. Expected real, full (not sparse) 3xn matrices.
%     Invalid input. A point set may hold at most 2147483647 points.
%     Invalid input. Point coordinates must be finite (no NaN or Inf).
%     Invalid input. The start must be a real, finite double scalar (an angle in radians) or a 3 x 3 rotation matrix.
%     Invalid input. The translation t must be 3 real, finite doubles.
%     Invalid input. SETTINGS must be a 1 x 1 struct with the fields th, refine, hold, threads.
%     Invalid input. SETTINGS has a field '...' it does not know; its fields are th, refine, hold, threads.
%     Invalid input. SETTINGS lacks the field th, the distance threshold.
%     Invalid input. The threshold th must be a real, positive, finite double scalar.
%     Invalid input. refine must be a real double scalar: 0 (none), 1 (the yaw and t) or 2 (the whole rotation and t).
%     Invalid input. hold must be 1 or 3 real doubles (0 or 1): the axes of t kept as given.
%     Invalid input. threads must be a whole number from 1 to 1024: the threads of the nearest-point queries.
%     Out of memory. The point sets are too large for the memory available.
%     Interrupted by Ctrl-C.
%
%   SURNEL_ALIGN and SURNEL_REGISTER call it after their search (option
%   'Refine'); call it directly to finish a pose of your own. The nearest
%   neighbours (of the points and for the normals) come from a k-d tree of
%   Y (nanoflann), built once per call.
%
%   Example
%     X = [1 0 0; 0 2 1; -2 -1 0; 3 1 2]';
%     a = 0.3;
%     Y = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1] * X + [0.5; -0.2; 0];
%     settings = struct('th', 0.2, 'refine', 1, 'hold', 0);
%     [angle, t, matched] = surnel_refine(X, Y, 0.32, [0.45; -0.2; 0], settings)
%     % angle close to 0.3, t close to (0.5, -0.2, 0), all four matched
%
%   See also SURNEL_ALIGN, SURNEL_REGISTER, SURNEL, BUILD_SURNEL.

error('surnel:notBuilt', ...
      'surnel_refine: the MEX file is not built here; run build_surnel first.');
end

%!test
%! % The help's example, and the matched points against brute force.
%! X = [1 0 0; 0 2 1; -2 -1 0; 3 1 2]';
%! a = 0.3;
%! Y = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1] * X + [0.5; -0.2; 0];
%! [angle, t, matched, rmse, iterations] = surnel_refine(X, Y, 0.32, [0.45; -0.2; 0], struct('th', 0.2, 'refine', 1, 'hold', 0));
%! assert(angle, a, 1e-12);
%! assert(t, [0.5; -0.2; 0], 1e-12);
%! assert(matched, [1 1 1 1]);
%! assert(rmse < 1e-12 && iterations >= 1);
%! % A known height held: z stays as given, the rest is refined; held
%! % wrong, z stays wrong.
%! [angle, t] = surnel_refine(X, Y, 0.32, [0.45; -0.2; 0], struct('th', 0.2, 'refine', 1, 'hold', [0 0 1]));
%! assert([angle; t], [a; 0.5; -0.2; 0], 1e-12);
%! [angle, t] = surnel_refine(X, Y, 0.32, [0.45; -0.2; 0.01], struct('th', 0.2, 'refine', 1, 'hold', [0; 0; 1]));
%! assert(t(3), 0.01);
%! rand('seed', 2);
%! X = 2 * rand(3, 200) - 1;
%! Y = 2 * rand(3, 150) - 1;
%! [angle, t, matched, rmse] = surnel_refine(X, Y, 0.7, [0.1; 0; -0.1], struct('th', 0.15, 'refine', 0, 'hold', 0));
%! assert(angle, 0.7);
%! P = [cos(0.7) -sin(0.7) 0; sin(0.7) cos(0.7) 0; 0 0 1] * X + [0.1; 0; -0.1];
%! d2 = min(sum(P.^2, 1).' + sum(Y.^2, 1) - 2 * P.' * Y, [], 2).';
%! assert(matched, double(d2 <= 0.15^2));
%! assert(rmse, sqrt(mean(max(d2(d2 <= 0.15^2), 0))), 1e-12);

%!error <Expected 5 parameters> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1))
%!error <lacks the field th> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('refine', 1))
%!error <field 'Hold' it does not know> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'Hold', 1))
%!test
%! % The defaults: refine 1, nothing held.
%! X = [1 0 0; 0 2 1; -2 -1 0; 3 1 2]';
%! Y = [cos(0.3) -sin(0.3) 0; sin(0.3) cos(0.3) 0; 0 0 1] * X + [0.5; -0.2; 0];
%! [a1, t1] = surnel_refine(X, Y, 0.32, [0.45; -0.2; 0], struct('th', 0.2));
%! [a2, t2] = surnel_refine(X, Y, 0.32, [0.45; -0.2; 0], struct('th', 0.2, 'refine', 1, 'hold', 0));
%! assert({a1, t1}, {a2, t2});
%!error <Expected 3xn> surnel_refine(zeros(2, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'refine', 1, 'hold', 0))
%!error <of type double> surnel_refine(single(zeros(3, 1)), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'refine', 1, 'hold', 0))
%!error <finite \(no NaN> surnel_refine([0; NaN; 0], zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'refine', 1, 'hold', 0))
%!error <threshold th> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0, 'refine', 1, 'hold', 0))
%!error <The start> surnel_refine(zeros(3, 1), zeros(3, 1), diag([1 1 -1]), zeros(3, 1), struct('th', 0.1, 'refine', 1, 'hold', 0))
%!error <refine must be> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'refine', 3, 'hold', 0))
%!error <The start> surnel_refine(zeros(3, 1), zeros(3, 1), Inf, zeros(3, 1), struct('th', 0.1, 'refine', 1, 'hold', 0))
%!error <translation t> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(2, 1), struct('th', 0.1, 'refine', 1, 'hold', 0))
%!error <refine must be> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'refine', true, 'hold', 0))
%!error <hold must be> surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'refine', 1, 'hold', [0 1]))
%!error id=surnel:threads surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'threads', 0))
%!error id=surnel:threads surnel_refine(zeros(3, 1), zeros(3, 1), 0, zeros(3, 1), struct('th', 0.1, 'threads', 1.5))
