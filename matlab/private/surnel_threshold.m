function th = surnel_threshold(th)
%SURNEL_THRESHOLD  Distance threshold argument as a double scalar.
%   TH = SURNEL_THRESHOLD(TH) checks that TH is a real, finite, non-negative
%   numeric scalar and returns it as a double.

if ~isnumeric(th) || ~isreal(th) || ~isscalar(th) || issparse(th)
  error('surnel:badThreshold', ...
        'th must be a real numeric scalar: the matching distance, in the unit of the points.');
end
th = double(th);
if ~isfinite(th) || th < 0
  error('surnel:badThreshold', ...
        'th must be finite and not negative; it is %g.', th);
end
end
