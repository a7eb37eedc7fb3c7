// The cloud page in Chromium against the real backend, the fake cloud and
// the simulated clock on USB (see backend.mjs). The fake cloud offers demo
// sign-in, so the backend starts signed in to the demo account.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goTo, openAppThen, until } from './app_page.mjs';
import { launchBrowser, screenshotPath } from './browser.mjs';

const SIM_MAC = 'a4:cf:12:0b:9e:01';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function openCloud({ clockArgs = [] } = {}) {
  return openAppThen(browser, { clockArgs }, (f) => goTo(f, 'cloud'));
}

async function logout(f) {
  await f.page.click('[data-testid=account-logout]');
  await f.page.waitForSelector('[data-testid=cloud-signin]');
}

test('sign-in forms: hints before sending, e-mail code sign-in, demo sign-in', async () => {
  const f = await openCloud();
  try {
    await f.waitText('account-name', 'Demo');
    await logout(f);
    // The bind button needs a signed-in account.
    assert.equal(await f.page.isDisabled('[data-testid=bind-clock]'), true);
    await f.waitText('bind-needs', 'Sign in first.');

    // Empty fields: a hint, and nothing is sent.
    await f.page.click('[data-testid=signin-login]');
    await f.waitText('toast', 'Enter your e-mail and password first.');
    await f.page.click('[data-testid=code-send]');
    await f.waitText('toast', 'Enter your e-mail first.');
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'cloud_login_email' || c.cmd === 'cloud_send_email_code').length, 0);

    // E-mail code: send, then verify with the code the fake cloud mails.
    await f.page.fill('[data-testid=code-email]', '  coder@example.com ');
    await f.page.click('[data-testid=code-send]');
    const send = await f.calls.waitFor('cloud_send_email_code');
    assert.deepEqual(send.args, { email: 'coder@example.com' });
    await f.waitText('toast-sentence', 'Code sent');
    assert.equal(await f.text('toast-details-text'), 'Verification code sent to coder@example.com');
    await f.page.fill('[data-testid=code-input]', ' 424242 ');
    await f.page.click('[data-testid=code-verify]');
    const verify = await f.calls.waitFor('cloud_verify_email_code');
    assert.deepEqual(verify.args, { email: 'coder@example.com', code: '424242' });
    await f.waitText('account-name', 'coder@example.com');
    await f.waitText('account-credits', '0 credits');

    // Demo sign-in is offered because the cloud says so.
    await logout(f);
    assert.equal(await f.page.inputValue('[data-testid=code-input]'), '');
    await f.page.click('[data-testid=signin-demo]');
    await f.waitText('account-name', 'Demo');
    await f.waitText('account-credits', '100 credits');
    await f.waitText('cloud-badge', 'Demo · 100 credits');

    // Log in with a wrong password: the cloud's refusal in the page's words, the password kept for another try.
    await logout(f);
    await f.page.fill('[data-testid=signin-email]', 'nobody@example.com');
    await f.page.fill('[data-testid=signin-password]', 'secret');
    await f.page.click('[data-testid=signin-login]');
    const login = await f.calls.waitFor('cloud_login_email');
    assert.deepEqual(login.args, { email: 'nobody@example.com', password: 'secret' });
    await f.waitText('toast-sentence', 'The e-mail address or the password is not right. ');
    assert.equal(await f.text('toast-detail'), 'Log-in failed');
    // Register with a display name, then the password field is cleared.
    await f.page.fill('[data-testid=signin-display-name]', ' Nob ');
    await f.page.click('[data-testid=signin-register]');
    const register = await f.calls.waitFor('cloud_register_email');
    assert.deepEqual(register.args, { email: 'nobody@example.com', password: 'secret', displayName: 'Nob' });
    await f.waitText('account-name', 'Nob');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('an account without e-mail and password sign-in disables that form', async () => {
  const f = await openCloud();
  try {
    await f.waitText('account-name', 'Demo');
    await f.backend.cloud.ask('auth-providers {"providers":{"emailPassword":false,"emailOtp":true,"googleOAuth":false,"demoLogin":true}}');
    await logout(f);
    await f.page.waitForFunction(() => document.querySelector('[data-testid=signin-login]')?.disabled === true, null, { timeout: 30000 });
    assert.equal(await f.page.isDisabled('[data-testid=signin-register]'), true);
    assert.equal(await f.page.isDisabled('[data-testid=signin-browser]'), true);
    assert.equal(await f.page.isDisabled('[data-testid=code-send]'), false);
    assert.equal(await f.page.isVisible('[data-testid=signin-demo]'), true);
  } finally {
    await f.close();
  }
});

test('voucher, MAC detection over USB, binding, a device profile, the base address buttons', async () => {
  // The standard edition binds over plain HTTP too; the conversational one needs HTTPS.
  const f = await openCloud({ clockArgs: ['--variant', 'tabberly'] });
  try {
    await f.waitText('account-credits', '100 credits');

    // Voucher by Enter: its message toasted, the field cleared, the new balance shown.
    await f.backend.cloud.ask('voucher SPRING-50 50');
    await f.page.fill('[data-testid=voucher-input]', ' SPRING-50 ');
    await f.page.press('[data-testid=voucher-input]', 'Enter');
    const redeem = await f.calls.waitFor('cloud_redeem_code');
    assert.deepEqual(redeem.args, { code: 'SPRING-50' });
    const redeemed = await redeem.answer;
    assert.equal(redeemed.ok, true, JSON.stringify(redeemed));
    assert.equal(redeemed.value.credits_balance, 150);
    await f.waitText('toast-sentence', 'Voucher redeemed');
    await f.waitText('account-credits', '150 credits');
    assert.equal(await f.page.inputValue('[data-testid=voucher-input]'), '');
    // A used voucher: the cloud's code in the page's words, its own text under Details.
    await f.page.fill('[data-testid=voucher-input]', 'SPRING-50');
    await f.page.click('[data-testid=voucher-redeem]');
    await f.waitText('toast-sentence', 'The code is not valid or has been used: check it, or use another code. ');
    assert.match(await f.text('toast-details-text'), /\[invalid_code\]/);

    // The MAC is read silently once the clock is on USB, and again by the button.
    await f.page.waitForFunction((mac) => document.querySelector('[data-testid=mac-value]')?.textContent.includes(mac), SIM_MAC, { timeout: 30000 });
    const silent = await f.calls.waitFor('cloud_detect_connected_mac');
    assert.deepEqual(silent.args, {});
    const before = f.calls.calls.filter((c) => c.cmd === 'cloud_detect_connected_mac').length;
    await f.page.click('[data-testid=mac-detect]');
    await until(() => f.calls.calls.filter((c) => c.cmd === 'cloud_detect_connected_mac').length > before);
    const asked = f.calls.calls.filter((c) => c.cmd === 'cloud_detect_connected_mac');
    assert.equal(asked.length, before + 1);
    const detected = await asked.at(-1).answer;
    assert.equal(detected.value.mac, SIM_MAC);

    // No bound clock yet: the page points to the binding section.
    await f.page.waitForSelector('[data-testid=bind-pointer]');
    assert.equal(await f.page.isDisabled('[data-testid=bind-clock]'), false);
    // Names typed here come back from the cloud: shown as text, never as markup.
    await f.page.fill('[data-testid=bind-nickname]', '  <b>Desk</b> Pal ');
    await f.page.selectOption('[data-testid=bind-companion]', 'fox');
    await f.page.click('[data-testid=bind-clock]');
    const bind = await f.calls.waitFor('cloud_bind_connected_clock');
    assert.equal(bind.args.nickname, '<b>Desk</b> Pal');
    assert.equal(bind.args.avatarId, 'fox');
    assert.equal(bind.args.expectedDeviceMac, SIM_MAC);
    const bound = await bind.answer;
    assert.equal(bound.ok, true, JSON.stringify(bound));
    await f.waitText('toast-sentence', 'Clock bound');
    assert.equal(await f.text('toast-details-text'), 'Clock bound successfully!');
    const card = f.page.locator('[data-testid^=device-dev-]');
    await card.waitFor({ timeout: 30000 });
    const deviceId = await card.getAttribute('data-device-id');
    assert.equal(await f.page.locator('[data-testid=bind-pointer]').count(), 0);
    assert.equal(await card.locator('[data-testid=profile-nickname]').inputValue(), '<b>Desk</b> Pal');
    assert.equal(await card.locator('h3').textContent(), '<b>Desk</b> Pal');
    assert.equal(await card.locator('b').count(), 0);
    assert.equal(await card.locator('[data-testid=profile-avatar]').inputValue(), 'fox');

    // The device profile: edited, saved, and kept as saved.
    await card.locator('[data-testid=profile-nickname]').fill(' Kitchen clock ');
    await card.locator('[data-testid=profile-prompt]').fill('Answer briefly.');
    await card.locator('[data-testid=profile-voice]').selectOption('zh-TW-HsiaoChenNeural');
    await card.locator('[data-testid=profile-language]').selectOption('zh-TW');
    await card.locator('[data-testid=profile-save]').click();
    const update = await f.calls.waitFor('cloud_update_device_profile');
    assert.deepEqual(update.args, {
      deviceId,
      nickname: 'Kitchen clock',
      avatarId: 'fox',
      systemPrompt: 'Answer briefly.',
      ttsVoice: 'zh-TW-HsiaoChenNeural',
      language: 'zh-TW',
      // The device's own keys, as the account listed them.
      promptKey: 'system_prompt',
      voiceKey: 'tts_voice',
      langKey: 'language',
    });
    assert.equal((await update.answer).ok, true);
    await f.waitText('toast', 'Clock profile saved');
    const patch = (await f.backend.cloudRequests()).filter((r) => r.method === 'PATCH' && r.path === `/api/v1/devices/${deviceId}`);
    assert.equal(patch.length, 1);
    assert.equal(await card.locator('[data-testid=profile-nickname]').inputValue(), ' Kitchen clock ');
    // The shortcuts open the persona and hardware pages.
    await card.locator('[data-testid=goto-hardware]').click();
    await f.page.waitForSelector('[data-testid=page-hardware]');
    await f.page.click('[data-page=cloud]');
    // Back on the page it reads the MAC again, and the binding panel above the
    // base address changes height when the answer comes: a click before that
    // can press one spot and be released on another.
    await f.page.waitForFunction((mac) => document.querySelector('[data-testid=mac-value]')?.textContent.includes(mac), SIM_MAC, { timeout: 30000 });
    // The clock is bound now: binding it again is not offered.
    await f.waitText('bind-needs', 'This clock is already bound to your account.');
    assert.equal(await f.page.isDisabled('[data-testid=bind-clock]'), true);

    // Base address buttons: each saves its address and is marked while selected.
    const simBase = f.backend.cloudBase;
    await f.page.click('[data-testid=base-test]');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_base_url === 'https://test-api.vantrel.com');
    // The mark follows once the save has answered, not when it is sent.
    await f.page.waitForSelector('[data-testid=base-test][aria-pressed=true]');
    assert.equal(await f.page.getAttribute('[data-testid=base-production]', 'aria-pressed'), 'false');
    await f.page.click('[data-testid=base-production]');
    await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_base_url === 'https://api.vantrel.com');
    await f.page.waitForSelector('[data-testid=base-production][aria-pressed=true]');
    assert.equal(await f.page.getAttribute('[data-testid=base-test]', 'aria-pressed'), 'false');
    // Typed: saved as typed on every change, and the providers follow.
    const providerCalls = () => f.calls.calls.filter((c) => c.cmd === 'fetch_cloud_providers').length;
    const fetched = providerCalls();
    await f.page.fill('[data-testid=base-url]', simBase);
    const typed = await f.calls.waitFor('save_desktop_settings', (a) => a.settings.cloud_base_url === simBase);
    assert.equal((await typed.answer).ok, true);
    assert.ok(providerCalls() > fetched);
    await f.page.waitForFunction((base) => document.querySelector('[data-testid=base-url]')?.value === base, simBase);
    assert.equal(f.backend.settings().cloud_base_url, simBase);

    // Without the USB clock there is nothing to bind.
    await f.backend.unplugClock();
    await f.page.waitForFunction(() => document.querySelector('[data-testid=bind-clock]')?.disabled === true, null, { timeout: 30000 });
    await f.waitText('bind-needs', 'Connect the clock over USB.');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('screenshots of the cloud page: light, dark and zh-CN', async () => {
  const f = await openCloud();
  try {
    await f.page.setViewportSize({ width: 1240, height: 1800 });
    await f.waitText('account-name', 'Demo');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=mac-value]')?.textContent.includes(':'), null, { timeout: 30000 });
    await f.page.screenshot({ path: screenshotPath('cloud-light.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.waitForFunction(() => document.documentElement.getAttribute('data-vtl-mode') === 'dark');
    await f.page.screenshot({ path: screenshotPath('cloud-dark.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.selectOption('[data-testid=language]', 'zh-CN');
    await f.waitText('page-title', '云端与积分');
    await f.page.screenshot({ path: screenshotPath('cloud-zh-CN.png') });
    await logout(f);
    await f.page.screenshot({ path: screenshotPath('cloud-signin-zh-CN.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
