// The toasts a page shows, kept as they came so a test reads each one, even
// one replaced at once by the next.
import assert from 'node:assert/strict';

/** What may never be seen in a toast: the backend's and the link's own tokens. */
export const BACKEND_TOKENS = /HTTP |\[|\{"|B64_MCP|usb_|Couldn't/;

/**
 * Keeps every toast the page shows from now on, in order: its headline, its
 * second line, its "Details" text, whether that was open, and whether it is a failure.
 */
export async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    let last = null;
    new MutationObserver(() => {
      const toast = document.querySelector('[data-testid=toast]');
      if (!toast || toast === last) return;
      last = toast;
      const text = (id) => toast.querySelector(`[data-testid=${id}]`)?.textContent ?? '';
      window.__toasts.push({
        headline: text('toast-sentence'),
        detail: text('toast-detail'),
        details: text('toast-details-text'),
        detailsOpen: toast.querySelector('[data-testid=toast-details]')?.open === true,
        error: toast.getAttribute('data-error') === 'true',
      });
    }).observe(document.body, { childList: true, subtree: true });
  });
}

/** The next toast after `act` (recordToasts first). */
export async function nextToast(page, act) {
  const before = await page.evaluate(() => window.__toasts.length);
  await act();
  await page.waitForFunction((n) => window.__toasts.length > n, before, { timeout: 30000 });
  return page.evaluate((n) => window.__toasts[n], before);
}

/** Every toast kept so far. */
export function toastsSoFar(page) {
  return page.evaluate(() => window.__toasts);
}

/** A failure toast whose visible lines are the page's words: no backend token, the backend's text only under a closed "Details". */
export function assertPageWords(toast, what) {
  assert.equal(toast.error, true, `${what}: ${JSON.stringify(toast)}`);
  assert.doesNotMatch(`${toast.headline}${toast.detail}`, BACKEND_TOKENS, `${what}: ${JSON.stringify(toast)}`);
  assert.equal(toast.detailsOpen, false, what);
}
