// Audio files picked or recorded in the page, brought to the clock's 16 kHz
// mono forms: music clips, cloud sound effects and voice samples.
import { encodeClockAdpcm } from './adpcm';
import { bytesToBase64 } from './base64';
import { CLOCK_RATE, mixToMono, normalizePcm16, resampleMono } from './pcm';
import { writeWav16 } from './wav';

/** What the page's audio decoder gives (an AudioBuffer has this shape). */
export interface DecodedAudio {
  sampleRate: number;
  length: number;
  numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

export type AudioDecoder = (bytes: Uint8Array, sampleRate?: number) => Promise<DecodedAudio>;

export const MUSIC_OPEN_FAILED = 'Could not open audio. Try MP3 or WAV.';
export const EMPTY_TRANSCODE = 'Empty audio payload cannot be transcoded.';
export const MAX_MUSIC_CLIP_SEC = 2;
export const MAX_VOICE_SAMPLE_SEC = 30;

/** The page's decoder: the web view's own, rendering at `sampleRate` (48 kHz when not given). */
export const decodeAudioFile: AudioDecoder = async (bytes, sampleRate = 48000) => {
  const g = globalThis as unknown as {
    OfflineAudioContext?: new (channels: number, length: number, rate: number) => {
      decodeAudioData(data: ArrayBuffer): Promise<DecodedAudio>;
    };
    webkitOfflineAudioContext?: unknown;
  };
  const Ctor = g.OfflineAudioContext ?? (g.webkitOfflineAudioContext as typeof g.OfflineAudioContext);
  if (!Ctor) throw new Error('Audio decoding is not supported in this environment');
  const ctx = new Ctor(1, 1, sampleRate);
  // decodeAudioData detaches its buffer: hand it a copy.
  const copy = bytes.slice().buffer;
  return ctx.decodeAudioData(copy);
};

function channelsOf(audio: DecodedAudio): Float32Array[] {
  const out: Float32Array[] = [];
  for (let c = 0; c < audio.numberOfChannels; c++) out.push(audio.getChannelData(c));
  return out;
}

/** Start and length limits of the music clip picker, in seconds. */
export function musicClipLimits(durationSec: number) {
  const d = Math.max(0, durationSec);
  const initialLength = Math.min(MAX_MUSIC_CLIP_SEC, d);
  return {
    minLength: Math.min(0.1, d),
    maxLength: Math.min(d, MAX_MUSIC_CLIP_SEC),
    initialStart: 0,
    initialLength,
    maxStart: (length: number) => Math.max(0, d - length),
  };
}

/** Decodes a picked music file at 16 kHz; undecodable or empty files fail with MUSIC_OPEN_FAILED. */
export async function openMusicFile(bytes: Uint8Array, decode: AudioDecoder = decodeAudioFile): Promise<DecodedAudio> {
  let audio: DecodedAudio;
  try {
    audio = await decode(bytes, CLOCK_RATE);
  } catch {
    throw new Error(MUSIC_OPEN_FAILED);
  }
  if (!audio || audio.length === 0 || audio.numberOfChannels === 0) throw new Error(MUSIC_OPEN_FAILED);
  return audio;
}

export interface MusicClip {
  adpcm: Uint8Array;
  base64: string;
  samples: Int16Array;
}

/** The chosen part of a decoded file as the configuration's `imported_chime`. */
export function encodeMusicClip(audio: DecodedAudio, startSec: number, lengthSec: number): MusicClip {
  const rate = audio.sampleRate;
  const count = audio.length;
  if (count === 0) return { adpcm: encodeClockAdpcm([]), base64: bytesToBase64(encodeClockAdpcm([])), samples: new Int16Array(0) };
  const first = Math.max(0, Math.min(count - 1, Math.round(startSec * rate)));
  const n = Math.min(count - first, Math.max(1, Math.round(lengthSec * rate)));
  const mono = mixToMono(channelsOf(audio), first, n);
  const resampled = resampleMono(mono, rate, CLOCK_RATE, MAX_MUSIC_CLIP_SEC * CLOCK_RATE);
  const levelled = normalizePcm16(resampled);
  const samples = new Int16Array(levelled.length);
  // Half level: the clip plays next to speech and chimes.
  for (let i = 0; i < levelled.length; i++) samples[i] = Math.round(levelled[i] * 0.5);
  const adpcm = encodeClockAdpcm(samples);
  return { adpcm, base64: bytesToBase64(adpcm), samples };
}

export interface TranscodedClip {
  wavBytes: Uint8Array;
  adpcmBytes: Uint8Array;
  wavB64: string;
  adpcmB64: string;
  durationMs: number;
}

/** Any audio file to a WAV and an ADPCM clip cut to `budget` bytes. */
export async function transcodeToClockAdpcm(
  bytes: Uint8Array,
  budget = 32768,
  decode: AudioDecoder = decodeAudioFile,
): Promise<TranscodedClip> {
  if (!bytes || bytes.length === 0) throw new Error(EMPTY_TRANSCODE);
  const audio = await decode(bytes);
  const cap = Math.max(8, Math.floor(budget));
  const mono = mixToMono(channelsOf(audio));
  const resampled = resampleMono(mono, audio.sampleRate, CLOCK_RATE, Math.max(160, (cap - 4) * 2));
  const pcm = normalizePcm16(resampled);
  const wavBytes = writeWav16(pcm, CLOCK_RATE);
  let adpcmBytes = encodeClockAdpcm(pcm);
  if (adpcmBytes.length > cap) adpcmBytes = adpcmBytes.slice(0, cap);
  return {
    wavBytes,
    adpcmBytes,
    wavB64: bytesToBase64(wavBytes),
    adpcmB64: bytesToBase64(adpcmBytes),
    durationMs: Math.round(pcm.length / 16),
  };
}

/** Seconds with two decimals. */
export function durationSeconds(sampleCount: number, rate = CLOCK_RATE): number {
  return Math.round((sampleCount / rate) * 100) / 100;
}

/** Joined, resampled and levelled recording as a 16 kHz WAV. */
export function pcmToVoiceWav(mono: ArrayLike<number>, rate: number): { wavBytes: Uint8Array; durationSec: number } {
  const resampled = resampleMono(mono, rate, CLOCK_RATE, MAX_VOICE_SAMPLE_SEC * CLOCK_RATE);
  const pcm = normalizePcm16(resampled);
  return { wavBytes: writeWav16(pcm, CLOCK_RATE), durationSec: durationSeconds(pcm.length) };
}

export interface PickedFile {
  name: string;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface VoiceSample {
  wavBytes: Uint8Array;
  durationSec: number;
  fileName: string;
  contentType: string;
}

/** "<name without extension>_16k.wav", "voice_sample_16k.wav" for no name. */
export function voiceSampleName(fileName: string): string {
  const base = fileName.replace(/\.[^./\\]*$/, '');
  return `${base || 'voice_sample'}_16k.wav`;
}

/** "mic_<whole seconds>s_16k.wav" */
export function micSampleName(durationSec: number): string {
  return `mic_${Math.floor(durationSec)}s_16k.wav`;
}

/** A voice sample for cloning; a file the decoder refuses goes as it is. */
export async function importVoiceSample(file: PickedFile, decode: AudioDecoder = decodeAudioFile): Promise<VoiceSample> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let audio: DecodedAudio;
  try {
    audio = await decode(bytes);
  } catch {
    return { wavBytes: bytes, durationSec: 0, fileName: file.name, contentType: file.type };
  }
  const limit = Math.min(audio.length, Math.round(MAX_VOICE_SAMPLE_SEC * audio.sampleRate));
  const mono = mixToMono(channelsOf(audio), 0, limit);
  const { wavBytes, durationSec } = pcmToVoiceWav(mono, audio.sampleRate);
  return { wavBytes, durationSec, fileName: voiceSampleName(file.name), contentType: 'audio/wav' };
}
