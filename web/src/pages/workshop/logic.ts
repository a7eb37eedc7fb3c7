// The workshop page's rules that need no DOM: which clock address the edition
// tools talk to, the macro deck's slots and their defaults, the recorder
// listing as the page shows it, and the test order.
import type { DesktopSettings, DeviceState, Json } from '../../frame/defaults';
import { defaultSettings } from '../../frame/defaults';
import type { UiLanguage } from '../../frame/language';
import { translate, type TextKey } from '../../i18n';

type Obj = Record<string, Json>;

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}

function str(v: Json | undefined): string {
  return typeof v === 'string' ? v : '';
}

function num(v: Json | undefined): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// ---- the clock address ----

/** The clock's built-in mDNS address, the backend's own default. */
export const DEFAULT_CLOCK_ADDRESS: string = defaultSettings().clock_url;

/**
 * Where the clock answers over the LAN, as the page follows it: an HTTP
 * endpoint of a clock connected over the network, else its Wi-Fi address,
 * else the `clock_url` setting, else the built-in address.
 */
export function clockAddress(
  state: Pick<DeviceState, 'connected' | 'via'> & { endpoint?: Json; wifi_ip?: Json },
  settings: Pick<DesktopSettings, 'clock_url'>,
): string {
  if (state.connected && state.via.includes('http')) {
    const part = str(state.endpoint)
      .split('·')
      .map((p) => p.trim())
      .find((p) => p.startsWith('http://') || p.startsWith('https://'));
    if (part) return part;
  }
  const ip = str(state.wifi_ip).trim();
  if (ip !== '' && ip !== '0.0.0.0') return `http://${ip}`;
  const url = settings.clock_url.trim();
  return url !== '' ? url : DEFAULT_CLOCK_ADDRESS;
}

/**
 * The address field: `edited` is what the user typed (null while it follows
 * the clock). What is sent: the field's text, null when it is empty.
 */
export function shownAddress(edited: string | null, followed: string): string {
  return edited ?? followed;
}

export function sentAddress(edited: string | null, followed: string): string | null {
  const text = shownAddress(edited, followed).trim();
  return text === '' ? null : text;
}

// ---- the macro deck ----

export const MACRO_ACTIONS = ['dictate', 'hotkey', 'text', 'command', 'noop'] as const;
export const MACRO_SLOT_COUNT = 6;

export interface MacroSlot {
  slot: number;
  label: string;
  action: string;
  keys: string;
}

const DEFAULT_SLOTS: readonly { label: TextKey; action: string; keys: string }[] = [
  { label: 'workshop.macro.dictate', action: 'dictate', keys: 'PTT' },
  { label: 'workshop.macro.copy', action: 'hotkey', keys: 'CMD+C' },
  { label: 'workshop.macro.paste', action: 'hotkey', keys: 'CMD+V' },
  { label: 'workshop.macro.undo', action: 'hotkey', keys: 'CMD+Z' },
  { label: 'workshop.macro.palette', action: 'hotkey', keys: 'CMD+SHIFT+P' },
  { label: 'workshop.macro.capture', action: 'hotkey', keys: 'CMD+SHIFT+4' },
];

/** The six slots with their labels in the UI language. */
export function defaultMacros(lang: UiLanguage): MacroSlot[] {
  return DEFAULT_SLOTS.map((d, slot) => ({ slot, label: translate(lang, d.label), action: d.action, keys: d.keys }));
}

/**
 * The clock's `macros` over `base`, slot by slot: a slot the answer does not
 * name keeps the base's, and slots outside 0 to 5 are ignored.
 */
export function mergeMacros(base: readonly MacroSlot[], macros: unknown): MacroSlot[] {
  const out = base.map((m) => ({ ...m }));
  if (!Array.isArray(macros)) return out;
  for (const item of macros) {
    const m = obj(item);
    if (!m || typeof m.slot !== 'number' || !Number.isInteger(m.slot) || m.slot < 0 || m.slot >= MACRO_SLOT_COUNT) continue;
    out[m.slot] = { slot: m.slot, label: str(m.label), action: str(m.action), keys: str(m.keys) };
  }
  return out;
}

/** Where the slots on screen came from; only untouched defaults follow the UI language. */
export type MacroOrigin = 'defaults' | 'clock' | 'user';

export interface MacroDeck {
  slots: MacroSlot[];
  origin: MacroOrigin;
}

export function macroDeckFor(lang: UiLanguage): MacroDeck {
  return { slots: defaultMacros(lang), origin: 'defaults' };
}

/** A change of UI language: untouched defaults are drawn again in it. */
export function deckAfterLanguage(deck: MacroDeck, lang: UiLanguage): MacroDeck {
  return deck.origin === 'defaults' ? macroDeckFor(lang) : deck;
}

/** An answer of the read or the save, merged over the defaults. */
export function deckFromAnswer(answer: unknown, lang: UiLanguage): MacroDeck {
  return { slots: mergeMacros(defaultMacros(lang), obj(answer)?.macros), origin: 'clock' };
}

export function editSlot(deck: MacroDeck, slot: number, change: Partial<Omit<MacroSlot, 'slot'>>): MacroDeck {
  return { slots: deck.slots.map((m) => (m.slot === slot ? { ...m, ...change } : m)), origin: 'user' };
}

// ---- the recorder ----

export interface RecordingView {
  name: string;
  sizeBytes: number;
  durationSec: number;
  format: string;
  bookmarks: number[];
}

export interface RecorderListing {
  deviceUrl: string;
  storage: string;
  freeKb: number;
  totalKb: number;
  recording: boolean;
  files: RecordingView[];
}

/** The answer of `recorder_list_files`, each member in its kind or its empty value. */
export function recorderListing(answer: unknown): RecorderListing {
  const a = obj(answer) ?? {};
  const files = Array.isArray(a.files) ? a.files : [];
  return {
    deviceUrl: str(a.device_url),
    storage: str(a.storage),
    freeKb: num(a.free_kb),
    totalKb: num(a.total_kb),
    recording: a.recording === true,
    files: files
      .map(obj)
      .filter((f): f is Obj => !!f && str(f.name) !== '')
      .map((f) => ({
        name: str(f.name),
        sizeBytes: num(f.size_bytes),
        durationSec: num(f.duration_sec),
        format: str(f.format),
        bookmarks: Array.isArray(f.bookmarks_sec) ? f.bookmarks_sec.map((b) => num(b)) : [],
      })),
  };
}

/** Bookmarks as whole seconds, in their order. */
export function bookmarkSeconds(bookmarks: readonly number[]): number[] {
  return bookmarks.map((b) => Math.max(0, Math.floor(b)));
}

/** A listing without the file that was deleted. */
export function withoutFile(listing: RecorderListing, name: string): RecorderListing {
  return { ...listing, files: listing.files.filter((f) => f.name !== name) };
}

/** "m:ss" of a length in seconds. */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** A size in KiB as "N KB", "N.N MB" or "N.N GB". */
export function kbText(kb: number): string {
  if (kb < 1024) return `${Math.max(0, Math.round(kb))} KB`;
  if (kb < 1024 * 1024) return `${(kb / 1024).toFixed(1)} MB`;
  return `${(kb / (1024 * 1024)).toFixed(1)} GB`;
}

export function bytesText(bytes: number): string {
  return bytes < 1024 ? `${Math.max(0, Math.round(bytes))} B` : kbText(bytes / 1024);
}

export interface MinutesView {
  fileName: string;
  transcript: string;
  markdown: string;
  savedMdPath: string;
  savedWavPath: string;
  engine: string;
}

export function minutesView(answer: unknown): MinutesView {
  const a = obj(answer) ?? {};
  return {
    fileName: str(a.file_name),
    transcript: str(a.transcript),
    markdown: str(a.markdown_summary),
    savedMdPath: str(a.saved_md_path),
    savedWavPath: str(a.saved_wav_path),
    engine: str(a.engine),
  };
}

// ---- the test order ----

export interface TestOrder {
  amount: string;
  currency: string;
  label: string;
}

export const TEST_ORDER_DEFAULTS: TestOrder = { amount: '$199.00', currency: 'USD', label: 'Vantrel Store · Test Order' };

/** The ticker's answer as shown and toasted. */
export function testOrderText(answer: unknown): string {
  return `Jinglet! ${str(obj(answer)?.detail)}`;
}

/** The answer of a command that answers a plain text (the folder opened). */
export function answerText(answer: unknown): string {
  return typeof answer === 'string' ? answer : '';
}
