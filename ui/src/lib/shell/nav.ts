/**
 * The side bar's script: it keeps the active account's catalogue warm, and marks the link
 * being followed so that the rail answers a press at once, before the next page arrives.
 */
import { shellServices as defaultServices, type ShellServices } from './services';

export const WARM_RECHECK_MS = 1_800_000;
export const WARM_MIN_GAP_MS = 300_000;
export const IDLE_LIMIT_MS = 2_000;
export const NO_IDLE_DELAY_MS = 500;

export interface WarmClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
  requestIdle?: (fn: () => void, opts: { timeout: number }) => unknown;
}

const realClock = (win: Window): WarmClock => {
  const idle = (win as unknown as { requestIdleCallback?: (fn: () => void, o: { timeout: number }) => unknown })
    .requestIdleCallback;
  return {
    now: () => Date.now(),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    setInterval: (fn, ms) => win.setInterval(fn, ms),
    requestIdle: typeof idle === 'function' ? (fn, o) => idle.call(win, fn, o) : undefined,
  };
};

function isLoginPath(path: string): boolean {
  return path === '/login' || path.startsWith('/login/');
}

/**
 * Schedules the catalogue warm-up: once when the page is first idle, on every change of
 * the active account, and on return to the program at most every five minutes.
 */
export function installCatalogWarming(
  win: Window = window,
  clock: WarmClock = realClock(win),
  svc: Pick<ShellServices, 'warmupActive'> = defaultServices,
): void {
  const doc = win.document;
  const warm = () => {
    if (isLoginPath(win.location.pathname)) return;
    try {
      Promise.resolve(svc.warmupActive()).catch(() => {});
    } catch {
      // A warm-up that cannot start leaves the catalogue as it is.
    }
  };

  if (clock.requestIdle) clock.requestIdle(warm, { timeout: IDLE_LIMIT_MS });
  else clock.setTimeout(warm, NO_IDLE_DELAY_MS);
  doc.addEventListener('nk:active-changed', warm);

  let last = clock.now();
  const onReturn = () => {
    if (doc.visibilityState === 'hidden') return;
    const now = clock.now();
    if (now - last < WARM_MIN_GAP_MS) return;
    last = now;
    warm();
  };
  doc.addEventListener('visibilitychange', onReturn);
  clock.setInterval(onReturn, WARM_RECHECK_MS);
}

// ---------------------------------------------------------------- pending link

const PENDING = 'data-nav-pending';

function clearPending(doc: Document): void {
  for (const el of Array.from(doc.querySelectorAll(`[${PENDING}]`))) el.removeAttribute(PENDING);
}

function markNavPending(doc: Document, link: Element): void {
  clearPending(doc);
  if (link.getAttribute('aria-current') === 'page') return;
  link.setAttribute(PENDING, '');
}

function navLinkOf(target: EventTarget | null): HTMLAnchorElement | null {
  const el = target as Element | null;
  return (el?.closest?.('a[data-nav-link]') as HTMLAnchorElement | null) ?? null;
}

export function installNavPending(doc: Document = document): void {
  doc.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const link = navLinkOf(e.target);
    if (link) markNavPending(doc, link);
  });
  doc.addEventListener('pointercancel', () => clearPending(doc));
  doc.addEventListener('pointerup', (e) => {
    // Released away from the link that was pressed: the press was abandoned. Touch
    // captures the pointer, so the event's target is not where the finger lifted.
    const link = doc.querySelector(`a[data-nav-link][${PENDING}]`);
    if (!link) return;
    const over = typeof doc.elementFromPoint === 'function' ? doc.elementFromPoint(e.clientX, e.clientY) : null;
    if (!over || !link.contains(over)) clearPending(doc);
  });
  doc.addEventListener('click', (e) => {
    // A click from the keyboard has a detail count of 0.
    if (e.detail !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const link = navLinkOf(e.target);
    if (link) markNavPending(doc, link);
  });
}
