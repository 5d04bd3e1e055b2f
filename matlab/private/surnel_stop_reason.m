function stopped = surnel_stop_reason(code, open, count, n)
%SURNEL_STOP_REASON  Why a translation search stopped, with a warning when it found little.
%   STOPPED = SURNEL_STOP_REASON(CODE, OPEN, COUNT, N) names the end of a
%   search of surnel_translation from its outputs STOPPED (CODE: 0 ran to
%   its end, 1 out of time, 2 interrupted) and OPEN (boxes left), its best
%   COUNT and the N points of A it searched:
%     'gap'             every box was ruled out: none can beat COUNT by
%                       more than 'Gap' (with 'Gap' 0 the count is the best
%                       there is);
%     'finest'          the search reached its finest boxes (half of
%                       'Resolution') with OPEN of them still bounded above
%                       COUNT + 'Gap': the best lies in [COUNT, certificate]
%                       and a finer 'Resolution' narrows it;
%     'timeLimit'       'TimeLimit' ran out;
%     'interrupted'     Ctrl-C ended the call;
%     'nothingMatched'  it ran to its end and no pose matches a point.
%   Warns surnel:nothingMatched when no point matched though both clouds
%   had some, and surnel:fewMatched when fewer than 10 did (and fewer than
%   a tenth of the N), both only for a search that ran to its end: the
%   bounds, th
%   or 'HeightRange' are then likely wrong.
%
%   Example (from a function in the folder above this one)
%     stopped = surnel_stop_reason(0, 3, 120, 1000)   % 'finest'
%
%   See also SURNEL_REGISTER, SURNEL_ALIGN.

reasons = {'gap', 'timeLimit', 'interrupted'};
stopped = reasons{code + 1};
if code == 0 && open > 0
  stopped = 'finest';
end
if code == 0 && count == 0
  stopped = 'nothingMatched';
end
if n > 0 && count == 0 && code == 0
  warning('surnel:nothingMatched', ...
          ['No pose matches a single point of A within th. Check that both clouds are in ' ...
           'the same unit, that the true translation lies within the bounds and that ' ...
           '''HeightRange'' keeps what the two share; or give a larger th.']);
elseif code == 0 && count > 0 && count < min(10, 0.1 * n)
  warning('surnel:fewMatched', ...
          ['The best pose matches only %d of the %d points searched: it may mean nothing. ' ...
           'Check the bounds, th and ''HeightRange''.'], count, n);
end
end

%!test
%! warning('off', 'surnel:nothingMatched', 'local');
%! warning('off', 'surnel:fewMatched', 'local');
%! warning('error', 'surnel:fewMatched', 'local');
%! surnel_stop_reason(0, 0, 9, 20);   % most of a small cloud: no warning
%! warning('off', 'surnel:fewMatched', 'local');
%! cases = {0, 0, 50, 100, 'gap'; 0, 4, 50, 100, 'finest'; 1, 4, 50, 100, 'timeLimit';
%!          2, 4, 50, 100, 'interrupted'; 0, 0, 0, 100, 'nothingMatched';
%!          1, 0, 0, 100, 'timeLimit'};
%! for k = 1:size(cases, 1)
%!   assert(surnel_stop_reason(cases{k, 1:4}), cases{k, 5});
%! end
%!warning <only 3 of the 100> surnel_stop_reason(0, 0, 3, 100);
%!warning <No pose matches> surnel_stop_reason(0, 0, 0, 100);
