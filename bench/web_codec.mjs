#!/usr/bin/env node
// Throughput of the page's encoders under node: encodeClockAdpcm as a
// multiple of real time (16 kHz audio) and encodePackBits16 in frames per
// second for a note card (308×148) and an avatar (88×88).
//   node bench/web_codec.mjs            (after the build has run npm ci)
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const webDir = join(root, 'web');
const esbuild = createRequire(join(webDir, 'package.json'))('esbuild');

const bundle = await esbuild.build({
  absWorkingDir: webDir,
  entryPoints: ['src/codec/index.ts'],
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
  logLevel: 'warning',
});
const codec = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].contents).toString('base64')}`);

function measure(fn, minMs = 1000) {
  for (let i = 0; i < 3; i++) fn(); // warm up the JIT
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minMs) {
    fn();
    runs++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  }
  return { runs, ms: elapsed };
}

// 10 s of speech-like audio: a chirp with noise.
const seconds = 10;
const samples = new Int16Array(16000 * seconds);
let seed = 1;
for (let i = 0; i < samples.length; i++) {
  seed = (seed * 1664525 + 1013904223) >>> 0;
  const noise = ((seed >>> 16) - 32768) / 16;
  samples[i] = Math.max(-32768, Math.min(32767, Math.round(12000 * Math.sin((i * i) / 4e6) + noise)));
}
const adpcm = measure(() => codec.encodeClockAdpcm(samples));
const adpcmRate = (adpcm.runs * seconds) / (adpcm.ms / 1000);
const clip = codec.encodeClockAdpcm(samples);
const decode = measure(() => codec.decodeClockAdpcm(clip));
const decodeRate = (decode.runs * seconds) / (decode.ms / 1000);

function picture(w, h, flat) {
  const rgba = new Uint8Array(w * h * 4);
  let s = 7;
  let px = [0, 0, 0];
  for (let i = 0; i < rgba.length; i += 4) {
    s = (s * 1664525 + 1013904223) >>> 0;
    if ((s >>> 24) % 100 >= flat) px = [s & 255, (s >>> 8) & 255, (s >>> 16) & 255];
    rgba.set(px, i);
    rgba[i + 3] = 255;
  }
  return rgba;
}
const results = [];
for (const [name, w, h, flat] of [
  ['note card 308x148, flat', 308, 148, 99],
  ['note card 308x148, noise', 308, 148, 0],
  ['avatar 88x88, photo-like', 88, 88, 30],
]) {
  const rgba = picture(w, h, flat);
  const pixels = codec.toRgb565BigEndian(rgba);
  const pack = measure(() => codec.encodePackBits16(pixels));
  const full = measure(() => codec.encodePackBits16(codec.toRgb565BigEndian(rgba)));
  results.push({ name, packFps: pack.runs / (pack.ms / 1000), fullFps: full.runs / (full.ms / 1000), bytes: codec.encodePackBits16(pixels).length });
}

console.log(`node ${process.version}`);
console.log(`encodeClockAdpcm  ${adpcmRate.toFixed(0)}x real time (16 kHz mono)`);
console.log(`decodeClockAdpcm  ${decodeRate.toFixed(0)}x real time`);
for (const r of results)
  console.log(`encodePackBits16  ${r.name}: ${r.packFps.toFixed(0)} frames/s (with RGB565 conversion ${r.fullFps.toFixed(0)} frames/s), ${r.bytes} bytes`);
