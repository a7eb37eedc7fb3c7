// How a finished action reads: the page's own sentence in the UI language,
// the route it took, and the backend's words kept apart for "Details" (they
// are often the clock protocol's Chinese or its internal tokens). Pure, so
// node tests cover it.
import type { TextKey, Translate } from '../i18n';

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The route's name as the connection badge says it; null for a route the page does not name (the answer stayed on this computer). */
export function routeKey(via: unknown): TextKey | null {
  const v = typeof via === 'string' ? via.trim().toLowerCase() : '';
  if (v.startsWith('usb')) return 'card.usb';
  if (v.startsWith('http') || v === 'lan' || v === 'wifi') return 'card.wifi';
  return null;
}

/** "Card shown on the clock (USB)": the sentence with the route of the answer, or alone when it names none. */
export function withRoute(t: Translate, sentence: string, answer: unknown): string {
  const key = routeKey(obj(answer).via);
  return key ? t('toast.viaSuffix', { detail: sentence, via: t(key) }) : sentence;
}

/** What the backend said about it (`detail`, else `message`): shown only under "Details". */
export function answerDetail(answer: unknown): string {
  const a = obj(answer);
  for (const k of ['detail', 'message']) {
    const v = a[k];
    if (typeof v === 'string' && v.trim()) return v.trim();
  }
  return '';
}
