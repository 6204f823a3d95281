/**
 * Playlist sources, provider access and catalogue: the face that the rest of the interface
 * uses. The sign-in and catalogue modules fill it in; until then the shell runs on the
 * stand-ins of lib/shell/layout-services.ts.
 */

/** One activated account (playlist entry) as the shell reads it. */
export interface PlaylistEntry {
  _id?: string | number;
  title?: string;
}

/** What the page shell asks of the catalogue. */
export interface CatalogueShellServices {
  /** Every activated account; empty before the first sign-in. */
  getEntries(): Promise<PlaylistEntry[]>;
  /** The active account, or null. */
  getActiveEntry(): Promise<PlaylistEntry | null>;
  /** Warms the active account's catalogue; failures are its own concern. */
  warmupActive(): Promise<void>;
  /** Fills every account-expiry label of the page (the rail, the home banner). */
  injectExpirationDate(): Promise<void>;
}
