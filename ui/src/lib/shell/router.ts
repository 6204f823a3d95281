/**
 * The shell's hooks around the client-side router: the scroll positions of the page's own
 * scroll containers across back and forward, history-back links, and the television focus
 * after a swap. The head script does not run again on a swap; the language hooks copy the
 * document marks onto the incoming page and translate it (see the i18n router module).
 */

export const SCROLL_RESTORE_SELECTOR = '[data-scroll-restore]';
export const RESTORE_LIMIT_MS = 3_000;

type NavigationType = 'push' | 'replace' | 'traverse' | string;

interface RouterEvent extends Event {
  navigationType?: NavigationType;
}

export interface FrameClock {
  now(): number;
  requestFrame(cb: () => void): number;
  cancelFrame(handle: number): void;
}

const realClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (cb) => requestAnimationFrame(() => cb()),
  cancelFrame: (h) => cancelAnimationFrame(h),
};

function scrollContainers(doc: Document): HTMLElement[] {
  return Array.from(doc.querySelectorAll<HTMLElement>(SCROLL_RESTORE_SELECTOR));
}

function historyState(): Record<string, unknown> | null {
  const s = history.state as unknown;
  return s && typeof s === 'object' ? (s as Record<string, unknown>) : null;
}

/** Stores the offsets of the page's scroll containers into the current history entry. */
export function saveScrollOffsets(doc: Document = document): void {
  const state = historyState();
  // The router owns the entry's state; an entry without one is not the router's.
  if (!state) return;
  const nkScroll = scrollContainers(doc).map((el) => el.scrollTop);
  history.replaceState({ ...state, nkScroll }, '');
}

/**
 * Puts the scroll containers back where the history entry says they were. The page's
 * content may still be arriving, so it keeps trying on every frame for a while; the first
 * touch, wheel or key press hands control back to the user. Returns a cancel function.
 */
export function restoreScroll(doc: Document = document, clock: FrameClock = realClock): () => void {
  const list = historyState()?.nkScroll;
  if (!Array.isArray(list)) return () => {};
  const win = doc.defaultView ?? window;
  const deadline = clock.now() + RESTORE_LIMIT_MS;
  let frame: number | null = null;
  let stopped = false;

  const inputs = ['touchstart', 'wheel', 'keydown'] as const;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    if (frame !== null) clock.cancelFrame(frame);
    for (const type of inputs) win.removeEventListener(type, stop, true);
  };
  for (const type of inputs) win.addEventListener(type, stop, { capture: true, passive: true });

  const step = () => {
    frame = null;
    if (stopped) return;
    let settled = true;
    scrollContainers(doc).forEach((el, i) => {
      const v = list[i];
      const target = typeof v === 'number' && Number.isFinite(v) ? v : 0;
      if (Math.abs(el.scrollTop - target) > 1) el.scrollTop = target;
      if (Math.abs(el.scrollTop - target) > 1) settled = false;
    });
    if (settled || clock.now() >= deadline) stop();
    else frame = clock.requestFrame(step);
  };
  frame = clock.requestFrame(step);
  return stop;
}

function isVisible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 || r.height > 0;
}

/**
 * After a swap on a television the old focus went away with the old body: give the focus
 * to the page's chosen element, else to the current navigation link, so that the remote
 * always has somewhere to start.
 */
export function focusAfterSwapOnTv(doc: Document = document): void {
  if (!doc.documentElement.hasAttribute('data-tv')) return;
  const active = doc.activeElement;
  if (active && active !== doc.body && active.isConnected) return;
  const pick =
    Array.from(doc.querySelectorAll<HTMLElement>('[data-autofocus]')).find(isVisible) ??
    Array.from(doc.querySelectorAll<HTMLElement>('[data-nav-link][aria-current="page"]')).find(isVisible);
  pick?.focus({ preventScroll: true });
}

/** The router's own history index; 0 on the entry where this load began. */
function routerIndex(): number {
  const i = historyState()?.index;
  return typeof i === 'number' ? i : 0;
}

/** A back link acts as the browser's back when there is somewhere to go back to. */
export function installHistoryBackLinks(doc: Document = document): void {
  // Capture phase: the router follows links from its own document listener, which must
  // see this click as already handled.
  doc.addEventListener(
    'click',
    (e) => {
      const target = e.target as Element | null;
      const link = target?.closest?.('a[data-history-back]');
      if (!link || routerIndex() <= 0) return;
      e.preventDefault();
      e.stopPropagation();
      history.back();
    },
    true,
  );
}

export interface RouterHookOptions {
  onBeforePreparation?: () => void;
  onAfterSwap?: () => void;
  /** Called on every router page load; `afterSwap` tells a swap from a full load. */
  onPageLoad?: (afterSwap: boolean) => void;
  clock?: FrameClock;
}

function fullLoadWasBackForward(): boolean {
  try {
    const entry = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
    return entry?.type === 'back_forward';
  } catch {
    return false;
  }
}

let installed = false;

export function installShellRouterHooks(options: RouterHookOptions = {}, doc: Document = document): void {
  if (installed) return;
  installed = true;
  let swapped = false;
  let traversal = false;

  doc.addEventListener('astro:before-preparation', (e) => {
    if ((e as RouterEvent).navigationType !== 'traverse') saveScrollOffsets(doc);
    options.onBeforePreparation?.();
  });
  doc.addEventListener('astro:before-swap', (e) => {
    swapped = true;
    traversal = (e as RouterEvent).navigationType === 'traverse';
  });
  doc.addEventListener('astro:after-swap', () => {
    if (traversal) restoreScroll(doc, options.clock);
    options.onAfterSwap?.();
  });
  doc.addEventListener('astro:page-load', () => {
    const afterSwap = swapped;
    if (afterSwap) focusAfterSwapOnTv(doc);
    swapped = false;
    traversal = false;
    options.onPageLoad?.(afterSwap);
  });
  if (fullLoadWasBackForward()) restoreScroll(doc, options.clock);
}

/** For tests: lets a fresh document install the hooks again. */
export function resetShellRouterHooksForTest(): void {
  installed = false;
}
