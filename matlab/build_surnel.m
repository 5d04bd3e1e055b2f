function mexfile = build_surnel(outdir)
%BUILD_SURNEL  Build the surnel and surnel_refine MEX files from their sources.
%   BUILD_SURNEL builds surnel and surnel_refine in the folder of this
%   script, beside surnel.m and surnel_refine.m, which hold their help
%   texts. BUILD_SURNEL(OUTDIR) builds them in OUTDIR and copies the help
%   files there. MEXFILE = BUILD_SURNEL(...) returns the path of the built
%   surnel. surnel_refine needs the header of nanoflann (Debian:
%   libnanoflann-dev); where it is not on the compiler's include path, set
%   the environment variable NANOFLANN_INCLUDE_DIR to its folder. Add the folder to the path to use it:
%     build_surnel
%     addpath(fileparts(which('build_surnel')))
%     help surnel
%   It refreshes the path's cache (rehash) once built, so a script may call
%   surnel right after building it. It also builds surnel_translation, the
%   translation search of surnel_register (sources in
%   src/translation_sources.txt; worker threads, so -pthread on Unix),
%   beside its help text surnel_translation.m.
%
%   It runs in MATLAB and in GNU Octave:
%     MATLAB  calls mex with a C++17 compiler (choose one with
%             "mex -setup C++"). The build uses the R2017b API, the one with
%             mxGetPr and separate real and imaginary parts, which is what
%             the extension reads; under that API the MEX file needs no API
%             version symbol of its own, so it can export mexFunction alone.
%             On Linux a version script exports only mexFunction (version
%             MEX); on macOS the file is a bundle exporting only
%             _mexFunction, named .mexmaca64 on Apple silicon and
%             .mexmaci64 on Intel (mex picks the extension); on Windows only
%             mexFunction is exported from the DLL (.mexw64).
%     Octave  calls mkoctfile --mex, giving surnel.mex and
%             surnel_refine.mex; it needs a C++
%             compiler and Octave's development files (on Debian the
%             packages g++ and liboctave-dev).
%
%   See also SURNEL_ALIGN, SURNEL, EXAMPLE_SURNEL.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
src = fullfile(root, 'src');
if nargin < 1 || isempty(outdir)
  outdir = here;
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end

% Every source of each MEX file, as src/sources.txt,
% src/refine_sources.txt and src/translation_sources.txt list them. surnel_refine also needs nanoflann's
% header: on the compiler's own include path (Debian's libnanoflann-dev),
% or in the folder the environment variable NANOFLANN_INCLUDE_DIR names.
map = fullfile(src, 'surnel.map');
mexfile = build_one('surnel', read_sources(fullfile(src, 'sources.txt'), src), {src}, ...
                    outdir, map);
includes = {src};
if ~isempty(getenv('NANOFLANN_INCLUDE_DIR'))
  includes{end + 1} = getenv('NANOFLANN_INCLUDE_DIR');
end
build_one('surnel_refine', read_sources(fullfile(src, 'refine_sources.txt'), src), includes, ...
          outdir, map);
% The translation search of surnel_register, on worker threads.
build_one('surnel_translation', read_sources(fullfile(src, 'translation_sources.txt'), src), ...
          {src}, outdir, map);

% The help texts belong beside the MEX files.
if ~strcmp(canonical(outdir), canonical(here))
  copyfile(fullfile(here, 'surnel.m'), fullfile(outdir, 'surnel.m'));
  copyfile(fullfile(here, 'surnel_refine.m'), fullfile(outdir, 'surnel_refine.m'));
  copyfile(fullfile(here, 'surnel_translation.m'), fullfile(outdir, 'surnel_translation.m'));
end
% MATLAB and Octave cache the contents of the folders on the path; without
% this a script that builds and then calls surnel would still find the old
% contents (surnel.m alone, or no surnel at all).
rehash;
fprintf('built %s\n', mexfile);
if nargout == 0
  clear mexfile;
end
end

% Builds one MEX file NAME from SOURCES into OUTDIR, with the folders
% INCLUDES on the include path and the version script MAP exporting
% mexFunction alone; returns its path.
function mexfile = build_one(name, sources, includes, outdir, map)
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    mexfile = fullfile(outdir, [name '.mex']);
    % mkoctfile reads the compiler flags from the environment.
    restore = onCleanup(restore_env('CXXFLAGS'));
    % -pthread: the workers of surnel_translation and surnel_refine are std::thread.
    flags = '-O2 -std=c++17 -fvisibility=hidden';
    if isunix()
      flags = [flags ' -pthread'];
    end
    setenv('CXXFLAGS', flags);
    if ismac()
      exports = '-Wl,-exported_symbol,_mexFunction';
    elseif ispc()
      exports = '';  % the DLL exports what is marked for export: mexFunction
    else
      exports = ['-Wl,--version-script=' map];
    end
    args = [{'--mex'}, strcat('-I', includes)];
    if ~isempty(exports)
      args{end + 1} = exports;
    end
    libs = {};
    if isunix() && ~ismac()
      libs = {'-ldl', '-pthread'};  % dlsym, which finds the host's Ctrl-C check; threads
    end
    mkoctfile(args{:}, '-o', mexfile, sources{:}, libs{:});
    clear restore;
  else
    mexfile = fullfile(outdir, [name '.' mexext]);
    args = [{'-R2017b'}, strcat('-I', includes), {'-output', name, '-outdir', outdir}];
    if ismac()
      exports = '-Wl,-exported_symbol,_mexFunction';
      args = [args, {'CXXFLAGS=$CXXFLAGS -std=c++17 -fvisibility=hidden', ...
                     'LDBUNDLE=-bundle', ['LINKEXPORT=' exports], ['LINKEXPORTVER=' exports]}];
    elseif ispc()
      % Microsoft's compiler reads COMPFLAGS, MinGW CXXFLAGS.
      args = [args, {'COMPFLAGS=$COMPFLAGS /std:c++17', 'CXXFLAGS=$CXXFLAGS -std=c++17'}];
    else
      exports = ['-Wl,--version-script,' map];
      args = [args, {'CXXFLAGS=$CXXFLAGS -std=c++17 -fvisibility=hidden -pthread', ...
                     ['LINKEXPORT=' exports], ['LINKEXPORTVER=' exports], '-ldl', ...
                     'LDFLAGS=$LDFLAGS -pthread'}];
    end
    mex(args{:}, sources{:});
  end
end

% The non-comment lines of the list, as full paths below src.
function sources = read_sources(list, src)
  text = fileread(list);
  lines = strtrim(strsplit(text, sprintf('\n')));
  lines = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
  sources = cellfun(@(name) fullfile(src, name), lines, 'UniformOutput', false);
end

% A function that puts the environment variable back as it is now.
function restore = restore_env(name)
  saved = getenv(name);
  if isempty(saved)
    restore = @() unsetenv(name);
  else
    restore = @() setenv(name, saved);
  end
end

function path = canonical(folder)
  listing = dir(folder);
  path = folder;
  if ~isempty(listing) && isfield(listing, 'folder')
    path = listing(1).folder;
  end
end
