// The music clip panel's changes to the configuration: the clip is kept as
// the top-level `imported_chime` beside the signature "custom".
import type { Json } from '../../frame/defaults';
import { base64ToBytes } from '../../codec/base64';
import { section, type Config } from '../hardware/editor';

/** The two ready-made clips served with the page; each label is a text key, shown in the UI language. */
export const SAMPLE_CLIPS = [
  { id: 'arcade', label: 'ps.clipSample.arcade', path: '/assets/arcade-victory-BwoZE4ov.wav' },
  { id: 'rock', label: 'ps.clipSample.rock', path: '/assets/rock-launch-WcLN6ugb.wav' },
] as const;

export function applyMusicClip(config: Config, base64: string): void {
  config.imported_chime = base64;
  section(config, 'audio').signature_sound = 'custom';
}

export function removeMusicClip(config: Config): void {
  delete config.imported_chime;
}

export function musicClipText(config: Config): string | null {
  const clip: Json | undefined = config.imported_chime;
  return typeof clip === 'string' && clip !== '' ? clip : null;
}

/** Bytes of the stored clip, or null when there is none or it is not Base64. */
export function musicClipBytes(config: Config): number | null {
  const clip = musicClipText(config);
  if (clip === null) return null;
  try {
    return base64ToBytes(clip).length;
  } catch {
    return null;
  }
}

/** The clip's playing time in seconds: a 4-byte header, then two samples per byte at 16 kHz. */
export function musicClipSeconds(bytes: number): number {
  return Math.max(0, bytes - 4) / 8000;
}
