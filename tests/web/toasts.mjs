// The toasts a page shows, kept as they came so a test reads each one, even
// one replaced at once by the next or gone before the test looked.
import assert from 'node:assert/strict';

/** What may never be seen in a toast: the backend's and the link's own tokens. */
export const BACKEND_TOKENS = /HTTP |\[|\{"|B64_MCP|usb_|Couldn't/;

/**
 * Runs in the page before its own scripts (see openApp): keeps every toast it
 * shows, in order. Each keeps what it showed at first sight (its headline, its
 * second line, its "Details" text, whether that was open, whether it is a
 * failure) and each text it took after (see waitShown in app_page.mjs), since
 * a toast goes after a few seconds and a busy machine may look only after that.
 */
export function logToasts() {
  const log = (window.__toastLog = []);
  window.__toastRead = 0;
  window.__toastsFrom = 0;
  // What an element shows: its text, that text with each path at full length, and those paths.
  const view = (window.__shown = (el) => {
    const full = el.cloneNode(true);
    for (const p of full.querySelectorAll('.vtl-path')) p.textContent = p.title;
    return { text: el.textContent, full: full.textContent, titles: [...el.querySelectorAll('.vtl-path')].map((p) => p.title) };
  });
  const firstSight = (toast) => {
    const text = (id) => toast.querySelector(`[data-testid=${id}]`)?.textContent ?? '';
    return {
      headline: text('toast-sentence'),
      detail: text('toast-detail'),
      details: text('toast-details-text'),
      detailsOpen: toast.querySelector('[data-testid=toast-details]')?.open === true,
      error: toast.getAttribute('data-error') === 'true',
    };
  };
  new MutationObserver(() => {
    const el = document.querySelector('[data-testid=toast]');
    if (!el) return;
    const last = log[log.length - 1];
    const now = view(el);
    if (last?.el !== el) log.push({ el, shown: firstSight(el), views: [now] });
    else if (last.views[last.views.length - 1].full !== now.full) last.views.push(now);
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['title'] });
}

/** Toasts from now on are the ones toastsSoFar gives. */
export async function recordToasts(page) {
  await page.evaluate(() => (window.__toastsFrom = window.__toastLog.length));
}

/** The next toast after `act`, as it showed at first sight. */
export async function nextToast(page, act) {
  const before = await page.evaluate(() => window.__toastLog.length);
  await act();
  await page.waitForFunction((n) => window.__toastLog.length > n, before, { timeout: 30000 });
  return page.evaluate((n) => window.__toastLog[n].shown, before);
}

/** Every toast since recordToasts, as each showed at first sight. */
export function toastsSoFar(page) {
  return page.evaluate(() => window.__toastLog.slice(window.__toastsFrom).map((t) => t.shown));
}

/** A failure toast whose visible lines are the page's words: no backend token, the backend's text only under a closed "Details". */
export function assertPageWords(toast, what) {
  assert.equal(toast.error, true, `${what}: ${JSON.stringify(toast)}`);
  assert.doesNotMatch(`${toast.headline}${toast.detail}`, BACKEND_TOKENS, `${what}: ${JSON.stringify(toast)}`);
  assert.equal(toast.detailsOpen, false, what);
}
