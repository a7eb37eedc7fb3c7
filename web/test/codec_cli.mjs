#!/usr/bin/env node
// The page's encoders as a command-line tool, for the backend's cross-check:
//   node codec_cli.mjs <dir> [--tsconfig <build tsconfig.json>]
// For every file in <dir>:
//   <name>.pcm   (16-bit little-endian samples) -> <name>.pcm.adpcm
//   <name>.clip  (clock ADPCM clip)             -> <name>.clip.pcm
//   <name>.rgba  (u32 LE width, height, RGBA)   -> <name>.rgba.rle (RGB565 PackBits16)
// and writes defaults.json with the frame's built-in records.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dir = process.argv[2];
if (!dir) {
  console.error('usage: codec_cli.mjs <dir> [--tsconfig <build tsconfig.json>]');
  process.exit(2);
}
// The build's tsconfig.json maps the modules generated from the backend.
const tsconfigArg = process.argv.indexOf('--tsconfig');
const tsconfig = tsconfigArg > 2 && process.argv[tsconfigArg + 1] ? resolve(process.argv[tsconfigArg + 1]) : undefined;

const bundle = await esbuild.build({
  absWorkingDir: webDir,
  stdin: {
    contents: `export * from './src/codec/adpcm';
export * from './src/codec/packbits16';
export { defaultSettings, defaultDeviceConfig, defaultDeviceState, defaultCharacterStore } from './src/frame/defaults';`,
    resolveDir: webDir,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  tsconfig,
  write: false,
  logLevel: 'warning',
});
const codec = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].contents).toString('base64')}`);

for (const name of readdirSync(dir)) {
  const path = join(dir, name);
  if (name.endsWith('.pcm')) {
    const raw = readFileSync(path);
    const samples = new Int16Array(raw.length / 2);
    for (let i = 0; i < samples.length; i++) samples[i] = raw.readInt16LE(2 * i);
    writeFileSync(`${path}.adpcm`, codec.encodeClockAdpcm(samples));
  } else if (name.endsWith('.clip')) {
    const samples = codec.decodeClockAdpcm(readFileSync(path));
    const out = Buffer.alloc(samples.length * 2);
    samples.forEach((s, i) => out.writeInt16LE(s, 2 * i));
    writeFileSync(`${path}.pcm`, out);
  } else if (name.endsWith('.rgba')) {
    const raw = readFileSync(path);
    const width = raw.readUInt32LE(0);
    const height = raw.readUInt32LE(4);
    const rgba = raw.subarray(8, 8 + width * height * 4);
    writeFileSync(`${path}.rle`, codec.encodePackBits16(codec.toRgb565BigEndian(rgba)));
  }
}
writeFileSync(
  join(dir, 'defaults.json'),
  JSON.stringify({
    settings: codec.defaultSettings('en'),
    device_config: codec.defaultDeviceConfig('en', 0),
    device_state: codec.defaultDeviceState(),
    characters: codec.defaultCharacterStore(),
  }),
);
