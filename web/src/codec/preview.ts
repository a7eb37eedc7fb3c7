// Previews played in the page through the web view's audio output. One
// preview at a time: a new one stops the previous first.
import { MAX_HARMONIC_HZ, resolveSignature, signatureDurationSec, timbreOf, type SignatureSettings } from './signature';

interface ParamLike {
  value: number;
  setValueAtTime(v: number, t: number): void;
  linearRampToValueAtTime(v: number, t: number): void;
  exponentialRampToValueAtTime(v: number, t: number): void;
}
interface NodeLike {
  connect(target: unknown): void;
}
interface OscLike extends NodeLike {
  type: string;
  frequency: ParamLike;
  start(t: number): void;
  stop(t: number): void;
}
interface GainLike extends NodeLike {
  gain: ParamLike;
}
interface AudioCtxLike {
  currentTime: number;
  destination: unknown;
  createGain(): GainLike;
  createOscillator(): OscLike;
  close(): Promise<void>;
}

export type AudioContextFactory = () => AudioCtxLike;

const defaultFactory: AudioContextFactory = () => {
  const g = globalThis as unknown as { AudioContext?: new () => AudioCtxLike; webkitAudioContext?: new () => AudioCtxLike };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  if (!Ctor) throw new Error('Audio playback is not supported in this environment');
  return new Ctor();
};

let current: { ctx: AudioCtxLike; timer: ReturnType<typeof setTimeout> } | null = null;

export function stopPreview(): void {
  if (!current) return;
  clearTimeout(current.timer);
  void current.ctx.close().catch(() => undefined);
  current = null;
}

function own(ctx: AudioCtxLike, releaseAfterMs: number): void {
  const timer = setTimeout(() => {
    if (current?.ctx === ctx) current = null;
    void ctx.close().catch(() => undefined);
  }, releaseAfterMs);
  current = { ctx, timer };
}

/** Plays the signature on this computer; gives its duration in ms (10 when silent). */
export function previewSignatureOnMac(settings: SignatureSettings, volumePct?: number, factory = defaultFactory): number {
  const sig = resolveSignature(settings);
  if (!sig || volumePct === 0) return 10;
  stopPreview();
  const volume = Math.min(1, Math.max(0.01, (volumePct ?? 80) / 100));
  const timbre = timbreOf(sig.timbre);
  const dur = signatureDurationSec(sig);
  const ctx = factory();
  const t0 = ctx.currentTime;
  const master = ctx.createGain();
  const peak = 0.85 * volume * 0.5;
  const rise = Math.min(0.008, dur / 4);
  const fall = Math.min(0.02, dur * 0.4);
  master.gain.setValueAtTime(0, t0);
  master.gain.linearRampToValueAtTime(peak, t0 + rise);
  master.gain.setValueAtTime(peak, t0 + dur - fall);
  master.gain.linearRampToValueAtTime(0, t0 + dur);
  master.connect(ctx.destination);

  const tempo = sig.tempoMs / 1000;
  sig.notes.forEach((f, i) => {
    if (!(f > 0)) return;
    const start = t0 + 0.015 + i * tempo;
    const end = Math.min(t0 + dur, start + tempo + timbre.tail);
    if (end <= start) return;
    const length = end - start;
    const tc = Math.max(0.05, timbre.decay * (i === sig.notes.length - 1 ? 1.35 : 0.85));
    const attackEnd = start + Math.min(timbre.attack, 0.35 * length);
    const fadeStart = Math.max(attackEnd, end - Math.min(0.012, length / 4));
    for (const [ratio, gain, rate] of timbre.harmonics) {
      if (f * ratio > MAX_HARMONIC_HZ) continue;
      const tau = rate > 0 ? 1 / (1 / tc + rate) : tc;
      const level = 0.55 * gain;
      const osc = ctx.createOscillator();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(f * ratio, start);
      const env = ctx.createGain();
      env.gain.setValueAtTime(0, start);
      env.gain.linearRampToValueAtTime(level, attackEnd);
      // An exponential ramp to the value the decay reaches keeps its time constant.
      env.gain.exponentialRampToValueAtTime(Math.max(1e-5, level * Math.exp(-(fadeStart - attackEnd) / tau)), fadeStart);
      env.gain.linearRampToValueAtTime(0, end);
      osc.connect(env);
      env.connect(master);
      osc.start(start);
      osc.stop(end + 0.01);
    }
  });
  own(ctx, Math.max(900, dur * 1000 + 450));
  return Math.round(dur * 1000);
}

type Tone = [freq: number, start: number, length: number, wave: 'sine' | 'triangle', peak: number];

const CHIMES: Record<string, Tone[]> = {
  done: [
    [523.25, 0, 0.2, 'triangle', 0.26],
    [659.25, 0.085, 0.21, 'triangle', 0.26],
    [783.99, 0.17, 0.29, 'sine', 0.32],
  ],
  confirm: [
    [587.33, 0, 0.14, 'sine', 0.3],
    [880, 0.14, 0.22, 'sine', 0.28],
  ],
  critical: [
    [880, 0, 0.1, 'sine', 0.32],
    [440, 0.11, 0.1, 'sine', 0.3],
    [880, 0.22, 0.1, 'sine', 0.32],
    [440, 0.33, 0.14, 'sine', 0.3],
  ],
  jinglet: [
    [987.77, 0, 0.09, 'triangle', 0.3],
    [1318.51, 0.08, 0.34, 'sine', 0.36],
  ],
};
const CLICK: Tone[] = [[1150, 0, 0.045, 'sine', 0.2]];

export function chimeTones(chime: string): Tone[] {
  return CHIMES[chime] ?? CLICK;
}

/** The chime panel's local preview, before the clock is asked to play it. */
export function playLocalChimePreview(chime: string, volumePct?: number, factory = defaultFactory): void {
  const volume = Math.min(100, Math.max(0, volumePct ?? 80)) / 100;
  if (volume === 0) return;
  stopPreview();
  const ctx = factory();
  const t0 = ctx.currentTime + 0.005;
  let last = 0;
  for (const [freq, offset, length, wave, peakLevel] of chimeTones(chime)) {
    const start = t0 + offset;
    const end = start + length;
    const peak = Math.min(0.95, Math.max(0.002, peakLevel * volume));
    const rise = Math.min(0.012, length / 4);
    const fallEnd = Math.max(start + rise + 0.005, end - 0.008);
    const osc = ctx.createOscillator();
    osc.type = wave;
    osc.frequency.setValueAtTime(freq, start);
    const env = ctx.createGain();
    env.gain.setValueAtTime(0.0001, start);
    env.gain.exponentialRampToValueAtTime(peak, start + rise);
    env.gain.exponentialRampToValueAtTime(0.0005, fallEnd);
    env.gain.linearRampToValueAtTime(0, Math.max(end, fallEnd));
    osc.connect(env);
    env.connect(ctx.destination);
    osc.start(start);
    osc.stop(Math.max(end, fallEnd) + 0.01);
    last = Math.max(last, offset + length);
  }
  own(ctx, Math.max(900, last * 1000 + 450));
}
