// Every page as a person meets it, in English and Chinese, light and dark:
// axe-core finds nothing on any of the six pages, and at the minimum window
// (960 × 640) nothing scrolls sideways, signed in or out. One backend and one
// browser page for the whole walk; each state is reached through the page's
// own controls.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openApp, setTheme } from './app_page.mjs';
import { WEB_DIR, launchBrowser, screenshotPath } from './browser.mjs';

const AXE = readFileSync(createRequire(join(WEB_DIR, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
const PAGES = ['home', 'persona', 'hardware', 'workshop', 'cloud', 'system'];
const LANGUAGES = ['en', 'zh-CN'];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function setLanguage(page, lang) {
  await page.selectOption('[data-testid=language]', lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
}

async function showPage(page, id) {
  await page.click(`[data-page=${id}]`);
  await page.waitForSelector(`[data-testid=${id}-page]`);
  // A page's first answers arrive after its first frame; the audit looks at it once they are drawn.
  await page.waitForLoadState('networkidle').catch(() => undefined);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** axe-core's violations on the page as it stands: one line per rule and element. */
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.replace(/\s+/g, ' ')}`));
  });
}

/** What runs past the right edge: the scrolling areas that scroll sideways, and cut texts of the top bar. */
function sidewaysOverflow(page) {
  return page.evaluate(() => {
    const out = [];
    for (const [name, el] of [
      ['document', document.scrollingElement],
      ['main', document.querySelector('.vtl-main')],
    ]) {
      if (el && el.scrollWidth > el.clientWidth) out.push(`${name} scrolls sideways by ${el.scrollWidth - el.clientWidth} px`);
    }
    for (const id of ['page-title', 'cloud-badge-credits']) {
      const el = document.querySelector(`[data-testid=${id}]`);
      if (el && el.scrollWidth > el.clientWidth) out.push(`${id} is cut: "${el.textContent}"`);
    }
    const right = document.documentElement.clientWidth;
    for (const el of document.querySelectorAll('.vtl-topbar *')) {
      const box = el.getBoundingClientRect();
      if (box.width > 0 && box.right > right + 0.5) out.push(`${el.dataset.testid ?? el.className} ends at ${Math.round(box.right)} px`);
    }
    return out;
  });
}

test('axe-core finds nothing on the six pages in both languages and themes; nothing scrolls sideways at 960 × 640 signed in', async () => {
  const f = await openApp(browser);
  try {
    await f.waitText('connection-badge', 'USB');
    await f.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
    await f.page.setViewportSize({ width: 960, height: 640 });
    const found = [];
    for (const lang of LANGUAGES) {
      await setLanguage(f.page, lang);
      for (const theme of ['light', 'dark']) {
        await setTheme(f.page, theme);
        for (const id of PAGES) {
          await showPage(f.page, id);
          for (const v of await axeViolations(f.page)) found.push(`${lang} ${theme} ${id}: ${v}`);
          for (const o of await sidewaysOverflow(f.page)) found.push(`${lang} ${theme} ${id}: ${o}`);
          if (theme === 'light') await f.page.screenshot({ path: screenshotPath(`audit-${id}-${lang}-960.png`) });
        }
      }
    }
    assert.deepEqual(found, []);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('signed out, nothing scrolls sideways at 960 × 640 in either language; at 1240 a long account name never cuts the credits', async () => {
  const f = await openApp(browser);
  try {
    await f.waitText('connection-badge', 'USB');
    await f.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
    const name = 'Demo Explorer of the Long Afternoon Shift';
    await f.invoke('cloud_register_email', { email: 'explorer@vantrel.test', password: 'secret-1', displayName: name });
    await f.page.waitForSelector(`[data-testid=cloud-badge][title="${name}"]`, { timeout: 30000 });
    const found = [];
    for (const lang of LANGUAGES) {
      await setLanguage(f.page, lang);
      for (const o of await sidewaysOverflow(f.page)) found.push(`1240 ${lang}: ${o}`);
      const credits = await f.page.locator('[data-testid=cloud-badge-credits]').boundingBox();
      const badge = await f.page.locator('[data-testid=cloud-badge]').boundingBox();
      if (credits.x + credits.width > badge.x + badge.width) found.push(`1240 ${lang}: the credits run past the badge`);
    }
    await f.invoke('cloud_logout');
    await f.page.waitForSelector('[data-testid=cloud-badge]:not(.is-signed-in)', { timeout: 30000 });
    await f.page.setViewportSize({ width: 960, height: 640 });
    for (const lang of LANGUAGES) {
      await setLanguage(f.page, lang);
      for (const id of PAGES) {
        await showPage(f.page, id);
        for (const o of await sidewaysOverflow(f.page)) found.push(`signed out ${lang} ${id}: ${o}`);
      }
    }
    assert.deepEqual(found, []);
  } finally {
    await f.close();
  }
});

test('at 960 × 640 signed out the sign-in fields take their column; the device switcher shows its whole text at 960 and 1240', async () => {
  const f = await openApp(browser);
  try {
    await f.waitText('connection-badge', 'USB');
    await f.page.waitForSelector('[data-testid=cloud-badge].is-signed-in', { timeout: 30000 });
    await f.invoke('cloud_logout');
    await f.page.waitForSelector('[data-testid=cloud-badge]:not(.is-signed-in)', { timeout: 30000 });
    // How much of the selected device's text the switcher cannot show (its arrow's room taken off).
    const switcherShortfall = () =>
      f.page.evaluate(() => {
        const select = document.querySelector('[data-testid=device-switcher]');
        const style = getComputedStyle(select);
        const pen = document.createElement('canvas').getContext('2d');
        pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const text = select.selectedOptions[0].textContent;
        const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
        return { text, short: Math.max(0, Math.ceil(pen.measureText(text).width - room)) };
      });
    const found = [];
    for (const lang of LANGUAGES) {
      await setLanguage(f.page, lang);
      for (const width of [1240, 960]) {
        await f.page.setViewportSize({ width, height: width === 960 ? 640 : 840 });
        const { text, short } = await switcherShortfall();
        assert.match(text, lang === 'en' ? / · connected$/ : / · 已连接$/);
        if (short > 0) found.push(`${lang} ${width}: the switcher cuts ${short} px of "${text}"`);
      }
      await showPage(f.page, 'cloud');
      for (const id of ['signin-email', 'signin-password', 'signin-display-name', 'code-email', 'code-input']) {
        const box = await f.page.locator(`[data-testid=${id}]`).boundingBox();
        if (box.width < 200) found.push(`${lang} 960: ${id} is ${Math.round(box.width)} px wide`);
      }
      if (lang === 'en') await f.page.screenshot({ path: screenshotPath('audit-cloud-signed-out-960.png') });
      await f.page.setViewportSize({ width: 1240, height: 840 });
    }
    assert.deepEqual(found, []);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('axe-core finds nothing on the workshop with the clock offline, in both themes', async () => {
  const f = await openApp(browser);
  try {
    await f.waitText('connection-badge', 'USB');
    await f.backend.unplugClock();
    await f.backend.clock.ask('lan-stop');
    await f.waitText('connection-badge', 'Waiting for clock');
    await showPage(f.page, 'workshop');
    await f.page.waitForSelector('[data-testid=ws-offline]');
    const found = [];
    for (const theme of ['light', 'dark']) {
      await setTheme(f.page, theme);
      for (const v of await axeViolations(f.page)) found.push(`${theme}: ${v}`);
    }
    assert.deepEqual(found, []);
  } finally {
    await f.close();
  }
});
