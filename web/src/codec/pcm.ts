// Resampling and levelling of mono audio in the page (floating point, −1..1).

export const CLOCK_RATE = 16000;

/**
 * Output count max(1, round(n / from × to)), capped by maxCount. Down-sampling
 * averages a triangular window then smooths lightly; up-sampling interpolates.
 */
export function resampleMono(input: ArrayLike<number>, fromRate: number, toRate: number, maxCount?: number): Float32Array {
  const n = input.length;
  if (n === 0) return new Float32Array(0);
  let count = Math.max(1, Math.round((n / fromRate) * toRate));
  if (maxCount !== undefined) count = Math.max(0, Math.min(count, Math.floor(maxCount)));
  const out = new Float32Array(count);
  const ratio = fromRate / toRate;
  if (Math.abs(ratio - 1) < 0.0001) {
    for (let i = 0; i < count; i++) out[i] = input[Math.min(i, n - 1)];
    return out;
  }
  if (ratio > 1) {
    const w = Math.max(1.25, ratio);
    for (let i = 0; i < count; i++) {
      const c = i * ratio;
      const lo = Math.max(0, Math.ceil(c - w));
      const hi = Math.min(n - 1, Math.floor(c + w));
      let sum = 0;
      let weight = 0;
      for (let k = lo; k <= hi; k++) {
        const dist = Math.abs(k - c);
        if (dist >= w) continue;
        const wk = 1 - dist / w;
        if (wk <= 0) continue;
        sum += input[k] * wk;
        weight += wk;
      }
      out[i] = weight > 0 ? sum / weight : input[Math.min(n - 1, Math.max(0, Math.round(c)))];
    }
    if (count >= 3) {
      const raw = out.slice();
      for (let i = 1; i < count - 1; i++) out[i] = 0.15 * raw[i - 1] + 0.7 * raw[i] + 0.15 * raw[i + 1];
    }
    return out;
  }
  for (let i = 0; i < count; i++) {
    const pos = i * ratio;
    const i0 = Math.min(n - 1, Math.floor(pos));
    const i1 = Math.min(n - 1, i0 + 1);
    const frac = pos - Math.floor(pos);
    out[i] = input[i0] * (1 - frac) + input[i1] * frac;
  }
  return out;
}

export interface NormalizeOptions {
  peakLimit?: number;
  fadeInMs?: number;
  fadeOutMs?: number;
  removeDc?: boolean;
  sampleRate?: number;
}

/** Short signals (under 160 samples) keep their DC level and get no fades. */
export function normalizePcm16(samples: ArrayLike<number>, options: NormalizeOptions = {}): Int16Array {
  const n = samples.length;
  const limit = Math.min(32767, Math.max(1000, options.peakLimit ?? 19000));
  const rate = options.sampleRate ?? CLOCK_RATE;
  const removeDc = options.removeDc ?? true;
  const work = new Float64Array(n);
  for (let i = 0; i < n; i++) work[i] = Number.isFinite(samples[i]) ? samples[i] : 0;
  const long = n >= 160;
  if (long && removeDc) {
    let mean = 0;
    for (let i = 0; i < n; i++) mean += work[i];
    mean /= n;
    for (let i = 0; i < n; i++) work[i] -= mean;
  }
  let peak = 0;
  for (let i = 0; i < n; i++) peak = Math.max(peak, Math.abs(work[i]));
  const gain = peak * 32767 > limit ? limit / peak : 32767;
  for (let i = 0; i < n; i++) work[i] *= gain;
  if (long) {
    const fadeIn = Math.min(Math.round(((options.fadeInMs ?? 8) / 1000) * rate), Math.floor(n / 4));
    for (let i = 0; i < fadeIn; i++) work[i] *= i / fadeIn;
    const fadeOut = Math.min(Math.round(((options.fadeOutMs ?? 15) / 1000) * rate), Math.floor(n / 3));
    for (let i = n - fadeOut; i < n; i++) work[i] *= (n - 1 - i) / fadeOut;
  }
  const out = new Int16Array(n);
  for (let i = 0; i < n; i++) out[i] = Math.max(-32767, Math.min(32767, Math.round(work[i])));
  return out;
}

/** Averages the channels of sample range [first, first + count). */
export function mixToMono(channels: ArrayLike<number>[], first = 0, count?: number): Float32Array {
  const length = channels.length ? channels[0].length : 0;
  const start = Math.min(Math.max(0, first), length);
  const n = Math.max(0, Math.min(count ?? length - start, length - start));
  const out = new Float32Array(n);
  if (!channels.length) return out;
  for (const ch of channels) for (let i = 0; i < n; i++) out[i] += ch[start + i];
  if (channels.length > 1) for (let i = 0; i < n; i++) out[i] /= channels.length;
  return out;
}
