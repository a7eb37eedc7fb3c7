// When the companion avatar draws: at most AVATAR_FPS frames a second while
// the page can be seen, nothing while it is hidden, and one still frame when
// the user prefers reduced motion. Every avatar keeps time on the page's
// own clock and draws on one shared grid of frames, so avatars that change
// together are drawn in one rendering update of the page. The clock, timers
// and signals come in from outside, so node tests drive it without a page.

export const AVATAR_FPS = 10;
export const AVATAR_FRAME_MS = 1000 / AVATAR_FPS;
// The longest sleep between two frames when the picture holds still.
export const AVATAR_MAX_WAIT_FRAMES = 50;

export interface MotionEnv {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  visible(): boolean;
  onVisibility(fn: () => void): () => void;
  reducedMotion(): boolean;
  onReducedMotion(fn: () => void): () => void;
}

/**
 * Draws `draw(t)` (t: seconds on the env's clock; 0 for the still frame) as the
 * rules above say, until the returned function is called. With `changes`
 * (whether the picture at `to` differs from the one at `from`), frames that
 * would look like the one drawn are skipped without waking the page: the
 * timer is set for the first frame that differs, or at most
 * AVATAR_MAX_WAIT_FRAMES ahead.
 */
export function runAvatarMotion(
  draw: (t: number) => void,
  env: MotionEnv,
  changes?: (from: number, to: number) => boolean,
): () => void {
  let timer: unknown = null;
  let stopped = false;

  const cancel = () => {
    if (timer !== null) env.clearTimer(timer);
    timer = null;
  };
  const tick = () => {
    timer = null;
    if (stopped) return;
    const now = env.now();
    const t = now / 1000;
    draw(t);
    // The grid frame this tick belongs to (a late timer still counts as it).
    const frame = Math.floor(now / AVATAR_FRAME_MS + 1e-6);
    let ahead = 1;
    if (changes) {
      while (ahead < AVATAR_MAX_WAIT_FRAMES && !changes(t, ((frame + ahead) * AVATAR_FRAME_MS) / 1000)) ahead++;
    }
    timer = env.setTimer(tick, Math.max(0, (frame + ahead) * AVATAR_FRAME_MS - now));
  };
  const update = () => {
    if (stopped) return;
    if (env.reducedMotion()) {
      cancel();
      draw(0);
    } else if (!env.visible()) {
      cancel();
    } else if (timer === null) {
      tick();
    }
  };

  // A first frame even when hidden, so the avatar is there when it is shown.
  if (!env.reducedMotion() && !env.visible()) draw(0);
  update();
  const stopVisibility = env.onVisibility(update);
  const stopReduced = env.onReducedMotion(update);
  return () => {
    stopped = true;
    cancel();
    stopVisibility();
    stopReduced();
  };
}
