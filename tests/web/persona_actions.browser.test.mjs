// The persona page's actions in Chromium against the real backend and the
// simulated clock: a running action shows it and takes no second click,
// clock actions wait for the clock, and what the pushes and uploads say.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { answerOk, routeName } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';
import { openPersona } from './persona_page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Holds every bridge call of `cmd` until release() is called. */
async function holdCalls(page, cmd) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/invoke', async (route) => {
    if (route.request().postDataJSON()?.cmd === cmd) await held;
    await route.continue();
  });
  return release;
}

const count = (f, cmd) => f.calls.calls.filter((c) => c.cmd === cmd).length;

test('Speak shows that it runs and a second click sends nothing; with the clock gone the clock actions are off, the reason beside them', async () => {
  const f = await openPersona(browser);
  try {
    const release = await holdCalls(f.page, 'speak_tts_to_clock');
    await f.page.fill('[data-testid=chimes-speak-text]', 'Build is green');
    const speak = f.page.locator('[data-testid=chimes-speak]');
    await speak.click();
    await f.calls.waitFor('speak_tts_to_clock');
    await f.page.waitForSelector('[data-testid=chimes-speak][data-busy=true]');
    assert.equal(await speak.textContent(), 'Speaking…');
    assert.equal(await speak.isDisabled(), true);
    // A second click while the first runs: nothing is sent.
    await speak.evaluate((el) => el.click());
    await speak.dispatchEvent('click');
    release();
    await f.waitText('toast-sentence', 'Sent to the clock (USB)');
    await f.page.waitForSelector('[data-testid=chimes-speak][data-busy=false]');
    assert.equal(await speak.textContent(), 'Speak');
    assert.equal(count(f, 'speak_tts_to_clock'), 1);

    // Online: no reason shown.
    assert.equal(await f.page.locator('[data-testid=chimes-speak-offline]').count(), 0);
    // The clock leaves USB and the network.
    await f.backend.unplugClock();
    await f.backend.clock.ask('lan-stop');
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.getAttribute('data-badge') === 'waiting', null, { timeout: 30000 });
    await f.waitText('chimes-speak-offline', 'Needs the clock, which is offline');
    assert.equal(await speak.isDisabled(), true);
    for (const id of ['signature-push', 'avatar-upload']) assert.equal(await f.page.isDisabled(`[data-testid=${id}]`), true, id);
    await f.waitText('signature-offline', 'Needs the clock, which is offline');
    await f.waitText('avatar-offline', 'Needs the clock, which is offline');
    assert.equal(count(f, 'speak_tts_to_clock'), 1);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the signature push keeps the stored choice and says bytes and route; Generate is heard at once; notes past the fourth are kept', async () => {
  const f = await openPersona(browser);
  try {
    const before = f.deviceConfigFile().audio?.signature_sound;
    await f.page.click('[data-testid=signature-push]');
    const push = await f.calls.waitFor('device_upload_signature_sound');
    assert.equal(push.args.activate, false);
    const answer = await answerOk(push);
    await f.waitText('toast-sentence', `Sound pushed to the clock: ${answer.adpcm_bytes} bytes (${routeName(answer.via)})`);
    assert.equal(f.deviceConfigFile().audio?.signature_sound, before);
    assert.notEqual(answer.device_config.audio.signature_sound, 'custom');

    // Generate: the random signature is played here as soon as it is made.
    await f.page.evaluate(() => {
      window.__voices = 0;
      const Base = window.AudioContext;
      window.AudioContext = class extends Base {
        createOscillator() {
          window.__voices += 1;
          return super.createOscillator();
        }
      };
    });
    await f.page.click('[data-testid=signature-generate]');
    await f.page.waitForFunction(() => window.__voices > 0, null, { timeout: 30000 });
    await f.page.waitForSelector('[data-testid=signature-custom]');
    assert.equal(await f.page.locator('[data-testid^=signature-note-]:is(select)').count(), 4);
    // Muted, the studio plays nothing here, and says so beside Generate.
    assert.equal(await f.page.locator('[data-testid=signature-muted]').count(), 0);
    await f.page.check('[data-testid=studio-muted]');
    await f.waitText('signature-muted', 'The studio is muted: unmute it to hear Generate and the preview here.');
    await f.page.uncheck('[data-testid=studio-muted]');
    await f.page.waitForSelector('[data-testid=signature-muted]', { state: 'detached' });

    // Two notes more; the sixth changed; saved as six.
    await f.page.click('[data-testid=signature-note-add]');
    await f.page.click('[data-testid=signature-note-add]');
    await f.page.selectOption('[data-testid=signature-note-5]', '1568');
    await f.page.click('[data-testid=studio-save]');
    const save = await f.calls.waitFor('device_config_save_with_audio');
    const notes = save.args.config.audio.custom_signature_notes;
    assert.equal(notes.length, 6, JSON.stringify(notes));
    assert.deepEqual(notes.slice(4), [523, 1568]);
    await answerOk(save);
    // Sixteen at most: the button stops there; four at least.
    for (let i = 6; i < 16; i++) await f.page.click('[data-testid=signature-note-add]');
    assert.equal(await f.page.isDisabled('[data-testid=signature-note-add]'), true);
    assert.equal(await f.page.locator('[data-testid=signature-note-15]').count(), 1);
    for (let i = 16; i > 4; i--) await f.page.click('[data-testid=signature-note-remove]');
    assert.equal(await f.page.isDisabled('[data-testid=signature-note-remove]'), true);
    assert.equal(await f.page.locator('[data-testid=signature-note-4]').count(), 0);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('renaming Dr. Quack leaves the custom companion its own name, on the page and on the clock after an avatar upload', async () => {
  const f = await openPersona(browser);
  try {
    await f.waitText('companion-custom', 'My Companion');
    await f.page.click('[data-testid=companion-duck]');
    await answerOk(await f.calls.waitFor('device_config_set', (a) => a.config.persona?.avatar_id === 'duck'));
    await f.page.fill('[data-testid=edit-nickname]', 'Quacky');
    await f.page.click('[data-testid=edit-save]');
    await answerOk(await f.calls.waitFor('device_config_set', (a) => a.config.persona?.custom_name === 'Quacky'));
    await f.waitText('companion-duck', 'Quacky');

    const png = await f.page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 64;
      const g = c.getContext('2d');
      g.fillStyle = '#10b981';
      g.fillRect(0, 0, 64, 64);
      return c.toDataURL('image/png').split(',')[1];
    });
    await f.page.setInputFiles('[data-testid=avatar-file]', { name: 'pet.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await f.page.waitForSelector('[data-testid=avatar-preview]');
    await f.page.click('[data-testid=avatar-upload]');
    const upload = await f.calls.waitFor('upload_custom_avatar');
    assert.equal(upload.args.avatarName, 'My Companion');
    await answerOk(upload);
    const config = await f.calls.waitFor('device_config_set', (a) => a.config.persona?.avatar_id === 'custom');
    assert.equal(config.args.config.persona.custom_name, 'My Companion');
    await answerOk(config);
    await f.waitText('toast', 'Avatar uploaded');
    await f.waitText('companion-custom', 'My Companion');
    await f.waitText('companion-duck', 'Quacky');
    const store = await f.invoke('get_character_store');
    assert.equal(store.profiles.find((p) => p.id === 'custom').nickname, 'My Companion');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('choosing OpenAI without a credential store says so where the key is typed', async () => {
  const f = await openPersona(browser, { settings: { ai_service: 'openai' }, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vantrel-test-bus', DISPLAY: '' } });
  try {
    const has = await (await f.calls.waitFor('has_openai_intercom_key')).answer;
    assert.equal(has.ok, false);
    await f.page.waitForFunction(
      () => document.querySelector('[data-testid=openai-key-form] [data-testid=openai-key-error]')?.textContent.includes('System credential store unavailable'),
      null,
      { timeout: 30000 },
    );
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

/** Every field of the page without a label, and every button without a name. */
function unnamed(page, root) {
  return page.$$eval(`${root} input, ${root} select, ${root} textarea, ${root} button`, (els) =>
    els
      .filter((el) => {
        if (el.type === 'hidden') return false;
        const aria = (el.getAttribute('aria-label') ?? '').trim() || (el.getAttribute('aria-labelledby') ?? '').trim();
        if (el.tagName === 'BUTTON') return !aria && !(el.textContent ?? '').trim();
        return !aria && !(el.labels && el.labels.length && [...el.labels].some((l) => (l.textContent ?? '').trim()));
      })
      .map((el) => el.getAttribute('data-testid') ?? el.outerHTML.slice(0, 80)),
  );
}

test('every field of the persona and cloud pages has a label and every button a name', async () => {
  const f = await openPersona(browser, { settings: { ai_service: 'local' } });
  try {
    await f.page.click('[data-testid=advanced] summary');
    await f.page.click('[data-testid=signature-generate]');
    await f.page.waitForSelector('[data-testid=signature-custom]');
    assert.deepEqual(await unnamed(f.page, '[data-testid=persona-page]'), []);
    await f.page.selectOption('[data-testid=ai-service]', 'openai');
    await f.page.waitForSelector('[data-testid=openai-key]');
    assert.deepEqual(await unnamed(f.page, '[data-testid=persona-page]'), []);
    await f.page.click('[data-page=cloud]');
    await f.page.waitForSelector('[data-testid=cloud-account]');
    assert.deepEqual(await unnamed(f.page, '[data-testid=cloud-page]'), []);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

/** Fields narrower than `min` pixels (shown ones only), by test id. */
function squeezed(page, root, min) {
  return page.$$eval(
    `${root} input:not([type=checkbox]):not([type=radio]), ${root} select, ${root} textarea`,
    (els, min) =>
      els
        .filter((el) => el.getClientRects().length > 0 && el.getBoundingClientRect().width < min)
        .map((el) => `${el.getAttribute('data-testid') ?? el.outerHTML.slice(0, 60)}: ${Math.round(el.getBoundingClientRect().width)}px`),
    min,
  );
}

test('at the smallest window (960 × 640) no field of the persona or cloud page is squeezed', async () => {
  const f = await openPersona(browser, { settings: { ai_service: 'local' } });
  try {
    await f.page.setViewportSize({ width: 960, height: 640 });
    await f.page.click('[data-testid=advanced] summary');
    await f.page.click('[data-testid=signature-generate]');
    await f.page.waitForSelector('[data-testid=signature-custom]');
    assert.deepEqual(await squeezed(f.page, '[data-testid=persona-page]', 80), []);
    await f.page.click('[data-page=cloud]');
    await f.page.waitForSelector('[data-testid=cloud-account]');
    assert.deepEqual(await squeezed(f.page, '[data-testid=cloud-page]', 80), []);
  } finally {
    await f.close();
  }
});
