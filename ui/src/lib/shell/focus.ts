/**
 * Keyboard and remote focus navigation.
 *
 * The directional engine is js-spatial-navigation, loaded on demand and used as published,
 * with four additions wrapped around it from outside:
 *  1. containment: while an element is full screen (else while a trap container is set),
 *     nothing outside it is navigable, except what lies inside an open dialog;
 *  2. container focus: an arrow key with nothing focused, and `focus()` without arguments,
 *     go to the container's first usable control before anything else; with no container,
 *     to where the page starts (`pageStartControl`), not to the rail's first link;
 *  3. caret keys: Left and Right are left alone in text-entry fields;
 *  4. `trap(element | null)` sets or clears the trap container.
 *
 * The engine's own key listener is taken over when it is installed, so that additions 2
 * and 3 decide before the library sees a key, without hiding the key from anyone else.
 */
import { logger } from './logger';

export const MAIN_SECTION_ID = 'main';
export const MAIN_SECTION_SELECTOR =
  "a, button:not([tabindex='-1']), summary, input, textarea, [contenteditable='true'], select:not([tabindex='-1']), [tabindex]:not([tabindex='-1'])";

const USABLE_CONTROL = "button, a[href], input, select, [tabindex]:not([tabindex='-1'])";

const TEXT_INPUT_TYPES = new Set([
  '',
  'text',
  'search',
  'email',
  'url',
  'tel',
  'password',
  'number',
  'date',
  'datetime-local',
  'month',
  'time',
  'week',
]);

const KEY_DIRECTIONS: Record<number, 'left' | 'up' | 'right' | 'down'> = {
  37: 'left',
  38: 'up',
  39: 'right',
  40: 'down',
};

const ARROW_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);

/** The part of the library's global object the interface uses, plus the `trap` addition. */
export interface FocusEngine {
  init(): void;
  uninit(): void;
  add(id: string, config: Record<string, unknown>): string;
  add(config: Record<string, unknown>): string;
  remove(id: string): boolean;
  disable(id: string): boolean;
  enable(id: string): boolean;
  pause(): void;
  resume(): void;
  set(config: Record<string, unknown>): void;
  set(id: string, config: Record<string, unknown>): void;
  focus(target?: string | Element | boolean, silent?: boolean): boolean;
  move(direction: string, selector?: string): boolean;
  makeFocusable(id?: string): void;
  setDefaultSection(id?: string): void;
  trap(container: Element | null | undefined): void;
}

type Listener = (evt: KeyboardEvent) => void;

interface EngineState {
  engine: FocusEngine;
  libraryKeyDown: Listener | undefined;
  ownKeyDown: Listener | undefined;
  paused: boolean;
}

let state: EngineState | undefined;
let starting: Promise<FocusEngine | undefined> | undefined;
let trapContainer: Element | null = null;
const originalMethods = new WeakMap<
  FocusEngine,
  { pause: FocusEngine['pause']; resume: FocusEngine['resume']; focus: FocusEngine['focus'] }
>();

// ---------------------------------------------------------------- element tests

export function isTextEntryField(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) {
    const type = (el.getAttribute('type') ?? '').trim().toLowerCase();
    return TEXT_INPUT_TYPES.has(type);
  }
  return el.isContentEditable || el.getAttribute('contenteditable') === 'true';
}

function isRendered(el: HTMLElement): boolean {
  // Fixed elements have no offset parent yet are drawn; their client rects tell.
  if (el.offsetParent !== null && el.offsetParent !== undefined) return true;
  return el.getClientRects().length > 0 && (el.offsetWidth > 0 || el.offsetHeight > 0);
}

function isDisabled(el: HTMLElement): boolean {
  if (el.hasAttribute('disabled')) return true;
  try {
    return el.matches(':disabled');
  } catch {
    return false;
  }
}

/** The first usable control inside a container, in document order. */
export function firstUsableControl(container: ParentNode): HTMLElement | null {
  for (const el of Array.from(container.querySelectorAll(USABLE_CONTROL))) {
    if (el instanceof HTMLElement && isRendered(el) && !isDisabled(el)) return el;
  }
  return null;
}

function fullscreenElement(): Element | null {
  const doc = document as Document & { webkitFullscreenElement?: Element | null };
  return doc.fullscreenElement ?? doc.webkitFullscreenElement ?? null;
}

/** The element that holds the focus in: the full-screen element, else the trap container. */
export function focusContainer(): Element | null {
  if (typeof document === 'undefined') return null;
  const fs = fullscreenElement();
  if (fs) return fs;
  return trapContainer && trapContainer.isConnected ? trapContainer : null;
}

/** Whether the engine may move the focus to this element under the current container. */
export function isInsideFocusContainer(el: Element): boolean {
  const container = focusContainer();
  if (!container || container.contains(el)) return true;
  return el.closest('dialog[open]') !== null;
}

function nothingFocused(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
}

/** Sets or clears the trap container (the profile gate keeps the focus in its panel). */
export function trapFocus(container: Element | null | undefined): void {
  trapContainer = container instanceof Element ? container : null;
}

// ---------------------------------------------------------------- engine

function globalEngine(): FocusEngine | undefined {
  if (typeof window === 'undefined') return undefined;
  const sn = (window as unknown as { SpatialNavigation?: Partial<FocusEngine> }).SpatialNavigation;
  return sn && typeof sn.init === 'function' && typeof sn.add === 'function' ? (sn as FocusEngine) : undefined;
}

/** The running engine, or undefined before the start or when the library could not load. */
export function focusEngine(): FocusEngine | undefined {
  return state?.engine;
}

async function loadEngine(): Promise<FocusEngine | undefined> {
  const present = globalEngine();
  if (present) return present;
  try {
    await import('js-spatial-navigation');
  } catch (e) {
    logger.warn('[nk:focus] spatial navigation failed to load:', e);
    return undefined;
  }
  return globalEngine();
}

/**
 * Where a page's focus starts: the element it marks `data-autofocus` (Play on a detail
 * page), else the first usable control of its main region, so that the first key lands on
 * the page's content rather than on the rail's first link.
 */
export function pageStartControl(doc: Document = document): HTMLElement | null {
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>('[data-autofocus]'))) {
    if (isRendered(el) && !isDisabled(el)) return el;
  }
  const main = doc.querySelector('main');
  return main ? firstUsableControl(main) : null;
}

function focusThrough(engine: FocusEngine, focusOriginal: FocusEngine['focus'], el: HTMLElement, silent?: boolean): void {
  // Through the engine when the control belongs to a section, so its events and memory
  // follow; a control that no section selects is focused directly.
  if (!focusOriginal.call(engine, el, silent)) el.focus({ preventScroll: true });
}

/** The container's first usable control, else (with no container) where the page starts. */
function focusContainerControl(engine: FocusEngine, focusOriginal: FocusEngine['focus'], silent?: boolean): boolean {
  const container = focusContainer();
  const first = container ? firstUsableControl(container) : pageStartControl();
  if (!first) return false;
  focusThrough(engine, focusOriginal, first, silent);
  return true;
}

function installAdditions(engine: FocusEngine): EngineState {
  const s: EngineState = { engine, libraryKeyDown: undefined, ownKeyDown: undefined, paused: false };

  // A restarted engine keeps the wrappers of its first start; wrap the originals only.
  let originals = originalMethods.get(engine);
  if (!originals) {
    originals = { pause: engine.pause, resume: engine.resume, focus: engine.focus };
    originalMethods.set(engine, originals);
  }
  const { pause, resume } = originals;
  engine.pause = function () {
    s.paused = true;
    pause.call(engine);
  };
  engine.resume = function () {
    s.paused = false;
    resume.call(engine);
  };

  const focusOriginal = originals.focus;
  engine.focus = function (target?: string | Element | boolean, silent?: boolean) {
    const noTarget = target === undefined || target === null || typeof target === 'boolean';
    if (noTarget) {
      const quiet = typeof target === 'boolean' ? target : silent;
      if (focusContainerControl(engine, focusOriginal, quiet)) return true;
    }
    return focusOriginal.call(engine, target, silent);
  };

  engine.trap = trapFocus;
  engine.set({ navigableFilter: (el: Element) => isInsideFocusContainer(el) });

  // Take the library's key listener as it installs it; the other listeners go in as usual.
  const own = Object.prototype.hasOwnProperty.call(window, 'addEventListener');
  const previous = window.addEventListener;
  window.addEventListener = function (
    this: Window,
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ) {
    if (type === 'keydown' && !s.libraryKeyDown && typeof listener === 'function') {
      s.libraryKeyDown = listener as Listener;
      return;
    }
    return previous.call(this, type, listener as EventListenerOrEventListenerObject, options);
  } as typeof window.addEventListener;
  try {
    engine.init();
  } finally {
    if (own) window.addEventListener = previous;
    else delete (window as { addEventListener?: unknown }).addEventListener;
  }

  if (s.libraryKeyDown) {
    const library = s.libraryKeyDown;
    s.ownKeyDown = (evt: KeyboardEvent) => {
      const direction = KEY_DIRECTIONS[evt.keyCode];
      if (direction && !(evt.altKey || evt.ctrlKey || evt.metaKey || evt.shiftKey)) {
        if ((direction === 'left' || direction === 'right') && isTextEntryField(evt.target)) return;
        if (!s.paused && nothingFocused() && focusContainerControl(engine, focusOriginal)) {
          evt.preventDefault();
          evt.stopPropagation();
          return;
        }
      }
      // The published build prints every arrow key to the console; the interface keeps
      // debug output out of it.
      const log = console.log;
      console.log = () => {};
      try {
        library.call(window, evt);
      } finally {
        console.log = log;
      }
    };
    window.addEventListener('keydown', s.ownKeyDown);
  }
  return s;
}

/**
 * Starts the engine at most once per page: init, the "main" section, `makeFocusable`.
 * Resolves to the engine, or undefined when the library is unavailable.
 */
export function startSpatialNavigation(): Promise<FocusEngine | undefined> {
  if (typeof window === 'undefined') return Promise.resolve(undefined);
  starting ??= loadEngine().then((engine) => {
    if (!engine) return undefined;
    state = installAdditions(engine);
    try {
      engine.add(MAIN_SECTION_ID, { selector: MAIN_SECTION_SELECTOR });
    } catch (e) {
      // Another script added it first: the section is there either way.
      logger.warn('[nk:focus] main section:', e);
    }
    makeFocusable();
    return engine;
  });
  return starting;
}

/** Undoes the start (for a page that tears the shell down, and for tests). */
export function stopSpatialNavigation(): void {
  const s = state;
  state = undefined;
  starting = undefined;
  trapContainer = null;
  if (!s) return;
  if (s.ownKeyDown) window.removeEventListener('keydown', s.ownKeyDown);
  try {
    s.engine.uninit();
  } catch {
    // Nothing left to undo.
  }
}

/**
 * Gives every element of every section's selector that is not natively focusable and has
 * no tab index the tab index -1, so that the engine can focus it. Called after each render
 * that adds focusable elements; harmless before the engine runs.
 */
export function makeFocusable(_root?: ParentNode): void {
  const engine = state?.engine;
  if (!engine) return;
  try {
    engine.makeFocusable();
  } catch (e) {
    logger.warn('[nk:focus] makeFocusable failed:', e);
  }
}

function prefersCoarsePointer(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  } catch {
    return false;
  }
}

let scheduled = false;
let firstArrowListener: ((e: KeyboardEvent) => void) | undefined;

/**
 * The engine start of the window's load event: when the page first becomes idle (not on
 * touch screens), or with the first arrow key, whichever comes first.
 */
export function scheduleSpatialNavigation(): void {
  if (typeof window === 'undefined' || scheduled) return;
  scheduled = true;
  if (!prefersCoarsePointer()) {
    const idle = (window as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number })
      .requestIdleCallback;
    if (typeof idle === 'function') idle.call(window, () => void startSpatialNavigation(), { timeout: 2000 });
    else setTimeout(() => void startSpatialNavigation(), 500);
  }
  firstArrowListener = (e: KeyboardEvent) => {
    if (!ARROW_KEYS.has(e.key)) return;
    window.removeEventListener('keydown', firstArrowListener!, true);
    firstArrowListener = undefined;
    const empty = nothingFocused();
    const running = state?.engine;
    if (running) {
      if (empty) {
        e.preventDefault();
        e.stopPropagation();
        running.focus();
      }
      return;
    }
    if (empty) e.preventDefault();
    void startSpatialNavigation().then((engine) => {
      if (empty && nothingFocused()) engine?.focus();
    });
  };
  window.addEventListener('keydown', firstArrowListener, true);
}

/** For tests: forget the schedule so that the next call schedules again. */
export function resetSpatialNavigationSchedule(): void {
  if (firstArrowListener) window.removeEventListener('keydown', firstArrowListener, true);
  firstArrowListener = undefined;
  scheduled = false;
}

let choiceEnterInstalled = false;

/** Enter on a focused check box or radio button toggles or selects it instead of submitting. */
export function installChoiceEnter(): void {
  if (typeof document === 'undefined' || choiceEnterInstalled) return;
  choiceEnterInstalled = true;
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const target = e.target;
    if (!(target instanceof HTMLInputElement)) return;
    const type = target.type.toLowerCase();
    if (type !== 'checkbox' && type !== 'radio') return;
    e.preventDefault();
    target.click();
  });
}
