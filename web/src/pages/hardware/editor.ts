// The configuration editor shared by the hardware page (hardware scope) and
// the persona page's sound studio (audio scope). It keeps a working copy of
// the clock configuration with a dirty flag; while dirty, a configuration
// arriving from elsewhere replaces only the sections this scope does not edit.
import type { Json } from '../../frame/defaults';
import { COMPANION_LANGUAGE_TABLE } from '../../frame/companions';

export type Config = Record<string, Json>;
export type EditorScope = 'hardware' | 'audio';

export const CONFIG_SCHEMA = 'vantrel.device.config.v1';
export const CONFIG_SECTIONS = ['device', 'system', 'controls', 'persona', 'audio'] as const;
export type ConfigSection = (typeof CONFIG_SECTIONS)[number];

/**
 * What each scope edits. The music clip lives at the top level but belongs
 * with the audio section: the commit keeps it only beside signature "custom".
 */
const SCOPE_MEMBERS: Record<EditorScope, readonly string[]> = {
  hardware: ['system', 'controls'],
  audio: ['audio', 'imported_chime'],
};

export function scopeMembers(scope: EditorScope): readonly string[] {
  return SCOPE_MEMBERS[scope];
}

function clone<T extends Json>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

function isObject(v: unknown): v is Config {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** `base` with the members this scope edits taken from `own` (absent in `own` means absent). */
export function overlayScope(base: Config, own: Config, scope: EditorScope): Config {
  const out: Config = clone(base);
  for (const key of SCOPE_MEMBERS[scope]) {
    if (key in own && own[key] !== undefined) out[key] = clone(own[key]);
    else delete out[key];
  }
  return out;
}

/** What the audio scope sends to the clock at once, apart from the save. */
export const LEVEL_MEMBERS = ['volume_pct', 'muted'] as const;

/** The working copy of one scope. Pure: the page renders from `copy` and `dirty`. */
export class ConfigEditor {
  copy: Config;
  dirty = false;
  /** Counts edits, so a save answer can tell whether the user typed meanwhile. */
  edits = 0;

  constructor(
    readonly scope: EditorScope,
    initial: Config,
  ) {
    this.copy = clone(initial);
  }

  /**
   * True while a level change of this copy is on its way to the clock; until
   * it is answered the copy keeps its own level.
   */
  levelSending = false;

  /** A new configuration from the frame (load, event, another page, a save). */
  receive(config: Config): void {
    if (!isObject(config)) return;
    const own = this.copy;
    this.copy = this.dirty ? overlayScope(config, this.copy, this.scope) : clone(config);
    // A level on its way stays the one the user set until it is answered.
    if (!this.dirty && this.levelSending) this.takeLevel(own);
    // The level goes to the clock when it is moved, not with the save: the
    // copy shows the clock's, so a save never sends a level the clock turned
    // down or one another page changed since.
    if (this.dirty && !this.levelSending) this.takeLevel(config);
  }

  /** The clock's volume and mute, as `config` holds them, into the copy without counting as an edit. */
  takeLevel(config: Config): void {
    if (this.scope !== 'audio' || !isObject(config)) return;
    const from = readSection(config, 'audio');
    const to = section(this.copy, 'audio');
    for (const key of LEVEL_MEMBERS) {
      if (key in from) to[key] = from[key]!;
      else delete to[key];
    }
  }

  /**
   * The user moved a level (volume, mute). It goes to the clock at once, not
   * with the save, so it is no unsaved edit: a level the clock turns down
   * and that is put back leaves the copy as clean as it was.
   */
  setLevel(key: (typeof LEVEL_MEMBERS)[number], value: number | boolean): void {
    if (this.scope !== 'audio') return;
    const next = clone(this.copy);
    section(next, 'audio')[key] = value;
    this.copy = next;
  }

  /** Changes the copy; every edit marks it dirty. */
  edit(change: (copy: Config) => void): void {
    const next = clone(this.copy);
    change(next);
    if (this.scope === 'audio' && isObject(next.audio)) deriveOnDoneFlags(next.audio);
    this.copy = next;
    this.dirty = true;
    this.edits++;
  }

  /** Changes the copy without counting as an edit (the knob simulator's volume). */
  simulate(change: (copy: Config) => void): void {
    const next = clone(this.copy);
    change(next);
    this.copy = next;
  }

  /** What a save sends: the frame's configuration with this scope's members from the copy. */
  configToSave(frame: Config): Config {
    return overlayScope(frame, this.copy, this.scope);
  }

  /** Sync from the clock: the next configuration replaces the copy whole. */
  discard(): void {
    this.dirty = false;
  }

  /**
   * The saved configuration came back. It replaces the copy when nothing was
   * edited since the save began; otherwise the later edits stay and the
   * answer is taken like any other new configuration.
   */
  saved(answer: Config, editsAtStart: number): void {
    if (!isObject(answer)) return;
    if (this.edits === editsAtStart) {
      this.dirty = false;
      this.copy = clone(answer);
    } else this.receive(answer);
  }
}

/** A section of the copy as an object, created when missing. */
export function section(config: Config, name: ConfigSection): Config {
  const s = config[name];
  if (isObject(s)) return s;
  const fresh: Config = {};
  config[name] = fresh;
  return fresh;
}

export function readSection(config: Config, name: ConfigSection): Config {
  const s = config[name];
  return isObject(s) ? s : {};
}

/** The two on-done flags follow the done scene, the sound mode and the signature. */
export function deriveOnDoneFlags(audio: Config): void {
  const mode = typeof audio.on_done_mode === 'string' ? audio.on_done_mode : '';
  const signatureOn = audio.signature_sound !== 'none';
  const chimeFirst = audio.chime_before_voice === true && signatureOn;
  if (mode === 'off') {
    audio.play_signature_on_done = false;
    audio.play_poetic_voice_on_done = false;
  } else if (audio.sound_mode === 'mechanical' || mode === 'chime') {
    audio.play_signature_on_done = signatureOn;
    audio.play_poetic_voice_on_done = false;
  } else if (mode === 'phrase') {
    audio.play_signature_on_done = chimeFirst;
    audio.play_poetic_voice_on_done = true;
  } else {
    audio.play_signature_on_done = chimeFirst;
    audio.play_poetic_voice_on_done = false;
  }
}

// ---- save answers ----

export type SaveOutcome = { kind: 'synced'; via: string } | { kind: 'local' };

/** Saved on the clock (with its route, "ok" when empty) or only locally. */
export function saveOutcome(answer: unknown): SaveOutcome {
  if (isObject(answer) && answer.synced_from_device === true) {
    const via = typeof answer.sync_via === 'string' && answer.sync_via.trim() ? answer.sync_via.trim() : 'ok';
    return { kind: 'synced', via };
  }
  return { kind: 'local' };
}

// ---- system section ----

export const BRIGHTNESS_MIN = 5;
export const BRIGHTNESS_MAX = 100;
export const TZ_MIN = -720;
export const TZ_MAX = 840;
export const TZ_STEP = 15;

export function clampBrightness(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  if (!Number.isFinite(n)) return 85;
  return Math.min(BRIGHTNESS_MAX, Math.max(BRIGHTNESS_MIN, Math.round(n)));
}

/** A typed offset brought into −720..840 on the 15-minute grid; null for no number. */
export function clampTzOffset(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return null;
  const snapped = Math.round(n / TZ_STEP) * TZ_STEP;
  return Math.min(TZ_MAX, Math.max(TZ_MIN, snapped)) || 0;
}

/**
 * What a typed offset becomes: the applied value (null for no number) and
 * whether it differs from what was typed, which the page then says.
 */
export function typedTzOffset(typed: string): { value: number | null; changed: boolean } {
  const value = clampTzOffset(typed);
  return { value, changed: value !== null && Number(typed) !== value };
}

/** "UTC+08:00", "UTC-03:30", "UTC+00:00". */
export function formatTzOffset(minutes: number): string {
  const m = Math.round(Number.isFinite(minutes) ? minutes : 0);
  const sign = m < 0 ? '-' : '+';
  const abs = Math.abs(m);
  const hh = String(Math.floor(abs / 60)).padStart(2, '0');
  const mm = String(abs % 60).padStart(2, '0');
  return `UTC${sign}${hh}:${mm}`;
}

/** "Auto TZ": the computer's offset east of Greenwich (getTimezoneOffset is west-positive). */
export function autoTzOffset(now: { getTimezoneOffset(): number } = new Date()): number {
  return clampTzOffset(-now.getTimezoneOffset()) ?? 0;
}

/** The clock languages offered: the eight companion languages with their native labels. */
export const CLOCK_LANGUAGE_OPTIONS = COMPANION_LANGUAGE_TABLE.map((l) => ({ value: l.code, label: l.nativeLabel }));

// ---- controls section ----

export const KNOB_MODES = ['auto', 'scroll_content', 'switch_sessions', 'volume', 'pomodoro'] as const;
export type KnobMode = (typeof KNOB_MODES)[number];
export const POMODORO_PRESETS = [15, 25, 45, 60] as const;

export function normalizeKnobMode(v: unknown): KnobMode {
  return (KNOB_MODES as readonly unknown[]).includes(v) ? (v as KnobMode) : 'auto';
}

// ---- JSON view ----

/** The most the clock accepts. */
export const CONFIG_MAX_BYTES = 16384;

/** The copy as the clock sees it: schema first, then the five sections, two-space indent. */
export function configJsonText(config: Config): string {
  const view: Config = { schema: typeof config.schema === 'string' ? config.schema : CONFIG_SCHEMA };
  for (const name of CONFIG_SECTIONS) view[name] = isObject(config[name]) ? config[name] : {};
  return JSON.stringify(view, null, 2);
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** Size of the JSON view in UTF-8 bytes and whether it is over the clock's limit (shown, not enforced). */
export function configJsonSize(config: Config): { bytes: number; over: boolean } {
  const bytes = utf8Length(configJsonText(config));
  return { bytes, over: bytes > CONFIG_MAX_BYTES };
}

/** "12,345" whatever the UI language, to sit beside "16,384 Bytes". */
export function groupThousands(n: number): string {
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}
