// Sending a note card to the clock: drawn on a canvas of its own, encoded,
// pushed, and the route toasted. The home page's studio and the frame's
// rich-card trigger share it.
import { CARD_HEIGHT, CARD_WIDTH, CARD_X, CARD_Y, cardTitleFallback, renderNoteCard, type NoteCardInput } from '../codec/note_card';
import { acceptedByClock } from './failure';
import type { FrameStore } from './store';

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
    store.showClockDone(store.t('home.card.shown'), acceptedByClock(ack));
  } catch (e) {
    store.showFailure('home.card.failed', e);
  }
}
