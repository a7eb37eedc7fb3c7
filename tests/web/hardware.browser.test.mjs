// The hardware page in Chromium against the real backend, the simulated
// clock on USB and the fake cloud (see backend.mjs). The browser runs at
// UTC+08:00 so "Auto TZ" has a known answer.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { clockLookedFor, goTo, openAppThen, routeName, setRange } from './app_page.mjs';
import { launchBrowser, screenshotPath } from './browser.mjs';

let browser;
before(async () => {
  browser = await launchBrowser({ contextOptions: { timezoneId: 'Asia/Shanghai' } });
});
after(async () => {
  await browser?.close();
});

function openHardware({ settings = {} } = {}) {
  return openAppThen(browser, { settings }, async (f) => {
    // The clock is on USB before anything is saved.
    await clockLookedFor(f);
    await (await f.calls.waitFor('device_config_get')).answer;
    await goTo(f, 'hardware', '[data-testid=hw-editor]');
  });
}

async function jsonView(page) {
  return JSON.parse(await page.textContent('[data-testid=hw-json-text]'));
}

test('the JSON size against 16,384 bytes, Auto TZ at UTC+08:00, the knob volume bounds', async () => {
  const f = await openHardware();
  try {
    const size = f.page.locator('[data-testid=hw-json-size]');
    const shown = await size.textContent();
    assert.match(shown, /^\d{1,3}(,\d{3})* \/ 16,384 Bytes$/);
    // The size is the UTF-8 length of the JSON view as shown.
    const bytes = await f.page.evaluate(() => new TextEncoder().encode(document.querySelector('[data-testid=hw-json-text]').textContent).length);
    assert.equal(Number(await size.getAttribute('data-bytes')), bytes);
    assert.equal(shown.split(' / ')[0].replace(/,/g, ''), String(bytes));
    assert.equal(await size.getAttribute('data-over'), 'false');

    // Auto TZ: the negated offset of the computer's time zone.
    await f.page.fill('[data-testid=hw-tz]', '-300');
    await f.page.locator('[data-testid=hw-tz]').blur();
    await f.waitText('hw-tz-label', 'UTC-05:00');
    await f.page.click('[data-testid=hw-tz-auto]');
    await f.waitText('hw-tz-label', 'UTC+08:00');
    assert.equal(await f.page.inputValue('[data-testid=hw-tz]'), '480');
    assert.equal((await jsonView(f.page)).system.tz_offset_min, 480);
    // A typed value applies on Enter as on leaving the field; one off the grid
    // or out of range is brought back onto it, and the page says so beside the range.
    const range = 'From -720 to 840 minutes, in steps of 15; Enter applies.';
    assert.equal(await f.text('hw-tz-range'), range);
    const typeTz = async (typed, how, label, said) => {
      await f.page.fill('[data-testid=hw-tz]', typed);
      if (how === 'Enter') await f.page.press('[data-testid=hw-tz]', 'Enter');
      else await f.page.locator('[data-testid=hw-tz]').blur();
      await f.waitText('hw-tz-label', label);
      await f.waitText('hw-tz-range', said ? `${said} ${range}` : range);
    };
    await typeTz('485', 'Enter', 'UTC+08:00', '485 does not fit, so 480 was set.');
    await typeTz('2000', 'blur', 'UTC+14:00', '2000 does not fit, so 840 was set.');
    await typeTz('-731', 'Enter', 'UTC-12:00', '-731 does not fit, so -720 was set.');
    await typeTz('-330', 'Enter', 'UTC-05:30', null);
    assert.equal(await f.page.getAttribute('[data-testid=hw-save]', 'data-dirty'), 'true');

    // The knob simulator in volume mode, from the clock's volume.
    await f.page.selectOption('[data-testid=hw-knob-mode]', 'volume');
    await f.waitText('knob-sim-title', 'VOLUME');
    const start = Number((await jsonView(f.page)).audio.volume_pct);
    const ups = Math.ceil((100 - start) / 5) + 2;
    // The screen carries the simulated volume; the overlay shows it for 1.8 s after each step.
    const volume = (v, muted) =>
      f.page.waitForFunction(
        ([v, muted]) => {
          const screen = document.querySelector('[data-testid=knob-sim-screen]');
          return screen?.getAttribute('data-volume') === v && screen?.getAttribute('data-muted') === muted;
        },
        [String(v), String(muted)],
        { timeout: 30000 },
      );
    for (let i = 0; i < ups; i++) await f.page.click('[data-testid=knob-cw]');
    await volume(100, false);
    for (let i = 0; i < 22; i++) await f.page.click('[data-testid=knob-ccw]');
    await volume(0, false);
    await f.page.click('[data-testid=knob-press]');
    await volume(0, true);
    await f.page.click('[data-testid=knob-ccw]');
    await volume(0, true);
    await f.page.click('[data-testid=knob-cw]');
    await volume(5, false);
    // Reversed, clockwise turns it down.
    await f.page.check('[data-testid=hw-knob-invert]');
    await f.page.click('[data-testid=knob-cw]');
    await volume(0, false);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('an edited brightness survives a new configuration, which brings its audio; saving sends both', async () => {
  const f = await openHardware();
  try {
    await setRange(f.page, 'hw-brightness', 30);
    await f.waitText('hw-brightness-value', '30%');
    assert.equal(await f.page.getAttribute('[data-testid=hw-save]', 'data-dirty'), 'true');
    // Another page saves the clock configuration with a new volume and brightness.
    const current = await f.invoke('device_config_get');
    const other = { ...current, system: { ...current.system, brightness_pct: 90 }, audio: { ...current.audio, volume_pct: 20 } };
    await f.invoke('device_config_set', { config: other });
    await f.page.waitForFunction(() => JSON.parse(document.querySelector('[data-testid=hw-json-text]').textContent).audio.volume_pct === 20, null, { timeout: 30000 });
    assert.equal(await f.text('hw-brightness-value'), '30%');
    assert.equal((await jsonView(f.page)).system.brightness_pct, 30);

    await f.page.click('[data-testid=hw-save]');
    const save = await f.calls.waitFor('device_config_set');
    assert.equal(save.args.config.system.brightness_pct, 30);
    assert.equal(save.args.config.audio.volume_pct, 20);
    const answer = await save.answer;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.synced_from_device, true);
    await f.waitText('toast', `Saved to the clock (${routeName(answer.value.sync_via)})`);
    assert.equal(await f.page.getAttribute('[data-testid=hw-save]', 'data-dirty'), 'false');
    assert.equal(f.deviceConfigFile().system.brightness_pct, 30);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('saving with the clock offline shows the cached result', async () => {
  const f = await openHardware();
  try {
    // Offline means neither route: the cable and the clock's HTTP face both go.
    await f.backend.unplugClock();
    assert.equal(await f.backend.clock.ask('lan-stop'), 'ok');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.getAttribute('data-badge') === 'waiting', null, { timeout: 30000 });
    await f.page.selectOption('[data-testid=hw-time-format]', '12');
    await f.page.click('[data-testid=hw-save]');
    const save = await f.calls.waitFor('device_config_set');
    const answer = await save.answer;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.sync_via, 'cache');
    assert.equal(answer.value.synced_from_device, false);
    await f.waitText('toast', 'Saved locally; the clock gets it next time it is reachable');
    assert.equal(f.deviceConfigFile().system.time_24h, false);
    assert.equal(f.deviceConfigFile().sync_via, 'cache');
  } finally {
    await f.close();
  }
});

test('screenshots of the hardware page: light, dark and zh-CN', async () => {
  const f = await openHardware();
  try {
    await f.page.setViewportSize({ width: 1240, height: 2000 });
    await f.page.screenshot({ path: screenshotPath('hardware-light.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.waitForFunction(() => document.documentElement.getAttribute('data-vtl-mode') === 'dark');
    await f.page.screenshot({ path: screenshotPath('hardware-dark.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.selectOption('[data-testid=language]', 'zh-CN');
    await f.waitText('page-title', '硬件与旋钮');
    await f.waitText('hw-tz-auto', '自动时区');
    await f.page.screenshot({ path: screenshotPath('hardware-zh-CN.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
