import assert from 'node:assert/strict';
import { test } from 'node:test';
import { base64ToBytes } from '../src/codec/base64';
import {
  auditionText,
  bindRefusal,
  bindingLine,
  cardFigures,
  clockOnline,
  companionMood,
  duplexNeeds,
  enterSends,
  feedView,
  firmwareQualifies,
  linkLine,
  mirrorClick,
  mirrorFetchWanted,
  mirrorPicture,
  muteToggle,
  pomoText,
  releasesSlider,
  screenPoint,
  shownVolume,
  slotCards,
  volumeRelease,
  wifiAnswerFailed,
  wifiEntryFault,
  wifiJoined,
  wifiUsbOffered,
} from '../src/pages/home/logic';

test('mirror click map', () => {
  const menu = { ui_state: 'SETTINGS_MENU', connected: true };
  const confirm = { ui_state: 'idle', confirm_pending: true, connected: true };
  const cases: [Record<string, unknown>, number, number, unknown][] = [
    [menu, 130, 220, 'SIM_CLOSE_SETTINGS'],
    [menu, 140, 230, 'SIM_CLOSE_SETTINGS'],
    [menu, 150, 230, 'SIM_CLOSE_SETTINGS'],
    [menu, 129, 230, 'SIM_MENU_NEXT'],
    [menu, 130, 219, 'SIM_MENU_NEXT'],
    [menu, 10, 119, 'SIM_MENU_PREV'],
    [menu, 10, 120, 'SIM_MENU_SELECT'],
    [menu, 10, 199, 'SIM_MENU_SELECT'],
    [menu, 10, 200, 'SIM_MENU_NEXT'],
    [confirm, 100, 40, 'SIM_APPROVE'],
    [confirm, 300, 40, 'SIM_APPROVE'],
    [confirm, 159, 130, 'SIM_APPROVE'],
    [confirm, 160, 130, 'SIM_REJECT'],
    [confirm, 160, 129, 'SIM_APPROVE'],
    [{ ui_state: 'AGENT_CONFIRM', connected: true }, 200, 200, 'SIM_REJECT'],
    [{ connected: true }, 200, 165, 'switch'],
    [{ connected: true }, 199, 165, 'refresh'],
    [{ connected: true }, 200, 164, 'refresh'],
    [{ connected: true }, 119, 55, 'pet'],
    [{ connected: true }, 119, 175, 'pet'],
    [{ connected: true }, 120, 100, 'refresh'],
    [{ connected: true }, 50, 54, 'refresh'],
    [{ connected: true }, 50, 176, 'refresh'],
    [{ connected: false }, 50, 100, 'switch'],
  ];
  for (const [state, x, y, want] of cases) {
    const got = mirrorClick(state as never, x, y);
    assert.equal(got.kind === 'action' ? got.action : got.kind, want, `${JSON.stringify(state)} (${x}, ${y})`);
  }
});

test('clicks are scaled to the 320×240 screen and kept inside it', () => {
  assert.deepEqual(screenPoint(320, 240, 640, 480), [160, 120]);
  assert.deepEqual(screenPoint(0, 0, 640, 480), [0, 0]);
  assert.deepEqual(screenPoint(640, 480, 640, 480), [319, 239]);
  assert.deepEqual(screenPoint(-5, 10, 0, 0), [0, 0]);
});

test('a mirror frame is drawn only when its length fits its size', () => {
  const b64 = (n: number) => Buffer.from(new Uint8Array(n)).toString('base64');
  const cases: [unknown, boolean][] = [
    [{ width: 8, height: 4, rgba_b64: b64(128) }, true],
    [{ width: 8, height: 4, rgba_b64: b64(124) }, false],
    [{ width: 8, height: 4, rgba_b64: b64(132) }, false],
    [{ rgba_b64: b64(320 * 240 * 4) }, true],
    [{ rgba_b64: b64(8) }, false],
    [{ width: 8, height: 4, rgba_b64: '' }, false],
    [{ width: 8, height: 4, rgba_b64: '@@@' }, false],
    [null, false],
    ['frame', false],
  ];
  for (const [frame, drawn] of cases) assert.equal(mirrorPicture(frame, base64ToBytes) !== null, drawn, JSON.stringify(frame)?.slice(0, 60));
});

test('mood of the companion', () => {
  const cases: [Record<string, unknown>, string][] = [
    [{ avatar_mood: 'happy', confirm_pending: true }, 'happy'],
    [{ avatar_mood: 'sleepy', confirm_pending: true }, 'alert'],
    [{ ui_state: 'AGENT_CONFIRM' }, 'alert'],
    [{ voice_state: 'RECORDING', session_count: 2 }, 'listening'],
    [{ session_count: 1 }, 'coding'],
    [{ session_count: 0 }, 'idle'],
  ];
  for (const [state, mood] of cases) assert.equal(companionMood(state as never), mood, JSON.stringify(state));
});

test('volume: shown value, slider release and mute button', () => {
  assert.deepEqual(shownVolume({ connected: true, volume: 40, muted: true }, {}), { volume: 40, muted: true });
  assert.deepEqual(shownVolume({ connected: false, volume: 40 }, { audio: { volume_pct: 75, muted: false } }), { volume: 75, muted: false });
  assert.deepEqual(shownVolume({ connected: false }, {}), { volume: 80, muted: false });

  assert.deepEqual(volumeRelease(0, false), { volume: 0, muted: false });
  assert.deepEqual(volumeRelease(0, true), { volume: 0, muted: true });
  assert.deepEqual(volumeRelease(1, true), { volume: 1, muted: false });

  assert.deepEqual(muteToggle(30, true, 55), { volume: 30, muted: false });
  assert.deepEqual(muteToggle(0, true, 55), { volume: 55, muted: false });
  assert.deepEqual(muteToggle(30, false, 55), { volume: 30, muted: true });

  for (const [key, releases] of [['Tab', false], ['Shift', false], ['ArrowLeft', true], ['End', true], ['a', true]] as const)
    assert.equal(releasesSlider(key), releases, key);
});

test('firmware that can take Wi-Fi over USB', () => {
  const cases: [string, boolean][] = [
    ['1.0.2', true],
    ['1.0.2+dev', true],
    ['1.0.10', true],
    ['1.1.0', true],
    ['2.0.0', true],
    ['1.0.1', false],
    ['1.0.2-rc1', false],
    ['0.9.9', false],
    ['1.0', false],
    ['v1.0.2', false],
    ['', false],
  ];
  for (const [version, ok] of cases) assert.equal(firmwareQualifies(version), ok, version);
});

test('Wi-Fi entry limits count UTF-8 bytes', () => {
  const cases: [string, string, string | null][] = [
    ['a'.repeat(32), '', null],
    ['a'.repeat(33), '', 'ssid'],
    ['a'.repeat(29) + '中', '', null],
    ['a'.repeat(30) + '中', '', 'ssid'],
    ['', 'x', 'ssid'],
    ['home', 'p'.repeat(64), null],
    ['home', 'p'.repeat(65), 'pass'],
    ['home', 'p'.repeat(61) + '中', null],
    ['home', 'p'.repeat(62) + '中', 'pass'],
  ];
  for (const [ssid, pass, fault] of cases) assert.equal(wifiEntryFault(ssid, pass), fault, `${ssid.length}/${pass.length}`);
});

test('Wi-Fi over USB: offered, answered, joined', () => {
  const usb = { connected: true, via: 'usb', usb_port: '/dev/ttyACM0', fw_variant: 'parlo-clock', fw_version: '1.0.2', device_mac: 'AA:BB' };
  assert.equal(wifiUsbOffered(usb), true);
  assert.equal(wifiUsbOffered({ ...usb, fw_variant: 'tabberly' }), false);
  assert.equal(wifiUsbOffered({ ...usb, usb_port: '' }), false);
  assert.equal(wifiUsbOffered({ ...usb, via: 'http' }), false);
  assert.equal(wifiUsbOffered({ ...usb, wifi_ip: '10.0.0.5' }), false);
  for (const ip of ['', '0.0.0.0', '192.168.4.1']) assert.equal(clockOnline({ ...usb, wifi_ip: ip }), false, ip);
  assert.equal(clockOnline({ ...usb, wifi_ip: '10.0.0.5', is_ap: true }), false);

  assert.equal(wifiAnswerFailed({ ok: true, data: { ok: true } }), false);
  assert.equal(wifiAnswerFailed({ ok: true, data: 'sent' }), false);
  assert.equal(wifiAnswerFailed({ ok: false }), true);
  assert.equal(wifiAnswerFailed({ ok: true, data: { ok: false } }), true);

  const id = { mac: 'aa:bb', port: '/dev/ttyACM0' };
  assert.equal(wifiJoined({ ...usb, wifi_ip: '10.0.0.5', wifi_ssid: 'home' }, id, 'home'), true);
  assert.equal(wifiJoined({ ...usb, wifi_ip: '10.0.0.5', wifi_ssid: '' }, id, 'home'), true);
  assert.equal(wifiJoined({ ...usb, wifi_ip: '10.0.0.5', wifi_ssid: 'other' }, id, 'home'), false);
  assert.equal(wifiJoined({ ...usb, device_mac: 'CC:DD', wifi_ip: '10.0.0.5' }, id, 'home'), false);
  assert.equal(wifiJoined({ ...usb, device_mac: '', wifi_ip: '10.0.0.5' }, { mac: '', port: '/dev/ttyACM0' }, 'home'), true);
});

test('cloud binding line', () => {
  const usb = { connected: true, via: 'usb', usb_port: '/dev/ttyACM0', device_mac: 'aa:bb' };
  const id = { mac: 'aa:bb', port: '/dev/ttyACM0' };
  const cases: [Record<string, unknown>, { id: typeof id; awaiting: boolean } | null, string][] = [
    [{ ...usb, device_paired: true }, null, 'bound'],
    [{ ...usb, device_paired: false }, null, 'bind'],
    [{ ...usb, device_paired: null }, null, 'checking'],
    [{ ...usb, via: 'http', device_paired: false }, null, 'connectUsb'],
    [{ connected: false, device_paired: null }, null, 'connectUsb'],
    [{ ...usb, device_paired: false }, { id, awaiting: false }, 'binding'],
    [{ ...usb, device_paired: false }, { id, awaiting: true }, 'checking'],
    [{ ...usb, device_paired: true }, { id, awaiting: true }, 'bound'],
    [{ ...usb, device_mac: 'cc:dd', device_paired: true }, { id, awaiting: true }, 'checking'],
  ];
  for (const [state, attempt, line] of cases) assert.equal(bindingLine(state as never, attempt), line, JSON.stringify([state, attempt]));
});

test('agent slots', () => {
  assert.deepEqual(slotCards(null), []);
  assert.deepEqual(
    slotCards([
      { agent: 'Claude Code', repo: 'r', detail: 'd', summary: 's', awaiting_permission: true, event: 'Stop' },
      { agent: 'Codex', repo: 'r2', summary: 's', event: 'Stop' },
      { repo: 'r3', event: 'PreToolUse' },
      'junk',
    ]),
    [
      { agent: 'Claude Code', repo: 'r', detail: 'd', badge: 'confirming' },
      { agent: 'Codex', repo: 'r2', detail: 's', badge: 'completed' },
      { agent: '', repo: 'r3', detail: '', badge: 'working' },
    ],
  );
});

test('the feed shows the 12 newest items, newest first', () => {
  const items = Array.from({ length: 13 }, (_, i) => ({ id: `i${i}`, role: 'assistant', text: `t${i}`, needs_confirmation: null, resolved: false }));
  items[12].needs_confirmation = 'Allow?' as never;
  items[11].needs_confirmation = 'Allow?' as never;
  items[11].resolved = true;
  const view = feedView({ items, pending_confirm_count: 1 })!;
  assert.equal(view.items.length, 12);
  assert.deepEqual(view.items.map((i) => i.id).slice(0, 3), ['i12', 'i11', 'i10']);
  assert.equal(view.items[11].id, 'i1');
  assert.deepEqual(view.items.slice(0, 3).map((i) => i.open), [true, false, false]);
  assert.equal(view.pending, 1);
  assert.equal(feedView({ items: items.slice(0, 12) })!.items.length, 12);
  assert.equal(feedView({ ok: true }), null);
});

test('Enter sends unless an input method is composing', () => {
  assert.equal(enterSends({ key: 'Enter' }), true);
  assert.equal(enterSends({ key: 'Enter', isComposing: true }), false);
  assert.equal(enterSends({ key: 'Enter', keyCode: 229 }), false);
  assert.equal(enterSends({ key: 'a' }), false);
});

test('local talk link line', () => {
  const cases: [Record<string, unknown>, string][] = [
    [{ connected: false, local_talk_lan_ready: true }, 'needed'],
    [{ connected: true, via: 'usb', usb_port: 'p', local_talk_transport: 'lan', local_talk_lan_ready: true }, 'lan'],
    [{ connected: true, via: 'usb', usb_port: 'p', local_talk_seq: 3, local_talk_turn_transport: 'usb', local_talk_transport: 'lan', local_talk_lan_ready: true }, 'usb'],
    [{ connected: true, via: 'usb', usb_port: '' }, 'needed'],
    [{ connected: true, via: 'http', local_talk_lan_ready: true }, 'lan'],
    [{ connected: true, via: 'http' }, 'needed'],
  ];
  for (const [state, line] of cases) assert.equal(linkLine(state as never), line, JSON.stringify(state));
});

test('pomodoro time and card figures', () => {
  assert.equal(pomoText(1499), '24:59');
  assert.equal(pomoText(0), '00:00');
  assert.equal(pomoText(-3), '00:00');
  assert.equal(cardFigures(91168, 6000, '0A1B2C3D'), '91,168 B → 6,000 B (6.6%) · CRC 0A1B2C3D');
  assert.equal(cardFigures(0, 0, '00000000'), '0 B → 0 B (0.0%) · CRC 00000000');
});

test('the audition toast names the voice and provider the command used', () => {
  assert.deepEqual(auditionText({ voice_used: 'aura-asteria-en', provider_used: 'deepgram', latency_ms: 412.6 }), { voice: 'aura-asteria-en', provider: 'deepgram', ms: '413' });
  assert.deepEqual(auditionText({ voice_used: ' ', provider_used: 'azure' }), { voice: '', provider: 'azure', ms: '-' });
  assert.deepEqual(auditionText(null), { voice: '', provider: '', ms: '-' });
});

test("a bind the cloud turned down shows the cloud's message", () => {
  const cases: [unknown, string | null][] = [
    [{ ok: false, message: 'This clock is bound to another account' }, 'This clock is bound to another account'],
    [{ ok: false, detail: 'mac mismatch' }, 'mac mismatch'],
    [{ ok: false, error: 'quota' }, 'quota'],
    [{ ok: false }, 'fallback'],
    [{ ok: true, message: 'Bound' }, null],
    [{ message: 'Bound' }, null],
    [null, null],
  ];
  for (const [answer, want] of cases) assert.equal(bindRefusal(answer, 'fallback'), want, JSON.stringify(answer));
});

test('the page asks for the screen itself only while it draws its own, once per checksum', () => {
  const cases: [boolean, boolean, string, string | null, boolean][] = [
    [true, true, 'AB12', null, true],
    [true, true, '', null, true],
    [true, true, 'AB12', 'AB12', false],
    [true, true, 'CD34', 'AB12', true],
    [true, false, 'AB12', null, false],
    [false, true, 'CD34', 'AB12', false],
  ];
  for (const [substitute, connected, crc, tried, want] of cases) assert.equal(mirrorFetchWanted(substitute, connected, crc, tried), want, JSON.stringify([substitute, connected, crc, tried]));
});

test('full duplex names what it still needs: the cloud as the AI service, then a signed-in account', () => {
  const cases: [string, boolean, 'service' | 'account' | null][] = [
    ['vantrel', true, null],
    // Blank is the cloud, as the persona page shows it.
    ['', true, null],
    ['vantrel', false, 'account'],
    ['', false, 'account'],
    ['openai', true, 'service'],
    ['local', true, 'service'],
    ['local', false, 'service'],
  ];
  for (const [service, signedIn, want] of cases) assert.equal(duplexNeeds(service, signedIn), want, `${service} ${signedIn}`);
});
