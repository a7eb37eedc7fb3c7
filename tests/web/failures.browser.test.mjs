// What the pages say when something fails, in Chromium against the real
// backend, the clock simulator and the fake cloud (see backend.mjs): a level
// the clock turned down is not kept anywhere, a note whose webhook failed says
// so, a failure names what failed (the clock only when the clock was asked),
// and no failure shows the backend's own text outside "Details".
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goTo, openAppThen, setRange, until, watchAttribute } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';
import { openPersona } from './persona_page.mjs';
import { assertPageWords, nextToast, recordToasts, toastsSoFar } from './toasts.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A port on 127.0.0.1 where nothing listens (the discard port): every connection is refused. */
const NOWHERE = 'http://127.0.0.1:9';

/** A range input set and released, as the chimes panel hears it. */
function changeRange(page, testid, value) {
  return page.locator(`[data-testid=${testid}]`).evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

/** The level the chimes panel and the Sound studio show. */
function shownLevels(page) {
  return page.evaluate(() => {
    const el = (id) => document.querySelector(`[data-testid=${id}]`);
    return { chimesVolume: el('chimes-volume').value, chimesMuted: el('chimes-muted').checked, studioVolume: el('studio-volume').value, studioMuted: el('studio-muted').checked };
  });
}

test('a level the clock turned down goes back to the clock\'s on every page, and "Save sounds" leaves its mute alone', async () => {
  const f = await openPersona(browser);
  try {
    await f.page.waitForSelector('[data-testid=chimes-muted]:not([disabled])');
    await recordToasts(f.page);
    const clockLevel = await shownLevels(f.page);
    assert.equal(clockLevel.chimesMuted, false);
    assert.deepEqual([clockLevel.chimesVolume, clockLevel.chimesMuted], [clockLevel.studioVolume, clockLevel.studioMuted]);
    await f.backend.clock.ask('mcp-decline set_config busy');
    // A level goes to the clock at once, not with "Save sounds": moved and put back, it is no unsaved change.
    assert.equal(await f.page.getAttribute('[data-testid=studio-save]', 'data-dirty'), 'false');
    const dirty = await watchAttribute(f.page, 'studio-save', 'data-dirty');
    const rows = [
      { name: 'chimes panel, Muted', act: () => f.page.click('[data-testid=chimes-muted]'), cmd: 'set_clock_audio', sent: { volume: Number(clockLevel.chimesVolume), muted: true } },
      { name: 'chimes panel, volume', act: () => changeRange(f.page, 'chimes-volume', 20), cmd: 'set_clock_audio', sent: { volume: 20, muted: false } },
      { name: 'Sound studio, Muted', act: () => f.page.click('[data-testid=studio-muted]'), cmd: 'set_audio_config', sent: { volume: Number(clockLevel.studioVolume), muted: true, ttsEnabled: true } },
      { name: 'Sound studio, volume', act: () => setRange(f.page, 'studio-volume', 20), cmd: 'set_audio_config', sent: { volume: 20, muted: false, ttsEnabled: true } },
    ];
    for (const row of rows) {
      const before = f.calls.calls.filter((c) => c.cmd === row.cmd).length;
      const toast = await nextToast(f.page, row.act);
      const call = f.calls.calls.filter((c) => c.cmd === row.cmd)[before];
      assert.deepEqual(call?.args, row.sent, row.name);
      await call.answer;
      // The refusal in words, with the clock's own reason word.
      assertPageWords(toast, row.name);
      assert.equal(toast.headline, 'The clock turned the request down: “busy”. ', row.name);
      assert.equal(toast.detail, 'Could not set the clock audio', row.name);
      // Both panels show the clock's level again.
      const back = await until(async () => JSON.stringify(await shownLevels(f.page)) === JSON.stringify(clockLevel));
      assert.ok(back, `${row.name}: ${JSON.stringify(await shownLevels(f.page))}, the clock's ${JSON.stringify(clockLevel)}`);
    }
    // Each refused request reached the clock.
    assert.equal((await f.backend.clockMcpLog()).filter((r) => r.action === 'set_config').length, rows.length);
    assert.deepEqual(await dirty(), ['false']);

    // Elsewhere and on coming back: the clock's level, not a refused one.
    const state = await f.invoke('get_device_state');
    assert.equal(state.muted, false);
    await goTo(f, 'home');
    await f.waitText('home-volume-value', `${state.volume}%`);
    await goTo(f, 'persona');
    await f.page.waitForSelector('[data-testid=chimes-muted]:not([disabled])');
    assert.deepEqual(await shownLevels(f.page), clockLevel);

    // Saving the sounds sends the clock's mute, not the refused one.
    await f.page.selectOption('[data-testid=studio-confirm-sound]', { index: 1 });
    await f.page.click('[data-testid=studio-save]');
    const save = await f.calls.waitFor('device_config_save_with_audio');
    assert.equal(save.args.config.audio.muted, false);
    assert.equal(String(save.args.config.audio.volume_pct), clockLevel.studioVolume);
    assert.equal((await save.answer).ok, true);
    assert.equal(f.deviceConfigFile().audio.muted, false);
    const pushed = (await f.backend.clockMcpLog()).filter((r) => r.action === 'config_set').pop();
    assert.equal(pushed?.config?.audio?.muted, false, JSON.stringify(pushed));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

/** The app on the system page, the clock seen over USB. */
function openSystem(options = {}) {
  return openAppThen(browser, { ...options, env: { VANTREL_LAN_LISTEN_ADDRESS: '127.0.0.1', ...options.env } }, async (f) => {
    await f.waitText('connection-badge', 'USB');
    await goTo(f, 'system');
  });
}

test('a note whose webhook could not be sent: saved, and the failed send said in the page\'s words, in English, Simplified and Traditional Chinese', async () => {
  const f = await openSystem();
  try {
    await f.page.fill('[data-testid=notes-webhook-url]', `${NOWHERE}/hook`);
    await f.page.click('[data-testid=notes-pipeline-save]');
    await (await f.calls.waitFor('save_recorder_pipeline_config')).answer;
    await recordToasts(f.page);
    // [UI language, headline, the details' words around the note's file]
    const rows = [
      ['en', 'Note saved; sending it to the webhook failed', 'Note written by offline_fallback: '],
      ['zh-CN', '笔记已保存；发送到 Webhook 失败', '笔记由 offline_fallback 生成：'],
      ['zh-TW', '筆記已儲存；傳送到 Webhook 失敗', '筆記由 offline_fallback 產生：'],
    ];
    for (const [lang, headline, written] of rows) {
      if (lang !== 'en') {
        await f.page.selectOption('[data-testid=language]', lang);
        await f.page.waitForFunction((l) => document.documentElement.lang === l, lang);
      }
      const before = f.calls.calls.filter((c) => c.cmd === 'generate_recording_note').length;
      const toast = await nextToast(f.page, () => f.page.click('[data-testid=notes-generate]'));
      const note = (await f.calls.calls.filter((c) => c.cmd === 'generate_recording_note')[before].answer).value;
      assert.match(note.webhook_status, /^ERR: /);
      // A failure, in the page's words; the engine, the file and curl's text under Details.
      assertPageWords(toast, lang);
      assert.equal(toast.headline, headline, lang);
      assert.equal(toast.detail, '', lang);
      const file = note.saved_md_path.split('/').pop();
      assert.ok(toast.details.startsWith(`${written}${file} · `), `${lang}: ${toast.details}`);
      assert.ok(toast.details.includes(note.webhook_status), lang);
      // The folder is shown by the file's name in every language, the full path on hover.
      assert.deepEqual(await f.page.$$eval('[data-testid=toast-details-text] .vtl-path', (els) => els.map((e) => [e.textContent, e.title])), [[file, note.saved_md_path]], lang);
    }
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a model download that cannot reach its site names the server, never the clock, with the clock there or gone', async () => {
  const f = await openSystem({ env: { VANTREL_WHISPER_MODELS_URL: `${NOWHERE}/models/` } });
  try {
    await recordToasts(f.page);
    for (const clock of ['there', 'gone']) {
      if (clock === 'gone') {
        await f.backend.unplugClock();
        await f.backend.clock.ask('lan-stop');
        assert.ok(await until(async () => (await f.invoke('get_device_state')).connected === false), 'the clock is still seen');
        await f.page.waitForSelector('[data-testid=time-sync][disabled]', { timeout: 30000 });
      }
      await f.page.waitForSelector('[data-testid=model-download-base]:not([disabled])');
      const toast = await nextToast(f.page, () => f.page.click('[data-testid=model-download-base]'));
      assert.equal((await f.calls.waitFor('download_local_asr_model')).args.modelId, 'base');
      assertPageWords(toast, clock);
      assert.equal(toast.headline, 'The server could not be reached: check the network and the address. ', clock);
      assert.equal(toast.detail, 'Could not download the model', clock);
      assert.doesNotMatch(`${toast.headline}${toast.detail}`, /clock/i, clock);
      assert.notEqual(toast.details, '', clock);
    }
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a walk over failures on every page: each headline and second line is the page\'s own, the backend\'s text only under Details', async () => {
  const f = await openAppThen(browser, { env: { VANTREL_LAN_LISTEN_ADDRESS: '127.0.0.1' } }, async (app) => {
    await app.backend.clock.ask('wifi on');
    await app.waitText('connection-badge', 'USB + Wi-Fi');
  });
  try {
    await recordToasts(f.page);
    const clock = (line) => f.backend.clock.ask(line);
    const rows = [
      { name: 'persona chime', page: 'persona', setup: () => clock('mcp-decline chime busy'), act: '[data-testid=chime-confirm]', headline: 'The clock turned the request down: “busy”. ', detail: 'The chime did not play on the clock' },
      { name: 'System, Sync time', page: 'system', setup: () => clock('mcp-decline set_persona request_rejected'), act: '[data-testid=time-sync]', headline: 'The clock turned the request down. ', detail: 'Could not sync the time' },
      // The clock's HTTP face turns the tool down inside a normal answer.
      { name: "a tool's Run", page: 'system', setup: () => clock('lan-decline /api/v1/tools/exec busy'), act: '[data-testid=tool-run-set_volume]', headline: 'The clock turned the request down: “busy”. ', detail: 'The tool failed' },
      // The cloud's refusal comes as "HTTP 400 [invalid_code]: ..." in its own language.
      {
        name: 'Cloud, voucher',
        page: 'cloud',
        setup: () => f.page.fill('[data-testid=voucher-input]', 'NO-SUCH-CODE'),
        act: '[data-testid=voucher-redeem]',
        headline: 'The code is not valid or has been used: check it, or use another code. ',
        detail: 'Could not redeem the voucher',
      },
    ];
    for (const row of rows) {
      await goTo(f, row.page);
      await row.setup();
      await f.page.waitForSelector(`${row.act}:not([disabled])`, { timeout: 30000 });
      const toast = await nextToast(f.page, () => f.page.click(row.act));
      assertPageWords(toast, row.name);
      assert.deepEqual([toast.headline, toast.detail], [row.headline, row.detail], row.name);
      assert.notEqual(toast.details, '', row.name);
    }
    // Nothing else on the way showed backend text either.
    for (const toast of (await toastsSoFar(f.page)).filter((t) => t.error)) assertPageWords(toast, JSON.stringify(toast));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
