// The window as a person scrolls it, at the minimum size (960 × 640) and the
// usual one (1240 × 840): the document is exactly the window, so wheeling
// over the sidebar or on past the page's end moves nothing but the page's own
// scroller, on every page, signed in and out; and every jump link lands its
// panel's title in full view below the sticky top bar.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openApp } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';

const SIZES = [
  { width: 960, height: 640 },
  { width: 1240, height: 840 },
];

let browser;
before(async () => {
  // Without smooth scrolling a wheel moves what it moves within its frame.
  browser = await launchBrowser({ extraArgs: ['--disable-smooth-scrolling'] });
});
after(async () => {
  await browser?.close();
});

/** Two frames after now: what the page took in so far is laid out and painted. */
function frames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function showPage(page, id) {
  await page.click(`[data-page=${id}]`);
  await page.waitForSelector(`[data-testid=${id}-page]`);
  await frames(page);
}

/** Counts, from now on, the wheel events the page receives and how far the document itself ever scrolled. */
function watchScrolling(page) {
  return page.evaluate(() => {
    window.__wheels = 0;
    window.__documentScrolled = 0;
    if (window.__watching) return;
    window.__watching = true;
    window.addEventListener('wheel', () => window.__wheels++, { passive: true });
    // An element's scroll does not bubble: only the document's reaches the window.
    window.addEventListener('scroll', () => (window.__documentScrolled = Math.max(window.__documentScrolled, document.scrollingElement.scrollTop)));
  });
}

/** Wheels at a point of the window, and waits until the page has received it. */
async function wheelAt(page, [x, y], dy) {
  const seen = await page.evaluate(() => window.__wheels);
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, dy);
  await page.waitForFunction((n) => window.__wheels > n, seen);
}

/**
 * Scrolls the page's own scroller to its end, wheels on past it and over the
 * sidebar; what went wrong, one line each.
 */
async function scrollEverywhere(page, where) {
  const out = [];
  const sizes = await page.evaluate(() => ({ document: document.scrollingElement.scrollHeight, window: innerHeight }));
  if (sizes.document > sizes.window) out.push(`${where}: the document is ${sizes.document - sizes.window} px taller than the window`);
  await watchScrolling(page);
  await page.evaluate(() => {
    const main = document.querySelector('.vtl-main');
    main.scrollTop = main.scrollHeight;
  });
  // Points of the window over the page and over the sidebar's list.
  const view = page.viewportSize();
  const main = [view.width - 120, view.height / 2];
  const sidebar = [100, Math.min(240, view.height / 2)];
  await wheelAt(page, main, 2000);
  await wheelAt(page, sidebar, 2000);
  await wheelAt(page, sidebar, -2000);
  await wheelAt(page, sidebar, 2000);
  await frames(page);
  const after = await page.evaluate(() => ({
    scrollTop: document.scrollingElement.scrollTop,
    scrolled: window.__documentScrolled,
    bar: document.querySelector('.vtl-topbar').getBoundingClientRect().top,
    sidebar: document.querySelector('.vtl-sidebar').getBoundingClientRect().top,
    pageAtEnd: (() => {
      const m = document.querySelector('.vtl-main');
      return m.scrollHeight - m.clientHeight - m.scrollTop <= 1;
    })(),
  }));
  if (after.scrollTop !== 0 || after.scrolled !== 0) out.push(`${where}: the document scrolled (to ${after.scrolled} px, now ${after.scrollTop} px)`);
  if (after.bar !== 0) out.push(`${where}: the top bar is at ${after.bar} px`);
  if (after.sidebar !== 0) out.push(`${where}: the sidebar is at ${after.sidebar} px`);
  if (!after.pageAtEnd) out.push(`${where}: the page's own scroller left its end`);
  return out;
}

test('the document is the window: wheeling over the sidebar or past the end moves only the page, on every page, signed in and out, at both sizes', async () => {
  const f = await openApp(browser);
  try {
    await f.waitText('connection-badge', 'USB');
    const found = [];
    for (const signedIn of [true, false]) {
      if (signedIn) await f.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
      else {
        await f.invoke('cloud_logout');
        await f.page.waitForSelector('[data-testid=cloud-badge]:not(.is-signed-in)', { timeout: 30000 });
      }
      const pages = await f.page.$$eval('[data-page]', (els) => els.map((e) => e.dataset.page));
      assert.ok(pages.length >= 5, pages.join());
      for (const size of SIZES) {
        await f.page.setViewportSize(size);
        for (const id of pages) {
          await showPage(f.page, id);
          const where = `${signedIn ? 'signed in' : 'signed out'} ${size.width}×${size.height} ${id}`;
          found.push(...(await scrollEverywhere(f.page, where)));
          // Persona with its drawer open too.
          if (id === 'persona') {
            await f.page.click('[data-testid=advanced] > summary');
            await f.page.waitForSelector('[data-testid=advanced][open]');
            found.push(...(await scrollEverywhere(f.page, `${where}, drawer open`)));
            await f.page.click('[data-testid=advanced] > summary');
            await f.page.waitForSelector('[data-testid=advanced]:not([open])');
          }
        }
      }
    }
    assert.deepEqual(found, []);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

/** Where a panel's title is, against the sticky top and the window; whether it is what shows at its middle. */
function titlePlace(page, id) {
  return page.evaluate((id) => {
    const title = document.getElementById(`${id}-title`) ?? document.querySelector(`#${id} > summary`);
    const box = title.getBoundingClientRect();
    const top = document.querySelector('.vtl-top').getBoundingClientRect().bottom;
    const shown = document.elementFromPoint(box.left + Math.min(box.width / 2, 40), box.top + box.height / 2);
    return { top: box.top, bottom: box.bottom, barBottom: top, window: innerHeight, onTop: !!shown && title.contains(shown), focused: document.activeElement?.id ?? '' };
  }, id);
}

/** Follows a jump link and says what is wrong with where its panel landed. */
async function follow(page, link, id, where) {
  await link.click();
  // The link moves the focus to the panel's title (or the panel) once it has scrolled there.
  await page.waitForFunction((id) => [`${id}-title`, id].includes(document.activeElement?.id), id);
  await frames(page);
  const p = await titlePlace(page, id);
  const out = [];
  if (p.top < p.barBottom - 0.5) out.push(`${where} → ${id}: the title starts ${Math.round(p.barBottom - p.top)} px under the top bar`);
  if (p.bottom > p.window + 0.5) out.push(`${where} → ${id}: the title ends below the window`);
  if (!p.onTop) out.push(`${where} → ${id}: something else shows over the title`);
  return out;
}

test('every jump link lands its panel with the whole title below the top bar, on System, Persona and Cloud, at both sizes', async () => {
  const f = await openApp(browser);
  try {
    await f.waitText('connection-badge', 'USB');
    await f.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
    const found = [];
    let followed = 0;
    for (const size of SIZES) {
      await f.page.setViewportSize(size);
      for (const id of ['system', 'persona']) {
        await showPage(f.page, id);
        const links = f.page.locator('[data-testid=section-index] a');
        const count = await links.count();
        assert.ok(count >= 5, `${id}: ${count} links`);
        // From the bottom up and back down, so each jump goes somewhere.
        for (const i of [...Array(count).keys()].reverse().concat([...Array(count).keys()])) {
          const link = links.nth(i);
          const target = (await link.getAttribute('href')).slice(1);
          found.push(...(await follow(f.page, link, target, `${size.width}×${size.height} ${id}`)));
          followed++;
        }
      }
      // Cloud: the pointer to the binding panel while no clock is bound.
      await showPage(f.page, 'cloud');
      await f.page.evaluate(() => (document.querySelector('.vtl-main').scrollTop = 0));
      found.push(...(await follow(f.page, f.page.locator('[data-testid=bind-pointer] a'), 'cloud-binding', `${size.width}×${size.height} cloud`)));
      followed++;
    }
    assert.ok(followed > 40, `${followed} links followed`);
    assert.deepEqual(found, []);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});
