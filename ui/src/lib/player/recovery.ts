/**
 * Everything that goes wrong while an address plays ends here: shaka-player's errors and
 * retries are classified, access denials recognised, and the handler decides between ignoring,
 * retrying mid-play, switching to the fallback edge, asking the screen for a new token and
 * giving up. A give-up happens at most once per address and raises one `error` event.
 */
import { logger } from '../shell/index';
import { isHevcCodec } from '../base/index';
import { accessDenialCode } from './denial';
import {
  CATEGORY_MEDIA,
  CATEGORY_NETWORK,
  CODE_CONTENT_UNSUPPORTED_BY_BROWSER,
  CODE_RESTRICTIONS_CANNOT_BE_MET,
  DETAIL_CONNECTION_LIMIT,
  DETAIL_UNSUPPORTED_AUDIO,
  DETAIL_UNSUPPORTED_FORMAT,
  SEVERITY_CRITICAL,
  SEVERITY_RECOVERABLE,
  httpStatusOf,
  isShakaError,
  shakaErrorText,
  shakaFields,
} from './errors';
import { CONNECTION_LIMIT_EVENT, PLAY_TOKEN_EXPIRED_EVENT, type PlayTokenExpiredDetail } from './types';

export const RETRY_LOOP_INTERVAL_MS = 5_000;
export const UNREACHABLE_BUDGET_MS = 90_000;
export const TOKEN_REFUSAL_WINDOW_MS = 300_000;
export const CONNECTION_LIMIT_RETRIES_FOR_EVENT = 2;
export const MEDIA_ERROR_PLAYHEAD_S = 0.5;

export interface ActiveVariant {
  videoCodec: string | null;
  audioCodec: string | null;
  language: string | null;
}

/** What the recovery needs of the player it serves. */
export interface RecoveryHost {
  /** The screens listen here for the player's own events and its give-up. */
  readonly video: HTMLVideoElement;
  currentAddress(): string | null;
  hasPlayed(): boolean;
  isSigned(address: string): boolean;
  failReport(detail: string, err: unknown): void;
  setErrorDetail(detail: string): void;
  /** Remember position, pause state and audio language for the next load. */
  rememberPosition(): void;
  /** Continue on another edge of the same title. */
  switchToFallback(address: string): void;
  retryStreaming(): void;
  playhead(): number;
  activeVariant(): ActiveVariant | null;
  /** Audio languages of the stream, in manifest order. */
  audioLanguages(): string[];
  selectAudioLanguage(language: string): void | Promise<void>;
  /** "{video}/{audio}" of every variant, for the log. */
  variantsOffered(): string[];
  liftQualityCeiling(): void;
  p2pActive(): boolean;
  abandonP2p(reason: string): void;
  online(): boolean;
}

export interface RetryAnnouncement {
  error?: unknown;
  preventDefault(): void;
}

const LIMIT_CODES = new Set(['max_connections', 'ip_limit']);
const RETRY_KEPT_CODES = new Set(['max_connections', 'ip_limit', 'forbidden']);

export class PlaybackRecovery {
  private givenUp = false;
  private lastError: unknown = null;
  private loopStart: number | null = null;
  private loopTimer: ReturnType<typeof setInterval> | null = null;
  private fallback: string | null = null;
  private tokenRefreshRequested = false;
  private lastTokenRefreshAt: number | null = null;
  private connectionLimitSeen = false;
  private connectionLimitRetries = 0;
  private connectionLimitEventRaised = false;
  private mediaErrors = 0;
  private triedAudio = new Set<string>();

  constructor(private readonly host: RecoveryHost) {}

  /** A new `src`: the give-up marker goes; without `continuePlay` so does the history. */
  beginSource(continuePlay: boolean, fallback: string | null | undefined): void {
    this.stopRetryLoop();
    this.givenUp = false;
    this.fallback = fallback || null;
    if (!continuePlay) {
      this.lastTokenRefreshAt = null;
      this.connectionLimitEventRaised = false;
      this.lastError = null;
    }
  }

  beforeLoad(): void {
    this.tokenRefreshRequested = false;
  }

  loadSucceeded(): void {
    this.connectionLimitSeen = false;
    this.connectionLimitRetries = 0;
    this.mediaErrors = 0;
    this.triedAudio.clear();
  }

  get hasGivenUp(): boolean {
    return this.givenUp;
  }

  giveUp(detail: string, err?: unknown): void {
    if (!this.host.currentAddress() || this.givenUp) return;
    this.givenUp = true;
    this.stopRetryLoop();
    this.host.failReport(detail, err ?? this.lastError);
    this.host.setErrorDetail(detail);
    this.host.video.dispatchEvent(new Event('error'));
  }

  /** shaka-player's `error` events while an address is current, and load failures. */
  handleError(err: unknown, { duringLoad }: { duringLoad: boolean }): void {
    const address = this.host.currentAddress();
    if (!address) return;
    this.lastError = err;
    const f = shakaFields(err);
    if (!isShakaError(err) && !duringLoad && this.host.hasPlayed()) {
      logger.warn('[nk:player] ignored an internal player exception while playing:', (err as Error)?.message ?? String(err));
      return;
    }
    if (this.host.p2pActive() && f.code === null) {
      this.host.abandonP2p('the P2P loader failed a request without an error code');
      return;
    }
    if (f.code === CODE_CONTENT_UNSUPPORTED_BY_BROWSER) {
      const offered = this.host.variantsOffered();
      logger.error('[nk:player] no decodable variant on this device; manifest offered:', offered.length ? offered.join(', ') : '(none)');
      this.giveUp(DETAIL_UNSUPPORTED_FORMAT, err);
      return;
    }
    if (f.code === CODE_RESTRICTIONS_CANNOT_BE_MET) {
      logger.warn('[nk:player] the quality ceiling left nothing playable - lifting it');
      this.host.liftQualityCeiling();
      return;
    }
    const denial = accessDenialCode(err);
    if (denial === 'token_expired' || denial === 'unauthorized') {
      this.tokenRefusal(address, err);
      return;
    }
    if (denial !== null && LIMIT_CODES.has(denial)) {
      if (this.host.hasPlayed() && !this.host.isSigned(address) && f.severity !== SEVERITY_CRITICAL) return;
      this.raiseConnectionLimit();
      this.giveUp(DETAIL_CONNECTION_LIMIT, err);
      return;
    }
    if (denial !== null && denial !== 'forbidden') {
      this.giveUp(shakaErrorText(err), err);
      return;
    }
    if (this.connectionLimitSeen && !this.host.hasPlayed()) {
      this.raiseConnectionLimit();
      this.giveUp(DETAIL_CONNECTION_LIMIT, err);
      return;
    }
    if (f.severity === SEVERITY_RECOVERABLE) {
      logger.warn('[nk:player] recoverable error (continuing):', shakaErrorText(err));
      this.mediaFailover(err);
      return;
    }
    const status = httpStatusOf(err);
    const unreachable = f.category === CATEGORY_NETWORK && (status === null || status >= 500);
    if (unreachable && !duringLoad && this.host.hasPlayed() && !(status !== null && this.fallback)) {
      const now = Date.now();
      if (!this.host.online() || this.loopStart === null || now - this.loopStart < UNREACHABLE_BUDGET_MS) {
        this.runRetryLoop();
        return;
      }
      logger.warn('[nk:player] the stream stayed unreachable with the network up - giving up on this edge');
      this.stopRetryLoop();
    }
    if (this.fallback && unreachable) {
      const next = this.fallback;
      this.fallback = null;
      this.host.rememberPosition();
      logger.warn(`[nk:player] edge failed - continuing on the fallback edge at t=${Math.round(this.host.playhead())}s`);
      this.host.switchToFallback(next);
      return;
    }
    this.giveUp(shakaErrorText(err), err);
  }

  /** shaka's networking layer announces a retry of a recoverable failure. */
  onRetry(event: RetryAnnouncement): void {
    const address = this.host.currentAddress();
    if (!address) return;
    const err = event.error;
    const denial = accessDenialCode(err);
    if (denial === null) return;
    this.lastError = err;
    if (this.host.isSigned(address) || !RETRY_KEPT_CODES.has(denial)) {
      event.preventDefault();
      return;
    }
    if (LIMIT_CODES.has(denial) && !this.host.hasPlayed()) {
      logger.warn('[nk:player] the account has no free connection yet - retrying');
      this.connectionLimitSeen = true;
      this.host.setErrorDetail(DETAIL_CONNECTION_LIMIT);
      this.connectionLimitRetries++;
      if (this.connectionLimitRetries >= CONNECTION_LIMIT_RETRIES_FOR_EVENT) this.raiseConnectionLimit();
    }
  }

  onSegmentAppended(): void {
    this.stopRetryLoop();
  }

  stopRetryLoop(): void {
    if (this.loopTimer !== null) clearInterval(this.loopTimer);
    this.loopTimer = null;
    this.loopStart = null;
  }

  private runRetryLoop(): void {
    if (this.loopTimer !== null) return;
    this.loopStart = Date.now();
    logger.warn(`[nk:player] stream unreachable mid-play (online=${this.host.online()}) - playing the buffer and retrying`);
    this.loopTimer = setInterval(() => {
      if (!this.host.online()) this.loopStart = Date.now();
      else this.host.retryStreaming();
    }, RETRY_LOOP_INTERVAL_MS);
  }

  private raiseConnectionLimit(): void {
    this.connectionLimitSeen = true;
    this.host.setErrorDetail(DETAIL_CONNECTION_LIMIT);
    if (this.connectionLimitEventRaised) return;
    this.connectionLimitEventRaised = true;
    this.host.video.dispatchEvent(new Event(CONNECTION_LIMIT_EVENT));
  }

  private tokenRefusal(address: string, err: unknown): void {
    if (this.tokenRefreshRequested) return;
    const now = Date.now();
    if (this.lastTokenRefreshAt !== null && now - this.lastTokenRefreshAt < TOKEN_REFUSAL_WINDOW_MS) {
      logger.warn('[nk:player] a fresh play token was refused too - giving up');
      this.giveUp(shakaErrorText(err), err);
      return;
    }
    this.tokenRefreshRequested = true;
    this.lastTokenRefreshAt = now;
    const signed = this.host.isSigned(address);
    logger.warn(`[nk:player] ${signed ? 'play' : 'playback'} token refused (401) - asking for a new one`);
    const detail: PlayTokenExpiredDetail = { signed };
    this.host.video.dispatchEvent(new CustomEvent(PLAY_TOKEN_EXPIRED_EVENT, { detail }));
  }

  private mediaFailover(err: unknown): void {
    if (shakaFields(err).category !== CATEGORY_MEDIA) return;
    if (this.host.playhead() > MEDIA_ERROR_PLAYHEAD_S) {
      this.mediaErrors = 0;
      return;
    }
    const variant = this.host.activeVariant();
    if (variant && isHevcCodec(variant.videoCodec)) {
      logger.error(`[nk:player] ${variant.videoCodec} video won't start on this device - giving up`);
      this.giveUp(DETAIL_UNSUPPORTED_FORMAT, err);
      return;
    }
    this.mediaErrors++;
    if (this.mediaErrors < 2) return;
    if (variant?.language) this.triedAudio.add(variant.language);
    const next = this.host.audioLanguages().find((l) => !this.triedAudio.has(l));
    if (!next) {
      logger.error('[nk:player] audio codec unsupported and no alternative track - giving up');
      this.giveUp(DETAIL_UNSUPPORTED_AUDIO, err);
      return;
    }
    this.triedAudio.add(next);
    this.mediaErrors = 0;
    logger.warn(`[nk:player] audio in ${variant?.language ?? '?'} does not decode - switching to ${next}`);
    try {
      void Promise.resolve(this.host.selectAudioLanguage(next)).catch((e) => logger.error('[nk:player] audio failover failed:', e));
    } catch (e) {
      logger.error('[nk:player] audio failover failed:', e);
    }
  }
}
