// A bridge and an environment for the frame's store in node: answers by
// command name (an Error rejects), every call kept, events sent by hand.
import type { Bridge, FrameStore, Theme } from '../src/frame/store';

export function fakeBridge(answers: Record<string, unknown | Error>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const bridge: Bridge = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer;
      return answer as T;
    },
    listen: async <T,>(event: string, handler: (p: T) => void) => {
      handlers.set(event, handler as (p: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  return { bridge, calls, handlers, emit: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

/** The toast as it reads: the sentence, then the detail. */
export function toastLine(store: FrameStore): string | null {
  const t = store.state.toast;
  return t ? `${t.text}${t.joiner ?? ''}${t.detail ?? ''}` : null;
}

export function fakeEnv() {
  const env = { language: 'en' as const, theme: 'light' as Theme, stored: [] as Theme[], lang: '', setTheme: (t: Theme) => env.stored.push(t), setLanguage: (l: string) => (env.lang = l) };
  return env;
}
