function surnel_picture_file(name, figure_handle)
%SURNEL_PICTURE_FILE  A figure written into exactly the file named.
%   SURNEL_PICTURE_FILE(NAME) checks that the file NAME can be written: its
%   folder exists and NAME is not itself a folder. Errors:
%     surnel:pictureFolder  the folder does not exist, or NAME is a folder
%
%   SURNEL_PICTURE_FILE(NAME, FIGURE_HANDLE) prints the figure into NAME in
%   the format its extension names: .png, .jpg or .jpeg, .pdf, .svg, .eps;
%   PNG for any other name, the name kept as it is (print itself would add
%   .png to a name without an extension), and closes the figure, written
%   or not (it is off the screen: nothing else would). Errors:
%     surnel:pictureWrite   the printing or the move into NAME failed
%
%   Example (from a function in the folder above this one)
%     surnel_picture_file(fullfile(tempdir, 'scene.jpg'));   % can be written
%
%   See also SURNEL_SHOW.

surnel_check_output(name, '''Picture''', 'surnel:pictureFolder');
if nargin < 2
  return;
end
closer = onCleanup(@() close(figure_handle));
[~, ~, extension] = fileparts(name);
formats = {'.png', 'png'; '.jpg', 'jpeg'; '.jpeg', 'jpeg'; '.pdf', 'pdf'; '.svg', 'svg'; ...
           '.eps', 'epsc'};
row = find(strcmpi(extension, formats(:, 1)), 1);
if isempty(row)
  row = 1;
end
if row >= 4
  % The page takes the figure's size: nothing cropped.
  set(figure_handle, 'paperpositionmode', 'auto');
end
% Into a file of the format's own extension, then moved to the name given.
scratch = [tempname() formats{row, 1}];
try
  print(figure_handle, ['-d' formats{row, 2}], '-r100', scratch);
catch err
  error('surnel:pictureWrite', 'Could not draw the picture as %s: %s', formats{row, 2}, ...
        err.message);
end
[ok, message] = movefile(scratch, name, 'f');
if ~ok
  if exist(scratch, 'file') == 2
    delete(scratch);
  end
  error('surnel:pictureWrite', ...
        'Could not write the picture into ''%s'': %s. Check that the folder is writable.', ...
        name, message);
end
end
