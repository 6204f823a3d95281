/**
 * The embedded player: the one video player of the interface. A screen mounts it on a
 * placeholder element and drives it through a `PlayerHandle`; for every address the player
 * picks its engine by the address's format, shaka-player for HLS, DASH and plain files, or
 * mpegts.js for raw MPEG-TS, and wires in the quality report and the error handling around it.
 *
 * Every `src` starts a new playback identity. Asynchronous steps (module loads, probes, loads)
 * check after each wait that their playback is still the current one and drop their work
 * otherwise, so two quick source changes play only the second.
 */
import { getActiveLocale, t } from '../i18n/index';
import { isDesktopShell } from '../desktop/index';
import { logger, toastWarn } from '../shell/index';
import { canUseClearKey, parseClearKeys, playerServices } from '../base/index';
import { DETAIL_CLEARKEY_UNSUPPORTED, REQUEST_MANIFEST } from './errors';
import { detectStreamFormat, isDashSource, knownHlsAddress, probeEngine, tsServesHls, type DrmHint } from './format';
import { loadMpegts, loadShaka, type Shaka } from './modules';
import { attachPeerDelivery, type PeerDeliveryHandle } from './p2p';
import { mountMpegtsPlayer, type MpegtsInstance } from './mpegts-engine';
import { startStreamRequest } from './host-loader';
import { bindPlayerControls, currentOverlayFacts, overlayConfig, registerPlayerElements, setContainerActions } from './controls';
import { createQoeReporter, type QoeReporter } from './qoe';
import { cleanVttResponse, QualityControl, type QualityPlayer } from './quality';
import { attachMonoDownmix, checkMonoSource } from './mono';
import { createAudioControl, type AudioControl } from './audio-control';
import { PlaybackRecovery, type ActiveVariant } from './recovery';
import { guardSeekableUntilMetadata } from './seekable-guard';
import { keepInitSegmentAcrossAbort } from './source-buffer';
import { bindCuePlacement } from './cue-placement';
import { createSubtitleManager, createTextTrackRegistrar, usualCueLine, type MkvSubtitleSource, type SubtitleManager } from './subtitles';
import { routeTextMenu, type TextMenuPlayer } from './text-menu';
import { localizeRateLabels } from './rate-labels';
import { FirstFrameSeekHold } from './first-frame-seek';
import type { AudioTrackSource, CodecInfo, MountedPlayer, PlayerHandle, PlayerListener, PlayerOptions, PlayerSource } from './types';

/** How long a teardown may take before the placeholder is put back without it. */
const DISPOSE_LIMIT_MS = 5_000;

type ShakaPlayer = InstanceType<Shaka['Player']>;
type ShakaOverlay = InstanceType<Shaka['ui']['Overlay']>;

export const HLS_MIME = 'application/x-mpegURL';
export const DASH_MIME = 'application/dash+xml';

export const RETRY_ON_DEMAND = { maxAttempts: 5, baseDelay: 5_000, backoffFactor: 1, fuzzFactor: 0.1, timeout: 30_000 };
export const RETRY_LIVE = { maxAttempts: 6, baseDelay: 700, backoffFactor: 1.6, fuzzFactor: 0.1, timeout: 10_000 };
export const RETRY_STREAMING = { maxAttempts: 6, baseDelay: 500, backoffFactor: 2, fuzzFactor: 0.1, timeout: 30_000 };
export const BUFFER_GOAL_LIVE_S = 10;
export const BUFFER_GOAL_ON_DEMAND_S = 60;
export const SEEK_GUARD_MS = 8_000;
export const NO_AUDIO_CHECK_MS = 8_000;
const NO_AUDIO_MIN_ADVANCE_S = 3;
const NO_AUDIO_TOAST_MS = 8_000;
const CANPLAY_RETRY_MS = 30_000;
const RELEASE_WAIT_MS = 2_000;
const TEXT_AREA_BOTTOM_CENTER = 8;
/** On the player container while the subtitle manager shows the subtitles. */
export const OWN_SUBTITLES_ATTR = 'data-nk-own-subtitles';

export const isDesktopShellFlag: boolean = isDesktopShell();
export const isMacPlatform: boolean =
  typeof navigator !== 'undefined' &&
  (/Mac/.test(navigator.platform ?? '') || /Macintosh|Mac OS X/i.test(navigator.userAgent ?? ''));

/** On-demand-like addresses: titles, the operator's HLS titles, and the program's own servers. */
export function isOnDemandLike(address: string): boolean {
  try {
    const url = new URL(address);
    return /\/(movie|series|hls)\//.test(url.pathname) || url.hostname === '127.0.0.1';
  } catch {
    return false;
  }
}

/** The seconds of media an HLS playlist lists: the sum of its #EXTINF durations. */
export function playlistSeconds(text: string): number {
  let sum = 0;
  for (const m of text.matchAll(/#EXTINF:\s*([0-9.]+)/g)) {
    const n = Number(m[1]);
    if (Number.isFinite(n)) sum += n;
  }
  return sum;
}

function sameOrigin(a: string, origin: string): boolean {
  try {
    return new URL(a).origin === origin;
  } catch {
    return false;
  }
}

function currentTimeAccessor(): PropertyDescriptor | undefined {
  for (let p: object | null = HTMLMediaElement.prototype; p; p = Object.getPrototypeOf(p)) {
    const d = Object.getOwnPropertyDescriptor(p, 'currentTime');
    if (d) return d;
  }
  return undefined;
}

/** What a live element's own `currentTime` setter lets through to the element. */
interface SeekFilter {
  /** Seeks of a live start, held until the first frame. */
  hold: FirstFrameSeekHold | null;
  /** Whether a seek asked while the last one is still under way is dropped. */
  guard: boolean;
  lastAccepted: number;
}

const seekFilters = new WeakMap<HTMLVideoElement, SeekFilter>();

function seekFilter(video: HTMLVideoElement): SeekFilter | null {
  const known = seekFilters.get(video);
  if (known) return known;
  const d = currentTimeAccessor();
  if (!d?.get || !d.set || Object.getOwnPropertyDescriptor(video, 'currentTime')) return null;
  const get = d.get;
  const set = d.set;
  const filter: SeekFilter = { hold: null, guard: false, lastAccepted: -Infinity };
  Object.defineProperty(video, 'currentTime', {
    configurable: true,
    get: () => get.call(video),
    set: (v: number) => {
      if (filter.hold?.offer(v)) return;
      if (filter.guard) {
        const now = Date.now();
        if (video.seeking && now - filter.lastAccepted < SEEK_GUARD_MS) return;
        filter.lastAccepted = now;
      }
      set.call(video, v);
    },
  });
  seekFilters.set(video, filter);
  return filter;
}

/**
 * Live streams jump to the live edge on their own; a seek requested while the element is
 * still seeking from the last one, within 8 s, would only restart the jump. Reading is free.
 */
function installSeekGuard(video: HTMLVideoElement): void {
  const filter = seekFilter(video);
  if (filter) filter.guard = true;
}

/** The start of a live stream seeks once its first frame is there (see first-frame-seek.ts). */
function holdStartSeeks(video: HTMLVideoElement, live: boolean): void {
  const filter = live ? seekFilter(video) : seekFilters.get(video);
  if (!filter) return;
  if (!live) {
    filter.hold?.release();
    filter.hold = null;
    return;
  }
  filter.hold ??= new FirstFrameSeekHold(video, (t) => (video.currentTime = t));
}

function removeSeekGuard(video: HTMLVideoElement): void {
  seekFilters.get(video)?.hold?.release();
  seekFilters.delete(video);
  if (Object.getOwnPropertyDescriptor(video, 'currentTime')) delete (video as { currentTime?: number }).currentTime;
}

interface DecodedCounts {
  webkitAudioDecodedByteCount?: number;
  webkitVideoDecodedByteCount?: number;
}

class EmbeddedPlayer implements PlayerHandle {
  readonly video: HTMLVideoElement;
  private current: string | null = null;
  private srcGen = 0;
  private loadGen = 0;
  private loading = false;
  private loaded: string | null = null;
  private playRequested = false;
  private drm: DrmHint | null = null;
  private isLive = true;
  private durationSeconds: number | undefined;
  private timelineOffsetSeconds: number | undefined;
  private resumeAt: number | null = null;
  private hasPlayed = false;
  private restoreAudioLanguage: string | null = null;
  private mpegts: MpegtsInstance | null = null;
  private mpegtsPending: Promise<MpegtsInstance | null> | null = null;
  private peer: PeerDeliveryHandle | null = null;
  private reporter: QoeReporter | null = null;
  private codec: CodecInfo = { videoCodec: null, audioCodec: null, errorDetail: null };
  private noAudioTimer: ReturnType<typeof setTimeout> | null = null;
  private onDemandLike = false;
  private liveWindowSeconds = 0;
  private lastHandledError: unknown = null;
  private disposed = false;
  // shaka's unload of the last reset; mpegts.js must not take the element before it ends,
  // or the unload's clean-up would pull the element away from it.
  private unloading: Promise<void> = Promise.resolve();
  private nextTakesShaka = true;
  private readonly recovery: PlaybackRecovery;
  private readonly quality: QualityControl;
  private readonly subtitles: SubtitleManager;
  private subtitleSource: PlayerSource['subtitles'] = null;
  private subtitlesOwned = false;
  detachMono: (() => void) | null = null;
  unbindControls: (() => void) | null = null;
  private readonly unrouteText: () => void;
  private readonly unplaceCues: () => void;
  private readonly audioControl: AudioControl;
  private readonly onFullscreenChange = () => this.quality.computeCeiling();
  private readonly defaultPrefetch: number;

  constructor(
    private readonly player: ShakaPlayer,
    private readonly overlay: ShakaOverlay,
    private readonly container: HTMLElement,
    video: HTMLVideoElement,
    private readonly placeholder: HTMLElement,
    textChanged: () => Event,
  ) {
    this.video = video;
    this.defaultPrefetch = player.getConfiguration().streaming.segmentPrefetchLimit;
    this.quality = new QualityControl(player as unknown as QualityPlayer, video);
    this.subtitles = createSubtitleManager({
      registrar: createTextTrackRegistrar(() => video),
      getCurrentTime: () => video.currentTime,
    });
    this.unrouteText = routeTextMenu(player as unknown as TextMenuPlayer, {
      video,
      container,
      manager: this.subtitles,
      owned: () => this.subtitlesOwned,
      changed: textChanged,
    });
    this.unplaceCues = bindCuePlacement(container, video, usualCueLine, (limit) => this.subtitles.liftCues(limit));
    this.recovery = new PlaybackRecovery({
      video,
      currentAddress: () => this.current,
      hasPlayed: () => this.hasPlayed,
      isSigned: (a) => playerServices().isSignedPlayUrl(a),
      failReport: (detail, err) => this.reporter?.fail(detail, err),
      setErrorDetail: (detail) => (this.codec.errorDetail = detail),
      rememberPosition: () => this.rememberPosition(),
      switchToFallback: (address) => {
        this.current = address;
        this.reporter?.noteSource(address);
        void this.loadWithShaka(address, this.drm, HLS_MIME);
      },
      retryStreaming: () => void this.player.retryStreaming(),
      playhead: () => video.currentTime,
      activeVariant: () => this.activeVariant(),
      audioLanguages: () => [...new Set(this.player.getAudioTracks().map((a) => a.language).filter((l): l is string => !!l))],
      selectAudioLanguage: (language) => {
        const track = this.player.getAudioTracks().find((a) => a.language === language);
        if (track) this.player.selectAudioTrack(track);
      },
      variantsOffered: () => this.player.getVariantTracks().map((v) => `${v.videoCodec ?? '?'}/${v.audioCodec ?? '?'}`),
      liftQualityCeiling: () => this.quality.liftCeiling(),
      p2pActive: () => this.peer !== null,
      abandonP2p: (reason) => {
        const peer = this.peer;
        this.peer = null;
        peer?.abandon(reason);
      },
      online: () => navigator.onLine !== false,
    });
    this.audioControl = createAudioControl(container);
    this.bind();
    document.addEventListener('fullscreenchange', this.onFullscreenChange);
    this.quality.computeCeiling();
  }

  private bind(): void {
    const { player, video } = this;
    player.addEventListener('error', (e: Event) => {
      if (!this.current) return;
      const err = (e as Event & { detail?: unknown }).detail ?? e;
      if (err === this.lastHandledError) return;
      this.lastHandledError = err;
      this.recovery.handleError(err, { duringLoad: this.loading });
    });
    player.addEventListener('adaptation', () => this.noteBitrate());
    player.addEventListener('variantchanged', () => this.noteBitrate());
    player.addEventListener('segmentappended', () => {
      seekFilters.get(video)?.hold?.reconsider();
      this.recovery.onSegmentAppended();
    });
    const net = player.getNetworkingEngine();
    net?.addEventListener('retry', (e: Event) => this.recovery.onRetry(e as Event & { error?: unknown }));
    net?.registerResponseFilter((_type, response) => cleanVttResponse(response));
    net?.registerResponseFilter((type, response) => {
      if (type !== REQUEST_MANIFEST || this.onDemandLike || !this.current || !response.data) return;
      const seconds = playlistSeconds(new TextDecoder().decode(response.data as ArrayBuffer));
      if (seconds > this.liveWindowSeconds) {
        this.liveWindowSeconds = seconds;
        player.configure('manifest.availabilityWindowOverride', seconds);
      }
    });
    video.addEventListener('timeupdate', () => {
      if (!this.hasPlayed && this.current && this.loaded === this.current && video.played.length > 0) this.hasPlayed = true;
    });
  }

  private stale(gen: number): boolean {
    return this.disposed || gen !== this.srcGen;
  }

  private destroyPeer(): void {
    const peer = this.peer;
    this.peer = null;
    peer?.destroy();
  }

  private activeVariant(): ActiveVariant | null {
    const v = this.player.getVariantTracks().find((t) => t.active);
    return v ? { videoCodec: v.videoCodec ?? null, audioCodec: v.audioCodec ?? null, language: v.language || null } : null;
  }

  private noteBitrate(): void {
    const v = this.player.getVariantTracks().find((t) => t.active);
    if (v?.bandwidth) this.reporter?.noteBitrate(v.bandwidth / 1000);
  }

  private rememberPosition(): void {
    const t = this.video.currentTime;
    if (t > 0) this.resumeAt = t;
    if (this.hasPlayed && this.video.paused) {
      this.playRequested = false;
      this.video.autoplay = false;
    }
    const lang = this.activeVariant()?.language;
    if (lang) this.restoreAudioLanguage = lang;
  }

  // ---- the address ---------------------------------------------------------------------

  src(source: PlayerSource): void {
    if (this.disposed) return;
    const continuePlay = source.continuePlay === true && this.current !== null;
    if (continuePlay) {
      this.rememberPosition();
    } else {
      this.resumeAt = null;
      this.hasPlayed = false;
      this.loaded = null;
      this.restoreAudioLanguage = null;
    }
    const gen = ++this.srcGen;
    this.recovery.beginSource(continuePlay, source.fallbackSrc);
    this.current = source.src;
    if (!continuePlay || !this.reporter) {
      this.reporter?.end();
      this.reporter = createQoeReporter(source.src, this.video);
    } else {
      this.reporter.noteSource(source.src);
    }
    this.quality.beginSource();
    this.drm = source.drm ?? null;
    this.isLive = source.isLive ?? true;
    this.durationSeconds = source.durationSeconds;
    this.timelineOffsetSeconds = source.timelineOffsetSeconds;
    if (typeof source.startTimeSeconds === 'number' && source.startTimeSeconds > 0) this.resumeAt = source.startTimeSeconds;
    this.codec = { videoCodec: null, audioCodec: null, errorDetail: null };

    const address = source.src;
    this.subtitleSource = source.subtitles ?? null;
    this.audioControl.setSource(source.audio ?? null);
    if (isDashSource(this.drm, address, source.type)) {
      this.ownSubtitles(false);
      this.subtitles.setSource(null);
      void this.loadWithShaka(address, this.drm, DASH_MIME);
      return;
    }
    const format = detectStreamFormat(address, source.type);
    if (format === 'native') this.setSubtitleSource(source.type ?? null);
    // A title remuxed with another audio track keeps the title's subtitles: the same Matroska
    // session, whose range-proxy address the remux reads from and which must not be stopped.
    else if (format === 'ts' && source.audio && this.subtitleSource) this.setSubtitleSource(null);
    else {
      this.ownSubtitles(false);
      this.subtitles.setSource(null);
    }
    this.nextTakesShaka = format !== 'ts' || knownHlsAddress(address);
    switch (format) {
      case 'ts':
        if (knownHlsAddress(address)) void this.loadWithShaka(address, this.drm, HLS_MIME);
        else void this.playMpegts(address, gen);
        return;
      case 'hls':
        void this.loadWithShaka(address, this.drm, HLS_MIME);
        return;
      case 'native':
        void this.loadWithShaka(address, this.drm, source.type ?? null);
        return;
      default:
        void this.playProbed(address, source.type ?? null, gen);
    }
  }

  private async playProbed(address: string, type: string | null, gen: number): Promise<void> {
    await this.destroyMpegts();
    if (this.stale(gen)) return;
    const format = await probeEngine(address).catch(() => 'hls' as const);
    if (this.stale(gen)) return;
    if (format === 'ts') void this.playMpegts(address, gen);
    else if (format === 'dash') void this.loadWithShaka(address, this.drm, DASH_MIME);
    else if (format === 'native') {
      void this.loadWithShaka(address, this.drm, type);
      this.setSubtitleSource(type);
    } else void this.loadWithShaka(address, this.drm, HLS_MIME);
  }

  /**
   * Whether the subtitle manager shows this title's subtitles. Its tracks are drawn by the
   * webview; shaka-player's own display follows whichever track showed at load and would
   * draw the same cue a second time, so it stays hidden meanwhile.
   */
  private ownSubtitles(owned: boolean): void {
    this.subtitlesOwned = owned;
    this.container.toggleAttribute(OWN_SUBTITLES_ATTR, owned);
  }

  /** Plain files bring their own subtitles: the file's timed text, or the Matroska track source. */
  private setSubtitleSource(type: string | null): void {
    const sub = this.subtitleSource;
    this.ownSubtitles(!!sub);
    if (!sub) {
      this.subtitles.setSource(null);
      return;
    }
    this.subtitles.setSource(sub.sourceUrl ?? null, type, (sub.mkvSession as MkvSubtitleSource | undefined) ?? null);
  }

  // ---- shaka-player --------------------------------------------------------------------

  private async loadWithShaka(address: string, drm: DrmHint | null, mime: string | null): Promise<void> {
    const gen = this.srcGen;
    const load = ++this.loadGen;
    const moved = () => this.stale(gen) || load !== this.loadGen;
    this.clearNoAudioTimer();
    this.destroyPeer();
    await this.destroyMpegts();
    await this.unloading;
    if (moved()) return;
    const { url, authorization } = playerServices().splitUrlCredentials(address);

    const scheme = (drm?.drmScheme ?? '').toLowerCase();
    const clearKeys = !scheme || scheme === 'clearkey' ? parseClearKeys(drm?.licenseKey) : null;
    if (clearKeys && !(await canUseClearKey())) {
      if (!moved()) this.recovery.giveUp(DETAIL_CLEARKEY_UNSUPPORTED);
      return;
    }
    if (moved()) return;

    const { player, video } = this;
    try {
      if (player.getMediaElement() !== video) await player.attach(video, false);
    } catch (e) {
      if (!moved()) this.recovery.handleError(e, { duringLoad: true });
      return;
    }
    if (moved()) return;
    this.overlay.setEnabled(true);
    video.controls = false;
    this.overlay.configure('addSeekBar', true);

    const net = player.getNetworkingEngine();
    net?.clearAllRequestFilters();
    player.configure('drm.clearKeys', clearKeys ?? {});
    if (authorization) {
      // Credentials belong to the played address's origin and to nothing else it refers to.
      const origin = new URL(url).origin;
      net?.registerRequestFilter((_type, request) => {
        if (sameOrigin(request.uris[0], origin)) request.headers['Authorization'] = authorization;
      });
    }
    net?.registerRequestFilter((_type, request) => {
      if (request.uris[0]) this.reporter?.noteRequestUrl(request.uris[0]);
    });

    if (mime && /mpegurl/i.test(mime)) {
      await this.attachPeers(address, drm, mime, moved);
      if (moved()) return;
    }

    checkMonoSource(video, address);
    this.onDemandLike = isOnDemandLike(address);
    this.liveWindowSeconds = 0;
    player.configure({
      manifest: {
        retryParameters: this.onDemandLike ? RETRY_ON_DEMAND : RETRY_LIVE,
        availabilityWindowOverride: NaN,
        hls: { disableClosedCaptionsDetection: true },
      },
      streaming: this.onDemandLike
        ? { segmentPrefetchLimit: 0, startAtSegmentBoundary: false, returnToEndOfLiveWindowWhenOutside: false }
        : { segmentPrefetchLimit: this.defaultPrefetch, startAtSegmentBoundary: true, returnToEndOfLiveWindowWhenOutside: true },
    });

    this.quality.beforeLoad(this.subtitlesOwned);
    this.recovery.beforeLoad();
    holdStartSeeks(video, this.isLive);
    this.loading = true;
    try {
      await player.load(url, this.resumeAt ?? null, mime ?? undefined);
    } catch (e) {
      if (moved()) return;
      this.loading = false;
      if (e === this.lastHandledError) return;
      this.lastHandledError = e;
      this.recovery.handleError(e, { duringLoad: true });
      return;
    } finally {
      if (load === this.loadGen) this.loading = false;
    }
    if (moved()) return;

    this.loaded = this.current;
    const live = player.getManifestType() !== null ? player.isLive() : this.isLive;
    player.configure('streaming.bufferingGoal', live ? BUFFER_GOAL_LIVE_S : BUFFER_GOAL_ON_DEMAND_S);
    if (live) installSeekGuard(video);
    else removeSeekGuard(video);

    this.recovery.loadSucceeded();
    if (this.restoreAudioLanguage) {
      const track = player.getAudioTracks().find((a) => a.language === this.restoreAudioLanguage);
      if (track) player.selectAudioTrack(track);
    }
    this.quality.afterLoad(address, this.subtitlesOwned);
    const v = this.activeVariant();
    this.codec.videoCodec = v?.videoCodec ?? null;
    this.codec.audioCodec = v?.audioCodec ?? null;
    this.noteBitrate();
    this.autoplay(gen);
    this.armNoAudioCheck(gen);
  }

  /** Segments from other viewers when the title's swarm is at hand; a fatal peer failure reloads over HTTP. */
  private async attachPeers(address: string, drm: DrmHint | null, mime: string, moved: () => boolean): Promise<void> {
    let handle: PeerDeliveryHandle | null = null;
    const onFatal = () => {
      if (this.peer === handle) this.peer = null;
      if (this.disposed || this.current !== address) return;
      this.rememberPosition();
      logger.warn(`[nk:player] rebuilding playback without P2P at t=${Math.round(this.video.currentTime)}s`);
      void this.loadWithShaka(address, drm, mime);
    };
    try {
      const S = await loadShaka();
      if (moved()) return;
      handle = await attachPeerDelivery(S, address, { onFatal });
    } catch {
      handle = null;
    }
    if (!handle) return;
    if (moved()) {
      handle.destroy();
      return;
    }
    this.peer = handle;
    handle.bind(this.player);
  }

  // ---- mpegts.js -----------------------------------------------------------------------

  private async destroyMpegts(): Promise<void> {
    const pending = this.mpegtsPending;
    const active = this.mpegts;
    this.mpegts = null;
    this.mpegtsPending = null;
    active?.destroy();
    if (pending) {
      const late = await pending.catch(() => null);
      late?.destroy();
    }
  }

  private async playMpegts(address: string, gen: number): Promise<void> {
    // The library's import and a live stream's request run beside the new engine's set-up,
    // not after it. The request goes once the old engine has let its own stream go (many
    // providers allow one connection per account); a stream with credentials goes through
    // the host loader from its first request and has no head start.
    void loadMpegts().catch(() => {});
    ++this.loadGen;
    this.clearNoAudioTimer();
    this.destroyPeer();
    const destroying = this.destroyMpegts();
    const head = this.isLive && playerServices().splitUrlCredentials(address).authorization === null ? startStreamRequest(address) : null;
    await destroying;
    if (this.stale(gen)) return head?.abort();
    await this.unloading;
    await this.player.detach().catch(() => {});
    if (this.stale(gen)) return head?.abort();
    holdStartSeeks(this.video, false);
    const mounting = mountMpegtsPlayer({
      video: this.video,
      url: address,
      headStart: head,
      isLive: this.isLive,
      durationSeconds: this.durationSeconds,
      timelineOffsetSeconds: this.timelineOffsetSeconds,
      onMediaInfo: (info) => {
        if (this.stale(gen)) return;
        if (info.videoCodec) this.codec.videoCodec = info.videoCodec;
        if (info.audioCodec) this.codec.audioCodec = info.audioCodec;
      },
      onError: (text) => {
        if (this.stale(gen)) return;
        this.mpegts = null;
        this.codec.errorDetail = text;
        void this.hlsFallback(address, text, gen);
      },
    });
    this.mpegtsPending = mounting;
    let instance: MpegtsInstance | null;
    try {
      instance = await mounting;
    } catch (e) {
      instance = null;
      head?.abort();
      logger.warn('[nk:player] mpegts.js failed to load:', e);
    }
    if (this.mpegtsPending === mounting) this.mpegtsPending = null;
    if (this.stale(gen)) {
      instance?.destroy();
      return;
    }
    if (!instance) {
      void this.loadWithShaka(address, this.drm, HLS_MIME);
      return;
    }
    this.mpegts = instance;
    this.loaded = this.current;
    if (this.isLive) {
      this.overlay.setEnabled(true);
      this.video.controls = false;
    } else {
      this.overlay.setEnabled(false);
      this.video.controls = true;
    }
    this.overlay.configure('addSeekBar', false);
    this.autoplay(gen);
  }

  private async hlsFallback(address: string, text: string, gen: number): Promise<void> {
    if (await tsServesHls(address, () => !this.stale(gen))) {
      logger.warn('[nk:player] .ts source served an HLS playlist - switching to shaka:', address);
      void this.loadWithShaka(address, this.drm, HLS_MIME);
      return;
    }
    if (!this.stale(gen)) this.recovery.giveUp(text);
  }

  // ---- playing -------------------------------------------------------------------------

  private tryPlay(label: string): Promise<void> {
    return this.video.play().catch((e: unknown) => {
      const err = e as { name?: string; message?: string };
      logger.warn(`[nk:player] ${label} play() rejected`, err?.name, err?.message);
    });
  }

  private autoplay(gen: number): void {
    if (!this.playRequested || this.stale(gen)) return;
    const video = this.video;
    if (!video.paused) return;
    void this.tryPlay('post-load').then(() => {
      if (!video.paused || this.stale(gen)) return;
      const onCanPlay = () => {
        clearTimeout(drop);
        if (this.playRequested && !this.stale(gen) && video.paused) void this.tryPlay('canplay');
      };
      const drop = setTimeout(() => video.removeEventListener('canplay', onCanPlay), CANPLAY_RETRY_MS);
      video.addEventListener('canplay', onCanPlay, { once: true });
    });
  }

  private clearNoAudioTimer(): void {
    if (this.noAudioTimer !== null) clearTimeout(this.noAudioTimer);
    this.noAudioTimer = null;
  }

  private armNoAudioCheck(gen: number): void {
    this.clearNoAudioTimer();
    const video = this.video as HTMLVideoElement & DecodedCounts;
    const from = video.currentTime;
    this.noAudioTimer = setTimeout(() => {
      this.noAudioTimer = null;
      if (this.stale(gen) || video.paused || video.muted) return;
      const audio = video.webkitAudioDecodedByteCount;
      const picture = video.webkitVideoDecodedByteCount;
      if (typeof audio !== 'number' || typeof picture !== 'number') return;
      if (video.currentTime - from >= NO_AUDIO_MIN_ADVANCE_S && audio === 0 && picture > 0) {
        logger.warn('[nk:player] the picture plays but no audio has decoded - the title has no sound track');
        toastWarn(t('player.noAudio'), { duration: NO_AUDIO_TOAST_MS });
      }
    }, NO_AUDIO_CHECK_MS);
  }

  controlFacts() {
    return {
      current: () => this.current !== null,
      live: () => (this.player.getManifestType() !== null ? this.player.isLive() : this.isLive),
      played: () => this.hasPlayed,
    };
  }

  // ---- the handle ----------------------------------------------------------------------

  play(): Promise<void> {
    this.playRequested = true;
    this.video.autoplay = true;
    return this.video.play();
  }

  pause(): void {
    this.playRequested = false;
    this.video.autoplay = false;
    this.video.pause();
  }

  paused(): boolean {
    return this.video.paused ?? true;
  }

  muted(value?: boolean): boolean | void {
    if (value === undefined) return this.video.muted;
    this.video.muted = value;
  }

  reset(reason?: string): void {
    this.current = null;
    this.srcGen++;
    this.loadGen++;
    this.clearNoAudioTimer();
    this.quality.stopTicker();
    this.recovery.stopRetryLoop();
    if (reason) this.reporter?.fail(reason);
    else this.reporter?.end();
    this.reporter = null;
    this.subtitles.detach();
    this.destroyPeer();
    this.audioControl.setSource(null);
    void this.destroyMpegts();
    // shaka's unload prepares a media source for its next load unless told not to; for an
    // MPEG-TS source mpegts.js brings its own, and the one prepared would only be taken off
    // the element again before the stream's first request. The source set right after the
    // reset, in the same turn, decides.
    this.nextTakesShaka = true;
    this.unloading = Promise.resolve()
      .then(() => this.player.unload(this.nextTakesShaka))
      .catch(() => {});
  }

  async dispose(): Promise<void> {
    if (this.disposed) return;
    const address = this.current;
    if (address && playerServices().isSignedPlayUrl(address)) playerServices().releasePlayUrl(address);
    this.disposed = true;
    this.current = null;
    this.srcGen++;
    this.clearNoAudioTimer();
    this.quality.stopTicker();
    document.removeEventListener('fullscreenchange', this.onFullscreenChange);
    this.recovery.stopRetryLoop();
    this.reporter?.end();
    this.reporter = null;
    this.subtitles.detach();
    this.unrouteText();
    this.unplaceCues();
    this.audioControl.destroy();
    this.detachMono?.();
    this.detachMono = null;
    this.unbindControls?.();
    this.unbindControls = null;
    this.destroyPeer();
    // A media pipeline stuck in WebKitGTK can keep an engine's teardown from ever settling;
    // the placeholder comes back regardless, or the next mount would wait for ever.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, DISPOSE_LIMIT_MS)));
    try {
      await Promise.race([(async () => {
        await this.destroyMpegts();
        await this.overlay.destroy();
      })(), limit]);
    } catch {
      // the placeholder goes back either way
    } finally {
      clearTimeout(timer);
      this.container.replaceWith(this.placeholder);
    }
  }

  duration(): number {
    const d = this.video.duration;
    return Number.isFinite(d) ? d : 0;
  }

  currentTime(seconds?: number): number {
    if (seconds === undefined) return this.video.currentTime;
    this.video.currentTime = seconds;
    return seconds;
  }

  on(name: string, listener: PlayerListener): void {
    this.video.addEventListener(name, listener);
  }

  off(name: string, listener: PlayerListener): void {
    this.video.removeEventListener(name, listener);
  }

  one(name: string, listener: PlayerListener): void {
    this.video.addEventListener(name, listener, { once: true });
  }

  el(): HTMLElement {
    return this.container;
  }

  error(): MediaError | null {
    return this.video.error;
  }

  requestFullscreen(): void {
    if (document.fullscreenElement) return;
    const toggle = this.container.querySelector<HTMLElement>('.shaka-fullscreen-button');
    if (toggle) toggle.click();
    else void this.container.requestFullscreen?.().catch(() => {});
  }

  codecInfo(): CodecInfo {
    return { ...this.codec };
  }

  getMediaElement(): HTMLVideoElement {
    return this.video;
  }

  manifestLoaded(): boolean {
    return this.player.getManifestType() !== null;
  }

  bufferedVideoEnd(): number | null {
    const ranges = this.player.getBufferedInfo().video;
    return ranges.length ? ranges[ranges.length - 1].end : null;
  }

  subtitleDelay(delta: number): number | null {
    return this.subtitles.nudgeDelay(delta);
  }

  setAudioTracks(source: AudioTrackSource | null): void {
    if (this.disposed || this.current === null) return;
    this.audioControl.setSource(source);
  }
}

function cleanPoster(address: string): string {
  return address.replace(/["\\]/g, '');
}

async function mountShakaPlayer(placeholder: HTMLElement, options: PlayerOptions): Promise<EmbeddedPlayer> {
  const S = await loadShaka();
  S.polyfill.installAll();
  keepInitSegmentAcrossAbort();
  if (!S.Player.isBrowserSupported()) throw new Error('[nk:player] Shaka mount: browser unsupported (no MediaSource/EME)');
  if (!placeholder.parentNode) throw new Error('[nk:player] Shaka mount: videoEl has no parent');

  const container = document.createElement('div');
  for (const attr of Array.from(placeholder.attributes)) container.setAttribute(attr.name, attr.value);
  Object.assign(container.style, { width: '100%', height: '100%', position: 'relative' });
  const video = document.createElement('video');
  video.playsInline = true;
  video.controls = false;
  video.autoplay = options.autoplay === true;
  Object.assign(video.style, { width: '100%', height: '100%' });
  // Before the overlay's seek bar first asks for the seek range, or a file's duration is lost.
  guardSeekableUntilMetadata(video);
  if (options.poster) {
    const poster = cleanPoster(options.poster);
    video.poster = poster;
    container.style.background = `linear-gradient(rgba(0,0,0,.62), rgba(0,0,0,.62)), url("${poster}") center / cover no-repeat, #000`;
  }
  container.appendChild(video);
  placeholder.replaceWith(container);

  let player: ShakaPlayer | null = null;
  let overlay: ShakaOverlay | null = null;
  try {
    player = new S.Player();
    await player.attach(video, false);
    player.configure({
      abr: { enabled: true, restrictToElementSize: false, restrictToScreenSize: false },
      manifest: { retryParameters: RETRY_ON_DEMAND },
      streaming: { retryParameters: RETRY_STREAMING },
      textDisplayer: { positionArea: TEXT_AREA_BOTTOM_CENTER },
    });
    registerPlayerElements(S);
    setContainerActions(container, options);
    overlay = new S.ui.Overlay(player, container, video);
    overlay.configure(overlayConfig(options, currentOverlayFacts()));
    overlay.getControls()?.getLocalization()?.changeLocale([getActiveLocale()]);
  } catch (e) {
    await overlay?.destroy().catch(() => {});
    await player?.destroy().catch(() => {});
    container.replaceWith(placeholder);
    throw e;
  }
  const handle = new EmbeddedPlayer(player, overlay, container, video, placeholder, () => new S.util.FakeEvent('textchanged') as unknown as Event);
  const unbind = bindPlayerControls(container, video, options, handle.controlFacts());
  const unlabel = localizeRateLabels(container);
  handle.unbindControls = () => {
    unbind();
    unlabel();
  };
  return handle;
}

export async function mountEmbeddedPlayer(placeholder: HTMLElement, options: PlayerOptions = {}): Promise<MountedPlayer> {
  await Promise.race([
    playerServices().flushPlayReleases().catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, RELEASE_WAIT_MS)),
  ]);
  const handle = await mountShakaPlayer(placeholder, options);
  handle.detachMono = attachMonoDownmix(handle);
  return { kind: 'embedded', backend: 'shaka', handle };
}
