// Whether anybody can see the page: the document is not hidden (a tab in the
// background, a minimised browser) and the window shell has not said that
// its window is hidden (closed to the tray, minimised). The shell calls
// window.__vantrel_window_visible(visible) when that changes and once after
// every page load.

type Listener = () => void;

const listeners = new Set<Listener>();
let windowVisible = true;
let installed = false;

function notify(): void {
  for (const fn of [...listeners]) fn();
}

function install(): void {
  if (installed) return;
  installed = true;
  if (typeof window !== 'undefined') {
    (window as unknown as { __vantrel_window_visible?: (visible: unknown) => void }).__vantrel_window_visible = (
      visible: unknown,
    ) => {
      const next = visible !== false;
      if (next === windowVisible) return;
      windowVisible = next;
      notify();
    };
  }
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', notify);
}

/** True while the page can be seen. */
export function pageVisible(): boolean {
  install();
  const documentHidden = typeof document !== 'undefined' && document.visibilityState === 'hidden';
  return windowVisible && !documentHidden;
}

/** Calls `fn` whenever pageVisible() may have changed; gives the function that stops it. */
export function onPageVisibility(fn: Listener): () => void {
  install();
  listeners.add(fn);
  return () => listeners.delete(fn);
}

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function reducedMotionQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION) : null;
}

/** True when the user asked for less motion. */
export function reducedMotion(): boolean {
  return reducedMotionQuery()?.matches ?? false;
}

/** Calls `fn` when the reduced-motion preference changes; gives the function that stops it. */
export function onReducedMotion(fn: Listener): () => void {
  const query = reducedMotionQuery();
  if (!query) return () => {};
  query.addEventListener('change', fn);
  return () => query.removeEventListener('change', fn);
}
