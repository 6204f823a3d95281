/** The embedded player's records: what a screen passes in and the handle it drives. */
import { EVENTS } from '../base/index';
import type { DrmHint } from './format';
import type { AudioTrackLabel } from './track-labels';

export interface MenuEntry {
  run: () => void;
  available?: () => boolean;
}

/** Mount options; keys not listed here are ignored. */
export interface PlayerOptions {
  autoplay?: boolean;
  poster?: string;
  streamInfo?: boolean;
  onCycleVideoScale?: () => string | void;
  onNextEpisode?: () => string | void;
  pictureInPicture?: MenuEntry;
  subtitleDelay?: MenuEntry;
  sleepTimer?: MenuEntry;
  fullscreenOnRotate?: boolean;
}

/**
 * The audio tracks of a title that the page can switch between (a remux of the file with
 * another track); the player only lists them and passes the viewer's choice back.
 */
export interface AudioTrackSource {
  list(): AudioTrackLabel[];
  select(id: string): void;
  /** The callback runs whenever the list or the active track changed; returns the removal. */
  subscribe(callback: () => void): () => void;
  dispose(): void;
}

export interface SubtitleSource {
  sourceUrl?: string;
  mkvSession?: unknown;
}

/** What to play; the address is also the identity of the playback. */
export interface PlayerSource {
  src: string;
  type?: string;
  drm?: DrmHint | null;
  isLive?: boolean;
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
  startTimeSeconds?: number;
  subtitles?: SubtitleSource | null;
  fallbackSrc?: string | null;
  /** The new address continues the same viewing: position, audio language and report stay. */
  continuePlay?: boolean;
  audio?: AudioTrackSource | null;
}

export interface CodecInfo {
  videoCodec: string | null;
  audioCodec: string | null;
  /** Why the last playback gave up. */
  errorDetail: string | null;
}

export type PlayerListener = (event: Event) => void;

export interface PlayerHandle {
  src(source: PlayerSource): void;
  play(): Promise<void>;
  pause(): void;
  paused(): boolean;
  muted(value?: boolean): boolean | void;
  reset(reason?: string): void;
  dispose(): Promise<void>;
  duration(): number;
  currentTime(seconds?: number): number;
  on(name: string, listener: PlayerListener): void;
  off(name: string, listener: PlayerListener): void;
  one(name: string, listener: PlayerListener): void;
  el(): HTMLElement;
  error(): MediaError | null;
  requestFullscreen(): void;
  codecInfo(): CodecInfo;
  getMediaElement(): HTMLVideoElement;
  manifestLoaded(): boolean;
  bufferedVideoEnd(): number | null;
  subtitleDelay(delta: number): number | null;
  /** Offers the viewer the audio tracks of what plays now, until the next source. */
  setAudioTracks?(source: AudioTrackSource | null): void;
}

export interface MountedPlayer {
  kind: 'embedded';
  backend: 'shaka';
  handle: PlayerHandle;
}

/** Events the player raises on the video element. */
export const CONNECTION_LIMIT_EVENT = EVENTS.connectionLimit;
export const PLAY_TOKEN_EXPIRED_EVENT = EVENTS.playTokenExpired;

export interface PlayTokenExpiredDetail {
  signed: boolean;
}
