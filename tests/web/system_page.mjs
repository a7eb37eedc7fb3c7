// What the system page's browser tests share: small servers on 127.0.0.1
// (files, a note webhook), the firmware catalogue the clock simulator is
// offered, and the app opened on the system page in the file's one browser.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before } from 'node:test';
import { goTo, openAppThen, until } from './app_page.mjs';
import { launchBrowser } from './browser.mjs';

export const HOSTILE = '<img src=x onerror="window.__pwned=1">';

/** A small file server on 127.0.0.1: path -> {type, body}. Logs the paths asked. */
export async function serveFiles(files) {
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(req.url);
    const file = files[req.url];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file.type, 'Content-Length': file.body.length }).end(file.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    asked,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** A webhook receiver on 127.0.0.1 that answers 200 and keeps each request. */
export async function receiveHooks() {
  const got = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      got.push({ method: req.method, url: req.url, authorization: req.headers.authorization ?? null, body });
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, got, close: () => new Promise((resolve) => server.close(resolve)) };
}

// The clock simulator runs the Parlo edition at 1.0.6; the catalogue offers 1.1.0 of it.
export const CATALOGUE = JSON.stringify({
  devices: [
    {
      id: 'orb-4',
      packages: [
        { id: 'orb4-parlo-clock', version: '1.1.0', filename: 'vantrel-clock-parlo.bin', downloadUrl: '/firmware/vantrel-clock-parlo.bin', downloadAvailable: true },
        { id: 'orb4-parlo-clock', version: '1.2.0-beta.1', filename: 'vantrel-clock-parlo.bin', downloadUrl: '/firmware/vantrel-clock-parlo.bin', downloadAvailable: true },
      ],
    },
  ],
});

/** The app with the system page open, its dialogs answered as f.answerDialogs says. */
function openSystem(browser, options = {}) {
  return openAppThen(browser, { ...options, env: { VANTREL_LAN_LISTEN_ADDRESS: '127.0.0.1', ...options.env } }, async (f) => {
    f.dialogs = [];
    f.answerDialogs = 'dismiss';
    f.page.on('dialog', (d) => {
      f.dialogs.push(d.message());
      void (f.answerDialogs === 'accept' ? d.accept() : d.dismiss());
    });
    f.count = (cmd) => f.calls.calls.filter((c) => c.cmd === cmd).length;
    f.waitCount = async (cmd, n) => {
      await until(() => f.count(cmd) >= n);
      assert.ok(f.count(cmd) >= n, `${cmd} called ${f.count(cmd)} times, expected ${n}`);
    };
    f.toastStarts = (prefix) => f.page.waitForFunction((p) => document.querySelector('[data-testid=toast]')?.textContent.startsWith(p), prefix, { timeout: 30000 });
    await f.waitText('connection-badge', 'USB');
    await goTo(f, 'system');
  });
}

/** One browser for a test file's tests, launched before them and closed after: its getter, and the system page opened in it. */
export function systemPageBrowser() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return { browser: () => browser, openSystem: (options) => openSystem(browser, options) };
}
