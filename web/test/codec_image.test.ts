import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AVATAR_RAW_BYTES, clampZoom, encodeAvatar, softenBlueScreen } from '../src/codec/avatar';
import { crc32, crc32Hex } from '../src/codec/crc32';
import { CARD_RAW_BYTES, cardTitleFallback, renderNoteCard, riskAccent, wrapCardText } from '../src/codec/note_card';
import { encodePackBits16, toRgb565BigEndian } from '../src/codec/packbits16';
import { fakeCanvas, measurer } from './fake_canvas';

function pixels(values: number[]): Uint8Array {
  const out = new Uint8Array(values.length * 2);
  values.forEach((v, i) => {
    out[2 * i] = v >> 8;
    out[2 * i + 1] = v & 0xff;
  });
  return out;
}

const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');

test('encodePackBits16 packets', () => {
  const distinct130 = Array.from({ length: 130 }, (_, i) => i);
  const cases: { name: string; input: number[]; expected: string }[] = [
    { name: 'empty', input: [], expected: '' },
    { name: 'one pixel is a literal', input: [0x1234], expected: '001234' },
    { name: 'two equal pixels are a run', input: [0x1234, 0x1234], expected: '811234' },
    { name: '128 equal pixels: one run packet', input: Array(128).fill(0x1234), expected: 'ff1234' },
    { name: '129 equal pixels: run then one-pixel literal', input: Array(129).fill(0x1234), expected: 'ff1234' + '001234' },
    { name: 'literal of two then a run', input: [1, 2, 3, 3], expected: '01' + '00010002' + '81' + '0003' },
    { name: 'literal stops before an equal pair', input: [1, 2, 2], expected: '000001' + '810002' },
    {
      name: '130 different pixels: literals of 128 and 2',
      input: distinct130,
      expected: '7f' + hex(pixels(distinct130.slice(0, 128))) + '01' + hex(pixels(distinct130.slice(128))),
    },
  ];
  for (const c of cases) assert.equal(hex(encodePackBits16(pixels(c.input))), c.expected, c.name);
});

test('encodePackBits16 refuses odd input', () => {
  assert.throws(() => encodePackBits16(new Uint8Array(3)), { message: 'Input must be 16-bit aligned' });
});

test('toRgb565BigEndian drops alpha and keeps the top bits', () => {
  const rgba = [255, 255, 255, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 8, 4, 8, 9, 7, 3, 7, 255];
  assert.equal(hex(toRgb565BigEndian(rgba)), 'ffff' + 'f800' + '07e0' + '001f' + '0821' + '0000');
});

test('crc32 is the standard reflected CRC-32', () => {
  const bytes = new TextEncoder().encode('123456789');
  assert.equal(crc32(bytes), 0xcbf43926);
  assert.equal(crc32Hex(bytes), 'CBF43926');
  assert.equal(crc32Hex(new Uint8Array(0)), '00000000');
});

test('wrapCardText breaks Latin and CJK text by measured width', () => {
  const cases: { text: string; width: number; lines: number; expected: string[] }[] = [
    { text: 'hello world', width: 50, lines: 4, expected: ['hello w', 'orld'] },
    { text: '你好世界再见', width: 30, lines: 4, expected: ['你好', '世界', '再见'] },
    { text: 'a\nb\nc\nd\ne', width: 284, lines: 4, expected: ['a', 'b', 'c', 'd'] },
    { text: 'a\r\nb', width: 284, lines: 4, expected: ['a', 'b'] },
    { text: 'a\n\nb', width: 284, lines: 4, expected: ['a', '', 'b'] },
    // The last allowed line fills the width: its last two units become "…".
    { text: 'abcdefghijklmnopq', width: 50, lines: 2, expected: ['abcdefg', 'hijkl…'] },
    { text: 'a\nb\nc\nabcdefghijklmnopqrstuvwxyzabcdefghijklmn', width: 284, lines: 4, expected: ['a', 'b', 'c', 'abcdefghijklmnopqrstuvwxyzabcdefghijkl…'] },
    { text: 'x😀y', width: 20, lines: 4, expected: ['x', '😀', 'y'] },
  ];
  for (const c of cases) assert.deepEqual(wrapCardText(measurer, c.text, c.width, c.lines), c.expected, c.text);
});

function drawnTexts(log: ReturnType<typeof fakeCanvas>['log']) {
  return log.filter((d) => d.op === 'fillText').map((d) => ({ text: d.args[0], x: d.args[1], y: d.args[2], color: d.fillStyle }));
}

test('renderNoteCard draws the defaults and a lower-case risk', () => {
  const canvas = fakeCanvas();
  const out = renderNoteCard(canvas, { agent: '', repo: '', riskLevel: 'medium', summary: '', timestamp: '09:08:07' });
  assert.equal(canvas.width, 308);
  assert.equal(canvas.height, 148);
  assert.equal(out.rawBytes, 91168);
  assert.equal(CARD_RAW_BYTES, 91168);
  // A black picture: 356 runs of 128 pixels and one of 16.
  assert.equal(out.rle.length, 357 * 3);
  assert.match(out.crc, /^[0-9A-F]{8}$/);
  assert.equal(out.crc, crc32Hex(out.rle));
  const texts = drawnTexts(canvas.log);
  assert.deepEqual(texts[0], { text: 'Tabberly', x: 14, y: 15, color: '#F4F5F7' });
  // Badge: max(44, 6 × 7 + 14) = 56 wide, 8 from the right edge.
  assert.deepEqual(texts[1], { text: 'MEDIUM', x: 308 - 56 - 8 + 7, y: 15, color: '#090A0C' });
  assert.deepEqual(texts[2], { text: 'Vantrel Tabberly Ready', x: 12, y: 36, color: '#F4F5F7' });
  assert.deepEqual(texts[3], { text: 'workspace · 09:08:07', x: 10, y: 135, color: '#8B93A1' });
  assert.deepEqual(texts[4], { text: 'HD 308×148', x: 236, y: 135, color: '#FF5500' });
  const strip = canvas.log.find((d) => d.op === 'fillRect' && String(d.args) === '2,2,5,26');
  assert.equal(strip?.fillStyle, '#FF5500');
  const frame = canvas.log.find((d) => d.op === 'strokeRect');
  assert.deepEqual(frame?.args, [1, 1, 306, 146]);
});

test('renderNoteCard cuts agent and repository and shows four summary lines', () => {
  const canvas = fakeCanvas();
  renderNoteCard(canvas, {
    agent: 'A'.repeat(30),
    repo: 'r'.repeat(40),
    riskLevel: 'CRITICAL',
    summary: 'one\ntwo\nthree\nfour\nfive',
    timestamp: 'T',
  });
  const texts = drawnTexts(canvas.log).map((t) => t.text);
  assert.equal(texts[0], 'A'.repeat(20));
  assert.deepEqual(texts.slice(2, 6), ['one', 'two', 'three', 'four']);
  assert.equal(texts[6], `${'r'.repeat(24)} · T`);
});

test('risk accents', () => {
  const cases: [string, string][] = [
    ['CRITICAL', '#EF4444'],
    ['HIGH', '#FF5500'],
    ['MEDIUM', '#FF5500'],
    ['LOW', '#10B981'],
    ['INFO', '#10B981'],
  ];
  for (const [risk, colour] of cases) assert.equal(riskAccent(risk), colour, risk);
});

test('renderNoteCard without a 2D context', () => {
  const canvas = { width: 0, height: 0, getContext: () => null };
  assert.throws(() => renderNoteCard(canvas, { agent: '', repo: '', riskLevel: '', summary: '' }), { message: '2D context unavailable' });
});

test('cardTitleFallback keeps 120 UTF-16 units', () => {
  assert.equal(cardTitleFallback('Codex', 'done'), 'Codex: done');
  assert.equal(cardTitleFallback('A', 'x'.repeat(200)).length, 120);
});

test('encodeAvatar frames the image and reports the raw size', () => {
  const canvas = fakeCanvas();
  const out = encodeAvatar({ width: 176, height: 88 }, { zoom: 1, offsetX: 5, offsetY: -3 }, canvas);
  assert.equal(out.rawBytes, 15488);
  assert.equal(AVATAR_RAW_BYTES, 15488);
  const draw = canvas.log.find((d) => d.op === 'drawImage');
  // Scale max(88/176, 88/88) = 1: 176×88 centred, moved by the offsets.
  assert.deepEqual(draw?.args.slice(1), [-44 + 5, 0 - 3, 176, 88]);
  assert.equal(clampZoom(0.1), 0.6);
  assert.equal(clampZoom(9), 3);
  const zoomed = fakeCanvas();
  encodeAvatar({}, { zoom: 3, offsetX: 0, offsetY: 0 }, zoomed);
  assert.deepEqual(zoomed.log.find((d) => d.op === 'drawImage')?.args.slice(1), [-88, -88, 264, 264]);
  assert.throws(() => encodeAvatar({}, { zoom: 1, offsetX: 0, offsetY: 0 }, { width: 0, height: 0, getContext: () => null }), {
    message: 'Canvas 2D context unavailable',
  });
});

test('softenBlueScreen tones down saturated blue only', () => {
  const px = new Uint8ClampedArray([10, 40, 200, 255, 100, 100, 120, 255]);
  softenBlueScreen(px);
  // W = 40: B = round(0.86 × 200 + 0.14 × 40) = 178, G = 40 + round(0.08 × 160) = 53.
  assert.deepEqual([...px], [10, 53, 178, 255, 100, 100, 120, 255]);
});
