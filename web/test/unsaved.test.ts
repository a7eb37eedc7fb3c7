import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UNSAVED_MARK, hasUnsavedEdits, type QueryRoot } from '../src/frame/unsaved';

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
