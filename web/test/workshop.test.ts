import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultDeviceState } from '../src/frame/defaults';
import {
  DEFAULT_CLOCK_ADDRESS,
  TEST_ORDER_DEFAULTS,
  bookmarkSeconds,
  clockAddress,
  deckAfterLanguage,
  deckFromAnswer,
  defaultMacros,
  durationText,
  editSlot,
  kbText,
  macroDeckFor,
  mergeMacros,
  minutesView,
  recorderListing,
  sentAddress,
  shownAddress,
  testOrderText,
  withoutFile,
} from '../src/pages/workshop/logic';

function state(patch: Record<string, unknown>) {
  return { ...defaultDeviceState(), ...patch } as ReturnType<typeof defaultDeviceState>;
}

test('the clock address follows the clock, then its Wi-Fi address, then the setting', () => {
  const cases: { name: string; state: Record<string, unknown>; clockUrl: string; expected: string }[] = [
    {
      name: 'USB only with wifi_ip 0.0.0.0: the clock_url setting',
      state: { connected: true, via: 'usb', endpoint: '/dev/ttyACM0', wifi_ip: '0.0.0.0' },
      clockUrl: 'http://192.168.1.40',
      expected: 'http://192.168.1.40',
    },
    { name: 'empty setting: the default clock address', state: { connected: false, via: 'none', wifi_ip: '' }, clockUrl: '  ', expected: DEFAULT_CLOCK_ADDRESS },
    {
      name: 'connected over http: the first endpoint part that is an address',
      state: { connected: true, via: 'usb+http', endpoint: '/dev/ttyACM0 · http://192.168.1.7:8080 · https://clock.test', wifi_ip: '192.168.1.99' },
      clockUrl: 'http://elsewhere',
      expected: 'http://192.168.1.7:8080',
    },
    {
      name: 'an https part counts, parts are trimmed',
      state: { connected: true, via: 'http', endpoint: 'mdns ·   https://10.0.0.2  ', wifi_ip: '' },
      clockUrl: '',
      expected: 'https://10.0.0.2',
    },
    {
      name: 'no part begins with http:// (case counts): the Wi-Fi address',
      state: { connected: true, via: 'http', endpoint: 'HTTP://10.0.0.3 · 10.0.0.4', wifi_ip: ' 10.0.0.5 ' },
      clockUrl: '',
      expected: 'http://10.0.0.5',
    },
    {
      name: 'an endpoint while the route is not http is not used',
      state: { connected: true, via: 'usb', endpoint: 'http://10.0.0.6', wifi_ip: '10.0.0.7' },
      clockUrl: '',
      expected: 'http://10.0.0.7',
    },
    {
      name: 'a disconnected clock with an http endpoint left over: the Wi-Fi address',
      state: { connected: false, via: 'http', endpoint: 'http://10.0.0.8', wifi_ip: '10.0.0.9' },
      clockUrl: '',
      expected: 'http://10.0.0.9',
    },
    { name: 'the setting trimmed', state: { connected: false, via: 'none', wifi_ip: '0.0.0.0' }, clockUrl: ' http://clock.lan ', expected: 'http://clock.lan' },
  ];
  for (const c of cases) assert.equal(clockAddress(state(c.state), { clock_url: c.clockUrl }), c.expected, c.name);
  assert.equal(DEFAULT_CLOCK_ADDRESS, 'http://orb-4.local');
});

test('the address field: followed until edited, an empty field is sent as null', () => {
  const cases: { edited: string | null; shown: string; sent: string | null }[] = [
    { edited: null, shown: 'http://a', sent: 'http://a' },
    { edited: 'http://b', shown: 'http://b', sent: 'http://b' },
    { edited: ' http://c ', shown: ' http://c ', sent: 'http://c' },
    { edited: '', shown: '', sent: null },
    { edited: '   ', shown: '   ', sent: null },
  ];
  for (const c of cases) {
    assert.equal(shownAddress(c.edited, 'http://a'), c.shown, String(c.edited));
    assert.equal(sentAddress(c.edited, 'http://a'), c.sent, String(c.edited));
  }
});

test('the default macro slots, labels in the UI language', () => {
  assert.deepEqual(defaultMacros('en'), [
    { slot: 0, label: 'Dictate', action: 'dictate', keys: 'PTT' },
    { slot: 1, label: 'Copy', action: 'hotkey', keys: 'CMD+C' },
    { slot: 2, label: 'Paste', action: 'hotkey', keys: 'CMD+V' },
    { slot: 3, label: 'Undo', action: 'hotkey', keys: 'CMD+Z' },
    { slot: 4, label: 'Palette', action: 'hotkey', keys: 'CMD+SHIFT+P' },
    { slot: 5, label: 'Capture', action: 'hotkey', keys: 'CMD+SHIFT+4' },
  ]);
  assert.deepEqual(
    defaultMacros('zh-CN').map((m) => m.label),
    ['听写', '复制', '粘贴', '撤销', '命令面板', '截图'],
  );
  assert.deepEqual(
    defaultMacros('zh-TW').map((m) => m.label),
    ['聽寫', '複製', '貼上', '復原', '命令面板', '截圖'],
  );
  // Only the labels differ between the languages.
  const strip = (lang: 'en' | 'zh-CN' | 'zh-TW') => defaultMacros(lang).map(({ label: _label, ...rest }) => rest);
  assert.deepEqual(strip('zh-CN'), strip('en'));
});

test('an answer merges over the defaults by slot number', () => {
  const base = defaultMacros('en');
  const answer = [
    { slot: 0, label: 'Talk', action: 'dictate', keys: 'F13' },
    { slot: 2, label: 'Ship', action: 'command', keys: 'git push' },
    { slot: 7, label: 'Out of range', action: 'hotkey', keys: 'X' },
  ];
  const merged = mergeMacros(base, answer);
  assert.equal(merged.length, 6);
  assert.deepEqual(merged[0], { slot: 0, label: 'Talk', action: 'dictate', keys: 'F13' });
  assert.deepEqual(merged[2], { slot: 2, label: 'Ship', action: 'command', keys: 'git push' });
  for (const kept of [1, 3, 4, 5]) assert.deepEqual(merged[kept], base[kept], `slot ${kept}`);
  assert.ok(!merged.some((m) => m.label === 'Out of range'));

  // Not slots: the defaults stay, whatever the answer holds.
  const odd: { name: string; macros: unknown }[] = [
    { name: 'no list', macros: undefined },
    { name: 'an object', macros: { slot: 1, label: 'x' } },
    { name: 'slot 6 and -1', macros: [{ slot: 6, label: 'x' }, { slot: -1, label: 'y' }] },
    { name: 'a fractional slot', macros: [{ slot: 1.5, label: 'x' }] },
    { name: 'a slot as text', macros: [{ slot: '1', label: 'x' }] },
    { name: 'null entries', macros: [null, 3] },
  ];
  for (const c of odd) assert.deepEqual(mergeMacros(base, c.macros), base, c.name);
  // A later entry for the same slot wins; missing texts read as empty.
  assert.deepEqual(mergeMacros(base, [{ slot: 5, label: 'a' }, { slot: 5, keys: 'K' }])[5], { slot: 5, label: '', action: '', keys: 'K' });
  // The base is not changed.
  assert.deepEqual(base, defaultMacros('en'));
});

test('untouched defaults follow the UI language; slots from the clock or the user stay', () => {
  const fresh = macroDeckFor('en');
  assert.equal(fresh.origin, 'defaults');
  assert.deepEqual(deckAfterLanguage(fresh, 'zh-TW'), macroDeckFor('zh-TW'));

  const edited = editSlot(fresh, 3, { keys: 'CTRL+Z' });
  assert.equal(edited.origin, 'user');
  assert.equal(edited.slots[3].keys, 'CTRL+Z');
  assert.equal(edited.slots[3].label, 'Undo');
  assert.equal(deckAfterLanguage(edited, 'zh-CN'), edited);

  const read = deckFromAnswer({ ok: true, device_url: 'http://x', macros: [{ slot: 1, label: 'Mine', action: 'text', keys: 'hi' }] }, 'en');
  assert.equal(read.origin, 'clock');
  assert.equal(read.slots[1].label, 'Mine');
  assert.equal(deckAfterLanguage(read, 'zh-CN'), read);
  // An answer without slots gives the defaults of the language asked.
  assert.deepEqual(deckFromAnswer({ ok: true, macros: [] }, 'zh-CN').slots, defaultMacros('zh-CN'));
});

test('the recorder listing as the page shows it', () => {
  const listing = recorderListing({
    ok: true,
    device_url: 'http://127.0.0.1:1',
    storage: 'SD',
    free_kb: 2048,
    total_kb: 4 * 1024 * 1024,
    recording: true,
    files: [
      { name: 'REC_0001.wav', size_bytes: 32044, duration_sec: 61.4, format: 'wav', bookmarks_sec: [1.9, 30, 59.99] },
      { name: 'REC_0002.pelk', bookmarks_sec: null },
      { name: '' },
      'not a file',
    ],
  });
  assert.equal(listing.storage, 'SD');
  assert.equal(listing.recording, true);
  assert.deepEqual(
    listing.files.map((f) => [f.name, f.bookmarks.length]),
    [
      ['REC_0001.wav', 3],
      ['REC_0002.pelk', 0],
    ],
  );
  assert.deepEqual(bookmarkSeconds(listing.files[0].bookmarks), [1, 30, 59]);
  assert.deepEqual(withoutFile(listing, 'REC_0001.wav').files.map((f) => f.name), ['REC_0002.pelk']);
  assert.deepEqual(recorderListing(null), { deviceUrl: '', storage: '', freeKb: 0, totalKb: 0, recording: false, files: [] });

  const sizes: [number, string][] = [
    [0, '0 KB'],
    [1023, '1023 KB'],
    [1024, '1.0 MB'],
    [1536, '1.5 MB'],
    [1024 * 1024, '1.0 GB'],
  ];
  for (const [kb, text] of sizes) assert.equal(kbText(kb), text, String(kb));
  const lengths: [number, string][] = [
    [0, '0:00'],
    [59.4, '0:59'],
    [59.5, '1:00'],
    [61.4, '1:01'],
    [3600, '60:00'],
  ];
  for (const [s, text] of lengths) assert.equal(durationText(s), text, String(s));
});

test('the minutes answer and the test order', () => {
  const m = minutesView({
    ok: true,
    file_name: 'REC_0001.wav',
    transcript: 't',
    markdown_summary: '# Minutes',
    saved_md_path: '/h/.vantrel/minutes/REC_0001.md',
    saved_wav_path: '/h/.vantrel/recordings/REC_0001.wav',
    engine: 'cloud + rules',
  });
  assert.deepEqual(m, {
    fileName: 'REC_0001.wav',
    transcript: 't',
    markdown: '# Minutes',
    savedMdPath: '/h/.vantrel/minutes/REC_0001.md',
    savedWavPath: '/h/.vantrel/recordings/REC_0001.wav',
    engine: 'cloud + rules',
  });
  assert.deepEqual(TEST_ORDER_DEFAULTS, { amount: '$199.00', currency: 'USD', label: 'Vantrel Store · Test Order' });
  assert.equal(testOrderText({ ok: true, detail: 'Tillbeam test webhook sent ($5 · X)' }), 'Jinglet! Tillbeam test webhook sent ($5 · X)');
  assert.equal(testOrderText({ ok: true }), 'Jinglet! ');
});
