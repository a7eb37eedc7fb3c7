// The page once the app has quit, wherever it is scrolled: the banner at the
// top of the window, the device card's badge saying the app is gone, and
// every control that calls the app off.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goTo, openHome, until } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** The device switcher's chosen entry as it reads. */
function chosenDevice(page) {
  return page.$eval('[data-testid=device-switcher]', (el) => el.selectedOptions[0]?.textContent ?? '');
}

// The page's controls and the top bar's that call the app; still enabled ones by name.
function enabledControls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.vtl-page :is(button, input, select, textarea), [data-testid=device-switcher], [data-testid=refresh], [data-testid=language]')]
      .filter((el) => !el.matches(':disabled'))
      .map((el) => el.dataset.testid ?? el.textContent.trim().slice(0, 40)),
  );
}

test('after the app quits at the bottom of System: the banner in view, the badge says so, the controls that call the app off', async () => {
  const f = await openHome(browser);
  try {
    await goTo(f, 'system');
    await f.page.waitForSelector('[data-testid=tools-reload]');
    const scrolled = await f.page.evaluate(() => {
      const main = document.querySelector('.vtl-main');
      main.scrollTop = main.scrollHeight;
      return { top: main.scrollTop, height: main.scrollHeight };
    });
    assert.ok(scrolled.top > 2000, JSON.stringify(scrolled));
    assert.ok((await enabledControls(f.page)).length > 20);
    assert.equal(await chosenDevice(f.page), 'ORB-4 Desk Clock · connected');
    assert.notEqual(await f.text('device-env'), 'Clock state not known');

    await f.backend.desktop.stop();
    await f.page.waitForSelector('[data-testid=connection-lost]', { timeout: 30000 });
    // Still at the bottom, and the banner is what shows at its place in the window.
    assert.ok((await f.page.evaluate(() => document.querySelector('.vtl-main').scrollTop)) >= scrolled.top - 1);
    const box = await f.page.locator('[data-testid=connection-lost]').boundingBox();
    const view = f.page.viewportSize();
    assert.ok(box.y >= 0 && box.y + box.height <= view.height, JSON.stringify(box));
    const onTop = await f.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-testid=connection-lost]') !== null, [box.x + box.width / 2, box.y + box.height / 2]);
    assert.equal(onTop, true);

    await f.waitText('connection-badge', 'App not reachable');
    assert.equal(await f.page.getAttribute('[data-testid=connection-badge]', 'data-badge'), 'appLost');
    // What the clock last said is not shown as if it were live: not known.
    assert.equal(await chosenDevice(f.page), 'ORB-4 Desk Clock · state not known');
    assert.equal(await f.text('device-env'), 'Clock state not known');
    assert.equal(await f.page.locator('[data-testid=clock-hhmm]').count(), 0);
    assert.deepEqual(await enabledControls(f.page), []);
    // The theme and the sidebar call nothing: they stay.
    assert.equal(await f.page.isDisabled('[data-testid=theme]'), false);
    assert.equal(await f.page.isDisabled('[data-page=home]'), false);
    for (const p of f.problems) assert.match(p, /WebSocket connection to .*\/events.* failed|ERR_CONNECTION_REFUSED/, p);
  } finally {
    await f.close();
  }
});

test("the app started again on the same port: its new address, given to the same tab, loads the page afresh and it works", async () => {
  const f = await openHome(browser);
  try {
    const url = await f.backend.restartDesktop();
    await f.page.waitForSelector('[data-testid=connection-lost]', { timeout: 30000 });
    assert.equal(new URL(url).origin, new URL(f.page.url()).origin);
    assert.notEqual(new URL(url).hash, new URL(f.page.url()).hash);
    // Only the part after "#" differs: the browser would keep the page as it is.
    const callsBefore = f.calls.calls.length;
    const loaded = f.page.waitForEvent('load', { timeout: 30000 });
    await f.page.goto(url);
    await loaded;
    await f.waitText('connection-badge', 'USB');
    assert.equal(await f.page.locator('[data-testid=connection-lost]').count(), 0);
    assert.equal(await chosenDevice(f.page), 'ORB-4 Desk Clock · connected');
    // The new bridge answers the page's calls.
    const settings = await until(() => f.calls.calls.slice(callsBefore).find((c) => c.cmd === 'get_settings'));
    assert.ok(settings, 'the page asked nothing after loading');
    assert.equal((await settings.answer).ok, true);
    for (const p of f.problems) assert.match(p, /WebSocket connection to .*\/events.* failed|ERR_CONNECTION_REFUSED|401|Unauthorized/, p);
  } finally {
    await f.close();
  }
});
