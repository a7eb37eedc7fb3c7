import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bindOutcome } from '../src/pages/cloud/logic';

test('a bind answer with ok false is a failure with the cloud message, never a success', () => {
  const cases: [unknown, { ok: boolean; message: string }][] = [
    [{ ok: false, message: 'Device already bound to another account' }, { ok: false, message: 'Device already bound to another account' }],
    [{ ok: false, detail: 'MAC mismatch' }, { ok: false, message: 'MAC mismatch' }],
    [{ ok: false, error: 'quota' }, { ok: false, message: 'quota' }],
    [{ ok: false }, { ok: false, message: '' }],
    [{ ok: true, message: 'Clock bound successfully!' }, { ok: true, message: 'Clock bound successfully!' }],
    ['Clock bound!', { ok: true, message: 'Clock bound!' }],
    [null, { ok: true, message: '' }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(bindOutcome(answer), expected, JSON.stringify(answer));
});
