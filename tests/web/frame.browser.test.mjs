// The frame in Chromium against the real backend (see backend.mjs): what the
// page shows follows the simulated clock, and what it saves lands in the
// settings file of the backend's HOME.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openApp, until } from './app_page.mjs';
import { launchBrowser, screenshotPath } from './browser.mjs';

const STARTUP_CALLS = [
  'get_detected_system_locale',
  'get_settings',
  'fetch_cloud_providers',
  'get_character_store',
  'device_config_get',
  'get_device_state',
  'get_voice_history',
  'cloud_refresh_account',
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function openFrame({ clock = false, settings = {} } = {}) {
  return openApp(browser, { settings, fakeClock: clock });
}

test('the start-up calls arrive and the backend answers them', async () => {
  const f = await openFrame();
  try {
    for (const cmd of STARTUP_CALLS) {
      const call = await f.calls.waitFor(cmd);
      const answer = await call.answer;
      assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
    }
    const order = f.calls.calls.map((c) => c.cmd);
    assert.ok(order.indexOf('cloud_refresh_account') > order.indexOf('get_settings'));
    // The settings the page holds are the ones in the backend's file.
    const settings = await (await f.calls.waitFor('get_settings')).answer;
    assert.equal(settings.value.cloud_base_url, f.backend.cloudBase);
    // The account refresh signed in on the fake cloud, and the top bar says so.
    await f.waitText('cloud-badge', 'Demo · 100 credits');
    const paths = (await f.backend.cloudRequests()).map((r) => `${r.method} ${r.path}`);
    assert.ok(paths.includes('GET /api/v1/cloud/providers'), paths.join(', '));
    assert.ok(paths.includes('POST /api/auth/demo-login'), paths.join(', '));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the sidebar card follows tabberly://state from the clock, outside text as text', async () => {
  const f = await openFrame();
  try {
    await f.waitText('connection-badge', 'USB');
    assert.equal(await f.text('device-env'), 'O4', 'no sensor reading: the model');
    await f.backend.clock.ask('env 23.456 41.2');
    await f.waitText('device-env', '23.5°C · 41%');
    await f.backend.clock.ask('env 21.04 38');
    await f.waitText('device-env', '21.0°C · 38%');
    const hostile = '<img src=x onerror="window.__pwned=1">';
    await f.backend.clock.ask(`avatar-name ${hostile}`);
    await f.waitText('companion-name', hostile);
    assert.equal(await f.page.locator('[data-testid=device-card] img').count(), 0);
    assert.equal(await f.page.evaluate(() => window.__pwned), undefined);
    // The clock joins the network: USB and its HTTP face together.
    await f.backend.clock.ask('wifi on');
    await f.waitText('connection-badge', 'USB + Wi-Fi');
    assert.equal(await f.text('device-env'), '21.0°C · 38%');
    // Unplugged: the HTTP face alone.
    await f.backend.unplugClock();
    await f.waitText('connection-badge', 'Wi-Fi');
    await f.backend.clock.ask('env off');
    await f.waitText('device-env', 'O4');
    // Gone from the network too.
    await f.backend.clock.ask('lan-stop');
    await f.waitText('connection-badge', 'Waiting for clock');
    await f.waitText('device-env', 'Unknown while offline');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the theme persists across a reload; screenshots of both themes', async () => {
  const f = await openFrame();
  try {
    const mode = () => f.page.evaluate(() => document.documentElement.getAttribute('data-vtl-mode'));
    assert.equal(await mode(), 'light');
    // The clock's state is in the card when the picture is taken.
    await f.backend.clock.ask('env 22.5 40');
    await f.waitText('device-env', '22.5°C · 40%');
    await f.waitText('connection-badge', 'USB');
    await f.page.screenshot({ path: screenshotPath('frame-light.png') });
    await f.page.click('[data-testid=theme]');
    assert.equal(await mode(), 'dark');
    assert.equal(await f.page.evaluate(() => localStorage.getItem('vantrel_theme_mode')), 'dark');
    await f.page.reload({ waitUntil: 'domcontentloaded' });
    assert.equal(await mode(), 'dark');
    await f.page.waitForSelector('[data-testid=device-card]');
    await f.waitText('device-env', '22.5°C · 40%');
    await f.page.screenshot({ path: screenshotPath('frame-dark.png') });
    // Anything but "dark" or "light" in storage starts light.
    await f.page.evaluate(() => localStorage.setItem('vantrel_theme_mode', 'purple'));
    await f.page.reload({ waitUntil: 'domcontentloaded' });
    assert.equal(await mode(), 'light');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a failure toast stays 10 s after the last one, and its close button ends it', async () => {
  // USB only: over the LAN the capture would succeed.
  const f = await openFrame({ clock: true, settings: { transport_mode: 'usb' } });
  try {
    // The clock answers, but its screen capture comes back damaged: the refresh fails.
    await f.backend.clock.ask('shot-fault');
    const toast = f.page.locator('[data-testid=toast]');
    // Time moves only when the test says so.
    await f.page.clock.pauseAt((await f.page.evaluate(() => Date.now())) + 1000);
    await f.page.click('[data-testid=refresh]');
    await toast.waitFor({ timeout: 30000 });
    // What failed in the page's words; the clock link's code only under Details.
    assert.equal(await f.text('toast-sentence'), 'Refresh failed');
    assert.match(await f.text('toast-details-text'), /^shot_crc_mismatch/);
    // The refresh's capture (the companion page may have asked for the screen before).
    const mirror = await f.calls.calls.filter((c) => c.cmd === 'fetch_screen_mirror').pop().answer;
    assert.equal(mirror.ok, false);
    await toast.evaluate((el) => (el.dataset.first = '1'));
    await f.page.clock.runFor(3000);
    assert.equal(await toast.count(), 1);
    await f.page.click('[data-testid=refresh]');
    // The second failure replaces the first toast.
    await f.page.waitForSelector('[data-testid=toast]:not([data-first])', { timeout: 30000 });
    await f.page.clock.runFor(3000);
    assert.equal(await toast.count(), 1);
    await f.page.clock.runFor(6990);
    assert.equal(await toast.count(), 1);
    await f.page.clock.runFor(20);
    await toast.waitFor({ state: 'detached' });
    // A failure ends sooner by its named close button.
    await f.page.click('[data-testid=refresh]');
    await toast.waitFor({ timeout: 30000 });
    await f.page.getByRole('button', { name: 'Close the message' }).click();
    await toast.waitFor({ state: 'detached' });
  } finally {
    await f.close();
  }
});

test('choosing orb-5 hides the workshop and returns to the home page', async () => {
  const f = await openFrame();
  try {
    await f.page.click('[data-page=workshop]');
    await f.page.waitForSelector('[data-testid=page-workshop]');
    await f.page.selectOption('[data-testid=device-switcher]', 'sku:orb-5');
    const save = await f.calls.waitFor('save_desktop_settings', (a) => a.settings.active_device_sku === 'orb-5');
    assert.equal((await save.answer).ok, true);
    assert.equal(f.backend.settings().active_device_sku, 'orb-5');
    assert.equal(f.backend.settings().active_cloud_device_id, '');
    await f.page.waitForSelector('[data-testid=page-home]');
    assert.equal(await f.page.locator('[data-page=workshop]').count(), 0);
    await f.page.selectOption('[data-testid=device-switcher]', 'sku:orb-4');
    await f.page.waitForSelector('[data-page=workshop]');
    const back = await f.calls.waitFor('save_desktop_settings', (a) => a.settings.active_device_sku === 'orb-4');
    assert.equal((await back.answer).ok, true);
    assert.equal(f.backend.settings().active_device_sku, 'orb-4');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the language switch saves `language` and then calls sync_clock_language', async () => {
  const f = await openFrame();
  try {
    await (await f.calls.waitFor('get_settings')).answer;
    await f.waitText('connection-badge', 'USB');
    // The first connected tick pushes the persona and the current language;
    // the switch comes after it, so the clock must end on the new one.
    const configLanguages = async () =>
      (await f.backend.clockMcpLog())
        .filter((r) => r.action === 'config_set')
        .map((r) => r.config?.system?.ui_lang)
        .filter((l) => l !== undefined);
    assert.ok(await until(async () => (await configLanguages()).includes('en'), 60000), 'the connected tick never pushed the language');
    const before = (await configLanguages()).length;
    await f.page.selectOption('[data-testid=language]', 'zh-TW');
    const save = await f.calls.waitFor('save_desktop_settings', (a) => a.settings.language === 'zh-TW');
    assert.equal((await save.answer).ok, true);
    const stored = f.backend.settings();
    assert.equal(stored.language, 'zh-TW');
    assert.equal(stored.asr_locale, 'zh-TW');
    const sync = await f.calls.waitFor('sync_clock_language');
    assert.deepEqual(sync.args, { lang: 'zh-TW' });
    assert.ok(f.calls.calls.indexOf(sync) > f.calls.calls.indexOf(save));
    const synced = await sync.answer;
    assert.equal(synced.ok, true, JSON.stringify(synced));
    assert.equal(synced.value.via, 'usb');
    assert.equal(synced.value.detail, 'USB display language (zh-TW) applied');
    // After the switch the clock got the new language (the save sends it
    // too), and never another one.
    const langs = (await configLanguages()).slice(before);
    assert.ok(langs.length >= 1);
    assert.deepEqual([...new Set(langs)], ['zh-TW']);
    await f.page.waitForFunction(() => document.documentElement.lang === 'zh-TW');
    assert.equal(await f.page.textContent('[data-page=home]'), '◉夥伴');
    await f.page.screenshot({ path: screenshotPath('frame-zh-TW.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
