function yes = surnel_has_display()
%SURNEL_HAS_DISPLAY  Whether figures can be shown on a screen.
%   YES = SURNEL_HAS_DISPLAY() is true when MATLAB or Octave can show a
%   figure window: a window system in Octave (none in octave-cli without
%   DISPLAY), Java's graphics in MATLAB (none with -nodisplay).
%
%   Example (from a function in the folder above this one)
%     if ~surnel_has_display(), disp('pictures go to PNG files'); end
%
%   See also SURNEL_SHOW.

if exist('OCTAVE_VERSION', 'builtin') ~= 0
  yes = have_window_system();
else
  yes = usejava('awt');
end
end
