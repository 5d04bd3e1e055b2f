function varargout = surnel_translation(varargin)
%SURNEL_TRANSLATION  Search over a turn about z and a translation within bounds (MEX).
%   [COUNT, ANGLE, TX, TY, TZ, CERTIFICATE, BOXES, OPEN, STOPPED, FLAT,
%   RUNNER_UP, WORK] = SURNEL_TRANSLATION(X, Y, TH, BOUNDS, RESOLUTION,
%   GAP, THREADS, TIME_LIMIT, VERBOSE, AWAY) is the MEX function that surnel_register runs
%   (and surnel_align, for 'TimeLimit' and 'Verbose'): a global best-first
%   branch and bound over boxes of translations T within BOUNDS, each box
%   bounded by the turns at which its points can meet, and its centre
%   scored exactly (the best turn there). X (3 x n) is turned by ANGLE
%   about z and moved by T = [TX; TY; TZ] onto Y (3 x m); COUNT points of
%   X then lie within TH of some point of Y. Call surnel_register, which
%   converts and checks the clouds, rather than this function.
%
%   Arguments
%     X, Y        3 x n and 3 x m real, full double matrices, one point per
%                 column, every coordinate finite.
%     TH          the distance threshold: a positive, finite double scalar.
%     BOUNDS      3 x 2 real double, [min max] per axis x, y, z, finite,
%                 min <= max; min = max fixes that axis.
%     RESOLUTION  the size of the finest cells: positive and finite, at
%                 most 2^30 cells along an axis.
%     GAP         a whole number >= 0: stop once no box can beat COUNT by
%                 more than GAP.
%     THREADS     the worker threads, a whole number from 1 to 1024.
%     TIME_LIMIT  seconds >= 0 (Inf: none).
%     VERBOSE     0 or 1: progress lines (every second, and at the end); 2
%                 or 3 the same with the lines named surnel_align.
%     AWAY        (optional, default [1 5*pi/180]) [distance turn]: how far
%                 from the answer the runner-up lies, a distance >= 0 in
%                 the unit of the points or a turn in radians in [0, pi).
%
%   Results
%     COUNT        the best count found, at (ANGLE, T).
%     ANGLE        radians in [0, 2*pi).
%     TX, TY, TZ   the translation, within BOUNDS.
%     CERTIFICATE  no pose within BOUNDS matches more than this many
%                  points of X.
%     BOXES        boxes scored.
%     OPEN         boxes left whose bound tops COUNT + GAP.
%     STOPPED      0 the search ran to its end, 1 TIME_LIMIT ran out.
%     FLAT         the share of the box centres scored whose count comes
%                  within 10 % of COUNT (0 below 32 centres).
%     RUNNER_UP    [count bound angle tx ty tz boxes stopped] of the best
%                  pose found at least AWAY from the answer (bound: no such
%                  pose matches more; stopped 1 when cut short); sought
%                  only when this output is asked for.
%     WORK         [bounds counts local_search busy rounds] seconds summed
%                  over the worker threads, then the runner-up's seconds.
%
%   Ctrl-C ends the call with the error surnel:interrupted after printing
%   the best pose found so far. Called without inputs,
%     [COUNT, ANGLE, TX, TY, TZ, CERTIFICATE, BOXES, OPEN, STOPPED,
%      SECONDS] = SURNEL_TRANSLATION()
%   returns that pose (STOPPED 2; SECONDS the time until the interruption)
%   until the next interrupted call; surnel_register('interrupted') wraps
%   it. Without such a call it is the error surnel:noInterruptedSearch.
%
%   Errors (identifiers)
%     surnel:translationInput     an argument as above is wrong (the
%                                 message, starting "surnel_translation:",
%                                 names it)
%     surnel:interrupted          Ctrl-C
%     surnel:outOfMemory          the memory ran out
%     surnel:threads              the worker threads could not be started
%     surnel:noInterruptedSearch  no search to return (see above)
%     surnel:failed               any other failure of the search
%
%   Example
%     X = [4 0 0; 0 3 0; -2 -2 1; 1 -3 2]';
%     Y = [cos(0.3) -sin(0.3) 0; sin(0.3) cos(0.3) 0; 0 0 1] * X + [1; -0.5; 0];
%     [count, angle, tx, ty] = surnel_translation(X, Y, 0.05, [0 2; -1 0; 0 0], ...
%                                                 0.05, 0, 2, Inf, 0)
%     % count 4, angle close to 0.3, (tx, ty) close to (1, -0.5)
%
%   See also SURNEL_REGISTER, SURNEL_ALIGN, SURNEL, SURNEL_REFINE.

error('surnel:notBuilt', ...
      'surnel_translation: the MEX file is not built here; run build_surnel first.');
end

%!test
%! X = [4 0 0; 0 3 0; -2 -2 1; 1 -3 2]';
%! Y = [cos(0.3) -sin(0.3) 0; sin(0.3) cos(0.3) 0; 0 0 1] * X + [1; -0.5; 0];
%! [count, angle, tx, ty, tz, certificate] = surnel_translation(X, Y, 0.05, ...
%!     [0 2; -1 0; 0 0], 0.05, 0, 2, Inf, 0);
%! assert([count, certificate], [4, 4]);
%! assert(abs(angle - 0.3) < 0.02 && norm([tx ty tz] - [1 -0.5 0]) < 0.05);

%!error <verbose must> surnel_translation(zeros(3, 1), zeros(3, 1), 0.1, zeros(3, 2), 0.1, 0, 1, Inf, 4)
%!error id=surnel:translationInput surnel_translation(zeros(2, 1), zeros(3, 1), 0.1, zeros(3, 2), 0.1, 0, 1, Inf, 0)
