// The knob simulator: a small model of the clock's screen driven by the knob
// and the back and menu keys, so the knob settings can be tried before
// saving. Times are in milliseconds and passed in, so tests need no clock.
import type { Json } from '../../frame/defaults';
import { POMODORO_PRESETS, normalizeKnobMode, type KnobMode } from './editor';

export const THREAD_LIST_MS = 2500;
export const VOLUME_OVERLAY_MS = 1800;
export const MENU_ITEMS = 4;
export const SCROLL_LINES = 7;
export const VOLUME_STEP = 5;
export const MAX_SIM_SESSIONS = 16;
export const SHOWN_SIM_SESSIONS = 6;

export interface KnobSettings {
  mode: KnobMode;
  invert: boolean;
  autoExpand: boolean;
  volume: number;
  muted: boolean;
}

export interface KnobSimState {
  menuOpen: boolean;
  menuCursor: number;
  /** The thread list is shown until this instant; 0 when hidden. */
  threadListUntil: number;
  threadIndex: number;
  activeThread: number;
  expanded: boolean;
  scrollLine: number;
  pomodoroIndex: number;
  volumeOverlayUntil: number;
}

export function initialKnobSim(): KnobSimState {
  return { menuOpen: false, menuCursor: 0, threadListUntil: 0, threadIndex: 0, activeThread: 0, expanded: false, scrollLine: 0, pomodoroIndex: 1, volumeOverlayUntil: 0 };
}

/** What one action gives: the new screen, and the audio members it changed on the copy, if any. */
export interface KnobResult {
  state: KnobSimState;
  volume?: number;
  muted?: boolean;
}

export function knobSettings(controls: Record<string, Json>, audio: Record<string, Json>): KnobSettings {
  const volume = typeof audio.volume_pct === 'number' && Number.isFinite(audio.volume_pct) ? audio.volume_pct : 75;
  return {
    mode: normalizeKnobMode(controls.knob_mode),
    invert: controls.knob_invert === true,
    autoExpand: controls.auto_expand_on_turn !== false,
    volume: Math.min(100, Math.max(0, Math.round(volume))),
    muted: audio.muted === true,
  };
}

export function threadListShown(s: KnobSimState, now: number): boolean {
  return s.threadListUntil > now;
}

function cycle(i: number, d: number, n: number): number {
  if (n <= 0) return 0;
  return (((i + d) % n) + n) % n;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** Shows the thread list, or moves its selection when it is already shown. */
function threadTurn(s: KnobSimState, d: number, now: number, threads: number): KnobSimState {
  const shown = threadListShown(s, now);
  return {
    ...s,
    threadListUntil: now + THREAD_LIST_MS,
    threadIndex: shown ? cycle(s.threadIndex, d, threads) : clamp(s.threadIndex, 0, Math.max(0, threads - 1)),
  };
}

/** One detent of the knob: `step` is −1 (counter-clockwise) or +1 (clockwise). */
export function turnKnob(s: KnobSimState, k: KnobSettings, step: -1 | 1, now: number, threads: number): KnobResult {
  const d = k.invert ? -step : step;
  if (s.menuOpen) return { state: { ...s, menuCursor: clamp(s.menuCursor + d, 0, MENU_ITEMS - 1) } };
  switch (k.mode) {
    case 'switch_sessions':
      return { state: threadTurn(s, d, now, threads) };
    case 'volume': {
      const volume = clamp(k.volume + VOLUME_STEP * d, 0, 100);
      // Turning up out of silence unmutes; turning down never touches the mute flag.
      const muted = d > 0 && volume > 0 ? false : k.muted;
      return { state: { ...s, volumeOverlayUntil: now + VOLUME_OVERLAY_MS }, volume, muted };
    }
    case 'pomodoro':
      return { state: { ...s, pomodoroIndex: cycle(s.pomodoroIndex, d, POMODORO_PRESETS.length) } };
    case 'scroll_content': {
      const expanded = s.expanded || k.autoExpand;
      return { state: { ...s, expanded, scrollLine: clamp(s.scrollLine + d, 0, SCROLL_LINES - 1) } };
    }
    case 'auto':
    default:
      if (!s.expanded && k.autoExpand) return { state: { ...s, expanded: true } };
      if (s.expanded) return { state: { ...s, scrollLine: clamp(s.scrollLine + d, 0, SCROLL_LINES - 1) } };
      return { state: threadTurn(s, d, now, threads) };
  }
}

export function pressKnob(s: KnobSimState, k: KnobSettings, now: number): KnobResult {
  if (threadListShown(s, now)) return { state: { ...s, activeThread: s.threadIndex, threadListUntil: 0 } };
  if (k.mode === 'volume') return { state: { ...s, volumeOverlayUntil: now + VOLUME_OVERLAY_MS }, muted: !k.muted };
  return { state: { ...s, expanded: !s.expanded } };
}

export function pressBack(s: KnobSimState): KnobResult {
  return { state: { ...s, threadListUntil: 0, menuOpen: false, expanded: false } };
}

export function pressMenu(s: KnobSimState): KnobResult {
  return { state: { ...s, menuOpen: !s.menuOpen, menuCursor: 0 } };
}

/** The state line of the simulated screen. */
export function screenTitle(s: KnobSimState, k: KnobSettings, now: number, threads: number): string {
  if (s.menuOpen) return 'SETTINGS_MENU';
  if (threadListShown(s, now)) return `THREAD_LIST (${Math.min(s.threadIndex + 1, threads)}/${threads})`;
  return k.mode.toUpperCase();
}

export type SessionBadge = 'CRIT' | 'WAIT' | 'DONE' | 'WORK';

export interface SimSession {
  key: string;
  agent: string;
  summary: string;
  badge: SessionBadge;
}

type Obj = Record<string, Json>;

function text(v: Json | undefined): string {
  return typeof v === 'string' ? v.trim() : '';
}

export function sessionBadge(s: Obj): SessionBadge {
  if (s.awaiting_permission === true) return text(s.risk_level).toUpperCase() === 'CRITICAL' ? 'CRIT' : 'WAIT';
  if (text(s.event) === 'Stop') return 'DONE';
  return 'WORK';
}

/** The clock's sessions for the simulator: with an id or agent, newest first, at most 16. */
export function simSessions(sessions: unknown): SimSession[] {
  if (!Array.isArray(sessions)) return [];
  const rows = sessions.filter((s): s is Obj => typeof s === 'object' && s !== null && !Array.isArray(s) && (text(s.session_id) !== '' || text(s.agent) !== ''));
  const updated = (s: Obj) => (typeof s.updated_at_s === 'number' && Number.isFinite(s.updated_at_s) ? s.updated_at_s : 0);
  return rows
    .map((s, i) => ({ s, i }))
    .sort((a, b) => updated(b.s) - updated(a.s) || a.i - b.i)
    .slice(0, MAX_SIM_SESSIONS)
    .map(({ s }, i) => ({
      key: `${text(s.session_id) || text(s.agent)}#${i}`,
      agent: text(s.agent) || text(s.session_id),
      summary: text(s.summary) || text(s.event),
      badge: sessionBadge(s),
    }));
}

/** Three rows to show when the clock reports no session. */
/** Rows shown while the clock reports no session; each summary is a text key, shown in the UI language. */
export const SAMPLE_SESSIONS: readonly SimSession[] = [
  { key: 'sample-1', agent: 'Claude Code', summary: 'hw.simSample.work', badge: 'WORK' },
  { key: 'sample-2', agent: 'Codex', summary: 'hw.simSample.wait', badge: 'WAIT' },
  { key: 'sample-3', agent: 'Antigravity', summary: 'hw.simSample.done', badge: 'DONE' },
];
