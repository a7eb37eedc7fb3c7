// A recording stand-in for a 2D canvas: text is 7 px per character (14 for
// characters outside Latin-1), pixels read back as zeros.
import type { Canvas2D, CanvasLike } from '../src/codec/canvas_types';

export interface Drawn {
  op: string;
  args: unknown[];
  fillStyle?: unknown;
  font?: string;
}

export function charWidth(ch: string): number {
  return ch.codePointAt(0)! > 0xff ? 14 : 7;
}

export function textWidth(text: string): number {
  let w = 0;
  for (const ch of text) w += charWidth(ch);
  return w;
}

export const measurer = { measureText: (t: string) => ({ width: textWidth(t) }) };

export function fakeCanvas(): CanvasLike & { log: Drawn[] } {
  const log: Drawn[] = [];
  const canvas = { width: 0, height: 0, log } as CanvasLike & { log: Drawn[] };
  const ctx: Canvas2D = {
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    font: '',
    textBaseline: 'alphabetic',
    measureText: measurer.measureText,
    fillRect: (...args) => log.push({ op: 'fillRect', args, fillStyle: ctx.fillStyle }),
    strokeRect: (...args) => log.push({ op: 'strokeRect', args, fillStyle: ctx.strokeStyle }),
    fillText: (...args) => log.push({ op: 'fillText', args, fillStyle: ctx.fillStyle, font: ctx.font }),
    beginPath: () => undefined,
    moveTo: () => undefined,
    arcTo: () => undefined,
    closePath: () => undefined,
    clip: () => undefined,
    save: () => undefined,
    restore: () => undefined,
    drawImage: (...args) => log.push({ op: 'drawImage', args }),
    getImageData: (_x, _y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
    putImageData: () => undefined,
  };
  canvas.getContext = () => ctx;
  return canvas;
}
