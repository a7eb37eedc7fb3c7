// The note card: a 308×148 picture drawn over the clock's screen, sent as
// RGB565 PackBits16.
import type { CanvasLike, TextMeasurer } from './canvas_types';
import { crc32Hex } from './crc32';
import { encodePackBits16, toRgb565BigEndian } from './packbits16';

export const CARD_WIDTH = 308;
export const CARD_HEIGHT = 148;
export const CARD_RAW_BYTES = CARD_WIDTH * CARD_HEIGHT * 2;
// Where the clock places the card on its 320×240 screen.
export const CARD_X = 6;
export const CARD_Y = 42;

export interface NoteCardInput {
  agent: string;
  repo: string;
  riskLevel: string;
  summary: string;
  timestamp?: string;
}

export interface NoteCardEncoding {
  rle: Uint8Array;
  rawBytes: number;
  crc: string;
}

const BODY_FONT = '500 14px "PingFang SC", "Hiragino Sans GB", "Apple Color Emoji", "Noto Sans CJK SC", "Noto Color Emoji", sans-serif';
const TITLE_FONT = '700 12px "PingFang SC", "Hiragino Sans GB", "Apple Color Emoji", "Noto Sans CJK SC", "Noto Color Emoji", sans-serif';
const BADGE_FONT = '700 10px "SFMono-Regular", ui-monospace, Menlo, "DejaVu Sans Mono", monospace';
const FOOTER_FONT = '500 10.5px "SFMono-Regular", "PingFang SC", "PingFang TC", "DejaVu Sans Mono", "Noto Sans CJK SC", monospace';

export function riskAccent(risk: string): string {
  if (risk === 'CRITICAL') return '#EF4444';
  if (risk === 'HIGH' || risk === 'MEDIUM') return '#FF5500';
  return '#10B981';
}

/** Breaks a text into at most maxLines lines that fit maxWidth. */
export function wrapCardText(ctx: TextMeasurer, text: string, maxWidth: number, maxLines: number): string[] {
  const lines: string[] = [];
  const width = (s: string) => ctx.measureText(s).width;
  outer: for (const source of text.split(/\r?\n/)) {
    if (lines.length >= maxLines) break;
    if (source === '') {
      lines.push('');
      continue;
    }
    let current = '';
    for (const ch of source) {
      if (current !== '' && width(current + ch) > maxWidth) {
        lines.push(current);
        if (lines.length >= maxLines) break outer;
        current = ch;
      } else {
        current += ch;
      }
    }
    if (lines.length < maxLines) lines.push(current);
  }
  if (lines.length === maxLines && maxLines > 0) {
    const last = lines[lines.length - 1];
    if (width(last) > maxWidth - 12) lines[lines.length - 1] = last.slice(0, Math.max(1, last.length - 2)) + '…';
  }
  return lines;
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

function localClock(now: Date): string {
  return `${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}:${twoDigits(now.getSeconds())}`;
}

/** Draws the card on the canvas and encodes it. */
export function renderNoteCard(canvas: CanvasLike, input: NoteCardInput, now: Date = new Date()): NoteCardEncoding {
  canvas.width = CARD_WIDTH;
  canvas.height = CARD_HEIGHT;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('2D context unavailable');

  const risk = (input.riskLevel || '').toUpperCase() || 'LOW';
  const accent = riskAccent(risk);

  ctx.fillStyle = '#090A0C';
  ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  ctx.fillStyle = '#101216';
  ctx.fillRect(2, 2, 304, 144);
  ctx.strokeStyle = accent;
  ctx.lineWidth = 2;
  ctx.strokeRect(1, 1, 306, 146);

  ctx.fillStyle = '#161920';
  ctx.fillRect(2, 2, 304, 26);
  ctx.fillStyle = accent;
  ctx.fillRect(2, 2, 5, 26);

  ctx.font = TITLE_FONT;
  ctx.fillStyle = '#F4F5F7';
  ctx.textBaseline = 'middle';
  ctx.fillText((input.agent || 'Tabberly').slice(0, 20), 14, 15);

  ctx.font = BADGE_FONT;
  const badgeWidth = Math.max(44, ctx.measureText(risk).width + 14);
  const left = CARD_WIDTH - badgeWidth - 8;
  ctx.fillStyle = accent;
  ctx.fillRect(left, 6, badgeWidth, 18);
  ctx.fillStyle = '#090A0C';
  ctx.fillText(risk, left + 7, 15);

  ctx.font = BODY_FONT;
  ctx.fillStyle = '#F4F5F7';
  ctx.textBaseline = 'top';
  const lines = wrapCardText(ctx, input.summary || 'Vantrel Tabberly Ready', 284, 4);
  lines.forEach((line, i) => ctx.fillText(line, 12, 36 + 21 * i));

  ctx.fillStyle = '#161920';
  ctx.fillRect(2, 124, 304, 22);
  ctx.font = FOOTER_FONT;
  ctx.fillStyle = '#8B93A1';
  ctx.textBaseline = 'middle';
  const stamp = input.timestamp ?? localClock(now);
  ctx.fillText(`${(input.repo || 'workspace').slice(0, 24)} · ${stamp}`, 10, 135);
  ctx.fillStyle = '#FF5500';
  ctx.fillText('HD 308×148', 236, 135);

  const rgba = ctx.getImageData(0, 0, CARD_WIDTH, CARD_HEIGHT).data;
  const raw = toRgb565BigEndian(rgba);
  const rle = encodePackBits16(raw);
  return { rle, rawBytes: raw.length, crc: crc32Hex(rle) };
}

/** The `titleFallback` of push_rich_card: agent, ": ", summary, 120 UTF-16 units at most. */
export function cardTitleFallback(agent: string, summary: string): string {
  return `${agent}: ${summary}`.slice(0, 120);
}
