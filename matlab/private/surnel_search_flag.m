function flag = surnel_search_flag(search)
%SURNEL_SEARCH_FLAG  The MEX flag for a 'Search' option: 1 for match lists, 0 for plain.
%   FLAG = SURNEL_SEARCH_FLAG(SEARCH) takes 'matchlist' or 'plain' (any
%   case; in MATLAB also a string scalar) and returns the flag surnel
%   takes: 1 for 'matchlist', 0 for 'plain'. Anything else is the error
%   surnel:search.
%
%   Example
%     flag = surnel_search_flag('plain')   % 0
if isa(search, 'string') && isscalar(search)
  search = char(search);  % MATLAB's string scalars
end
if ~ischar(search) || ~any(strcmpi(search, {'matchlist', 'plain'}))
  error('surnel:search', '''Search'' must be ''plain'' or ''matchlist''.');
end
flag = double(strcmpi(search, 'matchlist'));
end
