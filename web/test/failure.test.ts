import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ClockRefusal, acceptedByClock, clockRefusal, failureReason, failureView, refusalWord, shortenPaths, voucherFailureText, type Asked, type FailureReason } from '../src/frame/failure';
import { translate, type TextKey } from '../src/i18n';

test('failure reasons from the backend texts, by what the action asked', () => {
  // [backend text, what was asked, reason]
  const cases: [string, Asked, FailureReason][] = [
    ['USB ota_swap failed', 'clock', 'usb'],
    ['usb_mcp_join_err: cancelled', 'clock', 'usb'],
    ['serial port busy', 'clock', 'usb'],
    ['HTTP /api/system/ota-swap failed', 'clock', 'lan'],
    ['HTTP MCP command failed', 'clock', 'lan'],
    ['http_err: Connection refused', 'clock', 'lan'],
    ['http_err: no answer', 'clock', 'lan'],
    ['connection refused', 'clock', 'lan'],
    ["Couldn't connect to server", 'clock', 'lan'],
    ['not connected', 'clock', 'offline'],
    ['no clock', 'clock', 'offline'],
    ['no USB port', 'clock', 'offline'],
    ['unknown_action', 'clock', 'refused'],
    ['@@HIL_ERR:busy', 'clock', 'refused'],
    ['usb_hil_error:tts play rejected', 'clock', 'refused'],
    // The clock answered with its line protocol's error: a refusal, not a USB that did not answer.
    ['usb_hil_error:busy', 'clock', 'refused'],
    ['Insufficient Vantrel Cloud credits (402) for ASR transcription.', 'clock', 'credits'],
    ['HTTP 402 [insufficient_credits]: Not enough credits', 'server', 'credits'],
    ['HTTP 500: {"ok":false,"error":"busy"}', 'clock', 'refused'],
    ['timed out after 1500 ms', 'clock', 'timeout'],
    ['usb_action_timeout:B64_MCP:eyJhY3Rpb24iOiJ4In0=', 'clock', 'timeout'],
    ['unauthorized', 'clock', 'connection'],
    ['Failed to fetch', 'clock', 'connection'],
    ['No backend: open the page from the application', 'clock', 'connection'],
    ['disk full', 'clock', 'other'],
    ['shot_crc_mismatch', 'clock', 'other'],
    ['', 'clock', 'other'],
    // The cloud's network failures are the cloud's; its words are its own, not the clock's.
    ['connection refused', 'cloud', 'cloud'],
    ['request timeout', 'cloud', 'cloud'],
    ['invalid verification code', 'cloud', 'other'],
    ['USB ota_pull failed', 'cloud', 'other'],
    ['HTTP 409 [device_already_bound]: {"ok":false,"error":"device_already_bound"}', 'cloud', 'other'],
    // Another server (a model's download site): its network failures are that server's.
    ["Download request failed: Couldn't connect to server", 'server', 'server'],
    // The browser's own word for a lost bridge, not a download that failed.
    ['Load failed', 'clock', 'connection'],
    ['Download failed', 'server', 'other'],
    ['http_err: Connection refused', 'server', 'server'],
    ['timed out', 'server', 'timeout'],
    ['not connected', 'server', 'other'],
    ['USB save failed', 'server', 'other'],
    ['rejected', 'server', 'other'],
    // This computer alone: no link, no clock, no server.
    ['connection refused', 'computer', 'other'],
    ['no clock', 'computer', 'other'],
    ['timed out', 'computer', 'timeout'],
    ['Failed to fetch', 'computer', 'connection'],
  ];
  for (const [text, asked, want] of cases) assert.equal(failureReason(text, asked), want, `${text} (asked: ${asked})`);
});

test("the clock's own reason word, and no other", () => {
  const cases: [string, string | null][] = [
    ['busy', 'busy'],
    [' Busy ', 'busy'],
    ['@@HIL_ERR:busy', 'busy'],
    // The audio reply after a refusal the line protocol gave.
    ['The clock refused the audio change (usb_hil_error:busy); the level is unchanged: volume=60%, muted=false', 'busy'],
    // And after a refusal in the clock's reply, with its reason or without one.
    ['The clock refused the audio change (busy); the level is unchanged: volume=60%, muted=false', 'busy'],
    ['The clock refused the audio change (device_returned_error); the level is unchanged: volume=60%, muted=false', null],
    ['usb_hil_error:unsupported_action', null],
    ['HTTP 500: {"ok":false,"error":"busy"}', 'busy'],
    ['{"ok":false,"message":"locked"}', 'locked'],
    ['request_rejected', null],
    ['unknown_action', null],
    ['usb_hil_error:tts play rejected', null],
    ['HTTP 500: {"ok":false,"error":"e42"}', null],
    ['a', null],
    ['', null],
  ];
  for (const [text, want] of cases) assert.equal(refusalWord(text), want, text);
});

test('a failure reads as page sentences; the backend text only under Details', () => {
  const words = (k: Parameters<typeof translate>[1], v?: Record<string, string>) => translate('en', k, v);
  assert.deepEqual(failureView('Power action failed', 'USB reboot failed', words), {
    sentence: 'The clock did not answer over USB',
    joiner: '. ',
    detail: 'Power action failed',
    details: 'USB reboot failed',
  });
  // No known reason: what failed is the sentence, the backend's text kept for Details.
  assert.deepEqual(failureView('Could not save settings', ' disk full ', words), { sentence: 'Could not save settings', joiner: '', detail: '', details: 'disk full' });
  assert.deepEqual(failureView('Could not save settings', '', words), { sentence: 'Could not save settings', joiner: '', detail: '', details: '' });
  // The clock's own word for its refusal may be quoted.
  assert.deepEqual(failureView('Could not run the tool', 'HTTP 500: {"ok":false,"error":"busy"}', words), {
    sentence: 'The clock turned the request down: “busy”',
    joiner: '. ',
    detail: 'Could not run the tool',
    details: 'HTTP 500: {"ok":false,"error":"busy"}',
  });
  const zh = failureView('电源操作失败', 'not connected', (k, v) => translate('zh-CN', k, v));
  assert.equal(zh.sentence, '时钟未连接：请插上数据线或检查它的 Wi-Fi');
  assert.equal(zh.detail, '电源操作失败');
  // No visible line carries a backend token, whatever the backend said.
  const tokens = /HTTP |\[|\{"|B64_MCP|usb_|Couldn't/;
  for (const backend of [
    'HTTP 500: {"ok":false,"error":"busy"}',
    'HTTP 409 [device_already_bound]: already bound',
    'USB save_device_wifi_and_config failed',
    'HTTP MCP command failed',
    'usb_hil_error:tts play rejected',
    "Couldn't connect to server",
    'usb_action_timeout:B64_MCP:eyJhY3Rpb24iOiJ4In0=',
  ])
    for (const asked of ['clock', 'cloud', 'server', 'computer'] as const)
      for (const connected of [true, false]) {
        const v = failureView('Binding failed', backend, words, asked, connected);
        assert.doesNotMatch(`${v.sentence}${v.joiner}${v.detail}`, tokens, `${backend} (${asked}, connected ${connected})`);
        assert.equal(v.details, backend);
      }
});

test("the cloud's codes for what the user can put right read in the page's words", () => {
  // [backend text, UI language, sentence (the title when the page has no words for the code)]
  const cases: [string, 'en' | 'zh-CN' | 'zh-TW', string][] = [
    ['HTTP 401 [invalid_credentials]: Invalid email or password', 'en', 'The e-mail address or the password is not right'],
    ['HTTP 400 [invalid_code]: 兑换码无效或已使用', 'en', 'The code is not valid or has been used: check it, or use another code'],
    ['HTTP 409 [email_taken]: Email already registered', 'zh-CN', '这个邮箱已经有账户了'],
    ['HTTP 402 [insufficient_credits]: Not enough credits', 'zh-TW', '雲端積分不足：請在「雲端與積分」兌換積分'],
    ['HTTP 409: device_already_bound', 'en', 'This clock is already bound to an account'],
    ['HTTP 404 [device_not_found]: No such device', 'en', 'Binding failed'],
    ['HTTP 500: busy', 'en', 'Binding failed'],
  ];
  for (const [backend, lang, sentence] of cases) {
    const v = failureView('Binding failed', backend, (k, x) => translate(lang, k, x), 'cloud');
    assert.equal(v.sentence, sentence, backend);
    assert.equal(v.details, backend, backend);
  }
  // A code in a clock's failure is not the cloud's.
  assert.equal(failureView('Binding failed', 'HTTP 409 [device_already_bound]: x', (k) => translate('en', k), 'clock').sentence, 'Binding failed');
});

test('credits that ran out say what to do in the visible line, whatever the action asked', () => {
  const credits = 'Not enough cloud credits: redeem credits in Cloud & Credits';
  // [backend text, asked, refused by the clock, sentence]
  const cases: [string, Asked, boolean, string][] = [
    // "Listen on clock": the clock action's voice came from the cloud.
    ['Insufficient Vantrel Cloud credits (402) for TTS synthesis. Please redeem credits in Cloud & Credits.', 'clock', false, credits],
    ['Insufficient Vantrel Cloud credits (402). Please redeem credits in Cloud & Credits.', 'cloud', false, credits],
    ['HTTP 402 [insufficient_credits]: Not enough credits', 'cloud', false, credits],
    ['Vantrel 云端积分不足 (402)，无法合成语音', 'computer', false, credits],
    ['insufficient_credits', 'clock', true, credits],
    // Not credits: a number that only looks like it, a plain refusal.
    ['HTTP 4020: x', 'cloud', false, 'Could not play'],
    ['busy', 'clock', true, 'The clock turned the request down: “busy”'],
  ];
  for (const [backend, asked, refused, sentence] of cases) {
    const v = failureView('Could not play', backend, (k, x) => translate('en', k, x), asked, true, refused);
    assert.equal(v.sentence, sentence, backend);
    assert.equal(v.details, backend, backend);
    if (sentence !== 'Could not play') assert.equal(v.detail, 'Could not play', backend);
  }
  assert.equal(failureView('x', 'Insufficient Vantrel Cloud credits (402).', (k, x) => translate('zh-CN', k, x), 'clock').sentence, '云端积分不足：请在「云端与积分」兑换积分');
});

test("a voucher the cloud turned down: why and what to do, by the cloud's code or its words", () => {
  // [backend text, the page's words (null: the usual failure words, the cloud gave no answer)]
  const cases: [string, TextKey | null][] = [
    ['HTTP 400 [invalid_code]: 兑换码无效或已使用', 'fail.cloudCode.code'],
    ['HTTP 409 [voucher_exhausted]: 此兑换码已被领完', 'fail.cloudCode.usedUp'],
    ['HTTP 200 [code_used_up]: This voucher has been used up', 'fail.cloudCode.usedUp'],
    ['HTTP 200: 此兑换码已被领完', 'fail.cloudCode.usedUp'],
    ['HTTP 409 [already_redeemed]: You have already redeemed this code', 'fail.cloudCode.redeemed'],
    ['HTTP 200: 您已经兑换过此兑换码', 'fail.cloudCode.redeemed'],
    ['HTTP 400: voucher_already_used', 'fail.cloudCode.redeemed'],
    // Turned down for a reason the page has no words for: the cloud did not take it.
    ['HTTP 403 [voucher_region]: 该兑换码不适用于您的地区', 'fail.cloudCode.voucherRefused'],
    // The cloud's own failure or no answer at all: not the code's fault.
    ['HTTP 500: internal error', null],
    ["兑换积分失败: Couldn't connect to server", null],
    ['请先登录 Vantrel 云端账号再核销兑换码', null],
  ];
  for (const [backend, key] of cases) assert.equal(voucherFailureText(backend), key, backend);
  // Each reads as a reason with what to do.
  for (const key of ['fail.cloudCode.usedUp', 'fail.cloudCode.redeemed', 'fail.cloudCode.voucherRefused'] as const)
    for (const lang of ['en', 'zh-CN', 'zh-TW'] as const) assert.match(translate(lang, key), /[:：]/, `${lang} ${key}`);
});

test('a failure names what the user can act on, and the clock only when the clock was asked', () => {
  const words = (k: Parameters<typeof translate>[1], v?: Record<string, string>) => translate('en', k, v);
  const notThere = 'The clock is not connected: plug it in or check its Wi-Fi';
  // [backend text, asked, clock connected, sentence]
  const cases: [string, Asked, boolean | undefined, string][] = [
    // Unplugged in "auto": the LAN fallback failed last, but the cable is what the user can check.
    ['HTTP MCP command failed', 'clock', false, notThere],
    ['http_err: Connection refused', 'clock', false, notThere],
    ['USB power action failed', 'clock', false, notThere],
    // Connected, the link that did not answer is named (a typed address, a USB exchange).
    ['HTTP MCP command failed', 'clock', true, 'The clock did not answer over the network'],
    ['USB power action failed', 'clock', true, 'The clock did not answer over USB'],
    ['HTTP MCP command failed', 'clock', undefined, 'The clock did not answer over the network'],
    ['no USB port', 'clock', true, notThere],
    // A refusal or a time-out is what it is, connected or not.
    ['unknown_action', 'clock', false, 'The clock turned the request down'],
    ['timed out after 1500 ms', 'clock', false, 'No answer in time'],
    ['disk full', 'clock', false, 'Power action failed'],
    // A cloud action's network failure is the cloud's, whatever the clock does.
    ['connection refused', 'cloud', false, 'The cloud service could not be reached'],
    // A model download that cannot reach its site names the server, with or without the clock.
    ["Couldn't connect to server", 'server', false, 'The server could not be reached: check the network and the address'],
    ["Couldn't connect to server", 'server', true, 'The server could not be reached: check the network and the address'],
    // What stays on this computer names neither.
    ['connection refused', 'computer', false, 'Power action failed'],
  ];
  for (const [text, asked, connected, sentence] of cases)
    assert.equal(failureView('Power action failed', text, words, asked, connected).sentence, sentence, `${text} asked=${asked} connected=${connected}`);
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
    else assert.throws(() => acceptedByClock(answer), (e: Error) => e instanceof ClockRefusal && e.message === want);
  }
  // A refusal reads as one whatever the clock's words, its plain word quoted.
  const words = (k: Parameters<typeof translate>[1], v?: Record<string, string>) => translate('en', k, v);
  assert.equal(failureView('Could not set the clock audio', 'busy', words, 'clock', true, true).sentence, 'The clock turned the request down: “busy”');
  assert.equal(failureView('Could not set the clock audio', 'device_returned_error', words, 'clock', false, true).sentence, 'The clock turned the request down');
  assert.equal(failureView('Could not set the clock audio', 'busy', words, 'clock', true).sentence, 'Could not set the clock audio');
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
  // A slash between words is not a path, nor does it hide one after it.
  // [text, the full paths found, the text shown]
  const words: [string, string[], string][] = [
    ['Hooks and MCP entries safely merged for Claude Code / Codex / Antigravity', [], 'Hooks and MCP entries safely merged for Claude Code / Codex / Antigravity'],
    ['Claude Code / Codex: wrote /home/a/.claude.json · Antigravity / x', ['/home/a/.claude.json'], 'Claude Code / Codex: wrote .claude.json · Antigravity / x'],
    ['A / B /home/a/x.md', ['/home/a/x.md'], 'A / B x.md'],
    ['either /tmp/a/ b', [], 'either /tmp/a/ b'],
    ['kept in ~/.vantrel/notes/', ['~/.vantrel/notes/'], 'kept in notes'],
  ];
  for (const [text, full, shown] of words) {
    const parts = shortenPaths(text);
    assert.deepEqual(parts.filter((p) => p.full).map((p) => p.full), full, text);
    assert.equal(parts.map((p) => p.text).join(''), shown, text);
  }
  const two = shortenPaths('/a/b.txt → /c/d.txt.');
  assert.deepEqual(
    two.map((p) => p.full ?? null),
    ['/a/b.txt', null, '/c/d.txt', null],
  );
  assert.equal(two.map((p) => p.text).join(''), 'b.txt → d.txt.');

  // Chinese messages: after a full-width colon or bracket, up to the Chinese comma, full stop or closing mark.
  const zh: [string, string][] = [
    ['笔记已保存：/home/a/Notes/n.md', '笔记已保存：n.md'],
    ['筆記已儲存：/home/a/My Notes/n.md，Webhook 失敗', '筆記已儲存：n.md，Webhook 失敗'],
    ['导出到（/tmp/x/y.svg）。', '导出到（y.svg）。'],
    ['模型：/tmp/m/tiny.bin。', '模型：tiny.bin。'],
    ['地址：http://127.0.0.1/a/b', '地址：http://127.0.0.1/a/b'],
  ];
  for (const [text, shown] of zh) assert.equal(shortenPaths(text).map((p) => p.text).join(''), shown, text);
});
