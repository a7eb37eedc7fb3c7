// The custom avatar: an 88×88 picture framed by the user, sent as RGB565
// PackBits16 with a PNG preview.
import type { CanvasLike, Canvas2D } from './canvas_types';
import { encodePackBits16, toRgb565BigEndian } from './packbits16';

export const AVATAR_SIZE = 88;
export const AVATAR_RAW_BYTES = AVATAR_SIZE * AVATAR_SIZE * 2;

export interface AvatarFraming {
  zoom: number;
  offsetX: number;
  offsetY: number;
}

export interface AvatarImage {
  width?: number;
  height?: number;
  naturalWidth?: number;
  naturalHeight?: number;
}

export interface AvatarEncoding {
  rle: Uint8Array;
  rawBytes: number;
  pngDataUrl: string;
  pngB64: string;
}

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 1;
  return Math.min(3, Math.max(0.6, zoom));
}

function roundedRectPath(ctx: Canvas2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/** Tones down saturated blue backgrounds, which look harsh on the clock's panel. */
export function softenBlueScreen(rgba: Uint8ClampedArray | Uint8Array): void {
  for (let i = 0; i < rgba.length; i += 4) {
    const r = rgba[i];
    const g = rgba[i + 1];
    const b = rgba[i + 2];
    if (b > r + 48 && b > g + 30) {
      const w = Math.max(r, g);
      rgba[i + 2] = Math.round(0.86 * b + 0.14 * w);
      rgba[i + 1] = Math.min(255, g + Math.round(0.08 * (b - w)));
    }
  }
}

function defaultCanvas(): CanvasLike {
  const doc = (globalThis as { document?: { createElement(tag: string): unknown } }).document;
  if (!doc) throw new Error('Canvas 2D context unavailable');
  return doc.createElement('canvas') as CanvasLike;
}

export function encodeAvatar(image: AvatarImage, framing: AvatarFraming, canvas: CanvasLike = defaultCanvas()): AvatarEncoding {
  canvas.width = AVATAR_SIZE;
  canvas.height = AVATAR_SIZE;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('Canvas 2D context unavailable');

  ctx.fillStyle = '#12151B';
  ctx.fillRect(0, 0, AVATAR_SIZE, AVATAR_SIZE);
  ctx.save();
  roundedRectPath(ctx, 2, 2, 84, 84, 16);
  ctx.clip();
  const iw = image.naturalWidth || image.width || AVATAR_SIZE;
  const ih = image.naturalHeight || image.height || AVATAR_SIZE;
  const scale = Math.max(AVATAR_SIZE / iw, AVATAR_SIZE / ih) * clampZoom(framing.zoom);
  const dw = iw * scale;
  const dh = ih * scale;
  const dx = (AVATAR_SIZE - dw) / 2 + (framing.offsetX || 0);
  const dy = (AVATAR_SIZE - dh) / 2 + (framing.offsetY || 0);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(image, dx, dy, dw, dh);
  ctx.restore();

  const pixels = ctx.getImageData(0, 0, AVATAR_SIZE, AVATAR_SIZE);
  softenBlueScreen(pixels.data);
  ctx.putImageData(pixels, 0, 0);
  const raw = toRgb565BigEndian(pixels.data);
  const rle = encodePackBits16(raw);
  const pngDataUrl = canvas.toDataURL ? canvas.toDataURL('image/png') : '';
  const comma = pngDataUrl.indexOf(',');
  return { rle, rawBytes: raw.length, pngDataUrl, pngB64: comma >= 0 ? pngDataUrl.slice(comma + 1) : '' };
}
