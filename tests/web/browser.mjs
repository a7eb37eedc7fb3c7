// Debian's Chromium driven by playwright-core (no browser download), with a
// fresh profile per launch.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const WEB_DIR = join(ROOT, 'web');
const require = createRequire(join(WEB_DIR, 'package.json'));
const { chromium } = require('playwright-core');

// The build folder whose programs and page are tested.
export const BUILD_DIR = process.env.VANTREL_BUILD_DIR ?? join(ROOT, 'build', 'test');
export const SCREENSHOT_DIR = process.env.VANTREL_SCREENSHOT_DIR ?? join(BUILD_DIR, 'web', 'screenshots');
const CHROMIUM = process.env.VANTREL_CHROMIUM ?? '/usr/bin/chromium';

export async function launchBrowser({ extraArgs = [], contextOptions = {} } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vantrel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1240, height: 840 },
    ...contextOptions,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
  return {
    context,
    async close() {
      await context.close().catch(() => undefined);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function screenshotPath(name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  return join(SCREENSHOT_DIR, name);
}
