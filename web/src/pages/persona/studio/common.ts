// What the sound studio's sections share: scene previews, cloud studio
// requests and playable WAV addresses of clock clips.
import { useEffect, useMemo } from 'preact/hooks';
import { decodeClockAdpcm } from '../../../codec/adpcm';
import { base64ToBytes } from '../../../codec/base64';
import { writeWav16 } from '../../../codec/wav';
import { acceptedByClock } from '../../../frame/failure';
import { withRoute } from '../../../frame/outcome';
import type { FrameStore } from '../../../frame/store';
import type { TextKey } from '../../../i18n';
import type { Config } from '../../hardware/editor';
import { normalizeCloudBase } from '../logic';

type Obj = Record<string, unknown>;
const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);

const SCENE_NAMES: Record<string, TextKey> = { done: 'ps.sceneDone', confirm: 'ps.sceneConfirm', notify: 'ps.sceneNotify' };

/**
 * How a preview's answer reads. The backend plays on this computer when the
 * clock did not play: with a `detail`, the clock was asked and failed (it
 * turned the clip down, or did not answer), which is a failure even though
 * something was heard; without one, the clock was not asked (offline or
 * muted) and the preview played here as it should.
 */
export function scenePreviewView(answer: unknown): { kind: 'clock' | 'here' | 'hereOnly' | 'off' | 'silent'; detail: string } {
  const r = (typeof answer === 'object' && answer !== null ? answer : {}) as Obj;
  const detail = str(r.detail).trim();
  if (r.mode_applied === 'off') return { kind: 'off', detail };
  if (r.played_on_clock === true) return { kind: 'clock', detail };
  if (r.played_on_mac === true) return { kind: detail ? 'hereOnly' : 'here', detail };
  return { kind: 'silent', detail };
}

const SCENE_DONE: Record<'clock' | 'here' | 'off' | 'silent', TextKey> = {
  clock: 'ps.scenePlayedClock',
  here: 'ps.scenePlayedHere',
  off: 'ps.sceneOff',
  silent: 'ps.sceneSilent',
};

/** One scene played with `config` (the clock's own when absent), on the clock or on this machine. */
export async function previewScene(store: FrameStore, scene: string, config: Config | null): Promise<void> {
  try {
    const r = await store.invoke<Obj>('preview_audio_scene_cmd', { scene, config });
    const view = scenePreviewView(r);
    const name = store.t(SCENE_NAMES[str(r?.scene, scene)] ?? 'ps.sceneDone');
    if (view.kind === 'hereOnly') store.showFailureText(store.t('ps.scenePlayedHereOnly'), '', view.detail);
    else store.showToast(store.t(SCENE_DONE[view.kind], { scene: name }), view.detail);
  } catch (e) {
    store.showFailure('ps.scenePreviewFailed', e);
  }
}

/** A cloud studio request with the page's base address and the signed-in token. */
export function studioRequest(store: FrameStore, method: string, path: string, body: Obj = {}) {
  const s = store.state.settings;
  return store.invoke<Obj>('cloud_studio_request_cmd', {
    req: { method, path, base_url: normalizeCloudBase(s.cloud_base_url), auth_token: s.cloud_api_token.trim() || null, ...body },
  });
}

function wavUrlOf(b64: string | null, adpcm: boolean): string | null {
  if (!b64) return null;
  try {
    const bytes = base64ToBytes(b64);
    const wav = adpcm ? writeWav16(decodeClockAdpcm(bytes), 16000) : bytes;
    return URL.createObjectURL(new Blob([wav as Uint8Array<ArrayBuffer>], { type: 'audio/wav' }));
  } catch {
    return null;
  }
}

/** A playable address of a clip, released when the clip changes or the view goes. */
export function useWavUrl(b64: string | null, adpcm: boolean): string | null {
  const url = useMemo(() => wavUrlOf(b64, adpcm), [b64, adpcm]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}

export function auditionArgs(a: { mode: string; locale: string; systemVoiceName?: string; ttsVoiceId?: string; ttsProviderId?: string; volumePct: number }) {
  return { mode: a.mode, locale: a.locale, systemVoiceName: a.systemVoiceName ?? null, ttsVoiceId: a.ttsVoiceId ?? null, ttsProviderId: a.ttsProviderId ?? null, volumePct: a.volumePct };
}

/** What the signature upload answered: the bytes the clock took and the route; a refusal is thrown. */
export function signatureToast(store: FrameStore, answer: unknown): void {
  const a = (typeof answer === 'object' && answer !== null ? acceptedByClock(answer) : {}) as Obj;
  const bytes = typeof a.adpcm_bytes === 'number' ? a.adpcm_bytes : 0;
  store.showToast(withRoute(store.t, store.t('ps.signaturePushedBytes', { bytes }), a), str(a.detail));
}
