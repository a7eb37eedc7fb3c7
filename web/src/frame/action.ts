// One action at a time per control group: a second click while the first
// still runs sends nothing, and the view shows that it runs.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { FrameStore } from './store';

export interface Action {
  /** True while an action started through `run` has not finished. */
  busy: boolean;
  /** Runs `fn` unless one is still running; resolves when it is done. */
  run: (fn: () => Promise<unknown>) => Promise<void>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const run = async (fn: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await fn();
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };
  return { busy, run };
}

/** Whether actions that need the clock can run now (it is connected over USB or the LAN). */
export function clockOnline(store: FrameStore): boolean {
  return store.state.deviceState.connected === true;
}
