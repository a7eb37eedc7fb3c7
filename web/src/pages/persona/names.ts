// What the persona page calls things: companion profiles read with their
// fallbacks, and words for the identifiers the page shows (the values sent
// stay the identifiers). Pure, so node tests cover them as tables.
import { languageName } from '../../frame/companions';
import { BUILTIN_VOICES, CHIMES, SCENE_MODES } from './logic';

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

const LANGUAGE_CODE = /^[a-z]{2,3}([-_][a-z0-9]{1,8})*$/i;

/**
 * A system voice entry of the listing in words: a voice named by a language
 * code (as espeak names them) is that language; another name follows the
 * language of its locale.
 */
export function systemVoiceLabel(name: string, locale: string, ui: string): string {
  if (LANGUAGE_CODE.test(name.trim())) {
    const spoken = languageName(name, ui);
    if (spoken !== name) return spoken;
  }
  const lang = locale.trim() ? languageName(locale, ui) : '';
  if (!lang || lang === locale) return name;
  return name.trim().toLowerCase() === lang.toLowerCase() ? lang : `${lang} · ${name}`;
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
export function wordKey(kind: 'mode' | 'signature' | 'timbre' | 'chime' | 'voice' | 'brain', id: string): string | null {
  const known: Record<typeof kind, readonly string[]> = {
    mode: SCENE_MODES,
    signature: ['none', 'crystal_chord', 'warm_marimba', 'zen_bowl', 'cyber_pulse', 'retro_arcade', 'custom'],
    timbre: ['bell', 'marimba', 'bowl', 'synth', 'square', 'sine'],
    chime: CHIMES,
    voice: BUILTIN_VOICES,
    brain: LOCAL_BRAINS,
  };
  if (!known[kind].includes(id)) return null;
  return `ps.word.${kind}.${kind === 'voice' ? id.slice('builtin:'.length) : id}`;
}
