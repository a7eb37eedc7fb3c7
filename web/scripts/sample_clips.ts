// The two ready-made music clips of the hardware page, synthesised by the
// page's own signature synthesiser: 16 kHz mono 16-bit WAV with only the
// "fmt " and "data" chunks.
import { synthesizeNotes } from '../src/codec/signature';
import { writeWav16 } from '../src/codec/wav';

export interface SampleClip {
  path: string;
  bytes: Uint8Array;
}

function clip(path: string, notes: number[], timbre: string, tempoMs: number, dataBytes: number): SampleClip {
  const samples = synthesizeNotes(notes, timbre, tempoMs);
  // The note count and tempo are chosen so the length comes out exact.
  if (samples.length * 2 !== dataBytes) throw new Error(`${path}: ${samples.length * 2} data bytes, expected ${dataBytes}`);
  return { path, bytes: writeWav16(samples, 16000) };
}

export function sampleClips(): SampleClip[] {
  return [
    // 12 steps of 80 ms plus the square tail: 17,920 samples (1.12 s).
    clip('/assets/arcade-victory-BwoZE4ov.wav', [523, 659, 784, 1047, 0, 784, 1047, 0, 1319, 1319, 1568, 0], 'square', 80, 35840),
    // 10 steps of 155 ms plus the synth tail: 27,360 samples (1.71 s).
    clip('/assets/rock-launch-WcLN6ugb.wav', [196, 196, 294, 392, 0, 392, 440, 523, 587, 784], 'synth', 155, 54720),
  ];
}
