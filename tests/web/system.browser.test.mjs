// The system page in Chromium against the real backend, the simulated clock
// on USB and on its HTTP face, the fake cloud, the fake chat model server, and
// a firmware catalogue, a model repository and a note webhook this test
// serves on 127.0.0.1 (see backend.mjs).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openApp, routeName, until } from './app_page.mjs';
import { screenshotPath } from './browser.mjs';
import { CATALOGUE, HOSTILE, serveFiles, systemPageBrowser } from './system_page.mjs';
import { assertPageWords, nextToast, recordToasts } from './toasts.mjs';

const { browser, openSystem } = systemPageBrowser();

/**
 * Sets a tool's switch with its call held on the way: while it waits, the
 * page is drawn again (the theme changes) and the switch must still show the
 * choice and take no other; then the call goes on, or `answer` is given in
 * the backend's place.
 */
async function toggleHeld(f, tool, enabled, answer = null) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let arrived;
  const arrival = new Promise((resolve) => (arrived = resolve));
  const hold = async (route) => {
    if (route.request().postDataJSON()?.cmd !== 'set_clock_tool_enabled') return route.continue();
    arrived();
    await held;
    if (answer) await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
    else await route.continue();
  };
  await f.page.route('**/invoke', hold);
  try {
    const box = `[data-testid=tool-enabled-${tool}]`;
    await f.page.click(box);
    await arrival;
    await f.page.click('[data-testid=theme]');
    await f.page.click('[data-testid=theme]');
    await f.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await f.page.isChecked(box), enabled, `${tool}: the switch went back while its call was on its way`);
    assert.equal(await f.page.getAttribute(box, 'aria-busy'), 'true');
    // A second click meanwhile sends nothing and changes nothing.
    const sent = f.calls.calls.filter((c) => c.cmd === 'set_clock_tool_enabled').length;
    await f.page.click(box);
    assert.equal(await f.page.isChecked(box), enabled);
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'set_clock_tool_enabled').length, sent);
    release();
    await f.page.waitForSelector(`${box}:not([aria-busy])`, { timeout: 30000 });
  } finally {
    release();
    await f.page.unroute('**/invoke', hold);
  }
}

test('coding agents, language buttons, automatic actions, engines and transport settings', async () => {
  const f = await openSystem({ settings: { terminal_target: 'iTerm' } });
  try {
    await f.calls.waitFor('detect_ai_clis');
    await f.page.waitForSelector('[data-testid=agent-hooks-claude][data-ok=false]');

    // Nothing selected: the hint, and no call.
    for (const id of ['claude', 'codex', 'antigravity']) await f.page.uncheck(`[data-testid=agent-select-${id}]`);
    await f.page.click('[data-testid=agents-connect]');
    await f.waitText('toast', 'Select at least one coding agent first.');
    assert.equal(f.count('configure_ai_clis'), 0);

    // All of them: the backend writes into its HOME, and the report says so.
    for (const id of ['claude', 'codex', 'antigravity']) await f.page.check(`[data-testid=agent-select-${id}]`);
    await f.page.click('[data-testid=agents-connect]');
    const all = await f.calls.waitFor('configure_ai_clis');
    assert.deepEqual(all.args, { targets: ['claude', 'codex', 'antigravity'], clockUrl: f.backend.clockBase, cliBinPath: '', useNpx: f.backend.settings().use_npx });
    const answer = await all.answer;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await f.waitText('toast-sentence', 'Coding agents connected');
    await f.waitFullText('toast-details-text', answer.value.message);
    // "Claude Code / Codex / Antigravity" is words, not a path: shown whole.
    assert.match(answer.value.message, /Claude Code \/ Codex \/ Antigravity/);
    assert.equal(await f.text('toast-details-text'), answer.value.message);
    for (const id of ['claude', 'codex', 'antigravity']) {
      await f.page.waitForSelector(`[data-testid=agent-hooks-${id}][data-ok=true]`);
      await f.page.waitForSelector(`[data-testid=agent-mcp-${id}][data-ok=true]`);
    }
    const home = f.backend.home;
    const claude = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8'));
    assert.equal(claude.mcpServers['vantrel-tabberly'].env.VANTREL_CLOCK_URL, f.backend.clockBase);
    assert.ok(JSON.parse(readFileSync(join(home, '.claude', 'settings.json'), 'utf8')).hooks.Stop.length >= 1);
    assert.match(readFileSync(join(home, '.codex', 'config.toml'), 'utf8'), /\[mcp_servers\.vantrel-tabberly\]/);
    assert.ok(existsSync(join(home, '.codex', 'hooks.json')));
    // One agent by its own button.
    await f.page.click('[data-testid=agent-connect-codex]');
    const one = await f.calls.waitFor('configure_ai_clis', (a) => a.targets.length === 1);
    assert.deepEqual(one.args.targets, ['codex']);

    // The stored "iTerm" shows as iTerm2; a change is saved.
    assert.equal(await f.page.inputValue('[data-testid=terminal-target]'), 'iTerm2');
    await f.page.selectOption('[data-testid=terminal-target]', 'Ghostty');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.terminal_target === 'Ghostty');
    await f.page.check('[data-testid=auto-inject]');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.auto_inject_terminal === true);

    // Engines: modes, providers from the catalogue, keys as password fields.
    await f.page.selectOption('[data-testid=asr-mode]', 'whisper');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.asr_mode === 'whisper');
    // The fake cloud lists only "azure" for synthesis; recognition falls back to the built-in list.
    const options = (id) => f.page.$$eval(`[data-testid=${id}] option`, (els) => els.map((e) => e.value));
    assert.deepEqual(await options('cloud-tts-provider'), ['auto', 'azure']);
    assert.deepEqual(await options('cloud-asr-provider'), ['auto', 'whisper', 'deepgram', 'openai']);
    await f.page.selectOption('[data-testid=cloud-tts-provider]', 'azure');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_tts_provider === 'azure');
    for (const id of ['whisper-api-key', 'openai-tts-api-key', 'wifi-pass', 'recorder-asr-key'])
      assert.equal(await f.page.getAttribute(`[data-testid=${id}]`, 'type'), 'password', id);
    await f.page.fill('[data-testid=whisper-api-key]', 'sk-whisper');
    await f.page.press('[data-testid=whisper-api-key]', 'Tab');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.whisper_api_key === 'sk-whisper');

    // Transport: the clock address is saved as typed.
    await f.page.fill('[data-testid=clock-url]', `${f.backend.clockBase}/`);
    await f.page.press('[data-testid=clock-url]', 'Tab');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.clock_url === `${f.backend.clockBase}/`);

    // Language buttons, then the system's language (the backend runs in English).
    await f.page.click('[data-testid=ui-lang-zh-TW]');
    await f.waitText('page-title', '系統與連線');
    await f.calls.waitFor('sync_clock_language', (a) => a.lang === 'zh-TW');
    const before = f.calls.calls.length;
    await f.page.click('[data-testid=ui-lang-system]');
    await f.waitText('page-title', 'System & Connection');
    // The page shows the new language before its save is answered (and the
    // saves before the language buttons carried "en" too).
    const saved = await until(() => f.calls.calls.slice(before).find((c) => c.cmd === 'save_desktop_settings' && c.args.settings.language === 'en'));
    assert.ok(saved, 'the system language was not saved');
    assert.equal((await saved.answer).ok, true);
    assert.equal(f.backend.settings().language, 'en');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('firmware offer and progress, slots, editions, power, Wi-Fi, time and diagnostics', async () => {
  const catalogue = await serveFiles({ '/manifests/firmware-catalog.json': { type: 'application/json', body: Buffer.from(CATALOGUE) } });
  const f = await openSystem({ env: { VANTREL_FIRMWARE_CATALOG_URL: catalogue.base } });
  try {
    const lan = new URL(f.backend.clockBase).host;
    await f.backend.clock.ask(`info-set {"net":{"ssid":"Office 5G","ip":"${lan}","is_ap":false},"bat_raw":2100,"pwr_sup":true,"rwdt_armed":true,"light_raw":321,"charging":true}`);
    await f.backend.clock.ask(`ota-set ${JSON.stringify({ other_label: HOSTILE, other_partition: 'ota_1' })}`);
    await f.waitText('connection-badge', 'USB + Wi-Fi');

    // The offer: the clock's version, an arrow and the catalogue's release (the pre-release is not offered).
    await f.waitText('fw-offer-versions', '1.0.6 → 1.1.0');
    assert.ok(catalogue.asked.includes('/manifests/firmware-catalog.json'));
    // Install asks first, naming the version; declined, nothing is sent.
    await f.page.click('[data-testid=fw-install]');
    await until(() => f.dialogs.length > 0);
    assert.match(f.dialogs[0], /1\.1\.0/);
    assert.equal(f.count('install_firmware_update'), 0);
    f.answerDialogs = 'accept';
    await f.page.click('[data-testid=fw-install]');
    const install = await f.calls.waitFor('install_firmware_update');
    assert.deepEqual(install.args, { variant: 'parlo-clock', currentVersion: '1.0.6', version: '1.1.0' });
    const installed = await install.answer;
    assert.equal(installed.ok, true, JSON.stringify(installed));
    await f.waitText('toast-sentence', `The clock is pulling firmware 1.1.0 (${routeName(installed.value.via)})`);
    await f.calls.waitFor('refresh_now');

    // While the clock verifies: 64 %, and no second install.
    await f.backend.clock.ask('ota-set {"pull_state":"verifying","pull_progress":64,"pull_target":"parlo-clock"}');
    await f.waitText('fw-progress-text', 'Verifying parlo-clock · 64 %');
    assert.equal(await f.page.isDisabled('[data-testid=fw-install]'), true);
    await f.backend.clock.ask('ota-set {"pull_state":"idle","pull_progress":100}');
    await f.page.waitForSelector('[data-testid=fw-progress]', { state: 'detached', timeout: 30000 });
    assert.equal(await f.page.isDisabled('[data-testid=fw-install]'), false);

    // Swap only with a valid other slot.
    assert.equal(await f.page.isDisabled('[data-testid=slot-swap]'), true);
    await f.backend.clock.ask('ota-set {"other_valid":true}');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=slot-swap]')?.disabled === false, null, { timeout: 30000 });
    await f.page.click('[data-testid=slot-swap]');
    const swap = await f.calls.waitFor('ota_swap_slot');
    assert.equal((await swap.answer).ok, true);
    // A clock that receives the swap but turns it down: a failure in words, not a success.
    await f.backend.clock.ask('mcp-decline ota_swap unknown_action');
    await f.page.waitForSelector('[data-testid=slot-swap]:not([disabled])');
    const calls = f.count('ota_swap_slot');
    await f.page.click('[data-testid=slot-swap]');
    await f.waitCount('ota_swap_slot', calls + 1);
    await f.waitText('toast-sentence', 'The clock turned the request down. ');
    assert.equal(await f.text('toast-detail'), 'Could not swap the slots');
    assert.equal(await f.text('toast-details-text'), 'unknown_action');
    assert.equal(await f.page.getAttribute('[data-testid=toast]', 'data-error'), 'true');
    // The edition in use is marked; another is pulled with the typed firmware address.
    assert.equal(await f.page.getAttribute('[data-testid=edition-parlo-clock]', 'data-in-use'), 'true');
    assert.equal(await f.page.getAttribute('[data-testid=edition-tabberly]', 'data-in-use'), 'false');
    // The edition that runs is not offered for install.
    assert.equal(await f.page.locator('[data-testid=edition-pull-parlo-clock]').count(), 0);
    await f.page.click('[data-testid=edition-pull-tabberly]');
    const pull = await f.calls.waitFor('ota_pull_firmware');
    assert.deepEqual(pull.args, { variant: 'tabberly', optionalUrl: null });
    await f.page.fill('[data-testid=firmware-url]', ' http://127.0.0.1:9/firmware/x.bin ');
    await f.page.click('[data-testid=edition-pull-quillet-solo]');
    const pull2 = await f.calls.waitFor('ota_pull_firmware', (a) => a.variant === 'quillet-solo');
    assert.equal(pull2.args.optionalUrl, 'http://127.0.0.1:9/firmware/x.bin');
    await f.waitText('toast-sentence', 'The clock is pulling quillet-solo (USB)');

    // Power-off only after confirming; the toast names the route.
    f.answerDialogs = 'dismiss';
    const asked = f.dialogs.length;
    await f.page.click('[data-testid=power-off]');
    await until(() => f.dialogs.length > asked);
    assert.equal(f.count('device_power_control'), 0);
    f.answerDialogs = 'accept';
    await f.page.click('[data-testid=power-off]');
    const off = await f.calls.waitFor('device_power_control');
    assert.deepEqual(off.args, { action: 'poweroff' });
    const offAnswer = await off.answer;
    await f.waitText('toast-sentence', `Power off sent to the clock (${routeName(offAnswer.value.via)})`);
    assert.ok((await f.backend.clockMcpLog()).some((r) => r.action === 'poweroff'));

    // Wi-Fi: the clock's network until edited, the built-in OTA address when the clock names none.
    const value = (id, v) => f.page.waitForFunction(([id, v]) => document.querySelector(`[data-testid=${id}]`)?.value === v, [id, v], { timeout: 30000 });
    await value('wifi-ssid', 'Office 5G');
    await value('wifi-ota-base', 'https://api.vantrel.com');
    await f.page.fill('[data-testid=wifi-pass]', ' pass word ');
    const refreshes = f.count('refresh_now');
    await f.page.click('[data-testid=wifi-save]');
    const wifi = await f.calls.waitFor('save_clock_wifi_config');
    assert.deepEqual(wifi.args, { wifiSsid: 'Office 5G', wifiPass: ' pass word ', otaBaseUrl: 'https://api.vantrel.com', reboot: false });
    await f.waitText('toast-sentence', 'Wi-Fi saved on the clock (USB)');
    await f.waitCount('refresh_now', refreshes + 1);
    await f.page.click('[data-testid=time-sync]');
    await f.calls.waitFor('sync_clock_time');
    await f.toastStarts('Time synced (');

    // Diagnostics from the clock's state; its label stays text.
    await f.page.click('[data-testid=sys-diagnostics] summary');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=diag-bat_raw] .vtl-value')?.textContent === '2100', null, { timeout: 30000 });
    assert.equal(await f.page.textContent('[data-testid=diag-pwr_sup] .vtl-value'), 'true');
    assert.equal(await f.page.textContent('[data-testid=diag-rwdt_armed] .vtl-value'), 'true');
    assert.equal(await f.page.textContent('[data-testid=diag-ambient_light_raw] .vtl-value'), '321');
    assert.equal(await f.page.textContent('[data-testid=diag-other_label] .vtl-value'), HOSTILE);
    assert.equal(await f.page.textContent('[data-testid=diag-via] .vtl-value'), 'usb+http');
    assert.equal(await f.page.locator('[data-testid=system-page] img').count(), 0);
    assert.equal(await f.page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
    await catalogue.close();
  }
});

test('clock tools, clock recordings, the recorder card, its speech settings and a local model', async () => {
  // A model file big enough to count as one (over 1,000,000 bytes).
  const model = Buffer.alloc(1_572_864, 7);
  const models = await serveFiles({ '/models/ggml-base.bin': { type: 'application/octet-stream', body: model } });
  const f = await openApp(browser(), { env: { VANTREL_WHISPER_MODELS_URL: `${models.base}/models/`, VANTREL_LAN_LISTEN_ADDRESS: '127.0.0.1' } });
  try {
    f.dialogs = [];
    f.answerDialogs = 'accept';
    f.page.on('dialog', (d) => {
      f.dialogs.push(d.message());
      void (f.answerDialogs === 'accept' ? d.accept() : d.dismiss());
    });
    const count = (cmd) => f.calls.calls.filter((c) => c.cmd === cmd).length;
    const waitMore = async (cmd, n) => {
      await until(() => count(cmd) >= n);
      assert.ok(count(cmd) >= n, `${cmd}: ${count(cmd)} < ${n}`);
    };
    await f.backend.clock.ask('recording REC_0001.pelk pelk 16000 2 440 hello there');
    await f.backend.clock.ask('recording TINY.wav wav 8000 0.01 440');
    await f.backend.clock.ask(`recording ${JSON.stringify(HOSTILE)} wav 8000 0.5 440`);
    await f.backend.clock.ask('wifi on');
    await f.waitText('connection-badge', 'USB + Wi-Fi');
    await f.page.click('[data-page=system]');
    await f.page.waitForSelector('[data-testid=system-page]');

    // Recordings listed by the clock, the hostile name as text.
    await f.page.waitForFunction((n) => [...document.querySelectorAll('[data-testid=clock-recording-name]')].map((e) => e.textContent).includes(n), HOSTILE, { timeout: 30000 });
    assert.equal(await f.page.locator('[data-testid=system-page] img').count(), 0);
    const cardNames = () => f.page.$$eval('[data-testid=card-file-name]', (els) => els.map((e) => e.textContent));
    await f.page.waitForFunction(() => document.querySelectorAll('[data-testid=card-file]').length === 3, null, { timeout: 30000 });
    assert.deepEqual(await cardNames(), ['REC_0001.pelk', 'TINY.wav', HOSTILE]);

    // Tools: toggled, run, and the list follows the tool-call event.
    await f.page.waitForSelector('[data-testid=tool-set_timer][data-enabled=true]');
    await toggleHeld(f, 'set_timer', false);
    const toggle = await f.calls.waitFor('set_clock_tool_enabled');
    assert.deepEqual(toggle.args, { toolId: 'set_timer', enabled: false });
    await f.page.waitForSelector('[data-testid=tool-set_timer][data-enabled=false]');
    assert.equal(await f.page.isChecked('[data-testid=tool-enabled-set_timer]'), false);
    // Turned down: the switch goes back, and the failure says so in the page's words.
    await recordToasts(f.page);
    const refused = await nextToast(f.page, () => toggleHeld(f, 'set_alarm', false, { ok: false, error: 'Write clock_tools.json failed: disk full' }));
    assertPageWords(refused, 'tool switch');
    assert.equal(refused.headline, 'Could not change the tool');
    assert.match(refused.details, /disk full/);
    await f.page.waitForFunction(() => document.querySelector('[data-testid=tool-enabled-set_alarm]')?.checked === true);
    assert.equal(await f.page.getAttribute('[data-testid=tool-set_alarm]', 'data-enabled'), 'true');
    await f.page.click('[data-testid=tool-run-set_volume]');
    const run = await f.calls.waitFor('exec_clock_tool');
    assert.deepEqual(run.args, { tool: 'set_volume', args: { mute: false, volume: 75 } });
    await f.page.waitForSelector('[data-testid=tool-call][data-ok=true]', { timeout: 30000 });
    // A call made elsewhere reaches the list through the event alone.
    const loads = count('get_clock_tools_state');
    await f.invoke('exec_clock_tool', { tool: 'no_such_tool', args: {} });
    await waitMore('get_clock_tools_state', loads + 1);
    await f.page.waitForSelector('[data-testid=tool-call][data-ok=false]', { timeout: 30000 });
    // A recorder tool reloads the recordings too.
    const lists = count('list_clock_recordings');
    await f.page.click('[data-testid=tool-run-stop_recording]');
    await waitMore('list_clock_recordings', lists + 1);

    // The recorder card: free hours from free_kb (1,000,000 KB), controls, download sizes in KB.
    await f.waitText('card-free-hours', 'About 34.7 h of recording left');
    await f.page.click('[data-testid=card-start]');
    const start = await f.calls.waitFor('control_recorder_device');
    assert.deepEqual(start.args, { action: 'start' });
    await f.page.waitForSelector('[data-testid=card-recording]', { timeout: 30000 });
    await f.page.click('[data-testid=card-stop]');
    await f.calls.waitFor('control_recorder_device', (a) => a.action === 'stop');
    const tiny = f.page.locator('[data-testid=card-file]', { hasText: 'TINY.wav' });
    await tiny.locator('[data-testid=card-file-download]').click();
    const dl = await f.calls.waitFor('download_recorder_sd_file');
    const got = await dl.answer;
    assert.equal(got.ok, true, JSON.stringify(got));
    assert.ok(got.value.raw_bytes < 512, 'small enough to round to 0 KB');
    await f.waitText('toast', 'Downloaded TINY.wav: 1 KB from the card, 1 KB WAV');
    const rec = f.page.locator('[data-testid=card-file]', { hasText: 'REC_0001.pelk' });
    await rec.locator('[data-testid=card-file-download]').click();
    const dl2 = await f.calls.waitFor('download_recorder_sd_file', (a) => a.name === 'REC_0001.pelk');
    const got2 = (await dl2.answer).value;
    await f.waitText('toast', `Downloaded REC_0001.pelk: ${Math.round(got2.raw_bytes / 1024)} KB from the card, ${Math.round(got2.wav_bytes / 1024)} KB WAV`);
    assert.ok(existsSync(got2.saved_wav_path));

    // Delete from the clock only after confirming; the list is reloaded.
    f.answerDialogs = 'dismiss';
    const clockRec = f.page.locator('[data-testid=clock-recording]', { hasText: 'TINY.wav' });
    await clockRec.locator('[data-testid=clock-recording-delete]').click();
    await until(() => f.dialogs.some((d) => d.includes('TINY.wav')));
    assert.equal(count('delete_clock_recording'), 0);
    f.answerDialogs = 'accept';
    await clockRec.locator('[data-testid=clock-recording-delete]').click();
    const del = await f.calls.waitFor('delete_clock_recording');
    assert.deepEqual(del.args, { name: 'TINY.wav' });
    await f.page.waitForFunction(() => ![...document.querySelectorAll('[data-testid=clock-recording-name]')].some((e) => e.textContent === 'TINY.wav'), null, { timeout: 30000 });

    // Recorder speech settings: the key only when typed; the desktop's recognition address pushed.
    await f.page.waitForFunction(() => document.querySelector('[data-testid=recorder-asr-language]')?.value === 'zh-CN', null, { timeout: 30000 });
    assert.equal(await f.page.inputValue('[data-testid=recorder-asr-model]'), 'whisper-1');
    // The first save is held on its way until a key is typed: that key is kept for the next save.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const hold = async (route) => {
      if (route.request().postDataJSON()?.cmd === 'save_recorder_asr_config') await held;
      await route.continue();
    };
    await f.page.route('**/invoke', hold);
    await f.page.click('[data-testid=recorder-asr-save]');
    const save1 = await f.calls.waitFor('save_recorder_asr_config');
    assert.deepEqual(save1.args.config, { enabled: true, local_url: '', cloud_url: '', model: 'whisper-1', language: 'zh-CN' });
    await f.page.fill('[data-testid=recorder-asr-key]', 'sk-recorder');
    release();
    await f.waitText('toast', 'Recorder recognition settings saved');
    await f.page.unroute('**/invoke', hold);
    assert.equal(await f.page.inputValue('[data-testid=recorder-asr-key]'), 'sk-recorder');
    await f.page.click('[data-testid=recorder-asr-save]');
    const save2 = await f.calls.waitFor('save_recorder_asr_config', (a) => 'cloud_api_key' in a.config);
    assert.equal(save2.args.config.cloud_api_key, 'sk-recorder');
    // Cleared once saved, so the next save keeps the stored key.
    await f.page.waitForFunction(() => document.querySelector('[data-testid=recorder-asr-key]')?.value === '', null, { timeout: 30000 });
    await f.page.click('[data-testid=recorder-asr-push]');
    const lanStatus = await f.calls.waitFor('get_lan_realtime_status_cmd');
    const endpoint = (await lanStatus.answer).value.asr_endpoint_url;
    assert.match(endpoint, /^http:\/\/.+\/v1\/audio\/transcriptions$/);
    const pushed = await f.calls.waitFor('save_recorder_asr_config', (a) => a.config.local_url === endpoint);
    assert.equal('cloud_api_key' in pushed.args.config, false);
    await f.waitText('toast', 'Recorder recognition settings saved');

    // A local model from the loopback repository, then deleted.
    await f.page.click('[data-testid=model-download-base]');
    const mdl = await f.calls.waitFor('download_local_asr_model');
    assert.deepEqual(mdl.args, { modelId: 'base' });
    const saved = await mdl.answer;
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await f.waitTextPaths('toast', `Model downloaded (1.5 MB): ${saved.value.saved_path}`, [saved.value.saved_path]);
    assert.deepEqual(models.asked, ['/models/ggml-base.bin']);
    assert.deepEqual(readFileSync(saved.value.saved_path), model);
    await f.page.waitForSelector('[data-testid=model-base][data-installed=true]', { timeout: 30000 });
    await f.page.click('[data-testid=model-delete-base]');
    await f.calls.waitFor('delete_local_asr_model');
    await f.page.waitForSelector('[data-testid=model-base][data-installed=false]', { timeout: 30000 });
    assert.equal(existsSync(saved.value.saved_path), false);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
    await models.close();
  }
});

test('screenshots of the system page: light, dark and zh-CN', async () => {
  const f = await openSystem();
  try {
    await f.backend.clock.ask('recording REC_0001.pelk pelk 16000 2 440 hello');
    await f.backend.clock.ask('wifi on');
    await f.waitText('connection-badge', 'USB + Wi-Fi');
    await f.page.setViewportSize({ width: 1240, height: 5600 });
    await f.page.click('[data-testid=clock-recordings-reload]');
    await f.page.click('[data-testid=card-reload]');
    await f.page.waitForSelector('[data-testid=clock-recording]');
    await f.page.waitForSelector('[data-testid=card-file]');
    await f.page.waitForSelector('[data-testid=tool-set_alarm]');
    await f.page.waitForSelector('[data-testid=agent-hooks-claude]');
    await f.page.click('[data-testid=sys-diagnostics] summary');
    // A rule-based note (no transcript, so no model is asked) shows the mind map.
    await f.page.click('[data-testid=notes-generate]');
    await f.page.waitForSelector('[data-testid=notes-mindmap] svg');
    const height = await f.page.evaluate(() => document.querySelector('[data-testid=system-page]').scrollHeight);
    await f.page.setViewportSize({ width: 1240, height: Math.max(5600, height + 200) });
    await f.page.evaluate(() => document.querySelectorAll('.vtl-main, .vtl-page').forEach((e) => e.scrollTo(0, 0)));
    await f.page.screenshot({ path: screenshotPath('system-light.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.waitForFunction(() => document.documentElement.getAttribute('data-vtl-mode') === 'dark');
    await f.page.screenshot({ path: screenshotPath('system-dark.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.click('[data-testid=ui-lang-zh-CN]');
    await f.waitText('page-title', '系统与连接');
    await f.page.screenshot({ path: screenshotPath('system-zh-CN.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
