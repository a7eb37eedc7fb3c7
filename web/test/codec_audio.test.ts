import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decodeClockAdpcm, encodeClockAdpcm } from '../src/codec/adpcm';
import {
  EMPTY_TRANSCODE,
  MUSIC_OPEN_FAILED,
  encodeMusicClip,
  importVoiceSample,
  micSampleName,
  musicClipLimits,
  openMusicFile,
  transcodeToClockAdpcm,
  voiceSampleName,
  type DecodedAudio,
} from '../src/codec/audio_file';
import { base64ToBytes, bytesToBase64 } from '../src/codec/base64';
import { normalizePcm16, resampleMono } from '../src/codec/pcm';
import { chimeTones } from '../src/codec/preview';
import { recordingLevel } from '../src/codec/microphone';
import { encodeSignatureSound, pickRandomSignature, resolveSignature, synthesizeSignature } from '../src/codec/signature';
import { writeWav16 } from '../src/codec/wav';

const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');

function audio(channels: Float32Array[], sampleRate: number): DecodedAudio {
  return { sampleRate, length: channels[0].length, numberOfChannels: channels.length, getChannelData: (c) => channels[c] };
}

function sine(n: number, rate: number, hz: number, amp: number): Float32Array {
  return Float32Array.from({ length: n }, (_, i) => amp * Math.sin((2 * Math.PI * hz * i) / rate));
}

test('encodeClockAdpcm pins', () => {
  const cases: { name: string; input: number[]; expected: string }[] = [
    { name: 'no samples', input: [], expected: '00000000' },
    { name: 'one sample of 1000', input: [1000], expected: 'e803000000' },
    { name: 'a step up from silence', input: [0, 7], expected: '0000000040' },
  ];
  for (const c of cases) assert.equal(hex(encodeClockAdpcm(c.input)), c.expected, c.name);
});

test('an odd count codes the last sample twice', () => {
  const three = encodeClockAdpcm([0, 1000, 2000]);
  assert.equal(three.length, 6);
  assert.deepEqual(three, encodeClockAdpcm([0, 1000, 2000, 2000]));
});

test('decodeClockAdpcm', () => {
  assert.equal(decodeClockAdpcm([1, 2, 3]).length, 0);
  assert.equal(decodeClockAdpcm([0, 0, 0, 0]).length, 0);
  assert.equal(decodeClockAdpcm(new Uint8Array(10)).length, 12);
  // A step index above 88 counts as 88.
  assert.deepEqual(decodeClockAdpcm([0, 0, 200, 0, 0x71]), decodeClockAdpcm([0, 0, 88, 0, 0x71]));
  const signal = Array.from({ length: 400 }, (_, i) => Math.round(8000 * Math.sin(i / 9)));
  const back = decodeClockAdpcm(encodeClockAdpcm(signal));
  assert.equal(back.length, 400);
  // Once the step size has caught up the decoded signal follows closely.
  const worst = Math.max(...signal.slice(40).map((s, i) => Math.abs(s - back[i + 40])));
  assert.ok(worst < 1000, `error ${worst}`);
});

test('writeWav16 header and rate clamp', () => {
  const wav = writeWav16([1, -1], 16000);
  assert.equal(
    hex(wav),
    '52494646' + '28000000' + '57415645' + '666d7420' + '10000000' + '0100' + '0100' + '803e0000' + '007d0000' + '0200' + '1000' + '64617461' + '04000000' + '0100ffff',
  );
  const rate = (w: Uint8Array) => new DataView(w.buffer).getUint32(24, true);
  assert.equal(rate(writeWav16([], 4000)), 8000);
  assert.equal(rate(writeWav16([], 96000)), 48000);
  assert.equal(writeWav16([], 16000).length, 44);
});

test('resampleMono counts and interpolation', () => {
  assert.equal(resampleMono([], 48000, 16000).length, 0);
  assert.equal(resampleMono(new Float32Array(48000), 48000, 16000).length, 16000);
  assert.equal(resampleMono(new Float32Array(48000), 48000, 16000, 100).length, 100);
  assert.equal(resampleMono([0.5], 48000, 16000).length, 1);
  assert.deepEqual([...resampleMono([0, 1], 8000, 16000)], [0, 0.5, 1, 1]);
  assert.deepEqual([...resampleMono([0.25, 0.5], 16000, 16000)], [0.25, 0.5]);
  const down = resampleMono(new Float32Array(300).fill(0.5), 48000, 16000);
  assert.ok(down.every((v) => Math.abs(v - 0.5) < 1e-6));
});

test('normalizePcm16 levels long signals and leaves short ones', () => {
  // Under 160 samples: no DC removal, no fades, never amplified past plain conversion.
  const short = normalizePcm16(new Array(100).fill(0.5));
  assert.ok(short.every((v) => v === 16384));
  // From 160 samples on the DC offset goes.
  assert.ok(normalizePcm16(new Array(160).fill(0.5)).every((v) => v === 0));
  const loud = normalizePcm16(sine(1600, 16000, 440, 0.95));
  assert.equal(Math.max(...loud.map(Math.abs)), 19000);
  assert.equal(loud[0], 0);
  assert.equal(loud[loud.length - 1], 0);
  // A limit above full scale only clamps: the signal is converted as it is.
  assert.equal(Math.max(...normalizePcm16(sine(1600, 16000, 440, 0.95), { peakLimit: 99999 }).map(Math.abs)), Math.round(0.95 * 32767));
  assert.equal(Math.max(...normalizePcm16(sine(1600, 16000, 440, 0.95), { peakLimit: 10 }).map(Math.abs)), 1000);
  const quiet = normalizePcm16(sine(1600, 16000, 440, 0.1));
  assert.ok(Math.max(...quiet.map(Math.abs)) <= Math.round(0.1 * 32767) + 1);
});

test('signature presets and custom clamping', () => {
  assert.equal(resolveSignature({ signature_sound: 'none' }), null);
  assert.deepEqual(resolveSignature({ signature_sound: 'zen_bowl' }), { notes: [294, 440, 587, 0], timbre: 'bowl', tempoMs: 190 });
  assert.deepEqual(resolveSignature({ signature_sound: 'no_such' }), { notes: [523, 659, 784, 988], timbre: 'bell', tempoMs: 95 });
  assert.deepEqual(
    resolveSignature({ signature_sound: 'custom', custom_signature_notes: [0, -5, 50, 5000, 440.4], custom_signature_timbre: 'organ', custom_signature_tempo_ms: 1000 }),
    { notes: [0, 0, 130, 4000, 440], timbre: 'bell', tempoMs: 500 },
  );
  assert.deepEqual(resolveSignature({ signature_sound: 'custom', custom_signature_notes: [], custom_signature_tempo_ms: 12.4 }), {
    notes: [523, 659, 784, 988],
    timbre: 'bell',
    tempoMs: 40,
  });
  assert.equal(resolveSignature({ signature_sound: 'custom', custom_signature_notes: new Array(20).fill(440) })?.notes.length, 16);
  assert.equal(resolveSignature({ signature_sound: 'custom', custom_signature_timbre: 'square' })?.tempoMs, 95);
});

test('a bell signature at 95 ms gives 12,800 samples and 6,404 bytes', () => {
  const samples = synthesizeSignature({ signature_sound: 'crystal_chord' });
  assert.equal(samples.length, 12800);
  assert.ok(Math.max(...samples.map(Math.abs)) <= 18000);
  const clip = encodeSignatureSound({ signature_sound: 'crystal_chord' });
  assert.equal(clip.adpcm.length, 6404);
  assert.equal(clip.durationMs, 800);
  assert.deepEqual(base64ToBytes(clip.base64), clip.adpcm);
  const silent = encodeSignatureSound({ signature_sound: 'none' });
  assert.equal(silent.adpcm.length, 84);
  assert.equal(silent.durationMs, 10);
  assert.ok(synthesizeSignature({ signature_sound: 'none' }).every((s) => s === 0));
  // The longest custom signature stops at 32,000 samples.
  assert.equal(synthesizeSignature({ signature_sound: 'custom', custom_signature_notes: new Array(16).fill(440), custom_signature_tempo_ms: 500 }).length, 32000);
});

test('pickRandomSignature walks the families', () => {
  const zero = () => 0;
  const first = pickRandomSignature(zero);
  assert.deepEqual(first, { notes: [523, 784, 659, 1175], timbre: 'bell', tempoMs: 75 });
  const timbres = [1, 2, 3, 4, 5].map(() => pickRandomSignature(zero).timbre);
  assert.deepEqual(timbres, ['marimba', 'bowl', 'synth', 'square', 'bell']);
  const high = pickRandomSignature(() => 0.99);
  assert.equal(high.tempoMs % 5, 0);
  assert.ok(high.tempoMs >= 45 && high.tempoMs <= 400);
});

test('a music clip of 0.5 s encodes 8,000 samples into 4,004 bytes with peak 9,500', () => {
  const rate = 16000;
  const left = sine(3 * rate, rate, 440, 0.9);
  const clip = encodeMusicClip(audio([left, left.slice()], rate), 0.5, 0.5);
  assert.equal(clip.samples.length, 8000);
  assert.equal(clip.adpcm.length, 4004);
  assert.equal(Math.max(...clip.samples.map(Math.abs)), 9500);
  assert.deepEqual(base64ToBytes(clip.base64), clip.adpcm);
  // A start past the end keeps the last sample; the length never exceeds 2 s.
  assert.equal(encodeMusicClip(audio([left], rate), 10, 0.5).samples.length, 1);
  assert.equal(encodeMusicClip(audio([left], rate), 0, 5).samples.length, 32000);
  const limits = musicClipLimits(1.12);
  assert.deepEqual([limits.minLength, limits.maxLength, limits.initialLength, limits.maxStart(1)], [0.1, 1.12, 1.12, 0.12000000000000011]);
});

test('openMusicFile refuses what cannot be decoded', async () => {
  await assert.rejects(openMusicFile(new Uint8Array([1]), async () => Promise.reject(new Error('bad'))), { message: MUSIC_OPEN_FAILED });
  await assert.rejects(openMusicFile(new Uint8Array([1]), async () => audio([new Float32Array(0)], 16000)), { message: MUSIC_OPEN_FAILED });
});

test('transcodeToClockAdpcm honours the byte budget', async () => {
  const decoder = async () => audio([sine(48000, 48000, 300, 0.5)], 48000);
  await assert.rejects(transcodeToClockAdpcm(new Uint8Array(0), 32768, decoder), { message: EMPTY_TRANSCODE });
  const full = await transcodeToClockAdpcm(new Uint8Array([1]), 32768, decoder);
  assert.equal(full.adpcmBytes.length, 8004);
  assert.equal(full.wavBytes.length, 44 + 32000);
  assert.equal(full.durationMs, 1000);
  assert.equal(full.adpcmB64, bytesToBase64(full.adpcmBytes));
  const small = await transcodeToClockAdpcm(new Uint8Array([1]), 1000, decoder);
  assert.equal(small.adpcmBytes.length, 1000);
  assert.equal(small.wavBytes.length, 44 + 1992 * 2);
  const tiny = await transcodeToClockAdpcm(new Uint8Array([1]), 2, decoder);
  assert.equal(tiny.adpcmBytes.length, 8);
  assert.equal(tiny.wavBytes.length, 44 + 160 * 2);
});

test('importVoiceSample names, limits and falls back', async () => {
  assert.equal(voiceSampleName('hello.mp3'), 'hello_16k.wav');
  assert.equal(voiceSampleName('archive.tar.gz'), 'archive.tar_16k.wav');
  assert.equal(voiceSampleName(''), 'voice_sample_16k.wav');
  assert.equal(micSampleName(12.7), 'mic_12s_16k.wav');
  const file = (name: string) => ({ name, type: 'audio/mpeg', arrayBuffer: async () => new Uint8Array([9, 8, 7]).buffer });
  const long = await importVoiceSample(file('talk.m4a'), async () => audio([sine(60 * 8000, 8000, 200, 0.3)], 8000));
  assert.equal(long.fileName, 'talk_16k.wav');
  assert.equal(long.contentType, 'audio/wav');
  assert.equal(long.durationSec, 30);
  assert.equal(long.wavBytes.length, 44 + 30 * 16000 * 2);
  const raw = await importVoiceSample(file('x.bin'), async () => Promise.reject(new Error('no')));
  assert.deepEqual(raw, { wavBytes: new Uint8Array([9, 8, 7]), durationSec: 0, fileName: 'x.bin', contentType: 'audio/mpeg' });
});

test('recording level and chime tables', () => {
  assert.equal(recordingLevel(new Float32Array(4096)), 0);
  assert.equal(recordingLevel(new Float32Array(4096).fill(0.5)), 1);
  assert.ok(Math.abs(recordingLevel(new Float32Array(16).fill(0.1)) - 0.35) < 1e-6);
  assert.equal(chimeTones('done').length, 3);
  assert.deepEqual(chimeTones('click'), chimeTones('anything'));
  assert.deepEqual(chimeTones('click'), [[1150, 0, 0.045, 'sine', 0.2]]);
});

test('Base64 round trip', () => {
  for (const n of [0, 1, 2, 3, 4, 5, 100, 10000]) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37) & 0xff);
    const text = bytesToBase64(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'));
    assert.deepEqual(base64ToBytes(text), bytes);
  }
  assert.throws(() => base64ToBytes('abc'));
  assert.throws(() => base64ToBytes('ab$='));
});
