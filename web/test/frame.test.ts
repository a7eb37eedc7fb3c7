import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { companionLanguageInfo, companionTexts, BUILTIN_COMPANIONS } from '../src/frame/companions';
import { defaultSettings, mergeSettings, type DesktopSettings } from '../src/frame/defaults';
import { nextAsrLocale, normalizeCompanionId, normalizeCompanionLanguage, normalizeUiLanguage } from '../src/frame/language';
import {
  cloudBadge,
  companionDisplayName,
  connectionBadge,
  deviceCardLine,
  deviceSwitcherOptions,
  environmentText,
  onboardingEnable,
  showOnboarding,
  switcherChoice,
  switcherValue,
  voiceFallbackNote,
  fillText,
  richCardFromTrigger,
} from '../src/frame/logic';
import { DEVICE_MODELS, deviceModel, normalizeDeviceSku } from '../src/frame/models';
import { ERROR_TOAST_MS, FrameStore, TOAST_MS } from '../src/frame/store';
import { fakeBridge, fakeEnv, toastLine } from './frame_fakes';
import type { NoteCardInput } from '../src/codec/note_card';
import { defaultCharacterStore, defaultDeviceState } from '../src/frame/defaults';

test('UI language normaliser', () => {
  const cases: [string, string][] = [
    ['zh_HK.UTF-8', 'zh-TW'],
    ['pt-BR', 'en'],
    ['zh-hant-x', 'zh-TW'],
    ['zh-sg', 'zh-CN'],
    ['auto', 'en'],
    ['', 'en'],
    ['en', 'en'],
    ['en_GB.UTF-8', 'en'],
    ['zh', 'zh-CN'],
    ['zh_CN.GB2312', 'zh-CN'],
    ['zh-Hans-HK', 'zh-CN'],
    ['zh_TW', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh-yue-HK', 'zh-TW'],
    ['zh-yue', 'zh-CN'],
    ['  zh-tw  ', 'zh-TW'],
    ['zh_TW@calendar', 'zh-TW'],
    ['ja-JP', 'en'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeUiLanguage(input), expected, input);
  assert.equal(normalizeUiLanguage(undefined), 'en');
});

test('companion language normaliser', () => {
  const cases: [string, string][] = [
    ['', 'en'],
    ['auto', 'en'],
    ['follow-ui', 'en'],
    ['follow_ui', 'en'],
    ['zh_HK', 'zh-TW'],
    ['zh-Hant-TW', 'zh-TW'],
    ['zh-mo', 'zh-TW'],
    ['zh', 'zh-CN'],
    ['zh-sg', 'zh-CN'],
    ['ja-JP', 'ja'],
    ['ko_KR', 'ko'],
    ['es-MX', 'es'],
    ['fr', 'fr'],
    ['de-AT', 'de'],
    ['it-IT', 'en'],
    [' EN-us ', 'en'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeCompanionLanguage(input), expected, input);
  assert.equal(companionLanguageInfo('fr').fontTier, 'latin_fallback');
  assert.equal(companionLanguageInfo('ko').defaultVoice, 'Yuna');
  assert.equal(companionTexts('duck', 'zh-TW').voice, 'Meijia');
});

test('companion ids, old ones included', () => {
  const cases: [string, string][] = [
    ['pixel_duck', 'duck'],
    ['neko_chan', 'neko'],
    ['robo_bit', 'bmo'],
    ['ember_spirit', 'fox'],
    ['mochi_bun', 'panda'],
    ['custom', 'custom'],
    ['PANDA', 'panda'],
    ['bmo', 'bmo'],
    ['robot', 'nova'],
    ['', 'nova'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeCompanionId(input), expected, input);
  assert.deepEqual(
    BUILTIN_COMPANIONS.map((c) => [c.id, c.accent, c.stage]),
    [
      ['nova', '#FF5500', '#161920'],
      ['duck', '#F59E0B', '#171612'],
      ['neko', '#FB7185', '#191418'],
      ['bmo', '#10B981', '#111917'],
      ['fox', '#EA4C00', '#1B1411'],
      ['panda', '#10B981', '#131816'],
    ],
  );
});

test('asr_locale when the UI language changes', () => {
  assert.equal(nextAsrLocale('ja-JP', 'en', 'zh-TW'), 'ja-JP');
  assert.equal(nextAsrLocale('zh-CN', 'zh-CN', 'zh-TW'), 'zh-TW');
  assert.equal(nextAsrLocale('en-US', 'en', 'zh-CN'), 'zh-CN');
  assert.equal(nextAsrLocale('', 'zh-TW', 'en'), 'en-US');
  assert.equal(nextAsrLocale('auto', 'en', 'zh-TW'), 'zh-TW');
  assert.equal(nextAsrLocale('zh-CN', 'en', 'zh-TW'), 'zh-CN');
});

test('settings merge over the defaults', () => {
  const base = defaultSettings('en');
  const merged = mergeSettings(base, { language: 'zh-TW', tts_rate: 200, cloud_api_token: null, extra_member: 1 });
  assert.equal(merged.language, 'zh-TW');
  assert.equal(merged.tts_rate, 200);
  assert.equal(merged.cloud_api_token, '');
  assert.equal(merged.clock_url, 'http://orb-4.local');
  assert.equal(Object.keys(base).length, 51);
  assert.deepEqual(mergeSettings(base, 'nonsense'), base);
  assert.deepEqual(mergeSettings(base, [1, 2]), base);
  assert.notEqual(mergeSettings(base, {}), base);
});

test('device models and their capabilities', () => {
  assert.deepEqual(
    DEVICE_MODELS.map((m) => [m.id, m.shortCode, m.hasWorkshop, m.hasScreenMirror, m.hasRadarTracking, m.hasIrRfSlots, m.hasTunnelSkills, m.hasDeviceAudioPush]),
    [
      ['orb-4', 'O4', true, true, false, false, false, true],
      ['orb-5', 'ORB-5', false, false, false, false, false, true],
      ['lantern-bot', 'LANTERN-BOT', false, false, true, false, false, true],
      ['orb-8', 'ORB-8', false, false, false, true, false, false],
      ['lum-1', 'LUM-1', false, false, false, false, true, false],
    ],
  );
  const skus: [string, string][] = [
    ['ORB_5', 'orb-5'],
    ['bk7258', 'orb-5'],
    ['ir-rf-puck', 'orb-8'],
    ['lum1', 'lum-1'],
    ['lantern-bot', 'lantern-bot'],
    ['orb-4-smart-clock', 'orb-4'],
    ['', 'orb-4'],
  ];
  for (const [input, expected] of skus) assert.equal(normalizeDeviceSku(input), expected, input);
  assert.equal(deviceModel('nothing').id, 'orb-4');
});

test('sidebar card: badge, environment, name', () => {
  const badges: [boolean, string, boolean, string][] = [
    [true, 'http+usb', false, 'usbWifi'],
    [true, 'usb,http', false, 'usbWifi'],
    [true, 'http', false, 'wifi'],
    [true, 'usb', false, 'usb'],
    [true, 'serial', false, 'usb'],
    [false, 'http', false, 'waiting'],
    // The app gone: the last state it sent is no longer known.
    [true, 'http+usb', true, 'appLost'],
    [false, 'http', true, 'appLost'],
  ];
  for (const [connected, via, lost, expected] of badges) assert.equal(connectionBadge({ connected, via }, lost), expected, `${via} ${lost}`);
  assert.equal(environmentText({ env_valid: true, temp_c: 23.456, rh_pct: 41.6 }), '23.5°C · 42%');
  // The card's second line: [connected, sensor valid, app gone, line]
  const lines: [boolean, boolean, boolean, ReturnType<typeof deviceCardLine>][] = [
    [true, true, false, { text: '23.0°C · 40%' }],
    [true, false, false, { text: 'ORB-4' }],
    [false, false, false, { key: 'card.unknownOffline' }],
    // The app gone: the last reading is not shown as if it were live.
    [true, true, true, { key: 'card.stateUnknown' }],
    [false, false, true, { key: 'card.stateUnknown' }],
  ];
  for (const [connected, env_valid, lost, line] of lines)
    assert.deepEqual(deviceCardLine({ connected, env_valid, temp_c: 23, rh_pct: 40 }, lost, 'ORB-4'), line, `${connected} ${env_valid} ${lost}`);
  assert.equal(environmentText({ env_valid: false, temp_c: 23, rh_pct: 40 }), null);
  assert.equal(environmentText({ env_valid: true, temp_c: null, rh_pct: 40 }), '--°C · 40%');

  const store = defaultCharacterStore();
  const state = defaultDeviceState();
  assert.equal(companionDisplayName(store, state, 'zh-CN'), '星诺');
  assert.equal(companionDisplayName(store, { ...state, avatar_name: 'Clocky' }, 'en'), 'Clocky');
  const withRole = { ...store, local_roles: [{ id: 'local-1', name: 'Ada', personality: '', speaking_style: '' }], active_local_role_id: 'local-1' };
  assert.equal(companionDisplayName(withRole, { ...state, avatar_name: 'Clocky' }, 'en'), 'Ada');
  const duck = { ...store, active_avatar_id: 'duck', profiles: [{ id: 'duck', nickname: 'Quacky' }] };
  assert.equal(companionDisplayName(duck, state, 'en'), 'Quacky');
});

test('cloud badge', () => {
  const s = defaultSettings();
  assert.equal(cloudBadge(null, s), null);
  assert.deepEqual(cloudBadge(null, { ...s, cloud_api_token: 'tok', cloud_credits_balance: 7, cloud_user_email: 'a@b.c' }), { name: 'a@b.c', credits: 7 });
  const account = { logged_in: true, user: { display_name: 'Kim', email: 'k@x', credits_balance: 5 }, credits: { balance: 42 } };
  assert.deepEqual(cloudBadge(account, s), { name: 'Kim', credits: 42 });
  assert.deepEqual(cloudBadge({ ...account, credits: null }, s), { name: 'Kim', credits: 5 });
  assert.deepEqual(cloudBadge({ logged_in: true, user: null }, s), { name: '', credits: 0 });
});

test('device switcher values', () => {
  const account = { devices: [{ id: 'd1', sku: 'orb-5-bk7258-base', nickname: '', device_mac: 'AA:BB', online: true }, { id: '' }] };
  const options = deviceSwitcherOptions(account, { connected: true }, 'en');
  assert.deepEqual(
    options.map((o) => o.value),
    ['cloud:d1:orb-5', 'sku:orb-4', 'sku:orb-5', 'sku:lantern-bot', 'sku:orb-8', 'sku:lum-1'],
  );
  assert.equal(options[0].label, 'AA:BB · ORB-5');
  assert.equal(options[1].connected, true);
  assert.equal(options[0].online, true);
  // With the app gone neither is known: no "connected", no "online".
  const gone = deviceSwitcherOptions(account, { connected: true }, 'en', true);
  assert.deepEqual(
    gone.map((o) => [o.value, o.kind === 'cloud' ? o.online : o.connected]),
    [['cloud:d1:orb-5', null], ['sku:orb-4', null], ['sku:orb-5', false], ['sku:lantern-bot', false], ['sku:orb-8', false], ['sku:lum-1', false]],
  );
  assert.deepEqual(switcherChoice('cloud:d1:orb-5'), { active_cloud_device_id: 'd1', active_device_sku: 'orb-5' });
  assert.deepEqual(switcherChoice('cloud:d1:'), { active_cloud_device_id: 'd1', active_device_sku: 'orb-4' });
  assert.deepEqual(switcherChoice('sku:lum-1'), { active_device_sku: 'lum-1', active_cloud_device_id: '' });
  assert.equal(switcherChoice('other'), null);
  const s = { ...defaultSettings(), active_cloud_device_id: 'd1', active_device_sku: 'orb-5' };
  assert.equal(switcherValue(s, account), 'cloud:d1:orb-5');
  assert.equal(switcherValue(s, null), 'sku:orb-5');
});

test('cloud onboarding', () => {
  const s = { ...defaultSettings('zh-TW'), cloud_api_token: 'tok', active_device_sku: 'orb-5' };
  assert.equal(showOnboarding(true, null, s), true);
  assert.equal(showOnboarding(false, null, s), false);
  assert.equal(showOnboarding(true, null, { ...s, active_device_sku: 'orb-4' }), false);
  assert.equal(showOnboarding(true, null, { ...s, cloud_onboarding_prompted: true }), false);
  assert.equal(showOnboarding(true, null, { ...s, cloud_api_token: '' }), false);
  const on = onboardingEnable(s, { cloudTts: true, cloudAsr: false, realtime: false, fallbackLocal: true });
  assert.equal(on.tts_mode, 'vantrel_cloud');
  assert.equal(on.asr_mode, 'macos');
  assert.equal(on.cloud_tts_voice, 'zh-TW-HsiaoChenNeural');
  assert.equal(on.realtime_voice_enabled, false);
  assert.equal(on.cloud_fallback_to_local, true);
  assert.equal(on.cloud_onboarding_prompted, true);
  assert.equal(onboardingEnable({ ...s, language: 'en', cloud_tts_voice: 'my-voice' }, { cloudTts: true, cloudAsr: true, realtime: true, fallbackLocal: true }).cloud_tts_voice, 'my-voice');
  assert.equal(onboardingEnable({ ...s, language: 'en' }, { cloudTts: true, cloudAsr: true, realtime: true, fallbackLocal: true }).cloud_tts_voice, 'aura-asteria-en');
});

test('voice fallback note and placeholders', () => {
  assert.equal(voiceFallbackNote({ kind: 'tts', voice: 'macos-fallback:Samantha' }), 'macos-fallback:Samantha');
  assert.equal(voiceFallbackNote({ kind: 'asr', engine: 'macos-fallback' }), 'macos-fallback');
  assert.equal(voiceFallbackNote(null), 'macos-fallback');
  assert.equal(fillText('v{version} · {status} {missing}', { version: '2.4.0', status: 'ok' }), 'v2.4.0 · ok {missing}');
});

// A bridge that answers from a table and lets the test send events.
test('start-up loads, then cloud account after the settings, and the frame\'s listeners', async () => {
  const settings: Partial<DesktopSettings> = { language: 'zh_HK.UTF-8', active_device_sku: 'orb-4' };
  const { bridge, calls, handlers } = fakeBridge({ get_settings: settings, get_voice_history: [{ seq: 1 }], get_device_state: { connected: true, via: 'usb' } });
  const env = fakeEnv();
  const store = new FrameStore(bridge, env);
  await store.start();
  const names = calls.map((c) => c.cmd);
  assert.deepEqual(names.slice(0, 7).sort(), [
    'device_config_get',
    'fetch_cloud_providers',
    'get_character_store',
    'get_detected_system_locale',
    'get_device_state',
    'get_settings',
    'get_voice_history',
  ]);
  assert.ok(names.indexOf('cloud_refresh_account') > names.indexOf('get_settings'));
  assert.equal(store.state.ui, 'zh-TW');
  assert.equal(env.lang, 'zh-TW');
  assert.equal(store.state.settingsLoaded, true);
  assert.deepEqual(store.state.voiceHistory, [{ seq: 1 }]);
  assert.equal(store.state.deviceState.connected, true);
  assert.deepEqual([...handlers.keys()].sort(), [
    'tabberly://characters',
    'tabberly://cloud-account',
    'tabberly://device-config',
    'tabberly://mirror',
    'tabberly://rich-card-trigger',
    'tabberly://settings',
    'tabberly://state',
    'tabberly://voice-fallback',
    'tabberly://voice-history',
  ]);
});

test('failed start-up loads keep the defaults', async () => {
  const fail = new Error('offline');
  const { bridge, calls } = fakeBridge({ get_settings: fail, get_device_state: fail, get_voice_history: fail });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  assert.equal(store.state.settingsLoaded, true);
  assert.equal(store.state.deviceState.ui_state, 'OFFLINE');
  assert.equal(calls.some((c) => c.cmd === 'cloud_refresh_account'), false);
});

test('events keep the frame current', async () => {
  const { bridge, emit, calls } = fakeBridge({ get_settings: {} });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  emit('tabberly://voice-history', { not: 'a list' });
  assert.deepEqual(store.state.voiceHistory, []);
  emit('tabberly://voice-history', [{ seq: 2 }]);
  assert.deepEqual(store.state.voiceHistory, [{ seq: 2 }]);
  emit('tabberly://state', { connected: true, via: 'http', env_valid: true, temp_c: 21.04 });
  assert.equal(store.state.deviceState.via, 'http');
  const providerCalls = () => calls.filter((c) => c.cmd === 'fetch_cloud_providers').length;
  const before = providerCalls();
  emit('tabberly://settings', { language: 'zh-CN', cloud_base_url: 'http://127.0.0.1:9' });
  assert.equal(store.state.ui, 'zh-CN');
  assert.equal(store.state.settings.tts_rate, 185);
  assert.equal(providerCalls(), before + 1);
  emit('tabberly://voice-fallback', { kind: 'asr', engine: 'macos-fallback-x' });
  assert.equal(store.state.voiceFallback, 'macos-fallback-x');
  await store.saveSettings({ ...store.state.settings, tts_mode: 'macos', asr_mode: 'macos' });
  assert.equal(store.state.voiceFallback, null);
});

test('changing the UI language saves it, moves asr_locale, then syncs the clock', async () => {
  const { bridge, calls } = fakeBridge({ get_settings: { language: 'zh-CN', asr_locale: 'zh-CN' }, sync_clock_language: new Error('offline') });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  await store.changeLanguage('zh-TW');
  const save = calls.find((c) => c.cmd === 'save_desktop_settings');
  const saved = save?.args.settings as DesktopSettings;
  assert.equal(saved.language, 'zh-TW');
  assert.equal(saved.asr_locale, 'zh-TW');
  const order = calls.map((c) => c.cmd);
  assert.ok(order.indexOf('sync_clock_language') > order.indexOf('save_desktop_settings'));
  assert.deepEqual(calls.find((c) => c.cmd === 'sync_clock_language')?.args, { lang: 'zh-TW' });
  assert.equal(store.state.ui, 'zh-TW');
  await store.saveSettings({ ...store.state.settings, asr_locale: 'ja-JP' });
  await store.changeLanguage('en');
  assert.equal(store.state.settings.asr_locale, 'ja-JP');
});

test('choosing orb-5 hides the workshop and leaves it for the home page', async () => {
  const { bridge, calls } = fakeBridge({ get_settings: {} });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  assert.ok(store.visiblePages().includes('workshop'));
  store.navigate('workshop');
  await store.selectDevice('sku:orb-5');
  assert.equal(store.state.page, 'home');
  assert.ok(!store.visiblePages().includes('workshop'));
  const saved = calls.filter((c) => c.cmd === 'save_desktop_settings').pop()?.args.settings as DesktopSettings;
  assert.equal(saved.active_device_sku, 'orb-5');
  assert.equal(saved.active_cloud_device_id, '');
  store.navigate('cloud');
  await store.selectDevice('sku:orb-4');
  assert.equal(store.state.page, 'cloud');
});

test('settings sent before a save was answered do not undo it', async () => {
  let answer: (v: unknown) => void = () => undefined;
  const held = new Promise((resolve) => (answer = resolve));
  const { bridge, emit } = fakeBridge({ get_settings: {}, save_desktop_settings: held });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  const saving = store.selectDevice('sku:orb-8');
  // News the backend sent before it had the save: taken, the choice kept.
  emit('tabberly://settings', { active_device_sku: 'orb-4', cloud_credits_balance: 7 });
  assert.equal(store.state.settings.active_device_sku, 'orb-8');
  assert.equal(store.state.settings.cloud_credits_balance, 7);
  answer(null);
  await saving;
  // Answered: the backend's word counts again.
  emit('tabberly://settings', { active_device_sku: 'orb-4' });
  assert.equal(store.state.settings.active_device_sku, 'orb-4');
});

test('a refresh answered after a logout does not sign the page in again', async () => {
  let answer: (v: unknown) => void = () => undefined;
  const { bridge } = fakeBridge({ cloud_refresh_account: new Promise((resolve) => (answer = resolve)) });
  const store = new FrameStore(bridge, fakeEnv());
  const refreshing = store.refreshCloudAccount();
  store.setCloudAccount({ logged_in: false });
  answer({ logged_in: true });
  await refreshing;
  assert.deepEqual(store.state.cloudAccount, { logged_in: false });
  // Nothing newer meanwhile: the answer is taken.
  await store.refreshCloudAccount();
  assert.deepEqual(store.state.cloudAccount, { logged_in: true });
});

test('a failed save shows the save toast, the error under Details', async () => {
  const { bridge } = fakeBridge({ get_settings: {}, save_desktop_settings: new Error('disk full') });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  assert.equal(await store.saveSettings(store.state.settings), false);
  assert.equal(store.state.toast?.text, 'Could not save settings');
  assert.equal(toastLine(store), 'Could not save settings');
  assert.equal(store.state.toast?.details, 'disk full');
  assert.equal(store.state.toast?.error, true);
  store.stop();
});

test('refresh takes the state, then the mirror when connected', async () => {
  const { bridge, calls } = fakeBridge({ get_settings: {}, refresh_now: { connected: true, via: 'usb' }, fetch_screen_mirror: { width: 320 } });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  await store.refresh();
  assert.deepEqual(store.state.mirror, { width: 320 });
  assert.equal(store.state.refreshing, false);
  const offline = fakeBridge({ get_settings: {}, refresh_now: new Error('no clock') });
  const s2 = new FrameStore(offline.bridge, fakeEnv());
  await s2.start();
  await s2.refresh();
  // The reason in plain words first, what failed as the second line, the backend's text under Details.
  assert.equal(s2.state.toast?.text, 'The clock is not connected: plug it in or check its Wi-Fi');
  assert.equal(s2.state.toast?.detail, 'Refresh failed');
  assert.equal(s2.state.toast?.details, 'no clock');
  assert.ok(!offline.calls.some((c) => c.cmd === 'fetch_screen_mirror'));
  assert.ok(calls.some((c) => c.cmd === 'fetch_screen_mirror'));
  s2.stop();
});

test('a toast is replaced by the next and goes 3.6 s after the last', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const { bridge } = fakeBridge({});
    const store = new FrameStore(bridge, fakeEnv());
    store.showToast('one');
    mock.timers.tick(3000);
    store.showToast('two');
    assert.equal(store.state.toast?.text, 'two');
    mock.timers.tick(3000);
    assert.equal(store.state.toast?.text, 'two');
    mock.timers.tick(TOAST_MS - 3000 - 1);
    assert.equal(store.state.toast?.text, 'two');
    mock.timers.tick(1);
    assert.equal(store.state.toast, null);
  } finally {
    mock.timers.reset();
  }
});

test('the theme button switches and stores the theme', () => {
  const env = fakeEnv();
  const store = new FrameStore(fakeBridge({}).bridge, env);
  store.toggleTheme();
  store.toggleTheme();
  assert.deepEqual(env.stored, ['dark', 'light']);
  assert.equal(store.state.theme, 'light');
});

test('a rich-card trigger: its fields or the defaults, kept for the studio and pushed once each', async () => {
  const done = 'Task completed.';
  const cases: [unknown, NoteCardInput][] = [
    [{ agent: 'Codex', repo: 'tools', risk_level: 'HIGH', summary: 'Tests pass' }, { agent: 'Codex', repo: 'tools', riskLevel: 'HIGH', summary: 'Tests pass' }],
    [{}, { agent: 'Tabberly', repo: 'workspace', riskLevel: 'LOW', summary: done }],
    [{ agent: ' ', repo: '', risk_level: 3, summary: null }, { agent: 'Tabberly', repo: 'workspace', riskLevel: 'LOW', summary: done }],
    [null, { agent: 'Tabberly', repo: 'workspace', riskLevel: 'LOW', summary: done }],
    [['Codex'], { agent: 'Tabberly', repo: 'workspace', riskLevel: 'LOW', summary: done }],
    [{ agent: '<b>x</b>', summary: ' keep my spaces ' }, { agent: '<b>x</b>', repo: 'workspace', riskLevel: 'LOW', summary: ' keep my spaces ' }],
  ];
  for (const [payload, card] of cases) assert.deepEqual(richCardFromTrigger(payload, done), card, JSON.stringify(payload));

  const { bridge, emit } = fakeBridge({ get_settings: { language: 'zh-CN' } });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  const pushed: NoteCardInput[] = [];
  store.richCardPusher = (card) => pushed.push(card);
  assert.equal(store.state.richCard, null);
  emit('tabberly://rich-card-trigger', { agent: 'Codex' });
  emit('tabberly://rich-card-trigger', { summary: 'second' });
  assert.deepEqual(pushed, [
    { agent: 'Codex', repo: 'workspace', riskLevel: 'LOW', summary: '任务已完成。' },
    { agent: 'Tabberly', repo: 'workspace', riskLevel: 'LOW', summary: 'second' },
  ]);
  assert.deepEqual(store.state.richCard, { seq: 2, card: pushed[1] });
});

test('a failure stays 10 s unless dismissed, and a later message replaces it', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const store = new FrameStore(fakeBridge({}).bridge, fakeEnv());
    store.showFailure('toast.refreshFailed', new Error('unknown_action'));
    assert.equal(store.state.toast?.text, 'The clock turned the request down');
    assert.equal(store.state.toast?.detail, 'Refresh failed');
    assert.equal(store.state.toast?.details, 'unknown_action');
    mock.timers.tick(TOAST_MS + 1);
    assert.notEqual(store.state.toast, null);
    mock.timers.tick(ERROR_TOAST_MS - TOAST_MS - 2);
    assert.notEqual(store.state.toast, null);
    mock.timers.tick(1);
    assert.equal(store.state.toast, null);

    store.showFailure('toast.refreshFailed', 'x');
    store.dismissToast();
    assert.equal(store.state.toast, null);
    // The dismissed failure's timer does not end the next message early.
    store.showToast('next');
    mock.timers.tick(TOAST_MS - 1);
    assert.equal(toastLine(store), 'next');
  } finally {
    mock.timers.reset();
  }
});

test('a token the backend dropped takes its account off the badge; a refresh asked before does not bring it back', async () => {
  const { bridge, emit } = fakeBridge({ get_settings: { cloud_api_token: 'tok' }, cloud_refresh_account: { logged_in: true, user: { display_name: 'Demo' }, credits: { balance: 100 } } });
  const store = new FrameStore(bridge, fakeEnv());
  await store.start();
  assert.deepEqual(cloudBadge(store.state.cloudAccount, store.state.settings), { name: 'Demo', credits: 100 });
  // A settings change that keeps the token keeps the account.
  emit('tabberly://settings', { ...store.state.settings, cloud_base_url: 'http://127.0.0.1:1' });
  assert.notEqual(store.state.cloudAccount, null);
  const late = store.refreshCloudAccount();
  emit('tabberly://settings', { ...store.state.settings, cloud_api_token: '' });
  await late;
  assert.equal(store.state.cloudAccount, null);
  assert.equal(cloudBadge(store.state.cloudAccount, store.state.settings), null);
});

test('the connection banner follows what the bridge reports', () => {
  const store = new FrameStore(fakeBridge({}).bridge, fakeEnv());
  assert.equal(store.state.connectionLost, false);
  store.setConnectionLost(true);
  assert.equal(store.state.connectionLost, true);
  store.setConnectionLost(false);
  assert.equal(store.state.connectionLost, false);
});
