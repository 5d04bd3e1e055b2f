% Puts the repository's matlab/ folder at the end of the path, so that the
% MEX file in the current folder still wins over the help file surnel.m
% there, and returns an onCleanup object that takes it off again: hold it
% for as long as the folder is needed.
%   cleanup = matlab_on_path();
function cleanup = matlab_on_path()
  here = fileparts(mfilename('fullpath'));
  matlab = fullfile(fileparts(fileparts(here)), 'matlab');
  addpath(matlab, '-end');
  cleanup = onCleanup(@() rmpath(matlab));
end
