function th = surnel_check_threshold(th, name)
%SURNEL_CHECK_THRESHOLD  A distance threshold: a positive finite real scalar.
%   TH = SURNEL_CHECK_THRESHOLD(TH, NAME) returns TH as a double when it is
%   a real, positive, finite numeric scalar (single or double), and raises
%   the error surnel:threshold otherwise, naming the argument NAME
%   (e.g. 'th') and saying what is expected.
%
%   Example (from a function in the folder above this one)
%     th = surnel_check_threshold(single(0.05), 'th')   % 0.05 as a double
%
%   See also SURNEL_POINTS, SURNEL_CHECK_COUNT.

if nargin < 2
  name = 'th';
end
if ~isnumeric(th) || ~isfloat(th) || ~isscalar(th) || ~isreal(th) || issparse(th) || ...
   ~isfinite(th) || th <= 0
  error('surnel:threshold', ...
        ['%s must be a positive, finite, real scalar: the distance within which ' ...
         'a turned point counts as matched, in the unit of the points (one to two ' ...
         'times the point spacing is a good start).'], name);
end
th = double(th);
end
