// What every page receives from the frame. Kept apart from app.tsx, which
// imports the pages, so no page import runs in a circle.
import type { FrameStore } from './store';

export interface PageProps {
  store: FrameStore;
}
