// What the pages say about things that are not the clock: the coding agents
// (installed or only configured), the reload buttons' results, a recording
// not chosen, the assistant's Send and full duplex, the local model server.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { goTo, openAppThen, openHome, watchControl } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Clicks the button and waits for a toast made by that click (the one before is closed first). */
async function pressForToast(f, testid) {
  if (await f.page.locator('[data-testid=toast-close]').count()) await f.page.click('[data-testid=toast-close]');
  await f.page.waitForSelector('[data-testid=toast]', { state: 'detached' });
  const seen = await watchControl(f.page, testid);
  await f.page.click(`[data-testid=${testid}]`);
  await f.page.waitForSelector('[data-testid=toast]', { timeout: 30000 });
  return { toast: await f.text('toast-sentence'), seen: await seen() };
}

test('coding agents: configured is not installed; Detect again and the reloads say that they run and what they found', async () => {
  // Codex has run on this machine (its own file in its folder); the others have not.
  const seed = (home) => {
    mkdirSync(join(home, '.codex'), { mode: 0o700 });
    writeFileSync(join(home, '.codex', 'auth.json'), '{}');
  };
  const f = await openAppThen(browser, { seed, env: { VANTREL_LAN_LISTEN_ADDRESS: '127.0.0.1' } }, async (f) => {
    await f.backend.clock.ask('recording REC_0001.pelk pelk 16000 2 440 hello there');
    await f.backend.clock.ask('recording TINY.wav wav 8000 0.01 440');
    await f.backend.clock.ask('wifi on');
    await f.waitText('connection-badge', 'USB + Wi-Fi');
    await goTo(f, 'system');
    await f.page.waitForSelector('[data-testid=card-file]', { timeout: 30000 });
    await f.page.waitForSelector('[data-testid=agent-presence-codex][data-presence=installed]', { timeout: 30000 });
  });
  try {
    assert.equal(await f.text('agent-presence-claude'), 'not found');
    const detect = await pressForToast(f, 'agents-detect');
    assert.equal(detect.toast, 'Coding agents found: 1 of 3');
    assert.ok(detect.seen.some(([disabled, text]) => disabled && text === 'Detecting…'), JSON.stringify(detect.seen));

    // Connecting Claude writes its files; the row says configured, never installed.
    await f.page.click('[data-testid=agent-connect-claude]');
    await f.waitText('toast-sentence', 'Coding agents connected');
    await f.page.waitForSelector('[data-testid=agent-hooks-claude][data-ok=true]');
    await f.page.waitForSelector('[data-testid=agent-mcp-claude][data-ok=true]');
    assert.equal(await f.text('agent-presence-claude'), 'configured (not installed)');
    assert.equal((await pressForToast(f, 'agents-detect')).toast, 'Coding agents found: 1 of 3');
    assert.equal(await f.text('agent-presence-claude'), 'configured (not installed)');
    assert.equal(await f.text('agent-presence-codex'), 'installed');

    // Each reload runs visibly and ends with what it found, also when nothing changed.
    const reloads = [
      ['tools-reload', 'Tools the clock offers', '[data-testid^=tool-enabled-]'],
      ['clock-recordings-reload', 'Recordings on the clock', '[data-testid=clock-recordings] > li'],
      ['card-reload', 'Files on the card', '[data-testid=card-file]'],
    ];
    for (const [id, words, shown] of reloads) {
      for (const round of [1, 2]) {
        const { toast, seen } = await pressForToast(f, id);
        assert.equal(toast, `${words}: ${await f.page.locator(shown).count()}`, `${id} ${round}`);
        assert.ok(seen.some(([disabled, text]) => disabled && text === 'Reloading…'), `${id} ${round}: ${JSON.stringify(seen)}`);
      }
    }

    // No recording chosen: the note's name, not "None".
    assert.equal(await f.page.locator('[data-testid=notes-recording] option[value=""]').textContent(), 'No recording (the note is named REC_NOTE)');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('the assistant: Send needs a message; full duplex names what it still needs, as the persona page names it', async () => {
  const f = await openHome(browser);
  try {
    assert.equal(await f.page.isDisabled('[data-testid=home-send]'), true);
    await f.page.fill('[data-testid=home-composer]', 'hello');
    assert.equal(await f.page.isDisabled('[data-testid=home-send]'), false);
    await f.page.fill('[data-testid=home-composer]', '   ');
    assert.equal(await f.page.isDisabled('[data-testid=home-send]'), true);

    // Signed in, with a local model as the AI service (this backend's companion uses one): the service is what is missing.
    await f.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
    const needs = '[data-testid=home-duplex-needs]';
    await f.waitText('home-duplex-needs', 'Full duplex needs Vantrel Cloud as the AI service (Persona & Voice)');
    // The AI service as another page would change it; the settings event brings it here.
    const service = (value) => f.invoke('save_desktop_settings', { settings: { ...f.backend.settings(), ai_service: value } });
    await service('vantrel');
    await f.page.waitForSelector(needs, { state: 'detached' });
    await service('openai');
    await f.waitText('home-duplex-needs', 'Full duplex needs Vantrel Cloud as the AI service (Persona & Voice)');
    await goTo(f, 'persona');
    assert.equal(await f.page.locator('[data-testid=ai-service] option[value=vantrel]').textContent(), 'Vantrel Cloud');
    await goTo(f, 'home');
    await service('vantrel');
    await f.page.waitForSelector(needs, { state: 'detached' });
    await f.invoke('cloud_logout');
    await f.waitText('home-duplex-needs', 'Full duplex needs a signed-in Vantrel Cloud account');
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('a local model server that is not running is called that, in the status and in the Test answer', async () => {
  const settings = { ai_service: 'local', ollama_base_url: 'http://127.0.0.1:9', ollama_model: 'qwen-sim' };
  const f = await openAppThen(browser, { settings }, (f) => goTo(f, 'persona'));
  try {
    await f.page.waitForSelector('[data-testid=model-status][data-status=offline]', { timeout: 30000 });
    assert.equal(await f.text('model-status'), 'The local model server is not running');
    await f.page.click('[data-testid=model-check]');
    await f.waitText('toast-sentence', 'The local model server is not running');
  } finally {
    await f.close();
  }
});
