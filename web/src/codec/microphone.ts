// Microphone recording for push-to-talk and voice cloning.
import { pcmToVoiceWav } from './audio_file';

export const MIC_LIMIT_SEC = 25;
const BLOCK = 4096;

export interface Recording {
  wavBytes: Uint8Array;
  durationSec: number;
}

export interface MicrophoneCapture {
  stop(): Promise<Recording>;
  cancel(): void;
}

interface AudioNodeLike {
  connect(target: unknown): void;
  disconnect(): void;
}

export function recordingLevel(block: Float32Array): number {
  let sum = 0;
  for (let i = 0; i < block.length; i++) sum += block[i] * block[i];
  const rms = block.length ? Math.sqrt(sum / block.length) : 0;
  return Math.min(1, rms * 3.5);
}

/**
 * Starts recording. `onLevel` gets the elapsed seconds and a 0..1 level after
 * every block; at 25 s the recording ends by itself and `onLimit` gets it.
 */
export async function captureMicrophone(
  onLevel: (elapsedSec: number, level: number) => void,
  onLimit: (recording: Recording) => void,
): Promise<MicrophoneCapture> {
  const g = globalThis as unknown as {
    navigator?: { mediaDevices?: { getUserMedia?(c: unknown): Promise<{ getTracks(): { stop(): void }[] }> } };
    AudioContext?: new () => {
      sampleRate: number;
      destination: unknown;
      createMediaStreamSource(stream: unknown): AudioNodeLike;
      createScriptProcessor(size: number, inputs: number, outputs: number): AudioNodeLike & {
        onaudioprocess: ((e: { inputBuffer: { getChannelData(c: number): Float32Array } }) => void) | null;
      };
      createGain(): AudioNodeLike & { gain: { value: number } };
      close(): Promise<void>;
    };
    webkitAudioContext?: unknown;
  };
  const media = g.navigator?.mediaDevices;
  const Ctx = g.AudioContext ?? (g.webkitAudioContext as typeof g.AudioContext);
  if (!media?.getUserMedia || !Ctx) throw new Error('Microphone capture is not supported in this environment');

  const stream = await media.getUserMedia({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  });
  const ctx = new Ctx();
  const source = ctx.createMediaStreamSource(stream);
  const processor = ctx.createScriptProcessor(BLOCK, 1, 1);
  const mute = ctx.createGain();
  mute.gain.value = 0;
  const blocks: Float32Array[] = [];
  let collected = 0;
  let done = false;
  let result: Recording | null = null;

  const release = () => {
    processor.onaudioprocess = null;
    try {
      source.disconnect();
      processor.disconnect();
      mute.disconnect();
    } catch {
      // already disconnected
    }
    for (const track of stream.getTracks()) track.stop();
    void ctx.close().catch(() => undefined);
  };
  const finish = (): Recording => {
    if (result) return result;
    done = true;
    release();
    const all = new Float32Array(collected);
    let o = 0;
    for (const b of blocks) {
      all.set(b, o);
      o += b.length;
    }
    result = pcmToVoiceWav(all, ctx.sampleRate);
    return result;
  };

  processor.onaudioprocess = (e) => {
    if (done) return;
    const block = new Float32Array(e.inputBuffer.getChannelData(0));
    blocks.push(block);
    collected += block.length;
    const elapsed = collected / ctx.sampleRate;
    onLevel(elapsed, recordingLevel(block));
    if (elapsed >= MIC_LIMIT_SEC) onLimit(finish());
  };
  source.connect(processor);
  processor.connect(mute);
  mute.connect(ctx.destination);

  return {
    stop: async () => finish(),
    cancel: () => {
      if (done) return;
      done = true;
      blocks.length = 0;
      release();
    },
  };
}
