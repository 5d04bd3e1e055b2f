function varargout = surnel_translation(varargin)
%SURNEL_TRANSLATION  Search over a turn about z and a translation within bounds (MEX).
%   [COUNT, ANGLE, T, INFO] = SURNEL_TRANSLATION(X, Y, SETTINGS) is the MEX
%   function that surnel_register runs (and surnel_align, for 'TimeLimit'
%   and 'Verbose'): a global best-first branch and bound over boxes of
%   translations T within SETTINGS.TranslationBounds, each box bounded by
%   the turns at which its points can meet, and its centre scored exactly
%   (the best turn there). X (3 x n) is turned by ANGLE about z and moved
%   by T (3 x 1) onto Y (3 x m); COUNT points of X then lie within
%   SETTINGS.th of some point of Y. Call surnel_register, which converts
%   and checks the clouds and fills SETTINGS from its options, rather than
%   this function.
%
%   SURNEL_TRANSLATION(SETTINGS) checks SETTINGS alone, as a search would,
%   and returns nothing: surnel_register checks its options so before it
%   converts the clouds.
%
%   Arguments
%     X, Y      3 x n and 3 x m real, full double matrices, one point per
%               column, every coordinate finite.
%     SETTINGS  the settings record, a 1 x 1 struct with these fields (no
%               others); each is checked with the message and identifier
%               of the surnel_register option of the same name:
%       th                 the distance threshold: a positive, finite
%                          double scalar (required).
%       TranslationBounds  3 x 2 real double, [min max] per axis x, y, z,
%                          finite, min <= max; min = max fixes that axis
%                          (required).
%       Resolution         the size of the finest cells: positive and
%                          finite, at most 2^30 cells along an axis
%                          (default th).
%       Gap                a whole number >= 0: stop once no box can beat
%                          COUNT by more than Gap (default 0).
%       Threads            the worker threads, a whole number from 1 to
%                          1024 (default 1).
%       TimeLimit          seconds >= 0 (default Inf: none).
%       Verbose            0 or 1: progress lines (every second, and at the
%                          end); 2 or 3 the same with the lines named
%                          surnel_align (default 0).
%       RunnerUp           [distance degrees]: how far from the answer, a
%                          distance >= 0 in the unit of the points or a turn
%                          from 0 up to 180 degrees, the runner-up lies
%                          (INFO.runner_up). Without it none is sought.
%
%   Results
%     COUNT   the best count found, at (ANGLE, T).
%     ANGLE   radians in [0, 2*pi).
%     T       the translation, 3 x 1, within the bounds.
%     INFO    a struct:
%       certificate  no pose within the bounds matches more than this many
%                    points of X.
%       boxes        boxes scored.
%       open         boxes left whose bound tops COUNT + Gap.
%       stopped      0 the search ran to its end, 1 TimeLimit ran out.
%       flat         the share of the box centres scored whose count comes
%                    within 10 % of COUNT (0 below 32 centres).
%       runner_up    with RunnerUp, the best pose found at least that far
%                    from the answer, a struct: count, bound (no such pose
%                    matches more), angle, t (3 x 1), boxes (scored to find
%                    it), finished (0 when cut short); [] without RunnerUp.
%       work         seconds summed over the worker threads, a struct:
%                    bounds, counts, local_search, busy, rounds (the
%                    rounds' wall time times the threads), then runner_up
%                    (the runner-up's own seconds).
%
%   Ctrl-C ends the call with the error surnel:interrupted after printing
%   the best pose found so far. Called without inputs,
%     [COUNT, ANGLE, T, INFO] = SURNEL_TRANSLATION()
%   returns that pose (INFO: certificate, boxes, open, stopped 2, seconds
%   until the interruption) until the next interrupted call;
%   surnel_register('interrupted') wraps it. Without such a call it is the
%   error surnel:noInterruptedSearch.
%
%   Errors (identifiers)
%     surnel:translationInput     X, Y, th, Verbose, the fields of SETTINGS
%                                 or the number of inputs or outputs are
%                                 wrong (the message, starting
%                                 "surnel_translation:", names it)
%     surnel:translationBoundsMissing, surnel:translationBounds,
%     surnel:translationBoundsFinite, surnel:translationBoundsOrder,
%     surnel:resolution, surnel:count (Gap), surnel:threads,
%     surnel:timeLimit, surnel:runnerUp
%                                 a field of SETTINGS, as surnel_register
%                                 says of its option
%     surnel:interrupted          Ctrl-C
%     surnel:outOfMemory          the memory ran out
%     surnel:threads              the worker threads could not be started
%     surnel:noInterruptedSearch  no search to return (see above)
%     surnel:failed               any other failure of the search
%
%   Example
%     X = [4 0 0; 0 3 0; -2 -2 1; 1 -3 2]';
%     Y = [cos(0.3) -sin(0.3) 0; sin(0.3) cos(0.3) 0; 0 0 1] * X + [1; -0.5; 0];
%     settings = struct('th', 0.05, 'TranslationBounds', [0 2; -1 0; 0 0], 'Threads', 2);
%     [count, angle, t] = surnel_translation(X, Y, settings)
%     % count 4, angle close to 0.3, t close to (1, -0.5, 0)
%
%   See also SURNEL_REGISTER, SURNEL_ALIGN, SURNEL, SURNEL_REFINE.

error('surnel:notBuilt', ...
      'surnel_translation: the MEX file is not built here; run build_surnel first.');
end

%!test
%! X = [4 0 0; 0 3 0; -2 -2 1; 1 -3 2]';
%! Y = [cos(0.3) -sin(0.3) 0; sin(0.3) cos(0.3) 0; 0 0 1] * X + [1; -0.5; 0];
%! settings = struct('th', 0.05, 'TranslationBounds', [0 2; -1 0; 0 0], 'Threads', 2);
%! [count, angle, t, info] = surnel_translation(X, Y, settings);
%! assert([count, info.certificate], [4, 4]);
%! assert(abs(angle - 0.3) < 0.02 && norm(t - [1; -0.5; 0]) < 0.05);
%! assert(isempty(info.runner_up) && info.stopped == 0);
%! % The defaults written out give the same search; a runner-up is sought
%! % when RunnerUp is given.
%! full = struct('th', 0.05, 'TranslationBounds', [0 2; -1 0; 0 0], 'Resolution', 0.05, ...
%!               'Gap', 0, 'Threads', 1, 'TimeLimit', Inf, 'Verbose', 0, 'RunnerUp', [1 5]);
%! [c2, a2, t2, i2] = surnel_translation(X, Y, full);
%! assert({c2, a2, t2, i2.boxes}, {count, angle, t, info.boxes});
%! assert(i2.runner_up.bound >= i2.runner_up.count);
%! assert(size(i2.runner_up.t), [3 1]);
%! surnel_translation(full);   % checked alone: no error, no output

%!error <Verbose must> surnel_translation(zeros(3, 1), zeros(3, 1), struct('th', 0.1, 'TranslationBounds', zeros(3, 2), 'Verbose', 4))
%!error id=surnel:translationInput surnel_translation(zeros(2, 1), zeros(3, 1), struct('th', 0.1, 'TranslationBounds', zeros(3, 2)))
%!error id=surnel:translationInput surnel_translation(struct('th', 0.1, 'TranslationBounds', zeros(3, 2), 'Bounds', 1))
%!error id=surnel:threads surnel_translation(struct('th', 0.1, 'TranslationBounds', zeros(3, 2), 'Threads', 1025))
%!error id=surnel:translationBoundsMissing surnel_translation(struct('th', 0.1))
