// The persona page on a fresh backend, opened once the clock's
// configuration has been read.
import { openApp } from './app_page.mjs';

/** `fakeClock`: the page's clock stands still from the page's opening; only the test moves it. */
export async function openPersona(browser, options = {}) {
  const f = await openApp(browser, options);
  try {
    await f.page.waitForFunction(() => document.querySelector('[data-testid=connection-badge]')?.getAttribute('data-badge') !== 'waiting', null, { timeout: 30000 });
    await (await f.calls.waitFor('device_config_get')).answer;
    if (options.fakeClock) await f.page.clock.pauseAt((await f.page.evaluate(() => Date.now())) + 1000);
    await f.page.click('[data-page=persona]');
    await f.page.waitForSelector('[data-testid=persona-page]');
  } catch (e) {
    await f.close();
    throw e;
  }
  return f;
}
