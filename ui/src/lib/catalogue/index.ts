import './wiring';
export type {
  PlaylistEntry,
  PlaylistState,
  XtreamCreds,
  MirrorEntry,
  LiveChannelRow,
  VodRow,
  SeriesRow,
  CacheRecord,
} from './types';
export { fmtBase, safeHttpUrl, hostnameOf } from './addresses';
export {
  PANEL_SERVER_URL,
  PLAYLISTS_KEY,
  LIVE_CONTAINER_VALUES,
  LIVE_CONTAINER_DEFAULT,
  getState,
  getEntries,
  getActiveEntry,
  addEntry,
  updateEntry,
  selectEntry,
  removeEntry,
  signOut,
  refreshActive,
  loadCreds,
  entryToCreds,
  xtreamCandidatesFor,
  getMirrorPin,
  setMirrorPin,
  clearMirrorPin,
  setPlaybackUrl,
  playbackBase,
  preconnectPlaybackHost,
  sanitizeLiveContainer,
  sanitizeMirrors,
  newEntryId,
} from './playlists';
export {
  LOCAL_M3U_SCHEME,
  CUSTOM_PLAYLIST_SCHEME,
  buildApiUrl,
  isLikelyM3USource,
  isLocalM3UHost,
  isCustomHost,
  toCategoryMap,
  toLiveChannelRows,
  toVodRows,
  toSeriesRows,
  parseVodInfo,
  parseSeriesInfo,
  groupEpisodesBySeason,
  categoryKey,
  categoryDisplayName,
  setArabicCategoryNames,
  debounce,
} from './rows';
export { xtreamApiFetch, resolveStreamCandidate } from './provider';
export {
  USER_INFO_LOADED_EVENT,
  ensureUserInfo,
  getCachedUserInfoSync,
  getMaxConnectionsSync,
  getActiveConnectionsSync,
  getExpirationMsSync,
  getServerInfoSync,
  serverInfoPlaybackUrl,
} from './account';
export { parseM3U, isHlsManifestText, type M3uEntry } from './m3u';
export {
  CACHE_REVALIDATED_EVENT,
  hydrate,
  getCached,
  getCachedRaw,
  setCached,
  cachedFetch,
  hasInflightFetch,
  invalidate,
  invalidatePrefix,
  invalidateEntry,
  invalidateCustomDependents,
  getNewestCacheTime,
  getNewestCacheTimeAsync,
  getCacheSizeAsync,
  clearAll,
  type CachedResult,
} from './cache';
export {
  CHANNELS_TTL_MS,
  VOD_TTL_MS,
  SERIES_TTL_MS,
  PANEL_CATALOG_TTL_MS,
  ensureLive,
  ensureVod,
  ensureSeries,
  m3uToChannelList,
  refuseUnkeptSignIn,
} from './loaders';
export {
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_START_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  warmupActive,
  retryWarmupKind,
  type WarmupResult,
} from './warmup';
export {
  LOCAL_CONTENT_MAX_BYTES,
  getLocalContent,
  setLocalContent,
  utf8ByteLength,
  readLocalM3UContent,
  emptyCustomDoc,
  loadCustomDoc,
  collectSourceEntryIds,
  collectDependentCustomEntryIds,
  resolveCustomChannels,
  type CustomPlaylistDoc,
  type CustomChannel,
  type CustomSource,
  type SourcePool,
} from './local';
export {
  PANEL_CATALOG_FULL_CURSOR,
  isPanelEntry,
  syncPanelCatalog,
  categoryRenames,
  applyCategoryRenames,
  adoptXtreamRefill,
} from './panel-sync';

export { SearchIndex, searchIndexFor, type SearchHits } from './search';
export { injectExpirationDate, fillExpirationLabels, formatExpiryDate, EXPIRY_ATTR, type ExpiryInfo } from './expiry';
export { offerEpgLookup, provideCatalogueSteps, type CatalogueSteps, type EpgView } from './above';
export { lacksSignIn } from './playlists';
export { watchWarming } from './warming-watch';
export type { WarmingWatch } from './warming-watch';
export {
  cardAge,
  healthRows,
  noPlaylistsText,
  offersDiagnostic,
  playlistHealthSnapshot,
  refreshHealthOf,
  refreshPlaylistHealth,
  runDiagnosticInto,
  signOutEntry,
  typeBadge,
  type HealthRow,
  type HealthTone,
  type PlaylistHealth,
} from './health';
export { operatorPlaybackHosts } from './playlists';
export { progressOf, readoutOf } from './warming-indicator';
export type { IndicatorView } from './warming-indicator';
export { initLoginPage } from './login';
export { diagnoseStream, summarizeReport } from './stream-probe';
export { openStreamDiagnostic } from './stream-dialog';
