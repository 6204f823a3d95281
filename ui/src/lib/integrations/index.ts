/** Desktop integrations (updates, rich presence): the face that the page shell uses. */

/** The answer of an update check. */
export interface UpdateCheck {
  current?: string;
  latest?: string;
  latestTag?: string;
  updateAvailable?: boolean;
}

/** What the idle presence line shows: the active account and the area being browsed. */
export interface IdlePresence {
  playlistId: string;
  playlistTitle: string;
  area: string;
}

export interface IntegrationShellServices {
  /** Asks the update service; null when it cannot tell. */
  checkForUpdate(): Promise<UpdateCheck | null>;
  setIdleRichPresence(presence: IdlePresence): Promise<void>;
}
