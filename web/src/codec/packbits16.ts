// The clock's picture coding: big-endian RGB565 pixels, run-length coded in
// 16-bit units ("RGB565_BE PackBits16 RLE"). The backend's decoder reverses
// encodePackBits16 exactly.

/** RGBA bytes (alpha ignored) to RGB565 pixels, high byte first. */
export function toRgb565BigEndian(rgba: ArrayLike<number>): Uint8Array {
  const pixels = Math.floor(rgba.length / 4);
  const out = new Uint8Array(pixels * 2);
  for (let i = 0, o = 0; i < pixels * 4; i += 4, o += 2) {
    const v = ((rgba[i] >> 3) << 11) | ((rgba[i + 1] >> 2) << 5) | (rgba[i + 2] >> 3);
    out[o] = v >> 8;
    out[o + 1] = v & 0xff;
  }
  return out;
}

const MAX_PACKET = 128;

/**
 * Run packets 0x80|(n-1) + pixel for 2..128 equal pixels; literal packets
 * (n-1) + n pixels for 1..128 pixels. A pair of equal pixels always starts a
 * run, so a literal stops before one.
 */
export function encodePackBits16(bytes: Uint8Array): Uint8Array {
  if (bytes.length % 2 !== 0) throw new Error('Input must be 16-bit aligned');
  const n = bytes.length / 2;
  const unit = (i: number) => (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Worst case: literal packets of one pixel each, 3 bytes per pixel.
  const out = new Uint8Array(n * 3);
  let o = 0;
  let i = 0;
  while (i < n) {
    const u = unit(i);
    if (i + 1 < n && unit(i + 1) === u) {
      let j = i + 2;
      while (j < n && j - i < MAX_PACKET && unit(j) === u) j++;
      out[o++] = 0x80 | (j - i - 1);
      out[o++] = bytes[2 * i];
      out[o++] = bytes[2 * i + 1];
      i = j;
      continue;
    }
    let count = 1;
    while (count < MAX_PACKET && i + count < n) {
      const next = i + count;
      if (next + 1 < n && unit(next) === unit(next + 1)) break;
      count++;
    }
    out[o++] = count - 1;
    out.set(bytes.subarray(2 * i, 2 * (i + count)), o);
    o += 2 * count;
    i += count;
  }
  return out.slice(0, o);
}
