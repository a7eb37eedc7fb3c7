// The frame's records before the backend answers: the same defaults as the
// backend's, so a page can draw before the first reply.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface DesktopSettings {
  ai_service: string;
  clock_url: string;
  transport_mode: string;
  preferred_usb_port: string;
  language: string;
  auto_chime_on_stop: boolean;
  auto_tts_on_stop: boolean;
  auto_rich_card_on_reply: boolean;
  auto_inject_terminal: boolean;
  paste_to_frontmost_cursor: boolean;
  terminal_target: string;
  asr_mode: string;
  asr_locale: string;
  whisper_fallback_on_unauth: boolean;
  whisper_base_url: string;
  whisper_api_key: string;
  whisper_model: string;
  tts_mode: string;
  tts_voice: string;
  tts_rate: number;
  openai_tts_base_url: string;
  openai_tts_api_key: string;
  openai_tts_model: string;
  openai_tts_voice: string;
  cli_bin_path: string;
  use_npx: boolean;
  cloud_base_url: string;
  cloud_api_token: string;
  cloud_user_email: string;
  cloud_user_name: string;
  cloud_credits_balance: number;
  cloud_tts_voice: string;
  cloud_fallback_to_local: boolean;
  dismissed_cloud_voice_nudge: boolean;
  cloud_onboarding_prompted: boolean;
  realtime_voice_enabled: boolean;
  cloud_tts_provider: string;
  cloud_asr_provider: string;
  ollama_base_url: string;
  ollama_model: string;
  realtime_transport_mode: string;
  lan_realtime_port: number;
  local_brain_target: string;
  openclaw_base_url: string;
  openclaw_api_token: string;
  openclaw_agent_id: string;
  active_device_sku: string;
  active_cloud_device_id: string;
  voice_duplex_mode: string;
  auto_summarize_preliminary: boolean;
  auto_speak_confirm_summary: boolean;
}

/** `language`, `asr_locale`, `cli_bin_path` and `use_npx` depend on the machine; the backend's answer replaces them. */
export function defaultSettings(language = 'en'): DesktopSettings {
  return {
    ai_service: 'vantrel',
    clock_url: 'http://orb-4.local',
    transport_mode: 'auto',
    preferred_usb_port: '',
    language,
    auto_chime_on_stop: true,
    auto_tts_on_stop: false,
    auto_rich_card_on_reply: true,
    auto_inject_terminal: true,
    paste_to_frontmost_cursor: false,
    terminal_target: 'auto',
    asr_mode: 'macos',
    asr_locale: language === 'en' ? 'en-US' : language,
    whisper_fallback_on_unauth: true,
    whisper_base_url: 'https://api.openai.com/v1',
    whisper_api_key: '',
    whisper_model: 'whisper-1',
    tts_mode: 'macos',
    tts_voice: 'auto',
    tts_rate: 185,
    openai_tts_base_url: 'https://api.openai.com/v1',
    openai_tts_api_key: '',
    openai_tts_model: 'tts-1',
    openai_tts_voice: 'alloy',
    cli_bin_path: '',
    use_npx: true,
    cloud_base_url: 'https://api.vantrel.com',
    cloud_api_token: '',
    cloud_user_email: '',
    cloud_user_name: '',
    cloud_credits_balance: 0,
    cloud_tts_voice: 'auto',
    cloud_fallback_to_local: true,
    dismissed_cloud_voice_nudge: false,
    cloud_onboarding_prompted: false,
    realtime_voice_enabled: true,
    cloud_tts_provider: 'auto',
    cloud_asr_provider: 'auto',
    ollama_base_url: 'http://127.0.0.1:11434',
    ollama_model: 'qwen2.5:7b',
    realtime_transport_mode: 'auto',
    lan_realtime_port: 18790,
    local_brain_target: 'openclaw',
    openclaw_base_url: 'http://127.0.0.1:18789',
    openclaw_api_token: '',
    openclaw_agent_id: 'main',
    active_device_sku: 'orb-4',
    active_cloud_device_id: '',
    voice_duplex_mode: 'half_duplex',
    auto_summarize_preliminary: true,
    auto_speak_confirm_summary: true,
  };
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

/** The clock state before the first answer: all empty, offline. */
export function defaultDeviceState(): DeviceState {
  return {
    connected: false,
    via: "none",
    endpoint: "",
    usb_port: "",
    available_usb_ports: [],
    fw_variant: "tabberly",
    fw_version: "",
    ui_state: "OFFLINE",
    fb_crc32: "",
    active_index: 0,
    session_count: 0,
    dark_quiet_mode: false,
    ambient_light_raw: 0,
    confirm_pending: false,
    notification_seq: 0,
    notification_msg: "",
    env_valid: false,
    env_sensor: "",
    temp_c: 0,
    rh_pct: 0,
    bat_raw: 0,
    battery_mv: 0,
    battery_pct: 0,
    charging: false,
    pwr_sup: false,
    rwdt_armed: false,
    wifi_ssid: "",
    wifi_ip: "",
    is_ap: false,
    pomo_active: false,
    pomo_phase: "",
    pomo_preset_min: 0,
    pomo_remaining_s: 0,
    pomo_completed: 0,
    jinglet_active: false,
    jinglet_amount: "",
    audio_ready: false,
    touch_ready: false,
    tts_enabled: false,
    rich_card_active: false,
    detail: "",
    volume: 0,
    muted: false,
    voice_state: "",
    voice_clip_seq: 0,
    voice_clip_bytes: 0,
    voice_decision_seq: 0,
    local_talk_seq: 0,
    local_talk_host_state: "",
    task_image_waiting: false,
    local_talk_role: "",
    role_display_name: "",
    local_talk_transport: "",
    local_talk_turn_transport: "",
    local_talk_lan_ready: false,
    local_talk_lan_ws: false,
    local_talk_lan_challenge: "",
    partner_dialogue: false,
    partner_dialogue_state: "",
    voice_decision: "",
    voice_transcript: "",
    avatar_id: "",
    avatar_name: "",
    avatar_greeting: "",
    avatar_mood: "",
    clock_hhmm: "",
    custom_avatar_ready: false,
    role_claude: "",
    role_codex: "",
    role_antigravity: "",
    running_partition: "",
    other_partition: "",
    other_valid: false,
    other_label: "",
    ota_base_url: "",
    device_mac: "",
    device_paired: null,
    keyloft_page: 0,
    keyloft_knob_mode: "",
    recorder_storage: "",
    recorder_active: false,
    sessions: [],
    ota_slots: null,
    last_error: null,
  };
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
