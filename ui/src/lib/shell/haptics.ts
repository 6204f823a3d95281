/**
 * Haptic feedback on touch devices. On the desktop there is no touch screen and no
 * vibration, so `hapticsSupported` is false there and every call does nothing.
 */
import { EVENTS, on } from '../base/index';
import { logger } from './logger';
import { isHapticsEnabled } from './settings';

export type HapticKind = 'confirm' | 'tick';

export const TOUCH_CAUSE_MS = 200;
const DURATION_MS: Record<HapticKind, number> = { confirm: 20, tick: 10 };

interface HapticsBridge {
  perform: (kind: string) => void;
}

function bridge(): HapticsBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const b = (window as { AndroidHaptics?: Partial<HapticsBridge> }).AndroidHaptics;
  return b && typeof b.perform === 'function' ? (b as HapticsBridge) : undefined;
}

function hasTouchScreen(): boolean {
  if (typeof navigator !== 'undefined' && (navigator.maxTouchPoints ?? 0) > 0) return true;
  try {
    return typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  } catch {
    return false;
  }
}

/** Whether haptic feedback can be given here. */
export function hapticsSupported(): boolean {
  if (bridge()) return true;
  const canVibrate = typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function';
  return canVibrate && hasTouchScreen();
}

/** Gives the haptic "confirm" (20 ms) or "tick" (10 ms) when allowed. */
export function hapticFeedback(kind: HapticKind | string = 'tick'): void {
  if (typeof window === 'undefined' || !isHapticsEnabled() || !hapticsSupported()) return;
  const b = bridge();
  if (b) {
    try {
      b.perform(kind);
      return;
    } catch (e) {
      logger.warn('[nk:haptics] AndroidHaptics.perform failed', e);
    }
  }
  try {
    navigator.vibrate?.(kind === 'confirm' ? DURATION_MS.confirm : DURATION_MS.tick);
  } catch {
    // A refused vibration is no error for the user.
  }
}

let installed = false;
let touchAt = -Infinity;

function onPointer(e: PointerEvent): void {
  if (e.pointerType === 'touch') touchAt = Date.now();
}

function touchCaused(): boolean {
  return Date.now() - touchAt < TOUCH_CAUSE_MS;
}

function onFavoritesChanged(e: Event): void {
  if ((e as CustomEvent<{ isFav?: unknown }>).detail?.isFav === true && touchCaused()) hapticFeedback('confirm');
}

function onWatchlistChanged(e: Event): void {
  if ((e as CustomEvent<{ onWatchlist?: unknown }>).detail?.onWatchlist === true && touchCaused()) hapticFeedback('tick');
}

let stopEvents: Array<() => void> = [];

/** Installs the haptic triggers once per page. */
export function initHaptics(): void {
  if (typeof document === 'undefined' || installed) return;
  installed = true;
  document.addEventListener('pointerdown', onPointer, { capture: true, passive: true });
  document.addEventListener('pointerup', onPointer, { capture: true, passive: true });
  stopEvents = [on(EVENTS.favoritesChanged, onFavoritesChanged), on(EVENTS.watchlistChanged, onWatchlistChanged)];
}

/** For tests: a fresh page. */
export function resetHaptics(): void {
  if (typeof document !== 'undefined') {
    document.removeEventListener('pointerdown', onPointer, true);
    document.removeEventListener('pointerup', onPointer, true);
    for (const stop of stopEvents.splice(0)) stop();
  }
  installed = false;
  touchAt = -Infinity;
}
