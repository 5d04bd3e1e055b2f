function interrupt_overhead(polling_dir, plain_dir, rounds)
%INTERRUPT_OVERHEAD  Time surnel with and without its Ctrl-C polls.
%   INTERRUPT_OVERHEAD(POLLING_DIR, PLAIN_DIR, ROUNDS) calls the surnel MEX
%   file of POLLING_DIR (polling for Ctrl-C) and that of PLAIN_DIR (built
%   without the polls) in turn, ROUNDS times each (default 3), on three
%   scenes of INTERRUPT_SCENE: most of the time in the sweep, in the plain
%   search, in the match-list search. It prints the least time of each and
%   their ratio, and fails when the two files answer differently.
%
%   Example:
%     interrupt_overhead('build/octave', 'build/octave-nopoll', 3)
%
%   See also INTERRUPT_SCENE.
  if nargin < 2 || ~ischar(polling_dir) || ~ischar(plain_dir)
    error('surnel:interruptOverhead', ...
          'Call interrupt_overhead(POLLING_DIR, PLAIN_DIR) with the folders of the two MEX files.');
  end
  if nargin < 3
    rounds = 3;
  end
  dirs = {polling_dir, plain_dir};
  here = pwd();
  restore = onCleanup(@() cd(here));
  runs = {{'sweep', 300000, 0}, {'search', 3000, 0}, {'search', 3000, 1}};
  fprintf('| scene | points of X | flag | with polls (s) | without (s) | ratio |\n');
  fprintf('|---|---|---|---|---|---|\n');
  for r = 1:numel(runs)
    [kind, n, flag] = runs{r}{:};
    [X, Y, th] = interrupt_scene(kind, n);
    times = inf(1, 2);
    answers = zeros(2, 2);
    for round = 1:rounds
      for v = 1:2
        cd(dirs{v});
        clear surnel;
        t = tic();
        [count, angle] = surnel(X, Y, th, 0, 0, flag);
        times(v) = min(times(v), toc(t));
        answer = [count, angle];
        if round > 1 && ~isequal(answer, answers(v, :))
          error('surnel:interruptOverhead', 'The %s run gave another answer in round %d.', ...
                dirs{v}, round);
        end
        answers(v, :) = answer;
      end
    end
    if answers(1, 1) ~= answers(2, 1) || ~strcmp(num2hex(answers(1, 2)), num2hex(answers(2, 2)))
      error('surnel:interruptOverhead', 'With and without the polls the answers differ: %d %s, %d %s.', ...
            answers(1, 1), num2hex(answers(1, 2)), answers(2, 1), num2hex(answers(2, 2)));
    end
    fprintf('| %s | %d | %d | %.3f | %.3f | %.4f |\n', kind, size(X, 2), flag, times(1), ...
            times(2), times(1) / times(2));
  end
end

%!error <folders of the two MEX files> interrupt_overhead()
