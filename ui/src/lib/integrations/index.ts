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
export { canInstallHevc, canInstallHevcExtension, ensureHevcDecodable, downloadHevcBundle, showHevcInstallError, type EnsureHevcOptions } from './hevc';

export type { UpdateCheck } from './updates';
export { checkForUpdate } from './updates';
export { resetDesktopCaches } from './desktop';
export { resetHevcForTests } from './hevc';
export { startUpdateFlows } from './updates';
