// The signature sound: a short note sequence the clock plays when a task
// completes, synthesised in the page and sent as an ADPCM clip.
import { encodeClockAdpcm } from './adpcm';
import { bytesToBase64 } from './base64';
import { CLOCK_RATE } from './pcm';

export type TimbreName = 'bell' | 'marimba' | 'bowl' | 'synth' | 'square' | 'sine';
export const TIMBRES: readonly TimbreName[] = ['bell', 'marimba', 'bowl', 'synth', 'square', 'sine'];

export interface Timbre {
  attack: number;
  decay: number;
  tail: number;
  /** frequency ratio, gain, extra decay rate per second */
  harmonics: readonly (readonly [number, number, number])[];
}

const TIMBRE_TABLE: Record<TimbreName, Timbre> = {
  bell: { attack: 0.004, decay: 0.36, tail: 0.42, harmonics: [[1, 0.62, 0], [2, 0.25, 8], [3, 0.13, 12]] },
  marimba: { attack: 0.004, decay: 0.2, tail: 0.24, harmonics: [[1, 0.74, 0], [4, 0.18, 22], [2, 0.08, 14]] },
  bowl: { attack: 0.025, decay: 0.48, tail: 0.55, harmonics: [[1, 0.58, 0], [2.756, 0.28, 3], [5.404, 0.14, 5]] },
  synth: { attack: 0.006, decay: 0.18, tail: 0.16, harmonics: [[1, 0.56, 0], [2, 0.28, 4], [3, 0.16, 6]] },
  square: { attack: 0.004, decay: 0.12, tail: 0.16, harmonics: [[1, 0.64, 0], [3, 0.22, 0], [5, 0.13, 0]] },
  sine: { attack: 0.005, decay: 0.18, tail: 0.18, harmonics: [[1, 1, 0]] },
};

export function timbreOf(name: string): Timbre {
  return (TIMBRE_TABLE as Record<string, Timbre>)[name] ?? TIMBRE_TABLE.sine;
}

/** Harmonics above this are left out: they only alias on the clock's speaker. */
export const MAX_HARMONIC_HZ = 4800;
export const MAX_SIGNATURE_SAMPLES = 32000;
export const MAX_SIGNATURE_BYTES = 16384;

export interface SignatureSettings {
  signature_sound?: string;
  custom_signature_notes?: number[];
  custom_signature_timbre?: string;
  custom_signature_tempo_ms?: number;
}

export interface SignatureNotes {
  notes: number[];
  timbre: TimbreName;
  tempoMs: number;
}

interface Preset {
  notes: number[];
  timbre: TimbreName;
  tempoMs: number;
}

export const SIGNATURE_PRESETS: Record<string, Preset> = {
  crystal_chord: { notes: [523, 659, 784, 988], timbre: 'bell', tempoMs: 95 },
  warm_marimba: { notes: [440, 554, 659, 880], timbre: 'marimba', tempoMs: 110 },
  zen_bowl: { notes: [294, 440, 587, 0], timbre: 'bowl', tempoMs: 190 },
  cyber_pulse: { notes: [784, 0, 1047, 1319], timbre: 'synth', tempoMs: 75 },
  retro_arcade: { notes: [523, 659, 784, 1047], timbre: 'square', tempoMs: 80 },
};

/** The note picker's choices: a rest, C4 to E6 of the C major scale, and G6. */
export const NOTE_PICKER_HZ = [0, 262, 294, 330, 349, 392, 440, 494, 523, 587, 659, 698, 784, 880, 988, 1047, 1175, 1319, 1568];

/** The notes, timbre and tempo a signature setting plays; null for "none". */
export function resolveSignature(settings: SignatureSettings): SignatureNotes | null {
  const id = settings.signature_sound ?? 'crystal_chord';
  if (id === 'none') return null;
  if (id === 'custom') {
    const given = Array.isArray(settings.custom_signature_notes) ? settings.custom_signature_notes : [];
    let notes = given.slice(0, 16).map((f) => {
      const r = Math.round(Number(f));
      if (!Number.isFinite(r) || r <= 0) return 0;
      return Math.min(4000, Math.max(130, r));
    });
    if (notes.length === 0) notes = [523, 659, 784, 988];
    const timbreText = settings.custom_signature_timbre ?? 'bell';
    const timbre = (TIMBRES as readonly string[]).includes(timbreText) ? (timbreText as TimbreName) : 'bell';
    const tempoRaw = settings.custom_signature_tempo_ms;
    const tempoMs =
      tempoRaw === undefined || tempoRaw === null || !Number.isFinite(Number(tempoRaw))
        ? 95
        : Math.min(500, Math.max(40, Math.round(Number(tempoRaw))));
    return { notes, timbre, tempoMs };
  }
  const preset = SIGNATURE_PRESETS[id] ?? SIGNATURE_PRESETS.crystal_chord;
  return { notes: preset.notes.slice(), timbre: preset.timbre, tempoMs: preset.tempoMs };
}

/** Additive synthesis of a note sequence, 16 kHz, peaks near 18000. */
export function synthesizeNotes(notes: readonly number[], timbreName: string, tempoMs: number): Int16Array {
  const rate = CLOCK_RATE;
  const timbre = timbreOf(timbreName);
  const step = Math.round((tempoMs / 1000) * rate);
  const tail = Math.round(timbre.tail * rate);
  const total = Math.min(MAX_SIGNATURE_SAMPLES, Math.max(step * notes.length + tail, 800));
  const buf = new Float64Array(total);
  const attack = Math.max(1, Math.round(timbre.attack * rate));
  for (let i = 0; i < notes.length; i++) {
    const f = notes[i];
    if (!(f > 0)) continue;
    const start = i * step;
    const length = Math.min(total - start, step + tail);
    if (length <= 0) break;
    const release = Math.min(320, Math.floor(length / 3));
    const tc = Math.max(0.05, timbre.decay * (i === notes.length - 1 ? 1.35 : 0.85));
    const partials = timbre.harmonics.filter(([ratio]) => f * ratio <= MAX_HARMONIC_HZ);
    for (let j = 0; j < length; j++) {
      const t = j / rate;
      let env = (j < attack ? j / attack : 1) * Math.exp(-t / tc);
      if (release > 0 && j >= length - release) env *= (length - 1 - j) / release;
      let value = 0;
      for (const [ratio, gain, decayRate] of partials) {
        let v = gain * Math.sin(2 * Math.PI * f * ratio * t);
        if (decayRate > 0) v *= Math.exp(-t * decayRate);
        value += v;
      }
      buf[start + j] += 0.55 * value * env;
    }
  }
  const fadeIn = Math.min(128, Math.floor(total / 4));
  for (let i = 0; i < fadeIn; i++) buf[i] *= i / fadeIn;
  const fadeOut = Math.min(320, Math.floor(total / 2));
  for (let i = total - fadeOut; i < total; i++) buf[i] *= (total - 1 - i) / fadeOut;
  const out = new Int16Array(total);
  for (let i = 0; i < total; i++) out[i] = Math.max(-32767, Math.min(32767, Math.round(Math.tanh(buf[i]) * 18000)));
  return out;
}

/** "none" gives 160 samples of silence. */
export function synthesizeSignature(settings: SignatureSettings): Int16Array {
  const sig = resolveSignature(settings);
  if (!sig) return new Int16Array(160);
  return synthesizeNotes(sig.notes, sig.timbre, sig.tempoMs);
}

export interface EncodedClip {
  adpcm: Uint8Array;
  base64: string;
  durationMs: number;
}

export function encodeSignatureSound(settings: SignatureSettings): EncodedClip {
  const samples = synthesizeSignature(settings);
  let adpcm = encodeClockAdpcm(samples);
  if (adpcm.length > MAX_SIGNATURE_BYTES) adpcm = adpcm.slice(0, MAX_SIGNATURE_BYTES);
  return { adpcm, base64: bytesToBase64(adpcm), durationMs: Math.round(samples.length / 16) };
}

/** Duration of the preview in seconds: notes × tempo + tail, within 0.08..2 s. */
export function signatureDurationSec(sig: SignatureNotes): number {
  return Math.min(2, Math.max(0.08, (sig.notes.length * sig.tempoMs) / 1000 + timbreOf(sig.timbre).tail));
}

interface Family {
  timbre: TimbreName;
  pools: number[][];
  tempo: [number, number];
}

const FAMILIES: Family[] = [
  { timbre: 'bell', pools: [[523, 659, 784, 1175], [587, 784, 988, 1319], [440, 587, 784, 1047]], tempo: [75, 115] },
  { timbre: 'marimba', pools: [[392, 523, 659, 784], [440, 523, 659, 880], [349, 523, 698, 1047]], tempo: [90, 140] },
  { timbre: 'bowl', pools: [[294, 440, 587, 880], [330, 494, 659, 988], [262, 392, 523, 784]], tempo: [130, 210] },
  { timbre: 'synth', pools: [[659, 880, 1047, 1319], [587, 784, 1047, 1568]], tempo: [65, 105] },
  { timbre: 'square', pools: [[523, 659, 784, 1047], [587, 784, 988, 1175]], tempo: [65, 95] },
];

let pickCounter = 0;

/** A fresh custom signature; consecutive calls walk through the families. */
export function pickRandomSignature(random: () => number = Math.random): SignatureNotes {
  const pick = (n: number) => Math.min(n - 1, Math.floor(random() * n));
  const family = FAMILIES[(pick(FAMILIES.length) + pickCounter++) % FAMILIES.length];
  const notes = family.pools[pick(family.pools.length)].slice();
  if (random() < 0.45) [notes[1], notes[2]] = [notes[2], notes[1]];
  const [lo, hi] = family.tempo;
  const tempoMs = Math.min(400, Math.max(45, Math.round((lo + random() * (hi - lo)) / 5) * 5));
  return { notes, timbre: family.timbre, tempoMs };
}
