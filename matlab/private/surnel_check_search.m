function surnel_check_search(settings)
%SURNEL_CHECK_SEARCH  Check the settings record of surnel_translation before the search.
%   SURNEL_CHECK_SEARCH(SETTINGS) hands SETTINGS alone to the MEX file
%   surnel_translation, which checks it as a search would (and searches
%   nothing), so that a wrong option fails before large clouds are
%   converted. Its errors come out as the options' own: the identifier
%   and the message as the MEX file gives them, without the name that
%   Octave puts before a MEX file's messages.
%
%   Example (from a function in the folder above this one)
%     surnel_check_search(struct('th', 0.1, 'TranslationBounds', zeros(3, 2)))
%
%   See also SURNEL_TRANSLATION, SURNEL_REGISTER.

try
  surnel_translation(settings);
catch err
  message = regexprep(err.message, '^surnel_translation: ', '');
  rethrow(struct('message', message, 'identifier', err.identifier, 'stack', err.stack));
end
end

%!test
%! surnel_check_search(struct('th', 0.1, 'TranslationBounds', [0 1; 0 1; 0 0], 'Gap', 2));
%!error <^'Threads' must be a whole number> surnel_check_search(struct('th', 0.1, 'TranslationBounds', zeros(3, 2), 'Threads', 0))
%!error id=surnel:translationBoundsOrder surnel_check_search(struct('th', 0.1, 'TranslationBounds', [1 0; 0 0; 0 0]))
