function [count, angle, stopped] = surnel_align_search(X, Y, th, lower_bound, gap, flag, limit, verbose)
%SURNEL_ALIGN_SEARCH  The turn-only search of surnel_align, with a time limit and progress.
%   [COUNT, ANGLE, STOPPED] = SURNEL_ALIGN_SEARCH(X, Y, TH, LOWER_BOUND,
%   GAP, FLAG, LIMIT, VERBOSE) runs the search over the turns about z of X
%   (3 x n) onto Y (3 x m), both with points:
%     LIMIT Inf    the MEX function surnel(X, Y, TH, LOWER_BOUND, GAP, FLAG),
%                  which takes no time limit and prints nothing; VERBOSE
%                  prints one line before it and one after;
%     LIMIT finite surnel_translation with every axis of the translation
%                  fixed at zero: one box, whose centre's best turn is
%                  found exactly (in single-precision arcs, so COUNT can
%                  differ from surnel's by a point within rounding of TH),
%                  on one thread, checking the clock as it goes. Should
%                  LIMIT run out before that box is scored, COUNT is 0 and
%                  STOPPED 'timeLimit': the search keeps no part of a box.
%                  VERBOSE gives its progress lines. A COUNT not above
%                  LOWER_BOUND is returned as surnel returns it: COUNT
%                  LOWER_BOUND, ANGLE pi.
%   STOPPED is 'gap' or 'timeLimit'. Errors of surnel, which carry no
%   identifier, are raised again with their message as it is and the
%   identifier surnel:interrupted (Ctrl-C), surnel:outOfMemory or
%   surnel:failed.
%
%   Example (from a function in the folder above this one)
%     X = [1 0 0; 0 2 1; -1 -1 0]';
%     Y = [cos(0.5) -sin(0.5) 0; sin(0.5) cos(0.5) 0; 0 0 1] * X;
%     [count, angle] = surnel_align_search(X, Y, 0.05, 0, 0, 0, 5, false)
%     % count 3, angle close to 0.5
%
%   See also SURNEL_ALIGN, SURNEL, SURNEL_TRANSLATION.

stopped = 'gap';
if isfinite(limit)
  settings = struct('th', th, 'TranslationBounds', zeros(3, 2), 'Resolution', th, 'Gap', gap, ...
                    'Threads', 1, 'TimeLimit', limit, 'Verbose', 2 + double(verbose));
  [count, angle, ~, info] = surnel_translation(X, Y, settings);
  if info.stopped == 1
    stopped = 'timeLimit';
  end
  if count <= lower_bound
    count = lower_bound;
    angle = pi;
  end
  return;
end
if verbose
  fprintf('surnel_align: searching the turns of %d points onto %d, th %g\n', size(X, 2), ...
          size(Y, 2), th);
  started = tic;
end
try
  [count, angle] = surnel(X, Y, th, lower_bound, gap, flag);
catch err
  if ~isempty(err.identifier)
    rethrow(err);
  end
  id = 'surnel:failed';
  if ~isempty(strfind(err.message, 'Interrupted by Ctrl-C'))
    id = 'surnel:interrupted';
  elseif ~isempty(strfind(err.message, 'Out of memory'))
    id = 'surnel:outOfMemory';
  end
  rethrow(struct('message', err.message, 'identifier', id, 'stack', err.stack));
end
if verbose
  fprintf('surnel_align: %.1f s, best count %d at %.6f rad (end)\n', toc(started), count, angle);
end
end

%!test
%! X = [1 0 0; 0 2 1; -1 -1 0; 2 2 2]';
%! Y = [cos(0.5) -sin(0.5) 0; sin(0.5) cos(0.5) 0; 0 0 1] * X;
%! [c1, a1, s1] = surnel_align_search(X, Y, 0.05, 0, 0, 0, Inf, false);
%! [c2, a2, s2] = surnel_align_search(X, Y, 0.05, 0, 0, 0, 5, false);
%! assert({c1, s1, c2, s2}, {4, 'gap', 4, 'gap'});
%! assert(abs(a1 - 0.5) < 0.01 && abs(a2 - 0.5) < 0.01);
%! [c3, a3] = surnel_align_search(X, Y, 0.05, 4, 0, 0, 5, false);
%! assert([c3, a3], [4, pi]);
%! % No time at all: the one box is dropped unless scored before the clock
%! % is first read.
%! [c4, ~, s4] = surnel_align_search(X, Y, 0.05, 0, 0, 0, 0, false);
%! assert(isequal({c4, s4}, {0, 'timeLimit'}) || isequal({c4, s4}, {4, 'gap'}));
%! text = evalc('surnel_align_search(X, Y, 0.05, 0, 0, 0, Inf, true);');
%! assert(~isempty(strfind(text, 'best count 4')));
%!error id=surnel:failed surnel_align_search(single(zeros(3, 1)), zeros(3, 1), 0.1, 0, 0, 0, Inf, false)
