export { profileScopedKey, activeProfileId, DEFAULT_PROFILE_ID } from './profile-key';
export { endpoint, stripTrailingSlashes, type EndpointMap, type EndpointKey } from './endpoint';
export { foldSearchText, normalizeSearchText, refoldSearchText, matchScore, mergeUniqueItems } from './fold';
export { deviceId, randomUuid } from './device';
export { readCookie, writeCookie, expireCookie } from './cookies';
export { activeProfileIsKids, isKidsCategory, isKidsSafe, readKidsCategories, ratingAge } from './kids';
export { readSecret, writeSecret, deleteSecret, clearSecrets, secretKeyFor, hasCredentialStore } from './secrets';
export {
  PANEL_API_BASE,
  PanelError,
  panelApi,
  panelText,
  tryActivationCode,
  keepPanelSession,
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
