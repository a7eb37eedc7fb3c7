// The pages tell the truth, in Chromium against the real backend and the
// clock simulator (see backend.mjs): a clock that turns a request down inside
// a normal answer is a failure on every page, a clock that is gone disables
// what needs it, a bridge that goes away is said without a click, and a
// success headline is the page's own sentence.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openHome as openHomeIn, setRange, until, watchControl } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';
import { nextToast as nextToastOn, recordToasts, toastsSoFar } from './toasts.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const openHome = (options = {}) => openHomeIn(browser, options);

async function goTo(f, page) {
  await f.page.click(`[data-page=${page}]`);
  await f.page.waitForSelector(`[data-testid=${page}-page]`);
}

const nextToast = (f, act) => nextToastOn(f.page, act);

test('a clock that turns a request down inside a normal answer is a failure on every page', async () => {
  const f = await openHome();
  try {
    await recordToasts(f.page);
    const decline = (action) => f.backend.clock.ask(`mcp-decline ${action} request_rejected`);
    const rows = [
      {
        name: 'scene Preview (tts_play)',
        page: 'persona',
        setup: async () => {
          await decline('tts_play');
          await f.page.selectOption('[data-testid=studio-on_confirm_mode]', 'chime');
        },
        act: () => f.page.click('[data-testid=studio-preview-confirm]'),
        cmd: 'preview_audio_scene_cmd',
      },
      {
        name: 'persona chime button (chime)',
        page: 'persona',
        setup: () => decline('chime'),
        act: () => f.page.click('[data-testid=chime-confirm]'),
        cmd: 'play_clock_chime',
      },
      {
        name: 'chimes-panel volume (set_config)',
        page: 'persona',
        setup: () => decline('set_config'),
        act: () => f.page.locator('[data-testid=chimes-volume]').evaluate((el) => {
          el.value = '40';
          el.dispatchEvent(new Event('change', { bubbles: true }));
        }),
        cmd: 'set_clock_audio',
      },
      {
        name: 'Home, Mute (set_config)',
        page: 'home',
        act: () => f.page.click('[data-testid=home-mute]'),
        cmd: 'set_clock_audio',
      },
      {
        // The time travels in the persona push; the language step before it is not examined.
        name: 'System, Sync time (set_persona)',
        page: 'system',
        setup: () => decline('set_persona'),
        act: () => f.page.click('[data-testid=time-sync]'),
        cmd: 'sync_clock_time',
      },
      {
        // Over the LAN alone: the restart is a POST the clock answers 200 {"ok": false}.
        name: 'Restart over the LAN (/api/reboot)',
        page: 'system',
        setup: async () => {
          await f.backend.clock.ask('wifi on');
          await f.backend.unplugClock();
          await f.waitText('connection-badge', 'Wi-Fi');
          await f.backend.clock.ask('lan-decline /api/reboot request_rejected');
        },
        act: () => f.page.click('[data-testid=power-reboot]'),
        cmd: 'device_power_control',
      },
    ];
    for (const row of rows) {
      await goTo(f, row.page);
      await row.setup?.();
      const calls = f.calls.calls.filter((c) => c.cmd === row.cmd).length;
      const toast = await nextToast(f, row.act);
      // The request reached the clock and came back answered; the page says it failed, in words.
      const call = f.calls.calls.filter((c) => c.cmd === row.cmd)[calls];
      assert.ok(call, `${row.name}: no ${row.cmd} call`);
      await call.answer;
      assert.equal(toast.error, true, `${row.name}: ${JSON.stringify(toast)}`);
      assert.equal(toast.headline, 'The clock turned the request down. ', `${row.name}: ${JSON.stringify(toast)}`);
      assert.match(toast.details, /rejected/, row.name);
    }
    // Each refused request reached the clock.
    const log = await f.backend.clockMcpLog();
    for (const action of ['set_config', 'chime', 'tts_play', 'set_persona']) assert.ok(log.some((r) => r.action === action), action);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

// Every control of a page that is enabled while the clock is gone; named by
// its test id, else its accessible label, else its text.
function enabledControls(page, root) {
  return page.$$eval(`[data-testid=${root}] :is(button, input, select, textarea)`, (els) =>
    els
      .filter((el) => !el.disabled && el.type !== 'hidden' && el.getClientRects().length > 0)
      .map((el) => el.dataset.testid || el.getAttribute('aria-label') || el.labels?.[0]?.textContent.trim() || el.textContent.trim() || el.outerHTML.slice(0, 60))
      .filter((name, i, all) => all.indexOf(name) === i)
      .sort(),
  );
}

// What stays enabled without the clock, and why. Each name is a control
// that does not reach the clock, or says what it does instead.
const words = (text) => text.trim().split(/\s+/);
const OFFLINE_EXCEPTIONS = {
  // The assistant and its settings (the cloud or a local brain); the note card's fields.
  // (Send waits for a message.)
  home: words(`home-mode home-composer home-ptt home-speak home-dispatch home-auto-summarize home-auto-speak
    home-half home-full home-auto-cards home-card-agent home-card-repo home-card-risk home-card-summary`),
  persona: words(`
    fold-ps-companion fold-ps-ai fold-ps-studio fold-ps-chimes
    companion-nova companion-duck companion-neko companion-bmo companion-fox companion-panda companion-custom
    edit-nickname edit-greeting edit-prompt edit-partner edit-important-only edit-save voice-preview
    skill-ai_summary_confirm skill-terminal_dispatch skill-alarm_pomodoro skill-daily_briefing skill-memo_intercom skill-smart_desk_iot
    name-en name-zh-CN name-zh-TW name-ja name-ko name-es name-fr name-de
    binding-role_claude binding-role_codex binding-role_antigravity
    avatar-file avatar-zoom avatar-offsetX avatar-offsetY
    ai-service model-endpoint model-name model-check role-name role-personality role-speaking_style role-save
    studio-save studio-muted studio-volume studio-voice-lang studio-mechanical studio-engine studio-system-voice
    studio-audition-local studio-cloud-voice studio-voices-refresh studio-audition-cloud
    studio-on_done_mode studio-preview-done studio-on_confirm_mode studio-preview-confirm studio-on_notify_mode studio-preview-notify
    studio-stream-tts studio-chime-first studio-confirm-sound studio-poetic studio-poetic-clear
    studio-preset-0 studio-preset-1 studio-preset-2 studio-preset-3 studio-preset-4 studio-preset-5 studio-preset-6 studio-preset-7
    studio-confirm-text studio-notify-text
    clone-select clone-name clone-provider clone-record clone-file clone-submit
    clip-sample-arcade clip-sample-rock clip-file signature-select signature-generate signature-preview sfx-prompt sfx-seconds
    chime-done chime-confirm chime-critical chime-jinglet chime-click chimes-speak-text
    realtime-enabled realtime-brain realtime-test realtime-copy speech-permission speech-locale dev-speak-text dev-audition`),
  // The save keeps the configuration here until the clock is back; the knob simulator is the page's own.
  hardware: words(`hw-save hw-ui-lang hw-brightness hw-time-format hw-tz hw-tz-auto hw-knob-mode hw-knob-invert hw-knob-expand
    knob-ccw knob-press knob-cw knob-back knob-menu`),
  system: words(`
    fold-sys-language fold-sys-agents fold-sys-actions fold-sys-engines fold-sys-wifi fold-sys-update fold-sys-slots
    fold-sys-transport fold-sys-power fold-sys-tools fold-sys-clock-recordings fold-sys-card fold-sys-recorder-asr
    fold-sys-notes fold-sys-models
    ui-lang-en ui-lang-zh-CN ui-lang-zh-TW ui-lang-system
    agents-detect agents-connect agent-select-claude agent-connect-claude agent-select-codex agent-connect-codex
    agent-select-antigravity agent-connect-antigravity
    auto-chime auto-tts auto-inject terminal-target
    asr-mode tts-mode cloud-asr-provider cloud-tts-provider cloud-fallback whisper-base-url whisper-api-key whisper-model
    whisper-fallback openai-tts-base-url openai-tts-api-key openai-tts-model openai-tts-voice
    wifi-ssid wifi-pass wifi-ota-base firmware-url transport-mode usb-port clock-url
    tools-reload tool-enabled-set_alarm tool-enabled-list_alarms tool-enabled-set_timer tool-enabled-read_environment
    tool-enabled-set_volume tool-enabled-set_brightness tool-enabled-start_recording tool-enabled-stop_recording
    recorder-asr-enabled recorder-asr-local recorder-asr-cloud recorder-asr-model recorder-asr-language recorder-asr-key
    notes-export-dir notes-webhook-url notes-webhook-token notes-pipeline-save notes-recording notes-template
    notes-transcript notes-generate
    model-download-small-q5_1 model-download-base model-download-large-v3-turbo-q5_0`),
};

test('offline, every control that needs the clock is off with the reason beside it; the rest is a known list', async () => {
  const f = await openHome();
  try {
    await f.page.waitForSelector('[data-testid=home-mirror][data-substitute=false]', { timeout: 30000 });
    assert.equal(await f.page.locator('[data-testid=home-mirror-stale]').count(), 0);
    // The knob and the side buttons are drawn controls: off must look off, not only stop answering.
    const looks = () => f.page.$$eval('[data-testid=home-knob], [data-testid=home-left]', (els) => els.map((el) => `${getComputedStyle(el).opacity} ${getComputedStyle(el).borderStyle}`));
    const onLooks = await looks();
    await f.backend.unplugClock();
    await f.backend.clock.ask('lan-stop');
    await f.waitText('connection-badge', 'Waiting for clock');
    // The last real picture stays, marked; what cannot be known says so.
    assert.match(await f.text('home-mirror-stale'), /^Clock offline: last picture at \d\d:\d\d$/);
    assert.equal(await f.text('device-env'), 'Unknown while offline');
    const offLooks = await looks();
    for (const i of [0, 1]) assert.notEqual(offLooks[i], onLooks[i], `${['knob', 'left button'][i]} looks the same off: ${offLooks[i]}`);
    await f.page.click('[data-testid=refresh]');
    await f.waitText('toast-sentence', 'Still no clock: plug it in or check its Wi-Fi');
    for (const [page, allowed] of Object.entries(OFFLINE_EXCEPTIONS)) {
      await goTo(f, page);
      // Panels that load (the cloud's voices, the clock's tools) draw their controls late.
      const want = JSON.stringify([...allowed].sort());
      await until(async () => JSON.stringify(await enabledControls(f.page, `${page}-page`)) === want, 15000);
      assert.deepEqual(await enabledControls(f.page, `${page}-page`), [...allowed].sort(), page);
    }
    // Beside what is off, why; the workshop keeps its actions and says so.
    await goTo(f, 'home');
    assert.equal(await f.text('home-volume-offline'), 'Needs the clock, which is offline');
    await goTo(f, 'workshop');
    assert.match(await f.text('ws-offline'), /offline/);
    await goTo(f, 'system');
    assert.equal(await f.text('fw-current'), 'Firmware unknown while offline');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the banner says the app is gone, without a click, once the bridge stops', async () => {
  const f = await openHome();
  try {
    assert.equal(await f.page.locator('[data-testid=connection-lost]').count(), 0);
    await f.backend.desktop.stop();
    await f.page.waitForSelector('[data-testid=connection-lost]', { timeout: 30000 });
    assert.match(await f.text('connection-lost'), /lost its connection to the app/);
    // What the browser logs meanwhile is its own note of the refused socket, never a page error.
    for (const p of f.problems) assert.match(p, /WebSocket connection to .*\/events.* failed|ERR_CONNECTION_REFUSED/, p);
  } finally {
    await f.close();
  }
});

test('the actions that only greyed out say that they run: Sync time, a chime, a clock tool, Save and connect', async () => {
  const f = await openHome();
  try {
    await recordToasts(f.page);
    const runs = async (page, id, busyText) => {
      await goTo(f, page);
      await f.page.waitForSelector(`[data-testid=${id}]:not([disabled])`, { timeout: 30000 });
      const idle = await f.page.textContent(`[data-testid=${id}]`);
      const seen = await watchControl(f.page, id);
      await nextToast(f, () => f.page.click(`[data-testid=${id}]`));
      await f.page.waitForSelector(`[data-testid=${id}]:not([disabled])`, { timeout: 30000 });
      assert.ok((await seen()).some(([disabled, text]) => disabled && text === busyText), `${id}: ${JSON.stringify(await seen())}`);
      assert.equal(await f.page.textContent(`[data-testid=${id}]`), idle, id);
    };
    await runs('system', 'time-sync', 'Syncing…');
    await runs('system', 'tool-run-set_volume', 'Running…');
    await runs('persona', 'chime-confirm', 'Playing…');
    await runs('system', 'wifi-save-connect', 'Saving…');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

const CJK = /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uff00-\uffef]/;
const BACKEND_TOKENS = /B64_MCP|usb_|http_err/;

test("a success headline is the page's sentence in English with the route; the backend's words only under Details", async () => {
  const f = await openHome();
  try {
    await recordToasts(f.page);
    const done = async (what, act) => {
      const toast = await nextToast(f, act);
      assert.equal(toast.error, false, `${what}: ${JSON.stringify(toast)}`);
      return toast;
    };
    // The companion page: a card, the greeting, petting, the mute.
    await f.page.waitForSelector('[data-testid=home-card-send]:not([disabled])');
    const card = await done('card', () => f.page.click('[data-testid=home-card-send]'));
    assert.equal(card.headline, 'Card shown on the clock (USB)');
    assert.match(card.details, /B RLE/);
    await done('greeting', () => f.page.click('[data-testid=home-greeting]'));
    await done('pet', () => f.page.click('[data-testid=home-pet]'));
    await done('mute', () => f.page.click('[data-testid=home-mute]'));
    await done('volume', () => setRange(f.page, 'home-volume', 60).then(() => f.page.locator('[data-testid=home-volume]').dispatchEvent('pointerup')));

    // The persona page: a chime, a scene heard on the clock.
    await goTo(f, 'persona');
    await done('chime', () => f.page.click('[data-testid=chime-confirm]'));
    await f.page.selectOption('[data-testid=studio-on_confirm_mode]', 'chime');
    const scene = await done('scene', () => f.page.click('[data-testid=studio-preview-confirm]'));
    assert.equal(scene.headline, 'Preview played on the clock: When a decision waits');

    // The system page: time, Wi-Fi, a restart into download mode, a tool.
    await goTo(f, 'system');
    const time = await done('time', () => f.page.click('[data-testid=time-sync]'));
    assert.equal(time.headline, 'Time synced (USB)');
    assert.match(time.details, /B64_MCP/);
    await done('wifi', () => f.page.click('[data-testid=wifi-save]'));
    const power = await done('download mode', () => f.page.click('[data-testid=power-usb-download]'));
    assert.equal(power.headline, 'Restart into USB download mode sent to the clock (USB)');
    await f.page.waitForSelector('[data-testid=tool-run-set_volume]:not([disabled])', { timeout: 30000 });
    await done('tool', () => f.page.click('[data-testid=tool-run-set_volume]'));

    const successes = (await toastsSoFar(f.page)).filter((t) => !t.error);
    assert.ok(successes.length >= 10, JSON.stringify(successes));
    for (const t of successes) {
      assert.doesNotMatch(t.headline, CJK, t.headline);
      assert.doesNotMatch(t.headline, BACKEND_TOKENS, t.headline);
    }
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
