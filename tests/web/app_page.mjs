// One page of the interface on a fresh backend (see backend.mjs): the frame
// loaded, its event socket open, every call recorded and page errors kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { recordCalls, startBackend } from './backend.mjs';
import { launchBrowser } from './browser.mjs';
import { logToasts } from './toasts.mjs';

/**
 * Opens the page in `browser`. `fakeClock` gives the test a browser of its own,
 * since a fake clock belongs to the whole browser context. The fixture's
 * close() ends the page, that browser and the backend.
 */
export async function openApp(browser, { settings = {}, demoLogin = true, clockArgs = [], fakeClock = false, env = {}, fakeTools = false, seed = null } = {}) {
  const backend = await startBackend({ settings, demoLogin, clockArgs, env, fakeTools, seed });
  let own = null;
  let page = null;
  try {
    own = fakeClock ? await launchBrowser() : null;
    page = await (own ?? browser).context.newPage();
  } catch (e) {
    await own?.close();
    await backend.close();
    throw e;
  }
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  const calls = recordCalls(page);
  await page.addInitScript(logToasts);
  const events = page.waitForEvent('websocket', (ws) => new URL(ws.url()).pathname === '/events');
  if (fakeClock) await page.clock.install();
  await page.goto(backend.url);
  await page.waitForSelector('[data-testid=device-card]');
  await events;
  return {
    backend,
    page,
    calls,
    problems,
    text: (id) => page.textContent(`[data-testid=${id}]`),
    /** Waits for `expected` as the element's text; for the toast, also one already gone (see logToasts). */
    waitText: (id, expected) => waitShown(page, id, 'text', expected),
    /**
     * Waits for `text` in the element, where each of `paths` is shown by its
     * file name with the full path on hover.
     */
    async waitTextPaths(id, text, paths) {
      let shown = text;
      for (const path of paths) shown = shown.replace(path, path.split('/').filter(Boolean).pop());
      const titles = await waitShown(page, id, 'text', shown);
      if (JSON.stringify(titles) !== JSON.stringify(paths)) throw new Error(`${id}: full paths ${JSON.stringify(titles)}, expected ${JSON.stringify(paths)}`);
    },
    /** Waits for `expected` as the element's text with every shortened path read at full length. */
    waitFullText: (id, expected) => waitShown(page, id, 'full', expected),
    /** Calls a command on the backend as another page would. */
    async invoke(cmd, args = {}) {
      const response = await fetch(`${backend.origin}/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${backend.token}` },
        body: JSON.stringify({ cmd, args }),
      });
      const body = await response.json();
      if (!body.ok) throw new Error(`${cmd}: ${JSON.stringify(body.error)}`);
      return body.value;
    },
    deviceConfigFile: () => JSON.parse(readFileSync(join(backend.home, '.vantrel', 'device_config.json'), 'utf8')),
    async close() {
      try {
        await page.close();
        await own?.close();
      } finally {
        await backend.close();
      }
    },
  };
}

/**
 * Waits until the element shows `expected` as its `text` or its `full` text
 * (paths at full length); resolves to the full paths it showed. The toast is
 * looked for in the page's log of toasts, also one already gone; each is read
 * once: a wait takes the first match after the last one read.
 */
async function waitShown(page, id, kind, expected) {
  const found = await page.waitForFunction(
    ([id, kind, expected]) => {
      if (id === 'toast') {
        const log = window.__toastLog;
        for (let i = window.__toastRead; i < log.length; i++) {
          const view = log[i].views.find((v) => v[kind] === expected);
          if (view) {
            window.__toastRead = i + 1;
            return view.titles;
          }
        }
        return false;
      }
      const el = document.querySelector(`[data-testid=${id}]`);
      const view = el && window.__shown(el);
      return view?.[kind] === expected && view.titles;
    },
    [id, kind, expected],
    { timeout: 30000 },
  );
  return found.jsonValue();
}

/** The app brought to where a test starts by `ready`; a failure on the way closes it. */
export async function openAppThen(browser, options, ready) {
  const f = await openApp(browser, options);
  try {
    await ready(f);
  } catch (e) {
    await f.close();
    throw e;
  }
  return f;
}

/** The clock was looked for: the badge no longer says it is waiting. */
export function clockLookedFor(f) {
  return f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.getAttribute('data-badge') !== 'waiting', null, { timeout: 30000 });
}

/** A page opened from the sidebar, once `shown` is drawn (the page itself unless named). */
export async function goTo(f, name, shown = `[data-testid=${name}-page]`) {
  await f.page.click(`[data-page=${name}]`);
  await f.page.waitForSelector(shown);
}

/** The companion (home) page once the clock is seen over USB. */
export function openHome(browser, options = {}) {
  return openAppThen(browser, options, async (f) => {
    await f.waitText('connection-badge', 'USB');
    await f.page.waitForSelector('[data-testid=home-page]');
  });
}

/** Records, from now on, every state the control took: [disabled, text]; resolves to a reader of them. */
export async function watchControl(page, testid) {
  await page.evaluate((id) => {
    const el = document.querySelector(`[data-testid=${id}]`);
    window.__seen ??= {};
    const seen = (window.__seen[id] = [[el.disabled, el.textContent]]);
    new MutationObserver(() => seen.push([el.disabled, el.textContent])).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
  }, testid);
  return () => page.evaluate((id) => window.__seen[id], testid);
}

/**
 * Records, from now on, every value the attribute of the element with this
 * test id takes, also of an element drawn anew and of one shown only briefly;
 * resolves to a reader of them.
 */
export async function watchAttribute(page, testid, attribute) {
  await page.evaluate(([id, name]) => {
    const key = `${id}/${name}`;
    window.__values ??= {};
    const values = (window.__values[key] = []);
    const note = () => {
      const value = document.querySelector(`[data-testid=${id}]`)?.getAttribute(name) ?? null;
      if (values[values.length - 1] !== value) values.push(value);
    };
    note();
    new MutationObserver((records) => {
      for (const r of records) if (r.type === 'attributes' && r.target.getAttribute('data-testid') === id && values[values.length - 1] !== r.oldValue) values.push(r.oldValue);
      note();
    }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeOldValue: true, attributeFilter: [name] });
  }, [testid, attribute]);
  return () => page.evaluate((key) => window.__values[key], `${testid}/${attribute}`);
}

/** A route as a success headline names it: "usb" is USB, the clock's HTTP face Wi-Fi. */
export function routeName(via) {
  return String(via).startsWith('usb') ? 'USB' : 'Wi-Fi';
}

/** What another process brings about: asked until it holds or `ms` pass; false then. */
export async function until(condition, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The value of a recorded call's answer, which must be ok. */
export async function answerOk(call) {
  const answer = await call.answer;
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

/** Sets a range input as a drag would, firing its input event. */
export async function setRange(page, testid, value) {
  await page.locator(`[data-testid=${testid}]`).evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

/** Switches the page to `theme` ('light' or 'dark') with the top bar's button, once it is not already. */
export async function setTheme(page, theme) {
  if ((await page.evaluate(() => document.documentElement.getAttribute('data-vtl-mode'))) !== theme) await page.click('[data-testid=theme]');
  await page.waitForFunction((t) => document.documentElement.getAttribute('data-vtl-mode') === t, theme);
}
