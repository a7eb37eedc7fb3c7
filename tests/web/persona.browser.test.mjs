// The persona page in Chromium against the real backend, the simulated clock
// (USB and its HTTP face), the fake cloud (signed in to the demo account) and,
// where a local model is involved, the fake chat server (see backend.mjs).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { answerOk, routeName, setRange } from './app_page.mjs';
import { openPersona } from './persona_page.mjs';
import { BUILD_DIR, launchBrowser, screenshotPath } from './browser.mjs';

const CHAT_SIM = process.env.VANTREL_CHAT_SIM ?? join(BUILD_DIR, 'tests', 'sim', 'chat-sim');
const MARKUP = '<img src=x onerror=alert(1)>';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** The fake chat server with one model; its address and a stop function. */
async function startChat(model) {
  const proc = spawn(CHAT_SIM, ['--model', model], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  const base = (await lines.next()).value;
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+$/);
  return {
    base,
    stop: () =>
      new Promise((resolve) => {
        proc.once('exit', resolve);
        proc.kill('SIGTERM');
      }),
  };
}

const toastStartsWith = (f, prefix) =>
  f.page.waitForFunction((p) => document.querySelector('[data-testid=toast]')?.textContent.startsWith(p), prefix, { timeout: 30000 });

/** A 16-bit mono WAV of a 220 Hz tone. */
function toneWav(rate, seconds) {
  const samples = Math.round(rate * seconds);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) wav.writeInt16LE(Math.round(6000 * Math.sin((2 * Math.PI * 220 * i) / rate)), 44 + 2 * i);
  return wav;
}

/** Pixels in a PackBits16 stream. */
function packBitsPixels(bytes) {
  let pixels = 0;
  for (let i = 0; i < bytes.length; ) {
    const head = bytes[i];
    if (head & 0x80) {
      pixels += (head & 0x7f) + 1;
      i += 3;
    } else {
      pixels += head + 1;
      i += 1 + 2 * (head + 1);
    }
  }
  return pixels;
}

test('activating a companion, saving its edits, agent bindings, a local role, and names shown as text', async () => {
  const f = await openPersona(browser);
  try {
    // "duck" with its built-in nickname: the clock keeps no custom name.
    await f.page.click('[data-testid=companion-duck]');
    const persona = await f.calls.waitFor('set_clock_persona', (a) => a.avatarId === 'duck');
    assert.equal(persona.args.nickname, 'Dr. Quack');
    const via = (await answerOk(persona)).via;
    const config = await f.calls.waitFor('device_config_set', (a) => a.config.persona?.avatar_id === 'duck');
    assert.equal(config.args.config.persona.custom_name, '');
    await answerOk(config);
    await f.waitText('toast-sentence', `Companion switched on the clock (${routeName(via)})`);
    assert.equal(f.deviceConfigFile().persona.avatar_id, 'duck');
    assert.equal((await f.invoke('get_character_store')).active_avatar_id, 'duck');

    // Edits: a nickname of its own, a name per language, the partner address cut to 24.
    await f.page.fill('[data-testid=edit-nickname]', '  Quackers  ');
    await f.page.fill('[data-testid=edit-partner]', 'captain of the good ship lollipop');
    await f.page.locator('[data-testid=companion-panel] details summary').click();
    await f.page.fill('[data-testid=name-zh-CN]', ' 呱呱 ');
    await f.page.uncheck('[data-testid=edit-important-only]');
    await f.page.click('[data-testid=edit-save]');
    const edited = await f.calls.waitFor('device_config_set', (a) => a.config.persona?.custom_name === 'Quackers');
    assert.deepEqual(edited.args.config.persona.custom_names, { 'zh-CN': '呱呱' });
    assert.equal(edited.args.config.audio.partner_important_only, false);
    const editStore = await f.calls.waitFor('save_character_store', (a) => a.store.partner_address !== '');
    assert.equal(editStore.args.store.partner_address, 'captain of the good ship');
    assert.equal(editStore.args.store.profiles.find((p) => p.id === 'duck').nickname, '  Quackers  ');
    await answerOk(edited);
    assert.equal((await f.invoke('get_character_store')).partner_address, 'captain of the good ship');

    // A binding is stored, then sent with the active companion.
    await f.page.selectOption('[data-testid=binding-role_codex]', 'panda');
    const stored = await f.calls.waitFor('save_character_store', (a) => a.store.role_codex === 'panda');
    await answerOk(stored);
    const synced = await f.calls.waitFor('set_clock_persona', (a) => a.roleCodex === 'panda');
    assert.equal(synced.args.avatarId, 'duck');
    await answerOk(synced);
    await toastStartsWith(f, 'Bindings synced to the clock (');

    // A local role needs a name; its texts stop at 47/800/400.
    await f.page.click('[data-testid=role-save]');
    await f.waitText('toast', 'Give the role a name first');
    assert.equal(f.calls.calls.some((c) => c.cmd === 'save_local_role'), false);
    await f.page.fill('[data-testid=role-name]', 'n'.repeat(60));
    await f.page.fill('[data-testid=role-personality]', 'p'.repeat(900));
    await f.page.fill('[data-testid=role-speaking_style]', 's'.repeat(401));
    await f.page.click('[data-testid=role-save]');
    const role = await f.calls.waitFor('save_local_role');
    assert.deepEqual([role.args.role.name.length, role.args.role.personality.length, role.args.role.speaking_style.length], [47, 800, 400]);
    await answerOk(role);
    const id = role.args.role.id;
    await f.page.click(`[data-testid=role-activate-${id}]`);
    assert.equal((await f.calls.waitFor('activate_local_role')).args.roleId, id);

    // A nickname holding markup is shown as its characters.
    const store = await f.invoke('get_character_store');
    await f.invoke('save_character_store', { store: { ...store, profiles: [...store.profiles.filter((p) => p.id !== 'custom'), { id: 'custom', nickname: MARKUP }] } });
    await f.waitText('companion-custom', MARKUP);
    assert.equal(await f.page.locator('[data-testid=persona-page] img[src=x]').count(), 0);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a custom avatar from an image reaches the clock as an 88 × 88 upload', async () => {
  const f = await openPersona(browser);
  try {
    const png = await f.page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 120;
      c.height = 90;
      const g = c.getContext('2d');
      g.fillStyle = '#2040f0';
      g.fillRect(0, 0, 120, 90);
      g.fillStyle = '#ffcc00';
      g.beginPath();
      g.arc(60, 45, 30, 0, Math.PI * 2);
      g.fill();
      return c.toDataURL('image/png').split(',')[1];
    });
    // Nothing to upload yet: the action waits, with what it waits for beside it.
    assert.equal(await f.page.isDisabled('[data-testid=avatar-upload]'), true);
    assert.equal(await f.text('avatar-upload'), 'Upload to clock');
    await f.waitText('avatar-needs-image', 'Pick an image first');
    await f.page.setInputFiles('[data-testid=avatar-file]', { name: 'face.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await f.page.waitForSelector('[data-testid=avatar-preview]');
    assert.equal(await f.page.locator('[data-testid=avatar-needs-image]').count(), 0);
    await setRange(f.page, 'avatar-zoom', 2.9);
    await setRange(f.page, 'avatar-offsetX', -45);
    assert.equal(await f.page.inputValue('[data-testid=avatar-zoom]'), '2.4');
    assert.equal(await f.page.inputValue('[data-testid=avatar-offsetX]'), '-30');
    await f.page.click('[data-testid=avatar-upload]');
    const upload = await f.calls.waitFor('upload_custom_avatar');
    assert.equal(packBitsPixels(upload.args.rleBytes), 88 * 88);
    assert.ok(upload.args.pngB64.length > 0);
    await answerOk(upload);
    await f.waitText('toast', 'Avatar uploaded');
    const uploads = JSON.parse(await f.backend.clock.ask('uploads')).filter((u) => u.kind === 'avatar');
    assert.equal(uploads.length, 1);
    assert.equal(uploads[0].bytes, upload.args.rleBytes.length);
    await (await f.calls.waitFor('device_config_set', (a) => a.config.persona?.avatar_id === 'custom')).answer;
    assert.equal(f.deviceConfigFile().persona.avatar_id, 'custom');

    // A new image starts from the initial framing.
    await f.page.setInputFiles('[data-testid=avatar-file]', { name: 'again.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=avatar-zoom]')?.value === '1');
    assert.equal(await f.page.inputValue('[data-testid=avatar-offsetX]'), '0');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the local model status every 8 s on the page clock, one test reused; a burst of volume changes sends one set_audio_config', async () => {
  const chat = await startChat('qwen-sim');
  let f;
  try {
    f = await openPersona(browser, { fakeClock: true, settings: { ai_service: 'local', ollama_base_url: chat.base, ollama_model: 'qwen-sim' } });
    const checks = () => f.calls.calls.filter((c) => c.cmd === 'get_local_model_status').map((c) => c.args);
    // Each round ends with the next one scheduled; the view counts the rounds.
    // (Selector waits: the page's animation frames stand still with its clock.)
    const rounds = (n) => f.page.waitForSelector(`[data-testid=model-status][data-rounds="${n}"]`, { timeout: 30000 });
    await rounds(1);
    assert.equal(await f.text('model-status'), 'Ready · qwen-sim');
    const first = { endpoint: chat.base, model: 'qwen-sim' };
    assert.deepEqual(checks(), [{ ...first, test: false }, { ...first, test: true }]);
    // A passed test is reused on the next checks.
    await f.page.clock.runFor(8000);
    await rounds(2);
    await f.page.clock.runFor(8000);
    await rounds(3);
    assert.deepEqual(
      checks().map((a) => a.test),
      [false, true, false, false],
    );
    assert.equal(await f.text('model-status'), 'Ready · qwen-sim');

    // Volume: only the last of a burst goes to the clock, 250 ms after it.
    for (const v of [10, 20, 30]) await setRange(f.page, 'studio-volume', v);
    await f.page.clock.runFor(249);
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'set_audio_config').length, 0);
    await f.page.clock.runFor(1);
    const audio = await f.calls.waitFor('set_audio_config');
    assert.deepEqual(audio.args, { volume: 30, muted: false, ttsEnabled: true });
    await answerOk(audio);
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'set_audio_config').length, 1);
    assert.deepEqual(f.problems, []);
  } finally {
    await f?.close();
    await chat.stop();
  }
});

test('the sound studio: music clip against the signature push, the mechanical switch, saving offline and the retry', async () => {
  const f = await openPersona(browser);
  try {
    // Mechanical sound with a cloned voice, from before this page: turning it off gives "cloned".
    const current = await f.invoke('device_config_get');
    await f.invoke('device_config_set', { config: { ...current, audio: { ...current.audio, sound_mode: 'mechanical', tts_voice_id: 'vc_sim_1' } } });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=studio-mechanical]')?.checked === true, null, { timeout: 30000 });
    await f.page.uncheck('[data-testid=studio-mechanical]');

    // The music clip lives here now.
    await f.page.click('[data-testid=clip-sample-arcade]');
    const clip = f.page.locator('[data-testid=clip-current]');
    await clip.waitFor();
    assert.equal(await clip.getAttribute('data-bytes'), '8964');
    assert.equal(await f.page.isDisabled('[data-testid=signature-push]'), true);
    await f.page.click('[data-testid=studio-save]');
    const save = await f.calls.waitFor('device_config_save_with_audio');
    assert.equal(save.args.retryVoiceSync, false);
    assert.equal(Buffer.from(save.args.config.imported_chime, 'base64').length, 8964);
    assert.equal(save.args.config.audio.signature_sound, 'custom');
    assert.equal(save.args.config.audio.sound_mode, 'cloned');
    const saved = await answerOk(save);
    assert.equal(saved.config.imported_chime, save.args.config.imported_chime);
    assert.equal(f.deviceConfigFile().imported_chime, save.args.config.imported_chime);
    // Editing the custom notes removes the clip.
    await f.page.selectOption('[data-testid=signature-timbre]', 'marimba');
    await f.page.waitForSelector('[data-testid=clip-none]');
    assert.equal(await f.page.isDisabled('[data-testid=signature-push]'), false);

    // A cloned voice: the signed-in catalogue lists the cloud's cloned voices.
    await f.page.click('[data-testid=studio-voices-refresh]');
    await f.page.waitForSelector('[data-testid=studio-cloud-voice] option[value=vc_sim_1]', { state: 'attached' });

    // Offline, the completion voice cannot reach the clock: the retry text, then a retrying save.
    await f.backend.unplugClock();
    assert.equal(await f.backend.clock.ask('lan-stop'), 'ok');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.getAttribute('data-badge') === 'waiting', null, { timeout: 30000 });
    await f.page.fill('[data-testid=studio-poetic]', 'Ship it, twice!');
    await f.page.click('[data-testid=studio-save]');
    const offline = await f.calls.waitFor('device_config_save_with_audio', (a) => a.config.audio.poetic_custom_text === 'Ship it, twice!');
    assert.equal((await answerOk(offline)).completion_voice_pending, true);
    await f.waitText('toast-sentence', 'Saved. The completion voice is not on the clock yet; saving again retries it.');
    await f.page.click('[data-testid=studio-save]');
    await f.calls.waitFor('device_config_save_with_audio', (a) => a.retryVoiceSync === true);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('cloud voices: a clone through the form retry, a sound effect pushed without activating', async () => {
  const f = await openPersona(browser);
  try {
    await f.page.waitForFunction(() => !document.querySelector('[data-testid=studio-signin-note]'), null, { timeout: 30000 });
    // A one-second sample from a WAV file.
    const wav = toneWav(16000, 1);
    await f.page.setInputFiles('[data-testid=clone-file]', { name: 'me.wav', mimeType: 'audio/wav', buffer: wav });
    await f.waitText('clone-sample', 'me_16k.wav · 1.0 s');
    await f.page.fill('[data-testid=clone-name]', 'My voice');
    await f.page.click('[data-testid=clone-submit]');
    const first = await f.calls.waitFor('cloud_studio_request_cmd', (a) => a.req.path === '/api/v1/cloud/voices/clone');
    assert.equal(first.args.req.json_body.name, 'My voice');
    assert.equal(first.args.req.json_body.format, 'wav');
    const refused = await first.answer;
    assert.equal(refused.ok, false);
    assert.match(String(refused.error), /^HTTP 415.*multipart required/);
    const retry = await f.calls.waitFor('cloud_studio_request_cmd', (a) => a.req.path === '/api/v1/cloud/voices/clone' && a.req.multipart_file_b64);
    assert.deepEqual(retry.args.req.multipart_fields, { name: 'My voice', language: 'en' });
    assert.equal(retry.args.req.multipart_file_name, 'me_16k.wav');
    const cloned = await answerOk(retry);
    await f.waitText('toast', 'Voice Sim clone cloned');
    assert.equal(await f.page.inputValue('[data-testid=studio-cloud-voice]'), cloned.voice.id);
    assert.equal(await f.page.inputValue('[data-testid=studio-engine]'), 'cloud');
    // The cloned voices list shows the new voice chosen.
    assert.equal(await f.page.inputValue('[data-testid=clone-select]'), cloned.voice.id);
    assert.equal(await f.page.isDisabled('[data-testid=clone-delete]'), false);

    // A sound effect the page encodes itself, pushed as the signature without switching to it.
    await f.page.fill('[data-testid=sfx-prompt]', '  soft bell  ');
    await f.page.click('[data-testid=sfx-generate]');
    const sfx = await f.calls.waitFor('cloud_studio_request_cmd', (a) => a.req.path === '/api/v1/cloud/sfx/generate');
    assert.deepEqual(sfx.args.req.json_body, { prompt: 'soft bell', duration_sec: 1.2, target: 'signature_sound' });
    await answerOk(sfx);
    await f.page.waitForSelector('[data-testid=sfx-push]');
    await f.page.click('[data-testid=sfx-push]');
    const push = await f.calls.waitFor('device_upload_signature_sound');
    assert.equal(push.args.activate, false);
    const adpcm = Buffer.from(push.args.adpcmB64, 'base64');
    assert.ok(adpcm.length > 4 && adpcm.length <= 16384, String(adpcm.length));
    const pushed = await answerOk(push);
    await f.waitText('toast-sentence', `Sound pushed to the clock: ${pushed.adpcm_bytes} bytes (${routeName(pushed.via)})`);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('speech status and permission, a chime and a spoken text, the realtime test chat and its address on the clipboard', async () => {
  const chat = await startChat('qwen-sim');
  let f;
  try {
    f = await openPersona(browser, { fakeTools: true, settings: { ai_service: 'local', local_brain_target: 'ollama', ollama_base_url: chat.base, ollama_model: 'qwen-sim' } });
    await f.page.click('[data-testid=advanced] summary');
    const status = await answerOk(await f.calls.waitFor('get_speech_status_cmd'));
    await f.waitText('speech-status', `Speech recognition: ${status.auth_status}`);
    await f.page.click('[data-testid=speech-permission]');
    const permission = await answerOk(await f.calls.waitFor('request_speech_permission_cmd'));
    await f.waitText('toast', permission.authorized ? 'Speech recognition is allowed' : `Speech recognition: ${permission.auth_status}`);

    await f.page.click('[data-testid=realtime-test]');
    const test = await f.calls.waitFor('test_local_brain_chat_cmd');
    assert.deepEqual(test.args, { brain: 'ollama', prompt: 'Say hello in one short sentence.' });
    const answer = await answerOk(test);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await f.waitText('realtime-result', `${answer.brain_used} answered in ${answer.latency_ms} ms`);

    // The chimes and speech panel.
    await f.page.click('[data-testid=chime-done]');
    assert.deepEqual((await f.calls.waitFor('play_clock_chime')).args, { chime: 'done' });
    await f.page.fill('[data-testid=chimes-speak-text]', ' Build is green ');
    await f.page.click('[data-testid=chimes-speak]');
    const spoken = await f.calls.waitFor('speak_tts_to_clock');
    assert.deepEqual(spoken.args, { text: 'Build is green' });
    // Its toast comes once the clock has spoken; the copy's must come after it.
    await f.waitText('toast-sentence', `Sent to the clock (${routeName((await answerOk(spoken)).via)})`);

    const url = await f.text('realtime-url');
    assert.match(url, /^ws:\/\/.+\/api\/v1\/realtime\/ws$/);
    await f.page.click('[data-testid=realtime-copy]');
    await f.waitText('toast', 'Copied');
    assert.equal(f.backend.tools.clipboard(), url);
    assert.deepEqual(f.problems, []);
  } finally {
    await f?.close();
    await chat.stop();
  }
});

test('the OpenAI key is a password field; with no credential store the save fails and the typed key stays', async () => {
  // A session bus that leads nowhere: the credential store answers at once that it is not there.
  const f = await openPersona(browser, { settings: { ai_service: 'openai' }, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vantrel-test-bus', DISPLAY: '' } });
  try {
    await f.calls.waitFor('has_openai_intercom_key');
    const key = f.page.locator('[data-testid=openai-key]');
    assert.equal(await key.getAttribute('type'), 'password');
    assert.equal(await f.page.isDisabled('[data-testid=openai-key-test]'), true);
    await key.fill('  sk-test-123  ');
    assert.equal(await f.page.isDisabled('[data-testid=openai-key-test]'), false);
    await key.press('Enter');
    const save = await f.calls.waitFor('save_openai_intercom_key');
    assert.deepEqual(save.args, { key: 'sk-test-123' });
    assert.equal((await save.answer).ok, false);
    await f.waitText('toast-sentence', 'Could not save the key');
    assert.equal(await key.inputValue(), '  sk-test-123  ');
    assert.equal((await f.text('toast')).includes('sk-test-123'), false);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('scene previews with unsaved edits, the mechanical voice preview, and re-transcribe and resend on a history seeded in HOME', async () => {
  const record = (home) => ({
    seq: 7,
    timestamp_iso: '2026-12-15T08:09:10',
    wav_path: join(home, '.vantrel', 'recordings', 'clip_7.wav'),
    sample_count: 16000,
    duration_ms: 1000,
    transcript: 'old words',
    asr_engine: 'macos',
    decision: 'pending',
    delivered: false,
    error: null,
  });
  const f = await openPersona(browser, {
    // Recognition by the fake cloud's demo account; delivery to the inbox file only.
    settings: { asr_mode: 'vantrel_cloud', cloud_fallback_to_local: false, auto_inject_terminal: false },
    seed: (home) => {
      mkdirSync(join(home, '.vantrel', 'recordings'), { mode: 0o700 });
      writeFileSync(record(home).wav_path, toneWav(16000, 1), { mode: 0o600 });
      writeFileSync(join(home, '.vantrel', 'voice_history.json'), `${JSON.stringify([record(home)], null, 2)}\n`, { mode: 0o600 });
    },
  });
  const dataFile = (name) => JSON.parse(readFileSync(join(f.backend.home, '.vantrel', name), 'utf8'));
  try {
    // Mechanical sound: the companion's voice preview plays the completion scene.
    const current = await f.invoke('device_config_get');
    await f.invoke('device_config_set', { config: { ...current, audio: { ...current.audio, sound_mode: 'mechanical' } } });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=studio-mechanical]')?.checked === true, null, { timeout: 30000 });
    await f.page.click('[data-testid=voice-preview]');
    const mechanical = await f.calls.waitFor('preview_audio_scene_cmd', (a) => a.scene === 'done');
    assert.equal(mechanical.args.config.audio.sound_mode, 'mechanical');
    assert.equal((await answerOk(mechanical)).mode_applied, 'mechanical');
    assert.equal(f.calls.calls.some((c) => c.cmd === 'preview_character_voice' || c.cmd === 'audition_voice_sample'), false);

    // A scene is heard as edited, before any save: the clock plays it.
    assert.equal(f.deviceConfigFile().audio.on_confirm_mode, 'content');
    await f.page.uncheck('[data-testid=studio-mechanical]');
    const uploads = async () => JSON.parse(await f.backend.clock.ask('uploads')).length;
    const before = await uploads();
    await f.page.selectOption('[data-testid=studio-on_confirm_mode]', 'chime');
    await f.page.click('[data-testid=studio-preview-confirm]');
    const preview = await f.calls.waitFor('preview_audio_scene_cmd', (a) => a.scene === 'confirm');
    assert.equal(preview.args.config.audio.on_confirm_mode, 'chime');
    const heard = await answerOk(preview);
    assert.deepEqual([heard.scene, heard.played_on_clock, heard.voice_used], ['confirm', true, null]);
    assert.equal(await uploads(), before + 1);
    await f.waitText('toast-sentence', 'Preview played on the clock: When a decision waits');
    assert.equal(await f.text('toast-details-text'), heard.detail);
    assert.equal(f.deviceConfigFile().audio.on_confirm_mode, 'content');

    // The seeded clip, recognised again by the cloud.
    await f.page.waitForFunction(() => !document.querySelector('[data-testid=studio-signin-note]'), null, { timeout: 30000 });
    await f.page.click('[data-testid=advanced] summary');
    const item = f.page.locator('[data-testid=voice-history-item][data-seq="7"]');
    const transcript = (text) =>
      f.page.waitForFunction((t) => document.querySelector('[data-testid=voice-history-item][data-seq="7"] [data-testid=voice-history-transcript]')?.textContent === t, text, {
        timeout: 30000,
      });
    await transcript('old words');
    await item.locator('[data-testid=voice-retranscribe]').click();
    const again = await f.calls.waitFor('retranscribe_voice_clip');
    assert.deepEqual(again.args, { seq: 7 });
    assert.equal((await answerOk(again)).transcript, 'hello from the cloud');
    await f.waitText('toast', 'New transcript: hello from the cloud');
    await transcript('hello from the cloud');
    assert.ok((await f.backend.cloudRequests()).some((r) => r.method === 'POST' && r.path === '/api/v1/cloud/asr'));
    assert.equal(dataFile('voice_history.json')[0].transcript, 'hello from the cloud');

    // Resent with a corrected text, then with none typed (the transcript goes).
    await item.locator('[data-testid=voice-resend-text]').fill('  run the tests  ');
    await item.locator('[data-testid=voice-resend]').click();
    const resend = await f.calls.waitFor('resend_voice_to_terminal');
    assert.deepEqual(resend.args, { seq: 7, textOverride: '  run the tests  ' });
    const message = await answerOk(resend);
    assert.equal(message, 'Delivered to voice_inbox.json and saved to ~/.vantrel/voice_inbox.json');
    await f.waitText('toast-sentence', 'Sent to the terminal');
    await f.waitFullText('toast-details-text', message);
    await transcript('run the tests');
    assert.equal(await item.locator('[data-testid=voice-resend-text]').inputValue(), '');
    const inbox = dataFile('voice_inbox.json');
    assert.deepEqual([inbox.latest.clip_seq, inbox.latest.text], [7, 'run the tests']);
    const stored = dataFile('voice_history.json')[0];
    assert.deepEqual([stored.decision, stored.delivered], ['manual', true]);
    await item.locator('[data-testid=voice-resend]').click();
    assert.equal((await f.calls.waitFor('resend_voice_to_terminal', (a) => a.textOverride === null)).args.seq, 7);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('screenshots of the persona page: light, dark and zh-CN', async () => {
  const f = await openPersona(browser);
  try {
    await f.page.setViewportSize({ width: 1240, height: 3000 });
    await f.page.screenshot({ path: screenshotPath('persona-light.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.waitForFunction(() => document.documentElement.getAttribute('data-vtl-mode') === 'dark');
    await f.page.screenshot({ path: screenshotPath('persona-dark.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.selectOption('[data-testid=language]', 'zh-CN');
    await f.waitText('page-title', '人设与语音');
    await f.page.screenshot({ path: screenshotPath('persona-zh-CN.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
