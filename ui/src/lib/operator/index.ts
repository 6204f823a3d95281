export { profileScopedKey, activeProfileId, DEFAULT_PROFILE_ID } from '../base/storage';
export type { PlaylistPrefs, ProgressEntry, PrefsStore } from './prefs';

export { initProfileSync, flushProfileSync, pushProgressSoon, connectOperatorAccess } from './profile-services';
export type { OperatorAccess } from './profile-services';
export {
  ProfileError, activeProfile, listProfiles, listProfilesSync,
  openProfiles, setActiveProfileId, switchProfile, needsProfileGate,
} from './profiles';
export type { Profile } from './profiles';
export { endpoint, type EndpointMap, type EndpointKey } from './endpoint';
export { stripTrailingSlashes } from '../base/text';
export { foldSearchText, normalizeSearchText, refoldSearchText, matchScore, mergeUniqueItems } from '../base/text';
export { deviceId, randomUuid } from './device';
export { readCookie, writeCookie, expireCookie } from './cookies';
export { activeProfileIsKids, isKidsCategory, isKidsSafe, kidsFilter, readKidsCategories, ratingAge, type KidsFilter } from './kids';
export {
  readSecret,
  writeSecret,
  deleteSecret,
  clearSecrets,
  secretKeyFor,
  hasCredentialStore,
  secretKeeping,
  keepSecretsInFile,
  signInKeeping,
  type SecretKeeping,
} from './secrets';
export {
  PANEL_API_BASE,
  PanelError,
  panelApi,
  panelText,
  tryActivationCode,
  keepPanelSession,
  PANEL_SESSION_RECORD,
  ensurePlaybackToken,
  forceRenewPlaybackToken,
  readPlaybackToken,
  validPlaybackToken,
  clearPlaybackToken,
  clearPanelTokens,
  loadPanelSecrets,
  type PanelSession,
  type PlaybackToken,
} from './panel';
export { BEDTIME_CHOICES, getBedtime, setBedtime, isBedtime, formatBedtime, type BedtimeChoice } from './bedtime';
export { trackEvent, eventsEnabled, setEventsEnabled, flushEvents, type UsageEvent, type UsageEventName } from './events';
export {
  loadMatches,
  cachedMatches,
  matchesRefreshInterval,
  followedTeams,
  toggleFollowedTeam,
  scoresHidden,
  setScoresHidden,
  sortMatches,
  nextWatchableMatch,
  activeMatchReminders,
  hasMatchReminder,
  setMatchReminder,
  formatKickoff,
  operatorDate,
  liveTvChannelHref,
  isHandheldPlatform,
  recordMatchWatch,
  MATCHES_CHANGED_EVENT,
  MATCH_REMINDER_SET_EVENT,
  type Match,
} from './matches';
export { operatorCatalogue, provideOperatorCatalogue, type OperatorCatalogue, type OperatorEntry } from './catalogue';
export { startNotificationPolling } from './requests';
