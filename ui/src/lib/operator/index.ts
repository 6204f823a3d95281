export { profileScopedKey, activeProfileId, DEFAULT_PROFILE_ID } from './profile-key';
export type { PlaylistPrefs, ProgressEntry, PrefsStore } from './prefs';

/** What the page shell starts of the operator's services at every full page load. */
export interface OperatorShellServices {
  /** Polls the operator's unread notifications; the first call installs it, later calls do nothing. */
  startNotificationPolling(): Promise<void>;
  /** Keeps the viewer profiles in step with the operator. */
  initProfileSync(): Promise<void>;
}
