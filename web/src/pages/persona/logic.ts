// The persona page's decisions that need no DOM: limits, voice names, the
// local model status poll, the cloud studio answers and the sound studio's
// small rules. Kept pure so node tests cover them as tables.
import type { Json } from '../../frame/defaults';
import { transcodeToClockAdpcm, type AudioDecoder, decodeAudioFile } from '../../codec/audio_file';
import { MAX_SIGNATURE_BYTES } from '../../codec/signature';
import { base64ToBytes } from '../../codec/base64';
import { PRODUCTION_BASE_URL } from '../cloud/logic';

type Obj = Record<string, Json>;

export const PARTNER_ADDRESS_MAX = 24;
export const CUSTOM_NAME_MAX = 47;
export const ROLE_NAME_MAX = 47;
export const ROLE_PERSONALITY_MAX = 800;
export const ROLE_STYLE_MAX = 400;
export const POETIC_TEXT_MAX = 256;
export const SCENE_TEXT_MAX = 160;
export const CLONE_NAME_MAX = 48;
export const SFX_PROMPT_MAX = 256;

export const AUDIO_CONFIG_DELAY_MS = 250;
export const MODEL_POLL_MS = 8000;
export const MODEL_TEST_REUSE_MS = 30000;
export const REFRESH_AFTER_PERSONA_MS = 180;
export const REFRESH_AFTER_AVATAR_MS = 200;

export const SKILLS = ['ai_summary_confirm', 'terminal_dispatch', 'alarm_pomodoro', 'daily_briefing', 'memo_intercom', 'smart_desk_iot'] as const;
export const AGENT_ROLES = [
  { key: 'role_claude', label: 'Claude Code' },
  { key: 'role_codex', label: 'OpenAI Codex CLI' },
  { key: 'role_antigravity', label: 'Antigravity' },
] as const;
export const CHIMES = ['done', 'confirm', 'critical', 'jinglet', 'click'] as const;
export const SCENE_MODES = ['off', 'chime', 'phrase', 'content', 'smart'] as const;
/** The clock's sounds for a confirmation request. */
export const ALERT_SOUNDS = ['double_beep', 'radar_ping', 'amber_bell', 'cyber_ack'] as const;
export const POETIC_PRESETS = [
  '搞定，收工！',
  '代码归位，咖啡续杯。',
  '编译通过，地球照常转。',
  '任务完成，请给自己加个鸡腿。',
  'Ship it!',
  'Mission complete.',
  'Build green. Coffee time.',
  'It works on my machine.',
] as const;

/** What the clock says for a confirmation or a notification when no text is set, by voice language. */
const SCENE_DEFAULTS: Record<string, [confirm: string, notify: string]> = {
  en: ['Decision ready. Press the dial to confirm.', 'Heads up, there is a new workspace update.'],
  'zh-CN': ['有决定要确认，按一下旋钮确认。', '注意，工作区有新的动态。'],
  'zh-TW': ['有決定要確認，按一下旋鈕確認。', '注意，工作區有新的動態。'],
};

export function sceneDefaultLines(voiceLang: string): { confirm: string; notify: string } {
  const [confirm, notify] = SCENE_DEFAULTS[voiceLang] ?? SCENE_DEFAULTS.en;
  return { confirm, notify };
}

/** Text cut to `max` UTF-16 units, the way a maxlength field counts. */
export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) : text;
}

// ---- names ----

/** The clock's custom name: the trimmed nickname cut to 47, empty when it is the built-in name. */
export function clockCustomName(nickname: string, builtinName: string): string {
  const name = cut(nickname.trim(), CUSTOM_NAME_MAX);
  return name === builtinName.trim() ? '' : name;
}

// ---- built-in clock voices ----

export const BUILTIN_VOICES = ['builtin:warm_female', 'builtin:clear_male', 'builtin:bright_female', 'builtin:deep_male'] as const;
const BARE_VOICES = BUILTIN_VOICES.map((v) => v.slice('builtin:'.length));

/** True for a voice text that names a built-in voice (empty and "auto" included). */
export function isBuiltinVoice(voice: string): boolean {
  const v = voice.trim().toLowerCase();
  return v === '' || v === 'auto' || v.startsWith('builtin:') || BARE_VOICES.includes(v.replace(/-/g, '_'));
}

/** The built-in id a built-in voice text stands for; anything unknown is the warm default. */
export function normalizeBuiltinVoice(voice: string): string {
  let v = voice.trim().toLowerCase();
  if (v.startsWith('builtin:')) v = v.slice('builtin:'.length);
  v = v.replace(/-/g, '_');
  return BARE_VOICES.includes(v) ? `builtin:${v}` : BUILTIN_VOICES[0];
}

/** A new local role's id: "local-" and a random UUID. */
export function newLocalRoleId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `local-${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// ---- avatar editor ----

export const AVATAR_ZOOM = { min: 0.7, max: 2.4, step: 0.05 } as const;
export const AVATAR_OFFSET_MAX = 30;
export const INITIAL_FRAMING = { zoom: 1, offsetX: 0, offsetY: 0 } as const;

/** A zoom on the editor's 0.05 grid within 0.7..2.4. */
export function clampEditorZoom(v: number): number {
  if (!Number.isFinite(v)) return 1;
  const snapped = Math.round(v / AVATAR_ZOOM.step) * AVATAR_ZOOM.step;
  return Math.min(AVATAR_ZOOM.max, Math.max(AVATAR_ZOOM.min, Math.round(snapped * 100) / 100));
}

export function clampEditorOffset(v: number): number {
  if (!Number.isFinite(v)) return 0;
  return Math.min(AVATAR_OFFSET_MAX, Math.max(-AVATAR_OFFSET_MAX, Math.round(v)));
}

// ---- local model status ----

export type ModelStatus = 'ready' | 'not_configured' | 'offline' | 'invalid_endpoint' | 'test_failed' | 'checking';

export function shownModelStatus(status: unknown): ModelStatus {
  const s = typeof status === 'string' ? status : '';
  return (['ready', 'not_configured', 'offline', 'invalid_endpoint', 'test_failed'] as string[]).includes(s) ? (s as ModelStatus) : 'checking';
}

export interface ModelTest {
  model: string;
  ok: boolean;
  at: number;
  status: string;
}

export type ModelStep = { kind: 'reuse'; test: ModelTest } | { kind: 'test'; clear: boolean } | { kind: 'forget' };

/**
 * What follows a status check: a "ready" model reuses its last test when it
 * was for the same model and passed or is under 30 s old; else it is tested
 * (the shown result cleared when the model changed). Any other status forgets
 * the test.
 */
export function modelStep(status: string, model: string, last: ModelTest | null, now: number): ModelStep {
  if (status !== 'ready') return { kind: 'forget' };
  if (last && last.model === model && (last.ok || now - last.at < MODEL_TEST_REUSE_MS)) return { kind: 'reuse', test: last };
  return { kind: 'test', clear: !last || last.model !== model };
}

// ---- cloud studio requests ----

export function normalizeCloudBase(text: string, builtin = PRODUCTION_BASE_URL): string {
  let base = text.trim();
  while (base.endsWith('/')) base = base.slice(0, -1);
  if (!base) return builtin;
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(base) ? base : `https://${base}`;
}

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}
function str(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}
function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** The failure text of a cloud answer, or null when it succeeded. */
export function cloudAnswerError(status: number, body: unknown, text = ''): string | null {
  const o = obj(body);
  if (status >= 200 && status < 300 && o?.ok !== false) return null;
  const message = str(o?.message) || str(o?.detail) || str(o?.error);
  return message || text.trim() || `HTTP ${status}`;
}

/** The clone is sent again as a form for 400/415/500 failures that talk about the upload's form. */
export function cloneRetryWanted(error: string): boolean {
  const status = /\bHTTP (\d{3})\b/.exec(error)?.[1];
  if (status !== '400' && status !== '415' && status !== '500') return false;
  return /multipart|form[-_ ]?data|content[-_ ]?type|missing file|file (is )?(required|missing)|no file/i.test(error);
}

export interface CloneInput {
  name: string;
  audioB64: string;
  mime: string;
  fileName: string;
  language: string;
  providerId: string;
}

export function cloneJsonBody(c: CloneInput): Obj {
  const body: Obj = {
    name: c.name.trim(),
    audio_b64: c.audioB64,
    format: 'wav',
    mime_type: c.mime || 'audio/wav',
    file_name: c.fileName || 'sample.wav',
    language: c.language,
  };
  if (c.providerId && c.providerId !== 'auto') body.provider_id = c.providerId;
  return body;
}

export function cloneFormFields(c: CloneInput): Record<string, string> {
  const fields: Record<string, string> = { name: c.name.trim(), language: c.language };
  if (c.providerId && c.providerId !== 'auto') fields.provider_id = c.providerId;
  return fields;
}

export interface CloudVoice {
  id: string;
  label: string;
  locale: string;
  vendor: string;
  providerId: string;
  cloned: boolean;
  credits: number | null;
}

export function readCloneAnswer(answer: unknown): CloudVoice {
  const a = obj(answer);
  const v = obj(a?.voice) ?? obj(a?.cloned_voice) ?? a;
  const id = str(v?.id) || str(v?.voice_id) || str(a?.voice_id) || str(a?.id);
  if (!id) throw new Error('Cloud voice clone response missing cloned voice ID');
  return { id, label: str(v?.name) || id, locale: str(v?.locale) || 'auto', vendor: 'cloned', providerId: str(v?.provider_id), cloned: true, credits: null };
}

const VENDOR_KEYWORDS: [RegExp, string][] = [
  [/eleven/, 'elevenlabs'],
  [/fish/, 'fishaudio'],
  [/minimax/, 'minimax'],
  [/azure/, 'azure'],
  [/cloudflare|aura|melotts|workers/, 'cloudflare'],
  [/openai/, 'openai'],
  [/volc/, 'volcengine'],
];

export function voiceVendor(vendorCode: string, providerId: string): string {
  for (const text of [vendorCode, providerId]) {
    const lower = text.toLowerCase();
    for (const [re, vendor] of VENDOR_KEYWORDS) if (re.test(lower)) return vendor;
  }
  return vendorCode || providerId || 'cloud';
}

function readVoice(v: unknown, fromCloned: boolean): CloudVoice | null {
  const o = obj(v);
  if (!o) return null;
  const id = str(o.id) || str(o.voice_id);
  if (!id) return null;
  const vendorCode = str(o.vendor_code);
  const providerId = str(o.provider_id);
  const cloned = fromCloned || id.startsWith('vc_') || o.cloned === true || o.is_cloned === true || vendorCode === 'cloned';
  return {
    id,
    label: str(o.label) || str(o.name) || str(o.title) || id,
    locale: str(o.locale) || str(o.language) || 'auto',
    vendor: cloned ? 'cloned' : voiceVendor(vendorCode, providerId),
    providerId,
    cloned,
    credits: num(o.credits_cost) ?? num(o.credits),
  };
}

export const FALLBACK_VOICES: readonly CloudVoice[] = [
  ['auto', 'auto', 'auto', ''],
  ['zh-TW-HsiaoChenNeural', 'zh-TW', 'azure', 'azure'],
  ['zh-TW-YunJheNeural', 'zh-TW', 'azure', 'azure'],
  ['zh-TW-HsiaoYuNeural', 'zh-TW', 'azure', 'azure'],
  ['zh-CN-XiaoxiaoNeural', 'zh-CN', 'azure', 'azure'],
  ['zh-CN-YunxiNeural', 'zh-CN', 'azure', 'azure'],
  ['zh-CN-XiaoyiNeural', 'zh-CN', 'azure', 'azure'],
  ['aura-asteria-en', 'en', 'deepgram', 'deepgram'],
  ['en-US-JennyNeural', 'en-US', 'azure', 'azure'],
  ['en-US-GuyNeural', 'en-US', 'azure', 'azure'],
].map(([id, locale, vendor, providerId]) => ({ id, label: id, locale, vendor, providerId, cloned: false, credits: null }));

export interface StudioCapabilities {
  sfx: { enabled: boolean; credits: number; minSec: number; maxSec: number };
  clone: { enabled: boolean; credits: number; minSec: number; maxSec: number };
  tts: { credits: number; maxAdpcmBytes: number };
  providers: Json[];
}

export function studioCapabilities(answer: unknown): StudioCapabilities {
  const caps = obj(obj(answer)?.studio_capabilities);
  const sfx = obj(caps?.sfx);
  const clone = obj(caps?.clone) ?? obj(caps?.voice_clone);
  const tts = obj(caps?.tts);
  const pick = (o: Obj | null, keys: string[], fallback: number) => {
    for (const k of keys) {
      const n = num(o?.[k]);
      if (n !== null) return n;
    }
    return fallback;
  };
  return {
    sfx: {
      enabled: sfx?.enabled !== false,
      credits: pick(sfx, ['credits', 'credits_cost'], 15),
      minSec: pick(sfx, ['min_duration_sec', 'min_sec'], 0.6),
      maxSec: pick(sfx, ['max_duration_sec', 'max_sec'], 2),
    },
    clone: {
      enabled: clone?.enabled !== false,
      credits: pick(clone, ['credits', 'credits_cost'], 30),
      minSec: pick(clone, ['min_sample_sec', 'min_sec'], 3),
      maxSec: pick(clone, ['max_sample_sec', 'max_sec'], 30),
    },
    tts: { credits: pick(tts, ['credits', 'credits_cost'], 2), maxAdpcmBytes: pick(tts, ['max_adpcm_bytes'], 32768) },
    providers: Array.isArray(caps?.providers) ? (caps?.providers as Json[]) : [],
  };
}

export interface VoiceCatalogue {
  voices: CloudVoice[];
  cloned: CloudVoice[];
  capabilities: StudioCapabilities;
}

/** The answer of the voice list read leniently; the fixed list follows the cloud's, each id once. */
export function readVoiceCatalogue(answer: unknown): VoiceCatalogue {
  const a = obj(answer);
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  const voices: CloudVoice[] = [];
  const cloned: CloudVoice[] = [];
  const seen = new Set<string>();
  const seenCloned = new Set<string>();
  const take = (v: CloudVoice | null) => {
    if (!v) return;
    if (v.cloned) {
      if (!seenCloned.has(v.id)) cloned.push(v), seenCloned.add(v.id);
    } else if (!seen.has(v.id)) voices.push(v), seen.add(v.id);
  };
  for (const v of [...list(a?.cloned_voices), ...list(a?.cloned)]) take(readVoice(v, true));
  for (const v of Array.isArray(answer) ? answer : list(a?.voices)) take(readVoice(v, false));
  for (const v of FALLBACK_VOICES) take(v);
  return { voices, cloned, capabilities: studioCapabilities(answer) };
}

// ---- cloud sound effects ----

export function clampSfxDuration(v: number): number {
  const n = Number.isFinite(v) ? v : 1.2;
  return Math.round(Math.min(2, Math.max(0.6, n)) * 100) / 100;
}

export function sfxBody(prompt: string, durationSec: number, providerId: string): Obj {
  const body: Obj = { prompt: prompt.trim(), duration_sec: clampSfxDuration(durationSec), target: 'signature_sound' };
  if (providerId && providerId !== 'auto') body.provider_id = providerId;
  return body;
}

export interface SfxResult {
  adpcmB64: string;
  wavB64: string;
  adpcmBytes: number | null;
  durationMs: number | null;
  provider: string;
  creditsCharged: number | null;
  creditsRemaining: number | null;
}

export async function readSfxAnswer(answer: unknown, decode: AudioDecoder = decodeAudioFile): Promise<SfxResult> {
  const a = obj(answer) ?? {};
  let adpcmB64 = str(a.adpcm_b64) || str(a.ima_adpcm_b64);
  let wavB64 = str(a.audio_b64) || str(a.wav_b64) || str(a.audio_wav_b64);
  let adpcmBytes = num(a.adpcm_bytes);
  let durationMs = num(a.duration_ms);
  if (wavB64 && (a.needs_client_transcode === true || !adpcmB64)) {
    const clip = await transcodeToClockAdpcm(base64ToBytes(wavB64), MAX_SIGNATURE_BYTES, decode);
    adpcmB64 = clip.adpcmB64;
    wavB64 = clip.wavB64;
    adpcmBytes = clip.adpcmBytes.length;
    durationMs = clip.durationMs;
  }
  if (!adpcmB64) throw new Error('Cloud SFX response missing adpcm_b64');
  return {
    adpcmB64,
    wavB64,
    adpcmBytes,
    durationMs,
    provider: str(a.provider_used) || str(a.provider),
    creditsCharged: num(a.credits_charged),
    creditsRemaining: num(a.credits_remaining),
  };
}

// ---- sound studio ----

/** The three scenes: their mode key in the audio section and the name the preview takes. */
export const SCENES = [
  { key: 'on_done_mode', scene: 'done' },
  { key: 'on_confirm_mode', scene: 'confirm' },
  { key: 'on_notify_mode', scene: 'notify' },
] as const;

/**
 * How the companion's voice preview sounds: mechanical sound plays the "done"
 * scene, a cloned or cloud voice is auditioned from the cloud, anything else
 * speaks the greeting with the system voice.
 */
export function voicePreviewRoute(audio: Obj): 'scene' | 'cloud' | 'character' {
  if (audio.sound_mode === 'mechanical') return 'scene';
  if (audio.sound_mode === 'cloned' || audio.voice_engine === 'cloud') return 'cloud';
  return 'character';
}

/** The sound mode the mechanical switch goes back to when turned off. */
export function modeAfterMechanical(previous: string | null, cloudVoiceId: string): string {
  if (previous && previous !== 'mechanical') return previous;
  return cloudVoiceId.startsWith('vc_') ? 'cloned' : 'human';
}

/** Notes, timbre or tempo changed by hand: the music clip gives way to them. */
export function editSignature(config: Obj, audio: Obj, change: Partial<{ notes: number[]; timbre: string; tempoMs: number }>): void {
  if (change.notes) audio.custom_signature_notes = padNotes(change.notes);
  if (change.timbre !== undefined) audio.custom_signature_timbre = change.timbre;
  if (change.tempoMs !== undefined) audio.custom_signature_tempo_ms = clampTempo(change.tempoMs);
  audio.signature_sound = 'custom';
  delete config.imported_chime;
}

/** The custom signature plays at most 16 notes; the editor shows at least four. */
export const SIGNATURE_NOTES_MAX = 16;
export const SIGNATURE_NOTES_MIN = 4;

export function padNotes(notes: readonly number[]): number[] {
  const out = notes.slice(0, SIGNATURE_NOTES_MAX).map((n) => (Number.isFinite(n) ? Math.round(n) : 523));
  while (out.length < SIGNATURE_NOTES_MIN) out.push(523);
  return out;
}

export function clampTempo(ms: number): number {
  const n = Number.isFinite(ms) ? Math.round(ms / 5) * 5 : 95;
  return Math.min(500, Math.max(40, n));
}

/** Pushing and previewing the signature are off while a music clip is set or the signature is "none". */
export function signaturePushAllowed(config: Obj): boolean {
  const clip = config.imported_chime;
  const audio = obj(config.audio);
  return !(typeof clip === 'string' && clip !== '') && audio?.signature_sound !== 'none';
}

// ---- local realtime link ----

export const DEFAULT_LAN_REALTIME_PORT = 18790;

/** The probe nests the server's status under `lan_status`; the plain status answer has it at the top. */
export function realtimeWsUrl(status: unknown, port: unknown): string {
  const url = str(obj(obj(status)?.lan_status)?.ws_url) || str(obj(status)?.ws_url);
  if (url) return url;
  const p = typeof port === 'number' && Number.isInteger(port) && port > 0 && port < 65536 ? port : DEFAULT_LAN_REALTIME_PORT;
  return `ws://127.0.0.1:${p}/api/v1/realtime/ws`;
}
