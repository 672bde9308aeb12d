// The page's query and fragment rules, under Node alone.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const { parseQuery, readFragment, writeFragment } = createRequire(import.meta.url)('../page/report.js');

test('a query: words, phrases, fields and negation', () => {
  const cases = [
    ['timeout', [{ neg: false, field: 'text', value: 'timeout' }]],
    ['  rrc   boot ', [{ neg: false, field: 'text', value: 'rrc' }, { neg: false, field: 'text', value: 'boot' }]],
    ['"rx rest" -junk', [{ neg: false, field: 'text', value: 'rx rest' }, { neg: true, field: 'text', value: 'junk' }]],
    ['-"no head"', [{ neg: true, field: 'text', value: 'no head' }]],
    ['tag:RRC level:EW input:2', [{ neg: false, field: 'tag', value: 'RRC' },
      { neg: false, field: 'level', value: 'EW' }, { neg: false, field: 'input', value: '2' }]],
    ['-TAG:nas Level:"E"', [{ neg: true, field: 'tag', value: 'nas' }, { neg: false, field: 'level', value: 'E' }]],
    ['http://x a:b', [{ neg: false, field: 'text', value: 'http://x' }, { neg: false, field: 'text', value: 'a:b' }]],
    ['"unfinished phrase', [{ neg: false, field: 'text', value: 'unfinished phrase' }]],
    ['- "" tag:', [{ neg: false, field: 'text', value: 'tag:' }]],
    ['', []],
  ];
  for (const [q, terms] of cases) assert.deepEqual(parseQuery(q), terms, q);
});

test('the fragment: read back as written, unknown values left out', () => {
  const d = { meta: { tags: ['RRC', 'NAS', 'a&b'], inputs: [{ name: 'x' }, { name: 'y' }] } };
  const f = readFragment(d, '#level=e,W-&tag=NAS&tag=a%26b&tag=nope&input=2&input=9&q=a+%22b+c%22&row=5');
  assert.deepEqual([...f.levels].sort(), [1, 2, 6]);
  assert.deepEqual([...f.tags].sort(), [2, 3]);
  assert.deepEqual([...f.inputs], [1]);
  assert.equal(f.q, 'a "b c"');
  assert.equal(f.row, 5);
  assert.equal(f.note, null);
  assert.equal(writeFragment(d, f), 'level=EW-&tag=NAS&tag=a%26b&input=2&q=a+%22b+c%22&row=5');
  const none = readFragment(d, '');
  assert.deepEqual(none, { levels: null, tags: null, inputs: null, q: '', row: null, note: null });
  assert.equal(writeFragment(d, none), '');
  assert.equal(writeFragment(d, { ...none, row: 3, note: 1 }), 'note=1');
});
