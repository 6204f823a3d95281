/**
 * The embedded player and the pieces around it: the face that the live TV screen, the detail
 * pages and the reels use. Other areas import only from here.
 */
export { mountEmbeddedPlayer, isDesktopShellFlag as isDesktopShell, isMacPlatform, isOnDemandLike } from './embedded';
export { watchStart, hasStarted, startIsProgressing, type StartWatch } from './watchdog';
export { warmPlayerModules } from './modules';
export {
  detectStreamFormat,
  isDashSource,
  probeEngine,
  tsServesHls,
  knownHlsAddress,
  type StreamFormat,
  type DrmHint,
} from './format';
export {
  accessDenialCode,
  denialMessages,
  denialFromErrorText,
  denialVerdict,
  type DenialCode,
  type DenialMessage,
} from './denial';
export {
  DETAIL_CONNECTION_LIMIT,
  DETAIL_UNSUPPORTED_FORMAT,
  DETAIL_UNSUPPORTED_AUDIO,
  classifyFailure,
  shakaErrorText,
  type FailureClass,
} from './errors';
export { deviceId, randomUuid } from '../base/index';
export { notePlayIntent, createQoeReporter, qoeTarget, QoeReporter, type QoeReport, type PlayIntentInput } from './qoe';
export {
  CONNECTION_LIMIT_EVENT,
  PLAY_TOKEN_EXPIRED_EVENT,
  type PlayerHandle,
  type PlayerSource,
  type AudioTrackSource,
  type SubtitleSource,
  type PlayerOptions,
  type CodecInfo,
  type MountedPlayer,
  type PlayTokenExpiredDetail,
} from './types';
export {
  createVideoScaler,
  openVideoScaleDialog,
  videoScaleLabelKey,
  normalizeScaleMode,
  ratioBox,
  type VideoScaler,
  type VideoScaleChoice,
  type VideoScaleDialogOptions,
} from './video-scale';
export { normalizeLanguage } from './quality';
export { labelAudioTracks, labelSubtitleTracks, subtitleLanguageKey, type AudioTrackLabel } from './track-labels';
export {
  openMp4SubtitleSession,
  listMp4AudioTracks,
  clearMp4Cache,
  isMp4Like,
  type Mp4SubtitleSession,
  type Mp4AudioTrack,
} from './mp4-subtitles';
export {
  createSubtitleManager,
  createTextTrackRegistrar,
  type SubtitleManager,
  type MkvSubtitleSource,
  type TextTrackRegistrar,
} from './subtitles';
export { attachMonoDownmix, checkMonoSource } from './mono';
export { showPlayerChip } from './controls';
export {
  requestSignedPlayUrl,
  prefetchSignedPlayUrl,
  forgetSignedPlayUrl,
  requestSignedDownloadUrl,
  playbackTokenRenewed,
  releasePlayUrl,
  flushPlayReleases,
  isSignedPlayUrl,
  signedPlayProfileId,
  DownloadBusyError,
  type SignedPlayUrl,
} from './signed-play';

// The player releases signed addresses through its services; the real ones live beside it.
import { flushPlayReleases as flushSigned, isSignedPlayUrl as isSigned, releasePlayUrl as releaseSigned } from './signed-play';
import { endpointMapHosts, providePlayerServices as provide } from '../base/index';
import { operatorPlaybackHosts } from '../catalogue/index';
provide({
  isSignedPlayUrl: isSigned,
  releasePlayUrl: releaseSigned,
  flushPlayReleases: flushSigned,
  operatorStreamHosts: () => [...endpointMapHosts(), ...operatorPlaybackHosts()],
});
export { togglePictureInPicture, pictureInPictureAvailable, bindAutoPip, pauseWhenBackgrounded, isInPictureInPicture } from './pip';
export { bindPlayerArrowNavigation, focusPlayerControls, bindFullscreenFocusRestore } from './tv-focus';
export {
  prefetchSwarmConfig,
  lookupSwarmConfig,
  swarmConfigUrl,
  attachPeerDelivery,
  peerDeliveryEnabled,
  p2pPlatform,
  type SwarmConfig,
  type PeerDeliveryHandle,
} from './p2p';
