/** Library, home and offline downloads: the face that the page shell uses. */

export interface LibraryShellServices {
  /** Follows the offline downloads for the shell's notices. */
  watchDownloads(): Promise<void>;
}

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
