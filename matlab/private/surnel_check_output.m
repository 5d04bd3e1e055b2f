function surnel_check_output(file, what, id)
%SURNEL_CHECK_OUTPUT  A file about to be written: its folder exists, it is no folder.
%   SURNEL_CHECK_OUTPUT(FILE, WHAT, ID) raises the error ID when FILE names
%   a folder or lies in a folder that does not exist, with a message that
%   names FILE as WHAT (e.g. '''PosesFile''') and says what to do. Called
%   before the work whose result goes into FILE, so that a long run does
%   not end on a name that cannot be written.
%
%   Example (from a function in the folder above this one)
%     surnel_check_output(fullfile(tempdir, 'poses.txt'), '''PosesFile''', 'surnel:surveyOption');
%
%   See also SURNEL_WRITE, SURNEL_SURVEY, SURNEL_SHOW.

if exist(file, 'dir') == 7
  error(id, '%s names the folder ''%s''; give the name of a file, in it or elsewhere.', what, ...
        file);
end
folder = fileparts(file);
if ~isempty(folder) && exist(folder, 'dir') ~= 7
  error(id, ['The folder ''%s'' of %s does not exist; create it first (mkdir) or give a file ' ...
             'in an existing folder.'], folder, what);
end
end

%!error id=surnel:x surnel_check_output(tempdir, 'FILE', 'surnel:x')
%!error id=surnel:x surnel_check_output(fullfile(tempname(), 'a.ply'), 'FILE', 'surnel:x')
%!test
%! surnel_check_output(fullfile(tempdir, 'a.ply'), 'FILE', 'surnel:x');
%! surnel_check_output('a.ply', 'FILE', 'surnel:x');
