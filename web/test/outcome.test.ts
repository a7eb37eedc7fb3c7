import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answerDetail, routeKey, withRoute } from '../src/frame/outcome';
import { FrameStore } from '../src/frame/store';
import { translate, type TextKey } from '../src/i18n';
import { scenePreviewView } from '../src/pages/persona/studio/common';
import { fakeBridge, fakeEnv } from './frame_fakes';

const words = (lang: 'en' | 'zh-CN') => (k: TextKey, v?: Record<string, string | number>) => translate(lang, k, v);

test('a success headline is the page sentence with the route in its own words; the backend text is only the detail', () => {
  const cases: [unknown, string, string][] = [
    [{ ok: true, via: 'usb', detail: 'USB 富卡片已分片上屏 (10326 B RLE)' }, 'Card shown on the clock (USB)', 'USB 富卡片已分片上屏 (10326 B RLE)'],
    [{ ok: true, via: 'http', detail: 'HTTP MCP OK' }, 'Card shown on the clock (Wi-Fi)', 'HTTP MCP OK'],
    [{ ok: true, via: 'http-404-ignored', detail: '' }, 'Card shown on the clock (Wi-Fi)', ''],
    // A route the page does not name (a local result, "ok") leaves the sentence alone.
    [{ ok: true, via: 'local', detail: 'Updated local audio' }, 'Card shown on the clock', 'Updated local audio'],
    [{ ok: true, via: 'ok', message: ' Clock bound successfully! ' }, 'Card shown on the clock', 'Clock bound successfully!'],
    [null, 'Card shown on the clock', ''],
  ];
  const t = words('en');
  for (const [answer, headline, detail] of cases) {
    assert.equal(withRoute(t, t('home.card.shown'), answer), headline, JSON.stringify(answer));
    assert.equal(answerDetail(answer), detail, JSON.stringify(answer));
  }
  assert.equal(withRoute(words('zh-CN'), '卡片已显示在时钟上', { via: 'usb' }), '卡片已显示在时钟上（USB）');
  assert.deepEqual(['usb', 'USB', 'http', 'lan', 'local', '', 7].map(routeKey), ['card.usb', 'card.usb', 'card.wifi', 'card.wifi', null, null, null]);
});

test('the store keeps the backend text of a success out of the headline, under Details', () => {
  const store = new FrameStore(fakeBridge({}).bridge, fakeEnv());
  store.showClockDone(store.t('sys.time.synced'), { ok: true, via: 'usb', detail: 'USB B64_MCP OK', data: { ok: true } });
  assert.equal(store.state.toast?.text, 'Time synced (USB)');
  assert.equal(store.state.toast?.details, 'USB B64_MCP OK');
  assert.equal(store.state.toast?.error, undefined);
  assert.equal(store.state.toast?.detail, undefined);
  // Nothing to tell: no Details at all.
  store.showToast('Copied');
  assert.deepEqual(Object.keys(store.state.toast ?? {}).sort(), ['id', 'text']);
});

test('a failure while the clock is away names the cable and the Wi-Fi; a refresh that finds no clock says so', async () => {
  const { bridge, emit } = fakeBridge({ get_settings: { transport_mode: 'auto' }, refresh_now: { connected: false } });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  emit('tabberly://state', { connected: true, via: 'usb' });
  store.showFailure('sys.power.failed', 'HTTP /api/reboot failed');
  assert.equal(store.state.toast?.text, 'The clock did not answer over the network');
  emit('tabberly://state', { connected: false });
  store.showFailure('sys.power.failed', 'HTTP /api/reboot failed');
  assert.equal(store.state.toast?.text, 'The clock is not connected: plug it in or check its Wi-Fi');
  assert.equal(store.state.toast?.detail, 'Power action failed');
  assert.equal(store.state.toast?.details, 'HTTP /api/reboot failed');
  await store.refresh();
  assert.equal(store.state.toast?.text, 'Still no clock: plug it in or check its Wi-Fi');
  assert.equal(store.state.toast?.error, undefined);
  store.stop();
});

test("a scene preview's answer: heard on the clock, heard here as asked, heard here because the clock failed, off, silent", () => {
  const cases: [unknown, string, string][] = [
    [{ ok: true, mode_applied: 'phrase', played_on_clock: true, played_on_mac: false, detail: 'USB ADPCM 语音已提交 (36917 B)' }, 'clock', 'USB ADPCM 语音已提交 (36917 B)'],
    [{ ok: true, mode_applied: 'chime', played_on_clock: false, played_on_mac: true, detail: '' }, 'here', ''],
    [{ ok: true, mode_applied: 'phrase', played_on_clock: false, played_on_mac: true, detail: 'usb_hil_error:tts play rejected' }, 'hereOnly', 'usb_hil_error:tts play rejected'],
    [{ ok: true, mode_applied: 'off', played_on_clock: false, played_on_mac: false, detail: 'Scene is set to off (silent)' }, 'off', 'Scene is set to off (silent)'],
    [{ ok: true, mode_applied: 'chime', played_on_clock: false, played_on_mac: false, detail: 'Volume is 0% (silent preview)' }, 'silent', 'Volume is 0% (silent preview)'],
  ];
  for (const [answer, kind, detail] of cases) assert.deepEqual(scenePreviewView(answer), { kind, detail }, JSON.stringify(answer));
});
