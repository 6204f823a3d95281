/**
 * Where a tune stands. One phase at a time, each the latest thing that happened to the tune:
 * the checks that used to read a handful of flags (which could all be set at once, and
 * disagree) read the phase instead.
 */

export type TunePhase =
  /** Asked for and not playing yet (also a released channel being taken up again). */
  | { name: 'tuning' }
  | { name: 'playing' }
  /** A re-tune of the same channel is on its way; the player was reset for it. */
  | { name: 'retrying' }
  /** The stream could not be played, or the account had no free connection for it. */
  | { name: 'failed'; cause: 'stream' | 'connection-limit' }
  /** Re-tunes used up: the channel is not responding. */
  | { name: 'gave-up' }
  /** Paused long enough that the connection was let go. */
  | { name: 'released'; pausedAt: number };

export type TunePhaseName = TunePhase['name'];

export const TUNING: TunePhase = Object.freeze({ name: 'tuning' });

export function isConnectionLimit(p: TunePhase): boolean {
  return p.name === 'failed' && p.cause === 'connection-limit';
}

/** Stopped on purpose (no free connection, given up, let go): no recovery runs by itself. */
export function isHalted(p: TunePhase): boolean {
  return isConnectionLimit(p) || p.name === 'gave-up' || p.name === 'released';
}

/** Coming back online tunes the channel again (a connection limit waits for the user). */
export function tunesAgainOnline(p: TunePhase): boolean {
  return (p.name === 'failed' && p.cause === 'stream') || p.name === 'gave-up';
}

/** The picture is up, or on its way back: a keyboard press on its row goes full screen. */
export function isWatchable(p: TunePhase, started: boolean): boolean {
  return started && p.name !== 'failed' && p.name !== 'gave-up' && p.name !== 'released';
}
