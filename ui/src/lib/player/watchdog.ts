/**
 * Start watching: when is a stream slow to start, and when to give up on it. The film and
 * series pages arm `watchStart`; the live screen keeps its own timers and extends them while
 * `startIsProgressing` holds.
 */
import type { PlayerHandle } from './types';

export const SLOW_START_MS = 12_000;
export const GIVE_UP_AFTER_SLOW_MS = 18_000;

const HAVE_CURRENT_DATA = 2;

export function hasStarted(handle: PlayerHandle): boolean {
  const v = handle.getMediaElement?.();
  if (v) return v.played.length > 0 || (v.paused && v.readyState >= HAVE_CURRENT_DATA);
  return handle.currentTime() > 0.5;
}

export interface StartWatch {
  slow: () => void;
  giveUp: () => void;
}

/** Arms the watchdog; the returned function cancels whichever timer is pending. */
export function watchStart(handle: PlayerHandle, { slow, giveUp }: StartWatch): () => void {
  let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
    timer = null;
    if (hasStarted(handle)) return;
    if (handle.codecInfo().errorDetail) {
      giveUp();
      return;
    }
    slow();
    timer = setTimeout(() => {
      timer = null;
      if (!hasStarted(handle)) giveUp();
    }, GIVE_UP_AFTER_SLOW_MS);
  }, SLOW_START_MS);
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

/** Whether a start time-out may be extended once more: the buffer is still growing. */
export function startIsProgressing(
  previousEnd: number | null | undefined,
  currentEnd: number | null | undefined,
  extensionsLeft: number,
  fallback: boolean,
): boolean {
  if (extensionsLeft <= 0) return false;
  if (currentEnd === null || currentEnd === undefined) return fallback;
  if (previousEnd === null || previousEnd === undefined) return true;
  return currentEnd > previousEnd;
}
