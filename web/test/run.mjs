#!/usr/bin/env node
// Bundles web/test/*.test.ts with esbuild and runs them with node's test
// runner. Usage: node test/run.mjs [output dir] [--only name] [--build dir]
// --build is the web folder of a build (<build>/web, default build/test/web):
// its tsconfig.json maps the generated modules, and its manifest.json is what
// the name check compares the page with.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const testDir = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(testDir, '..');
const args = process.argv.slice(2);
const only = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;
const webBuild = resolve(args.includes('--build') ? args[args.indexOf('--build') + 1] : join(webDir, '..', 'build', 'test', 'web'));
const positional = args.filter((a, i) => !a.startsWith('--') && args[i - 1] !== '--only' && args[i - 1] !== '--build');
if (!existsSync(join(webBuild, 'manifest.json'))) {
  console.error(`${webBuild} holds no manifest.json: build the page first (cmake --build <build> --target vantrel_web_dist)`);
  process.exit(2);
}
const outDir = positional[0] ? resolve(positional[0]) : mkdtempSync(join(tmpdir(), 'vantrel-web-test-'));

const entries = readdirSync(testDir)
  .filter((f) => f.endsWith('.test.ts') && (!only || f.startsWith(only)))
  .map((f) => join(testDir, f));
await esbuild.build({
  absWorkingDir: webDir,
  entryPoints: entries,
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  outdir: outDir,
  tsconfig: join(webBuild, 'tsconfig.json'),
  outExtension: { '.js': '.mjs' },
  jsx: 'automatic',
  jsxImportSource: 'preact',
  logLevel: 'warning',
});
const files = readdirSync(outDir).filter((f) => f.endsWith('.test.mjs')).map((f) => join(outDir, f));
const run = spawnSync(process.execPath, ['--test', ...files], {
  stdio: 'inherit',
  env: { ...process.env, VANTREL_ROOT: resolve(webDir, '..'), VANTREL_WEB_BUILD: webBuild },
});
if (!positional[0]) rmSync(outDir, { recursive: true, force: true });
process.exit(run.status ?? 1);
