// What a person meets on the frame and the companion, system and hardware
// pages in Chromium against the real backend (see backend.mjs): an action
// that runs cannot be sent twice, clock actions wait for the clock, the
// onboarding dialog keeps the keyboard, the top bar keeps one line at the
// minimum window, text on the accent is readable, and a page that lost the
// app says so.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openApp, openHome as openHomeIn, setTheme, until, watchAttribute, watchControl } from './app_page.mjs';
import { launchBrowser, screenshotPath } from './browser.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const counts = async (f) => JSON.parse(await f.backend.clock.ask('counts'));

const openHome = (options = {}) => openHomeIn(browser, options);

test('a second click while the greeting plays sends nothing; the button shows that it runs', async () => {
  const f = await openHome();
  try {
    await f.page.waitForSelector('[data-testid=home-greeting]:not([disabled])');
    const seen = await watchControl(f.page, 'home-greeting');
    const before = (await counts(f)).chimes;
    // Two clicks in the same moment, before the page could redraw.
    await f.page.evaluate(() => {
      const b = document.querySelector('[data-testid=home-greeting]');
      b.click();
      b.click();
    });
    await f.waitText('toast-sentence', 'Greeting played (USB)');
    await f.page.waitForSelector('[data-testid=home-greeting]:not([disabled])');
    assert.equal((await counts(f)).chimes, before + 1);
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'play_clock_chime').length, 1);
    assert.ok((await seen()).some(([disabled, text]) => disabled && text === 'Playing…'), JSON.stringify(await seen()));

    // The knob acknowledges a press the clock took (for a moment: keep every state shown).
    const press = await watchAttribute(f.page, 'home-press-state', 'data-state');
    await f.page.click('[data-testid=home-knob]');
    assert.ok(await until(async () => (await press()).includes('sent')), JSON.stringify(await press()));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('clock actions are disabled with the reason beside them while the clock is offline', async () => {
  const f = await openHome();
  try {
    await f.backend.unplugClock();
    await f.backend.clock.ask('lan-stop');
    await f.waitText('connection-badge', 'Waiting for clock');
    for (const id of ['home-knob', 'home-left', 'home-right', 'home-pet', 'home-greeting', 'home-card-send']) {
      assert.equal(await f.page.locator(`[data-testid=${id}]`).isDisabled(), true, id);
    }
    assert.match(await f.text('home-offline-reason'), /offline/);
    const chimes = (await counts(f)).chimes;
    await f.page.locator('[data-testid=home-greeting]').click({ force: true });
    assert.equal(f.calls.calls.filter((c) => c.cmd === 'play_clock_chime').length, 0);
    assert.equal((await counts(f)).chimes, chimes);

    await f.page.click('[data-page=hardware]');
    assert.equal(await f.page.locator('[data-testid=hw-sync]').isDisabled(), true);
    assert.match(await f.text('hw-offline-reason'), /offline/);

    await f.page.click('[data-page=system]');
    await f.page.waitForSelector('[data-testid=system-page]');
    for (const id of ['power-reboot', 'power-off', 'time-sync', 'wifi-save']) {
      assert.equal(await f.page.locator(`[data-testid=${id}]`).isDisabled(), true, id);
    }
    assert.ok((await f.page.locator('[data-testid=offline-reason]').count()) >= 2);
    assert.ok(!f.calls.calls.some((c) => c.cmd === 'device_power_control'));

    // With no frame of the clock (a reload while it is away) the page draws its own screen, marked as one.
    await f.page.click('[data-page=home]');
    await f.page.reload({ waitUntil: 'domcontentloaded' });
    await f.page.waitForSelector('[data-testid=home-mirror][data-substitute=true]');
    assert.ok(await f.page.locator('[data-testid=home-mirror-substitute]').isVisible());
    // Its mark keeps to the empty bottom right of the screen, off the time (top left) and the status (bottom left).
    const screen = await f.page.locator('[data-testid=home-mirror]').boundingBox();
    const mark = await f.page.locator('[data-testid=home-mirror-substitute]').boundingBox();
    await f.page.screenshot({ path: screenshotPath('home-substitute.png') });
    assert.ok(mark.y >= screen.y + screen.height * 0.75 && mark.x >= screen.x + screen.width * 0.3, JSON.stringify({ screen, mark }));
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

test('after a reload the mirror shows the clock screen without a refresh', async () => {
  const f = await openHome();
  try {
    await f.page.waitForSelector('[data-testid=home-mirror][data-substitute=false]', { timeout: 30000 });
    await f.page.reload({ waitUntil: 'domcontentloaded' });
    await f.page.waitForSelector('[data-testid=home-page]');
    await f.page.waitForSelector('[data-testid=home-mirror][data-substitute=false]', { timeout: 30000 });
    assert.equal(await f.page.locator('[data-testid=home-mirror-substitute]').count(), 0);
    assert.ok(!f.calls.calls.some((c) => c.cmd === 'refresh_now'));
  } finally {
    await f.close();
  }
});

test('the onboarding dialog takes the focus, keeps Tab inside and closes on Escape as "stay local"', async () => {
  const f = await openApp(browser, { settings: { active_device_sku: 'orb-5' } });
  try {
    // Signed in (the demo account), the prompt not yet answered.
    await f.waitText('cloud-badge', 'Demo · 100 credits');
    const before = f.backend.settings();
    await f.invoke('save_desktop_settings', { settings: { ...before, cloud_onboarding_prompted: false } });
    const dialog = f.page.locator('[data-testid=onboarding]');
    await dialog.waitFor({ timeout: 30000 });
    const inside = () => f.page.evaluate(() => !!document.activeElement?.closest('[data-testid=onboarding]'));
    await until(inside, 5000);
    assert.equal(await inside(), true);
    for (let i = 0; i < 12; i++) {
      await f.page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.equal(await inside(), true, `after ${i + 1} presses`);
    }
    await f.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    const save = await f.calls.waitFor('save_desktop_settings', (a) => a.settings?.cloud_onboarding_prompted === true);
    // Escape changes nothing but the prompt.
    for (const key of ['tts_mode', 'asr_mode', 'realtime_voice_enabled', 'cloud_fallback_to_local', 'cloud_tts_voice']) assert.deepEqual(save.args.settings[key], before[key], key);
    assert.ok(await until(() => f.backend.settings().cloud_onboarding_prompted === true));
  } finally {
    await f.close();
  }
});

test('at 960 × 640 nothing in the top bar wraps or squeezes, in English and Chinese; the note card fields keep their width', async () => {
  const f = await openHome();
  try {
    await f.page.setViewportSize({ width: 960, height: 640 });
    await f.waitText('cloud-badge', 'Demo · 100 credits');
    for (const lang of ['en', 'zh-CN']) {
      await f.page.selectOption('[data-testid=language]', lang);
      await f.page.waitForFunction((l) => document.documentElement.lang === l, lang);
      const m = await f.page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const lineHeight = (sel) => parseFloat(getComputedStyle(document.querySelector(sel)).lineHeight) || 20;
        const bar = box('.vtl-topbar');
        const items = [...document.querySelectorAll('.vtl-topbar-actions > *')].map((el) => el.getBoundingClientRect());
        return {
          barHeight: bar.height,
          barRight: bar.right,
          middles: items.map((r) => r.top + r.height / 2),
          bottoms: items.map((r) => r.bottom),
          barBottom: bar.bottom,
          rights: items.map((r) => r.right),
          theme: box('[data-testid=theme]'),
          badge: box('[data-testid=cloud-badge]'),
          badgeLine: lineHeight('[data-testid=cloud-badge]'),
          title: box('[data-testid=page-title]'),
          titleLine: lineHeight('[data-testid=page-title]'),
          cardInputs: [...document.querySelectorAll('[data-testid=home-card-agent], [data-testid=home-card-repo]')].map((el) => el.getBoundingClientRect().width),
        };
      });
      assert.ok(m.theme.width >= 30 && m.theme.height >= 28, `${lang} theme ${JSON.stringify(m.theme)}`);
      assert.ok(m.badge.height < m.badgeLine * 1.5 + 16, `${lang} badge wraps: ${JSON.stringify(m.badge)}`);
      assert.ok(m.title.height < m.titleLine * 1.5, `${lang} title wraps: ${m.title.height}`);
      assert.ok(m.title.width >= 60, `${lang} title squeezed: ${m.title.width}`);
      assert.ok(Math.max(...m.middles) - Math.min(...m.middles) < 4, `${lang} actions on more than one line: ${m.middles}`);
      assert.ok(Math.max(...m.bottoms) <= m.barBottom, `${lang} actions below the bar`);
      assert.ok(Math.max(...m.rights) <= m.barRight, `${lang} actions overflow the bar`);
      assert.ok(m.barHeight < 80, `${lang} bar height ${m.barHeight}`);
      for (const w of m.cardInputs) assert.ok(w >= 150, `${lang} note card field ${w} px`);
    }
  } finally {
    await f.close();
  }
});

// The contrast of an element's text against its background as painted
// (every see-through layer laid over the next one behind it).
function contrastOf(el) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const c = parse(getComputedStyle(e).backgroundColor);
    if (c[3] > 0) layers.push(c);
    if (c[3] >= 1) break;
  }
  let bg = [255, 255, 255];
  for (const [r, g, b, a] of layers.reverse()) bg = [r * a + bg[0] * (1 - a), g * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];
  const fg = parse(getComputedStyle(el).color);
  const text = [0, 1, 2].map((i) => fg[i] * fg[3] + bg[i] * (1 - fg[3]));
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const [x, y] = [lum(text), lum(bg)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

test('text on the accent reaches 4.5:1 in both themes: primary button, active sidebar entry, selected toggle, badges', async () => {
  const f = await openHome();
  try {
    await f.waitText('cloud-badge', 'Demo · 100 credits');
    const home = {
      'primary button': '[data-testid=home-send]',
      'active sidebar entry': '.vtl-nav-item.is-active',
      'green badge': '[data-testid=connection-badge]',
      'signed-in badge': '[data-testid=cloud-badge]',
    };
    const system = { 'selected toggle': '[data-testid=ui-lang-en]', 'active sidebar entry': '.vtl-nav-item.is-active' };
    for (const [page, elements] of [['home', home], ['system', system]]) {
      await f.page.click(`[data-page=${page}]`);
      await f.page.waitForSelector(`[data-testid=${page}-page]`);
      for (const theme of ['light', 'dark']) {
        await setTheme(f.page, theme);
        for (const [name, sel] of Object.entries(elements)) {
          const ratio = await f.page.locator(sel).first().evaluate(contrastOf);
          assert.ok(ratio >= 4.5, `${theme} ${name}: ${ratio.toFixed(2)}:1`);
        }
      }
    }
  } finally {
    await f.close();
  }
});

test('a page that lost the app says so in a banner', async () => {
  const f = await openHome();
  try {
    assert.equal(await f.page.locator('[data-testid=connection-lost]').count(), 0);
    // A wrong token: the bridge refuses every call. Only the part after "#"
    // changes, and another token loads the page afresh by itself.
    const loaded = f.page.waitForEvent('load', { timeout: 30000 });
    await f.page.goto(`${f.backend.origin}/index.html#token=${'0'.repeat(64)}`);
    await loaded;
    await f.page.waitForSelector('[data-testid=connection-lost]', { timeout: 30000 });
    assert.match(await f.text('connection-lost'), /lost its connection to the app/);
    // No token at all.
    await f.page.goto(`${f.backend.origin}/index.html`);
    await f.page.reload();
    await f.page.waitForSelector('[data-testid=connection-lost]', { timeout: 30000 });
  } finally {
    await f.close();
  }
});

test('every field has a label and every button a name on the frame, companion, system, hardware and workshop pages', async () => {
  const f = await openHome({ clockArgs: ['--variant', 'tabberly'] });
  try {
    const unnamed = () =>
      f.page.evaluate(() => {
        const named = (el) =>
          (el.getAttribute('aria-label') ?? '').trim() !== '' ||
          (el.getAttribute('aria-labelledby') ?? '').trim() !== '' ||
          (el.getAttribute('title') ?? '').trim() !== '' ||
          [...(el.labels ?? [])].some((l) => l.textContent.trim() !== '');
        const out = [];
        for (const el of document.querySelectorAll('input, select, textarea')) {
          if (el.type === 'hidden' || el.closest('[hidden]')) continue;
          if (!named(el)) out.push(`${el.tagName.toLowerCase()} ${el.dataset.testid ?? el.outerHTML.slice(0, 80)}`);
        }
        for (const el of document.querySelectorAll('button')) {
          if (el.closest('[hidden]')) continue;
          if (el.textContent.trim() === '' && !named(el)) out.push(`button ${el.dataset.testid ?? el.outerHTML.slice(0, 80)}`);
        }
        return out;
      });
    const pages = [
      ['home', 'home-page'],
      ['system', 'system-page'],
      ['hardware', 'hardware-page'],
      ['workshop', 'workshop-page'],
    ];
    for (const [page, id] of pages) {
      await f.page.click(`[data-page=${page}]`);
      await f.page.waitForSelector(`[data-testid=${id}]`);
      assert.deepEqual(await unnamed(), [], page);
    }
  } finally {
    await f.close();
  }
});

test('the system page has an index of its panels, and a folded panel stays folded after a reload', async () => {
  const f = await openHome();
  try {
    await f.page.click('[data-page=system]');
    await f.page.waitForSelector('[data-testid=system-page]');
    const links = await f.page.$$eval('[data-testid=section-index] a', (as) => as.map((a) => a.getAttribute('href')));
    assert.equal(links.length, 15);
    for (const href of links) assert.equal(await f.page.locator(href).count(), 1, href);
    // A link takes the focus to the panel's heading, by mouse and by keyboard, so Tab goes on from the panel.
    const focused = () => f.page.evaluate(() => document.activeElement?.id ?? '');
    await f.page.click('[data-testid=section-index] a[href="#sys-power"]');
    assert.equal(await focused(), 'sys-power-title');
    await f.page.focus('[data-testid=section-index] a[href="#sys-tools"]');
    await f.page.keyboard.press('Enter');
    assert.equal(await focused(), 'sys-tools-title');
    await f.page.keyboard.press('Tab');
    assert.ok(await f.page.evaluate(() => !!document.activeElement?.closest('#sys-tools')), 'Tab after the heading stays in the panel');
    await f.page.click('[data-testid=fold-sys-power]');
    assert.equal(await f.page.locator('#sys-power-body').isHidden(), true);
    await f.page.reload({ waitUntil: 'domcontentloaded' });
    await f.page.click('[data-page=system]');
    await f.page.waitForSelector('[data-testid=system-page]');
    assert.equal(await f.page.locator('#sys-power-body').isHidden(), true);
    assert.equal(await f.page.getAttribute('[data-testid=fold-sys-power]', 'aria-label'), 'Unfold Power');
    await f.page.click('[data-testid=fold-sys-power]');
    assert.equal(await f.page.locator('[data-testid=power-reboot]').isVisible(), true);
  } finally {
    await f.close();
  }
});
