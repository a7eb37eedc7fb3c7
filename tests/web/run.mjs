#!/usr/bin/env node
// Runs the browser tests (tests/web/*.browser.test.mjs) with node's test
// runner. Needs vantrel-desktop, clock-sim and cloud-sim of a build
// (VANTREL_BUILD_DIR, default build/test) and Debian's chromium. One
// argument runs only the files whose names begin with it (CTest gives each
// file its own entry).
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.VANTREL_CHROMIUM ?? '/usr/bin/chromium';
if (!existsSync(chromium)) {
  console.error(`browser tests need ${chromium} (scripts/install-deps.sh installs it)`);
  process.exit(1);
}
const only = process.argv[2];
const files = readdirSync(here)
  .filter((f) => f.endsWith('.browser.test.mjs') && (!only || f.startsWith(only)))
  .map((f) => join(here, f));
if (files.length === 0) {
  console.error(`no browser test file matches ${only}`);
  process.exit(1);
}
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);
