// When the companion avatar draws: at most AVATAR_FPS frames a second while
// the page can be seen, nothing while it is hidden, and one still frame when
// the user prefers reduced motion. The clock, timers and signals come in
// from outside, so node tests drive it without a page.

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
 * Draws `draw(t)` (t: seconds since the start; 0 for the still frame) as the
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
  const start = env.now();
  let timer: unknown = null;
  let stopped = false;

  const cancel = () => {
    if (timer !== null) env.clearTimer(timer);
    timer = null;
  };
  const tick = () => {
    timer = null;
    if (stopped) return;
    const t = (env.now() - start) / 1000;
    draw(t);
    let frames = 1;
    if (changes) {
      while (frames < AVATAR_MAX_WAIT_FRAMES && !changes(t, t + (frames * AVATAR_FRAME_MS) / 1000)) frames++;
    }
    timer = env.setTimer(tick, frames * AVATAR_FRAME_MS);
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
