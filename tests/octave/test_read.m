% surnel_read on files written here, of every kind it reads (and the
% %!test blocks of surnel_read.m): the points come back exactly as
% written, and every malformed file ends with its identifier and names
% the file.
function test_read()
  cleanup = matlab_on_path(); %#ok<NASGU>
  folder = tempname();
  mkdir(folder);
  remove = onCleanup(@() remove_folder(folder)); %#ok<NASGU>
  seed = 20261224;
  rand('seed', seed);
  fprintf('test_read: seed %d, files in %s\n', seed, folder);

  % The blocks of surnel_read.m itself.
  log = [tempname() '.log'];
  fid = fopen(log, 'w');
  [passed, total] = test('surnel_read', 'quiet', fid);
  fclose(fid);
  text = fileread(log);
  delete(log);
  assert(total > 0 && passed == total, 'test surnel_read: %d of %d passed\n%s', passed, total, text);

  ply_types(folder);
  ply_layouts(folder);
  pcd_files(folder);
  lzf_streams(folder);
  text_files(folder);
  bin_files(folder);
  malformed(folder);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

% Every property type, for x, y and z, in the three PLY encodings, with
% properties of other types around them.
function ply_types(folder)
  types = {'char', 'uchar', 'short', 'ushort', 'int', 'uint', 'float', 'double', ...
           'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'float32', 'float64'};
  n = 9;
  for k = 1:numel(types)
    cls = class_of(types{k});
    xyz = sample(cls, n, 3);
    props = {'uchar', 'red', sample('uint8', n, 1); types{k}, 'x', xyz(:, 1); ...
             'double', 'nx', sample('double', n, 1); types{k}, 'y', xyz(:, 2); ...
             'short', 'flags', sample('int16', n, 1); types{k}, 'z', xyz(:, 3); ...
             'float', 'intensity', sample('single', n, 1)};
    vertex = struct('name', 'vertex', 'props', {props}, 'lists', {{}});
    for encoding = {'ascii', 'binary_little_endian', 'binary_big_endian'}
      file = fullfile(folder, sprintf('types_%s_%s.ply', types{k}, encoding{1}));
      write_ply(file, encoding{1}, {vertex}, {});
      P = surnel_read(file);
      assert(isequal(P, double(xyz)) && strcmp(class(P), 'double'), ...
             'PLY %s of type %s: the points differ', encoding{1}, types{k});
    end
  end
end

% A face element before the vertex element (triangles only, and mixed
% lengths), lists inside the vertex element, elements after it, an empty
% vertex element and the range-grid hint of an organised scan.
function ply_layouts(folder)
  n = 12;
  xyz = sample('single', n, 3);
  props = {'float', 'x', xyz(:, 1); 'float', 'y', xyz(:, 2); 'float', 'z', xyz(:, 3)};
  vertex = struct('name', 'vertex', 'props', {props}, 'lists', {{}});
  triangles = face_element(repmat({int32([0 1 2])}, 1, 5));
  mixed = face_element({int32([0 1 2]), int32([3 4 5 6]), int32([]), int32([7 8 9])});
  extra = struct('name', 'camera', 'props', {{'double', 'focal', [1.5; 2.5]}}, 'lists', {{}});
  % A list before x inside the vertex element: its records vary in size.
  listed = vertex;
  listed.props = [{'uchar', 'tag', uint8((1:n)')}; props];
  listed.lists = {'uchar', 'ushort', 'neighbours', ...
                  arrayfun(@(k) uint16(1:mod(k, 4)), 1:n, 'UniformOutput', false), 2};
  layouts = {{triangles, vertex}, 'triangle faces first'
             {mixed, vertex, extra}, 'mixed faces first, an element after'
             {extra, mixed, listed}, 'a list within the vertex records'
             {vertex, mixed}, 'faces after the vertices'};
  for k = 1:size(layouts, 1)
    for encoding = {'ascii', 'binary_little_endian', 'binary_big_endian'}
      file = fullfile(folder, sprintf('layout_%d_%s.ply', k, encoding{1}));
      write_ply(file, encoding{1}, layouts{k, 1}, {});
      [P, organised] = surnel_read(file);
      assert(isequal(P, double(xyz)), 'PLY %s, %s: the points differ', encoding{1}, ...
             layouts{k, 2});
      assert(isempty(organised), 'PLY %s, %s: an organised form without a grid', ...
             encoding{1}, layouts{k, 2});
    end
  end

  % No vertices: an empty list, not an error.
  empty = vertex;
  empty.props = {'float', 'x', zeros(0, 1); 'float', 'y', zeros(0, 1); 'float', 'z', zeros(0, 1)};
  for encoding = {'ascii', 'binary_little_endian'}
    file = fullfile(folder, ['empty_' encoding{1} '.ply']);
    write_ply(file, encoding{1}, {empty, triangles}, {});
    P = surnel_read(file);
    assert(isequal(size(P), [0 3]), 'an empty PLY vertex element gives %d x %d', size(P));
  end

  % 3 rows of 4 columns, stored row by row.
  file = fullfile(folder, 'grid.ply');
  write_ply(file, 'binary_little_endian', {vertex}, {'obj_info num_cols 4', 'obj_info num_rows 3'});
  [P, organised] = surnel_read(file);
  assert(isequal(P, double(xyz)), 'the grid PLY points differ');
  assert(isequal(size(organised), [3 4 3]), 'the grid PLY is %s', mat2str(size(organised)));
  assert(isequal(squeeze(organised(2, 3, :))', double(xyz(7, :))), ...
         'pixel (2, 3) of the grid is not point 7');
end

function face = face_element(lists)
  face = struct('name', 'face', 'props', {{'uchar', 'flags', uint8(1:numel(lists))'}}, ...
                'lists', {{'uchar', 'int', 'vertex_indices', lists, 1}});
end

% PCD in its three encodings, with fields of several types and counts, an
% organised cloud with NaN pixels.
function pcd_files(folder)
  width = 5;
  height = 3;
  n = width * height;
  xyz = sample('single', n, 3);
  xyz([2 9], :) = NaN;
  fields = {'x', 'F', 4, 1, xyz(:, 1); 'y', 'F', 4, 1, xyz(:, 2); ...
            'rgb', 'U', 1, 3, sample('uint8', n, 3); 'z', 'F', 4, 1, xyz(:, 3); ...
            'intensity', 'F', 8, 1, sample('double', n, 1); 'ring', 'I', 2, 1, ...
            sample('int16', n, 1); 'label', 'U', 4, 1, sample('uint32', n, 1)};
  for encoding = {'ascii', 'binary', 'binary_compressed'}
    file = fullfile(folder, ['cloud_' encoding{1} '.pcd']);
    write_pcd(file, encoding{1}, fields, width, height);
    [P, organised] = surnel_read(file);
    assert(isequaln(P, double(xyz)), 'PCD %s: the points differ', encoding{1});
    assert(isequal(size(organised), [height width 3]), 'PCD %s: organised is %s', ...
           encoding{1}, mat2str(size(organised)));
    % Row r, column c is point (r - 1) * WIDTH + c.
    assert(isequaln(squeeze(organised(2, 4, :))', double(xyz(9, :))), ...
           'PCD %s: pixel (2, 4) is not point 9', encoding{1});
  end
  % Doubles and integers for x, y and z, one row: no organised form.
  xyz = sample('double', 8, 3);
  xyz(:, 3) = round(1000 * xyz(:, 3));
  fields = {'z', 'I', 4, 1, int32(xyz(:, 3)); 'x', 'F', 8, 1, xyz(:, 1); 'y', 'F', 8, 1, xyz(:, 2)};
  for encoding = {'ascii', 'binary', 'binary_compressed'}
    file = fullfile(folder, ['flat_' encoding{1} '.pcd']);
    write_pcd(file, encoding{1}, fields, 8, 1);
    [P, organised] = surnel_read(file);
    assert(isequal(P, xyz) && isempty(organised), 'PCD %s of doubles: wrong result', encoding{1});
  end
end

% The LZF decoder on streams built by hand: literals, a short and a long
% back reference, and references that overlap what they write.
function lzf_streams(folder)
  cases = {
    [2, double('abc')], 'abc'
    [1, double('ab'), 2 * 32, 1], 'ababab'             % distance 2, length 4, overlapping
    [0, double('z'), 7 * 32, 5, 0], repmat('z', 1, 15) % distance 1, length 7 + 5 + 2
    [3, double('wxyz'), 32, 3, 1, double('qq')], 'wxyzwxyqq'  % distance 4, length 3
  };
  for k = 1:size(cases, 1)
    data = double(cases{k, 2});
    file = fullfile(folder, sprintf('lzf_%d.pcd', k));
    % One field of one byte per point: the unpacked data are the points.
    fid = fopen(file, 'w', 'ieee-le');
    fprintf(fid, ['VERSION .7\nFIELDS x y z\nSIZE 1 1 1\nTYPE U U U\nCOUNT 1 1 1\n' ...
                  'WIDTH %d\nHEIGHT 1\nPOINTS %d\nDATA binary_compressed\n'], ...
            numel(data) / 3, numel(data) / 3);
    fwrite(fid, [numel(cases{k, 1}), numel(data)], 'uint32');
    fwrite(fid, double(cases{k, 1}), 'uint8');
    fclose(fid);
    P = surnel_read(file);
    assert(isequal(P, reshape(data, [], 3)), 'LZF stream %d decoded wrongly', k);
  end
end

% XYZ, CSV and TXT: separators, a header, comments, CRLF, ragged columns.
function text_files(folder)
  xyz = sample('double', 20, 3);
  xyz(4, 2) = -0;
  extra = sample('double', 20, 2);
  numbers = @(row, sep) strjoin(arrayfun(@(v) sprintf('%.17g', v), row, ...
                                         'UniformOutput', false), sep);
  lines = cell(20, 1);
  for k = 1:20
    lines{k} = numbers([xyz(k, :), extra(k, :)], ',');
  end
  ragged = lines;
  for k = 1:2:20
    ragged{k} = [numbers(xyz(k, :), sprintf('\t')) sprintf('\t') 'label'];
  end
  spaced = cellfun(@(l) ['  ' strrep(l, ',', '   ')], lines, 'UniformOutput', false);
  cases = {
    'plain.xyz', [strjoin(spaced', sprintf('\n')) sprintf('\n')]
    'header.csv', ['x,y,z,a,b' sprintf('\n') strjoin(lines', sprintf('\n'))]
    'crlf.csv', ['// exported' sprintf('\r\n') 'X;Y;Z' sprintf('\r\n') ...
                 strjoin(strrep(lines, ',', ';')', sprintf('\r\n')) sprintf('\r\n')]
    'ragged.txt', ['# a comment' sprintf('\n\n') strjoin(ragged(1:10)', sprintf('\n')) ...
                   sprintf('\n# in between\n\n') strjoin(ragged(11:20)', sprintf('\n'))]
  };
  for k = 1:size(cases, 1)
    file = fullfile(folder, cases{k, 1});
    write_text(file, cases{k, 2});
    P = surnel_read(file);
    assert(isequal(P, xyz), 'text file %s: the points differ', cases{k, 1});
  end
  % Another extension, read as text when asked.
  file = fullfile(folder, 'points.dat');
  write_text(file, cases{2, 2});
  assert(isequal(surnel_read(file, 'Format', 'text'), xyz), 'Format text: the points differ');
end

function bin_files(folder)
  records = sample('single', 50, 4);
  file = fullfile(folder, '0000000001.bin');
  fid = fopen(file, 'w', 'ieee-le');
  fwrite(fid, records', 'single');
  fclose(fid);
  P = surnel_read(file);
  assert(isequal(P, double(records(:, 1:3))), '.bin: the points differ');
  % Also under another name when asked.
  copy = fullfile(folder, 'frame.raw');
  copyfile(file, copy);
  assert(isequal(surnel_read(copy, 'Format', 'bin'), P), 'Format bin: the points differ');
end

% Malformed files, each with the identifier it must give; the message must
% name the file.
function malformed(folder)
  xyz = sample('single', 6, 3);
  props = {'float', 'x', xyz(:, 1); 'float', 'y', xyz(:, 2); 'float', 'z', xyz(:, 3)};
  vertex = struct('name', 'vertex', 'props', {props}, 'lists', {{}});
  mixed = face_element({int32([0 1 2]), int32([3 4 5 2])});
  good_ply = fullfile(folder, 'good.ply');
  write_ply(good_ply, 'binary_little_endian', {mixed, vertex}, {});
  good = read_bytes(good_ply);
  ascii_ply = fullfile(folder, 'good_ascii.ply');
  write_ply(ascii_ply, 'ascii', {vertex}, {});
  ascii = char(read_bytes(ascii_ply));
  header_end = strfind(char(good), 'end_header') + numel('end_header');
  no_x = vertex;
  no_x.props{1, 2} = 'u';
  write_ply(fullfile(folder, 'no_x.ply'), 'binary_little_endian', {no_x}, {});
  fields = {'x', 'F', 4, 1, xyz(:, 1); 'y', 'F', 4, 1, xyz(:, 2); 'z', 'F', 4, 1, xyz(:, 3)};
  write_pcd(fullfile(folder, 'good.pcd'), 'binary', fields, 6, 1);
  pcd = read_bytes(fullfile(folder, 'good.pcd'));
  write_pcd(fullfile(folder, 'good_c.pcd'), 'binary_compressed', fields, 6, 1);
  pcd_c = read_bytes(fullfile(folder, 'good_c.pcd'));
  write_pcd(fullfile(folder, 'good_a.pcd'), 'ascii', fields, 6, 1);
  pcd_a = char(read_bytes(fullfile(folder, 'good_a.pcd')));
  cut = @(b, k) b(1:end - k);
  % A stream that starts with a reference back before its start.
  data_at = strfind(char(pcd_c), 'binary_compressed') + numel('binary_compressed');
  corrupt = [pcd_c(1:data_at), typecast(uint32([2 72]), 'uint8'), uint8([32 0])];
  cases = {
    'truncated.ply', cut(good, 3), 'surnel:readFormat'
    'cut_in_faces.ply', good(1:header_end + 6), 'surnel:readFormat'
    'too_long.ply', [good, uint8([1 2 3 4 5 6 7 8 9 10 11 12])], 'surnel:readFormat'
    'bad_format.ply', strrep(char(good), 'binary_little_endian', 'binary_middle_endian'), ...
    'surnel:readFormat'
    'bad_type.ply', strrep(char(good), 'property float y', 'property real y'), 'surnel:readFormat'
    'bad_keyword.ply', strrep(ascii, 'format ascii 1.0', ['format ascii 1.0' char(10) 'colour']), ...
    'surnel:readFormat'
    'not_ply.ply', ['plyx' ascii(4:end)], 'surnel:readFormat'
    'no_end.ply', strrep(char(good), 'end_header', 'end_head'), 'surnel:readFormat'
    'no_x.ply', read_bytes(fullfile(folder, 'no_x.ply')), 'surnel:readFormat'
    'count_high.ply', strrep(ascii, 'element vertex 6', 'element vertex 7'), 'surnel:readFormat'
    'count_low.ply', strrep(ascii, 'element vertex 6', 'element vertex 5'), 'surnel:readFormat'
    'count_word.ply', strrep(ascii, 'element vertex 6', 'element vertex six'), 'surnel:readFormat'
    'count_huge.ply', strrep(char(good), 'element vertex 6', 'element vertex 1000000000000'), ...
    'surnel:readFormat'
    'faces_huge.ply', strrep(char(good), 'element face 2', 'element face 1000000000000'), ...
    'surnel:readFormat'
    'short_line.ply', regexprep(ascii, '\n[^\n]*\n$', sprintf('\n1 2\n')), 'surnel:readFormat'
    'empty.ply', '', 'surnel:readFormat'
    'truncated.pcd', cut(pcd, 1), 'surnel:readFormat'
    'truncated_c.pcd', cut(pcd_c, 2), 'surnel:readFormat'
    'corrupt_c.pcd', corrupt, 'surnel:readFormat'
    'no_z.pcd', strrep(char(pcd), 'FIELDS x y z', 'FIELDS x y w'), 'surnel:readFormat'
    'huge.pcd', strrep(strrep(char(pcd), 'POINTS 6', 'POINTS 1000000000000'), 'WIDTH 6', ...
                       'WIDTH 1000000000000'), 'surnel:readFormat'
    'huge_c.pcd', [pcd_c(1:data_at), typecast(uint32([2 4e9]), 'uint8'), uint8([32 0])], ...
    'surnel:readFormat'
    'points.pcd', strrep(char(pcd), 'POINTS 6', 'POINTS 7'), 'surnel:readFormat'
    'no_data.pcd', strrep(char(pcd), 'DATA binary', 'DATUM binary'), 'surnel:readFormat'
    'encoding.pcd', strrep(char(pcd), 'DATA binary', 'DATA binary_zipped'), 'surnel:readFormat'
    'types.pcd', strrep(char(pcd), 'TYPE F F F', 'TYPE F F'), 'surnel:readFormat'
    'ascii_short.pcd', regexprep(pcd_a, '[^ \n]+ \n$', sprintf('\n')), 'surnel:readFormat'
    'empty.pcd', '', 'surnel:readFormat'
    'letters.csv', sprintf('x,y,z\n1,2,3\n4,5,six\n'), 'surnel:readFormat'
    'two.xyz', sprintf('1 2 3\n4 5\n'), 'surnel:readFormat'
    'words.txt', sprintf('no numbers\nhere\n'), 'surnel:readFormat'
    'empty.csv', '', 'surnel:readFormat'
    'odd.bin', uint8(1:15), 'surnel:readFormat'
    'empty.bin', '', 'surnel:readFormat'
    'scan.foo', sprintf('1 2 3\n'), 'surnel:readType'
    'noextension', sprintf('1 2 3\n'), 'surnel:readType'
  };
  for k = 1:size(cases, 1)
    file = fullfile(folder, cases{k, 1});
    fid = fopen(file, 'w');
    fwrite(fid, uint8(cases{k, 2}), 'uint8');
    fclose(fid);
    [id, message] = error_of(@() surnel_read(file));
    assert(strcmp(id, cases{k, 3}), '%s: %s, not %s (%s)', cases{k, 1}, id, cases{k, 3}, message);
    assert(~isempty(strfind(message, file)), '%s: the message does not name the file: %s', ...
           cases{k, 1}, message);
    messages.(regexprep(cases{k, 1}, '\W', '_')) = message;
  end
  % The messages say where the file is off and what it should hold.
  said = {
    'short_line_ply', 'line 14, vertex 6 of 6, holds 2 numbers where the header declares 3'
    'two_xyz', 'line 2, "4 5", does not begin with three numbers'
    'ascii_short_pcd', 'where the header (POINTS 6, 3 values each) needs 18'
  };
  for k = 1:size(said, 1)
    assert(~isempty(strfind(messages.(said{k, 1}), said{k, 2})), '%s: "%s" lacks "%s"', ...
           said{k, 1}, messages.(said{k, 1}), said{k, 2});
  end
  mkdir(fullfile(folder, 'dir.ply'));
  [id, message] = error_of(@() surnel_read(fullfile(folder, 'dir.ply')));
  assert(strcmp(id, 'surnel:readFile') && ~isempty(strfind(message, 'is a folder')), ...
         'a folder named dir.ply: %s %s', id, message);
  [~, message] = error_of(@() surnel_read(fullfile(folder, 'missing.ply')));
  assert(~isempty(strfind(message, 'there is no file')), 'a missing file: %s', message);

  % Bad calls.
  calls = {
    @() surnel_read(fullfile(folder, 'missing.ply')), 'surnel:readFile'
    @() surnel_read(folder), 'surnel:readFile'   % a folder, whatever its extension
    @() surnel_read(3), 'surnel:readFile'
    @() surnel_read(), 'surnel:readFile'
    @() surnel_read(good_ply, 'Format', 'obj'), 'surnel:readType'
    @() surnel_read(good_ply, 'Format'), 'surnel:optionPairs'
    @() surnel_read(good_ply, 'Type', 'ply'), 'surnel:unknownOption'
  };
  for k = 1:size(calls, 1)
    [id, message] = error_of(calls{k, 1});
    assert(strcmp(id, calls{k, 2}), 'call %d: %s, not %s (%s)', k, id, calls{k, 2}, message);
  end
end

function [id, message] = error_of(f)
  id = '(no error)';
  message = '';
  try
    f();
  catch err
    id = err.identifier;
    message = err.message;
  end
end

% ---------------------------------------------------------------- writers
% They write value by value with fwrite's own conversions and byte orders,
% nothing shared with the reader.

% ELEMENTS: structs with name, props (rows of type, name, values) and
% lists ({} or count type, item type, name, cell of rows, position among
% the props: the list is written before props row POSITION).
function write_ply(file, encoding, elements, header_extra)
  fid = fopen(file, 'w', 'ieee-le');
  fprintf(fid, 'ply\nformat %s 1.0\ncomment written by test_read\n', encoding);
  for k = 1:numel(header_extra)
    fprintf(fid, '%s\n', header_extra{k});
  end
  for e = 1:numel(elements)
    el = elements{e};
    [order, count] = element_order(el);
    fprintf(fid, 'element %s %d\n', el.name, count);
    for j = order
      if j == 0
        fprintf(fid, 'property list %s %s %s\n', el.lists{1}, el.lists{2}, el.lists{3});
      else
        fprintf(fid, 'property %s %s\n', el.props{j, 1}, el.props{j, 2});
      end
    end
  end
  fprintf(fid, 'end_header\n');
  if strcmp(encoding, 'ascii')
    machine = '';
  elseif strcmp(encoding, 'binary_big_endian')
    machine = 'ieee-be';
  else
    machine = 'ieee-le';
  end
  for e = 1:numel(elements)
    el = elements{e};
    [order, count] = element_order(el);
    for r = 1:count
      for j = order
        if j == 0
          items = el.lists{4}{r};
          put(fid, machine, el.lists{1}, numel(items));
          for v = items
            put(fid, machine, el.lists{2}, v);
          end
        else
          put(fid, machine, el.props{j, 1}, el.props{j, 3}(r));
        end
      end
      if isempty(machine)
        fprintf(fid, '\n');
      end
    end
  end
  fclose(fid);
end

% The props in file order (0 for the list) and the number of records.
function [order, count] = element_order(el)
  order = 1:size(el.props, 1);
  if ~isempty(el.lists)
    at = el.lists{5};
    order = [order(1:at - 1), 0, order(at:end)];
    count = numel(el.lists{4});
  else
    count = numel(el.props{1, 3});
  end
end

function put(fid, machine, type, value)
  cls = class_of(type);
  if isempty(machine)
    if strcmp(cls, 'single')
      fprintf(fid, '%.9g ', double(value));
    elseif strcmp(cls, 'double')
      fprintf(fid, '%.17g ', value);
    else
      fprintf(fid, '%d ', value);
    end
  else
    fwrite(fid, double(value), cls, 0, machine);
  end
end

% FIELDS: rows of name, type letter, size, count, values (points x count).
function write_pcd(file, encoding, fields, width, height)
  n = width * height;
  fid = fopen(file, 'w', 'ieee-le');
  fprintf(fid, '# .PCD v0.7 - written by test_read\nVERSION 0.7\n');
  fprintf(fid, 'FIELDS%s\n', sprintf(' %s', fields{:, 1}));
  fprintf(fid, 'SIZE%s\n', sprintf(' %d', fields{:, 3}));
  fprintf(fid, 'TYPE%s\n', sprintf(' %s', fields{:, 2}));
  fprintf(fid, 'COUNT%s\n', sprintf(' %d', fields{:, 4}));
  fprintf(fid, 'WIDTH %d\nHEIGHT %d\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS %d\nDATA %s\n', ...
          width, height, n, encoding);
  switch encoding
    case 'ascii'
      for r = 1:n
        for f = 1:size(fields, 1)
          put_pcd(fid, '', fields(f, :), r);
        end
        fprintf(fid, '\n');
      end
    case 'binary'
      for r = 1:n
        for f = 1:size(fields, 1)
          put_pcd(fid, 'ieee-le', fields(f, :), r);
        end
      end
    otherwise
      % Field after field, each for every point, then LZF.
      scratch = [file '.raw'];
      raw = fopen(scratch, 'w', 'ieee-le');
      for f = 1:size(fields, 1)
        for r = 1:n
          put_pcd(raw, 'ieee-le', fields(f, :), r);
        end
      end
      fclose(raw);
      plain = read_bytes(scratch);
      delete(scratch);
      packed = lzf_compress(plain);
      fwrite(fid, [numel(packed), numel(plain)], 'uint32');
      fwrite(fid, packed, 'uint8');
  end
  fclose(fid);
end

function put_pcd(fid, machine, field, r)
  cls = pcd_class(field{2}, field{3});
  values = field{5}(r, :);
  for v = values
    if isempty(machine)
      if strcmp(cls, 'single')
        fprintf(fid, '%.9g ', double(v));
      elseif strcmp(cls, 'double')
        fprintf(fid, '%.17g ', v);
      else
        fprintf(fid, '%d ', v);
      end
    else
      fwrite(fid, double(v), cls, 0, machine);
    end
  end
end

function cls = pcd_class(letter, bytes)
  switch letter
    case 'F'
      cls = {'', '', '', 'single', '', '', '', 'double'};
      cls = cls{bytes};
    case 'I'
      cls = sprintf('int%d', 8 * bytes);
    otherwise
      cls = sprintf('uint%d', 8 * bytes);
  end
end

% A greedy LZF compressor: matches of 3 to 264 bytes found through the
% last position of each pair of bytes, up to 8192 back.
function out = lzf_compress(in)
  in = double(in(:)');
  n = numel(in);
  last = zeros(1, 65536);
  out = zeros(1, 0);
  literals = zeros(1, 0);
  p = 1;
  while p <= n
    len = 0;
    if p + 2 <= n
      key = in(p) * 256 + in(p + 1) + 1;
      r = last(key);
      last(key) = p;
      if r > 0 && p - r <= 8192 && in(r + 2) == in(p + 2)
        len = 3;
        while p + len <= n && len < 264 && in(r + len) == in(p + len)
          len = len + 1;
        end
      end
    end
    if len >= 3
      out = [out, flush_literals(literals)]; %#ok<AGROW>
      literals = zeros(1, 0);
      d = p - r - 1;
      L = len - 2;
      if L < 7
        out = [out, L * 32 + floor(d / 256), mod(d, 256)]; %#ok<AGROW>
      else
        out = [out, 7 * 32 + floor(d / 256), L - 7, mod(d, 256)]; %#ok<AGROW>
      end
      p = p + len;
    else
      literals(end + 1) = in(p); %#ok<AGROW>
      p = p + 1;
    end
  end
  out = [out, flush_literals(literals)];
  out = uint8(out);
end

function out = flush_literals(literals)
  out = zeros(1, 0);
  for s = 1:32:numel(literals)
    run = literals(s:min(end, s + 31));
    out = [out, numel(run) - 1, run]; %#ok<AGROW>
  end
end

% ---------------------------------------------------------------- helpers

function cls = class_of(type)
  names = {'char', 'uchar', 'short', 'ushort', 'int', 'uint', 'float', 'double', ...
           'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'float32', 'float64'};
  classes = {'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'single', 'double'};
  cls = classes{mod(find(strcmp(names, type)) - 1, 8) + 1};
end

% Random values of class CLS, the extremes of integer classes among them.
function v = sample(cls, n, m)
  switch cls
    case {'single', 'double'}
      v = cast(200 * (rand(n, m) - 0.5), cls);
    otherwise
      lo = double(intmin(cls));
      hi = double(intmax(cls));
      v = lo + floor((hi - lo + 1) * rand(n, m));
      v(1, :) = lo;
      v(2, :) = hi;
      v = cast(v, cls);
  end
end

function b = read_bytes(file)
  fid = fopen(file, 'r');
  b = fread(fid, Inf, '*uint8')';
  fclose(fid);
end

function write_text(file, text)
  fid = fopen(file, 'w');
  fwrite(fid, text, 'char');
  fclose(fid);
end
