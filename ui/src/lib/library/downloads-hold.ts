/**
 * The playback hold of offline downloads: while a stream plays, the vault's download loop
 * waits, so a download never takes the bandwidth the picture needs. The hold is a deadline
 * in the backend (`vault_hold`); playback renews it as it goes and releases it when it ends,
 * and a hold that nobody renews lapses by itself.
 */
import { invoke, isDesktopShell } from '../desktop/index';
import { logger } from '../shell/index';

export const DEFAULT_HOLD_SECONDS = 20;
/** What any hold longer than the default becomes: a playback handed to another player. */
export const LONG_HOLD_SECONDS = 14_400;
/** Renewals of the default hold closer together than this are not sent. */
export const RENEW_SPACING_MS = 5_000;

let lastDefaultAt: number | null = null;
let offlinePlayback = false;

function send(seconds: number): void {
  void invoke('vault_hold', { seconds }).catch((e) => logger.warn('[nk:downloads] vault_hold failed:', e));
}

/** Holds downloads for `seconds` (0 releases); renewed every few seconds while playing. */
export function holdDownloadsForPlayback(seconds = DEFAULT_HOLD_SECONDS): void {
  if (!isDesktopShell()) return;
  const asked = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : DEFAULT_HOLD_SECONDS;
  if (asked === 0) {
    releaseDownloadHold();
    return;
  }
  // A downloaded copy plays from the vault's own server, which the hold would not help.
  if (offlinePlayback) return;
  if (asked <= DEFAULT_HOLD_SECONDS) {
    const now = Date.now();
    if (asked === DEFAULT_HOLD_SECONDS && lastDefaultAt !== null && now - lastDefaultAt < RENEW_SPACING_MS) return;
    if (asked === DEFAULT_HOLD_SECONDS) lastDefaultAt = now;
    send(asked);
    return;
  }
  send(LONG_HOLD_SECONDS);
}

/** Ends the hold at once; the next hold is sent however soon it comes. */
export function releaseDownloadHold(): void {
  lastDefaultAt = null;
  if (!isDesktopShell()) return;
  send(0);
}

/** The player of downloaded copies says when one plays: no hold is asked meanwhile. */
export function noteOfflinePlayback(playing: boolean): void {
  offlinePlayback = playing;
}

/** Forgets the renewal spacing and the offline flag (tests). */
export function resetDownloadHoldForTests(): void {
  lastDefaultAt = null;
  offlinePlayback = false;
}
