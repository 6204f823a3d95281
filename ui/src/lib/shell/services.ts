/**
 * What the page shell starts or asks of the areas above it. The shell declares it here and
 * imports none of those areas: the top of the interface (lib/app, loaded by the page layout)
 * hands the real services down at start-up with `provideShellServices`. A call made before
 * that waits for it (base/handoff), so a page script or an island that runs before the
 * layout's script loses nothing. Tests hand down services of their own, or pass them to the
 * functions that take them.
 */
import { handOff } from '../base/index';

/** One activated account as the shell reads it. */
export interface ShellPlaylistEntry {
  _id?: string | number;
  title?: string;
}

/** The answer of an update check, as far as the version badge reads it. */
export interface ShellUpdateCheck {
  latest?: string;
  updateAvailable?: boolean;
}

/** What the idle presence line shows: the active account and the area being browsed. */
export interface IdlePresence {
  playlistId: string;
  playlistTitle: string;
  area: string;
}

export interface ShellServices {
  /** Polls the operator's unread notifications; the first call installs it, later calls do nothing. */
  startNotificationPolling(): Promise<void>;
  /** Keeps the viewer profiles in step with the operator. */
  initProfileSync(): Promise<void>;
  /** Every activated account; empty before the first sign-in. */
  getEntries(): Promise<ShellPlaylistEntry[]>;
  /** The active account, or null. */
  getActiveEntry(): Promise<ShellPlaylistEntry | null>;
  /** Warms the active account's catalogue; failures are its own concern. */
  warmupActive(): Promise<void>;
  /** Fills every account-expiry label of the page (the rail, the home banner). */
  injectExpirationDate(): Promise<void>;
  /** Whether the active account is the operator's without its access code (not kept). */
  activeLacksSignIn?(): Promise<boolean>;
  /** The kept rows of one kind of an account as the viewer may see them, or null. */
  viewerRows(playlistId: string, kind: string): Promise<unknown[] | null>;
  /** Television focus handling for the full-screen player. */
  initTvFullscreenFocus(): Promise<void>;
  /** Sends the releases of signed play addresses that a page left before sending them. */
  flushPlayReleases(): Promise<void>;
  /** Follows the offline downloads for the shell's notices. */
  watchDownloads(): Promise<void>;
  /** Asks the update service; null when it cannot tell. */
  checkForUpdate(): Promise<ShellUpdateCheck | null>;
  setIdleRichPresence(presence: IdlePresence): Promise<void>;
}

const handed = handOff<ShellServices>();

export function provideShellServices(services: ShellServices): void {
  handed.provide(services);
}

const later = async (): Promise<ShellServices> => handed.get();

/** The services as the shell calls them when it is given none: each waits for the hand-off. */
export const shellServices: ShellServices = {
  startNotificationPolling: async () => (await later()).startNotificationPolling(),
  initProfileSync: async () => (await later()).initProfileSync(),
  getEntries: async () => (await later()).getEntries(),
  getActiveEntry: async () => (await later()).getActiveEntry(),
  warmupActive: async () => (await later()).warmupActive(),
  injectExpirationDate: async () => (await later()).injectExpirationDate(),
  activeLacksSignIn: async () => {
    const svc = await later();
    return svc.activeLacksSignIn ? svc.activeLacksSignIn() : false;
  },
  viewerRows: async (playlistId, kind) => (await later()).viewerRows(playlistId, kind),
  initTvFullscreenFocus: async () => (await later()).initTvFullscreenFocus(),
  flushPlayReleases: async () => (await later()).flushPlayReleases(),
  watchDownloads: async () => (await later()).watchDownloads(),
  checkForUpdate: async () => (await later()).checkForUpdate(),
  setIdleRichPresence: async (presence) => (await later()).setIdleRichPresence(presence),
};
