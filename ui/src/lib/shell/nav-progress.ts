/**
 * The thin bar under the title bar that shows a navigation in progress. It appears only
 * after a short delay, so that fast swaps show nothing, and never stays up for long when
 * a navigation stalls.
 */

export const NAV_PROGRESS_ID = 'nk-nav-progress';
export const SHOW_DELAY_MS = 150;
export const MAX_SHOWN_MS = 10_000;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface NavProgress {
  start(): void;
  stop(): void;
}

/**
 * The bar is looked up on each use: a client-side swap replaces the body, and with it the
 * element that was there when the navigation started.
 */
export function createNavProgress(
  bar: () => Element | null = () => document.getElementById(NAV_PROGRESS_ID),
  timers: Timers = realTimers,
): NavProgress {
  let showTimer: unknown = null;
  let stopTimer: unknown = null;

  function clear(): void {
    if (showTimer !== null) timers.clearTimeout(showTimer);
    if (stopTimer !== null) timers.clearTimeout(stopTimer);
    showTimer = stopTimer = null;
    bar()?.removeAttribute('data-active');
  }

  const progress: NavProgress = {
    start() {
      clear();
      showTimer = timers.setTimeout(() => {
        showTimer = null;
        bar()?.setAttribute('data-active', '');
      }, SHOW_DELAY_MS);
      stopTimer = timers.setTimeout(() => progress.stop(), MAX_SHOWN_MS);
    },
    stop: clear,
  };
  return progress;
}

interface NavigateEventLike extends Event {
  destination?: { sameDocument?: boolean };
  downloadRequest?: string | null;
}

/**
 * Starts the bar on router navigations and, where the webview has the Navigation API, on
 * every move to another document that is not a download; stops it after a swap and on
 * every page show (which covers a page restored from the back-forward cache).
 */
export function installNavProgressHooks(progress: NavProgress, win: Window = window): void {
  const doc = win.document;
  doc.addEventListener('astro:before-preparation', () => progress.start());
  doc.addEventListener('astro:after-swap', () => progress.stop());
  win.addEventListener('pageshow', () => progress.stop());
  const nav = (win as unknown as { navigation?: EventTarget }).navigation;
  if (nav && typeof nav.addEventListener === 'function') {
    nav.addEventListener('navigate', (e) => {
      const n = e as NavigateEventLike;
      if (n.destination?.sameDocument) return;
      if (n.downloadRequest !== null && n.downloadRequest !== undefined) return;
      progress.start();
    });
  }
}
