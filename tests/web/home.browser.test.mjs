// The companion page in Chromium against the real backend, the simulated
// clock on USB and LAN, and the fake cloud with its demo account (see
// backend.mjs). What reaches the clock is read back from the simulator.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { clockLookedFor, openAppThen, until, watchAttribute } from './app_page.mjs';
import { launchBrowser, screenshotPath } from './browser.mjs';

let browser;
before(async () => {
  browser = await launchBrowser({
    extraArgs: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    contextOptions: { permissions: ['microphone'] },
  });
});
after(async () => {
  await browser?.close();
});

function openHome(options = {}) {
  return openAppThen(browser, options, async (f) => {
    await clockLookedFor(f);
    await f.page.waitForSelector('[data-testid=home-page]');
  });
}

const ask = async (f, line) => JSON.parse(await f.backend.clock.ask(line));
const actions = (f) => ask(f, 'actions');

/** Clicks the mirror at (x, y) of the clock's 320×240 screen. */
async function clickScreen(f, x, y) {
  const box = await f.page.locator('[data-testid=home-mirror]').boundingBox();
  await f.page.mouse.click(box.x + ((x + 0.5) * box.width) / 320, box.y + ((y + 0.5) * box.height) / 240);
}

test('the mirror, the clock buttons, pet, greeting and a screen notify reach the clock', async () => {
  const f = await openHome();
  try {
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForSelector('[data-testid=home-mirror][data-substitute=false]', { timeout: 30000 });

    await f.page.click('[data-testid=home-knob]');
    await f.page.click('[data-testid=home-left]');
    await f.page.click('[data-testid=home-right]');
    assert.ok(
      await until(async () => {
        const log = await actions(f);
        return ['SIM_APPROVE', 'SIM_REJECT', 'SIM_OPEN_SETTINGS'].every((a) => log.includes(a));
      }),
      JSON.stringify(await actions(f)),
    );

    // On the settings menu the right button closes it and the screen's upper part goes back.
    await f.backend.clock.ask('ui-state SETTINGS_MENU');
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForSelector('[data-testid=home-mirror][data-ui-state=SETTINGS_MENU]', { timeout: 30000 });
    // The mirror takes no click while a press is on its way, as the buttons
    // do: the second click waits until the first press has gone through.
    await clickScreen(f, 40, 40);
    assert.ok(await until(async () => (await actions(f)).includes('SIM_MENU_PREV')), JSON.stringify(await actions(f)));
    await f.page.waitForFunction(() => document.querySelector('[data-testid=home-press-state]')?.getAttribute('data-state') !== 'sending', null, { timeout: 30000 });
    await clickScreen(f, 140, 230);
    // The right button closes the menu only while the page shows it: the
    // screen click's close must not be overtaken by the press.
    assert.ok(await until(async () => (await actions(f)).includes('SIM_CLOSE_SETTINGS')), JSON.stringify(await actions(f)));
    await f.backend.clock.ask('ui-state SETTINGS_MENU');
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForSelector('[data-testid=home-mirror][data-ui-state=SETTINGS_MENU]', { timeout: 30000 });
    await f.page.click('[data-testid=home-right]');
    assert.ok(
      await until(async () => {
        const log = await actions(f);
        return log.includes('SIM_MENU_PREV') && log.filter((a) => a === 'SIM_CLOSE_SETTINGS').length === 2;
      }),
      JSON.stringify(await actions(f)),
    );
    await f.backend.clock.ask('ui-state idle');

    await f.page.click('[data-testid=home-pet]');
    await f.page.click('[data-testid=home-greeting]');
    assert.ok(await until(async () => {
      const c = await ask(f, 'counts');
      return c.pets >= 1 && c.chimes >= 1;
    }));

    await f.page.selectOption('[data-testid=home-mode]', 'screen');
    await f.page.fill('[data-testid=home-composer]', 'Stand-up in 5');
    await f.page.press('[data-testid=home-composer]', 'Enter');
    const notify = await until(async () => (await f.backend.clockMcpLog()).find((r) => r.action === 'notify'));
    assert.ok(notify, 'no notify reached the clock');
    assert.ok(JSON.stringify(notify).includes('Stand-up in 5'), JSON.stringify(notify));
    await f.page.waitForFunction(() => document.querySelector('[data-testid=home-composer]')?.value === '');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('agent slots from the clock, with approve', async () => {
  // The standard edition keeps the slots itself (the conversational one shows the desktop's hook sessions).
  const f = await openHome({ clockArgs: ['--variant', 'tabberly'] });
  try {
    await f.backend.clock.ask(
      `sessions ${JSON.stringify([
        { slot: 0, event_seq: 3, session_id: 's1', agent: 'Claude Code', repo: 'vantrel/orb-4', summary: 'Run the tests?', awaiting_permission: true, event: 'PermissionRequest' },
        { slot: 1, event_seq: 5, session_id: 's2', agent: 'Codex', repo: 'tools', summary: 'Done', event: 'Stop' },
      ])}`,
    );
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForSelector('[data-testid=home-slot][data-badge=confirming]', { timeout: 30000 });
    await f.page.waitForSelector('[data-testid=home-slot][data-badge=completed]', { timeout: 30000 });
    const before = (await actions(f)).filter((a) => a === 'SIM_APPROVE').length;
    await f.page.click('[data-testid=home-slot-allow]');
    assert.ok(await until(async () => (await actions(f)).filter((a) => a === 'SIM_APPROVE').length === before + 1));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a chat message gets the cloud reply; feed and nickname text stay text', async () => {
  // The brain is the fake cloud's chat; the backend starts signed in to its demo account.
  const f = await openHome({ settings: { ai_service: 'vantrel' } });
  try {
    const hostile = '<img src=x onerror=window.__pwned=1>';
    await f.backend.clock.ask(`avatar-name ${hostile}`);
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForFunction((name) => document.querySelector('[data-testid=home-companion]')?.textContent === name, hostile, { timeout: 30000 });

    await f.page.fill('[data-testid=home-composer]', `hello ${hostile}`);
    await f.page.press('[data-testid=home-composer]', 'Enter');
    const call = await f.calls.waitFor('assistant_send_message_cmd');
    assert.deepEqual(call.args, { message: `hello ${hostile}`, speakReply: true, dispatchTerminal: false });
    await f.page.waitForFunction(
      () => [...document.querySelectorAll('[data-testid=home-feed-item]')].some((li) => li.textContent.includes('Hello from the cloud brain.')),
      null,
      { timeout: 30000 },
    );
    // Newest first: the reply above the user's message, which shows the markup as characters.
    const texts = await f.page.$$eval('[data-testid=home-feed-item] p', (ps) => ps.map((p) => p.textContent));
    assert.ok(texts[0].includes('Hello from the cloud brain.'), JSON.stringify(texts));
    assert.ok(texts.some((t) => t === `hello ${hostile}`), JSON.stringify(texts));
    // The user's message and the reply have headings of their own.
    const heads = await f.page.$$eval('[data-testid=home-feed-item]', (lis) => lis.map((li) => [li.dataset.role, li.querySelector('[data-testid=home-feed-head]')?.textContent]));
    const mine = heads.find(([role]) => role === 'user');
    const reply = heads.find(([role]) => role !== 'user');
    assert.equal(mine?.[1], 'You', JSON.stringify(heads));
    assert.ok(reply?.[1] && reply[1] !== 'You', JSON.stringify(heads));
    assert.equal(await f.page.$$eval('[data-testid=home-page] img, [data-testid=device-card] img', (els) => els.length), 0);
    assert.equal(await f.page.evaluate(() => window.__pwned), undefined);

    // A turn started elsewhere reaches the feed through the digest event.
    await f.invoke('assistant_send_message_cmd', { message: 'from another window' });
    await f.page.waitForFunction(() => document.querySelector('[data-testid=home-feed-item]:nth-child(2) p')?.textContent === 'from another window', null, {
      timeout: 30000,
    });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a confirmation from the agent digest, approved with a follow-up', async () => {
  // The digest's brain is the fake cloud's chat (demo account); the standard edition keeps the slots.
  const f = await openHome({ clockArgs: ['--variant', 'tabberly'], settings: { ai_service: 'vantrel' } });
  try {
    await f.backend.clock.ask(
      `sessions ${JSON.stringify([{ slot: 0, event_seq: 4, session_id: 's1', agent: 'Claude Code', repo: 'vantrel/orb-4', summary: 'Run the migration?', awaiting_permission: true, event: 'PermissionRequest' }])}`,
    );
    const open = f.page.locator('[data-testid=home-feed-item][data-open=true]');
    await open.waitFor({ timeout: 30000 });
    const feed = await f.invoke('get_assistant_feed_cmd');
    const pending = feed.items.find((i) => i.needs_confirmation && !i.resolved);
    assert.ok(pending, JSON.stringify(feed));
    await open.locator('[data-testid=home-follow-up]').fill('  also run lint ');
    await open.locator('[data-testid=home-approve]').click();
    const call = await f.calls.waitFor('assistant_resolve_confirm_cmd');
    assert.deepEqual(call.args, { itemId: pending.id, decision: 'approve', followUp: 'also run lint', speakReply: true });
    const answer = await call.answer;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    // The decision goes out as the user's turn; the item is settled and its follow-up dropped.
    await f.page.waitForFunction(() => [...document.querySelectorAll('[data-testid=home-feed-item] p')].some((p) => p.textContent === 'approve, also run lint'), null, { timeout: 30000 });
    await f.page.waitForFunction(() => !document.querySelector('[data-testid=home-feed-item][data-open=true]'), null, { timeout: 30000 });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a partner conversation that fails shows its toast', async () => {
  // An OpenAI brain and no credential store: the clock's question cannot be answered.
  const f = await openHome({ settings: { ai_service: 'openai' }, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vantrel-test-bus', DISPLAY: '' } });
  try {
    await f.backend.clock.ask('partner 3');
    await f.waitText('toast-sentence', 'Partner conversation failed');
    assert.equal(await f.page.getAttribute('[data-testid=toast]', 'data-error'), 'true');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('push-to-talk sends a WAV from the fake microphone', async () => {
  const f = await openHome();
  try {
    const ptt = f.page.locator('[data-testid=home-ptt]');
    await ptt.hover();
    await f.page.mouse.down();
    await f.page.waitForSelector('[data-testid=home-ptt][data-recording=true]');
    // Some audio blocks first: the label counts recorded seconds.
    await f.page.waitForFunction(() => /[1-9]/.test(document.querySelector('[data-testid=home-ptt]')?.textContent ?? ''), null, { timeout: 30000 });
    await f.page.mouse.up();
    const call = await f.calls.waitFor('assistant_voice_ptt_turn_cmd');
    const wav = call.args.wavBytes;
    assert.ok(Array.isArray(wav) && wav.length >= 44, String(wav?.length));
    assert.equal(String.fromCharCode(...wav.slice(0, 4)), 'RIFF');
    assert.equal(String.fromCharCode(...wav.slice(8, 12)), 'WAVE');
    await f.page.waitForSelector('[data-testid=home-ptt][data-recording=false]');
  } finally {
    await f.close();
  }
});

test('volume released at 0 unmuted, mute, and binding the clock', async () => {
  // The standard edition binds over plain HTTP too.
  const f = await openHome({ clockArgs: ['--variant', 'tabberly'] });
  try {
    const slider = f.page.locator('[data-testid=home-volume]');
    await slider.evaluate((el) => {
      el.value = '0';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'set_clock_audio').length, 0, 'moving the slider sends nothing');
    await slider.dispatchEvent('pointerup');
    const released = await f.calls.waitFor('set_clock_audio');
    assert.deepEqual(released.args, { volume: 0, muted: false });
    assert.equal((await released.answer).ok, true);
    // Mute keeps the value (unmuting is in the node tables: the simulator does not keep the mute).
    await f.page.click('[data-testid=home-mute]');
    assert.equal((await (await f.calls.waitFor('set_clock_audio', (a) => a.muted === true)).answer).ok, true);

    await f.page.click('[data-testid=home-bind]');
    const bind = await f.calls.waitFor('cloud_bind_connected_clock');
    assert.deepEqual(bind.args, { nickname: null, avatarId: null, expectedDeviceMac: 'a4:cf:12:0b:9e:01' });
    const bound = await bind.answer;
    assert.equal(bound.ok, true, JSON.stringify(bound));
    // Bound in the cloud; the line waits for the clock itself to report it.
    await f.page.waitForSelector('[data-testid=home-bind-line][data-line=checking]', { timeout: 30000 });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the note card studio pushes a 308×148 card at (6, 42)', async () => {
  const f = await openHome();
  try {
    await f.page.waitForFunction(() => /^91,168 B → [\d,]+ B \(\d+\.\d%\) · CRC [0-9A-F]{8}$/.test(document.querySelector('[data-testid=home-card-figures]')?.textContent ?? ''));
    const before = await f.text('home-card-figures');
    await f.page.selectOption('[data-testid=home-card-risk]', 'CRITICAL');
    await f.page.waitForFunction((b) => document.querySelector('[data-testid=home-card-figures]')?.textContent !== b, before);
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'push_rich_card').length, 0, 'an edit must not send');
    await f.page.click('[data-testid=home-card-send]');
    const call = await f.calls.waitFor('push_rich_card');
    const { rleBytes, ...rest } = call.args;
    assert.deepEqual(rest, { width: 308, height: 148, x: 6, y: 42, titleFallback: `Claude Code: ${await f.page.inputValue('[data-testid=home-card-summary]')}` });
    assert.ok(rleBytes.length > 0 && rleBytes.length < 91168);
    const answer = await call.answer;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    // The page's own sentence with the route; the clock's words only under Details.
    await f.waitText('toast-sentence', 'Card shown on the clock (USB)');
    assert.match(await f.text('toast-details-text'), /RLE/);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a note card raised by the watch loop reaches the clock while the hardware page is open', async () => {
  const f = await openHome({ clockArgs: ['--variant', 'tabberly'], settings: { auto_rich_card_on_reply: true } });
  try {
    await f.page.click('[data-page=hardware]');
    await f.page.waitForSelector('[data-testid=page-hardware]');
    // A session that stops after the loop first saw the clock is an alert with a card.
    await f.backend.clock.ask(
      `sessions ${JSON.stringify([{ slot: 0, event_seq: 2, session_id: 's7', agent: 'Codex', repo: 'tools/ci', summary: 'All 42 checks passed', event: 'Stop', risk_level: 'MEDIUM' }])}`,
    );
    const push = await f.calls.waitFor('push_rich_card', () => true, 30000);
    const { rleBytes, ...rest } = push.args;
    assert.deepEqual(rest, { width: 308, height: 148, x: 6, y: 42, titleFallback: 'Codex: All 42 checks passed' });
    assert.equal((await push.answer).ok, true);
    const card = await until(async () => JSON.parse(await f.backend.clock.ask('uploads')).find((u) => u.kind === 'card'));
    assert.ok(card, 'no card reached the clock');
    assert.equal(card.bytes, rleBytes.length);
    const begin = (await f.backend.clockMcpLog()).find((r) => r.action === 'card_begin');
    assert.deepEqual([begin?.width, begin?.height], [308, 148]);
    assert.equal(await f.page.locator('[data-testid=page-hardware]').count(), 1);

    // The companion page's studio shows the last card's fields.
    await f.page.click('[data-page=home]');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=home-card-agent]')?.value === 'Codex', null, { timeout: 30000 });
    assert.equal(await f.page.inputValue('[data-testid=home-card-repo]'), 'tools/ci');
    assert.equal(await f.page.inputValue('[data-testid=home-card-risk]'), 'MEDIUM');
    assert.equal(await f.page.inputValue('[data-testid=home-card-summary]'), 'All 42 checks passed');
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'push_rich_card').length, 1, 'showing the card again must not send it');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('Wi-Fi over USB on a Parlo 1.0.2: local refusal, then connecting and connected', async () => {
  const f = await openHome({ clockArgs: ['--fw-version', '1.0.2', '--variant', 'parlo-clock'] });
  try {
    await f.page.waitForSelector('[data-testid=home-wifi]', { timeout: 30000 });
    await f.page.fill('[data-testid=home-wifi-ssid]', 'n'.repeat(33));
    await f.page.click('[data-testid=home-wifi-send]');
    await f.page.waitForSelector('[data-testid=home-wifi-phase][data-phase=failed]');
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'provision_clock_wifi_usb').length, 0);
    // The clock may report the new network before the next frame: keep every phase shown, not just the last.
    const phases = await watchAttribute(f.page, 'home-wifi-phase', 'data-phase');
    await f.page.fill('[data-testid=home-wifi-ssid]', 'desk-net');
    await f.page.fill('[data-testid=home-wifi-pass]', 'secret-pass');
    await f.page.click('[data-testid=home-wifi-send]');
    const call = await f.calls.waitFor('provision_clock_wifi_usb');
    assert.equal(call.args.wifiSsid, 'desk-net');
    assert.equal(call.args.wifiPass, 'secret-pass');
    assert.match(call.args.usbPort, /ttyACM0$/);
    assert.ok(await until(async () => (await phases()).includes('connecting')), 'the phase never showed connecting');
    assert.equal(await f.page.inputValue('[data-testid=home-wifi-pass]'), '');
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForSelector('[data-testid=home-wifi-phase][data-phase=connected]', { timeout: 30000 });
    const shown = await phases();
    assert.ok(shown.indexOf('connecting') < shown.lastIndexOf('connected'), shown.join(' → '));
    assert.ok(!(await f.text('toast'))?.includes('secret-pass'));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('another model: the device card instead of the mirror, no note cards, no screen mode', async () => {
  const f = await openHome();
  try {
    await f.page.waitForSelector('[data-testid=home-card]');
    await f.page.selectOption('[data-testid=device-switcher]', 'sku:orb-8');
    await f.page.waitForSelector('[data-testid=home-device]');
    for (const gone of ['home-mirror', 'home-card', 'home-slots', 'home-binding', 'home-volume']) assert.equal(await f.page.locator(`[data-testid=${gone}]`).count(), 0, gone);
    assert.deepEqual(await f.page.$$eval('[data-testid=home-mode] option', (os) => os.map((o) => o.value)), ['chat']);
    await f.page.click('[data-testid=home-to-persona]');
    await f.waitText('page-title', 'Persona & Voice');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('screenshots of the companion page: light, dark and zh-CN', async () => {
  const f = await openHome();
  try {
    await f.page.setViewportSize({ width: 1240, height: 2000 });
    await f.page.click('[data-testid=refresh]');
    await f.page.waitForSelector('[data-testid=home-mirror][data-substitute=false]', { timeout: 30000 });
    await f.page.screenshot({ path: screenshotPath('home-light.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.waitForFunction(() => document.documentElement.getAttribute('data-vtl-mode') === 'dark');
    await f.page.screenshot({ path: screenshotPath('home-dark.png') });
    await f.page.click('[data-testid=theme]');
    await f.page.selectOption('[data-testid=language]', 'zh-CN');
    await f.waitText('page-title', '伙伴');
    await f.page.screenshot({ path: screenshotPath('home-zh-CN.png') });
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
