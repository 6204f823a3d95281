/**
 * The start-up splash. It shows on the first page of a run only: the page head marks the
 * root with data-splash-done when this run has dismissed it before, and the style sheet
 * then never draws it. Here the shell decides when it leaves: at once when motion is
 * reduced or performance mode is on (300 ms after navigation start at the earliest), as
 * soon as the page has loaded on later launches, and not before 1,350 ms on the very first
 * launch of the installation.
 */

export const SPLASH_ID = 'nk-app-splash';
export const SPLASH_DONE_ATTR = 'data-splash-done';
export const SPLASH_HOLD_PARAM = 'splash-hold';
export const SPLASH_DONE_KEY = 'nk_splash_done';
export const SPLASH_SEEN_KEY = 'nk_splash_seen';

export const SPLASH_FAST_MS = 300;
export const SPLASH_FIRST_MS = 1350;
export const SPLASH_FADE_FALLBACK_MS = 600;
export const SPLASH_WAIT_LIMIT_MS = 6000;

export interface SplashOptions {
  /** Milliseconds since the navigation started; replaceable for tests. */
  sinceNavigationStart?: () => number;
}

let started = false;

function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

function storageGet(kind: 'local' | 'session', key: string): string | null {
  try {
    return (kind === 'local' ? localStorage : sessionStorage).getItem(key);
  } catch {
    return null;
  }
}

function storageSet(kind: 'local' | 'session', key: string, value: string): void {
  try {
    (kind === 'local' ? localStorage : sessionStorage).setItem(key, value);
  } catch {
    // A splash whose marks cannot be stored still leaves.
  }
}

function whenLoaded(fn: () => void): void {
  if (document.readyState === 'complete') fn();
  else window.addEventListener('load', () => fn(), { once: true });
}

function finish(splash: Element): void {
  document.documentElement.setAttribute(SPLASH_DONE_ATTR, '');
  storageSet('session', SPLASH_DONE_KEY, '1');
  storageSet('local', SPLASH_SEEN_KEY, '1');
  splash.remove();
}

function fadeOut(splash: HTMLElement): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    splash.removeEventListener('transitionend', onEnd);
    finish(splash);
  };
  const onEnd = (e: Event) => {
    if (e.target === splash) once();
  };
  const timer = setTimeout(once, SPLASH_FADE_FALLBACK_MS);
  splash.addEventListener('transitionend', onEnd);
  splash.setAttribute('data-hiding', 'true');
}

/** The shell's splash step; runs once per page (later calls do nothing). */
export function startSplash(options: SplashOptions = {}): void {
  if (typeof document === 'undefined' || started) return;
  started = true;
  const root = document.documentElement;
  let hold = false;
  try {
    hold = new URL(window.location.href).searchParams.has(SPLASH_HOLD_PARAM);
  } catch {
    hold = false;
  }
  if (hold) {
    root.removeAttribute(SPLASH_DONE_ATTR);
    return;
  }
  const splash = document.getElementById(SPLASH_ID);
  if (root.hasAttribute(SPLASH_DONE_ATTR) || !splash) return;

  const fast = prefersReducedMotion() || root.getAttribute('data-perf-mode') === 'on';
  const seen = storageGet('local', SPLASH_SEEN_KEY) === '1';
  const since = options.sinceNavigationStart ?? (() => performance.now());
  whenLoaded(() => {
    const target = fast ? SPLASH_FAST_MS : seen ? 0 : SPLASH_FIRST_MS;
    const wait = Math.max(0, target - since());
    setTimeout(() => {
      if (fast) finish(splash);
      else fadeOut(splash);
    }, wait);
  });
}

/**
 * Calls back once, as soon as the root carries data-splash-done or 6,000 ms after the call,
 * whichever comes first; the promise settles at the same moment. It also makes sure the
 * splash step runs, so that a shell that only waits still sees the splash leave.
 */
export function whenSplashDone(callback?: () => void): Promise<void> {
  if (typeof document === 'undefined') {
    callback?.();
    return Promise.resolve();
  }
  startSplash();
  return new Promise<void>((resolve) => {
    const root = document.documentElement;
    let done = false;
    let observer: MutationObserver | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fire = () => {
      if (done) return;
      done = true;
      observer?.disconnect();
      if (timer !== undefined) clearTimeout(timer);
      try {
        callback?.();
      } finally {
        resolve();
      }
    };
    if (root.hasAttribute(SPLASH_DONE_ATTR)) {
      fire();
      return;
    }
    observer = new MutationObserver(() => {
      if (root.hasAttribute(SPLASH_DONE_ATTR)) fire();
    });
    observer.observe(root, { attributes: true, attributeFilter: [SPLASH_DONE_ATTR] });
    timer = setTimeout(fire, SPLASH_WAIT_LIMIT_MS);
  });
}

/** For tests: a fresh page. */
export function resetSplash(): void {
  started = false;
}
