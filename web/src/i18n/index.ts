// UI texts by key in the current UI language, "{placeholder}" filled.
import { fillText } from '../frame/logic';
import type { UiLanguage } from '../frame/language';
import { en, type TextKey } from './en';
import { zhCN } from './zh-CN';
import { zhTW } from './zh-TW';

export type { TextKey };

export const TEXT_TABLES: Record<UiLanguage, Record<TextKey, string>> = { en, 'zh-CN': zhCN, 'zh-TW': zhTW };

export function translate(lang: UiLanguage, key: TextKey, values?: Record<string, string | number>): string {
  const template = TEXT_TABLES[lang]?.[key] ?? en[key] ?? key;
  return values ? fillText(template, values) : template;
}

export type Translate = (key: TextKey, values?: Record<string, string | number>) => string;
