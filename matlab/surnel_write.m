function surnel_write(file, P, varargin)
%SURNEL_WRITE  Write points to a scan file (PLY, PCD or XYZ/CSV text).
%   SURNEL_WRITE(FILE, P) writes the points P to FILE in the format of its
%   extension, so that SURNEL_READ(FILE) gives them back:
%     P   N x 3 (one point per row) or M x N x 3 (an organised scan, one
%         point per pixel), single or double, real; NaN and Inf are
%         written as they are, so that row k stays the k-th point.
%   The format follows the extension of FILE (any case):
%     .ply   PLY with one vertex element of x, y and z; an organised P
%            adds "obj_info num_rows M" and "obj_info num_cols N" and
%            stores its rows one after another.
%     .pcd   PCD with FIELDS x y z; an organised P has HEIGHT M and
%            WIDTH N, stored row by row.
%     .xyz, .csv, .txt, .pts
%            text, one point per line ("x y z", commas for .csv), with 17
%            significant digits.
%   Double coordinates are written as 8-byte floats (PLY double, PCD F 8),
%   single ones as 4-byte floats, so a binary file read back gives
%   exactly the numbers written; ascii files are written with 17
%   significant digits, which read back exactly too.
%
%   Options (name-value pairs)
%     'Encoding'  'binary' (default) or 'ascii', for PLY and PCD (PLY
%                 binary is little-endian, PCD binary is DATA binary);
%                 text files are always ascii.
%     'Format'    'ply', 'pcd' or 'text': the format whatever the
%                 extension.
%
%   Examples
%     P = [0 0 0; 1 2 3; 4.5 -1 0.25];
%     file = [tempname() '.ply'];
%     surnel_write(file, P);
%     isequal(surnel_read(file), P)          % true
%     surnel_write('merged.pcd', P, 'Encoding', 'ascii');
%     surnel_write('points.xyz', P);
%
%   Errors (identifiers)
%     surnel:writeFile    FILE is not a file name, names a folder, lies in
%                         a folder that does not exist, or cannot be
%                         written (permissions, a full disk)
%     surnel:writeType    the extension is none of the above (give
%                         'Format'), or 'Format' is unknown
%     surnel:writePoints  P is not a real N x 3 or M x N x 3 array, or
%                         holds no points for a text file (which would read
%                         back as no scan: use .ply or .pcd)
%     surnel:encoding     'Encoding' is neither 'binary' nor 'ascii'
%     surnel:optionPairs, surnel:unknownOption   malformed options
%
%   See also SURNEL_READ, SURNEL_SURVEY.

if nargin < 2
  error('surnel:writeFile', ...
        'surnel_write needs a file name and the points: surnel_write(FILE, P).');
end
if isa(file, 'string') && isscalar(file)
  file = char(file);  % MATLAB's string scalars
end
if ~ischar(file) || size(file, 1) ~= 1 || isempty(file)
  error('surnel:writeFile', 'FILE must be the name of the file to write, as a character string.');
end
options = surnel_options(struct('Encoding', 'binary', 'Format', ''), varargin);
format = file_format(file, options.Format);
encoding = options.Encoding;
if isa(encoding, 'string') && isscalar(encoding)
  encoding = char(encoding);
end
if ~ischar(encoding) || ~any(strcmpi(encoding, {'binary', 'ascii'}))
  error('surnel:encoding', '''Encoding'' must be ''binary'' or ''ascii''.');
end
binary = strcmpi(encoding, 'binary');
if ~(isa(P, 'double') || isa(P, 'single')) || ~isreal(P) || issparse(P) || ...
   ~((ndims(P) == 2 && size(P, 2) == 3) || (ndims(P) == 3 && size(P, 3) == 3))
  error('surnel:writePoints', ...
        ['P must be a real single or double N x 3 array (one point per row) or an ' ...
         'M x N x 3 organised scan; it is a %s %s array.'], size_text(P), class(P));
end
rows = 0;
cols = 0;
if ndims(P) == 3
  % Row by row, as the readers store organised scans.
  rows = size(P, 1);
  cols = size(P, 2);
  P = reshape(permute(P, [2 1 3]), [], 3);
end

if strcmp(format, 'text') && isempty(P)
  error('surnel:writePoints', ...
        ['A text file of no points reads back as no scan at all: write an empty cloud as .ply ' ...
         'or .pcd.']);
end

surnel_check_output(file, 'FILE', 'surnel:writeFile');
fid = fopen(file, 'w');
if fid < 0
  error('surnel:writeFile', ...
        'Cannot open %s for writing: check its permissions and its folder''s.', file);
end
closer = onCleanup(@() fclose(fid));
switch format
  case 'ply'
    write_ply(fid, P, rows, cols, binary);
  case 'pcd'
    write_pcd(fid, P, rows, cols, binary);
  otherwise
    write_text(fid, P, file);
end
% A full disk or a lost share shows here, not as a short file found later.
[message, code] = ferror(fid);
if code ~= 0
  error('surnel:writeFile', 'Writing %s failed (%s): check the free space and the folder.', ...
        file, message);
end
end

function format = file_format(file, given)
  if isa(given, 'string') && isscalar(given)
    given = char(given);
  end
  if ~ischar(given)
    error('surnel:writeType', '''Format'' must be ''ply'', ''pcd'' or ''text''.');
  end
  if ~isempty(given)
    format = lower(given);
    if ~any(strcmp(format, {'ply', 'pcd', 'text'}))
      error('surnel:writeType', ...
            '''Format'' must be ''ply'', ''pcd'' or ''text''; it is ''%s''.', given);
    end
    return;
  end
  format = surnel_file_format(file);
  if ~any(strcmp(format, {'ply', 'pcd', 'text'}))
    error('surnel:writeType', ...
          ['Cannot tell the format of %s from its extension: use .ply, .pcd, .xyz, .csv, ' ...
           '.txt or .pts, or give ''Format'', ''ply'', ''pcd'' or ''text''.'], file);
  end
end

function write_ply(fid, P, rows, cols, binary)
  if binary
    fprintf(fid, 'ply\nformat binary_little_endian 1.0\n');
  else
    fprintf(fid, 'ply\nformat ascii 1.0\n');
  end
  fprintf(fid, 'comment written by surnel_write\n');
  if rows > 0
    fprintf(fid, 'obj_info num_rows %d\nobj_info num_cols %d\n', rows, cols);
  end
  type = 'double';
  if isa(P, 'single')
    type = 'float';
  end
  fprintf(fid, 'element vertex %d\n', size(P, 1));
  fprintf(fid, 'property %s x\nproperty %s y\nproperty %s z\nend_header\n', type, type, type);
  write_data(fid, P, binary);
end

function write_pcd(fid, P, rows, cols, binary)
  bytes = 8;
  if isa(P, 'single')
    bytes = 4;
  end
  if rows == 0
    rows = 1;
    cols = size(P, 1);
  end
  fprintf(fid, '# .PCD v0.7 - written by surnel_write\nVERSION 0.7\nFIELDS x y z\n');
  fprintf(fid, 'SIZE %d %d %d\nTYPE F F F\nCOUNT 1 1 1\n', bytes, bytes, bytes);
  fprintf(fid, 'WIDTH %d\nHEIGHT %d\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS %d\n', cols, rows, ...
          size(P, 1));
  if binary
    fprintf(fid, 'DATA binary\n');
  else
    fprintf(fid, 'DATA ascii\n');
  end
  write_data(fid, P, binary);
end

% The points, one after another: x, y, z of each in the class of P,
% little-endian, or as text with the digits that read back exactly.
function write_data(fid, P, binary)
  if binary
    written = fwrite(fid, P.', class(P), 0, 'ieee-le');
    if written ~= numel(P)
      error('surnel:writeFile', ...
            'Only %d of the %d numbers were written: check the free space and the folder.', ...
            written, numel(P));
    end
  else
    fprintf(fid, [number_format(P) '\n'], P.');
  end
end

function write_text(fid, P, file)
  line = number_format(P);
  [~, ~, ext] = fileparts(file);
  if strcmpi(ext, '.csv')
    line = strrep(line, ' ', ',');
  end
  fprintf(fid, [line '\n'], P.');
end

% 17 digits for single too: readers parse text into doubles, and the
% double nearest 9 digits is not the single's value.
function text = number_format(P) %#ok<INUSD>
  text = '%.17g %.17g %.17g';
end

function text = size_text(v)
  text = sprintf('%d x ', size(v));
  text = text(1:end - 3);
end

%!test
%! % Every format and encoding reads back exactly, NaN rows and all; an
%! % organised scan comes back organised, and single stays exact.
%! P = [0 0 0; 1/3 -2e5 pi; NaN NaN NaN; 1e-300 -0 7.25];
%! G = reshape([1:12, -(1:12), (1:12) / 7], 3, 4, 3);
%! cases = {'a.ply', 'binary'; 'b.ply', 'ascii'; 'c.pcd', 'binary'; 'd.pcd', 'ascii'; ...
%!          'e.xyz', 'ascii'; 'f.csv', 'ascii'};
%! folder = tempname();
%! mkdir(folder);
%! for k = 1:rows(cases)
%!   file = fullfile(folder, cases{k, 1});
%!   surnel_write(file, P, 'Encoding', cases{k, 2});
%!   assert(isequaln(surnel_read(file), P), 'list %s %s', cases{k, :});
%!   surnel_write(file, single(P), 'Encoding', cases{k, 2});
%!   assert(isequaln(surnel_read(file), double(single(P))), 'single %s %s', cases{k, :});
%!   if k <= 4
%!     surnel_write(file, G, 'Encoding', cases{k, 2});
%!     [L, O] = surnel_read(file);
%!     assert(isequal(O, G), 'organised %s %s', cases{k, :});
%!     assert(isequal(L(1:4, :), squeeze(G(1, :, :))));
%!   end
%! end
%! surnel_write(fullfile(folder, 'g.dat'), P, 'Format', 'pcd');
%! assert(isequaln(surnel_read(fullfile(folder, 'g.dat'), 'Format', 'pcd'), P));
%! surnel_write(fullfile(folder, 'empty.ply'), zeros(0, 3));
%! assert(size(surnel_read(fullfile(folder, 'empty.ply'))), [0 3]);
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(folder, 's');

%!test
%! % Files that cannot be written: a missing folder, a folder, an empty text.
%! folder = tempname();
%! mkdir(folder);
%! mkdir(fullfile(folder, 'd.ply'));
%! cases = {fullfile(folder, 'no', 'a.ply'), [1 2 3], 'surnel:writeFile', 'does not exist'; ...
%!          fullfile(folder, 'd.ply'), [1 2 3], 'surnel:writeFile', 'names the folder'; ...
%!          fullfile(folder, 'a.xyz'), zeros(0, 3), 'surnel:writePoints', '.ply or .pcd'};
%! for k = 1:rows(cases)
%!   try
%!     surnel_write(cases{k, 1:2});
%!     err = struct('identifier', '', 'message', '');
%!   catch err
%!   end
%!   assert(err.identifier, cases{k, 3});
%!   assert(! isempty(strfind(err.message, cases{k, 4})), err.message);
%! end
%! assert(! exist(fullfile(folder, 'a.xyz'), 'file'));
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(folder, 's');

%!error id=surnel:writeType surnel_write('points.las', [1 2 3])
%!error id=surnel:writePoints surnel_write('points.ply', [1 2])
%!error id=surnel:writePoints surnel_write('points.ply', int8([1 2 3]))
%!error id=surnel:encoding surnel_write('points.ply', [1 2 3], 'Encoding', 'hex')
%!error id=surnel:writeFile surnel_write(3, [1 2 3])
