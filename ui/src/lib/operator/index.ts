export { profileScopedKey, activeProfileId, DEFAULT_PROFILE_ID } from './profile-key';
export type { PlaylistPrefs, ProgressEntry, PrefsStore } from './prefs';

/** What the page shell starts of the operator's services at every full page load. */
export interface OperatorShellServices {
  /** Polls the operator's unread notifications; the first call installs it, later calls do nothing. */
  startNotificationPolling(): Promise<void>;
  /** Keeps the viewer profiles in step with the operator. */
  initProfileSync(): Promise<void>;
}
export { initProfileSync, flushProfileSync, pushProgressSoon, connectOperatorAccess } from './profile-services';
export type { OperatorAccess } from './profile-services';
export {
  ProfileError, activeProfile, activeProfileIsKids, isKidsCategory, isKidsSafe, listProfiles, listProfilesSync,
  openProfiles, setActiveProfileId, switchProfile, needsProfileGate,
} from './profiles';
export type { Profile } from './profiles';
