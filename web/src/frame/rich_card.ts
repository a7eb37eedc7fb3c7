// Sending a note card to the clock: drawn on a canvas of its own, encoded,
// pushed, and the route toasted. The home page's studio and the frame's
// rich-card trigger share it.
import { CARD_HEIGHT, CARD_WIDTH, CARD_X, CARD_Y, cardTitleFallback, renderNoteCard, type NoteCardInput } from '../codec/note_card';
import { clockRefusal } from './failure';
import type { FrameStore } from './store';

/** "USB: <detail>" from a command's acknowledgement. */
export function viaText(a: unknown): string {
  const ack = typeof a === 'object' && a !== null ? (a as Record<string, unknown>) : {};
  return `${String(ack.via ?? '').toUpperCase()}: ${typeof ack.detail === 'string' ? ack.detail : ''}`;
}

export async function pushNoteCard(store: FrameStore, input: NoteCardInput): Promise<void> {
  try {
    const enc = renderNoteCard(document.createElement('canvas'), input);
    const ack = await store.invoke('push_rich_card', {
      rleBytes: Array.from(enc.rle),
      width: CARD_WIDTH,
      height: CARD_HEIGHT,
      x: CARD_X,
      y: CARD_Y,
      titleFallback: cardTitleFallback(input.agent, input.summary),
    });
    const refusal = clockRefusal(ack);
    if (refusal) throw new Error(refusal);
    store.showToast(viaText(ack));
  } catch (e) {
    store.showFailure('home.card.failed', e);
  }
}
