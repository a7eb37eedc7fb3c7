// The system page's decisions that need no view: the choice lists, the Wi-Fi
// form's defaults, the firmware offer and its check ordering, the recorder's
// free time, the answers' shapes, the note's inputs, and the mind map's
// outline, layout and drawing (DOM nodes only, never markup).
import type { DeviceState, Json } from '../../frame/defaults';

type Obj = Record<string, Json>;

export function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}

export function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// ---- choices ----

export const AGENT_IDS = ['claude', 'codex', 'antigravity'] as const;
export type AgentId = (typeof AGENT_IDS)[number];

/** The ids to connect, in the fixed order; null (a hint, no call) when none is selected. */
export function agentTargets(selected: Record<AgentId, boolean>): AgentId[] | null {
  const out = AGENT_IDS.filter((id) => selected[id]);
  return out.length ? out : null;
}

export const TERMINAL_TARGETS = ['auto', 'Antigravity', 'Code', 'Cursor', 'Warp', 'Ghostty', 'iTerm2', 'Terminal', 'Claude'] as const;

/** The stored terminal as the list shows it: the older "iTerm" is "iTerm2". */
export function terminalChoice(stored: string): string {
  return stored === 'iTerm' ? 'iTerm2' : stored;
}

export const ASR_MODES = ['auto', 'macos', 'vantrel_cloud', 'whisper'] as const;
export const TTS_MODES = ['macos', 'vantrel_cloud', 'openai'] as const;
export const TRANSPORT_MODES = ['auto', 'usb', 'http'] as const;

export const BUILTIN_TTS_PROVIDERS = ['auto', 'azure', 'deepgram', 'openai'] as const;
export const BUILTIN_ASR_PROVIDERS = ['auto', 'whisper', 'deepgram'] as const;

export interface ProviderChoice {
  id: string;
  name: string;
}

/** The catalogue's providers of one kind, else the built-in ids; the stored choice stays choosable. */
export function providerChoices(catalogue: unknown, kind: 'tts' | 'asr', current = ''): ProviderChoice[] {
  const list = obj(catalogue)?.[`${kind}_providers`];
  const out: ProviderChoice[] = [];
  const seen = new Set<string>();
  const add = (id: string, name: string) => {
    if (!id || seen.has(id)) return;
    seen.add(id);
    out.push({ id, name: name || id });
  };
  if (Array.isArray(list))
    for (const raw of list) {
      const p = obj(raw);
      if (p) add(text(p.id).trim(), text(p.name).trim());
      else if (typeof raw === 'string') add(raw.trim(), raw.trim());
    }
  if (!out.length) for (const id of kind === 'tts' ? BUILTIN_TTS_PROVIDERS : BUILTIN_ASR_PROVIDERS) add(id, id);
  add(current.trim(), current.trim());
  return out;
}

/** The editions the slot switcher offers, in this order. */
export const EDITIONS = ['parlo-clock', 'tabberly', 'quillet-solo', 'marquee-wall', 'rescue-flash'] as const;
export type Edition = (typeof EDITIONS)[number];

/**
 * A firmware slot as a person reads it: the partition "ota_0" is slot 1,
 * "factory" the factory slot (`factory` is its word), another name as it is.
 */
export function slotName(partition: string, factory: string): string {
  const ota = /^ota_(\d{1,2})$/.exec(partition.trim());
  if (ota) return String(Number(ota[1]) + 1);
  return partition.trim() === 'factory' ? factory : partition.trim();
}

// ---- Wi-Fi ----

/** The built-in production address, used when the clock names no OTA base. */
export const PRODUCTION_OTA_BASE_URL = 'https://api.vantrel.com';

export interface WifiEdits {
  ssid: string | null;
  otaBaseUrl: string | null;
}

/** The form's values: what the user typed, else the clock's. */
export function wifiForm(state: Pick<DeviceState, 'wifi_ssid' | 'ota_base_url'> | Obj, edits: WifiEdits): { ssid: string; otaBaseUrl: string } {
  const s = state as Obj;
  return {
    ssid: edits.ssid ?? text(s.wifi_ssid),
    otaBaseUrl: edits.otaBaseUrl ?? (text(s.ota_base_url).trim() || PRODUCTION_OTA_BASE_URL),
  };
}

// ---- firmware ----

export interface UpdateOffer {
  variant: string;
  current_version: string;
  version: string;
}

export function updateOffer(answer: unknown): UpdateOffer | null {
  const a = obj(answer);
  if (!a) return null;
  const offer = { variant: text(a.variant), current_version: text(a.current_version), version: text(a.version) };
  return offer.variant && offer.version ? offer : null;
}

/** The members whose change clears the offer and asks again. */
export function updateCheckKey(state: Obj): string {
  return JSON.stringify([state.connected === true, text(state.device_mac), text(state.fw_variant), text(state.fw_version), text(state.ota_base_url)]);
}

export function shouldCheckUpdate(state: Obj): boolean {
  return state.connected === true && text(state.fw_variant) !== '' && text(state.fw_version) !== '';
}

/**
 * Orders the update checks: each check takes a ticket, and only the newest
 * ticket's answer is taken, so an answer for an older state that comes late
 * never replaces the current one.
 */
export class UpdateCheckOrder {
  private latest = 0;
  begin(): number {
    return ++this.latest;
  }
  /** A new state without a check: older answers are dropped too. */
  invalidate(): void {
    this.latest++;
  }
  accepts(ticket: number): boolean {
    return ticket === this.latest;
  }
}

export interface PullProgress {
  updating: boolean;
  state: string;
  progress: number;
  target: string;
}

const UPDATING_STATES = new Set(['downloading', 'verifying', 'rebooting']);

export function pullProgress(state: Obj): PullProgress {
  const slots = obj(state.ota_slots);
  const pullState = text(slots?.pull_state);
  const progress = num(slots?.pull_progress) ?? 0;
  return { updating: UPDATING_STATES.has(pullState), state: pullState, progress: Math.max(0, Math.min(100, Math.round(progress))), target: text(slots?.pull_target) };
}

export function installDisabled(updating: boolean, busy: boolean, connected: boolean): boolean {
  return updating || busy || !connected;
}

// ---- recorder card ----

/** Recording hours left: free MB (sdcard_free_mb, else free_kb / 1024) × 1024 / (8 × 3600), one decimal. */
export function freeHours(answer: unknown): string | null {
  const a = obj(answer);
  if (!a) return null;
  const mb = num(a.sdcard_free_mb) ?? (num(a.free_kb) !== null ? (a.free_kb as number) / 1024 : null);
  if (mb === null || mb < 0) return null;
  return ((mb * 1024) / (8 * 3600)).toFixed(1);
}

/** Sizes shown in KB: rounded, and never below 1. */
export function kilobytes(bytes: unknown): number {
  const b = num(bytes) ?? 0;
  return Math.max(1, Math.round(b / 1024));
}

export function megabytes(bytes: unknown): string {
  return ((num(bytes) ?? 0) / (1024 * 1024)).toFixed(1);
}

export interface CardFile {
  name: string;
  sizeBytes: number;
  durationSec: number;
  bookmarks: number;
  bookmarksSec: number[];
}

/** The card's files from either listing route ("files" or "recordings"). */
export function cardFiles(answer: unknown): CardFile[] {
  const a = obj(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(a?.files) ? a!.files : Array.isArray(a?.recordings) ? a!.recordings : [];
  const out: CardFile[] = [];
  for (const raw of list as Json[]) {
    const f = obj(raw);
    const name = f ? text(f.name) : typeof raw === 'string' ? raw : '';
    if (!name) continue;
    out.push({
      name,
      sizeBytes: num(f?.size_bytes) ?? num(f?.size) ?? 0,
      durationSec: num(f?.duration_sec) ?? 0,
      bookmarks: Array.isArray(f?.bookmarks_sec) ? (f!.bookmarks_sec as Json[]).length : 0,
      bookmarksSec: bookmarkSeconds(f?.bookmarks_sec),
    });
  }
  return out;
}

export interface RecorderAsrForm {
  enabled: boolean;
  local_url: string;
  cloud_url: string;
  model: string;
  language: string;
}

export function recorderAsrForm(answer: unknown): RecorderAsrForm {
  const a = obj(answer);
  const c = obj(a?.config) ?? a ?? {};
  return {
    enabled: typeof c.enabled === 'boolean' ? c.enabled : true,
    local_url: text(c.local_url),
    cloud_url: text(c.cloud_url),
    model: text(c.model) || 'whisper-1',
    language: text(c.language),
  };
}

/** The saved configuration: the model defaults to "whisper-1"; the key only when the user typed one. */
export function recorderAsrConfig(form: RecorderAsrForm, typedKey: string): Record<string, Json> {
  const config: Record<string, Json> = {
    enabled: form.enabled,
    local_url: form.local_url.trim(),
    cloud_url: form.cloud_url.trim(),
    model: form.model.trim() || 'whisper-1',
    language: form.language.trim(),
  };
  if (typedKey !== '') config.cloud_api_key = typedKey;
  return config;
}

// ---- clock tools ----

export interface ClockTool {
  id: string;
  name: string;
  description: string;
  category: string;
  enabled: boolean;
  sampleArgs: Json;
}

export interface ToolCall {
  timestamp: string;
  tool: string;
  ok: boolean;
  summary: string;
}

export function toolsState(answer: unknown): { tools: ClockTool[]; calls: ToolCall[]; advice: { tier: string; label: string; max: number; zh: string; en: string } | null } {
  const a = obj(answer);
  const tools: ClockTool[] = [];
  for (const raw of Array.isArray(a?.tools) ? (a!.tools as Json[]) : []) {
    const t = obj(raw);
    if (!t || !text(t.id)) continue;
    tools.push({ id: text(t.id), name: text(t.name) || text(t.id), description: text(t.description), category: text(t.category), enabled: t.enabled !== false, sampleArgs: obj(t.sample_args) ?? {} });
  }
  const calls: ToolCall[] = [];
  for (const raw of Array.isArray(a?.recent_calls) ? (a!.recent_calls as Json[]) : []) {
    const c = obj(raw);
    if (c) calls.push({ timestamp: text(c.timestamp), tool: text(c.tool), ok: c.ok === true, summary: text(c.summary) });
  }
  const m = obj(a?.model_readiness);
  const advice = m ? { tier: text(m.tier), label: text(m.model_label), max: num(m.max_recommended_tools) ?? 0, zh: text(m.advice_zh), en: text(m.advice_en) } : null;
  return { tools, calls, advice };
}

/** The clock's tools the page has its own words for; another id shows the backend's texts. */
export const CLOCK_TOOL_IDS = ['set_alarm', 'list_alarms', 'set_timer', 'read_environment', 'set_volume', 'set_brightness', 'start_recording', 'stop_recording'] as const;

export function toolTextKeys(id: string): { name: string; description: string } | null {
  return (CLOCK_TOOL_IDS as readonly string[]).includes(id) ? { name: `sys.tools.name.${id}`, description: `sys.tools.desc.${id}` } : null;
}

/** Tools of this category also change the recordings, which are reloaded a little later. */
export const RECORDER_RELOAD_MS = 500;
export function reloadsRecordings(tool: ClockTool | undefined): boolean {
  return tool?.category === 'recorder';
}

// ---- local speech models ----

export interface LocalModel {
  id: string;
  label: string;
  sizeMb: number;
  recommended: boolean;
  installed: boolean;
}

export function localModels(answer: unknown): { cliAvailable: boolean; cliPath: string; hint: string; active: string; models: LocalModel[] } {
  const a = obj(answer);
  const models: LocalModel[] = [];
  for (const raw of Array.isArray(a?.models) ? (a!.models as Json[]) : []) {
    const m = obj(raw);
    if (m && text(m.id)) models.push({ id: text(m.id), label: text(m.label) || text(m.id), sizeMb: num(m.size_mb) ?? 0, recommended: m.recommended === true, installed: m.installed === true });
  }
  return { cliAvailable: a?.cli_available === true, cliPath: text(a?.cli_path), hint: text(a?.install_hint), active: text(a?.active_model_id), models };
}

// ---- coding agents ----

export interface AgentRow {
  id: AgentId;
  name: string;
  installed: boolean;
  hooksOk: boolean;
  mcpOk: boolean;
  details: string;
}

/** What an agent's first badge says: configured files alone never read as installed. */
export type AgentPresence = 'installed' | 'configuredOnly' | 'notFound';

export function agentPresence(row: Pick<AgentRow, 'installed' | 'hooksOk' | 'mcpOk'>): AgentPresence {
  if (row.installed) return 'installed';
  return row.hooksOk || row.mcpOk ? 'configuredOnly' : 'notFound';
}

export function agentRows(report: unknown): AgentRow[] {
  const r = obj(report);
  return AGENT_IDS.flatMap((id) => {
    const s = obj(r?.[id]);
    return s ? [{ id, name: text(s.name) || id, installed: s.installed === true, hooksOk: s.hooks_ok === true, mcpOk: s.mcp_ok === true, details: text(s.details) }] : [];
  });
}

// ---- notes ----

export const NOTE_TEMPLATES = ['mindmap', 'meeting', 'todos', 'insights'] as const;
export type NoteTemplate = (typeof NOTE_TEMPLATES)[number];

/** The note's recording when none is chosen. */
export const NOTE_DEFAULT_FILENAME = 'REC_NOTE.pelk';

export interface PipelineConfig {
  export_dir: string;
  webhook_url: string;
  webhook_token: string;
}

export const PIPELINE_DEFAULTS: PipelineConfig = { export_dir: '~/Documents/Vantrel-Notes', webhook_url: '', webhook_token: '' };

export function pipelineConfig(answer: unknown): PipelineConfig {
  const a = obj(answer);
  const member = (k: keyof PipelineConfig) => (typeof a?.[k] === 'string' ? (a[k] as string) : PIPELINE_DEFAULTS[k]);
  return { export_dir: member('export_dir'), webhook_url: member('webhook_url'), webhook_token: member('webhook_token') };
}

/**
 * The clock's bookmark positions (seconds, fractions allowed) as the note
 * takes them: whole seconds in 32 bits, in order; anything else is dropped
 * rather than making the whole call invalid.
 */
export function bookmarkSeconds(list: unknown): number[] {
  if (!Array.isArray(list)) return [];
  const out: number[] = [];
  for (const v of list) {
    const n = num(v);
    if (n !== null && n >= 0 && n < 4_294_967_296) out.push(Math.floor(n));
  }
  return out;
}

/** A bookmark as the note writes it: minutes and seconds, each of at least two digits. */
export function bookmarkLabel(sec: number): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(sec / 60))}:${two(sec % 60)}`;
}

export interface NoteRecording {
  name: string;
  bookmarksSec: number[];
}

/** The recordings a note can be made for: the clock's and the card's, once each; bookmarks from whichever lists them. */
export function noteRecordings(...lists: CardFile[][]): NoteRecording[] {
  const out: NoteRecording[] = [];
  for (const list of lists)
    for (const f of list) {
      const known = out.find((r) => r.name === f.name);
      if (!known) out.push({ name: f.name, bookmarksSec: f.bookmarksSec });
      else if (!known.bookmarksSec.length) known.bookmarksSec = f.bookmarksSec;
    }
  return out;
}

export function noteFilename(selected: string): string {
  return selected.trim() ? selected : NOTE_DEFAULT_FILENAME;
}

/** The recording's name without a final ".pelk" or ".wav" (case as given). */
export function recordingStem(name: string): string {
  const n = name.trim();
  if (n.endsWith('.pelk')) return n.slice(0, -5);
  if (n.endsWith('.wav')) return n.slice(0, -4);
  return n;
}

export interface RecordingNote {
  filename: string;
  template: string;
  provider: string;
  savedMdPath: string;
  markdown: string;
  outline: string;
  mermaid: string;
  webhookStatus: string | null;
}

export function recordingNote(answer: unknown): RecordingNote | null {
  const a = obj(answer);
  if (!a) return null;
  return {
    filename: text(a.filename),
    template: text(a.template),
    provider: text(a.provider_used),
    savedMdPath: text(a.saved_md_path),
    markdown: text(a.note_markdown),
    outline: text(a.mindmap_outline),
    mermaid: text(a.mindmap_mermaid),
    webhookStatus: typeof a.webhook_status === 'string' ? a.webhook_status : null,
  };
}

/**
 * What became of the note's webhook: none called, sent (any 2xx), or failed
 * (no answer, or an answer that is not 2xx). The note itself was saved.
 */
export function webhookOutcome(status: string | null): 'none' | 'sent' | 'failed' {
  if (status === null) return 'none';
  return /^HTTP 2\d\d$/.test(status.trim()) ? 'sent' : 'failed';
}

/** What the preview draws: the outline the note's Mermaid map was made from, else the note itself. */
export function noteOutline(note: RecordingNote): string {
  return note.outline.trim() ? note.outline : note.markdown;
}

/** The exported map's name: the note's recording, else the chosen recording, else "mindmap". */
export function mindmapExportName(noteFile: string, recording: string): string {
  return noteFile.trim() || recording.trim() || 'mindmap';
}

export * from './mindmap';
