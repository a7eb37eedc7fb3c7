// The configuration editor as a view holds it: one per scope for as long as
// the view is shown, following the frame's configuration.
import { useRef, useState } from 'preact/hooks';
import { withRoute } from '../../frame/outcome';
import type { FrameStore } from '../../frame/store';
import { ConfigEditor, saveOutcome, type EditorScope } from './editor';

export function useEditor(store: FrameStore, scope: EditorScope): [ConfigEditor, () => void] {
  const ref = useRef<ConfigEditor | null>(null);
  if (!ref.current) ref.current = new ConfigEditor(scope, store.state.deviceConfig);
  const [, setVersion] = useState(0);
  const rerender = () => setVersion((n) => n + 1);
  const frameConfig = store.state.deviceConfig;
  const seen = useRef(frameConfig);
  if (seen.current !== frameConfig) {
    // Taken during render so the view never draws a stale copy.
    seen.current = frameConfig;
    ref.current.receive(frameConfig);
  }
  return [ref.current, rerender];
}

/** Toasts where a saved configuration went: the clock (with its route) or only this computer. */
export function showSaved(store: FrameStore, answer: unknown): void {
  const outcome = saveOutcome(answer);
  store.showToast(outcome.kind === 'synced' ? withRoute(store.t, store.t('hw.saved'), { via: outcome.via }) : store.t('hw.savedLocally'));
}
