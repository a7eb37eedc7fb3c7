// The cloud page's decisions that need no DOM: which sign-in methods are on,
// what each form needs before it may send, when binding is possible, the
// device profile drafts and the base address buttons.
import type { CommandArgs } from '../../commands';
import { companionTexts } from '../../frame/companions';
import type { CharacterStore, DesktopSettings, DeviceState, Json } from '../../frame/defaults';
import { failureReason } from '../../frame/failure';
import { BUILTIN_COMPANION_IDS, normalizeCompanionId, speechLocaleFor, type BuiltinCompanionId, type UiLanguage } from '../../frame/language';
import type { TextKey } from '../../i18n';

type Obj = Record<string, Json>;

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}

function text(v: Json | undefined): string {
  return typeof v === 'string' ? v.trim() : '';
}

// ---- sign-in ----

export interface SignInMethods {
  emailPassword: boolean;
  emailOtp: boolean;
  browser: boolean;
  demo: boolean;
}

const DEFAULT_METHODS = { email_password: true, email_otp: true, google_oauth: true, demo_login: false };

/** The account's `providers`; each member that is not a boolean keeps its default. */
export function signInMethods(account: unknown): SignInMethods {
  const p = obj(obj(account)?.providers) ?? {};
  const flag = (key: keyof typeof DEFAULT_METHODS) => (typeof p[key] === 'boolean' ? (p[key] as boolean) : DEFAULT_METHODS[key]);
  return { emailPassword: flag('email_password'), emailOtp: flag('email_otp'), browser: flag('google_oauth'), demo: flag('demo_login') };
}

export type FormHint = 'needEmailPassword' | 'needEmail' | 'needCode' | 'needVoucher';

/** Log in and register need both; null when the form may be sent. */
export function emailPasswordHint(email: string, password: string): FormHint | null {
  return email.trim() === '' || password === '' ? 'needEmailPassword' : null;
}

export function sendCodeHint(email: string): FormHint | null {
  return email.trim() === '' ? 'needEmail' : null;
}

export function verifyCodeHint(email: string, code: string): FormHint | null {
  if (email.trim() === '') return 'needEmail';
  return code.trim() === '' ? 'needCode' : null;
}

export function voucherHint(code: string): FormHint | null {
  return code.trim() === '' ? 'needVoucher' : null;
}

/** Trimmed text, or null when nothing is left. */
export function optionalText(v: string | null | undefined): string | null {
  const t = (v ?? '').trim();
  return t === '' ? null : t;
}

// ---- account ----

export interface AccountView {
  name: string;
  email: string;
  credits: number;
  devices: Obj[];
}

export function accountView(account: unknown, settings: DesktopSettings): AccountView {
  const acc = obj(account);
  const user = obj(acc?.user);
  const credits = obj(acc?.credits);
  const pick = [credits?.balance, user?.credits_balance, settings.cloud_credits_balance].find((v) => typeof v === 'number');
  const devices = Array.isArray(acc?.devices) ? (acc!.devices as Json[]).map(obj).filter((d): d is Obj => !!d && text(d.id) !== '') : [];
  return {
    name: text(user?.display_name) || text(user?.name) || settings.cloud_user_name.trim(),
    email: text(user?.email) || settings.cloud_user_email.trim(),
    credits: typeof pick === 'number' ? pick : 0,
    devices,
  };
}

/** The voucher answer's message and new balance. */
export function redeemResult(answer: unknown): { message: string; balance: number | null } {
  const a = obj(answer);
  return { message: text(a?.message), balance: typeof a?.credits_balance === 'number' ? a.credits_balance : null };
}

/** What a failed command or an odd answer says, as text. */
export function answerText(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  const a = obj(answer);
  return text(a?.message) || text(a?.detail) || (answer == null ? '' : JSON.stringify(answer));
}

// ---- clock binding ----

/** Connected over USB with a port: the only way the MAC can be read and the clock bound. */
export function usbConnected(state: Pick<DeviceState, 'connected' | 'via'> & { usb_port?: Json }): boolean {
  return state.connected === true && String(state.via ?? '').includes('usb') && text(state.usb_port) !== '';
}

/** Changes whenever the USB clock's port or MAC changes; null while none is attached. */
export function macDetectionKey(state: Pick<DeviceState, 'connected' | 'via'> & { usb_port?: Json; device_mac?: Json }): string | null {
  if (!usbConnected(state)) return null;
  return `${text(state.usb_port)}|${text(state.device_mac)}`;
}

export interface DetectedMac {
  mac: string;
  source: string;
}

export function detectedMac(answer: unknown): DetectedMac | null {
  const a = obj(answer);
  const mac = text(a?.mac);
  return mac ? { mac, source: text(a?.source) } : null;
}

export function canBind(signedIn: boolean, state: Parameters<typeof usbConnected>[0], mac: DetectedMac | null): boolean {
  return signedIn && usbConnected(state) && mac !== null;
}

/** The MAC written the same way whatever its separators and case. */
function macKey(mac: string): string {
  return mac.replace(/[^0-9a-f]/gi, '').toUpperCase();
}

/** True when the account already lists the clock of this MAC. */
export function boundToAccount(account: unknown, mac: DetectedMac | null): boolean {
  const devices = obj(account)?.devices;
  if (!mac || !macKey(mac.mac) || !Array.isArray(devices)) return false;
  return devices.some((d) => macKey(text(obj(d)?.device_mac)) === macKey(mac.mac));
}

/** What keeps the Bind button off, first things first; null when it may bind. */
export function bindBlocker(signedIn: boolean, state: Parameters<typeof usbConnected>[0], mac: DetectedMac | null, account: unknown): 'signIn' | 'usb' | 'mac' | 'bound' | null {
  if (!signedIn) return 'signIn';
  if (!canBind(signedIn, state, mac)) return mac ? 'usb' : 'mac';
  return boundToAccount(account, mac) ? 'bound' : null;
}

/** A built-in companion's name as the user last named it, else its own name in `ui`. */
export function companionName(id: BuiltinCompanionId, store: CharacterStore, ui: UiLanguage): string {
  return text(store.profiles.find((p) => p.id === id)?.nickname) || companionTexts(id, ui).nickname;
}

/** The binding form before the user types: the clock's name and companion, else the store's. */
export function bindDefaults(state: { avatar_name?: Json; avatar_id?: Json }, store: CharacterStore, ui: UiLanguage): { nickname: string; avatarId: BuiltinCompanionId } {
  const clockAvatar = text(state.avatar_id);
  const fromClock = clockAvatar ? normalizeCompanionId(clockAvatar) : null;
  const fromStore = normalizeCompanionId(store.active_avatar_id);
  const pickBuiltin = (id: BuiltinCompanionId | 'custom' | null) => (id && id !== 'custom' ? id : null);
  const avatarId = pickBuiltin(fromClock) ?? pickBuiltin(fromStore) ?? 'nova';
  const profile = store.profiles.find((p) => p.id === store.active_avatar_id);
  const nickname = text(state.avatar_name) || text(profile?.nickname) || companionTexts(avatarId, ui).nickname;
  return { nickname, avatarId };
}

export const BIND_COMPANIONS = BUILTIN_COMPANION_IDS;

// ---- device profiles ----

export interface ProfileDraft {
  nickname: string;
  avatar_id: string;
  system_prompt: string;
  tts_voice: string;
  language: string;
}

/** The edit form of a bound device: its own values, else the defaults. */
export function profileDraft(device: Obj, ui: UiLanguage, deskClockLabel: string): ProfileDraft {
  return {
    nickname: text(device.nickname) || deskClockLabel,
    avatar_id: text(device.avatar_id) || 'nova',
    system_prompt: typeof device.system_prompt === 'string' ? device.system_prompt : '',
    tts_voice: text(device.tts_voice) || 'auto',
    language: text(device.language) || speechLocaleFor(ui),
  };
}

export function profileArgs(device: Obj, draft: ProfileDraft): CommandArgs['cloud_update_device_profile'] {
  return {
    deviceId: text(device.id),
    nickname: optionalText(draft.nickname),
    avatarId: optionalText(draft.avatar_id),
    systemPrompt: draft.system_prompt,
    ttsVoice: optionalText(draft.tts_voice),
    language: optionalText(draft.language),
    promptKey: optionalText(text(device.prompt_key)),
    voiceKey: optionalText(text(device.voice_key)),
    langKey: optionalText(text(device.lang_key)),
  };
}

export const PROFILE_LANGUAGES = ['en-US', 'zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'es-ES', 'fr-FR', 'de-DE'] as const;

// ---- cloud voices ----

export interface VoiceChoice {
  id: string;
  label: string;
  locale: string;
  provider: string;
}

export const FALLBACK_CLOUD_VOICES: readonly VoiceChoice[] = [
  { id: 'zh-TW-HsiaoChenNeural', label: 'zh-TW-HsiaoChenNeural', locale: '', provider: 'azure' },
  { id: 'zh-TW-YunJheNeural', label: 'zh-TW-YunJheNeural', locale: '', provider: 'azure' },
  { id: 'zh-TW-HsiaoYuNeural', label: 'zh-TW-HsiaoYuNeural', locale: '', provider: 'azure' },
  { id: 'zh-CN-XiaoxiaoNeural', label: 'zh-CN-XiaoxiaoNeural', locale: '', provider: 'azure' },
  { id: 'zh-CN-YunxiNeural', label: 'zh-CN-YunxiNeural', locale: '', provider: 'azure' },
  { id: 'zh-CN-XiaoyiNeural', label: 'zh-CN-XiaoyiNeural', locale: '', provider: 'azure' },
  { id: 'aura-asteria-en', label: 'aura-asteria-en', locale: '', provider: 'deepgram' },
  { id: 'en-US-JennyNeural', label: 'en-US-JennyNeural', locale: '', provider: 'azure' },
  { id: 'en-US-GuyNeural', label: 'en-US-GuyNeural', locale: '', provider: 'azure' },
];

/** "auto", the cloud's voices, then the fixed fallback list; each id once. */
export function voiceChoices(catalogue: unknown, current = ''): VoiceChoice[] {
  const out: VoiceChoice[] = [{ id: 'auto', label: 'auto', locale: '', provider: 'auto' }];
  const seen = new Set(['auto']);
  const add = (v: VoiceChoice) => {
    if (!v.id || seen.has(v.id)) return;
    seen.add(v.id);
    out.push(v);
  };
  const voices = obj(catalogue)?.voices;
  if (Array.isArray(voices))
    for (const raw of voices) {
      const v = obj(raw);
      if (!v) continue;
      const id = text(v.id) || text(v.voice_id);
      add({ id, label: text(v.label) || text(v.name) || text(v.title) || id, locale: text(v.locale), provider: text(v.provider_id) || 'cloud' });
    }
  for (const v of FALLBACK_CLOUD_VOICES) add(v);
  // A device's own voice stays choosable even when no list names it.
  if (current.trim()) add({ id: current.trim(), label: current.trim(), locale: '', provider: 'cloud' });
  return out;
}

// ---- base address ----

export const PRODUCTION_BASE_URL = 'https://api.vantrel.com';
export const TEST_BASE_URL = 'https://test-api.vantrel.com';
const TEST_HOST = 'test-api.vantrel.com';

export function baseAddressSelection(url: string): { test: boolean; production: boolean } {
  return { test: url.includes(TEST_HOST), production: url === PRODUCTION_BASE_URL };
}

/** How the address was chosen: the Test or Production button, or typed. */
export type ServerChoice = 'test' | 'production' | 'typed';

const UNREACHABLE: Record<ServerChoice, TextKey> = {
  test: 'cloudPage.baseTestUnreachable',
  production: 'cloudPage.baseProductionUnreachable',
  typed: 'cloudPage.baseTypedUnreachable',
};

export type ServerSwitch = { kind: 'done' } | { kind: 'unreachable'; sentence: TextKey } | { kind: 'failed' };

/**
 * What a change of the cloud address says once its server was asked:
 * `failure` is what went wrong (null when it answered), `accountKnown`
 * whether the account is known now (the server answered, or signed the
 * account out).
 */
export function serverSwitchOutcome(failure: unknown, accountKnown: boolean, choice: ServerChoice): ServerSwitch {
  if (failure === null || failure === undefined) return { kind: 'done' };
  const reason = failureReason(failure instanceof Error ? failure.message : String(failure), 'cloud');
  if (reason === 'cloud' || reason === 'timeout') return { kind: 'unreachable', sentence: UNREACHABLE[choice] };
  return accountKnown ? { kind: 'done' } : { kind: 'failed' };
}

/**
 * What a bind answered: a success with its message, or a failure with the
 * cloud's words (an answer with `ok` false is a failure, never a success).
 */
export function bindOutcome(answer: unknown): { ok: boolean; message: string } {
  const a = obj(answer);
  if (a?.ok === false) return { ok: false, message: text(a.message) || text(a.detail) || text(a.error) };
  return { ok: true, message: answerText(answer) };
}
