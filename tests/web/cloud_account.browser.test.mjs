// The cloud page's account refresh in Chromium against the real backend and
// the fake cloud: a refresh that cannot reach the cloud says so and marks
// what is shown as possibly out of date.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openApp, until } from './app_page.mjs';
import { startCloudSim } from './backend.mjs';
import { launchBrowser } from './browser.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the account refresh says what it refreshes, toasts a failure and marks the account stale until one succeeds', async () => {
  const f = await openApp(browser);
  try {
    await f.page.click('[data-page=cloud]');
    await f.waitText('account-name', 'Demo');
    const refresh = f.page.locator('[data-testid=account-refresh]');
    assert.equal(await refresh.textContent(), 'Refresh account & credits');
    assert.equal(await f.page.getAttribute('[data-testid=account-credits]', 'data-stale'), 'false');
    // Where the clock's address came from, in words.
    await f.waitText('mac-value', 'MAC a4:cf:12:0b:9e:01 (from the clock over USB)');

    // The cloud address now leads to a closed loopback port.
    const reachable = f.backend.cloudBase;
    await f.page.fill('[data-testid=base-url]', 'http://127.0.0.1:9');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=base-url]')?.value === 'http://127.0.0.1:9');
    assert.equal((await (await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_base_url === 'http://127.0.0.1:9')).answer).ok, true);
    // Leaving the field asks the new address for the account once, quietly.
    const asked = f.calls.calls.filter((c) => c.cmd === 'cloud_refresh_account').length;
    await f.page.press('[data-testid=base-url]', 'Tab');
    assert.ok(await until(() => f.calls.calls.filter((c) => c.cmd === 'cloud_refresh_account').length > asked));
    assert.equal(await f.page.locator('[data-testid=toast]').count(), 0);
    const before = f.calls.calls.filter((c) => c.cmd === 'cloud_refresh_account').length;
    await refresh.click();
    await f.page.waitForFunction(() => document.querySelector('[data-testid=toast]')?.textContent.includes('Could not refresh the account'), null, { timeout: 30000 });
    // The cloud's failure reads as the cloud's, not the clock's.
    assert.match(await f.page.locator('[data-testid=toast]').textContent(), /^The cloud service could not be reached/);
    const refreshes = f.calls.calls.filter((c) => c.cmd === 'cloud_refresh_account');
    assert.equal(refreshes.length, before + 1);
    assert.equal((await refreshes[before].answer).ok, false);
    await f.page.waitForSelector('[data-testid=account-stale]');
    assert.equal(await f.page.getAttribute('[data-testid=account-credits]', 'data-stale'), 'true');

    // Back to the cloud: the next refresh clears the mark.
    await f.page.fill('[data-testid=base-url]', reachable);
    assert.equal((await (await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_base_url === reachable)).answer).ok, true);
    await refresh.click();
    await f.waitText('toast', 'Account and credits refreshed');
    assert.equal(await f.page.locator('[data-testid=account-stale]').count(), 0);
    assert.equal(await f.page.getAttribute('[data-testid=account-credits]', 'data-stale'), 'false');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a new cloud address says which server is in use, and the badge follows the account on that server', async () => {
  const other = await startCloudSim();
  const f = await openApp(browser);
  try {
    await f.page.click('[data-page=cloud]');
    await f.waitText('cloud-badge', 'Demo · 100 credits');

    // The maker's test server (its requests end at a proxy that is not there): the page says what it did.
    const refreshes = () => f.calls.calls.filter((c) => c.cmd === 'cloud_refresh_account').length;
    const before = refreshes();
    await f.page.click('[data-testid=base-test]');
    await f.waitText('toast-sentence', 'Now using the test server');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_base_url === 'https://test-api.vantrel.com');
    // The account is asked for again, of the new server.
    assert.ok(await until(() => refreshes() > before));
    await f.page.click('[data-testid=base-production]');
    await f.waitText('toast-sentence', 'Now using the production server');

    // Another server, typed: it does not know the demo account's token, so the badge no longer shows it.
    await f.page.fill('[data-testid=base-url]', other.base);
    await f.page.press('[data-testid=base-url]', 'Tab');
    await f.waitText('cloud-badge', 'Sign in to Cloud');
    assert.equal(f.backend.settings().cloud_api_token, '');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
    await other.stop();
  }
});
