export type { PlaylistPrefs, ProgressEntry, PrefsStore } from './prefs';

export { initProfileSync, flushProfileSync, pushProgressSoon, connectOperatorAccess } from './profile-services';
export type { OperatorAccess } from './profile-services';
export {
  ProfileError, activeProfile, listProfiles, listProfilesSync,
  openProfiles, setActiveProfileId, switchProfile, needsProfileGate,
} from './profiles';
export type { Profile } from './profiles';
export { endpoint, type EndpointMap, type EndpointKey } from './endpoint';
export { deviceId, randomUuid } from '../base/index';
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
export { resetMatchesForTests } from './matches';
export { configureProfiles, createProfile, profilesAreRemote, avatarUrl, AVATARS, MAX_PROFILES, deleteProfile, resetProfilePin, updateProfile, verifyProfilePin } from './profiles';
export { openReportDialog, markNotificationRead, NOTIFICATIONS_CHANGED_EVENT, setUnreadCount, unreadCount, unreadNotifications, notificationTarget, listNotifications, listMyRequests, requestBody, requestStatusKey, searchRequestCatalog, sendContentRequest } from './requests';
export type { OperatorNotification, OwnRequest, RequestCandidate, RequestOutcome } from './requests';
export { allowedCategories, categoryMode, categorySort, epgCategorySource, epgSyncedWithLive, hiddenCategories, setAllowedCategories, setCategoryAllowed, setCategoryHidden, setCategoryMode, setCategorySort, setEpgSyncWithLive, channelEpgId, favoriteIds, recentItems, prefsReady, viewSort, clearChannelEpgId, setChannelEpgId, isFavorite, isOnWatchlist, toggleFavorite, toggleWatchlist, COMPLETED_FRACTION, getProgress, itemVideoScale, markCompleted, setProgress, pushRecent, replaceAllPrefs, clearProgress, inProgressItems, orderedFavorites, watchlistItems, setViewSort, favoriteMeta, clearItemVideoScales, setItemVideoScale, moveFavorite, setFavoriteOrder, updateFavoriteMeta } from './prefs';
export type { CategoryKind, CategoryMode, CategorySort, ProgressKind, RecentItem, WatchEntry, ItemKind, ItemMeta } from './prefs';
export { BEDTIME_CHECK_MS } from './bedtime';
export { backScreen, pinDigits, refusalMessage, tileAction } from './gate';
export type { GateScreen, PinPurpose } from './gate';
export { pruneCategorySelections } from './prefs';
