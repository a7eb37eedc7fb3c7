import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultCharacterStore, defaultSettings } from '../src/frame/defaults';
import {
  FALLBACK_CLOUD_VOICES,
  accountView,
  baseAddressSelection,
  bindDefaults,
  bindBlocker,
  canBind,
  companionName,
  detectedMac,
  emailPasswordHint,
  macDetectionKey,
  profileArgs,
  profileDraft,
  redeemResult,
  sendCodeHint,
  serverSwitchOutcome,
  signInMethods,
  usbConnected,
  verifyCodeHint,
  voiceChoices,
  voucherHint,
} from '../src/pages/cloud/logic';

test('sign-in methods come from the account, with defaults when absent', () => {
  assert.deepEqual(signInMethods(null), { emailPassword: true, emailOtp: true, browser: true, demo: false });
  assert.deepEqual(signInMethods({ providers: null }), { emailPassword: true, emailOtp: true, browser: true, demo: false });
  assert.deepEqual(signInMethods({ providers: { email_password: false, email_otp: true, google_oauth: false, demo_login: true } }), {
    emailPassword: false,
    emailOtp: true,
    browser: false,
    demo: true,
  });
  // A member that is not a boolean keeps its default.
  assert.deepEqual(signInMethods({ providers: { demo_login: 'yes', email_password: 0 } }), { emailPassword: true, emailOtp: true, browser: true, demo: false });
});

test('forms need their fields before anything is sent', () => {
  assert.equal(emailPasswordHint('', 'pw'), 'needEmailPassword');
  assert.equal(emailPasswordHint('  ', 'pw'), 'needEmailPassword');
  assert.equal(emailPasswordHint('a@b.c', ''), 'needEmailPassword');
  // A password is sent as typed: spaces are a password.
  assert.equal(emailPasswordHint('a@b.c', ' '), null);
  assert.equal(sendCodeHint(''), 'needEmail');
  assert.equal(sendCodeHint(' a@b.c '), null);
  assert.equal(verifyCodeHint('a@b.c', '  '), 'needCode');
  assert.equal(verifyCodeHint('', '123456'), 'needEmail');
  assert.equal(verifyCodeHint('a@b.c', '123456'), null);
  assert.equal(voucherHint(' '), 'needVoucher');
  assert.equal(voucherHint('VCH-1'), null);
});

test('binding needs a sign-in, a USB clock with a port and a detected MAC', () => {
  const usb = { connected: true, via: 'usb', usb_port: '/dev/ttyACM0' };
  const mac = { mac: 'AA:BB:CC:DD:EE:FF', source: 'usb' };
  const cases: [boolean, Record<string, unknown>, typeof mac | null, boolean][] = [
    [true, usb, mac, true],
    [false, usb, mac, false],
    [true, usb, null, false],
    [true, { ...usb, usb_port: '' }, mac, false],
    [true, { ...usb, via: 'http' }, mac, false],
    [true, { ...usb, connected: false }, mac, false],
    [true, { ...usb, via: 'http+usb' }, mac, true],
  ];
  for (const [signedIn, state, found, expected] of cases)
    assert.equal(canBind(signedIn, state as Parameters<typeof canBind>[1], found), expected, JSON.stringify([signedIn, state, found]));
  assert.equal(usbConnected({ connected: true, via: 'usb', usb_port: '  ' }), false);
});

test('what keeps Bind off: the sign-in, the USB clock, its MAC, then a clock the account already lists', () => {
  const usb = { connected: true, via: 'usb', usb_port: '/dev/ttyACM0' };
  const mac = { mac: 'aa-bb-cc-dd-ee-ff', source: 'usb' };
  const account = (macs: unknown[]) => ({ devices: macs.map((m, i) => ({ id: `d${i}`, device_mac: m })) });
  const cases: [boolean, Record<string, unknown>, typeof mac | null, unknown, ReturnType<typeof bindBlocker>][] = [
    [false, usb, mac, null, 'signIn'],
    [true, { ...usb, connected: false }, mac, null, 'usb'],
    [true, usb, null, null, 'mac'],
    [true, usb, mac, account([]), null],
    [true, usb, mac, account(['11:22:33:44:55:66', 7]), null],
    [true, usb, mac, account(['AA:BB:CC:DD:EE:FF']), 'bound'],
    [true, usb, mac, { devices: 'AA:BB:CC:DD:EE:FF' }, null],
  ];
  for (const [signedIn, state, found, acc, expected] of cases)
    assert.equal(bindBlocker(signedIn, state as Parameters<typeof bindBlocker>[1], found, acc), expected, JSON.stringify([signedIn, state, found, acc]));
});

test('a built-in companion is listed by the name the user gave it', () => {
  const store = { ...defaultCharacterStore(), profiles: [{ id: 'fox', nickname: ' Ember ' }, { id: 'duck', nickname: '' }] };
  assert.equal(companionName('fox', store, 'en'), 'Ember');
  assert.equal(companionName('duck', store, 'en'), 'Dr. Quack');
  assert.equal(companionName('nova', store, 'zh-CN'), '星诺');
});

test('the silent MAC detection runs again when the port or the MAC changes', () => {
  const a = macDetectionKey({ connected: true, via: 'usb', usb_port: '/dev/ttyACM0', device_mac: '' });
  const b = macDetectionKey({ connected: true, via: 'usb', usb_port: '/dev/ttyACM1', device_mac: '' });
  const c = macDetectionKey({ connected: true, via: 'usb', usb_port: '/dev/ttyACM1', device_mac: 'aa:bb:cc:dd:ee:ff' });
  assert.ok(a && b && c);
  assert.notEqual(a, b);
  assert.notEqual(b, c);
  assert.equal(macDetectionKey({ connected: true, via: 'http', usb_port: '', device_mac: 'x' }), null);
  assert.deepEqual(detectedMac({ mac: 'AA:BB', source: 'usb_serial' }), { mac: 'AA:BB', source: 'usb_serial' });
  assert.equal(detectedMac({ mac: null, source: 'none' }), null);
  assert.equal(detectedMac('AA'), null);
});

test('the binding form starts from the clock, then the store, then the built-in companion', () => {
  const store = defaultCharacterStore();
  assert.deepEqual(bindDefaults({ avatar_name: 'Deskbot', avatar_id: 'pixel_duck' }, store, 'en'), { nickname: 'Deskbot', avatarId: 'duck' });
  const withProfile = { ...store, active_avatar_id: 'neko', profiles: [{ id: 'neko', nickname: 'Mimi' }] };
  assert.deepEqual(bindDefaults({ avatar_name: '', avatar_id: '' }, withProfile, 'en'), { nickname: 'Mimi', avatarId: 'neko' });
  const plain = bindDefaults({}, store, 'en');
  assert.equal(plain.avatarId, 'nova');
  assert.equal(plain.nickname, 'Nova');
  // A custom companion on the clock binds as the store's built-in one.
  assert.equal(bindDefaults({ avatar_id: 'custom' }, { ...store, active_avatar_id: 'fox' }, 'en').avatarId, 'fox');
});

test('device profile drafts and the arguments they send', () => {
  const bare = { id: 'dev-1' };
  assert.deepEqual(profileDraft(bare, 'zh-TW', '桌上鬧鐘'), { nickname: '桌上鬧鐘', avatar_id: 'nova', system_prompt: '', tts_voice: 'auto', language: 'zh-TW' });
  assert.equal(profileDraft(bare, 'en', 'Desk clock').language, 'en-US');
  const device = { id: 'dev-2', nickname: 'Kitchen', avatar_id: 'bmo', system_prompt: ' be brief ', tts_voice: 'aura-asteria-en', language: 'ja-JP', prompt_key: 'pk', voice_key: '', lang_key: 'lk' };
  const draft = profileDraft(device, 'en', 'Desk clock');
  assert.deepEqual(draft, { nickname: 'Kitchen', avatar_id: 'bmo', system_prompt: ' be brief ', tts_voice: 'aura-asteria-en', language: 'ja-JP' });
  assert.deepEqual(profileArgs(device, { ...draft, nickname: '  Den  ', tts_voice: ' ' }), {
    deviceId: 'dev-2',
    nickname: 'Den',
    avatarId: 'bmo',
    systemPrompt: ' be brief ',
    ttsVoice: null,
    language: 'ja-JP',
    promptKey: 'pk',
    voiceKey: null,
    langKey: 'lk',
  });
});

test('voice choices: auto, the cloud voices, then the fallback list, each once', () => {
  const ids = (catalogue: unknown, current?: string) => voiceChoices(catalogue, current).map((v) => v.id);
  assert.deepEqual(ids(null), ['auto', ...FALLBACK_CLOUD_VOICES.map((v) => v.id)]);
  const catalogue = {
    voices: [
      { id: 'cf-1', label: 'Cloud one', provider_id: 'cloudflare' },
      { id: 'aura-asteria-en', label: 'Asteria', provider_id: 'deepgram' },
      { id: 'cf-1', label: 'again' },
      { label: 'no id' },
      'junk',
    ],
  };
  const list = ids(catalogue);
  assert.deepEqual(list.slice(0, 3), ['auto', 'cf-1', 'aura-asteria-en']);
  assert.equal(new Set(list).size, list.length);
  assert.equal(list.length, 2 + FALLBACK_CLOUD_VOICES.length);
  assert.equal(voiceChoices(catalogue)[2].label, 'Asteria');
  // A device's voice that no list names stays choosable.
  assert.equal(ids(null, 'vc_mine').at(-1), 'vc_mine');
});

test('the base address buttons', () => {
  const cases: [string, boolean, boolean][] = [
    ['https://api.vantrel.com', false, true],
    ['https://api.vantrel.com/', false, false],
    ['https://test-api.vantrel.com', true, false],
    ['https://test-api.vantrel.com/v2', true, false],
    ['http://127.0.0.1:9000', false, false],
    ['', false, false],
  ];
  for (const [url, testSel, prodSel] of cases) assert.deepEqual(baseAddressSelection(url), { test: testSel, production: prodSel }, url);
});

test('a change of the cloud address: unreachable in its own words, a server that answered is done', () => {
  const gone = new Error("Failed fetching account info: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server");
  // [what went wrong, the account known afterwards, how chosen, what the page says]
  const cases: [unknown, boolean, 'test' | 'production' | 'typed', ReturnType<typeof serverSwitchOutcome>][] = [
    [null, true, 'test', { kind: 'done' }],
    [gone, false, 'test', { kind: 'unreachable', sentence: 'cloudPage.baseTestUnreachable' }],
    [gone, false, 'production', { kind: 'unreachable', sentence: 'cloudPage.baseProductionUnreachable' }],
    [gone, false, 'typed', { kind: 'unreachable', sentence: 'cloudPage.baseTypedUnreachable' }],
    // Signed out: the sign-in methods could not be fetched.
    [new Error('Cloud providers unavailable: connection refused'), true, 'typed', { kind: 'unreachable', sentence: 'cloudPage.baseTypedUnreachable' }],
    ['request timeout', false, 'test', { kind: 'unreachable', sentence: 'cloudPage.baseTestUnreachable' }],
    // The server answered and signed the account out: the switch is done.
    [new Error('Cloud credentials expired, please sign in again'), true, 'typed', { kind: 'done' }],
    // It answered with its own failure: the account is still not known.
    [new Error('HTTP 500: internal error'), false, 'production', { kind: 'failed' }],
  ];
  for (const [failure, known, choice, outcome] of cases) assert.deepEqual(serverSwitchOutcome(failure, known, choice), outcome, `${String(failure)} ${choice}`);
});

test('the account view and the voucher answer', () => {
  const settings = { ...defaultSettings(), cloud_user_email: 'me@example.com', cloud_credits_balance: 7 };
  assert.deepEqual(accountView(null, settings), { name: '', email: 'me@example.com', credits: 7, devices: [] });
  const account = {
    logged_in: true,
    user: { email: 'u@example.com', display_name: 'Una', credits_balance: 3 },
    credits: { balance: 120 },
    devices: [{ id: 'd1' }, { id: '' }, null],
  };
  const view = accountView(account, settings);
  assert.deepEqual([view.name, view.email, view.credits, view.devices.length], ['Una', 'u@example.com', 120, 1]);
  assert.equal(accountView({ user: { credits_balance: 3 }, credits: null }, settings).credits, 3);
  assert.deepEqual(redeemResult({ ok: true, credits_added: 50, credits_balance: 170, message: 'Added 50 credits' }), { message: 'Added 50 credits', balance: 170 });
  assert.deepEqual(redeemResult(null), { message: '', balance: null });
});
