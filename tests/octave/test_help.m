% `help surnel` explains the call: the MEX file runs, its help comes from
% surnel.m beside it, and the help lists every message the extension uses.
function test_help()
  where = which('surnel');
  assert(numel(where) > 4 && strcmp(where(end-3:end), '.mex'), ...
         'surnel resolves to %s, not the MEX file', where);
  text = evalc('help surnel');
  wanted = {'[COUNT, ANGLE] = SURNEL(X, Y, TH, LWBND, GAP, FLAG)', 'bnb: I lwbnd L', ...
            'bnb ml: I lwbnd L', 'turns X onto Y', 'Example'};
  messages = struct2cell(surnel_messages());
  wanted = [wanted, messages(:)'];
  for k = 1:numel(wanted)
    assert(~isempty(strfind(text, wanted{k})), 'help surnel lacks "%s"', wanted{k});
  end
  % The help's own example gives what it says.
  X = [1 0 0; 0 2 1]';
  Y = [0 1 0; -2 0 1]';
  [count, angle] = surnel(X, Y, 0.1, 0, 0, 0);
  assert(count == 2 && abs(angle - pi / 2) < 0.05, 'help example: %d, %g', count, angle);
end
