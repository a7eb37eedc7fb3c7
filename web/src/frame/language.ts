// UI language (three) and companion language (eight) normalisers.

export type UiLanguage = 'en' | 'zh-CN' | 'zh-TW';
export const UI_LANGUAGES: readonly UiLanguage[] = ['en', 'zh-CN', 'zh-TW'];

export type CompanionLanguage = 'en' | 'zh-CN' | 'zh-TW' | 'ja' | 'ko' | 'es' | 'fr' | 'de';
export const COMPANION_LANGUAGES: readonly CompanionLanguage[] = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de'];

const TRADITIONAL = ['hant', 'tw', 'hk', 'mo'];

function isTag(t: string, base: string): boolean {
  return t === base || t.startsWith(base + '-');
}

export function normalizeUiLanguage(text: unknown): UiLanguage {
  const raw = typeof text === 'string' ? text : '';
  const t = raw.split(/[.@]/)[0].trim().replace(/_/g, '-').toLowerCase();
  if (t === '' || t === 'auto' || t === 'en' || t.startsWith('en-')) return 'en';
  if (isTag(t, 'zh-hant')) return 'zh-TW';
  if (isTag(t, 'zh-hans')) return 'zh-CN';
  if (isTag(t, 'zh-tw') || isTag(t, 'zh-hk') || isTag(t, 'zh-mo')) return 'zh-TW';
  if (t === 'zh' || isTag(t, 'zh-cn') || isTag(t, 'zh-sg')) return 'zh-CN';
  if (t.startsWith('zh-')) return t.split('-').slice(1).some((s) => TRADITIONAL.includes(s)) ? 'zh-TW' : 'zh-CN';
  return 'en';
}

export function normalizeCompanionLanguage(text: unknown): CompanionLanguage {
  const t = (typeof text === 'string' ? text : '').trim().replace(/_/g, '-').toLowerCase();
  if (t === '' || t === 'auto' || t === 'follow-ui' || t === 'follow_ui') return 'en';
  if (['zh-tw', 'zh-hk', 'zh-mo', 'zh-hant'].some((p) => t.startsWith(p))) return 'zh-TW';
  if (t.startsWith('zh')) return 'zh-CN';
  for (const code of ['ja', 'ko', 'es', 'fr', 'de'] as const) if (t.startsWith(code)) return code;
  return 'en';
}

export const BUILTIN_COMPANION_IDS = ['nova', 'duck', 'neko', 'bmo', 'fox', 'panda'] as const;
export type BuiltinCompanionId = (typeof BUILTIN_COMPANION_IDS)[number];

const OLD_COMPANION_IDS: Record<string, BuiltinCompanionId> = {
  pixel_duck: 'duck',
  neko_chan: 'neko',
  robo_bit: 'bmo',
  ember_spirit: 'fox',
  mochi_bun: 'panda',
};

/** One of the six built-in ids, or "custom". */
export function normalizeCompanionId(id: unknown): BuiltinCompanionId | 'custom' {
  const t = typeof id === 'string' ? id.trim().toLowerCase() : '';
  if (t === 'custom') return 'custom';
  if ((BUILTIN_COMPANION_IDS as readonly string[]).includes(t)) return t as BuiltinCompanionId;
  return OLD_COMPANION_IDS[t] ?? 'nova';
}

/** The recognition locale that goes with a UI language. */
export function speechLocaleFor(lang: UiLanguage): string {
  return lang === 'en' ? 'en-US' : lang;
}

/**
 * The `asr_locale` after the UI language changes: one that followed the old
 * language (or was empty or "auto") follows the new one; a chosen one stays.
 */
export function nextAsrLocale(current: string | undefined, oldLang: UiLanguage, newLang: UiLanguage): string {
  const c = (current ?? '').trim();
  if (c === '' || c === 'auto' || c === speechLocaleFor(oldLang)) return speechLocaleFor(newLang);
  return current as string;
}

/** The page's environment language before the settings arrive. */
export function environmentLanguage(): UiLanguage {
  const nav = (globalThis as { navigator?: { languages?: readonly string[]; language?: string } }).navigator;
  return normalizeUiLanguage(nav?.languages?.[0] ?? nav?.language ?? 'en');
}
