/**
 * Remote film and episode files through the backend's VOD helpers: the range proxy with its
 * embedded subtitles, the remux server behind the audio track switcher, and the subtitle delay
 * control. Other areas import only from here.
 */
import { vodClient } from './page-client';
import type { RemuxErrorEvent, RemuxRegistration, RemuxRequest, Unlisten, VodPlayback } from './types';

export { isProxyableMkvUrl } from './client';
export type {
  AudioTrackInfo,
  MkvSession,
  RemuxErrorEvent,
  RemuxRegistration,
  RemuxRequest,
  TextTrackInfo,
  VodCue,
  VodPlayback,
} from './types';

export const prepareVodPlayback = (url: string): Promise<VodPlayback> => vodClient.prepareVodPlayback(url);
export const isRemuxAvailable = (): Promise<boolean> => vodClient.isRemuxAvailable();
export const registerRemux = (request: RemuxRequest): Promise<RemuxRegistration | null> => vodClient.registerRemux(request);
export const unregisterRemux = (sessionId?: string | null): Promise<void> => vodClient.unregisterRemux(sessionId);
export const onRemuxError = (callback: (event: RemuxErrorEvent) => void): Unlisten => vodClient.onRemuxError(callback);

export {
  discoverAudioTracks,
  createAudioSwitcher,
  needsAudioTranscode,
  isOutsideBuffered,
  bufferedRanges,
  remuxRequest,
  remuxInput,
  REMUX_SEEK_GUARD_MS,
  type VodAudioTrack,
  type AudioSwitcher,
  type AudioSwitcherOptions,
  type TimeRange,
} from './audio-switcher';
export {
  createSubtitleDelayControl,
  formatSubtitleDelay,
  isTypingTarget,
  type SubtitleDelayControl,
  type SubtitleDelayOptions,
} from './subtitle-delay';
