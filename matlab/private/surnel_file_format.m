function format = surnel_file_format(file)
%SURNEL_FILE_FORMAT  The scan format a file's extension names.
%   FORMAT = SURNEL_FILE_FORMAT(FILE) is 'ply' for .ply, 'pcd' for .pcd,
%   'text' for .xyz, .csv, .txt and .pts, 'bin' for .bin (KITTI's float32
%   x y z intensity), in any case, and '' for any other extension or none:
%   the one table surnel_read and surnel_write both go by.
%
%   Example (from a function in the folder above this one)
%     surnel_file_format('scan01.PLY')   % 'ply'
%
%   See also SURNEL_READ, SURNEL_WRITE.

[~, ~, ext] = fileparts(file);
switch lower(ext)
  case '.ply'
    format = 'ply';
  case '.pcd'
    format = 'pcd';
  case {'.xyz', '.csv', '.txt', '.pts'}
    format = 'text';
  case '.bin'
    format = 'bin';
  otherwise
    format = '';
end
end
