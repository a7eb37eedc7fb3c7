import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UNSAVED_MARK, hasUnsavedEdits, typedFieldsDiffer, type QueryRoot } from '../src/frame/unsaved';

// A document stand-in holding the elements' data-dirty values.
function root(marks: (string | null)[]): QueryRoot {
  return {
    querySelector(selectors: string) {
      assert.equal(selectors, UNSAVED_MARK);
      return marks.find((m) => m === 'true') ?? null;
    },
  };
}

test('unsaved edits: a form marked dirty keeps the view', () => {
  const cases: [string, QueryRoot | null | undefined, boolean][] = [
    ['no document', null, false],
    ['undefined document', undefined, false],
    ['no forms', root([]), false],
    ['saved forms', root(['false', null]), false],
    ['one dirty form', root(['false', 'true']), true],
    ['two dirty forms', root(['true', 'true']), true],
    [
      'a query that throws',
      {
        querySelector() {
          throw new Error('detached');
        },
      },
      false,
    ],
  ];
  for (const [name, given, expected] of cases) assert.equal(hasUnsavedEdits(given), expected, name);
});

test('unsaved edits: text typed into a field that still shows it keeps the view', () => {
  const f = (value: string, before: string, isConnected = true) => ({ field: { isConnected, value }, before });
  const cases: [string, ReturnType<typeof f>[], boolean][] = [
    ['nothing typed', [], false],
    ['a half-written message', [f('hello', '')], true],
    ['an address changed from what it held', [f('http://10.0.0.2', 'http://10.0.0.1')], true],
    ['typed, then back to what it held', [f('http://10.0.0.1', 'http://10.0.0.1')], false],
    ['a message sent and its field emptied', [f('', '')], false],
    ['a field no longer on the page', [f('draft', '', false)], false],
    ['one of several still differs', [f('', ''), f('x', '')], true],
  ];
  for (const [name, fields, expected] of cases) assert.equal(typedFieldsDiffer(fields), expected, name);
});
