// The frame in Chromium against the stub backend (see stub_backend.mjs).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DIST_DIR, launchBrowser, screenshotPath } from './browser.mjs';
import { startStubBackend } from './stub_backend.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function openFrame({ answers = {}, clock = false } = {}) {
  const stub = await startStubBackend({ distDir: DIST_DIR, answers });
  // A fake clock belongs to the whole browser context: that test gets its own browser.
  const own = clock ? await launchBrowser() : null;
  const page = await (own ?? browser).context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  if (clock) await page.clock.install();
  await page.goto(stub.url);
  await page.waitForSelector('[data-testid=device-card]');
  // Events can arrive once the page holds the event socket.
  for (let i = 0; i < 200 && stub.eventSockets() === 0; i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(stub.eventSockets() > 0, 'the page opened /events');
  return {
    stub,
    page,
    problems,
    text: (id) => page.textContent(`[data-testid=${id}]`),
    async close() {
      await page.close();
      await own?.close();
      await stub.close();
    },
  };
}

test('the start-up calls arrive, the account after the settings', async () => {
  const f = await openFrame();
  try {
    for (const cmd of ['get_detected_system_locale', 'get_settings', 'fetch_cloud_providers', 'get_character_store', 'device_config_get', 'get_device_state', 'get_voice_history', 'cloud_refresh_account'])
      await f.stub.waitForCall(cmd);
    const order = f.stub.calls.map((c) => c.cmd);
    assert.ok(order.indexOf('cloud_refresh_account') > order.indexOf('get_settings'));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the sidebar card follows tabberly://state, outside text as text', async () => {
  const f = await openFrame();
  try {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    f.stub.emit('tabberly://state', { connected: true, via: 'http+usb', env_valid: true, temp_c: 23.456, rh_pct: 41.2, clock_hhmm: '09:41', avatar_name: hostile, session_count: 1 });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.textContent === 'USB + Wi-Fi');
    assert.equal(await f.text('device-env'), '23.5°C · 41%');
    assert.equal(await f.text('clock-hhmm'), '09:41');
    assert.equal(await f.text('companion-name'), hostile);
    assert.equal(await f.page.locator('[data-testid=device-card] img').count(), 0);
    assert.equal(await f.page.evaluate(() => window.__pwned), undefined);
    f.stub.emit('tabberly://state', { connected: true, via: 'http', env_valid: false });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.textContent === 'Wi-Fi');
    assert.equal(await f.text('device-env'), 'O4');
    f.stub.emit('tabberly://state', { connected: false, via: 'none', env_valid: false });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.textContent === 'Waiting for clock');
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
    await f.page.screenshot({ path: screenshotPath('frame-light.png') });
    await f.page.click('[data-testid=theme]');
    assert.equal(await mode(), 'dark');
    assert.equal(await f.page.evaluate(() => localStorage.getItem('vantrel_theme_mode')), 'dark');
    await f.page.reload({ waitUntil: 'domcontentloaded' });
    assert.equal(await mode(), 'dark');
    await f.page.waitForSelector('[data-testid=device-card]');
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

test('a toast disappears 3.6 s after the last one', async () => {
  const f = await openFrame({ clock: true });
  try {
    const toast = f.page.locator('[data-testid=toast]');
    // Time moves only when the test says so.
    await f.page.clock.pauseAt((await f.page.evaluate(() => Date.now())) + 1000);
    await f.page.click('[data-testid=refresh]');
    await toast.waitFor();
    assert.equal(await toast.textContent(), 'Refresh failed: Clock not connected');
    await f.page.clock.runFor(3000);
    f.stub.answers.refresh_now = { error: 'second failure' };
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=toast]')?.textContent === 'Refresh failed: second failure');
    await f.page.clock.runFor(3000);
    assert.equal(await toast.count(), 1);
    await f.page.clock.runFor(590);
    assert.equal(await toast.count(), 1);
    await f.page.clock.runFor(20);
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
    const save = await f.stub.waitForCall('save_desktop_settings', (a) => a.settings.active_device_sku === 'orb-5');
    assert.equal(save.args.settings.active_cloud_device_id, '');
    await f.page.waitForSelector('[data-testid=page-home]');
    assert.equal(await f.page.locator('[data-page=workshop]').count(), 0);
    await f.page.selectOption('[data-testid=device-switcher]', 'sku:orb-4');
    await f.page.waitForSelector('[data-page=workshop]');
  } finally {
    await f.close();
  }
});

test('the language switch saves `language` and then calls sync_clock_language', async () => {
  const f = await openFrame();
  try {
    await f.stub.waitForCall('get_settings');
    await f.page.selectOption('[data-testid=language]', 'zh-TW');
    const save = await f.stub.waitForCall('save_desktop_settings', (a) => a.settings.language === 'zh-TW');
    assert.equal(save.args.settings.asr_locale, 'zh-TW');
    const sync = await f.stub.waitForCall('sync_clock_language');
    assert.deepEqual(sync.args, { lang: 'zh-TW' });
    assert.ok(f.stub.calls.indexOf(sync) > f.stub.calls.indexOf(save));
    await f.page.waitForFunction(() => document.documentElement.lang === 'zh-TW');
    assert.equal(await f.page.textContent('[data-page=home]'), '◉夥伴');
    await f.page.screenshot({ path: screenshotPath('frame-zh-TW.png') });
  } finally {
    await f.close();
  }
});
