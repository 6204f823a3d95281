/** Library, home and offline downloads. */
export {
  holdDownloadsForPlayback,
  releaseDownloadHold,
  noteOfflinePlayback,
  DEFAULT_HOLD_SECONDS,
  LONG_HOLD_SECONDS,
} from './downloads-hold';
export {
  DOWNLOADS_KEY,
  DownloadError,
  startDownload,
  getDownload,
  listDownloads,
  onDownloadsChanged,
  canResumeDownload,
  cancelDownload,
  resumeDownload,
  removeDownload,
  removeAllDownloads,
  playDownload,
  reconcileDownloads,
  downloadEta,
  freeBytes,
  watchDownloads,
  prepareDownloadsForSignOut,
  type DownloadRecord,
  type DownloadKind,
  type DownloadState,
  type DownloadErrorReason,
  type StartDownloadInput,
} from './downloads';
export {
  createCategoryPicker,
  categoryEntries,
  categoryFilterFor,
  FAVORITES_CATEGORY,
  RECENTS_CATEGORY,
  type CategoryPicker,
  type CategoryPickerOptions,
} from './category-picker';
export { resetDownloadHoldForTests } from './downloads-hold';
export { mountSavedView, collectionSource, mountTitleView, moodSource, noteMoodOpened, rankingSource } from './views-page';
export { startDetailPage, stopDetailPage } from './detail-page';
export { downloadKeyStatus } from './downloads';
export type { DownloadKeyStatus } from './downloads';
export { canResume, canStop, displayTitle, episodeCode, errorTextKey, etaText, percentDone, progressText, stateLabelKey, summaryText } from './downloads-view';
export { greetingKey, webImage } from './hub-rows';
export type { HubHeroPick, HubCard, HubRow, HubRowId, HubTile } from './hub-rows';
export { followLanguage, hideBroken, timeLeft, watchHub, noteArrivedOpened, removeFromContinue } from './hub-source';
export { detailHref } from './titles';
export { startLibraryPage, stopLibraryPage } from './library-page';
export { downloadsLine, newestShown, unreadLine } from './hub-my';
export { toRanking } from './views-rules';
export { posterAtSize } from './poster-card';
export { loadCatalogue, searchCatalogue } from './search-results';
export type { Catalogue, SearchResults } from './search-results';
export { startPersonPage, stopPersonPage } from './person-page';
export { resetHubForTests } from './hub-source';
