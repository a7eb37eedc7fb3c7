// What the persona page calls things: companion profiles read with their
// fallbacks, and words for the identifiers the page shows (the values sent
// stay the identifiers). Pure, so node tests cover them as tables.
import { spokenLanguage } from '../../frame/companions';
import type { TextKey, Translate } from '../../i18n';
import { ALERT_SOUNDS, BUILTIN_VOICES, CHIMES, SCENE_MODES } from './logic';

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}

// ---- companion profiles ----

export const DEFAULT_TTS_RATE = 185;

export interface Profile {
  id: string;
  nickname: string;
  greeting: string;
  tts_voice: string;
  tts_rate: number;
  system_prompt: string;
  skills: string[];
  custom_png_b64: string;
}

/**
 * A stored profile read leniently; what it lacks comes from `fallback` (the
 * built-in's texts, or the custom companion's own default ones).
 */
export function readProfile(id: string, stored: unknown, fallback: { nickname: string; greeting: string }): Profile {
  const p = obj(stored) ?? {};
  const text = (v: unknown, dflt = '') => (typeof v === 'string' ? v : dflt);
  return {
    id,
    nickname: text(p.nickname, fallback.nickname),
    greeting: text(p.greeting, fallback.greeting),
    tts_voice: text(p.tts_voice),
    tts_rate: typeof p.tts_rate === 'number' && Number.isFinite(p.tts_rate) ? p.tts_rate : DEFAULT_TTS_RATE,
    system_prompt: text(p.system_prompt),
    skills: Array.isArray(p.skills) ? p.skills.filter((s): s is string => typeof s === 'string') : [],
    custom_png_b64: text(p.custom_png_b64),
  };
}

// ---- words for identifiers (the values sent stay the identifiers) ----

// espeak names its voices by language codes, whose first part is in lower case ("Sin-ji" is a name).
const LANGUAGE_CODE = /^[a-z]{2,3}([-_][a-z0-9]{1,8})*$/i;
const isLanguageCode = (name: string) => LANGUAGE_CODE.test(name) && /^[a-z]+([-_]|$)/.test(name);

/**
 * A system voice entry of the listing in words, or null when its language has
 * no name here: a voice named by a language code (as espeak names them) is
 * that language; another name follows the language of its locale.
 */
export function systemVoiceLabel(name: string, locale: string, ui: string): string | null {
  if (isLanguageCode(name.trim())) {
    const spoken = spokenLanguage(name, ui);
    if (spoken) return spoken;
  }
  const lang = locale.trim() ? spokenLanguage(locale, ui) : null;
  if (!lang) return null;
  return name.trim().toLowerCase() === lang.toLowerCase() || isLanguageCode(name.trim()) ? lang : `${lang} · ${name}`;
}

/**
 * The choices of the clock's system voice: the built-in voices, then each
 * listed voice once with its language's name (those without one are left
 * out), voices that read the same numbered in listing order. The voice in
 * use is always a choice; unnamed, it reads `currentLabel`.
 */
export function systemVoiceChoices(
  builtins: { name: string; label: string }[],
  listed: { name: string; locale: string }[],
  current: string,
  ui: string,
  currentLabel: string,
): { name: string; label: string }[] {
  const out = [...builtins];
  const seen = new Set(builtins.map((b) => b.name));
  const counts = new Map<string, number>();
  for (const b of builtins) counts.set(b.label, 1);
  for (const v of listed) {
    if (seen.has(v.name)) continue;
    const label = systemVoiceLabel(v.name, v.locale, ui);
    if (label === null && v.name !== current) continue;
    seen.add(v.name);
    if (label === null) {
      out.push({ name: v.name, label: currentLabel });
      continue;
    }
    const n = (counts.get(label) ?? 0) + 1;
    counts.set(label, n);
    out.push({ name: v.name, label: n === 1 ? label : `${label} (${n})` });
  }
  if (!seen.has(current)) out.push({ name: current, label: currentLabel });
  return out;
}

/**
 * A cloud voice in words: the cloud's own label, else the speaker's name read
 * from an id such as "ja-JP-NanamiNeural" or "aura-asteria-en", with the
 * voice's language in `ui` in place of a locale code, and the provider unless
 * the cloud picks it ("auto").
 */
export function cloudVoiceLabel(v: { id: string; label: string; locale: string; provider: string }, ui: string): string {
  const azure = /^([a-z]{2,3}-[A-Z]{2})-([A-Za-z]+?)(?:Multilingual)?Neural$/.exec(v.id);
  const aura = /^aura-([a-z]+)-([a-z]{2})$/.exec(v.id);
  const locale = v.locale && v.locale !== 'auto' ? v.locale : (azure?.[1] ?? aura?.[2] ?? '');
  // A label that only repeats the id (and its locale) says nothing more than the id.
  const own = v.label.trim() && v.label !== v.id && v.label !== `${v.id} (${v.locale})` ? v.label.trim() : '';
  const speaker = own.replace(/\s*\(([a-z]{2,3}([-_][a-z0-9]{2,8})*)\)$/i, '') || azure?.[2] || (aura ? aura[1]!.charAt(0).toUpperCase() + aura[1]!.slice(1) : v.id);
  const lang = locale ? spokenLanguage(locale, ui) : null;
  const parts = [speaker, lang && !speaker.includes(lang) ? lang : null];
  if (v.provider && v.provider !== 'auto' && v.provider !== 'cloud') parts.push(providerName(v.provider));
  return parts.filter(Boolean).join(' · ');
}

export const LOCAL_BRAINS = ['openclaw', 'ollama', 'terminal'] as const;
export const CLONE_PROVIDERS = ['auto', 'elevenlabs', 'fishaudio', 'minimax'] as const;
const PROVIDER_NAMES: Record<string, string> = {
  elevenlabs: 'ElevenLabs',
  fishaudio: 'Fish Audio',
  minimax: 'MiniMax',
  azure: 'Azure',
  cloudflare: 'Cloudflare',
  openai: 'OpenAI',
  volcengine: 'Volcengine',
  deepgram: 'Deepgram',
};

/** A provider or vendor id as its maker spells it; unknown ids stay as they are. */
export function providerName(id: string): string {
  return PROVIDER_NAMES[id.trim().toLowerCase()] ?? id;
}

/** The text key naming a known identifier of the sound studio, or null for one the page does not know. */
export function wordKey(kind: 'mode' | 'signature' | 'timbre' | 'chime' | 'voice' | 'brain' | 'alert', id: string): string | null {
  const known: Record<typeof kind, readonly string[]> = {
    mode: SCENE_MODES,
    signature: ['none', 'crystal_chord', 'warm_marimba', 'zen_bowl', 'cyber_pulse', 'retro_arcade', 'custom'],
    timbre: ['bell', 'marimba', 'bowl', 'synth', 'square', 'sine'],
    chime: CHIMES,
    voice: BUILTIN_VOICES,
    brain: LOCAL_BRAINS,
    alert: ALERT_SOUNDS,
  };
  if (!known[kind].includes(id)) return null;
  return `ps.word.${kind}.${kind === 'voice' ? id.slice('builtin:'.length) : id}`;
}

/**
 * The headline of a voice sample played on this computer: the voice by the
 * name the page shows for it (`shown`, else a built-in voice's words), never
 * by its id; the engine and the time go under "Details".
 */
export function auditionHeadline(t: Translate, voiceUsed: string, shown = ''): string {
  const v = voiceUsed.trim().toLowerCase().replace(/-/g, '_');
  const key = wordKey('voice', v.startsWith('builtin:') ? v : `builtin:${v}`);
  const name = shown.trim() || (key ? t(key as TextKey) : '');
  return name ? t('ps.auditionedHere', { voice: name }) : t('ps.auditionedHereAny');
}
