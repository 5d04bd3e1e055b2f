function [R, t, count, info] = surnel_interrupted_pose()
%SURNEL_INTERRUPTED_POSE  The best pose of the last translation search ended by Ctrl-C.
%   [R, T, COUNT, INFO] = SURNEL_INTERRUPTED_POSE() returns what the MEX
%   function surnel_translation kept when Ctrl-C last ended one of its
%   searches in this session (MATLAB and Octave return no outputs from an
%   interrupted call): the turn R about z, the translation T, the COUNT of
%   the points searched matched there (after the search's thinning, not
%   refined), and INFO with the fields angle, T (4 x 4), certificate (no
%   pose in the bounds matches more of the points searched), search_count
%   (COUNT), stopped ('interrupted'), boxes, open and seconds (until the
%   interruption).
%
%   Errors:
%     surnel:noInterruptedSearch  no search has been interrupted since the
%                                 MEX file was loaded
%
%   See also SURNEL_REGISTER, SURNEL_ALIGN.

[count, a, t, kept] = surnel_translation();
R = [cos(a) -sin(a) 0; sin(a) cos(a) 0; 0 0 1];
info = struct('certificate', kept.certificate, 'angle', a, 'T', [R, t; 0 0 0 1], ...
              'search_count', count, 'stopped', 'interrupted', 'boxes', kept.boxes, ...
              'open', kept.open, 'seconds', kept.seconds);
end
