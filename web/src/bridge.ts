// The one place that knows how commands and events travel between the page
// and the backend. Everything else calls invoke() and listen().
//
// In the window (WebKitGTK) the page posts {id, cmd, args} to the script
// message handler "vantrel"; the backend answers by calling
// window.__vantrel_dispatch({id, ok, value} | {id, ok: false, error}) and
// delivers events the same way as {event, payload}.
//
// In a browser (the headless bridge on 127.0.0.1) commands are POSTed to
// /invoke as {cmd, args} with the bearer token, answered
// {ok, value} | {ok: false, error}, and events arrive over the WebSocket
// /events as {event, payload}. The token comes from the address the page was
// opened with: http://127.0.0.1:<port>/index.html#token=<token>.

import type { EventName, InvokeCall } from './commands';

export type Args = Record<string, unknown>;
export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

export interface ReplyMessage {
  id: number;
  ok: boolean;
  value?: unknown;
  error?: unknown;
}
export interface EventMessage {
  event: string;
  payload: unknown;
}
export type DispatchMessage = ReplyMessage | EventMessage;

interface Transport {
  invoke(cmd: string, args: Args): Promise<unknown>;
  /** Resolves once events can arrive. */
  ready(): Promise<void>;
}

interface MessageHandler {
  postMessage(message: unknown): void;
}

declare global {
  interface Window {
    __vantrel_dispatch?: (message: DispatchMessage | string) => void;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

const handlers = new Map<string, Set<Handler>>();
const reconnectHooks = new Set<() => void>();
const connectionHooks = new Set<(lost: boolean) => void>();

// Whether the backend takes the page's calls: false after a refusal of the
// token or when it cannot be reached at all, true again on the next answer.
function connectionState(lost: boolean): void {
  for (const hook of [...connectionHooks]) hook(lost);
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

function deliverEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`listener of ${name} failed`, e);
    }
  }
}

class WindowTransport implements Transport {
  private nextId = 1;
  private pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();

  constructor(private handler: MessageHandler) {
    window.__vantrel_dispatch = (raw) => this.dispatch(raw);
  }

  private dispatch(raw: DispatchMessage | string): void {
    let message: DispatchMessage;
    try {
      message = typeof raw === 'string' ? (JSON.parse(raw) as DispatchMessage) : raw;
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if ('event' in message && typeof message.event === 'string') {
      deliverEvent(message.event, message.payload);
      return;
    }
    const reply = message as ReplyMessage;
    const waiter = this.pending.get(reply.id);
    if (!waiter) return;
    this.pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value ?? null);
    else waiter.reject(new Error(errorText(reply.error)));
  }

  invoke(cmd: string, args: Args): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.handler.postMessage({ id, cmd, args });
      } catch (e) {
        this.pending.delete(id);
        reject(new Error(errorText(e)));
      }
    });
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }
}

/** The token in "#token=<hex>" (or "?token=<hex>") of the page's address. */
export function tokenFromAddress(hash: string, search = ''): string {
  for (const part of [hash.replace(/^#/, ''), search.replace(/^\?/, '')]) {
    const value = new URLSearchParams(part).get('token');
    if (value) return value;
  }
  return '';
}

/**
 * Whether the page's address now names another bridge than the one the page
 * talks to: a token that differs from `current` (the app started again on the
 * same port gives an address that differs only after "#", which a browser
 * takes without loading the page). A "#" without a token names none.
 */
export function addressNamesAnotherBridge(current: string, hash: string, search = ''): boolean {
  const token = tokenFromAddress(hash, search);
  return token !== '' && token !== current;
}

/** The first wait before the event socket is opened again, and the longest. */
export const EVENTS_RETRY_FIRST_MS = 500;
export const EVENTS_RETRY_MAX_MS = 60000;

/** The wait after `ms`: doubled up to the longest, so a bridge that is gone costs a failed attempt (and its console line) rarely. */
function nextEventsRetryMs(ms: number): number {
  return Math.min(EVENTS_RETRY_MAX_MS, ms * 2);
}

export class LoopbackTransport implements Transport {
  private socket: WebSocket | null = null;
  private opened: Promise<void> | null = null;
  private retryMs = EVENTS_RETRY_FIRST_MS;
  private everOpened = false;

  constructor(private token: string) {}

  async invoke(cmd: string, args: Args): Promise<unknown> {
    let response: Response;
    try {
      response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${this.token}` },
        body: JSON.stringify({ cmd, args }),
        cache: 'no-store',
      });
    } catch (e) {
      connectionState(true);
      throw new Error(errorText(e));
    }
    connectionState(response.status === 401 || response.status === 403);
    let body: { ok?: boolean; value?: unknown; error?: unknown };
    try {
      body = await response.json();
    } catch {
      throw new Error(`HTTP ${response.status}`);
    }
    if (body && body.ok === true) return body.value ?? null;
    throw new Error(errorText(body?.error ?? `HTTP ${response.status}`));
  }

  ready(): Promise<void> {
    if (!this.opened) this.opened = this.connect();
    return this.opened;
  }

  private connect(): Promise<void> {
    return new Promise((resolve) => {
      const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
      const url = `${scheme}//${location.host}/events?token=${encodeURIComponent(this.token)}`;
      let socket: WebSocket;
      try {
        socket = new WebSocket(url);
      } catch {
        resolve();
        return;
      }
      this.socket = socket;
      let open = false;
      socket.onopen = () => {
        open = true;
        this.retryMs = EVENTS_RETRY_FIRST_MS;
        connectionState(false);
        if (this.everOpened) for (const hook of reconnectHooks) hook();
        this.everOpened = true;
        resolve();
      };
      socket.onmessage = (e) => {
        let message: EventMessage;
        try {
          message = JSON.parse(String(e.data));
        } catch {
          return;
        }
        if (message && typeof message.event === 'string') deliverEvent(message.event, message.payload);
      };
      socket.onclose = () => {
        resolve();
        if (this.socket !== socket) return;
        this.socket = null;
        // The bridge drops a page that falls behind: one quick attempt comes
        // back and lets the frame reload its state. An attempt that never
        // opens means the bridge is gone (the app quit, or the token is not
        // its own), which the page says at once, without waiting for a click.
        if (!open) connectionState(true);
        const wait = this.retryMs;
        this.retryMs = nextEventsRetryMs(this.retryMs);
        setTimeout(() => {
          this.opened = this.connect();
        }, wait);
      };
    });
  }
}

class UnavailableTransport implements Transport {
  invoke(): Promise<unknown> {
    connectionState(true);
    return Promise.reject(new Error('No backend: open the page from the application or with #token=<bridge token>'));
  }
  ready(): Promise<void> {
    return Promise.resolve();
  }
}

let transport: Transport | null = null;

function active(): Transport {
  if (transport) return transport;
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.vantrel : undefined;
  if (handler) transport = new WindowTransport(handler);
  else if (typeof location !== 'undefined') {
    const token = tokenFromAddress(location.hash, location.search);
    transport = token ? new LoopbackTransport(token) : new UnavailableTransport();
    // Another bridge's address pasted into this tab: the page loads afresh for it.
    window.addEventListener('hashchange', () => {
      if (addressNamesAnotherBridge(token, location.hash, location.search)) location.reload();
    });
  } else transport = new UnavailableTransport();
  return transport;
}

/** Calls a backend command; rejects with the failure text. */
export function invoke<T = unknown>(...call: InvokeCall): Promise<T> {
  const [cmd, args = {}] = call;
  return active().invoke(cmd, args) as Promise<T>;
}

/** Listens to a backend event; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: EventName, handler: (payload: T) => void): Promise<Unlisten> {
  const h = handler as Handler;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(h);
  await active().ready();
  return () => {
    handlers.get(event)?.delete(h);
  };
}

/** Runs `hook` whenever the event stream comes back after a break. */
export function onEventsReconnected(hook: () => void): Unlisten {
  reconnectHooks.add(hook);
  return () => reconnectHooks.delete(hook);
}

/** Runs `hook` with true when the backend refuses the page or is gone, false when it answers again. */
export function onConnectionChange(hook: (lost: boolean) => void): Unlisten {
  connectionHooks.add(hook);
  return () => connectionHooks.delete(hook);
}
