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

/** Playlist entries as the hub's pre-paint snippet sees them, until the catalogue area reads its store. */
function storedEntries(): PlaylistEntryLike[] {
  try {
    const parsed = JSON.parse(localStorage.getItem('nk_playlists') || 'null') as { entries?: unknown } | null;
    return Array.isArray(parsed?.entries) ? (parsed!.entries as PlaylistEntryLike[]) : [];
  } catch {
    return [];
  }
}

export const services = {
  // Operator services and profiles.
  startNotificationPolling: async (): Promise<void> => {},
  initProfileSync: async (): Promise<void> => {},
  // Playlist sources and catalogue.
  getEntries: async (): Promise<PlaylistEntryLike[]> => storedEntries(),
  getActiveEntry: async (): Promise<PlaylistEntryLike | null> => storedEntries()[0] ?? null,
  warmupActive: async (): Promise<void> => {},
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
