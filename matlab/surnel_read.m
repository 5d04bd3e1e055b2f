function [P, organised] = surnel_read(file, varargin)
%SURNEL_READ  Points of a scan file (PLY, PCD, XYZ/CSV text, LiDAR .bin).
%   P = SURNEL_READ(FILE) reads the points of the scan file FILE and
%   returns them as an N x 3 double array, one point (x, y, z) per row in
%   the order of the file, ready for surnel_align and surnel_register.
%   Points with NaN coordinates (rays that returned nothing) are kept, so
%   that row k is the k-th point of the file; surnel_align leaves them out.
%
%   [P, ORGANISED] = SURNEL_READ(FILE) also returns the organised form,
%   M x N x 3 (one point per pixel, x, y and z along the third dimension),
%   where the file has one, and [] otherwise:
%     PCD  when HEIGHT is above 1: M = HEIGHT rows of N = WIDTH points,
%          stored row by row;
%     PLY  when the header holds "obj_info num_rows M" and
%          "obj_info num_cols N" (the range-grid convention of scanner
%          PLY files) and the vertex element has M * N points, row by row.
%   The other formats have no organised form.
%
%   The format follows the extension of FILE (any case):
%     .ply   PLY: ascii, binary_little_endian or binary_big_endian. x, y
%            and z are found by name in the vertex element, which may
%            stand anywhere among the elements; every numeric type (char,
%            uchar, short, ushort, int, uint, float, double and int8 ...
%            float64) is read, and the other elements, face lists
%            included, are skipped.
%     .pcd   PCD: DATA ascii, binary or binary_compressed. x, y and z by
%            name in FIELDS; types I, U and F of sizes 1, 2, 4 and 8.
%            (binary_compressed is unpacked in MATLAB code, token by
%            token: 10^5 points of a grid that packs 50 to 1 took 0.3 s
%            in Octave, the same as binary 0.02 s; data that pack less
%            take longer.)
%     .xyz, .csv, .txt, .pts
%            text, one point per line: the first three numbers of each
%            line are x, y and z; further columns are ignored. Numbers are
%            separated by commas, semicolons, spaces or tabs. Lines before
%            the first line that starts with a number (a header such as
%            "x,y,z") are skipped, and so are empty lines and lines
%            starting with # or //; after the first point every other line
%            must hold at least three numbers.
%     .bin   raw float32 little-endian records of x, y, z and intensity
%            (16 bytes per point), as vehicle LiDAR logs store them.
%
%   P = SURNEL_READ(FILE, 'Format', FORMAT) reads FILE as FORMAT, one of
%   'ply', 'pcd', 'text' or 'bin', whatever its extension.
%
%   Binary data are read whole and converted per property, so 10^6 points
%   take about a second. Element types are converted to double exactly.
%
%   Examples
%     P = surnel_read('scan1.ply');
%     Q = surnel_read('scan2.ply');
%     [R, count, angle] = surnel_align(P, Q, 0.05);
%
%     [P, grid] = surnel_read('frame.pcd');   % grid: HEIGHT x WIDTH x 3
%     P = surnel_read('0000000042.bin');      % x, y, z; intensity dropped
%     P = surnel_read('points.dat', 'Format', 'text');
%
%   Errors (identifiers)
%     surnel:readFile    FILE is not a file name, or the file cannot be
%                        opened
%     surnel:readType    the extension is none of the above (give
%                        'Format'), or 'Format' is unknown
%     surnel:readFormat  the content is not what the format says: a bad or
%                        missing header line, no x, y or z, a count that
%                        does not match the data, a truncated or empty
%                        file; the message names the file and the fault
%     surnel:optionPairs, surnel:unknownOption   malformed options
%
%   See also SURNEL_ALIGN, SURNEL_REGISTER, SURNEL_SHOW.

if nargin < 1
  error('surnel:readFile', 'surnel_read needs the name of a scan file: P = surnel_read(FILE).');
end
if isa(file, 'string') && isscalar(file)
  file = char(file);  % MATLAB's string scalars
end
if ~ischar(file) || size(file, 1) ~= 1 || isempty(file)
  error('surnel:readFile', 'FILE must be the name of a scan file, as a character string.');
end
options = surnel_options(struct('Format', ''), varargin);
if exist(file, 'dir') == 7
  error('surnel:readFile', ...
        'surnel_read: ''%s'' is a folder, not a scan file; give the name of a file in it.', file);
end
format = choose_format(file, options.Format);

fid = fopen(file, 'r', 'ieee-le');
if fid < 0
  if exist(file, 'file') ~= 2
    error('surnel:readFile', ...
          ['surnel_read: there is no file ''%s''; check its name, and the current folder ' ...
           '(pwd) for a relative one.'], file);
  end
  error('surnel:readFile', ...
        'surnel_read: ''%s'' exists but cannot be opened for reading; check its permissions.', ...
        file);
end
bytes = fread(fid, Inf, '*uint8');
fclose(fid);
if isempty(bytes)
  bad(file, 'the file is empty');
end
bytes = bytes(:);

organised = [];
switch format
  case 'ply'
    [P, organised] = read_ply(file, bytes);
  case 'pcd'
    [P, organised] = read_pcd(file, bytes);
  case 'text'
    P = read_text(file, bytes);
  otherwise
    P = read_bin(file, bytes);
end
end

% The format asked for, or the one the extension names.
function format = choose_format(file, format)
  formats = {'ply', 'pcd', 'text', 'bin'};
  if isa(format, 'string') && isscalar(format)
    format = char(format);
  end
  if ~ischar(format) || (~isempty(format) && ~any(strcmpi(format, formats)))
    error('surnel:readType', '''Format'' must be ''ply'', ''pcd'', ''text'' or ''bin''.');
  end
  if ~isempty(format)
    format = lower(format);
    return;
  end
  format = surnel_file_format(file);
  if isempty(format)
    [~, ~, ext] = fileparts(file);
    error('surnel:readType', ...
          ['surnel_read: ''%s'' has the extension ''%s'', which is none of .ply, .pcd, ' ...
           '.xyz, .csv, .txt, .pts, .bin; give the format with ''Format'', e.g. ' ...
           'surnel_read(FILE, ''Format'', ''text'').'], file, ext);
  end
end

% Ends the read: the file and what is wrong with it.
function bad(file, varargin)
  error('surnel:readFormat', 'surnel_read: ''%s'': %s.', file, sprintf(varargin{:}));
end

% The ASCII PLY vertex lines do not hold count x k numbers: names the
% first line that is off (BLOCK starts at line BEFORE + 1 of the file).
function ply_count_mismatch(file, block, before, count, k)
  lines = regexp(block, '\n', 'split');
  for r = 1:min(count, numel(lines))
    held = numel(sscanf(lines{r}, '%f'));
    if held ~= k
      bad(file, ['line %d, vertex %d of %d, holds %d numbers where the header declares %d ' ...
                 'properties per vertex: the header does not match the data there'], ...
          before + r, r, count, held, k);
    end
  end
  bad(file, ['the header declares %d vertices, but the file holds %d vertex lines: it is ' ...
             'cut short'], count, numel(lines));
end


% The header's lines, up to and including the first whose first word is
% LAST, and the position of the first byte after it.
function [lines, data_start] = header_lines(file, bytes, last, kind)
  lines = {};
  start = 1;
  n = numel(bytes);
  while start <= n
    stop = start - 1 + find(bytes(start:min(n, start + 65535)) == 10, 1);
    if isempty(stop)
      if start + 65535 < n
        bad(file, 'a %s header line longer than 64 KiB (line %d)', kind, numel(lines) + 1);
      end
      stop = n + 1;
    end
    raw = bytes(start:stop - 1)';
    if any(raw < 9 | (raw > 13 & raw < 32))
      bad(file, 'binary bytes in %s header line %d, before the "%s" line', kind, ...
          numel(lines) + 1, last);
    end
    line = char(raw);
    if ~isempty(line) && line(end) == char(13)
      line = line(1:end - 1);
    end
    lines{end + 1} = line; %#ok<AGROW>
    start = stop + 1;
    words = split_words(line);
    if ~isempty(words) && strcmp(words{1}, last)
      data_start = start;
      return;
    end
  end
  bad(file, 'the %s header has no "%s" line', kind, last);
end

function words = split_words(line)
  line = strtrim(line);
  if isempty(line)
    words = {};
  else
    words = regexp(line, '\s+', 'split');
  end
end

function name = native_endian()
  [~, ~, endian] = computer();
  if endian == 'B'
    name = 'big';
  else
    name = 'little';
  end
end

% Numbers of class CLS whose bytes (NBYTES each, in the file's byte
% order) start at the 0-based positions POS of DATA, as a double column.
function v = gather(data, pos, nbytes, cls, swap)
  pos = pos(:)';
  if isempty(pos)
    v = zeros(0, 1);
    return;
  end
  if nbytes == 1
    b = data(pos + 1);
  else
    b = data(bsxfun(@plus, pos, (1:nbytes)'));
    if swap
      b = flipud(b);
    end
  end
  v = double(typecast(b(:), cls));
end

% ---------------------------------------------------------------- PLY

function [P, organised] = read_ply(file, bytes)
  [lines, data_start] = header_lines(file, bytes, 'end_header', 'PLY');
  if ~strcmp(strtrim(lines{1}), 'ply')
    bad(file, 'not a PLY file: the first line is not "ply"');
  end
  encoding = '';
  elements = struct('name', {}, 'count', {}, 'props', {});
  grid_rows = 0;
  grid_cols = 0;
  for k = 2:numel(lines) - 1
    words = split_words(lines{k});
    if isempty(words)
      continue;
    end
    switch words{1}
      case 'format'
        if numel(words) ~= 3 || ~any(strcmp(words{2}, ...
            {'ascii', 'binary_little_endian', 'binary_big_endian'}))
          bad(file, ['PLY header line %d, "%s": the format must be ascii, ' ...
                     'binary_little_endian or binary_big_endian'], k, lines{k});
        end
        encoding = words{2};
      case 'comment'
      case 'obj_info'
        % Scanners' range grids give their rows and columns here.
        if numel(words) == 3 && strcmp(words{2}, 'num_rows')
          grid_rows = str2double(words{3});
        elseif numel(words) == 3 && strcmp(words{2}, 'num_cols')
          grid_cols = str2double(words{3});
        end
      case 'element'
        count = NaN;
        if numel(words) == 3
          count = str2double(words{3});
        end
        if ~(count >= 0 && count == fix(count) && count < 2^53)
          bad(file, 'PLY header line %d, "%s": an element needs a name and a whole count', ...
              k, lines{k});
        end
        elements(end + 1) = struct('name', words{2}, 'count', count, ...
                                   'props', struct('name', {}, 'size', {}, 'class', {}, ...
                                                   'list_size', {}, 'list_class', {})); %#ok<AGROW>
      case 'property'
        if isempty(elements)
          bad(file, 'PLY header line %d: a property before any element', k);
        end
        if numel(words) == 5 && strcmp(words{2}, 'list')
          [list_size, list_class] = ply_type(file, words{3}, k);
          [nbytes, cls] = ply_type(file, words{4}, k);
          name = words{5};
          if strcmp(list_class, 'single') || strcmp(list_class, 'double')
            bad(file, 'PLY header line %d: a list count of type %s', k, words{3});
          end
        elseif numel(words) == 3
          [nbytes, cls] = ply_type(file, words{2}, k);
          list_size = 0;
          list_class = '';
          name = words{3};
        else
          bad(file, 'PLY header line %d, "%s": not a property line', k, lines{k});
        end
        elements(end).props(end + 1) = struct('name', name, 'size', nbytes, 'class', cls, ...
                                              'list_size', list_size, 'list_class', list_class);
      otherwise
        bad(file, 'PLY header line %d, "%s": unknown keyword "%s"', k, lines{k}, words{1});
    end
  end
  if isempty(encoding)
    bad(file, 'the PLY header has no format line');
  end
  vertex = find(strcmp({elements.name}, 'vertex'), 1);
  if isempty(vertex)
    bad(file, 'the PLY header has no vertex element');
  end
  names = {elements(vertex).props.name};
  axes = zeros(1, 3);
  letters = 'xyz';
  for a = 1:3
    at = find(strcmp(names, letters(a)), 1);
    if isempty(at) || elements(vertex).props(at).list_size > 0
      bad(file, 'the PLY vertex element has no property %s', letters(a));
    end
    axes(a) = at;
  end

  data = bytes(data_start:end);
  if strcmp(encoding, 'ascii')
    P = ply_ascii(file, data, elements, vertex, axes, nnz(bytes(1:data_start - 1) == 10));
  else
    swap = ~strcmp(encoding, ['binary_' native_endian() '_endian']);
    P = ply_binary(file, data, elements, vertex, axes, swap);
  end
  organised = [];
  if grid_rows >= 1 && grid_cols >= 1 && grid_rows * grid_cols == size(P, 1)
    organised = permute(reshape(P, grid_cols, grid_rows, 3), [2 1 3]);
  end
end

% A PLY type name as its size in bytes and its class.
function [nbytes, cls] = ply_type(file, name, line)
  names = {'char', 'uchar', 'short', 'ushort', 'int', 'uint', 'float', 'double', ...
           'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'float32', 'float64'};
  classes = {'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'single', 'double'};
  sizes = [1 1 2 2 4 4 4 8];
  k = find(strcmp(names, name), 1);
  if isempty(k)
    bad(file, 'PLY header line %d: unknown property type "%s"', line, name);
  end
  k = mod(k - 1, 8) + 1;
  nbytes = sizes(k);
  cls = classes{k};
end

% The binary body: every element is walked, so that a short body is found
% whatever element it cuts, and the vertex element's x, y and z are read.
function P = ply_binary(file, data, elements, vertex, axes, swap)
  offset = 0;
  for e = 1:numel(elements)
    wanted = zeros(1, 0);
    if e == vertex
      wanted = axes;
    end
    [at, offset] = walk_records(file, data, offset, elements(e), swap, wanted);
    if e == vertex
      props = elements(e).props;
      P = zeros(elements(e).count, 3);
      for a = 1:3
        p = props(axes(a));
        P(:, a) = gather(data, at(:, a), p.size, p.class, swap);
      end
    end
  end
  rest = data(offset + 1:end);
  if any(rest ~= 10 & rest ~= 13 & rest ~= 32)
    bad(file, ['%d bytes of data follow the last PLY element: the element counts ' ...
               'do not match the data'], numel(rest));
  end
end

% The records of one element of a binary body, from the 0-based byte
% OFFSET: AT holds, per record, the 0-based position of each property
% WANTED; NEXT is the offset after the element. Lists make the records'
% sizes vary; when every record's lists have the lengths of the first
% record's (a triangle mesh's faces) the positions are computed at once,
% otherwise the records are walked one by one.
function [at, next] = walk_records(file, data, offset, element, swap, wanted)
  props = element.props;
  n = element.count;
  total = numel(data);
  is_list = [props.list_size] > 0;
  % Every record holds at least its scalars and its lists' lengths: a
  % count the data cannot hold ends here, before anything of its size is
  % made.
  least = sum([props(~is_list).size]) + sum([props(is_list).list_size]);
  if offset + n * least > total
    truncated(file, element, offset + n * least, total);
  end
  [first, size1] = record_layout(file, data, offset, props, swap, n > 0);
  uniform = true;
  if any(is_list) && n > 1
    starts = offset + (0:n - 1)' * size1;
    for j = find(is_list)
      pos = starts + first(j);
      if pos(end) + props(j).list_size > total
        uniform = false;
        break;
      end
      lengths = gather(data, pos, props(j).list_size, props(j).list_class, swap);
      first_length = (first(j + 1) - first(j) - props(j).list_size) / props(j).size;
      if any(lengths ~= first_length)
        uniform = false;
        break;
      end
    end
  end
  if uniform
    next = offset + n * size1;
    if next > total
      truncated(file, element, offset + n * size1, total);
    end
    at = bsxfun(@plus, offset + (0:n - 1)' * size1, first(wanted));
    return;
  end
  at = zeros(n, numel(wanted));
  p = offset;
  for r = 1:n
    [where, record_size] = record_layout(file, data, p, props, swap, true);
    at(r, :) = p + where(wanted);
    p = p + record_size;
    if p > total
      truncated(file, element, p, total);
    end
  end
  next = p;
end

% The 0-based positions of the properties within the record that starts at
% OFFSET (and, one past the last, its size), reading the lengths of its
% lists; with READ false (no records) the lists count as empty.
function [where, record_size] = record_layout(file, data, offset, props, swap, read)
  where = zeros(1, numel(props) + 1);
  p = 0;
  for j = 1:numel(props)
    where(j) = p;
    if props(j).list_size > 0
      len = 0;
      if read
        if offset + p + props(j).list_size > numel(data)
          bad(file, 'the PLY data end inside a record (list "%s")', props(j).name);
        end
        len = gather(data, offset + p, props(j).list_size, props(j).list_class, swap);
        if len < 0
          bad(file, 'a negative list length %d (list "%s")', len, props(j).name);
        end
      end
      p = p + props(j).list_size + len * props(j).size;
    else
      p = p + props(j).size;
    end
  end
  where(end) = p;
  record_size = p;
end

function truncated(file, element, needed, total)
  bad(file, ['truncated: the PLY data hold %d bytes, the element "%s" (%d records) ' ...
             'needs them up to byte %d'], total, element.name, element.count, needed);
end

% The ascii body: one record per line, the elements one after the other,
% after the HEADER lines.
function P = ply_ascii(file, data, elements, vertex, axes, header)
  breaks = find(data == 10);
  if isempty(breaks) || breaks(end) < numel(data)
    breaks(end + 1) = numel(data) + 1;
  end
  needed = sum([elements.count]);
  before = sum([elements(1:vertex - 1).count]);
  if numel(breaks) < needed
    bad(file, 'truncated: the PLY body has %d lines, the elements need %d', ...
        numel(breaks), needed);
  end
  rest = data;
  if needed > 0
    rest = data(breaks(needed) + 1:end);
  end
  if any(rest ~= 10 & rest ~= 13 & rest ~= 32 & rest ~= 9)
    bad(file, 'more PLY lines than the elements declare (%d)', needed);
  end
  count = elements(vertex).count;
  props = elements(vertex).props;
  P = zeros(count, 3);
  if count == 0
    return;
  end
  line_start = 1;
  if before > 0
    line_start = breaks(before) + 1;
  end
  block = char(data(line_start:breaks(before + count) - 1)');
  if ~any([props.list_size] > 0)
    values = sscanf(block, '%f');
    k = numel(props);
    if numel(values) ~= k * count
      ply_count_mismatch(file, block, header + before, count, k);
    end
    values = reshape(values, k, count);
    P = as_declared(values(axes, :)', props(axes));
    return;
  end
  % Vertices with lists: line by line.
  ends = [find(block == char(10)), numel(block) + 1];
  from = 1;
  for r = 1:count
    values = sscanf(block(from:ends(r) - 1), '%f')';
    from = ends(r) + 1;
    j = 1;
    where = zeros(1, numel(props));
    for q = 1:numel(props)
      where(q) = j;
      if props(q).list_size > 0
        if j > numel(values)
          break;
        end
        j = j + 1 + values(j);
      else
        j = j + 1;
      end
    end
    if j - 1 ~= numel(values)
      bad(file, 'PLY vertex %d: its line holds %d numbers, its properties need %d', r, ...
          numel(values), j - 1);
    end
    P(r, :) = values(where(axes));
  end
  P = as_declared(P, props(axes));
end

% Text values as the types the header declares (a float is a float32), so
% that ascii and binary files of the same points read the same.
function P = as_declared(P, props)
  for a = 1:3
    P(:, a) = double(cast(P(:, a), props(a).class));
  end
end

% ---------------------------------------------------------------- PCD

function [P, organised] = read_pcd(file, bytes)
  [lines, data_start] = header_lines(file, bytes, 'DATA', 'PCD');
  fields = {};
  sizes = [];
  types = '';
  counts = [];
  width = NaN;
  height = 1;
  points = NaN;
  for k = 1:numel(lines)
    words = split_words(lines{k});
    if isempty(words) || words{1}(1) == '#'
      continue;
    end
    values = str2double(words(2:end));
    switch upper(words{1})
      case {'VERSION', 'VIEWPOINT'}
      case 'FIELDS'
        fields = words(2:end);
      case 'SIZE'
        sizes = values;
      case 'TYPE'
        types = [words{2:end}];
      case 'COUNT'
        counts = values;
      case 'WIDTH'
        width = pcd_number(file, values, lines{k});
      case 'HEIGHT'
        height = pcd_number(file, values, lines{k});
      case 'POINTS'
        points = pcd_number(file, values, lines{k});
      case 'DATA'
        if numel(words) ~= 2
          bad(file, 'PCD line "%s": DATA takes one word', lines{k});
        end
        encoding = lower(words{2});
      otherwise
        bad(file, 'PCD header line %d, "%s": unknown keyword "%s"', k, lines{k}, words{1});
    end
  end
  nf = numel(fields);
  if isempty(counts)
    counts = ones(1, nf);
  end
  if nf == 0 || numel(sizes) ~= nf || numel(types) ~= nf || numel(counts) ~= nf || ...
     any(~(counts >= 1) | counts ~= fix(counts))
    bad(file, ['the PCD header needs FIELDS, SIZE, TYPE (and COUNT) lines with one entry ' ...
               'per field']);
  end
  if isnan(width)
    bad(file, 'the PCD header has no WIDTH line');
  end
  if isnan(points)
    points = width * height;
  end
  if points ~= width * height
    bad(file, 'PCD POINTS %d is not WIDTH x HEIGHT (%d x %d)', points, width, height);
  end
  classes = cell(1, nf);
  for f = 1:nf
    classes{f} = pcd_class(file, types(f), sizes(f));
  end
  axes = zeros(1, 3);
  letters = 'xyz';
  for a = 1:3
    at = find(strcmp(fields, letters(a)), 1);
    if isempty(at) || counts(at) ~= 1
      bad(file, 'the PCD fields have no %s (of COUNT 1)', letters(a));
    end
    axes(a) = at;
  end

  data = bytes(data_start:end);
  swap = strcmp(native_endian(), 'big');
  record = sizes .* counts;
  switch encoding
    case 'ascii'
      values = sscanf(char(data'), '%f');
      if numel(values) ~= points * sum(counts)
        bad(file, ['the PCD data hold %d numbers where the header (POINTS %d, %d values ' ...
                   'each) needs %d: the file is cut short, or its header does not match ' ...
                   'its data'], numel(values), points, sum(counts), points * sum(counts));
      end
      values = reshape(values, sum(counts), points);
      column = cumsum([1, counts(1:end - 1)]);
      P = values(column(axes), :)';
      for a = 1:3
        P(:, a) = double(cast(P(:, a), classes{axes(a)}));
      end
    case 'binary'
      check_length(file, data, points * sum(record), 'PCD binary data');
      P = zeros(points, 3);
      starts = (0:points - 1)' * sum(record);
      offsets = cumsum([0, record(1:end - 1)]);
      for a = 1:3
        f = axes(a);
        P(:, a) = gather(data, starts + offsets(f), sizes(f), classes{f}, swap);
      end
    case 'binary_compressed'
      if numel(data) < 8
        bad(file, 'truncated: the PCD compressed data have no sizes');
      end
      packed = double(typecast(data(1:8), 'uint32'));
      if swap
        packed = double(swapbytes(typecast(data(1:8), 'uint32')));
      end
      if packed(2) ~= points * sum(record)
        bad(file, 'the PCD compressed data unpack to %d bytes, not %d (%d points of %d bytes)', ...
            packed(2), points * sum(record), points, sum(record));
      end
      if numel(data) - 8 < packed(1)
        bad(file, 'truncated: the PCD compressed data hold %d bytes, not %d', ...
            numel(data) - 8, packed(1));
      end
      check_length(file, data, 8 + packed(1), 'PCD compressed data');
      unpacked = lzf_decompress(file, data(9:8 + packed(1)), packed(2));
      P = zeros(points, 3);
      % Field after field, each for every point in turn.
      offsets = cumsum([0, record(1:end - 1)]) * points;
      for a = 1:3
        f = axes(a);
        P(:, a) = gather(unpacked, offsets(f) + (0:points - 1)' * sizes(f), sizes(f), ...
                         classes{f}, swap);
      end
    otherwise
      bad(file, 'PCD DATA "%s": must be ascii, binary or binary_compressed', encoding);
  end
  organised = [];
  if height > 1
    organised = permute(reshape(P, width, height, 3), [2 1 3]);
  end
end

function v = pcd_number(file, values, line)
  if numel(values) ~= 1 || ~(values >= 0) || values ~= fix(values) || ~isfinite(values)
    bad(file, 'PCD line "%s": a whole number expected', line);
  end
  v = values;
end

function cls = pcd_class(file, type, nbytes)
  cls = '';
  switch upper(type)
    case 'I'
      if any(nbytes == [1 2 4 8])
        cls = sprintf('int%d', 8 * nbytes);
      end
    case 'U'
      if any(nbytes == [1 2 4 8])
        cls = sprintf('uint%d', 8 * nbytes);
      end
    case 'F'
      if nbytes == 4
        cls = 'single';
      elseif nbytes == 8
        cls = 'double';
      end
  end
  if isempty(cls)
    bad(file, 'PCD field of TYPE %s and SIZE %g: not a type this reader knows', type, nbytes);
  end
end

% Binary data must be as long as the header says; whitespace may follow.
function check_length(file, data, needed, what)
  if numel(data) < needed
    bad(file, 'truncated: the %s hold %d bytes, the header needs %d', what, numel(data), needed);
  end
  rest = data(needed + 1:end);
  if any(rest ~= 10 & rest ~= 13 & rest ~= 32)
    bad(file, '%d bytes follow the %s the header declares: the counts do not match the data', ...
        numel(rest), what);
  end
end

% LZF: a control byte below 32 copies that many plus one literal bytes; any
% other holds a length (its top three bits, 7 meaning a further byte adds
% to it) and, with the next byte, a distance back into the output, from
% which length plus two bytes are copied (overlapping copies repeat).
function out = lzf_decompress(file, in, out_length)
  % No token yields more than 88 times its bytes (3 bytes, 264 out).
  if out_length > 88 * numel(in) + 32
    bad(file, 'corrupt PCD compressed data (%d bytes cannot unpack to %d)', numel(in), out_length);
  end
  out = zeros(out_length, 1, 'uint8');
  in_length = numel(in);
  ip = 1;
  op = 1;
  while ip <= in_length
    ctrl = double(in(ip));
    ip = ip + 1;
    if ctrl < 32
      len = ctrl + 1;
      if ip + len - 1 > in_length || op + len - 1 > out_length
        bad(file, 'corrupt PCD compressed data (a literal run past the end)');
      end
      out(op:op + len - 1) = in(ip:ip + len - 1);
      ip = ip + len;
      op = op + len;
    else
      len = floor(ctrl / 32);
      if len == 7
        if ip > in_length
          bad(file, 'corrupt PCD compressed data (cut inside a back reference)');
        end
        len = len + double(in(ip));
        ip = ip + 1;
      end
      if ip > in_length
        bad(file, 'corrupt PCD compressed data (cut inside a back reference)');
      end
      distance = mod(ctrl, 32) * 256 + double(in(ip)) + 1;
      ip = ip + 1;
      len = len + 2;
      if distance >= op || op + len - 1 > out_length
        bad(file, 'corrupt PCD compressed data (a back reference out of range)');
      end
      out(op:op + len - 1) = out(op - distance + mod(0:len - 1, distance));
      op = op + len;
    end
  end
  if op - 1 ~= out_length
    bad(file, 'corrupt PCD compressed data (%d bytes unpacked, %d expected)', op - 1, out_length);
  end
end

% ---------------------------------------------------------------- text

function P = read_text(file, bytes)
  text = char(bytes');
  text(text == ',' | text == ';' | text == char(9)) = ' ';
  breaks = [0, find(text == char(10)), numel(text) + 1];
  % The header: the lines before the first that starts with a number.
  first = 0;
  for k = 1:numel(breaks) - 1
    line = strtrim(text(breaks(k) + 1:breaks(k + 1) - 1));
    if ~isempty(line) && ~is_comment(line) && starts_with_number(line)
      first = k;
      break;
    end
  end
  if first == 0
    bad(file, 'no line of numbers in the text');
  end
  body = text(breaks(first) + 1:end);
  if ~isempty(strfind(body, '#')) || ~isempty(strfind(body, '//'))
    body = regexprep(body, '(^|\n)[ \r]*(#|//)[^\n]*', '$1');
  end
  % Every line with as many numbers as the first: all at once. A line of
  % spaces alone, or any other, sends the reading line by line.
  columns = numel(sscanf(text(breaks(first) + 1:breaks(first + 1) - 1), '%f'));
  body(body == char(13)) = ' ';
  lengths = diff([0, find(body == char(10)), numel(body) + 1]) - 1;
  values = sscanf(body, '%f');
  if columns >= 3 && numel(values) == columns * nnz(lengths > 0)
    values = reshape(values, columns, []);
    P = values(1:3, :)';
    return;
  end
  P = text_by_line(file, text, breaks, first);
end

function P = text_by_line(file, text, breaks, first)
  P = zeros(numel(breaks) - first, 3);
  n = 0;
  for k = first:numel(breaks) - 1
    line = strtrim(text(breaks(k) + 1:breaks(k + 1) - 1));
    if isempty(line) || is_comment(line)
      continue;
    end
    values = sscanf(line, '%f');
    if numel(values) < 3
      if numel(line) > 40
        line = [line(1:37) '...'];
      end
      bad(file, ['line %d, "%s", does not begin with three numbers: every point''s line ' ...
                 'starts with its x, y and z. Fix or remove that line (a header line ' ...
                 'belongs before the first point, a comment starts with # or //)'], k, line);
    end
    n = n + 1;
    P(n, :) = values(1:3)';
  end
  P = P(1:n, :);
end

function yes = is_comment(line)
  yes = line(1) == '#' || (numel(line) > 1 && strcmp(line(1:2), '//'));
end

function yes = starts_with_number(line)
  yes = any(line(1) == '0123456789+-.') || ...
        (numel(line) >= 3 && any(strcmpi(line(1:3), {'nan', 'inf'})));
  yes = yes && ~isempty(sscanf(line, '%f', 1));
end

% ---------------------------------------------------------------- .bin

function P = read_bin(file, bytes)
  if mod(numel(bytes), 16) ~= 0
    bad(file, ['%d bytes: not a whole number of 16-byte records (float32 x, y, z, ' ...
               'intensity); the file is truncated or not a LiDAR .bin'], numel(bytes));
  end
  values = typecast(bytes, 'single');
  if strcmp(native_endian(), 'big')
    values = swapbytes(values);
  end
  values = reshape(values, 4, []);
  P = double(values(1:3, :)');
end

%!test
%! % Three points in an ascii PLY, with a face element before the vertices.
%! file = [tempname() '.ply'];
%! fid = fopen(file, 'w');
%! fprintf(fid, ['ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n' ...
%!               'element vertex 3\nproperty float x\nproperty float y\nproperty float z\n' ...
%!               'end_header\n3 0 1 2\n1 2 3\n-4 5.5 6\n0 0 0.25\n']);
%! fclose(fid);
%! P = surnel_read(file);
%! delete(file);
%! assert(P, [1 2 3; -4 5.5 6; 0 0 0.25]);

%!test
%! % A truncated LiDAR record.
%! file = [tempname() '.bin'];
%! fid = fopen(file, 'w', 'ieee-le');
%! fwrite(fid, [1 2 3 4 5 6], 'single');
%! fclose(fid);
%! try
%!   surnel_read(file);
%!   id = '(no error)';
%! catch err
%!   id = err.identifier;
%! end
%! delete(file);
%! assert(id, 'surnel:readFormat');

%!error <there is no file> surnel_read('/nonexistent/scan.ply')
%!error <Format> surnel_read('scan.ply', 'Format', 'obj')
