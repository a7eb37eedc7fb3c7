// How a failure reads: a short sentence a person understands first, the
// backend's own text as the detail. Pure, so node tests cover the mapping.
import type { TextKey } from '../i18n';

export type FailureReason = 'usb' | 'lan' | 'offline' | 'refused' | 'timeout' | 'cloud' | 'server' | 'connection' | 'credits' | 'other';

/**
 * What an action asked: the clock, the maker's cloud, another server (a
 * model's download site, a webhook, a language model) or only this computer.
 * A failure names the clock only when the clock was asked.
 */
export type Asked = 'clock' | 'cloud' | 'server' | 'computer';

// First match wins: the more specific texts come before the general ones.
const RULES: [RegExp, FailureReason][] = [
  [/^unauthorized$|^forbidden$|no backend|failed to fetch|networkerror|^load failed$/i, 'connection'],
  // The cloud's credits ran out (its 402), whatever the action asked of it.
  [/\(402\)|\bHTTP 402\b|insufficient[ _](vantrel cloud )?credits|积分不足|積分不足/i, 'credits'],
  [/not connected|no clock|clock (is )?offline|device offline|no usb port|no serial port|no device/i, 'offline'],
  [/unknown_action|unknown_setting|refused the|rejected|not supported|unsupported|@@hil_err|usb_hil_error|"ok"\s*:\s*false/i, 'refused'],
  [/timed? ?out|timeout|deadline/i, 'timeout'],
  [/^usb\b|usb_|serial/i, 'usb'],
  [/^http_err|^http\b.*failed|clock_http|connection refused|could ?n[o']t (connect|resolve)|unreachable|no route to host|failed to connect/i, 'lan'],
];

/** The reasons a failure of an action that asked `asked` can have; a network failure is the party asked. */
function reasonFor(reason: FailureReason, asked: Asked): FailureReason | null {
  if (reason === 'connection' || reason === 'credits' || asked === 'clock') return reason;
  if (reason === 'timeout') return 'timeout';
  if (reason === 'lan') return asked === 'cloud' ? 'cloud' : asked === 'server' ? 'server' : null;
  return null;
}

/** The reason behind a backend's failure text, for an action that asked `asked`. */
export function failureReason(detail: string, asked: Asked = 'clock'): FailureReason {
  const d = detail.trim();
  for (const [re, reason] of RULES) {
    if (!re.test(d)) continue;
    // The cloud's time-outs are the cloud not answering.
    const own = asked === 'cloud' && reason === 'timeout' ? 'cloud' : reasonFor(reason, asked);
    if (own) return own;
  }
  return 'other';
}

export const REASON_TEXT: Record<Exclude<FailureReason, 'other'>, TextKey> = {
  usb: 'fail.usb',
  lan: 'fail.lan',
  offline: 'fail.offline',
  refused: 'fail.refused',
  timeout: 'fail.timeout',
  cloud: 'fail.cloud',
  server: 'fail.server',
  connection: 'fail.connection',
  credits: 'fail.cloudCode.credits',
};

/**
 * The reason the user can act on. With the clock not connected, a link that
 * did not answer is a clock that is not there: in "auto" the failure that
 * comes back is the LAN fallback's, and "over the network" would send the
 * user to the wrong place. `connected` is unknown (undefined) outside the frame.
 */
export function reachReason(reason: FailureReason, connected: boolean | undefined): FailureReason {
  if (connected === false && (reason === 'lan' || reason === 'usb')) return 'offline';
  return reason;
}

/**
 * The clock's own word for a refusal ("busy"), when it gives a plain one:
 * the whole text, the "error" of a reply inside it, what follows the line
 * protocol's error mark, or the reason the audio reply quotes ("The clock
 * refused the audio change (busy); ..."). Codes (with "_" or digits) are
 * not words.
 */
export function refusalWord(backend: string): string | null {
  const text = backend.trim();
  const found =
    /"(?:error|message)"\s*:\s*"([^"]*)"/.exec(text)?.[1] ??
    /(?:@@HIL_ERR|usb_hil_error):\s*([^);,\n]*)/i.exec(text)?.[1]?.trim() ??
    /^The clock refused the audio change \(([^)]*)\)/.exec(text)?.[1]?.trim() ??
    text;
  return /^[a-z]{2,24}$/i.test(found) ? found.toLowerCase() : null;
}

// The cloud's codes for what the user can put right, in the page's words.
const CLOUD_CODES: Record<string, TextKey> = {
  invalid_credentials: 'fail.cloudCode.credentials',
  invalid_code: 'fail.cloudCode.code',
  email_taken: 'fail.cloudCode.emailTaken',
  insufficient_credits: 'fail.cloudCode.credits',
  device_already_bound: 'fail.cloudCode.bound',
};

// A voucher's codes and messages, as clouds word them.
const VOUCHER_USED_UP = /exhausted|used_up|sold_out|depleted|limit_reached|quota|used up|已(被)?(领|兑|用)完|已(被)?(領|兌|用)完|已达上限|已達上限/i;
const VOUCHER_REDEEMED = /already_(redeemed|used|claimed)|duplicate_redeem|already (been )?redeemed|已(经)?兑换过|已(經)?兌換過|已领取过|已領取過/i;

/** The page's words for a cloud failure's code ("HTTP 400 [invalid_code]: ..."), or null for a code it has none for. */
export function cloudCodeText(backend: string): TextKey | null {
  const code = /\[([a-z0-9_]+)\]/.exec(backend)?.[1] ?? /^HTTP \d{3}: ([a-z0-9_]+)$/.exec(backend.trim())?.[1];
  return code ? (CLOUD_CODES[code] ?? null) : null;
}

/**
 * Why the cloud turned a voucher down, in the page's words with what to do:
 * its code, a used-up or already redeemed voucher by the cloud's code or its
 * own words, else that the cloud did not take it. Null when the cloud gave
 * no answer (the usual failure words say why).
 */
export function voucherFailureText(backend: string): TextKey | null {
  const text = backend.trim();
  if (!/^HTTP \d{3}\b/.test(text)) return null;
  const known = cloudCodeText(text);
  if (known) return known;
  if (VOUCHER_USED_UP.test(text)) return 'fail.cloudCode.usedUp';
  if (VOUCHER_REDEEMED.test(text)) return 'fail.cloudCode.redeemed';
  return /^HTTP (200|4\d\d)\b/.test(text) ? 'fail.cloudCode.voucherRefused' : null;
}

export interface FailureView {
  /** The first line: the reason in plain words, or what failed when no reason is known. */
  sentence: string;
  /** Between the two, read aloud and copied but not shown as a line of its own. */
  joiner: string;
  /** The second line, in the page's words: what failed, when the sentence gives the reason. */
  detail: string;
  /** The backend's own text, shown only under "Details". */
  details: string;
}

/**
 * `title` is what failed ("Power action failed"), `backend` the backend's
 * text, `connected` whether the clock is, when known; `refused` when the
 * clock's answer said no, whatever its words.
 */
export function failureView(
  title: string,
  backend: string,
  words: (key: TextKey, values?: Record<string, string>) => string,
  asked: Asked = 'clock',
  connected?: boolean,
  refused = false,
): FailureView {
  const found = asked === 'clock' ? reachReason(failureReason(backend), connected) : failureReason(backend, asked);
  // Credits that ran out are what to put right, even where the clock refused.
  const reason = found === 'credits' ? found : refused ? 'refused' : found;
  const details = backend.trim();
  const cloudWords = asked === 'cloud' && reason === 'other' ? cloudCodeText(details) : null;
  if (cloudWords) return { sentence: words(cloudWords), joiner: '. ', detail: title, details };
  if (reason === 'other') return { sentence: title, joiner: '', detail: '', details };
  const word = reason === 'refused' ? refusalWord(details) : null;
  const sentence = word ? words('fail.refusedWord', { word }) : words(REASON_TEXT[reason]);
  return { sentence, joiner: '. ', detail: title, details };
}

/**
 * The refusal in a clock's answer, or null when it accepted: a result with
 * `ok` false, or a reply inside `data` that says `ok` false (the route
 * worked, but the clock turned the request down).
 */
export function clockRefusal(answer: unknown): string | null {
  const o = (v: unknown) => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
  const words = (v: Record<string, unknown> | null) => {
    for (const k of ['error', 'message', 'detail', 'reason']) {
      const x = v?.[k];
      if (typeof x === 'string' && x.trim()) return x.trim();
    }
    return '';
  };
  const a = o(answer);
  if (!a) return null;
  if (a.ok === false) return words(a) || 'ok: false';
  const data = o(a.data);
  if (data && data.ok === false) return words(data) || 'ok: false';
  return null;
}

/** The clock turned a request down inside a normal answer; the message is its own words ("busy"). */
export class ClockRefusal extends Error {}

/** The answer when the clock took the request; the clock's refusal as the error otherwise. */
export function acceptedByClock<T>(answer: T): T {
  const refusal = clockRefusal(answer);
  if (refusal) throw new ClockRefusal(refusal);
  return answer;
}

export interface TextPart {
  text: string;
  /** The full path when `text` is its shortened form. */
  full?: string;
}

// A path runs from "/" or "~/" to the end of the message or to where the
// message goes on (" · ", ", ", "; ", " (", " → ", a full stop, or the
// Chinese comma, semicolon, full stop and closing marks), so names with
// spaces stay whole. A slash with a blank beside it ("Claude Code / Codex")
// is a word's, not a path's.
const PATH = /(?:~|\/(?![\s/]))(?:[^\n'"`<>\s/]|\s(?!\/)|\/(?![\s/]))*?(?=$|\s·\s|,\s|;\s|\s\(|\s→\s|\.\s|\.$|[，；。）」”])/g;

export function shortenPaths(text: string): TextPart[] {
  const out: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(PATH)) {
    const start = m.index ?? 0;
    const path = m[0];
    // An address (http://host/...) is not a file path, nor is "1/2".
    if ((start >= 1 && text[start - 1] === ':') || path.indexOf('/', 1) < 0 || start < at) continue;
    if (start > 0 && !/[\s(:'"：（「“]/.test(text[start - 1]!)) continue;
    const name = path.split('/').filter(Boolean).pop() ?? path;
    if (start > at) out.push({ text: text.slice(at, start) });
    out.push({ text: name, full: path });
    at = start + path.length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}
