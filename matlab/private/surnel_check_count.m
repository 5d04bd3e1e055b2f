function value = surnel_check_count(value, name)
%SURNEL_CHECK_COUNT  A count of points: a whole number from 0 to 2147483647.
%   VALUE = SURNEL_CHECK_COUNT(VALUE, NAME) returns VALUE as a double when
%   it is a real numeric scalar holding a whole number in [0, 2147483647]
%   (the range surnel reads its lower bound and gap in), and raises the
%   error surnel:count otherwise, naming the argument NAME (e.g. 'Gap').
%
%   Example (from a function in the folder above this one)
%     gap = surnel_check_count(int32(5), 'Gap')   % 5 as a double
%
%   See also SURNEL_POINTS, SURNEL_CHECK_THRESHOLD.

if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || issparse(value) || ...
   ~isfinite(value) || value < 0 || value ~= fix(value) || value > 2147483647
  error('surnel:count', ...
        '%s must be a whole number of points from 0 to 2147483647, as a real scalar.', name);
end
value = double(value);
end
