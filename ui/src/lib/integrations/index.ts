/**
 * Desktop integrations seen from the pages: the desktop tests and link opener, versions,
 * rich presence and the HEVC flow, plus the face that the page shell uses.
 */
export {
  isDesktopApp,
  isDesktopShell,
  hasDesktopMarker,
  openExternal,
  getAppVersion,
  isStoreBuild,
  sandboxKind,
  siteDownloadUrl,
} from './desktop';
export { compareVersions, versionWithBuildNumber } from './versions';
export {
  setRichPresence,
  setIdleRichPresence,
  clearRichPresence,
  disconnectRichPresence,
  discordRpcSupported,
  type RichPresence,
  type PresenceButton,
} from './presence';
export {
  canInstallHevc,
  canInstallHevcExtension,
  canDecodeHevc,
  ensureHevcDecodable,
  downloadHevcBundle,
  showHevcInstallError,
  type EnsureHevcOptions,
} from './hevc';

/** The answer of an update check. */
export interface UpdateCheck {
  current?: string;
  latest?: string;
  latestTag?: string;
  latestUrl?: string;
  publishedAt?: unknown;
  notes?: string;
  updateAvailable?: boolean;
}
export { checkForUpdate } from './updates';
