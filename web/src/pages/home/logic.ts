// The home page's decisions that need no DOM: the mirror's click map and
// frame check, volume, binding and Wi-Fi over USB, the agent slots, the
// assistant feed and the note card studio's figures.
import type { Json } from '../../frame/defaults';

type Obj = Record<string, Json>;

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}
function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

export const SCREEN_W = 320;
export const SCREEN_H = 240;
/** How long a binding attempt or a Wi-Fi join is watched. */
export const WATCH_MS = 30000;
export const FEED_SHOWN = 12;
export const FIRST_VOLUME = 80;

// ---------------------------------------------------------------- mirror

export type ClickResult = { kind: 'action'; action: string } | { kind: 'switch' } | { kind: 'pet' } | { kind: 'refresh' };

/** What a click at (x, y) in screen pixels does. */
export function mirrorClick(state: Obj, x: number, y: number): ClickResult {
  const act = (action: string): ClickResult => ({ kind: 'action', action });
  if (state.ui_state === 'SETTINGS_MENU') {
    if (y >= 220 && x >= 130) return act('SIM_CLOSE_SETTINGS');
    if (y < 120) return act('SIM_MENU_PREV');
    if (y < 200) return act('SIM_MENU_SELECT');
    return act('SIM_MENU_NEXT');
  }
  if (state.confirm_pending === true || state.ui_state === 'AGENT_CONFIRM') {
    if (y >= 130) return act(x < 160 ? 'SIM_APPROVE' : 'SIM_REJECT');
    return act('SIM_APPROVE');
  }
  if (x >= 200 && y >= 165) return { kind: 'switch' };
  const connected = state.connected === true;
  if (x < 120 && y >= 55 && y <= 175 && connected) return { kind: 'pet' };
  return connected ? { kind: 'refresh' } : { kind: 'switch' };
}

/** A click on an element of the given size, in the clock's 320×240 pixels. */
export function screenPoint(offsetX: number, offsetY: number, width: number, height: number): [number, number] {
  const sx = width > 0 ? (offsetX * SCREEN_W) / width : 0;
  const sy = height > 0 ? (offsetY * SCREEN_H) / height : 0;
  return [Math.min(SCREEN_W - 1, Math.max(0, Math.floor(sx))), Math.min(SCREEN_H - 1, Math.max(0, Math.floor(sy)))];
}

export interface MirrorPicture {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** The frame to draw, or null when the substitute screen is drawn instead. */
export function mirrorPicture(frame: unknown, decode: (b64: string) => Uint8Array): MirrorPicture | null {
  const f = obj(frame);
  if (!f || typeof f.rgba_b64 !== 'string' || f.rgba_b64 === '') return null;
  const width = typeof f.width === 'number' && f.width > 0 ? f.width : SCREEN_W;
  const height = typeof f.height === 'number' && f.height > 0 ? f.height : SCREEN_H;
  let rgba: Uint8Array;
  try {
    rgba = decode(f.rgba_b64);
  } catch {
    return null;
  }
  return rgba.length === width * height * 4 ? { width, height, rgba } : null;
}

// -------------------------------------------------------------- companion

export type Mood = 'idle' | 'coding' | 'listening' | 'happy' | 'alert';

export function companionMood(state: Obj): Mood {
  const m = state.avatar_mood;
  if (m === 'coding' || m === 'listening' || m === 'happy' || m === 'alert') return m;
  if (state.confirm_pending === true || state.ui_state === 'AGENT_CONFIRM') return 'alert';
  if (state.voice_state === 'RECORDING') return 'listening';
  if (Number(state.session_count) > 0) return 'coding';
  return 'idle';
}

// ----------------------------------------------------------------- volume

/** The volume shown: the clock's while connected, else the configuration's. */
export function shownVolume(state: Obj, config: Obj): { volume: number; muted: boolean } {
  if (state.connected === true && typeof state.volume === 'number') return { volume: state.volume, muted: state.muted === true };
  const audio = obj(config.audio);
  if (audio && typeof audio.volume_pct === 'number') return { volume: audio.volume_pct, muted: audio.muted === true };
  return { volume: FIRST_VOLUME, muted: false };
}

/** Releasing the slider: muted only when it ends at 0 and mute was already on. */
export function volumeRelease(value: number, muted: boolean): { volume: number; muted: boolean } {
  return { volume: value, muted: value === 0 && muted };
}

/** The mute button: unmute with the value (or the last non-zero one), mute keeping it. */
export function muteToggle(value: number, muted: boolean, lastNonZero: number): { volume: number; muted: boolean } {
  if (muted) return { volume: value > 0 ? value : lastNonZero, muted: false };
  return { volume: value, muted: true };
}

/** Keys that release the slider: all but Tab and Shift. */
export function releasesSlider(key: string): boolean {
  return key !== 'Tab' && key !== 'Shift';
}

// --------------------------------------------------------- binding, Wi-Fi

export interface ClockId {
  mac: string;
  port: string;
}

export function clockId(state: Obj): ClockId {
  return { mac: text(state.device_mac).toLowerCase(), port: text(state.usb_port) };
}

/** The same clock: same MAC, or same USB port when the MAC is not known. */
export function sameClock(state: Obj, id: ClockId): boolean {
  const now = clockId(state);
  if (id.mac) return now.mac === id.mac;
  return id.port !== '' && now.port === id.port;
}

export type BindingLine = 'bound' | 'binding' | 'checking' | 'bind' | 'connectUsb';

export function bindingLine(state: Obj, attempt: { id: ClockId; awaiting: boolean } | null): BindingLine {
  const connected = state.connected === true;
  if (connected && state.device_paired === true && (!attempt || sameClock(state, attempt.id))) return 'bound';
  if (attempt) return attempt.awaiting ? 'checking' : 'binding';
  const onUsb = connected && String(state.via ?? '').includes('usb') && text(state.usb_port) !== '';
  if (onUsb && state.device_paired === false) return 'bind';
  if (connected && (state.device_paired === null || state.device_paired === undefined)) return 'checking';
  return 'connectUsb';
}

/** Plain x.y.z (optionally "+build") at least 1.0.2. */
export function firmwareQualifies(version: unknown): boolean {
  const m = /^(\d+)\.(\d+)\.(\d+)(\+.*)?$/.exec(text(version));
  if (!m) return false;
  const [a, b, c] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return a !== 1 ? a > 1 : b !== 0 ? b > 0 : c >= 2;
}

export function clockOnline(state: Obj): boolean {
  const ip = text(state.wifi_ip);
  return state.connected === true && state.is_ap !== true && ip !== '' && ip !== '0.0.0.0' && ip !== '192.168.4.1';
}

export function wifiUsbOffered(state: Obj): boolean {
  const onUsb = state.connected === true && String(state.via ?? '').includes('usb') && text(state.usb_port) !== '';
  return onUsb && state.fw_variant === 'parlo-clock' && firmwareQualifies(state.fw_version) && !clockOnline(state);
}

export function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

/** Why a Wi-Fi entry is refused before any call; null when it may go. */
export function wifiEntryFault(ssid: string, pass: string): 'ssid' | 'pass' | null {
  if (ssid === '' || utf8Length(ssid) > 32) return 'ssid';
  if (utf8Length(pass) > 64) return 'pass';
  return null;
}

/** A provisioning answer that still failed: `ok` false, or `data.ok` false. */
export function wifiAnswerFailed(answer: unknown): boolean {
  const a = obj(answer);
  if (!a) return false;
  if (a.ok === false) return true;
  return obj(a.data)?.ok === false;
}

/** The clock joined: same clock, online, on that network (or naming none). */
export function wifiJoined(state: Obj, id: ClockId, ssid: string): boolean {
  if (!sameClock(state, id) || !clockOnline(state)) return false;
  const name = text(state.wifi_ssid);
  return name === '' || name === ssid;
}

// ------------------------------------------------------------------ slots

export interface SlotCard {
  agent: string;
  repo: string;
  detail: string;
  badge: 'confirming' | 'completed' | 'working';
}

export function slotCards(sessions: unknown): SlotCard[] {
  if (!Array.isArray(sessions)) return [];
  const out: SlotCard[] = [];
  for (const raw of sessions) {
    const s = obj(raw);
    if (!s) continue;
    const badge = s.awaiting_permission === true ? 'confirming' : s.event === 'Stop' ? 'completed' : 'working';
    out.push({ agent: text(s.agent), repo: text(s.repo), detail: text(s.detail) || text(s.summary), badge });
  }
  return out;
}

// -------------------------------------------------------------- assistant

export interface FeedItem {
  id: string;
  role: string;
  text: string;
  title: string;
  prompt: string | null;
  open: boolean;
}

export interface Feed {
  items: FeedItem[];
  pending: number;
}

/** The newest 12 items, newest first, from a feed snapshot. */
export function feedView(snapshot: unknown): Feed | null {
  const s = obj(snapshot);
  if (!s || !Array.isArray(s.items)) return null;
  const items: FeedItem[] = [];
  for (const raw of s.items.slice(-FEED_SHOWN).reverse()) {
    const i = obj(raw);
    if (!i) continue;
    const prompt = typeof i.needs_confirmation === 'string' ? i.needs_confirmation : null;
    items.push({
      id: text(i.id),
      role: text(i.role),
      text: typeof i.text === 'string' ? i.text : '',
      title: [text(i.persona_name) || text(i.agent), text(i.repo)].filter(Boolean).join(' · '),
      prompt,
      open: prompt !== null && i.resolved !== true,
    });
  }
  return { items, pending: typeof s.pending_confirm_count === 'number' ? s.pending_confirm_count : 0 };
}

/** Enter sends unless an input method is composing. */
/** What full duplex still needs: the cloud as the AI service (blank is the cloud), then a signed-in account. */
export function duplexNeeds(aiService: string, signedIn: boolean): 'service' | 'account' | null {
  if ((aiService || 'vantrel') !== 'vantrel') return 'service';
  return signedIn ? null : 'account';
}

export function enterSends(e: { key: string; isComposing?: boolean; keyCode?: number }): boolean {
  return e.key === 'Enter' && !e.isComposing && e.keyCode !== 229;
}

/** The link line under the pictured clock. */
export function linkLine(state: Obj): 'lan' | 'usb' | 'needed' {
  if (state.connected !== true) return 'needed';
  const turn = Number(state.local_talk_seq) > 0 ? state.local_talk_turn_transport : state.local_talk_transport;
  if (turn === 'lan' && state.local_talk_lan_ready === true) return 'lan';
  if (String(state.via ?? '').includes('usb') && text(state.usb_port) !== '') return 'usb';
  if (state.local_talk_lan_ready === true) return 'lan';
  return 'needed';
}

/** "MM:SS" of a pomodoro's remaining seconds. */
export function pomoText(seconds: unknown): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

// ------------------------------------------------------------------- card

/** "91,168 B → 6,000 B (6.6%) · CRC 0A1B2C3D" */
export function cardFigures(rawBytes: number, encodedBytes: number, crc: string): string {
  const n = (v: number) => v.toLocaleString('en-US');
  const ratio = rawBytes > 0 ? ((encodedBytes * 100) / rawBytes).toFixed(1) : '0.0';
  return `${n(rawBytes)} B → ${n(encodedBytes)} B (${ratio}%) · CRC ${crc}`;
}

// ------------------------------------------------------- answers shown

/**
 * Whether the page asks the clock for its screen itself: only while the page
 * draws its own substitute (after a reload nothing is sent until the clock
 * redraws), once per screen checksum the clock reports.
 */
export function mirrorFetchWanted(substitute: boolean, connected: boolean, fbCrc: string, lastTried: string | null): boolean {
  return substitute && connected && lastTried !== fbCrc;
}

/** The voice, provider and latency of an audition's answer. */
export function auditionText(answer: unknown): { voice: string; provider: string; ms: string } {
  const a = obj(answer);
  const ms = a?.latency_ms;
  return {
    voice: text(a?.voice_used) || text(a?.voice),
    provider: text(a?.provider_used) || text(a?.provider),
    ms: typeof ms === 'number' && Number.isFinite(ms) ? String(Math.round(ms)) : '-',
  };
}

/** The cloud's words when a bind answer says `ok` false, else null. */
export function bindRefusal(answer: unknown, fallback: string): string | null {
  const a = obj(answer);
  if (a?.ok !== false) return null;
  return text(a.message) || text(a.detail) || text(a.error) || fallback;
}
