function [figure_handle, on_screen, picture] = surnel_picture_figure(picture, default_name, ...
                                                                    position)
%SURNEL_PICTURE_FIGURE  The figure a picture is drawn in: on the screen or off it.
%   [FIGURE_HANDLE, ON_SCREEN, PICTURE] = SURNEL_PICTURE_FIGURE(PICTURE,
%   DEFAULT_NAME, POSITION) opens a figure at POSITION ([left bottom width
%   height]) for PICTURE, as the 'Picture' option names it: 'screen'; 'auto'
%   (the screen when there is a display, else the file DEFAULT_NAME in the
%   current folder, returned as PICTURE); or a file name, drawn off screen
%   (write it with surnel_picture_file).
%
%   Example (from a function in the folder above this one)
%     [f, on_screen, file] = surnel_picture_figure('auto', 'scene.png', [100 100 900 800]);
%
%   See also SURNEL_PICTURE_FILE, SURNEL_SHOW, SURNEL_SURVEY.

on_screen = strcmp(picture, 'screen') || (strcmp(picture, 'auto') && surnel_has_display());
if ~on_screen && strcmp(picture, 'auto')
  picture = fullfile(pwd, default_name);
end
% octave-cli draws with gnuplot, which warns that it is the lesser
% toolkit; it draws this well enough.
warning('off', 'Octave:gnuplot-graphics');
if on_screen
  figure_handle = figure();
else
  figure_handle = figure('visible', 'off');
end
set(figure_handle, 'position', position);
end
