import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TEXT_TABLES } from '../src/i18n';
import {
  CLOCK_TOOL_IDS,
  PRODUCTION_OTA_BASE_URL,
  slotName,
  toolTextKeys,
  UpdateCheckOrder,
  agentPresence,
  agentRows,
  agentTargets,
  bookmarkLabel,
  bookmarkSeconds,
  cardFiles,
  cutLabel,
  drawMindmap,
  freeHours,
  installDisabled,
  kilobytes,
  megabytes,
  mindmapExportName,
  mindmapLayout,
  mindmapTree,
  noteFilename,
  noteOutline,
  noteRecordings,
  pipelineConfig,
  providerChoices,
  pullProgress,
  recorderAsrConfig,
  recorderAsrForm,
  recordingNote,
  recordingStem,
  reloadsRecordings,
  shouldCheckUpdate,
  terminalChoice,
  toolsState,
  updateCheckKey,
  updateOffer,
  webhookOutcome,
  wifiForm,
  type SvgDocument,
  type SvgNode,
} from '../src/pages/system/logic';

test('free recording hours: from sdcard_free_mb, else from free_kb, one decimal', () => {
  const cases: [unknown, string | null][] = [
    [{ sdcard_free_mb: 1024 }, '36.4'], // 1024 MB × 1024 / 28800
    [{ sdcard_free_mb: 0 }, '0.0'],
    [{ free_kb: 1_000_000 }, '34.7'], // 976.6 MB
    [{ free_kb: 1024 }, '0.0'], // 1 MB is 0.036 h
    [{ free_kb: 28_800 * 10 }, '10.0'], // 281.25 MB
    [{ sdcard_free_mb: 2048, free_kb: 1024 }, '72.8'], // the MB member wins
    [{ sdcard_free_mb: 'lots', free_kb: 1_048_576 }, '36.4'],
    [{ free_kb: null }, null],
    [{}, null],
    [null, null],
    [{ sdcard_free_mb: -5 }, null],
  ];
  for (const [answer, hours] of cases) assert.equal(freeHours(answer), hours, JSON.stringify(answer));
});

test('sizes in KB are rounded and never below 1; models in MB with one decimal', () => {
  const kb: [unknown, number][] = [
    [0, 1],
    [1, 1],
    [511, 1],
    [1536, 2],
    [1_048_576, 1024],
    [undefined, 1],
    ['12', 1],
  ];
  for (const [bytes, out] of kb) assert.equal(kilobytes(bytes), out, String(bytes));
  assert.equal(megabytes(1_572_864), '1.5');
  assert.equal(megabytes(null), '0.0');
});

test('a late update answer for an older state is dropped', () => {
  const order = new UpdateCheckOrder();
  const first = order.begin();
  assert.equal(order.accepts(first), true);
  const second = order.begin(); // the clock's version changed while the first check ran
  assert.equal(order.accepts(first), false);
  assert.equal(order.accepts(second), true);
  order.invalidate(); // disconnected: no check, and nothing older counts
  assert.equal(order.accepts(second), false);
  assert.equal(order.accepts(order.begin()), true);
});

test('the update check follows five members of the clock state', () => {
  const base = { connected: true, device_mac: 'a4:cf:12:0b:9e:01', fw_variant: 'parlo-clock', fw_version: '1.0.6', ota_base_url: '', volume: 3 };
  const key = updateCheckKey(base);
  assert.equal(updateCheckKey({ ...base, volume: 9, clock_hhmm: '07:30' }), key);
  for (const change of [{ connected: false }, { device_mac: 'x' }, { fw_variant: 'tabberly' }, { fw_version: '1.0.7' }, { ota_base_url: 'http://h' }])
    assert.notEqual(updateCheckKey({ ...base, ...change }), key, JSON.stringify(change));
  assert.equal(shouldCheckUpdate(base), true);
  assert.equal(shouldCheckUpdate({ ...base, connected: false }), false);
  assert.equal(shouldCheckUpdate({ ...base, fw_variant: '' }), false);
  assert.equal(shouldCheckUpdate({ ...base, fw_version: '' }), false);
  assert.deepEqual(updateOffer({ variant: 'parlo-clock', current_version: '1.0.6', version: '1.1.0' }), { variant: 'parlo-clock', current_version: '1.0.6', version: '1.1.0' });
  assert.equal(updateOffer(null), null);
  assert.equal(updateOffer({ variant: 'parlo-clock' }), null);
});

test('pull progress: updating only while downloading, verifying or rebooting; install disabled then', () => {
  const cases: [unknown, boolean, number][] = [
    [{ pull_state: 'verifying', pull_progress: 64 }, true, 64],
    [{ pull_state: 'downloading', pull_progress: 3.6 }, true, 4],
    [{ pull_state: 'rebooting', pull_progress: 140 }, true, 100],
    [{ pull_state: 'idle', pull_progress: 100 }, false, 100],
    [{ pull_state: 'failed' }, false, 0],
    [null, false, 0],
  ];
  for (const [slots, updating, progress] of cases) {
    const p = pullProgress({ ota_slots: slots as never });
    assert.equal(p.updating, updating, JSON.stringify(slots));
    assert.equal(p.progress, progress, JSON.stringify(slots));
  }
  assert.equal(installDisabled(true, false, true), true);
  assert.equal(installDisabled(false, true, true), true);
  assert.equal(installDisabled(false, false, false), true);
  assert.equal(installDisabled(false, false, true), false);
});

test('Wi-Fi form: the clock\'s values until edited, the built-in OTA address when the clock names none', () => {
  const state = { wifi_ssid: 'Office', ota_base_url: 'http://ota.lan' };
  assert.deepEqual(wifiForm(state, { ssid: null, otaBaseUrl: null }), { ssid: 'Office', otaBaseUrl: 'http://ota.lan' });
  assert.deepEqual(wifiForm({ wifi_ssid: '', ota_base_url: '  ' }, { ssid: null, otaBaseUrl: null }), { ssid: '', otaBaseUrl: PRODUCTION_OTA_BASE_URL });
  // Edited, even to empty, the typed value stays.
  assert.deepEqual(wifiForm(state, { ssid: '', otaBaseUrl: 'x' }), { ssid: '', otaBaseUrl: 'x' });
});

test('agent selection: the chosen ids in order, null when none', () => {
  assert.deepEqual(agentTargets({ claude: true, codex: true, antigravity: true }), ['claude', 'codex', 'antigravity']);
  assert.deepEqual(agentTargets({ claude: false, codex: false, antigravity: true }), ['antigravity']);
  assert.equal(agentTargets({ claude: false, codex: false, antigravity: false }), null);
  const rows = agentRows({ claude: { id: 'claude', name: 'Claude Code', installed: false, hooks_ok: true, mcp_ok: true, details: 'ok' }, codex: 'odd' });
  assert.deepEqual(rows, [{ id: 'claude', name: 'Claude Code', installed: false, hooksOk: true, mcpOk: true, details: 'ok' }]);
});

test('an agent reads installed only when the report says so; configured files alone read as configured', () => {
  const cases: [boolean, boolean, boolean, string][] = [
    [true, true, true, 'installed'],
    [true, false, false, 'installed'],
    [false, true, true, 'configuredOnly'],
    [false, true, false, 'configuredOnly'],
    [false, false, true, 'configuredOnly'],
    [false, false, false, 'notFound'],
  ];
  for (const [installed, hooksOk, mcpOk, want] of cases) assert.equal(agentPresence({ installed, hooksOk, mcpOk }), want, `${installed} ${hooksOk} ${mcpOk}`);
});

test('terminal targets and provider lists', () => {
  assert.equal(terminalChoice('iTerm'), 'iTerm2');
  assert.equal(terminalChoice('iTerm2'), 'iTerm2');
  assert.equal(terminalChoice('Ghostty'), 'Ghostty');
  assert.deepEqual(providerChoices(null, 'tts').map((p) => p.id), ['auto', 'azure', 'deepgram', 'openai']);
  assert.deepEqual(providerChoices(null, 'asr').map((p) => p.id), ['auto', 'whisper', 'deepgram']);
  assert.deepEqual(providerChoices({ asr_providers: [{ id: 'auto', name: 'Smart Auto' }, { id: 'openai', name: 'OpenAI' }] }, 'asr'), [
    { id: 'auto', name: 'Smart Auto' },
    { id: 'openai', name: 'OpenAI' },
  ]);
  // A stored provider no list names stays choosable; an empty cloud list gives the built-in one.
  assert.deepEqual(providerChoices({ tts_providers: [] }, 'tts', 'elevenlabs').map((p) => p.id), ['auto', 'azure', 'deepgram', 'openai', 'elevenlabs']);
});

test('recorder speech settings: model defaults to whisper-1, the key only when typed', () => {
  const form = recorderAsrForm({ enabled: false, local_url: 'http://a', cloud_url: 'http://c', model: '', language: 'zh' });
  assert.deepEqual(form, { enabled: false, local_url: 'http://a', cloud_url: 'http://c', model: 'whisper-1', language: 'zh' });
  assert.deepEqual(recorderAsrForm(null), { enabled: true, local_url: '', cloud_url: '', model: 'whisper-1', language: '' });
  assert.deepEqual(recorderAsrConfig({ ...form, model: '  ' }, ''), { enabled: false, local_url: 'http://a', cloud_url: 'http://c', model: 'whisper-1', language: 'zh' });
  assert.deepEqual(recorderAsrConfig(form, ' sk-1 ').cloud_api_key, ' sk-1 ');
  assert.equal('cloud_api_key' in recorderAsrConfig(form, ''), false);
});

test('answers read into rows: card files, tools, routes', () => {
  assert.deepEqual(cardFiles({ files: [{ name: 'A.pelk', size_bytes: 2048, duration_sec: 2, bookmarks_sec: [1, 2] }, { name: '' }, 'x'] }), [
    { name: 'A.pelk', sizeBytes: 2048, durationSec: 2, bookmarks: 2, bookmarksSec: [1, 2] },
    { name: 'x', sizeBytes: 0, durationSec: 0, bookmarks: 0, bookmarksSec: [] },
  ]);
  assert.deepEqual(cardFiles({ ok: true, recordings: [{ name: 'R', size: 10 }] }), [{ name: 'R', sizeBytes: 10, durationSec: 0, bookmarks: 0, bookmarksSec: [] }]);
  assert.deepEqual(cardFiles(['S']), [{ name: 'S', sizeBytes: 0, durationSec: 0, bookmarks: 0, bookmarksSec: [] }]);
  const tools = toolsState({ tools: [{ id: 'stop_recording', name: 'Stop', category: 'recorder', enabled: false, sample_args: {} }], recent_calls: [{ tool: 'x', ok: false, summary: 's', timestamp: 't' }] });
  assert.equal(tools.tools[0].enabled, false);
  assert.equal(reloadsRecordings(tools.tools[0]), true);
  assert.equal(reloadsRecordings({ ...tools.tools[0], category: 'clock' }), false);
  assert.deepEqual(tools.calls, [{ timestamp: 't', tool: 'x', ok: false, summary: 's' }]);
});

test('note bookmarks: whole seconds in 32 bits, in order; others dropped', () => {
  const cases: [unknown, number[]][] = [
    [[3.9, 0, 62.5, 3725], [3, 0, 62, 3725]],
    [[-0.5, -1, 1], [1]],
    [[4_294_967_295, 4_294_967_295.9, 4_294_967_296], [4_294_967_295, 4_294_967_295]],
    [['12', null, Number.NaN, Infinity, 7], [7]],
    [null, []],
    [{ 0: 1 }, []],
  ];
  for (const [list, out] of cases) assert.deepEqual(bookmarkSeconds(list), out, JSON.stringify(list));
  const labels: [number, string][] = [
    [0, '00:00'],
    [65, '01:05'],
    [3725, '62:05'],
    [6000, '100:00'],
  ];
  for (const [sec, label] of labels) assert.equal(bookmarkLabel(sec), label, String(sec));
});

test('note inputs: recordings once each, the default name, the stem and the export name', () => {
  const file = (name: string, bookmarksSec: number[] = []) => ({ name, sizeBytes: 0, durationSec: 0, bookmarks: bookmarksSec.length, bookmarksSec });
  // The clock's list names a recording, the card's gives its bookmarks.
  assert.deepEqual(noteRecordings([file('A.pelk'), file('B.wav', [5])], [file('A.pelk', [1, 2]), file('B.wav', [9]), file('C.pelk')]), [
    { name: 'A.pelk', bookmarksSec: [1, 2] },
    { name: 'B.wav', bookmarksSec: [5] },
    { name: 'C.pelk', bookmarksSec: [] },
  ]);
  assert.deepEqual(noteRecordings([], []), []);
  const names: [string, string][] = [
    ['', 'REC_NOTE.pelk'],
    ['   ', 'REC_NOTE.pelk'],
    ['REC_0003.pelk', 'REC_0003.pelk'],
  ];
  for (const [selected, out] of names) assert.equal(noteFilename(selected), out, JSON.stringify(selected));
  const stems: [string, string][] = [
    ['REC_0001.pelk', 'REC_0001'],
    ['REC_0001.wav', 'REC_0001'],
    ['REC_0001.WAV', 'REC_0001.WAV'],
    [' Notes.md ', 'Notes.md'],
    ['.wav', ''],
    ['x.pelk.wav', 'x.pelk'],
  ];
  for (const [name, stem] of stems) assert.equal(recordingStem(name), stem, name);
  const exports: [string, string, string][] = [
    ['REC_0001.pelk', 'OTHER.wav', 'REC_0001.pelk'],
    ['', 'OTHER.wav', 'OTHER.wav'],
    [' ', '', 'mindmap'],
  ];
  for (const [noteFile, recording, out] of exports) assert.equal(mindmapExportName(noteFile, recording), out, `${noteFile}|${recording}`);
});

test('notes pipeline and note answers', () => {
  assert.deepEqual(pipelineConfig(null), { export_dir: '~/Documents/Vantrel-Notes', webhook_url: '', webhook_token: '' });
  assert.deepEqual(pipelineConfig({ export_dir: '/n', webhook_url: 'http://h', webhook_token: 7 }), { export_dir: '/n', webhook_url: 'http://h', webhook_token: '' });
  const answer = {
    ok: true,
    filename: 'REC_1.pelk',
    template: 'meeting',
    provider_used: 'offline_fallback',
    saved_md_path: '/n/REC_1_meeting.md',
    note_markdown: '## Meeting Summary (REC_1)',
    mindmap_outline: '# REC_1\n## Transcript Highlights\n- hi\n',
    mindmap_mermaid: 'mindmap\n  root((REC_1))',
    webhook_status: null,
  };
  const note = recordingNote(answer)!;
  assert.deepEqual(note, {
    filename: 'REC_1.pelk',
    template: 'meeting',
    provider: 'offline_fallback',
    savedMdPath: '/n/REC_1_meeting.md',
    markdown: '## Meeting Summary (REC_1)',
    outline: '# REC_1\n## Transcript Highlights\n- hi\n',
    mermaid: 'mindmap\n  root((REC_1))',
    webhookStatus: null,
  });
  assert.equal(recordingNote({ ...answer, webhook_status: 'HTTP 500' })!.webhookStatus, 'HTTP 500');
  assert.equal(recordingNote('x'), null);
  // The preview draws the outline; a note without one draws its own text.
  assert.equal(noteOutline(note), note.outline);
  assert.equal(noteOutline({ ...note, outline: ' \n' }), note.markdown);
  // The webhook's status: sent only for a 2xx answer; no answer or another status is a failed send.
  const webhooks: [string | null, ReturnType<typeof webhookOutcome>][] = [
    [null, 'none'],
    ['HTTP 200', 'sent'],
    ['HTTP 204', 'sent'],
    ['HTTP 299', 'sent'],
    ['HTTP 199', 'failed'],
    ['HTTP 300', 'failed'],
    ['HTTP 500', 'failed'],
    ["ERR: Failed to connect to 127.0.0.1 port 9: Couldn't connect to server", 'failed'],
    ['ERR: HTTP 200', 'failed'],
    ['', 'failed'],
  ];
  for (const [status, want] of webhooks) assert.equal(webhookOutcome(status), want, String(status));
});

test('mind map outline', () => {
  const cases: [string, string, { root: string; branches: { title: string; leaves: string[] }[] }][] = [
    ['- one\n- two\n- three', 'REC_1', { root: 'REC_1', branches: [{ title: 'Key Points', leaves: ['one', 'two', 'three'] }] }],
    ['', 'REC_1', { root: 'REC_1', branches: [{ title: 'Summary', leaves: ['No structured branches yet'] }] }],
    ['plain text only', 'R', { root: 'R', branches: [{ title: 'Summary', leaves: ['No structured branches yet'] }] }],
    [
      '# Weekly\n\n## Plans\n* ship\n```\n- fenced\n```\n## Risks\n### late parts\n# Ignored',
      'R',
      { root: 'Weekly', branches: [{ title: 'Plans', leaves: ['ship', 'fenced'] }, { title: 'Risks', leaves: ['late parts'] }] },
    ],
    ['#   \n## Only', 'fallback', { root: 'fallback', branches: [{ title: 'Only', leaves: [] }] }],
    ['  - indented\r\n', 'R', { root: 'R', branches: [{ title: 'Key Points', leaves: ['indented'] }] }],
  ];
  for (const [md, fallback, tree] of cases) assert.deepEqual(mindmapTree(md, fallback), tree, md);
});

test('mind map labels are cut with "…"', () => {
  assert.equal(cutLabel('abcdefghijklmn', 14), 'abcdefghijklmn');
  assert.equal(cutLabel('abcdefghijklmno', 14), 'abcdefghijklmn…');
  assert.equal(cutLabel('会议纪要会议纪要会议纪要会议纪要X', 16), '会议纪要会议纪要会议纪要会议纪要…');
  const layout = mindmapLayout({ root: 'R'.repeat(15), branches: [{ title: 'B'.repeat(17), leaves: ['L'.repeat(27), 'L'.repeat(26)] }] });
  assert.equal(layout.root.label, `${'R'.repeat(14)}…`);
  assert.equal(layout.branches[0].box.label, `${'B'.repeat(16)}…`);
  assert.deepEqual(layout.branches[0].leaves.map((l) => l.label), [`${'L'.repeat(26)}…`, 'L'.repeat(26)]);
});

test('mind map geometry', () => {
  // One branch of three leaves: 3 × 32 from y 24, then 18 of gap; height at least 180.
  const one = mindmapLayout(mindmapTree('- a\n- b\n- c', 'R'));
  assert.equal(one.width, 760);
  assert.equal(one.height, 180); // 24 + 96 + 18 + 12 = 150 < 180
  assert.deepEqual(one.root, { x: 16, y: 72, w: 160, h: 36, label: 'R' });
  assert.deepEqual(one.branches[0].box, { x: 260, y: 58, w: 172, h: 28, label: 'Key Points' }); // centred on 24..120
  assert.deepEqual(one.branches[0].leaves.map((l) => [l.x, l.y, l.w, l.h]), [
    [490, 28, 254, 24],
    [490, 60, 254, 24],
    [490, 92, 254, 24],
  ]);
  assert.deepEqual(one.curves[0], { x1: 176, y1: 90, x2: 260, y2: 72 });
  assert.deepEqual(one.curves[1], { x1: 432, y1: 72, x2: 490, y2: 40 });
  // Taller than 180: end + 12. Branches of 4, 0 (one slot) and 2 leaves: 24 + (128+18) + (32+18) + (64+18) = 302.
  const tall = mindmapLayout({ root: 'R', branches: [{ title: 'a', leaves: ['1', '2', '3', '4'] }, { title: 'b', leaves: [] }, { title: 'c', leaves: ['1', '2'] }] });
  assert.equal(tall.height, 314);
  assert.equal(tall.root.y, 314 / 2 - 18);
  assert.deepEqual(tall.branches.map((b) => b.box.y + b.box.h / 2), [24 + 64, 170 + 16, 220 + 32]);
  assert.equal(tall.curves.length, 3 + 6);
});

class FakeNode implements SvgNode {
  attrs: Record<string, string> = {};
  children: FakeNode[] = [];
  textContent: string | null = null;
  constructor(
    public ns: string,
    public name: string,
  ) {}
  setAttribute(name: string, value: string) {
    this.attrs[name] = value;
  }
  appendChild(child: SvgNode) {
    this.children.push(child as FakeNode);
    return child;
  }
}

test('the mind map is drawn as SVG nodes with the labels as text content', () => {
  const doc: SvgDocument = { createElementNS: (ns, name) => new FakeNode(ns, name) };
  const hostile = '<img src=x onerror=alert(1)>';
  const svg = drawMindmap(doc, mindmapLayout(mindmapTree(`# ${hostile}\n- ${hostile}`, 'R'))) as FakeNode;
  assert.equal(svg.name, 'svg');
  assert.equal(svg.ns, 'http://www.w3.org/2000/svg');
  assert.deepEqual([svg.attrs.width, svg.attrs.height, svg.attrs.viewBox], ['760', '180', '0 0 760 180']);
  const all = (n: FakeNode): FakeNode[] => [n, ...n.children.flatMap(all)];
  const nodes = all(svg);
  assert.ok(nodes.every((n) => n.ns === 'http://www.w3.org/2000/svg'));
  assert.deepEqual([...new Set(nodes.map((n) => n.name))].sort(), ['path', 'rect', 'svg', 'text']);
  assert.deepEqual(nodes.filter((n) => n.name === 'text').map((n) => n.textContent), [cutLabel(hostile, 14), 'Key Points', cutLabel(hostile, 26)]);
  assert.equal(nodes.filter((n) => n.name === 'path').length, 2);
});

test('firmware slots in words: ota_N is slot N + 1, factory is the factory slot, another name stays', () => {
  const cases: [string, string][] = [
    ['ota_0', '1'],
    ['ota_1', '2'],
    [' ota_1 ', '2'],
    ['factory', 'factory'],
    ['ota_x', 'ota_x'],
    ['', ''],
  ];
  for (const [partition, shown] of cases) assert.equal(slotName(partition, 'factory'), shown, partition);
});

test('the page names every clock tool of the catalogue in all three languages; an unknown tool keeps the backend texts', () => {
  for (const id of CLOCK_TOOL_IDS) {
    const keys = toolTextKeys(id)!;
    for (const table of Object.values(TEXT_TABLES)) {
      const texts = table as Record<string, string>;
      assert.ok(texts[keys.name] && texts[keys.description], `${id}`);
      assert.ok(!texts[keys.name]!.includes(id), `${id}: the name shows the id`);
    }
  }
  assert.match(TEXT_TABLES.en[toolTextKeys('set_alarm')!.name as keyof typeof TEXT_TABLES.en], /^[ -~]+$/);
  assert.equal(toolTextKeys('make_coffee'), null);
});
