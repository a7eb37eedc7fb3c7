// Beside a clock action that is off: why, while the clock is offline.
import type { ComponentChildren } from 'preact';
import { clockOnline } from './action';
import type { FrameStore } from './store';

/** Why the clock actions beside it are off; nothing while the clock is online. */
export function OfflineNote({ store, testid, children }: { store: FrameStore; testid?: string; children?: ComponentChildren }) {
  if (clockOnline(store)) return null;
  return (
    <span class="vtl-muted vtl-offline-note" data-testid={testid ?? 'offline-note'}>
      {children ?? store.t('frame.needsClock')}
    </span>
  );
}
