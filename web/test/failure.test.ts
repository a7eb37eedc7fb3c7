import assert from 'node:assert/strict';
import { test } from 'node:test';
import { acceptedByClock, clockRefusal, failureReason, failureView, shortenPaths, type FailureReason } from '../src/frame/failure';
import { translate } from '../src/i18n';

test('failure reasons from the backend texts', () => {
  const cases: [string, FailureReason, boolean?][] = [
    ['USB ota_swap failed', 'usb'],
    ['usb_mcp_join_err: cancelled', 'usb'],
    ['serial port busy', 'usb'],
    ['HTTP /api/system/ota-swap failed', 'lan'],
    ['HTTP MCP command failed', 'lan'],
    ['http_err: Connection refused', 'lan'],
    ['http_err: no answer', 'lan'],
    ['connection refused', 'lan'],
    ['connection refused', 'cloud', true],
    ['not connected', 'offline'],
    ['no clock', 'offline'],
    ['no USB port', 'offline'],
    ['unknown_action', 'refused'],
    ['@@HIL_ERR:busy', 'refused'],
    ['timed out after 1500 ms', 'timeout'],
    ['request timeout', 'cloud', true],
    ['unauthorized', 'connection'],
    ['Failed to fetch', 'connection'],
    ['No backend: open the page from the application', 'connection'],
    ['disk full', 'other'],
    ['shot_crc_mismatch', 'other'],
    ['', 'other'],
    // A cloud action's words are its own, not the clock's.
    ['invalid verification code', 'other', true],
    ['USB ota_pull failed', 'other', true],
  ];
  for (const [text, want, cloud] of cases) assert.equal(failureReason(text, cloud ?? false), want, `${text} (cloud: ${cloud ?? false})`);
});

test('a failure reads as a sentence first, the backend text as the detail', () => {
  const words = (k: Parameters<typeof translate>[1]) => translate('en', k);
  assert.deepEqual(failureView('Power action failed', 'USB reboot failed', words), {
    sentence: 'The clock did not answer over USB',
    joiner: '. ',
    detail: 'Power action failed: USB reboot failed',
  });
  // No known reason: what failed is the sentence, the backend's text the detail.
  assert.deepEqual(failureView('Could not save settings', ' disk full ', words), { sentence: 'Could not save settings', joiner: ': ', detail: 'disk full' });
  assert.deepEqual(failureView('Could not save settings', '', words), { sentence: 'Could not save settings', joiner: '', detail: '' });
  const zh = failureView('电源操作失败', 'not connected', (k) => translate('zh-CN', k));
  assert.equal(zh.sentence, '时钟未连接：请插上数据线或检查它的 Wi-Fi');
});

test('a failure names what the user can act on: a clock that is not there, whichever link failed last', () => {
  const words = (k: Parameters<typeof translate>[1]) => translate('en', k);
  const notThere = 'The clock is not connected: plug it in or check its Wi-Fi';
  // [backend text, clock connected, sentence]
  const cases: [string, boolean | undefined, string][] = [
    // Unplugged in "auto": the LAN fallback failed last, but the cable is what the user can check.
    ['HTTP MCP command failed', false, notThere],
    ['http_err: Connection refused', false, notThere],
    ['USB power action failed', false, notThere],
    // Connected, the link that did not answer is named (a typed address, a USB exchange).
    ['HTTP MCP command failed', true, 'The clock did not answer over the network'],
    ['USB power action failed', true, 'The clock did not answer over USB'],
    ['HTTP MCP command failed', undefined, 'The clock did not answer over the network'],
    ['no USB port', true, notThere],
    // A refusal or a time-out is what it is, connected or not.
    ['unknown_action', false, 'The clock turned the request down'],
    ['timed out after 1500 ms', false, 'No answer in time'],
    ['disk full', false, 'Power action failed'],
  ];
  for (const [text, connected, sentence] of cases)
    assert.equal(failureView('Power action failed', text, words, false, connected).sentence, sentence, `${text} connected=${connected}`);
  // A cloud action's network failure is the cloud's, whatever the clock does.
  assert.equal(failureView('Binding failed', 'connection refused', words, true, false).sentence, 'The cloud service could not be reached');
});

test('a clock answer that is a refusal', () => {
  const cases: [unknown, string | null][] = [
    [{ ok: true, via: 'usb', detail: 'USB B64_MCP OK', data: { ok: true, action: 'ota_swap' } }, null],
    [{ ok: true, via: 'usb', detail: 'USB B64_MCP OK', data: { ok: false, error: 'unknown_action' } }, 'unknown_action'],
    [{ ok: true, via: 'http', detail: 'x', data: { ok: false, message: 'busy' } }, 'busy'],
    [{ ok: true, via: 'http', detail: 'x', data: { ok: false } }, 'ok: false'],
    [{ ok: false, via: 'usb', detail: 'rejected by the clock' }, 'rejected by the clock'],
    [{ ok: true, via: 'http', detail: 'x', data: null }, null],
    [{ ok: true, via: 'http', detail: 'x', data: [1, 2] }, null],
    [null, null],
    ['text', null],
  ];
  for (const [answer, want] of cases) {
    assert.equal(clockRefusal(answer), want, JSON.stringify(answer));
    // The same answers through the page's gate: a refusal is thrown with the clock's words, anything else passes.
    if (want === null) assert.equal(acceptedByClock(answer), answer);
    else assert.throws(() => acceptedByClock(answer), (e: Error) => e.message === want);
  }
});

test('paths in a message are shortened to the file name, the full path kept', () => {
  assert.deepEqual(shortenPaths('Mind map saved: /home/ann/.vantrel/notes/today.svg'), [
    { text: 'Mind map saved: ' },
    { text: 'today.svg', full: '/home/ann/.vantrel/notes/today.svg' },
  ]);
  assert.deepEqual(shortenPaths('Saved ~/Music/clip.wav.'), [{ text: 'Saved ' }, { text: 'clip.wav', full: '~/Music/clip.wav' }, { text: '.' }]);
  assert.deepEqual(shortenPaths('Model downloaded (1.5 MB): /tmp/m/tiny.bin, kept'), [
    { text: 'Model downloaded (1.5 MB): ' },
    { text: 'tiny.bin', full: '/tmp/m/tiny.bin' },
    { text: ', kept' },
  ]);
  // Names with spaces stay whole, up to where the message goes on.
  assert.deepEqual(shortenPaths('Notes pipeline saved: /home/a/Notes Out/'), [{ text: 'Notes pipeline saved: ' }, { text: 'Notes Out', full: '/home/a/Notes Out/' }]);
  assert.deepEqual(shortenPaths('Note written by x: /home/a/My Notes/n.md · webhook: HTTP 200'), [
    { text: 'Note written by x: ' },
    { text: 'n.md', full: '/home/a/My Notes/n.md' },
    { text: ' · webhook: HTTP 200' },
  ]);
  // Addresses, single names and plain text stay as they are.
  assert.deepEqual(shortenPaths('Opened http://127.0.0.1:8080/api/x'), [{ text: 'Opened http://127.0.0.1:8080/api/x' }]);
  assert.deepEqual(shortenPaths('USB: done'), [{ text: 'USB: done' }]);
  assert.deepEqual(shortenPaths('1/2 done'), [{ text: '1/2 done' }]);
  assert.deepEqual(shortenPaths('and/or /x'), [{ text: 'and/or /x' }]);
  const two = shortenPaths('/a/b.txt → /c/d.txt.');
  assert.deepEqual(
    two.map((p) => p.full ?? null),
    ['/a/b.txt', null, '/c/d.txt', null],
  );
  assert.equal(two.map((p) => p.text).join(''), 'b.txt → d.txt.');
});
