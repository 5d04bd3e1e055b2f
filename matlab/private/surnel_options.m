function options = surnel_options(defaults, args)
%SURNEL_OPTIONS  Name-value pairs read over a struct of defaults.
%   OPTIONS = SURNEL_OPTIONS(DEFAULTS, ARGS) reads ARGS, a cell array of
%   name-value pairs such as {'Search', 'plain', 'Gap', 2}, into a copy of
%   the struct DEFAULTS. Names are the field names of DEFAULTS, matched
%   without regard to case; each value replaces the default as it is (the
%   caller checks it). Errors:
%     surnel:optionPairs    an odd number of arguments, or a name that is
%                           not a character string
%     surnel:unknownOption  a name that is not a field of DEFAULTS; the
%                           message lists the names there are
%
%   Example (from a function in the folder above this one)
%     o = surnel_options(struct('Search', 'matchlist', 'Gap', 0), {'gap', 2})
%     % o.Search is 'matchlist', o.Gap is 2
%
%   See also SURNEL_POINTS.

options = defaults;
names = fieldnames(defaults);
known = sprintf('''%s'', ', names{:});
known = known(1:end - 2);
if mod(numel(args), 2) ~= 0
  error('surnel:optionPairs', ...
        'Options come as name-value pairs (names: %s); one value is missing.', known);
end
for k = 1:2:numel(args)
  name = args{k};
  if isa(name, 'string') && isscalar(name)
    name = char(name);  % MATLAB's string scalars
  end
  if ~ischar(name) || size(name, 1) ~= 1
    error('surnel:optionPairs', ...
          'Option names are character strings (names: %s); argument %d is not one.', ...
          known, k);
  end
  match = find(strcmpi(name, names), 1);
  if isempty(match)
    error('surnel:unknownOption', 'Unknown option ''%s''; the options are %s.', name, known);
  end
  options.(names{match}) = args{k + 1};
end
end
