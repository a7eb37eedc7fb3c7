#!/usr/bin/env node
// Builds the page into the five fixed asset paths under --out (--tsconfig:
// the build's tsconfig.json, for the generated modules):
//   index.html, assets/index-CvUAnDRa.js, assets/index-DTZwFL8M.css and the
//   two sample clips. The build fails when the inline theme script of
//   index.html no longer matches the hash its content security policy allows.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const outArg = args.indexOf('--out');
if (outArg < 0 || !args[outArg + 1]) {
  console.error('usage: build.mjs --out <dir> [--tsconfig <build tsconfig.json>]');
  process.exit(2);
}
const outDir = resolve(args[outArg + 1]);
// The build's tsconfig.json, which maps "@generated/..." to its own folder.
const tsconfigArg = args.indexOf('--tsconfig');
const tsconfig = tsconfigArg >= 0 && args[tsconfigArg + 1] ? resolve(args[tsconfigArg + 1]) : undefined;

export const ASSET_PATHS = {
  script: '/assets/index-CvUAnDRa.js',
  style: '/assets/index-DTZwFL8M.css',
};

function checkThemeScriptHash(html) {
  const script = html.match(/<script>([\s\S]*?)<\/script>/);
  if (!script) throw new Error('index.html: the inline theme script is missing');
  const hash = createHash('sha256').update(script[1], 'utf8').digest('base64');
  if (!html.includes(`'sha256-${hash}'`)) throw new Error(`index.html: the content security policy must allow 'sha256-${hash}'`);
  for (const path of Object.values(ASSET_PATHS)) if (!html.includes(`"${path}"`)) throw new Error(`index.html: missing ${path}`);
}

const work = mkdtempSync(join(tmpdir(), 'vantrel-web-'));
try {
  const html = readFileSync(join(webDir, 'index.html'), 'utf8');
  checkThemeScriptHash(html);

  await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: { index: 'src/main.tsx' },
    bundle: true,
    format: 'esm',
    target: ['es2021'],
    minify: true,
    legalComments: 'none',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    outdir: join(work, 'page'),
    tsconfig,
    logLevel: 'warning',
  });

  await esbuild.build({
    absWorkingDir: webDir,
    entryPoints: ['scripts/sample_clips.ts'],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: join(work, 'sample_clips.mjs'),
    logLevel: 'warning',
  });
  const { sampleClips } = await import(pathToFileURL(join(work, 'sample_clips.mjs')).href);

  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(join(outDir, 'assets'), { recursive: true });
  const put = (path, bytes) => writeFileSync(join(outDir, path), bytes);
  put('index.html', html);
  put(ASSET_PATHS.script, readFileSync(join(work, 'page', 'index.js')));
  put(ASSET_PATHS.style, readFileSync(join(work, 'page', 'index.css')));
  for (const clip of sampleClips()) put(clip.path, clip.bytes);
} finally {
  rmSync(work, { recursive: true, force: true });
}
