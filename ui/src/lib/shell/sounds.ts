/**
 * Interface sounds and the page's one shared audio context.
 *
 * Sounds answer the keyboard and the remote only: a focus move by an arrow key gives "nav",
 * Enter or Space on a control gives "select", adding a title to a list by key gives
 * "confirm"; the pointer is always silent. They play at their recorded level (no volume
 * setting). The context sleeps whenever nothing plays, so that an idle page costs nothing;
 * the player's audio effects reuse it and keep it awake while their media plays.
 */
import { readKey, writeKey } from '../base/index';
import { logger } from './logger';
import { isUiSoundsEnabled } from './settings';

export type UiSoundName = 'nav' | 'select' | 'confirm' | 'launch';

export const UI_SOUND_FILES: Readonly<Record<UiSoundName, string>> = {
  nav: 'ui-nav.wav',
  select: 'ui-select.wav',
  confirm: 'ui-confirm.wav',
  launch: 'ui-launch.mp3',
};
export const UI_SOUNDS_BASE = '/sounds/';

export const NAV_MIN_GAP_MS = 45;
export const KEY_CAUSE_MS = 200;
export const SELECT_DELAY_MS = 20;
export const SUSPEND_DELAY_MS = 2000;
const PRELOAD_FALLBACK_MS = 300;

export const LAUNCH_CHIMED_KEY = 'nk_ui_launch_chimed';

const NAV_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End']);
const ACTIVATING = 'button, a, [role="button"], [role="menuitem"], [tabindex]';

type AudioContextCtor = new () => AudioContext;

// ---------------------------------------------------------------- shared audio context

let context: AudioContext | null = null;
let suspendTimer: ReturnType<typeof setTimeout> | undefined;
const keptMedia = new Set<HTMLMediaElement>();
let playingSounds = 0;

function contextConstructor(): AudioContextCtor | undefined {
  if (typeof window === 'undefined') return undefined;
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext;
}

function isMediaPlaying(el: HTMLMediaElement): boolean {
  return !el.paused && !el.ended;
}

/** Replaces any earlier schedule; when it fires, a context that nothing needs is suspended. */
function scheduleSuspend(delay = SUSPEND_DELAY_MS): void {
  if (suspendTimer !== undefined) clearTimeout(suspendTimer);
  suspendTimer = setTimeout(() => {
    suspendTimer = undefined;
    for (const el of Array.from(keptMedia)) if (!el.isConnected) keptMedia.delete(el);
    for (const el of keptMedia) if (isMediaPlaying(el)) return;
    const c = context;
    if (c && c.state === 'running') c.suspend().catch(() => {});
  }, delay);
}

function onVisibilityChange(): void {
  if (document.visibilityState === 'hidden') scheduleSuspend(0);
}

/** The page's one audio context, created on first use; null when the webview has none. */
export function getUiAudioContext(): AudioContext | null {
  if (context) return context;
  const Ctor = contextConstructor();
  if (!Ctor) return null;
  try {
    context = new Ctor();
  } catch {
    return null;
  }
  document.addEventListener('visibilitychange', onVisibilityChange);
  scheduleSuspend();
  return context;
}

/** Cancels a pending suspension and resumes the context; true when it runs afterwards. */
async function wakeContext(): Promise<boolean> {
  const c = getUiAudioContext();
  if (!c) return false;
  if (suspendTimer !== undefined) {
    clearTimeout(suspendTimer);
    suspendTimer = undefined;
  }
  if (c.state !== 'running') {
    try {
      await c.resume();
    } catch {
      return false;
    }
  }
  return c.state === 'running';
}

/** Keeps the shared context awake while this media element plays. */
export function keepAudioContextFor(el: HTMLMediaElement): void {
  if (keptMedia.has(el)) return;
  keptMedia.add(el);
  el.addEventListener('play', () => void wakeContext());
  el.addEventListener('pause', () => scheduleSuspend());
  if (isMediaPlaying(el)) void wakeContext();
}

// ---------------------------------------------------------------- sounds

const buffers = new Map<UiSoundName, Promise<AudioBuffer | null>>();

function decode(c: AudioContext, data: ArrayBuffer): Promise<AudioBuffer> {
  // Older WebKit only offers the callback form.
  return new Promise((resolve, reject) => {
    const p = c.decodeAudioData(data, resolve, reject) as Promise<AudioBuffer> | undefined;
    if (p && typeof p.then === 'function') p.then(resolve, reject);
  });
}

function loadSound(name: UiSoundName, c: AudioContext): Promise<AudioBuffer | null> {
  const cached = buffers.get(name);
  if (cached) return cached;
  const pending = (async () => {
    const res = await fetch(UI_SOUNDS_BASE + UI_SOUND_FILES[name]);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return decode(c, await res.arrayBuffer());
  })().catch((e: unknown) => {
    logger.warn('[nk:ui-sounds] failed to load', name, e);
    // Forgotten, so that a later call tries again.
    if (buffers.get(name) === pending) buffers.delete(name);
    return null;
  });
  buffers.set(name, pending);
  return pending;
}

let lastNavAt = -Infinity;
let selectTimer: ReturnType<typeof setTimeout> | undefined;

function cancelPendingSelect(): void {
  if (selectTimer !== undefined) clearTimeout(selectTimer);
  selectTimer = undefined;
}

function scheduleSelect(): void {
  cancelPendingSelect();
  selectTimer = setTimeout(() => {
    selectTimer = undefined;
    void playUiSound('select');
  }, SELECT_DELAY_MS);
}

/** Plays one interface sound; resolves true when it started. */
export async function playUiSound(name: UiSoundName): Promise<boolean> {
  if (typeof window === 'undefined' || !isUiSoundsEnabled()) return false;
  // "confirm" after the same key press replaces its "select".
  if (name !== 'select') cancelPendingSelect();
  if (name === 'nav') {
    const now = Date.now();
    if (now - lastNavAt < NAV_MIN_GAP_MS) return false;
    lastNavAt = now;
  }
  if (!(await wakeContext())) return false;
  const c = context;
  if (!c) return false;
  const buffer = await loadSound(name, c);
  if (!buffer) {
    if (playingSounds === 0) scheduleSuspend();
    return false;
  }
  try {
    const source = c.createBufferSource();
    source.buffer = buffer;
    source.connect(c.destination);
    playingSounds += 1;
    source.addEventListener('ended', () => {
      playingSounds = Math.max(0, playingSounds - 1);
      if (playingSounds === 0) scheduleSuspend();
    });
    source.start();
  } catch {
    playingSounds = Math.max(0, playingSounds - 1);
    if (playingSounds === 0) scheduleSuspend();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- triggers

let installed = false;
let navKeyAt = -Infinity;
let activationKeyAt = -Infinity;
let pointerAt = -Infinity;

function onKeyDown(e: KeyboardEvent): void {
  if (NAV_KEYS.has(e.key)) navKeyAt = Date.now();
  else if (e.key === 'Enter' || e.key === ' ') activationKeyAt = Date.now();
}

function onKeyUp(e: KeyboardEvent): void {
  if (e.key === ' ') activationKeyAt = Date.now();
}

function onFocusIn(): void {
  if (Date.now() - navKeyAt < KEY_CAUSE_MS) void playUiSound('nav');
}

function onPointerDown(e: PointerEvent): void {
  if (e.isTrusted) pointerAt = Date.now();
}

function onClick(e: MouseEvent): void {
  if (e.detail !== 0) return;
  if (Date.now() - activationKeyAt >= KEY_CAUSE_MS) return;
  const target = e.target;
  if (target instanceof Element && target.closest(ACTIVATING)) scheduleSelect();
}

function confirmByKey(): void {
  if (pointerAt > activationKeyAt) return;
  if (Date.now() - activationKeyAt < KEY_CAUSE_MS) void playUiSound('confirm');
}

function onFavoritesChanged(e: Event): void {
  if ((e as CustomEvent<{ isFav?: unknown }>).detail?.isFav === true) confirmByKey();
}

function onWatchlistChanged(e: Event): void {
  if ((e as CustomEvent<{ onWatchlist?: unknown }>).detail?.onWatchlist === true) confirmByKey();
}

function preloadNav(): void {
  const c = getUiAudioContext();
  if (c) void loadSound('nav', c);
}

/** Installs the sound triggers for the page, once. */
export function initUiSounds(): void {
  if (typeof document === 'undefined' || installed) return;
  installed = true;
  document.addEventListener('keydown', onKeyDown, { capture: true, passive: true });
  document.addEventListener('keyup', onKeyUp, { capture: true, passive: true });
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('pointerdown', onPointerDown, { capture: true, passive: true });
  document.addEventListener('click', onClick, true);
  document.addEventListener('nk:favorites-changed', onFavoritesChanged);
  document.addEventListener('nk:watchlist-changed', onWatchlistChanged);

  if (!isUiSoundsEnabled()) return;
  const idle = (window as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
  if (typeof idle === 'function') idle.call(window, preloadNav);
  else setTimeout(preloadNav, PRELOAD_FALLBACK_MS);

  // The page head normally plays the chime; this covers a head that could not.
  if (context && context.state === 'running' && readKey(LAUNCH_CHIMED_KEY, 'session') === null) {
    void playUiSound('launch').then((started) => {
      if (started) writeKey(LAUNCH_CHIMED_KEY, '1', 'session');
    });
  }
}

/** For tests: a fresh page. */
export function resetUiSounds(): void {
  if (typeof document !== 'undefined') {
    document.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('keyup', onKeyUp, true);
    document.removeEventListener('focusin', onFocusIn);
    document.removeEventListener('pointerdown', onPointerDown, true);
    document.removeEventListener('click', onClick, true);
    document.removeEventListener('nk:favorites-changed', onFavoritesChanged);
    document.removeEventListener('nk:watchlist-changed', onWatchlistChanged);
    document.removeEventListener('visibilitychange', onVisibilityChange);
  }
  installed = false;
  navKeyAt = activationKeyAt = pointerAt = lastNavAt = -Infinity;
  cancelPendingSelect();
  if (suspendTimer !== undefined) clearTimeout(suspendTimer);
  suspendTimer = undefined;
  context = null;
  buffers.clear();
  keptMedia.clear();
  playingSounds = 0;
}
