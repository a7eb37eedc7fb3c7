// The firmware workshop in Chromium against the real backend: the simulated
// clock on USB with its LAN face (macro deck, order ticker, recorder card),
// the fake cloud's recognition for the minutes, and a logging clipboard and
// opener first on the backend's PATH (see backend.mjs).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { clockLookedFor, goTo, openAppThen, routeName, until } from './app_page.mjs';
import { launchBrowser, screenshotPath } from './browser.mjs';

const HOSTILE_NAME = '<img src=x onerror=window.__pwned=1>.wav';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The minutes come from the fake cloud's recognition and the rule-based
// summary: the local model's address is a closed loopback port.
const SETTINGS = {
  language: 'en',
  active_device_sku: 'orb-4',
  asr_mode: 'vantrel_cloud',
  cloud_fallback_to_local: false,
  ollama_base_url: 'http://127.0.0.1:9',
};

function openWorkshop() {
  return openAppThen(browser, { settings: SETTINGS, fakeTools: true }, async (f) => {
    await clockLookedFor(f);
    await goTo(f, 'workshop');
  });
}

async function waitToast(f, expected) {
  await f.page.waitForFunction((text) => document.querySelector('[data-testid=toast]')?.textContent === text, expected, { timeout: 30000 });
}

async function answerOf(call) {
  const answer = await call.answer;
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

test('the macro deck read from and saved to the simulated clock, merged over the defaults', async () => {
  const f = await openWorkshop();
  try {
    const clock = f.backend.clockBase;
    // Over USB only, the page follows the clock_url setting: the clock's LAN face.
    assert.equal(await f.page.inputValue('[data-testid=ws-address]'), clock);
    assert.equal(await f.page.getAttribute('[data-testid=ws-address-mode]', 'data-following'), 'true');

    await f.backend.clock.ask(`macros-set ${JSON.stringify([
      { slot: 0, label: 'Talk', action: 'dictate', keys: 'F13' },
      { slot: 2, label: 'Ship', action: 'command', keys: 'git push' },
    ])}`);
    await f.page.click('[data-testid=ws-macros-read]');
    const read = await f.calls.waitFor('keyloft_fetch_macros');
    assert.equal(read.args.deviceUrl, clock);
    await answerOf(read);
    await waitToast(f, `Macros read from ${clock}`);
    assert.equal(await f.page.inputValue('[data-testid=ws-macro-label-0]'), 'Talk');
    assert.equal(await f.page.inputValue('[data-testid=ws-macro-keys-2]'), 'git push');
    assert.equal(await f.page.inputValue('[data-testid=ws-macro-action-2]'), 'command');
    // Slots the clock did not name keep their defaults.
    assert.equal(await f.page.inputValue('[data-testid=ws-macro-label-1]'), 'Copy');
    assert.equal(await f.page.inputValue('[data-testid=ws-macro-keys-5]'), 'CMD+SHIFT+4');

    await f.page.fill('[data-testid=ws-macro-keys-3]', 'CTRL+Z');
    await f.page.selectOption('[data-testid=ws-macro-action-4]', 'noop');
    await f.page.click('[data-testid=ws-macros-save]');
    const save = await f.calls.waitFor('keyloft_save_macros');
    assert.equal(save.args.deviceUrl, clock);
    assert.equal(save.args.macros.length, 6);
    await answerOf(save);
    await waitToast(f, `Macros saved to ${clock}`);
    const stored = JSON.parse(await f.backend.clock.ask('macros'));
    assert.deepEqual(
      stored.map((m) => [m.slot, m.label, m.action, m.keys]),
      [
        [0, 'Talk', 'dictate', 'F13'],
        [1, 'Copy', 'hotkey', 'CMD+C'],
        [2, 'Ship', 'command', 'git push'],
        [3, 'Undo', 'hotkey', 'CTRL+Z'],
        [4, 'Palette', 'noop', 'CMD+SHIFT+P'],
        [5, 'Capture', 'hotkey', 'CMD+SHIFT+4'],
      ],
    );

    // An edited address is used as typed; a failure is toasted with its action.
    await f.page.fill('[data-testid=ws-address]', 'http://127.0.0.1:9');
    assert.equal(await f.page.getAttribute('[data-testid=ws-address-mode]', 'data-following'), 'false');
    await f.page.click('[data-testid=ws-macros-read]');
    const refused = await f.calls.waitFor('keyloft_fetch_macros', (a) => a.deviceUrl === 'http://127.0.0.1:9');
    assert.equal((await refused.answer).ok, false);
    // Nothing answers there: the reason in words first, what failed below it, the backend's text under Details.
    await f.waitText('toast-sentence', 'The clock did not answer over the network. ');
    assert.equal(await f.text('toast-detail'), 'Could not read the macros');
    assert.notEqual(await f.text('toast-details-text'), '');
    // An empty field is sent as null: the backend then picks the clock itself.
    await f.page.fill('[data-testid=ws-address]', '');
    await f.page.click('[data-testid=ws-macros-read]');
    const empty = await f.calls.waitFor('keyloft_fetch_macros', (a) => a.deviceUrl === null);
    await answerOf(empty);
    await f.page.click('[data-testid=ws-address-restore]');
    assert.equal(await f.page.inputValue('[data-testid=ws-address]'), clock);

    // Reset: the defaults again; untouched, they follow the UI language.
    await f.page.click('[data-testid=ws-macros-reset]');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=ws-macro-label-0]')?.value === 'Dictate');
    await f.page.selectOption('[data-testid=language]', 'zh-TW');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=ws-macro-label-1]')?.value === '複製', null, { timeout: 30000 });

    // Paste at the cursor is a setting.
    await f.page.check('[data-testid=ws-paste]');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.paste_to_frontmost_cursor === true);
    assert.ok(await until(() => f.backend.settings().paste_to_frontmost_cursor === true), 'the settings file never had the change');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a recording transcribed and summarised, its minutes copied, folders opened, a delete only after confirming', async () => {
  const f = await openWorkshop();
  try {
    await f.invoke('cloud_login_demo');
    await f.backend.clock.ask('recording REC_0001.wav wav 16000 3 440');
    await f.backend.clock.ask('recording REC_0002.pelk pelk 16000 2 330');
    await f.backend.clock.ask('bookmarks REC_0001.wav 0.4 1.5 2.99');
    await f.page.click('[data-testid=ws-rec-fetch]');
    await answerOf(await f.calls.waitFor('recorder_list_files'));
    await waitToast(f, 'Recordings on the clock: 2');
    assert.deepEqual(await f.page.locator('[data-testid=ws-rec-name]').allTextContents(), ['REC_0001.wav', 'REC_0002.pelk']);

    const row = (name) => f.page.locator(`[data-testid=ws-rec-row][data-name="${name}"]`);
    // Bookmarks as a count and whole seconds.
    assert.equal(await row('REC_0001.wav').locator('[data-testid=ws-rec-bookmarks]').textContent(), 'Bookmarks (3): 0 s, 1 s, 2 s');
    assert.equal(await row('REC_0002.pelk').locator('[data-testid=ws-rec-bookmarks]').textContent(), 'No bookmarks');
    await row('REC_0001.wav').locator('[data-testid=ws-rec-transcribe]').click();
    // One at a time: every recording's buttons wait while it runs.
    assert.equal(await row('REC_0002.pelk').locator('[data-testid=ws-rec-transcribe]').isDisabled(), true);
    const run = await f.calls.waitFor('recorder_transcribe_and_summarize');
    assert.deepEqual(run.args, { deviceUrl: f.backend.clockBase, fileName: 'REC_0001.wav', useCloudLlm: false });
    const minutes = await answerOf(run);
    assert.equal(minutes.saved_md_path, join(f.backend.home, '.vantrel', 'minutes', 'REC_0001.md'));
    assert.ok(existsSync(minutes.saved_md_path));
    await f.waitTextPaths('toast', `Minutes saved to ${minutes.saved_md_path}`, [minutes.saved_md_path]);
    assert.equal(await f.text('ws-minutes-path'), minutes.saved_md_path);
    assert.equal(await f.text('ws-minutes-text'), minutes.markdown_summary);
    assert.match(minutes.transcript, /hello from the cloud/);
    assert.equal(await row('REC_0002.pelk').locator('[data-testid=ws-rec-transcribe]').isDisabled(), false);

    await f.page.click('[data-testid=ws-minutes-copy]');
    await waitToast(f, 'Minutes copied');
    assert.equal(f.backend.tools.clipboard(), minutes.markdown_summary.trim());
    assert.equal(readFileSync(minutes.saved_md_path, 'utf8'), minutes.markdown_summary);

    await f.page.click('[data-testid=ws-open-minutes]');
    const minutesDir = join(f.backend.home, '.vantrel', 'minutes');
    await f.waitTextPaths('toast', `Opened ${minutesDir}`, [minutesDir]);
    await f.page.click('[data-testid=ws-open-recordings]');
    await f.waitTextPaths('toast', `Opened ${join(f.backend.home, '.vantrel', 'recordings')}`, [join(f.backend.home, '.vantrel', 'recordings')]);
    // The opener is reaped in the background: its log may come a little later.
    await until(() => f.backend.tools.opened().length >= 2);
    assert.deepEqual(f.backend.tools.opened(), [minutesDir, join(f.backend.home, '.vantrel', 'recordings')]);

    // Delete: nothing is asked of the clock before the confirmation, nor after a cancel.
    await row('REC_0002.pelk').locator('[data-testid=ws-rec-delete]').click();
    assert.equal(await f.text('ws-delete-question'), 'Delete REC_0002.pelk from the clock?');
    await f.page.click('[data-testid=ws-delete-cancel]');
    assert.equal(await f.page.locator('[data-testid=ws-delete-question]').count(), 0);
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'recorder_delete_file').length, 0);
    await row('REC_0002.pelk').locator('[data-testid=ws-rec-delete]').click();
    await f.page.click('[data-testid=ws-delete-confirm]');
    const del = await f.calls.waitFor('recorder_delete_file');
    assert.deepEqual(del.args, { deviceUrl: f.backend.clockBase, fileName: 'REC_0002.pelk' });
    await answerOf(del);
    await waitToast(f, 'Deleted REC_0002.pelk');
    assert.deepEqual(await f.page.locator('[data-testid=ws-rec-name]').allTextContents(), ['REC_0001.wav']);
    const left = await f.invoke('recorder_list_files', { deviceUrl: f.backend.clockBase });
    assert.deepEqual(left.files.map((x) => x.name), ['REC_0001.wav']);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test("the test order's toast, and a recording name with markup shown as text", async () => {
  const f = await openWorkshop();
  try {
    await f.page.fill('[data-testid=ws-order-amount]', '$5.00');
    await f.page.click('[data-testid=ws-order-send]');
    const order = await f.calls.waitFor('trigger_tillbeam_test_webhook');
    assert.deepEqual(order.args, { deviceUrl: f.backend.clockBase, amount: '$5.00', currency: 'USD', label: 'Vantrel Store · Test Order' });
    const answer = await answerOf(order);
    assert.equal(answer.detail, 'Tillbeam test webhook sent ($5.00 · Vantrel Store · Test Order)');
    await f.waitText('toast-sentence', `Test order sent to the clock (${routeName(answer.via)})`);
    assert.equal(await f.text('toast-details-text'), 'Tillbeam test webhook sent ($5.00 · Vantrel Store · Test Order)');
    assert.equal(await f.text('ws-order-detail'), 'Jinglet! Tillbeam test webhook sent ($5.00 · Vantrel Store · Test Order)');
    const orders = JSON.parse(await f.backend.clock.ask('ticker-orders'));
    assert.equal(orders.length, 1);
    assert.equal(orders[0].label, 'Vantrel Store · Test Order');

    await f.backend.clock.ask(`recording ${JSON.stringify(HOSTILE_NAME)} wav 16000 1 440`);
    await f.page.click('[data-testid=ws-rec-fetch]');
    await answerOf(await f.calls.waitFor('recorder_list_files'));
    const row = f.page.locator('[data-testid=ws-rec-row]');
    await row.first().waitFor();
    assert.equal(await row.locator('[data-testid=ws-rec-name]').textContent(), HOSTILE_NAME);
    await row.locator('[data-testid=ws-rec-delete]').click();
    assert.equal(await f.text('ws-delete-question'), `Delete ${HOSTILE_NAME} from the clock?`);
    assert.equal(await f.page.locator('[data-testid=workshop-page] img').count(), 0);
    assert.equal(await f.page.evaluate(() => window.__pwned), undefined);
    await f.page.click('[data-testid=ws-delete-cancel]');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('screenshots of the workshop page: light, dark and zh-CN', async () => {
  const f = await openWorkshop();
  try {
    await f.invoke('cloud_login_demo');
    await f.backend.clock.ask('recording REC_0001.wav wav 16000 2 440');
    await f.page.setViewportSize({ width: 1240, height: 2400 });
    await f.page.click('[data-testid=ws-rec-fetch]');
    await f.page.waitForSelector('[data-testid=ws-rec-row]');
    await f.page.click('[data-testid=ws-rec-transcribe]');
    await f.page.waitForSelector('[data-testid=ws-minutes]', { timeout: 60000 });
    await f.page.screenshot({ path: screenshotPath('workshop-light.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.waitForFunction(() => document.documentElement.getAttribute('data-vtl-mode') === 'dark');
    await f.page.screenshot({ path: screenshotPath('workshop-dark.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.selectOption('[data-testid=language]', 'zh-CN');
    await f.waitText('page-title', '固件工坊');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=ws-macro-label-0]')?.value === '听写');
    await f.page.screenshot({ path: screenshotPath('workshop-zh-CN.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
