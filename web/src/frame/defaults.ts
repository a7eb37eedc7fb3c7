// The frame's records before the backend answers: the same defaults as the
// backend's, so a page can draw before the first reply. The settings and the
// clock state come from the backend's own at build time (vantrel-manifest).
import { desktopSettingsDefaults, deviceStateDefaults, type DesktopSettingsRecord } from '@generated/defaults';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** The settings record as the backend writes it, member by member. */
export type DesktopSettings = DesktopSettingsRecord;

/** `language`, `asr_locale`, `cli_bin_path` and `use_npx` depend on the machine; the backend's answer replaces them. */
export function defaultSettings(language = 'en'): DesktopSettings {
  return { ...desktopSettingsDefaults(), language, asr_locale: language === 'en' ? 'en-US' : language };
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Members of `incoming` replace those of `base`; missing or null ones keep the base value. */
export function mergeSettings(base: DesktopSettings, incoming: unknown): DesktopSettings {
  if (!isPlainObject(incoming)) return { ...base };
  const out: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(incoming)) {
    if (value === undefined || value === null) continue;
    out[key] = value;
  }
  return out as unknown as DesktopSettings;
}

/** The page's local UTC offset in minutes east of Greenwich. */
export function pageTzOffsetMin(now = new Date()): number {
  return -now.getTimezoneOffset();
}

export function defaultDeviceConfig(uiLang = 'en', tzOffsetMin = pageTzOffsetMin()): Record<string, Json> {
  return {
    imported_chime: null,
    schema: 'vantrel.device.config.v1',
    device: { sku: 'ORB-4', fw_id: 'tabberly', fw_version: '2.4.0', device_id: '' },
    system: { ui_lang: uiLang, brightness_pct: 85, time_24h: true, tz_offset_min: tzOffsetMin },
    controls: { knob_mode: 'auto', knob_invert: false, auto_expand_on_turn: true },
    persona: { avatar_id: 'nova', custom_name: '', custom_names: {} },
    audio: {
      muted: false,
      volume_pct: 75,
      signature_sound: 'crystal_chord',
      custom_signature_notes: [523, 659, 784, 988],
      custom_signature_timbre: 'bell',
      custom_signature_tempo_ms: 95,
      play_signature_on_done: true,
      play_poetic_voice_on_done: true,
      voice_lang: 'follow_ui',
      poetic_custom_text: '',
      sound_mode: 'human',
      voice_engine: 'system',
      system_voice_name: 'builtin:warm_female',
      tts_voice_id: '',
      tts_provider_id: '',
      sfx_prompt: '',
      on_done_mode: 'phrase',
      on_confirm_mode: 'content',
      on_notify_mode: 'chime',
      chime_before_voice: true,
      stream_tts: false,
      partner_mode: '',
      partner_important_only: true,
      confirm_alert_sound: 'double_beep',
      confirm_custom_text: '',
      notify_custom_text: '',
    },
  };
}

export interface CharacterStore {
  active_avatar_id: string;
  role_claude: string;
  role_codex: string;
  role_antigravity: string;
  profiles: Record<string, Json>[];
  partner_address: string;
  partner_backend: string;
  local_roles: { id: string; name: string; personality: string; speaking_style: string }[];
  active_local_role_id: string | null;
}

export function defaultCharacterStore(): CharacterStore {
  return {
    active_avatar_id: 'nova',
    role_claude: 'nova',
    role_codex: 'duck',
    role_antigravity: 'neko',
    profiles: [],
    partner_address: '',
    partner_backend: '',
    local_roles: [],
    active_local_role_id: null,
  };
}

/** The clock state before the first answer: the backend's, shown offline on the default firmware. */
export function defaultDeviceState(): DeviceState {
  return { ...deviceStateDefaults(), via: 'none', fw_variant: 'tabberly', ui_state: 'OFFLINE' };
}

export type DeviceState = {
  connected: boolean;
  via: string;
  env_valid: boolean;
  temp_c: number | null;
  rh_pct: number | null;
  session_count: number;
  avatar_name: string;
  clock_hhmm: string;
  [key: string]: Json;
};
