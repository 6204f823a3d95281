/**
 * The services of other areas that the page shell starts or asks, in one place.
 *
 * Each is reached through a dynamic import, so that a page pays for an area's code only
 * when the shell actually calls into it. Where an area has not landed yet, its entry here
 * is the neutral answer (nothing to start, no entries, no update): the shell's start
 * sequence, and its order, stay as they will be once the area provides the real call.
 */

export interface PlaylistEntryLike {
  _id?: string | number;
  title?: string;
}

export interface UpdateCheck {
  current?: string;
  latest?: string;
  latestTag?: string;
  updateAvailable?: boolean;
}

export interface IdlePresence {
  playlistId: string;
  playlistTitle: string;
  area: string;
}

// The catalogue area, loaded when the shell first asks it something.
const catalogue = () => import('../catalogue/index');

export const services = {
  // Operator services and profiles.
  startNotificationPolling: async (): Promise<void> => {},
  initProfileSync: async (): Promise<void> => {},
  // Playlist sources and catalogue.
  getEntries: async (): Promise<PlaylistEntryLike[]> => (await catalogue()).getEntries(),
  getActiveEntry: async (): Promise<PlaylistEntryLike | null> => (await catalogue()).getActiveEntry(),
  warmupActive: async (): Promise<void> => {
    await (await catalogue()).warmupActive();
  },
  // Live TV and player.
  initTvFullscreenFocus: async (): Promise<void> => {},
  // Library and downloads.
  watchDownloads: async (): Promise<void> => {},
  // Desktop integrations.
  checkForUpdate: async (): Promise<UpdateCheck | null> => null,
  setIdleRichPresence: async (_p: IdlePresence): Promise<void> => {},
  // The account's expiry notice, which comes with the settings page's list editors.
  injectExpirationDate: async (): Promise<void> => {},
};

export type ShellServices = typeof services;
