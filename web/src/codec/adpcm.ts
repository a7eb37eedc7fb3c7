// The clock's IMA-ADPCM clip: a 4-byte header (first sample as signed 16-bit
// little-endian, step index, 0), then one 4-bit code per sample, two per byte,
// low nibble first. Byte for byte the backend's encoder.

const STEPS = new Int32Array([
  7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107,
  118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
  1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894,
  6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
  32767,
]);
const INDEX_ADJUST = new Int8Array([-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8]);

function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}

class ImaState {
  constructor(
    public predictor: number,
    public index: number,
  ) {}

  apply(code: number): void {
    const step = STEPS[this.index];
    let vp = step >> 3;
    if (code & 4) vp += step;
    if (code & 2) vp += step >> 1;
    if (code & 1) vp += step >> 2;
    this.predictor = clamp(code & 8 ? this.predictor - vp : this.predictor + vp, -32768, 32767);
    this.index = clamp(this.index + INDEX_ADJUST[code & 15], 0, 88);
  }

  encode(x: number): number {
    const step = STEPS[this.index];
    let d = x - this.predictor;
    let code = 0;
    if (d < 0) {
      code = 8;
      d = -d;
    }
    if (d >= step) {
      code |= 4;
      d -= step;
    }
    if (d >= step >> 1) {
      code |= 2;
      d -= step >> 1;
    }
    if (d >= step >> 2) code |= 1;
    this.apply(code);
    return code;
  }
}

/** n samples give 4 + ceil(n / 2) bytes; none give four zero bytes. */
export function encodeClockAdpcm(samples: ArrayLike<number>): Uint8Array {
  const n = samples.length;
  if (n === 0) return new Uint8Array(4);
  const out = new Uint8Array(4 + Math.ceil(n / 2));
  const first = clamp(Math.round(samples[0]), -32768, 32767);
  out[0] = first & 0xff;
  out[1] = (first >> 8) & 0xff;
  out[2] = 0;
  out[3] = 0;
  const st = new ImaState(first, 0);
  for (let k = 0, o = 4; k < n; k += 2, o++) {
    const lo = st.encode(clamp(Math.round(samples[k]), -32768, 32767));
    const hi = st.encode(clamp(Math.round(samples[k + 1 < n ? k + 1 : n - 1]), -32768, 32767));
    out[o] = lo | (hi << 4);
  }
  return out;
}

/** (length − 4) × 2 samples; fewer than 4 bytes give none. */
export function decodeClockAdpcm(clip: ArrayLike<number>): Int16Array {
  if (clip.length < 4) return new Int16Array(0);
  const first = ((clip[1] << 8) | clip[0]) << 16 >> 16;
  const st = new ImaState(first, Math.min(clip[2], 88));
  const out = new Int16Array((clip.length - 4) * 2);
  for (let i = 4, o = 0; i < clip.length; i++) {
    st.apply(clip[i] & 15);
    out[o++] = st.predictor;
    st.apply(clip[i] >> 4);
    out[o++] = st.predictor;
  }
  return out;
}
