// Standard reflected CRC-32 (polynomial 0xEDB88320), shown in the note card
// studio only.

const TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes: ArrayLike<number>): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** Eight upper-case hexadecimal digits. */
export function crc32Hex(bytes: ArrayLike<number>): string {
  return crc32(bytes).toString(16).toUpperCase().padStart(8, '0');
}
