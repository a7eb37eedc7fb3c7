// The persona page on a fresh backend, opened once the clock's
// configuration has been read.
import { clockLookedFor, goTo, openAppThen } from './app_page.mjs';

/** `fakeClock`: the page's clock stands still from the page's opening; only the test moves it. */
export function openPersona(browser, options = {}) {
  return openAppThen(browser, options, async (f) => {
    await clockLookedFor(f);
    await (await f.calls.waitFor('device_config_get')).answer;
    if (options.fakeClock) await f.page.clock.pauseAt((await f.page.evaluate(() => Date.now())) + 1000);
    await goTo(f, 'persona');
  });
}
