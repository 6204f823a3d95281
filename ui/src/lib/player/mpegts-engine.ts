/**
 * Raw MPEG-TS streams (live channels ending ".ts", the local transcoder's and remuxer's
 * streams) play through mpegts.js, which transmuxes them into the same video element's media
 * source. Two corrections for on-demand remuxed streams live here: the timeline offset, which
 * makes a stream that starts in the middle of a title show the title's own times, and the
 * duration override, which gives the media source the title's full length.
 */
import { isDesktopShell } from '../desktop/index';
import { logger } from '../shell/index';
import { hostStreamLoaderClass, pageStreamLoaderClass, type StreamHeadStart } from './host-loader';
import { loadMpegts, type Mpegts } from './modules';
import { playerServices } from '../base/index';
import { pageLeaving, watchPageLeaving } from './page-leaving';

export const OFFSET_POLL_MS = 25;
export const OFFSET_POLLS = 200;
export const DURATION_POLL_MS = 300;
export const DURATION_POLLS = 20;
const DURATION_TOLERANCE_S = 1;
export const LEAVING_GRACE_MS = 1_500;

export interface MpegtsMediaInfo {
  videoCodec?: string;
  audioCodec?: string;
}

export interface MpegtsMountArgs {
  video: HTMLVideoElement;
  url: string;
  isLive: boolean;
  onError: (text: string) => void;
  onMediaInfo: (info: MpegtsMediaInfo) => void;
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
  /** The stream's request, made before the engine was ready for it; its first open takes it. */
  headStart?: StreamHeadStart | null;
}

export interface MpegtsInstance {
  destroy(): void;
}

type MpegtsPlayer = ReturnType<Mpegts['createPlayer']>;

// How this version of mpegts.js keeps its media source: the player's engine owns the media
// source controller. Nothing public exposes it.
function mediaSourceOf(player: MpegtsPlayer | null): MediaSource | null {
  const engine = (player as unknown as { _player_engine?: { _mse_controller?: { _mediaSource?: MediaSource } } } | null)
    ?._player_engine;
  return engine?._mse_controller?._mediaSource ?? null;
}

interface TransmuxerInternals {
  _emitter: { emit(...a: unknown[]): unknown } | null;
}

function transmuxerOf(player: MpegtsPlayer | null): TransmuxerInternals | null {
  const engine = (player as unknown as { _player_engine?: { _transmuxer?: TransmuxerInternals | null } } | null)
    ?._player_engine;
  return engine?._transmuxer ?? null;
}

// The transmuxer hands every segment, error and media note on from a microtask of its own,
// and its destroy drops the emitter those microtasks call. A player torn down from an earlier
// microtask of the same turn (a source change, the fall-back after an error) would leave
// each one to throw on the missing emitter, an unhandled rejection of the page. What comes
// after the destroy has nowhere to go: it is dropped.
function dropLateEvents(transmuxer: TransmuxerInternals | null): void {
  if (transmuxer && transmuxer._emitter === null) transmuxer._emitter = { emit: () => false };
}

interface TrackInternals {
  samples?: { dts: number }[];
}

interface RemuxerInternals {
  _dtsBase: number;
  _calculateDtsBase(audio: TrackInternals | null, video: TrackInternals | null): void;
}

interface ControllerInternals {
  _remuxer: RemuxerInternals | null;
  _setupTSDemuxerRemuxer(probe: unknown): void;
}

interface EngineInternals {
  load(): void;
  _transmuxer?: { _controller?: ControllerInternals | null } | null;
}

/**
 * The time a live timeline starts from: the first picture's, where the stream has pictures.
 * mpegts.js starts it from the earlier of the first audio and the first picture. A stream
 * joined at an arbitrary packet often brings audio from a tenth of a second or two before its
 * first picture; the element's buffered range (where both tracks are) then begins at the
 * picture, away from the playhead at 0, and WebKitGTK waits there with the metadata for ever,
 * buffering on. A seek over that gap is no cure: mpegts.js takes WebKitGTK for Safari and
 * turns any seek into the first second back to 0.1 s, and a seek before the first frame now
 * and then leaves WebKitGTK seeking for good. From the picture on there is no gap; the audio
 * before it the remuxer drops as it drops any before the timeline's start.
 */
function liveTimelineBase(library: number, video: TrackInternals | null): number {
  const first = video?.samples?.[0]?.dts;
  return typeof first === 'number' && Number.isFinite(first) ? first : library;
}

function startTimelineAtPicture(remuxer: RemuxerInternals): void {
  const calculate = remuxer._calculateDtsBase;
  remuxer._calculateDtsBase = function (audio, video) {
    calculate.call(this, audio, video);
    this._dtsBase = liveTimelineBase(this._dtsBase, video);
  };
}

/**
 * The remuxer is made with the stream's first bytes and sets the timeline from the same
 * bytes, so the change goes in where it is made: in the transmuxing controller the engine's
 * load makes (at once, or when the media source opens), before any byte has come.
 */
function alignLiveTimeline(player: MpegtsPlayer): void {
  const engine = (player as unknown as { _player_engine?: EngineInternals })._player_engine;
  if (!engine || typeof engine.load !== 'function') return;
  const load = engine.load;
  engine.load = function () {
    load.call(this);
    const controller = this._transmuxer?._controller;
    if (!controller || typeof controller._setupTSDemuxerRemuxer !== 'function') return;
    const setup = controller._setupTSDemuxerRemuxer;
    controller._setupTSDemuxerRemuxer = function (probe) {
      setup.call(this, probe);
      if (this._remuxer && typeof this._remuxer._calculateDtsBase === 'function') startTimelineAtPicture(this._remuxer);
    };
  };
}

function timestampOffsetAccessor(sb: SourceBuffer): PropertyDescriptor | undefined {
  for (let p: object | null = Object.getPrototypeOf(sb); p; p = Object.getPrototypeOf(p)) {
    const d = Object.getOwnPropertyDescriptor(p, 'timestampOffset');
    if (d) return d;
  }
  return undefined;
}

/**
 * Media that mpegts.js places at t lands at t + offset: the buffer's timestampOffset reads as
 * the real value minus the offset and stores what is written plus the offset.
 */
export function shiftSourceBuffer(sb: SourceBuffer, offset: number): void {
  const d = timestampOffsetAccessor(sb);
  if (!d?.get || !d.set) return;
  const get = d.get;
  const set = d.set;
  Object.defineProperty(sb, 'timestampOffset', {
    configurable: true,
    get: () => (get.call(sb) as number) - offset,
    set: (v: number) => set.call(sb, v + offset),
  });
  set.call(sb, offset);
}

function finitePositive(v: number | undefined): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0;
}

function isLoopbackHost(address: string): boolean {
  try {
    const host = new URL(address).hostname;
    return host === '127.0.0.1' || host === 'localhost';
  } catch {
    return false;
  }
}

export async function mountMpegtsPlayer(args: MpegtsMountArgs): Promise<MpegtsInstance | null> {
  const mpegts = await loadMpegts();
  const head = args.headStart ?? null;
  if (!mpegts.isSupported()) {
    logger.warn('[nk:player] mpegts.js unsupported in this WebView');
    head?.abort();
    return null;
  }
  watchPageLeaving();
  const { video, isLive } = args;
  const { url, authorization } = playerServices().splitUrlCredentials(args.url);
  const HostLoader = hostStreamLoaderClass(mpegts);
  const onDemand = !isLive;

  let destroyed = false;
  let player: MpegtsPlayer | null = null;
  let retried = false;
  let offsetTimer: ReturnType<typeof setInterval> | null = null;
  let durationTimer: ReturnType<typeof setInterval> | null = null;

  const stopTimers = () => {
    if (offsetTimer !== null) clearInterval(offsetTimer);
    if (durationTimer !== null) clearInterval(durationTimer);
    offsetTimer = durationTimer = null;
  };

  const teardown = () => {
    stopTimers();
    const p = player;
    player = null;
    if (!p) return;
    const transmuxer = transmuxerOf(p);
    for (const step of [() => p.unload(), () => p.detachMediaElement(), () => p.destroy()]) {
      try {
        step();
      } catch {
        // each step on its own: a failed unload must not keep the element attached
      }
    }
    dropLateEvents(transmuxer);
  };

  const startTimelineOffset = () => {
    const offset = args.timelineOffsetSeconds;
    if (!onDemand || !finitePositive(offset)) return;
    let polls = 0;
    offsetTimer = setInterval(() => {
      if (destroyed) return stopTimers();
      const ms = mediaSourceOf(player);
      if (!ms) {
        if (++polls > OFFSET_POLLS) {
          logger.warn('[nk:player] timeline offset wrap gave up: mpegts.js internals not found after retry budget', polls);
          if (offsetTimer !== null) clearInterval(offsetTimer);
          offsetTimer = null;
        }
        return;
      }
      if (offsetTimer !== null) clearInterval(offsetTimer);
      offsetTimer = null;
      const add = ms.addSourceBuffer.bind(ms);
      ms.addSourceBuffer = (type: string) => {
        const sb = add(type);
        shiftSourceBuffer(sb, offset);
        return sb;
      };
    }, OFFSET_POLL_MS);
  };

  const startDurationOverride = () => {
    const span = args.durationSeconds;
    if (!onDemand || !finitePositive(span)) return;
    if (durationTimer !== null) clearInterval(durationTimer);
    let polls = 0;
    const stop = () => {
      if (durationTimer !== null) clearInterval(durationTimer);
      durationTimer = null;
    };
    durationTimer = setInterval(() => {
      if (destroyed) return stop();
      if (++polls > DURATION_POLLS) {
        logger.warn('[nk:player] duration override gave up: mpegts.js internals not found after retry budget', polls, span);
        return stop();
      }
      const ms = mediaSourceOf(player);
      if (!ms) return;
      if (Number.isFinite(ms.duration) && ms.duration >= span - DURATION_TOLERANCE_S) return stop();
      if (ms.readyState !== 'open' || Array.from(ms.sourceBuffers).some((sb) => sb.updating)) return;
      try {
        ms.duration = span;
      } catch {
        // the next media-information event tries again
      }
      stop();
    }, DURATION_POLL_MS);
  };

  const create = (withHostLoader: boolean) => {
    const config: Record<string, unknown> = {};
    if (withHostLoader) config.customLoader = HostLoader;
    else if (head) config.customLoader = pageStreamLoaderClass(mpegts, head);
    if (authorization) config.headers = { Authorization: authorization };
    if (onDemand && isLoopbackHost(url)) config.lazyLoad = false;
    const source: Record<string, unknown> = { type: 'mpegts', isLive, url };
    if (onDemand && finitePositive(args.durationSeconds)) source.duration = Math.round(args.durationSeconds * 1000);
    const p = mpegts.createPlayer(source as { type: string }, Object.keys(config).length ? config : undefined);
    player = p;

    let sawMedia = false;
    p.on(mpegts.Events.MEDIA_INFO, (info: MpegtsMediaInfo) => {
      if (destroyed || player !== p) return;
      sawMedia = true;
      if (info?.videoCodec || info?.audioCodec) args.onMediaInfo({ videoCodec: info.videoCodec, audioCodec: info.audioCodec });
      startDurationOverride();
    });
    // mpegts.js waits for more than three packets' worth of bytes before it decides what a
    // stream is; an answer that ends sooner (a short HLS playlist behind a ".ts" address)
    // would leave it waiting without a word.
    p.on(mpegts.Events.LOADING_COMPLETE, () => {
      if (destroyed || player !== p || sawMedia) return;
      const text = `${mpegts.ErrorDetails.MEDIA_FORMAT_UNSUPPORTED}: the stream ended before any media`;
      logger.warn('[nk:player] mpegts fatal error:', mpegts.ErrorTypes.MEDIA_ERROR, text);
      teardown();
      args.onError(text);
    });
    const failed = (kind: string, detail: string, info?: { msg?: string }) => {
      if (destroyed || player !== p) return;
      if (kind === mpegts.ErrorTypes.NETWORK_ERROR && isDesktopShell() && !retried) {
        retried = true;
        logger.warn('[nk:player] mpegts network error, retrying through the host HTTP loader:', detail, info?.msg ?? '');
        teardown();
        create(true);
        return;
      }
      const text = info?.msg ? `${detail}: ${info.msg}` : detail || kind;
      logger.warn('[nk:player] mpegts fatal error:', kind, text);
      teardown();
      args.onError(text);
    };
    p.on(mpegts.Events.ERROR, (kind: string, detail: string, info?: { msg?: string }) => {
      if (destroyed || player !== p) return;
      // A page that is navigating away has had its loads stopped under it; it is gone before
      // this wait ends, and one that stays after all handles the failure then.
      if (kind === mpegts.ErrorTypes.NETWORK_ERROR && pageLeaving()) {
        setTimeout(() => failed(kind, detail, info), LEAVING_GRACE_MS);
        return;
      }
      failed(kind, detail, info);
    });

    if (isLive) alignLiveTimeline(p);
    p.attachMediaElement(video);
    startTimelineOffset();
    p.load();
    try {
      const played = p.play();
      if (played && typeof (played as Promise<void>).catch === 'function') (played as Promise<void>).catch(() => {});
    } catch {
      // a refused play is the embedded player's autoplay concern
    }
  };

  // Credentials inside the desktop program go through the host loader from the first
  // request, so they never meet the page's cross-origin rules; that counts as the retry.
  const hostFirst = isDesktopShell() && authorization !== null;
  retried = hostFirst;
  if (hostFirst) head?.abort();
  create(hostFirst);

  return {
    destroy() {
      destroyed = true;
      teardown();
      head?.abort();
    },
  };
}
