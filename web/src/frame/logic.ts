// The frame's decisions that need no DOM: badges, names, switcher values,
// onboarding. Kept pure so node tests cover them.
import type { NoteCardInput } from '../codec/note_card';
import { companionTexts } from './companions';
import type { CharacterStore, DesktopSettings, DeviceState, Json } from './defaults';
import { normalizeCompanionId, normalizeUiLanguage, type UiLanguage } from './language';
import { DEVICE_MODELS, normalizeDeviceSku, type DeviceModelId } from './models';

export type ConnectionBadge = 'usbWifi' | 'wifi' | 'usb' | 'waiting' | 'appLost';

/** With the app gone the page knows nothing of the clock: the badge says so, not the last state. */
export function connectionBadge(state: Pick<DeviceState, 'connected' | 'via'>, appLost = false): ConnectionBadge {
  if (appLost) return 'appLost';
  if (!state.connected) return 'waiting';
  const via = String(state.via ?? '');
  if (via.includes('http') && via.includes('usb')) return 'usbWifi';
  if (via === 'http') return 'wifi';
  return 'usb';
}

/**
 * The sidebar card's second line: the sensor reading, else the model's code
 * while connected, else that it is not known offline; with the app gone,
 * only that the clock's state is not known.
 */
export function deviceCardLine(
  state: Pick<DeviceState, 'env_valid' | 'temp_c' | 'rh_pct' | 'connected'>,
  appLost: boolean,
  shortCode: string,
): { text: string } | { key: 'card.unknownOffline' | 'card.stateUnknown' } {
  if (appLost) return { key: 'card.stateUnknown' };
  const env = environmentText(state);
  if (env) return { text: env };
  return state.connected === true ? { text: shortCode } : { key: 'card.unknownOffline' };
}

/** "23.5°C · 41%" when the sensor reading is valid, else null. */
export function environmentText(state: Pick<DeviceState, 'env_valid' | 'temp_c' | 'rh_pct'>): string | null {
  if (!state.env_valid) return null;
  const t = typeof state.temp_c === 'number' && Number.isFinite(state.temp_c) ? state.temp_c.toFixed(1) : '--';
  const h = typeof state.rh_pct === 'number' && Number.isFinite(state.rh_pct) ? state.rh_pct.toFixed(0) : '--';
  return `${t}°C · ${h}%`;
}

function text(v: Json | undefined): string {
  return typeof v === 'string' ? v.trim() : '';
}

/** The sidebar card's companion name. */
export function companionDisplayName(store: CharacterStore, state: Pick<DeviceState, 'avatar_name'>, ui: UiLanguage): string {
  const id = normalizeCompanionId(store.active_avatar_id);
  if (id === 'nova' && store.active_local_role_id) {
    const role = store.local_roles.find((r) => r.id === store.active_local_role_id);
    if (role && role.name.trim()) return role.name.trim();
  }
  if (text(state.avatar_name)) return text(state.avatar_name);
  const profile = store.profiles.find((p) => p.id === store.active_avatar_id);
  if (profile && text(profile.nickname)) return text(profile.nickname);
  return companionTexts(id === 'custom' ? 'nova' : id, ui).nickname;
}

export function avatarMood(state: Pick<DeviceState, 'session_count'>): 'coding' | 'idle' {
  return Number(state.session_count) > 0 ? 'coding' : 'idle';
}

type Obj = Record<string, Json>;

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}

export function isSignedIn(account: unknown, settings: DesktopSettings): boolean {
  return obj(account)?.logged_in === true || settings.cloud_api_token.trim() !== '';
}

/**
 * What the top bar's cloud badge shows; null when signed out, 'unknown' while
 * the account on a newly chosen server is not known (`unknown`).
 */
export function cloudBadge(account: unknown, settings: DesktopSettings, unknown = false): { name: string; credits: number } | 'unknown' | null {
  if (!isSignedIn(account, settings)) return null;
  if (unknown) return 'unknown';
  const acc = obj(account);
  const user = obj(acc?.user);
  const credits = obj(acc?.credits);
  const name =
    text(user?.display_name) || text(user?.name) || settings.cloud_user_name.trim() || text(user?.email) || settings.cloud_user_email.trim();
  const pick = [credits?.balance, user?.credits_balance, settings.cloud_credits_balance].find((v) => typeof v === 'number');
  return { name, credits: typeof pick === 'number' ? pick : 0 };
}

export interface SwitcherOption {
  value: string;
  kind: 'cloud' | 'local';
  model: DeviceModelId;
  label: string;
  /** null: not known (the app is gone). */
  online?: boolean | null;
  /** null: not known (the app is gone). */
  connected?: boolean | null;
}

/**
 * Cloud-bound devices first, then the five local models. With the app gone
 * (`appLost`) whether the clock is connected or a cloud device online is not
 * known: the last answers are not shown as if they were live.
 */
export function deviceSwitcherOptions(account: unknown, state: Pick<DeviceState, 'connected'>, ui: UiLanguage, appLost = false): SwitcherOption[] {
  const out: SwitcherOption[] = [];
  const devices = obj(account)?.devices;
  if (Array.isArray(devices)) {
    for (const d of devices) {
      const dev = obj(d);
      if (!dev || !text(dev.id)) continue;
      const model = normalizeDeviceSku(dev.sku);
      const name = text(dev.nickname) || text(dev.device_mac) || text(dev.id);
      out.push({
        value: `cloud:${text(dev.id)}:${model}`,
        kind: 'cloud',
        model,
        label: `${name} · ${model.toUpperCase()}`,
        online: appLost ? null : dev.online === true,
      });
    }
  }
  for (const m of DEVICE_MODELS) {
    out.push({
      value: `sku:${m.id}`,
      kind: 'local',
      model: m.id,
      label: m.texts[ui].name,
      connected: m.id !== 'orb-4' ? false : appLost ? null : state.connected === true,
    });
  }
  return out;
}

/** The settings change a switcher choice makes; null for an unknown value. */
export function switcherChoice(value: string): Partial<DesktopSettings> | null {
  if (value.startsWith('sku:')) return { active_device_sku: normalizeDeviceSku(value.slice(4)), active_cloud_device_id: '' };
  if (value.startsWith('cloud:')) {
    const rest = value.slice(6);
    const cut = rest.lastIndexOf(':');
    const id = cut >= 0 ? rest.slice(0, cut) : rest;
    const model = cut >= 0 && rest.slice(cut + 1) ? normalizeDeviceSku(rest.slice(cut + 1)) : 'orb-4';
    if (!id) return null;
    return { active_cloud_device_id: id, active_device_sku: model };
  }
  return null;
}

/** The switcher's current value for the settings. */
export function switcherValue(settings: DesktopSettings, account: unknown): string {
  const id = settings.active_cloud_device_id.trim();
  if (id) {
    const devices = obj(account)?.devices;
    if (Array.isArray(devices) && devices.some((d) => text(obj(d)?.id) === id)) {
      return `cloud:${id}:${normalizeDeviceSku(settings.active_device_sku)}`;
    }
  }
  return `sku:${normalizeDeviceSku(settings.active_device_sku)}`;
}

export function showOnboarding(loaded: boolean, account: unknown, settings: DesktopSettings): boolean {
  return (
    loaded &&
    isSignedIn(account, settings) &&
    !settings.cloud_onboarding_prompted &&
    normalizeDeviceSku(settings.active_device_sku) !== 'orb-4'
  );
}

export interface OnboardingChoices {
  cloudTts: boolean;
  cloudAsr: boolean;
  realtime: boolean;
  fallbackLocal: boolean;
}

export function defaultCloudVoice(lang: UiLanguage): string {
  if (lang === 'zh-TW') return 'zh-TW-HsiaoChenNeural';
  if (lang === 'zh-CN') return 'zh-CN-XiaoxiaoNeural';
  return 'aura-asteria-en';
}

/** The settings the onboarding dialog's enable button saves. */
export function onboardingEnable(settings: DesktopSettings, choices: OnboardingChoices): DesktopSettings {
  const next = { ...settings };
  if (choices.cloudTts) next.tts_mode = 'vantrel_cloud';
  if (choices.cloudAsr) next.asr_mode = 'vantrel_cloud';
  const voice = next.cloud_tts_voice.trim();
  if (voice === '' || voice === 'auto') next.cloud_tts_voice = defaultCloudVoice(normalizeUiLanguage(settings.language));
  next.realtime_voice_enabled = choices.realtime;
  next.cloud_fallback_to_local = choices.fallbackLocal;
  next.cloud_onboarding_prompted = true;
  return next;
}

export function usesCloudVoice(settings: Pick<DesktopSettings, 'tts_mode' | 'asr_mode'>): boolean {
  return settings.tts_mode === 'vantrel_cloud' || settings.asr_mode === 'vantrel_cloud';
}

/** The voice fallback note of a "tabberly://voice-fallback" payload. */
export function voiceFallbackNote(payload: unknown): string {
  const p = obj(payload);
  return text(p?.voice) || text(p?.engine) || 'macos-fallback';
}

/** "{name}" placeholders replaced by the values; unknown ones stay. */
export function fillText(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, key: string) => (key in values ? String(values[key]) : whole));
}

/**
 * The note card a rich-card trigger asks for: `agent`, `repo`, `risk_level`
 * and `summary` of the payload, each replaced when missing or blank.
 */
export function richCardFromTrigger(payload: unknown, completionText: string): NoteCardInput {
  const p = typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
  const text = (key: string, fallback: string) => {
    const v = p[key];
    return typeof v === 'string' && v.trim() !== '' ? v : fallback;
  };
  return { agent: text('agent', 'Tabberly'), repo: text('repo', 'workspace'), riskLevel: text('risk_level', 'LOW'), summary: text('summary', completionText) };
}
