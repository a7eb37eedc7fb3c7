#!/usr/bin/env node
// Runs vantrel-manifest and writes what the page is built against into the
// build folder:
//   <out>/manifest.json           the program's document as it printed it
//   <out>/generated/commands.ts   the typed command map and the event names
//   <out>/generated/defaults.ts   the default settings and clock state
// A file whose content did not change is left alone, so the bundle is not
// rebuilt for a change of the backend that the page does not see.
//   node generate_manifest.mjs --program <vantrel-manifest> --out <dir>
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 && args[i + 1] ? args[i + 1] : null;
};
const program = option('--program');
const outArg = option('--out');
if (!program || !outArg) {
  console.error('usage: generate_manifest.mjs --program <vantrel-manifest> --out <dir>');
  process.exit(2);
}
const outDir = resolve(outArg);

function writeIfChanged(path, text) {
  let old = null;
  try {
    old = readFileSync(path, 'utf8');
  } catch {
    // not there yet
  }
  if (old === text) return;
  mkdirSync(dirname(path), { recursive: true });
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, path);
}

const run = spawnSync(program, [], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
if (run.error) {
  console.error(`generate_manifest: could not run ${program}: ${run.error.message}`);
  process.exit(1);
}
if (run.status !== 0) {
  process.stderr.write(run.stderr);
  console.error(`generate_manifest: ${program} failed (${run.status ?? run.signal})`);
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'vantrel-manifest-'));
let modules;
try {
  await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: ['scripts/manifest_codegen.ts'],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: join(work, 'manifest_codegen.mjs'),
    logLevel: 'warning',
  });
  const { readManifest, generatedModules } = await import(pathToFileURL(join(work, 'manifest_codegen.mjs')).href);
  modules = generatedModules(readManifest(JSON.parse(run.stdout)));
} catch (e) {
  console.error(`generate_manifest: ${e instanceof Error ? e.message : e}`);
  process.exitCode = 1;
} finally {
  rmSync(work, { recursive: true, force: true });
}
if (modules) {
  for (const [name, text] of Object.entries(modules)) writeIfChanged(join(outDir, 'generated', name), text);
  writeIfChanged(join(outDir, 'manifest.json'), run.stdout);
}
