// The cloud account in Chromium against the real backend and the fake cloud
// (behind a front where the test needs answers cloud-sim does not give): a
// refresh that cannot reach the cloud says so and marks the account stale; a
// new server that cannot be reached says so and shows the account as not
// known, never the old server's; a voucher turned down and speech without
// credits say why and what to do in the visible line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goTo, openApp, openAppThen, until } from './app_page.mjs';
import { startCloudSim } from './backend.mjs';
import { launchBrowser } from './browser.mjs';
import { cloudFront } from './cloud_front.mjs';
import { assertPageWords, nextToast, recordToasts, toastsSoFar } from './toasts.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A fake cloud with the demo account behind a front, and the app pointed at the front; close() ends all three. */
async function openBehindFront(options = {}) {
  const cloud = await startCloudSim(['--demo-login']);
  let front = null;
  try {
    front = await cloudFront(cloud.base);
    const f = await openAppThen(browser, { ...options, settings: { cloud_base_url: front.base, ...options.settings } }, async (app) => {
      await app.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
    });
    const close = f.close;
    return Object.assign(f, {
      cloud,
      front,
      async close() {
        try {
          await close();
        } finally {
          await front.close();
          await cloud.stop();
        }
      },
    });
  } catch (e) {
    await front?.close();
    await cloud.stop();
    throw e;
  }
}

async function setLanguage(page, lang) {
  await page.selectOption('[data-testid=language]', lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
}

test('the account refresh says what it refreshes, toasts a failure and marks the account stale until one succeeds', async () => {
  const f = await openBehindFront();
  try {
    await f.page.click('[data-page=cloud]');
    await f.waitText('account-name', 'Demo');
    const refresh = f.page.locator('[data-testid=account-refresh]');
    assert.equal(await refresh.textContent(), 'Refresh account & credits');
    assert.equal(await f.page.getAttribute('[data-testid=account-credits]', 'data-stale'), 'false');
    // Where the clock's address came from, in words.
    await f.waitText('mac-value', 'MAC a4:cf:12:0b:9e:01 (from the clock over USB)');

    // The cloud's address now refuses connections.
    await f.front.down();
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
    // The same server: its account is still the one shown.
    await f.waitText('account-name', 'Demo');

    // The cloud answers again: the next refresh clears the mark.
    await f.front.up();
    await refresh.click();
    await f.waitText('toast', 'Account and credits refreshed');
    assert.equal(await f.page.locator('[data-testid=account-stale]').count(), 0);
    assert.equal(await f.page.getAttribute('[data-testid=account-credits]', 'data-stale'), 'false');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test("a new cloud server that cannot be reached says so in the page's words and shows the account as not known, never the old server's", async () => {
  const other = await startCloudSim();
  const f = await openApp(browser);
  try {
    await f.page.click('[data-page=cloud]');
    await f.waitText('cloud-badge', 'Demo · 100 credits');
    await f.waitText('account-name', 'Demo');
    await recordToasts(f.page);
    const shownAccount = () =>
      f.page.evaluate(() => ({
        badge: document.querySelector('[data-testid=cloud-badge]')?.textContent,
        unknown: !!document.querySelector('[data-testid=account-unknown]'),
        name: document.querySelector('[data-testid=account-name]')?.textContent ?? null,
        credits: document.querySelector('[data-testid=account-credits]')?.textContent ?? null,
      }));
    const notKnown = (badge) => ({ badge, unknown: true, name: null, credits: null });

    // The maker's servers (their requests end at a proxy that is not there), in three languages.
    // [UI language, button, headline, second line, the badge]
    const rows = [
      ['en', 'base-test', 'The test server could not be reached: check the network, then try again. ', 'The account there is not known until it answers', 'Account not known'],
      ['en', 'base-production', 'The production server could not be reached: check the network, then try again. ', 'The account there is not known until it answers', 'Account not known'],
      ['zh-CN', 'base-test', '无法连接测试服务器：请检查网络后重试. ', '在它回应之前，那里的账户未知', '账户未知'],
      ['zh-TW', 'base-production', '無法連線正式伺服器：請檢查網路後重試. ', '在它回應之前，那裡的帳戶未知', '帳戶未知'],
    ];
    for (const [lang, button, headline, line, badge] of rows) {
      const what = `${lang} ${button}`;
      await setLanguage(f.page, lang);
      await f.page.waitForSelector(`[data-testid=${button}]:not([disabled])`);
      const toast = await nextToast(f.page, () => f.page.click(`[data-testid=${button}]`));
      assertPageWords(toast, what);
      assert.deepEqual([toast.headline, toast.detail], [headline, line], what);
      assert.notEqual(toast.details, '', what);
      assert.deepEqual(await shownAccount(), notKnown(badge), what);
    }
    await setLanguage(f.page, 'en');
    assert.equal(f.backend.settings().cloud_base_url, 'https://api.vantrel.com');

    // A typed address where nothing listens: said once the field is left.
    await f.page.fill('[data-testid=base-url]', 'http://127.0.0.1:9');
    const typed = await nextToast(f.page, () => f.page.press('[data-testid=base-url]', 'Tab'));
    assertPageWords(typed, 'typed');
    assert.deepEqual([typed.headline, typed.detail], ['The server at this address could not be reached: check the address and the network. ', 'The account there is not known until it answers']);
    assert.deepEqual(await shownAccount(), notKnown('Account not known'));

    // Back to the server that knows the account: shown again once it answered, with no failure.
    const failures = (await toastsSoFar(f.page)).filter((t) => t.error).length;
    await f.page.fill('[data-testid=base-url]', f.backend.cloudBase);
    await f.page.press('[data-testid=base-url]', 'Tab');
    await f.waitText('cloud-badge', 'Demo · 100 credits');
    await f.waitText('account-name', 'Demo');
    assert.equal((await toastsSoFar(f.page)).filter((t) => t.error).length, failures);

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

test('a voucher turned down and speech without credits say why and what to do in the visible line, in English, Simplified and Traditional Chinese', async () => {
  const f = await openBehindFront();
  try {
    await f.waitText('connection-badge', 'USB');
    // A clock that can speak: its audio ready and speech on (what "Listen on clock" waits for).
    await f.backend.clock.ask('info-set {"extra":{"ui_lang":"en","device_paired":false,"audio_ready":true,"tts_enabled":true,"muted":false,"voice_state":"IDLE"}}');
    const ready = await until(async () => {
      const s = await f.invoke('get_device_state');
      return s.audio_ready && s.tts_enabled && !s.muted && s.volume > 0 ? s : null;
    });
    assert.ok(ready, JSON.stringify(await f.invoke('get_device_state')));
    await recordToasts(f.page);
    // [the used-up line, the already-redeemed line, the used code's line, the credits line, what failed]
    const words = {
      en: [
        'This voucher has been used up: use another code. ',
        'You have already redeemed this voucher: its credits are on your account. ',
        'The code is not valid or has been used: check it, or use another code. ',
        'Not enough cloud credits: redeem credits in Cloud & Credits. ',
        'Could not redeem the voucher',
      ],
      'zh-CN': ['这个兑换码已被用完：请使用其他兑换码. ', '你已兑换过这个兑换码：积分已在你的账户中. ', '代码无效或已被使用：请检查，或使用其他代码. ', '云端积分不足：请在「云端与积分」兑换积分. ', null],
      'zh-TW': ['這個兌換碼已被用完：請使用其他兌換碼. ', '你已兌換過這個兌換碼：積分已在你的帳戶中. ', '代碼無效或已被使用：請檢查，或使用其他代碼. ', '雲端積分不足：請在「雲端與積分」兌換積分. ', null],
    };
    for (const [lang, [usedUp, redeemed, used, credits, redeemFailed]] of Object.entries(words)) {
      await setLanguage(f.page, lang);
      await goTo(f, 'cloud');
      // The cloud's refusals as it may word them: a code in an error status, a 200 that says ok false.
      f.front.reply('POST', '/api/v1/credits/redeem', 409, { code: 'voucher_exhausted', message: '此兑换码已被领完' });
      f.front.reply('POST', '/api/v1/credits/redeem', 200, { ok: false, code: 'already_redeemed', message: '您已经兑换过此兑换码' });
      for (const [what, headline] of [
        ['used up', usedUp],
        ['already redeemed', redeemed],
      ]) {
        await f.page.fill('[data-testid=voucher-input]', 'SUMMER-1');
        await f.page.waitForSelector('[data-testid=voucher-redeem]:not([disabled])');
        const toast = await nextToast(f.page, () => f.page.click('[data-testid=voucher-redeem]'));
        assertPageWords(toast, `${lang} ${what}`);
        assert.equal(toast.headline, headline, `${lang} ${what}`);
        if (redeemFailed) assert.equal(toast.detail, redeemFailed, `${lang} ${what}`);
        assert.notEqual(toast.details, '', `${lang} ${what}`);
      }
      // The fake cloud's own answer to a voucher redeemed a second time.
      const code = `SPRING-${lang}`;
      await f.cloud.ask(`voucher ${code} 5`);
      for (const time of ['first', 'again']) {
        await f.page.fill('[data-testid=voucher-input]', code);
        await f.page.waitForSelector('[data-testid=voucher-redeem]:not([disabled])');
        const toast = await nextToast(f.page, () => f.page.click('[data-testid=voucher-redeem]'));
        if (time === 'first') {
          assert.equal(toast.error, false, JSON.stringify(toast));
          continue;
        }
        assertPageWords(toast, `${lang} again`);
        assert.equal(toast.headline, used, `${lang} again`);
      }

      // "Listen on clock" with the cloud out of credits for speech.
      await goTo(f, 'persona');
      await f.page.waitForSelector('[data-testid=studio-audition-clock]:not([disabled])', { timeout: 30000 });
      f.front.reply('POST', '/api/v1/cloud/tts', 402, { code: 'insufficient_credits', message: 'Not enough credits' });
      const listen = await nextToast(f.page, () => f.page.click('[data-testid=studio-audition-clock]'));
      assertPageWords(listen, `${lang} listen on clock`);
      assert.equal(listen.headline, credits, `${lang} listen on clock: ${JSON.stringify(listen)}`);
      assert.match(listen.details, /402/, `${lang} listen on clock`);
    }
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
