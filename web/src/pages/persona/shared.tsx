// What the persona page's panels share: the companion profiles as the page
// sees them, the switch to a companion, a button that shows it runs, and the
// note beside clock actions while the clock is offline.
import type { Action } from '../../frame/action';
import { companionTexts, customCompanionTexts } from '../../frame/companions';
import type { Json } from '../../frame/defaults';
import type { BuiltinCompanionId } from '../../frame/language';
import { acceptedByClock } from '../../frame/failure';
import { withRoute } from '../../frame/outcome';
import type { FrameStore } from '../../frame/store';
import type { TextKey } from '../../i18n';
import { readSection, section, type Config } from '../hardware/editor';
import { REFRESH_AFTER_PERSONA_MS, clockCustomName } from './logic';
import { auditionHeadline, readProfile, wordKey, type Profile } from './names';

export type Obj = Record<string, Json>;
export const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
export const val = (e: Event) => (e.target as HTMLInputElement).value;
export const checked = (e: Event) => (e.target as HTMLInputElement).checked;

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The clock's UI language, which names the built-ins. */
function clockLanguage(store: FrameStore): string {
  return str(readSection(store.state.deviceConfig, 'system').ui_lang, store.state.ui);
}

/** The store's profile; a missing one has the built-in's (or the custom companion's own) texts. */
export function profileOf(store: FrameStore, id: string): Profile {
  const stored = store.state.characters.profiles.find((x) => x.id === id);
  const lang = clockLanguage(store);
  const fallback = id === 'custom' ? customCompanionTexts(lang) : companionTexts(id as BuiltinCompanionId, lang);
  return readProfile(id, stored, fallback);
}

/** The name the clock shows for a companion without a custom name; none for the custom one. */
export function builtinName(store: FrameStore, id: string): string {
  return id === 'custom' ? '' : companionTexts(id as BuiltinCompanionId, clockLanguage(store)).nickname;
}

function withProfile(store: FrameStore, profile: Profile) {
  const chars = store.state.characters;
  return { ...chars, profiles: [...chars.profiles.filter((p) => p.id !== profile.id), profile as unknown as Obj] };
}

export function personaArgs(p: Profile, chars: FrameStore['state']['characters']) {
  return {
    avatarId: p.id,
    nickname: p.nickname,
    greeting: p.greeting,
    ttsVoice: p.tts_voice,
    ttsRate: p.tts_rate,
    systemPrompt: p.system_prompt || '',
    skills: p.skills,
    roleClaude: chars.role_claude || null,
    roleCodex: chars.role_codex || null,
    roleAntigravity: chars.role_antigravity || null,
  };
}

/** Activates or saves a companion: the store, the clock, then the configuration. */
export async function applyCompanion(store: FrameStore, p: Profile, extra?: (config: Config) => void, partnerAddress?: string): Promise<void> {
  const t = store.t;
  const chars = { ...withProfile(store, p), active_avatar_id: p.id };
  if (partnerAddress !== undefined) chars.partner_address = partnerAddress;
  await store.invoke('save_character_store', { store: chars }).catch(() => undefined);
  let via: string | null = null;
  try {
    const r = acceptedByClock(await store.invoke<Obj>('set_clock_persona', personaArgs(p, chars)));
    via = str(r?.via, 'ok');
  } catch {
    via = null;
  }
  const config = JSON.parse(JSON.stringify(store.state.deviceConfig)) as Config;
  const persona = section(config, 'persona');
  persona.avatar_id = p.id;
  persona.custom_name = clockCustomName(p.nickname, builtinName(store, p.id));
  extra?.(config);
  try {
    store.setDeviceConfig(await store.invoke('device_config_set', { config }));
  } catch {
    // the clock gets the configuration at its next sync
  }
  store.showToast(via ? withRoute(t, t('ps.switched'), { via }) : t('ps.switchedLocally'));
  setTimeout(() => void store.refresh(), REFRESH_AFTER_PERSONA_MS);
}

/** The words for a known identifier; the identifier itself for one the page does not know. */
export function word(store: FrameStore, kind: Parameters<typeof wordKey>[0], id: string): string {
  const key = wordKey(kind, id);
  return key ? store.t(key as TextKey) : id;
}

/** The toast of a voice audition: the voice by its shown name; the voice id, engine and time under "Details". */
export function auditionToast(store: FrameStore, r: Obj | null | undefined, shown = ''): void {
  const details = store.t('ps.auditioned', { voice: str(r?.voice_used, '-'), provider: str(r?.provider_used, '-'), ms: Number(r?.latency_ms ?? 0) });
  store.showToast(auditionHeadline(store.t, str(r?.voice_used), shown), details);
}

export interface ActProps {
  action: Action;
  /** What the button does; the second click while it runs sends nothing. */
  onRun: () => Promise<unknown>;
  label: string;
  busyLabel: string;
  testid?: string;
  disabled?: boolean;
  primary?: boolean;
  title?: string;
}

/** A button for one action: disabled with a "…ing" label while it runs. */
export function ActButton({ action, onRun, label, busyLabel, testid, disabled, primary, title }: ActProps) {
  return (
    <button
      type="button"
      class={`vtl-button${primary ? ' vtl-primary' : ''}`}
      data-testid={testid}
      data-busy={action.busy ? 'true' : 'false'}
      aria-busy={action.busy}
      title={title}
      disabled={action.busy || disabled}
      onClick={() => void action.run(onRun)}
    >
      {action.busy ? busyLabel : label}
    </button>
  );
}

export { OfflineNote } from '../../frame/offline';
