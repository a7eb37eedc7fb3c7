// The page's encoders in Chromium: the note card and the avatar drawn on real
// canvases, and a microphone recording from Chromium's fake device.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startBackend } from './backend.mjs';
import { BUILD_DIR, WEB_DIR, launchBrowser, screenshotPath } from './browser.mjs';

const esbuild = createRequire(join(WEB_DIR, 'package.json'))('esbuild');
const TEST_WEB = process.env.VANTREL_TEST_WEB_BINARY ?? join(BUILD_DIR, 'tests', 'test_web');

let browser;
let backend;
let page;
before(async () => {
  const codec = await esbuild.build({
    absWorkingDir: WEB_DIR,
    entryPoints: ['src/codec/index.ts'],
    bundle: true,
    format: 'iife',
    globalName: '__vtlCodec',
    write: false,
    logLevel: 'warning',
  });
  backend = await startBackend();
  browser = await launchBrowser({ extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'] });
  await browser.context.grantPermissions(['microphone'], { origin: backend.origin });
  page = await browser.context.newPage();
  // The encoders come as a script of the page's own origin, so the page's
  // content security policy stays as the backend sends it.
  await page.route(`${backend.origin}/__test__/codec.js`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: Buffer.from(codec.outputFiles[0].contents) }),
  );
  await page.goto(backend.url);
  await page.addScriptTag({ url: '/__test__/codec.js' });
});
after(async () => {
  try {
    await browser?.close();
  } finally {
    await backend?.close();
  }
});

test('renderNoteCard gives 91,168 raw bytes whose PackBits16 the backend decodes to the canvas pixels', async () => {
  const out = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    const card = window.__vtlCodec.renderNoteCard(canvas, {
      agent: 'Antigravity · Claude',
      repo: 'orb-4-clock-esp32',
      riskLevel: 'medium',
      summary: '重构完成 ✅ All 42 tests pass; ready for review.\nSecond line',
      timestamp: '10:20:30',
    });
    const rgba = canvas.getContext('2d').getImageData(0, 0, 308, 148).data;
    return { rawBytes: card.rawBytes, rle: Array.from(card.rle), rgba: Array.from(rgba), crc: card.crc, png: canvas.toDataURL('image/png') };
  });
  assert.equal(out.rawBytes, 91168);
  assert.match(out.crc, /^[0-9A-F]{8}$/);
  assert.ok(out.rle.length < 91168, `compressed to ${out.rle.length} bytes`);
  writeFileSync(screenshotPath('note-card.png'), Buffer.from(out.png.split(',')[1], 'base64'));

  assert.ok(existsSync(TEST_WEB), `${TEST_WEB} is built`);
  const dir = mkdtempSync(join(tmpdir(), 'vantrel-card-'));
  try {
    writeFileSync(join(dir, 'note_card.rle'), Buffer.from(out.rle));
    writeFileSync(join(dir, 'note_card.rgba'), Buffer.from(out.rgba));
    const check = spawnSync(TEST_WEB, ['--gtest_filter=BrowserArtifacts.*', '--gtest_brief=1'], {
      env: { ...process.env, VANTREL_WEB_ARTIFACTS: dir },
      encoding: 'utf8',
      timeout: 120000,
    });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    assert.match(check.stdout, /1 test/);
    assert.doesNotMatch(check.stdout, /SKIPPED/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('encodeAvatar at zoom 0.6 and 3', async () => {
  const out = await page.evaluate(async () => {
    // A saturated blue picture with a white square in the middle.
    const src = document.createElement('canvas');
    src.width = 120;
    src.height = 120;
    const g = src.getContext('2d');
    g.fillStyle = '#0000ff';
    g.fillRect(0, 0, 120, 120);
    g.fillStyle = '#ffffff';
    g.fillRect(50, 50, 20, 20);
    const img = new Image();
    img.src = src.toDataURL('image/png');
    await img.decode();
    const decode = (rle) => {
      const px = [];
      for (let i = 0; i < rle.length; ) {
        const h = rle[i++];
        if (h & 0x80) {
          for (let k = 0; k <= (h & 0x7f); k++) px.push((rle[i] << 8) | rle[i + 1]);
          i += 2;
        } else {
          for (let k = 0; k <= h; k++, i += 2) px.push((rle[i] << 8) | rle[i + 1]);
        }
      }
      return px;
    };
    const result = {};
    for (const zoom of [0.6, 3]) {
      const a = window.__vtlCodec.encodeAvatar(img, { zoom, offsetX: 0, offsetY: 0 });
      const px = decode(a.rle);
      result[zoom] = { rawBytes: a.rawBytes, pixels: px.length, corner: px[0], edge: px[44 * 88 + 6], centre: px[44 * 88 + 44], png: a.pngB64.length, url: a.pngDataUrl.slice(0, 22) };
    }
    return result;
  });
  const rgb565 = (r, g, b) => ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  const softenedBlue = rgb565(0, Math.round(0.08 * 255), Math.round(0.86 * 255));
  for (const zoom of ['0.6', '3']) {
    assert.equal(out[zoom].rawBytes, 15488);
    assert.equal(out[zoom].pixels, 88 * 88);
    assert.equal(out[zoom].corner, rgb565(0x12, 0x15, 0x1b), 'outside the rounded frame');
    assert.equal(out[zoom].centre, rgb565(255, 255, 255));
    assert.ok(out[zoom].png > 100);
    assert.equal(out[zoom].url, 'data:image/png;base64,');
  }
  // At 0.6 the picture (52.8 px) leaves the background at x = 6; at 3 the blue fills it, softened.
  assert.equal(out['0.6'].edge, rgb565(0x12, 0x15, 0x1b));
  assert.equal(out['3'].edge, softenedBlue);
});

test('a microphone recording ends by itself at 25 s and gives at most 30 s', { timeout: 120000 }, async () => {
  const out = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        let levels = 0;
        let lastElapsed = 0;
        window.__vtlCodec
          .captureMicrophone(
            (elapsed) => {
              levels++;
              lastElapsed = elapsed;
            },
            (rec) => resolve({ durationSec: rec.durationSec, bytes: rec.wavBytes.length, levels, lastElapsed }),
          )
          .catch((e) => reject(String(e)));
      }),
  );
  assert.ok(out.levels > 50, `${out.levels} level callbacks`);
  assert.ok(out.lastElapsed >= 25 && out.lastElapsed < 25.5, `ended at ${out.lastElapsed} s`);
  assert.ok(out.durationSec >= 25 && out.durationSec <= 30, `${out.durationSec} s`);
  const samples = (out.bytes - 44) / 2;
  assert.ok(samples <= 30 * 16000);
  assert.ok(Math.abs(samples / 16000 - out.durationSec) <= 0.005, `${samples} samples for ${out.durationSec} s`);
});
