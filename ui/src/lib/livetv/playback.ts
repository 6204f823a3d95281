/**
 * Playing a live channel and keeping it playing: `tune` turns a channel into a running
 * stream (address, the transcoder when the audio needs it, the one player, the tune
 * context), and the recovery around it notices a start that never comes, a stall, a frozen
 * picture, a picture that never decodes, silent audio and the player's own give-up, and
 * answers with bounded re-tunes, the switch to the transcoder and back, or the failure panel.
 *
 * Every asynchronous step re-checks the tune token and every timer the start counter, so
 * only the newest tune acts. The counters per channel bound the automatic loops: a user
 * tune resets them, automatic re-tunes keep them.
 */
import type { LiveChannelRow } from '../catalogue/index';
import {
  CONNECTION_LIMIT_EVENT,
  DETAIL_CONNECTION_LIMIT,
  PLAY_TOKEN_EXPIRED_EVENT,
  denialFromErrorText,
  denialVerdict,
  startIsProgressing,
  type PlayerHandle,
} from '../player/index';
import type { LiveDeps, LiveTuneContext, PanelButton, RetuneTrigger, TuneReason } from './context';
import { TUNING, isConnectionLimit, isHalted, tunesAgainOnline } from './tune-phase';
import {
  chooseDecodeRecovery,
  classifyStartFailure,
  isHevcNameHint,
  isLiveAudioFamily,
  liveAudioFamilyLabel,
  mostFramesDropped,
  refusedAudioCodec,
  type StartFailureVerdict,
} from './verdict';

export const START_TIMEOUT_MS = 12_000;
export const START_EXTENSIONS = 2;
export const SENTINEL_MS = 30_000;
export const HEALTHY_MS = 30_000;
export const RETUNE_STEP_MS = 2_000;
export const GIVE_UP_RETRY_MS = [15_000, 30_000] as const;
export const REMOUNT_AFTER_ERROR_MS = 1_500;
export const CONNECTION_LIMIT_WAIT_MS = 4_000;
export const TOKEN_REOPEN_SPACING_MS = 300_000;
export const HEARTBEAT_MS = 5_000;
export const FRAME_CHECK_MS = 4_000;
export const DEAD_AUDIO_MS = 5_000;
export const PAUSE_RELEASE_MS = 20_000;
export const RECENT_AFTER_MS = 10_000;
export const PLAY_REARM_LIMIT_MS = 20_000;
export const AUTO_DIAGNOSTIC_SPACING_MS = 30_000;
const DIAGNOSTIC_TOAST_MS = 8_000;
const PAUSE_GUARD_MS = 500;
const STALLS_BEFORE_DIRECT = 2;
const FREEZES_BEFORE_FAILURE = 3;
const HLS_MIME = 'application/x-mpegURL';
const TS_MIME = 'video/mp2t';

type Timer = ReturnType<typeof setTimeout>;

interface ChannelCounters {
  retunes: number;
  freezes: number;
  giveUpRetries: number;
  relatch: number;
  /** When the stream diagnostic last ran for the channel by itself. */
  lastDiagnostic: number;
  /** A bare 403 of the operator's host has had its one token renewal. */
  forbiddenRenewed: boolean;
}

interface FailureOptions {
  reason?: string;
  reasonParams?: Record<string, string | number>;
  title?: string;
  noRetry?: boolean;
  decodeFailure?: boolean;
}

/** What a refused play() said, for the log: its name and message. */
/**
 * A play() refused because the source was replaced under it (the engine attaching its media
 * source, or attaching a new one after a network error) is asked again once the new source
 * has its metadata. Waiting for "canplay" instead can wait for ever: a paused element on a
 * media source may stay at HAVE_METADATA with its whole buffer loaded until it is played.
 * At most `left` times, for as long as `current` holds.
 */
export function playAfterAbort(player: Pick<PlayerHandle, 'play' | 'getMediaElement'>, e: unknown, current: () => boolean, log: { info(...a: unknown[]): void }, left = 3): void {
  if ((e as { name?: unknown } | null)?.name !== 'AbortError' || left <= 0 || !current()) return;
  const media = player.getMediaElement();
  const again = () => {
    if (!current() || !media.paused) return;
    player.play().catch((e2: unknown) => {
      log.info('[nk:livetv] play() after a replaced source rejected', rejection(e2));
      playAfterAbort(player, e2, current, log, left - 1);
    });
  };
  if (media.readyState >= 1) queueMicrotask(again);
  else media.addEventListener('loadedmetadata', again, { once: true });
}

function rejection(e: unknown): string {
  const err = e as { name?: unknown; message?: unknown } | null;
  return err && typeof err === 'object' ? `${String(err.name ?? 'Error')}: ${String(err.message ?? '')}` : String(e);
}

function isHlsAddress(url: string): boolean {
  return /\.m3u8?(\?.*)?$/i.test(url);
}

/** The address a network give-up detail names ("shaka:network:{code} [address, status, ...]"). */
function refusedAddress(detail: string): string | null {
  const m = /^shaka:network:\d+ (.+)$/s.exec(detail);
  if (!m) return null;
  try {
    const data = JSON.parse(m[1]) as unknown;
    return Array.isArray(data) && typeof data[0] === 'string' ? data[0] : null;
  } catch {
    return null;
  }
}

function serviceUnavailable(detail: string): boolean {
  return /^shaka:network:100[23]\b/.test(detail) || /^shaka:network:1001 \["(?:[^"\\]|\\.)*",(?:502|503|504),/.test(detail);
}

interface FrameCounts {
  total: number | null;
  dropped: number;
}

function frameCounts(video: HTMLVideoElement): FrameCounts {
  const q = typeof video.getVideoPlaybackQuality === 'function' ? video.getVideoPlaybackQuality() : null;
  if (q && typeof q.totalVideoFrames === 'number') return { total: q.totalVideoFrames, dropped: q.droppedVideoFrames ?? 0 };
  const decoded = (video as { webkitDecodedFrameCount?: number }).webkitDecodedFrameCount;
  const dropped = (video as { webkitDroppedFrameCount?: number }).webkitDroppedFrameCount ?? 0;
  return { total: typeof decoded === 'number' ? decoded : null, dropped };
}

export class LivePlayback {
  ctx: LiveTuneContext | null = null;
  player: PlayerHandle | null = null;
  /** Incremented by every tune; an asynchronous step that finds it changed stops. */
  tuneToken = 0;
  /** Incremented by every new context; timers compare it. */
  startCounter = 0;
  pauseGuardUntil = 0;

  readonly fixRequests = new Set<number>();
  readonly transcoderOff = new Set<number>();
  readonly autoFixTried = new Set<number>();
  readonly transcoderStalls = new Map<number, number>();
  private readonly counters = new Map<number, ChannelCounters>();

  private liveUi: boolean | null = null;
  private mountChain: Promise<unknown> = Promise.resolve();
  private startTimer: Timer | null = null;
  private sentinel: Timer | null = null;
  private healthy: Timer | null = null;
  private frameTimer: Timer | null = null;
  private deadAudioTimer: Timer | null = null;
  private pauseTimer: Timer | null = null;
  private rearmTimer: Timer | null = null;
  private rearmCancel: (() => void) | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private heartbeatTicks = 0;
  private lastBeat: { seq: number; t: number } | null = null;
  private stuckTicks = 0;
  private deadAudioFired = -1;
  private lastTokenReopen = -Infinity;
  private failurePanelSeq: number | null = null;
  /** Kind of the panel shown: "unknown", "hevc-likely", "known" or a verdict kind. */
  failurePanelKind = 'unknown';
  private paused: { live: boolean; at: number } | null = null;
  /**
   * Set by the replay: takes a released live channel back up as a replay from where it was
   * paused when that is the resume decision (true), else leaves it to a fresh tune.
   */
  resumeFromRelease: ((ctx: LiveTuneContext, pausedAt: number) => boolean) | null = null;

  constructor(private readonly deps: LiveDeps) {}

  private get log() {
    return this.deps.log;
  }

  private now(): number {
    return Date.now();
  }

  private count(id: number): ChannelCounters {
    let c = this.counters.get(id);
    if (!c) {
      c = { retunes: 0, freezes: 0, giveUpRetries: 0, relatch: 0, lastDiagnostic: -Infinity, forbiddenRenewed: false };
      this.counters.set(id, c);
    }
    return c;
  }

  countersOf(id: number): Readonly<ChannelCounters> {
    return this.count(id);
  }

  private isCurrent(ctx: LiveTuneContext): boolean {
    return this.ctx === ctx && ctx.seq === this.startCounter;
  }

  // ---- tune ----------------------------------------------------------------------------

  async tune(id: number, name: string, reason: TuneReason = 'user'): Promise<void> {
    const { view } = this.deps;
    this.cancelPlayRearm();
    if (reason === 'user' && !this.deps.online()) {
      view.setOffline(true);
      view.toast({ variant: 'error', title: 'stream.offline.title', description: 'livetv.offlineBody' });
      return;
    }
    this.log.info('[nk:livetv] tune', { streamId: id, name, reason });
    if (reason === 'user' || reason === 'reconnect') {
      this.counters.delete(id);
      this.autoFixTried.delete(id);
    }
    const channel = this.deps.channel(id);
    if (!channel || channel.unresolved) {
      void this.deps.transcoder.unregisterTranscode();
      view.toast({ variant: 'error', title: 'stream.error.cantPlay', titleParams: { channel: name || `#${id}` }, description: 'stream.error.checkConnection' });
      return;
    }
    view.removeFailurePanel();
    this.failurePanelSeq = null;
    this.stopTimers();
    this.pauseGuardUntil = this.now() + PAUSE_GUARD_MS;
    const token = ++this.tuneToken;
    this.deps.onTune?.(channel);
    this.deps.holdDownloads(20);

    // A first tune mounts the player while the address is asked for: neither needs the
    // other, and the mount is the larger part of a first start. A radio start keeps its
    // order, its card before the player.
    if (!this.player && !channel.isRadio && !this.deps.audioOnly(channel)) void this.mountLivePlayer(true);
    const source = await this.deps.resolveSource(channel);
    if (token !== this.tuneToken) return;
    if (!source || !/^https?:\/\//i.test(source.url)) {
      void this.deps.transcoder.unregisterTranscode();
      const scheme = source?.url.includes('://') ? source.url.split('://')[0].toLowerCase() : '';
      if (scheme) view.toast({ variant: 'error', title: 'stream.error.schemeUnsupported', titleParams: { scheme } });
      else view.toast({ variant: 'error', title: 'stream.error.cantPlay', titleParams: { channel: channel.name }, description: 'stream.error.checkConnection' });
      return;
    }

    view.closeMoreMenu();
    view.showTuning(channel);
    view.headerState('tuning');
    view.liveBadge(false);
    if (channel.isRadio || this.deps.audioOnly(channel)) {
      this.log.info('[nk:livetv] starting in audio-only (radio) mode', { trigger: channel.isRadio ? 'playlist-radio-flag' : 'manual-audio-only' });
      view.enterRadio(channel, channel.isRadio === true);
    } else {
      view.leaveRadio();
    }

    let src = source.url;
    let mime = HLS_MIME;
    let sessionId: string | null = null;
    if (this.useTranscoderFor(id, src)) {
      this.fixRequests.delete(id);
      const reg = await this.deps.transcoder.registerTranscode(src, this.deps.userAgent(channel));
      if (token !== this.tuneToken) {
        if (reg) void this.deps.transcoder.unregisterTranscode(reg.sessionId);
        return;
      }
      if (reg) {
        src = reg.localUrl;
        mime = TS_MIME;
        sessionId = reg.sessionId;
      } else {
        this.transcoderOff.add(id);
        void this.deps.transcoder.unregisterTranscode();
      }
    } else {
      this.fixRequests.delete(id);
      void this.deps.transcoder.unregisterTranscode();
    }

    const player = await this.mountLivePlayer(true);
    if (token !== this.tuneToken) return;
    if (!player) {
      this.log.warn('[nk:livetv] the player could not be created - nothing to play into');
      view.hideOverlay();
      view.toast({ variant: 'error', title: 'stream.error.cantPlay', titleParams: { channel: channel.name }, description: 'stream.error.checkConnection' });
      return;
    }

    const ctx: LiveTuneContext = {
      streamId: id,
      name: channel.name,
      src,
      sourceUrl: source.url,
      tunedAt: this.now(),
      seq: ++this.startCounter,
      retried: false,
      started: false,
      phase: TUNING,
      nativeFallbackTried: false,
      mime,
      isLive: true,
      audioProxied: sessionId !== null,
      audioProxySessionId: sessionId,
      signed: source.signed,
    };
    this.releaseReplaced(this.ctx, source.url);
    this.ctx = ctx;
    view.hideBuffering();
    this.clear('sentinel');
    try {
      player.reset();
      player.src({
        src,
        type: mime,
        isLive: true,
        drm: sessionId ? null : { manifestType: channel.manifestType, drmScheme: channel.drmScheme, licenseKey: channel.licenseKey },
        fallbackSrc: sessionId ? null : (source.fallbackUrl ?? null),
      });
    } catch (e) {
      this.log.warn('[nk:livetv] player.src() threw on mount - escalating', e);
      this.handleStartFailure(ctx);
      return;
    }
    this.armStartTimeout(ctx, START_EXTENSIONS, null, true);
    this.playWithRearm(player, ctx);
    this.deps.publishPresence(channel);
  }

  private playWithRearm(player: PlayerHandle, ctx: LiveTuneContext): void {
    let p: Promise<void>;
    try {
      p = player.play();
    } catch (e) {
      p = Promise.reject(e);
    }
    p.catch((e: unknown) => {
      if (!this.isCurrent(ctx)) return;
      this.log.info('[nk:livetv] initial play() rejected - re-arming on canplay', rejection(e));
      const media = player.getMediaElement();
      const onCanPlay = () => {
        this.cancelPlayRearm();
        if (!this.isCurrent(ctx)) return;
        player.play().catch((e: unknown) => {
          this.log.info('[nk:livetv] retry play() rejected', rejection(e));
          playAfterAbort(player, e, () => this.isCurrent(ctx), this.log);
        });
      };
      // On a loaded machine the media can be ready before the refusal arrives: its
      // "canplay" has gone by, so it plays at once.
      if (media.readyState >= 3) {
        onCanPlay();
        return;
      }
      media.addEventListener('canplay', onCanPlay, { once: true });
      this.rearmCancel = () => media.removeEventListener('canplay', onCanPlay);
      this.rearmTimer = setTimeout(() => this.cancelPlayRearm(), PLAY_REARM_LIMIT_MS);
      playAfterAbort(player, e, () => this.isCurrent(ctx) && this.rearmCancel !== null, this.log);
    });
  }

  cancelPlayRearm(): void {
    this.rearmCancel?.();
    this.rearmCancel = null;
    if (this.rearmTimer !== null) clearTimeout(this.rearmTimer);
    this.rearmTimer = null;
  }

  /** Mounts are serialised: each call waits for the one before it to settle. */
  mountLivePlayer(liveUi = true): Promise<PlayerHandle | null> {
    const run = async (): Promise<PlayerHandle | null> => {
      if (this.player && this.liveUi === liveUi) return this.player;
      if (this.player) {
        const old = this.player;
        this.player = null;
        try {
          await old.dispose();
        } catch {
          this.log.warn('[nk:livetv] player dispose threw - stopping media manually');
          try {
            const m = old.getMediaElement();
            m.pause();
            m.removeAttribute('src');
            m.load();
          } catch {
            /* the element is gone already */
          }
        }
      }
      this.log.info('[nk:livetv] mounting embedded player', { liveui: liveUi });
      const player = await this.deps.mountPlayer(liveUi);
      if (!player) return null;
      this.player = player;
      this.liveUi = liveUi;
      this.wire(player);
      return player;
    };
    const next = this.mountChain.then(run, run);
    this.mountChain = next.catch(() => null);
    return next.catch((e) => {
      this.log.warn('[nk:livetv] mount failed:', e);
      return null;
    });
  }

  resetPlayback(): void {
    this.stopTimers();
    this.pauseGuardUntil = this.now() + PAUSE_GUARD_MS;
    this.deps.view.liveBadge(false);
    try {
      this.player?.reset();
    } catch {
      /* a broken player is replaced at the next mount */
    }
  }

  private timerSlots = ['startTimer', 'sentinel', 'healthy', 'frameTimer', 'deadAudioTimer', 'pauseTimer'] as const;

  private clear(slot: 'startTimer' | 'sentinel' | 'healthy' | 'frameTimer' | 'deadAudioTimer' | 'pauseTimer'): void {
    const t = this[slot];
    if (t !== null) clearTimeout(t);
    this[slot] = null;
  }

  private stopTimers(): void {
    for (const slot of this.timerSlots) if (slot !== 'healthy') this.clear(slot);
  }

  // ---- player events -------------------------------------------------------------------

  private wire(player: PlayerHandle): void {
    player.on('playing', () => this.onPlaying());
    player.on('waiting', () => this.onBuffering('[nk:livetv] waiting (buffer underrun)'));
    player.on('stalled', () => this.onBuffering('[nk:livetv] stalled (no data arriving)'));
    player.on('timeupdate', () => {
      if (this.ctx?.started) this.deps.holdDownloads(20);
    });
    player.on('pause', () => this.onPause());
    player.on('play', () => this.onPlay());
    player.on('error', () => this.onPlayerError());
    player.on(CONNECTION_LIMIT_EVENT, () => this.onConnectionLimit());
    player.on(PLAY_TOKEN_EXPIRED_EVENT, () => {
      const ctx = this.ctx;
      if (!ctx || ctx.phase.name === 'retrying' || ctx.phase.name === 'gave-up') return;
      if (!this.reopenWithFreshToken(ctx)) this.giveUpChannel(ctx);
    });
  }

  private onPlaying(): void {
    const ctx = this.ctx;
    const player = this.player;
    if (!ctx || !player) return;
    const media = player.getMediaElement();
    const frames = frameCounts(media);
    this.log.info('[nk:livetv] playing', {
      streamId: ctx.streamId,
      t: media.currentTime,
      videoWidth: media.videoWidth,
      frames: frames.total,
      dropped: frames.dropped,
      proxied: ctx.audioProxied,
    });
    this.startHeartbeat();
    if (!ctx.started) this.deps.onStarted?.(ctx.streamId);
    ctx.started = true;
    ctx.phase = { name: 'playing' };
    const channel = this.deps.channel(ctx.streamId);
    if (ctx.audioProxied) this.deps.transcoder.rememberTranscodeChannel(this.deps.playlistId(), ctx.streamId);
    if (!ctx.recentScheduled) {
      ctx.recentScheduled = true;
      setTimeout(() => {
        if (this.ctx === ctx && channel) this.deps.pushRecent(channel);
      }, RECENT_AFTER_MS);
    }
    this.clear('healthy');
    this.healthy = setTimeout(() => {
      this.healthy = null;
      if (this.ctx !== ctx) return;
      const c = this.count(ctx.streamId);
      c.retunes = 0;
      c.forbiddenRenewed = false;
      this.transcoderStalls.delete(ctx.streamId);
      this.deps.onHealthy?.();
    }, HEALTHY_MS);
    this.deps.view.hideOverlay();
    this.deps.view.hideBuffering();
    this.clear('sentinel');
    this.clear('startTimer');
    this.removeFailurePanel();
    this.startFrameCheck(ctx);
    if (!ctx.audioProxied) this.startDeadAudioCheck(ctx);
    // A replay keeps its own header and no live badge.
    if (!ctx.isLive) return;
    this.deps.view.headerState('playing');
    this.deps.view.liveBadge(true);
  }

  private onBuffering(line: string): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.log.info(line);
    this.deps.view.showBuffering();
    this.clear('healthy');
    this.clear('sentinel');
    this.sentinel = setTimeout(() => {
      this.sentinel = null;
      if (this.isCurrent(ctx)) this.retune('stall-sentinel');
    }, SENTINEL_MS);
  }

  private onPause(): void {
    const ctx = this.ctx;
    const media = this.player?.getMediaElement();
    if (!ctx || !ctx.started || !ctx.isLive || !media) return;
    if (this.now() < this.pauseGuardUntil || media.ended) return;
    const pausedAt = this.now();
    this.paused = { live: true, at: pausedAt };
    this.clear('pauseTimer');
    const token = this.tuneToken;
    this.pauseTimer = setTimeout(() => {
      this.pauseTimer = null;
      if (this.ctx !== ctx || token !== this.tuneToken || !this.paused) return;
      this.log.info(`[nk:livetv] paused for a while - releasing the connection streamId=${ctx.streamId}`);
      ctx.phase = { name: 'released', pausedAt };
      this.resetPlayback();
      this.deps.releaseDownloadHold();
      this.deps.view.showReleasePanel(ctx.name || `#${ctx.streamId}`, () => this.resume(ctx));
    }, PAUSE_RELEASE_MS);
  }

  private onPlay(): void {
    this.clear('pauseTimer');
    this.paused = null;
    const ctx = this.ctx;
    if (ctx?.phase.name === 'released') this.resume(ctx);
  }

  private resume(ctx: LiveTuneContext): void {
    const phase = ctx.phase;
    if (this.ctx !== ctx || phase.name !== 'released') return;
    ctx.phase = TUNING;
    this.removeFailurePanel();
    if (this.resumeFromRelease?.(ctx, phase.pausedAt)) return;
    void this.tune(ctx.streamId, ctx.name, 'auto:resume');
  }

  private onConnectionLimit(): void {
    const ctx = this.ctx;
    if (!ctx || ctx.started || isConnectionLimit(ctx.phase)) return;
    const wait = Math.max(0, ctx.tunedAt + CONNECTION_LIMIT_WAIT_MS - this.now());
    setTimeout(() => {
      if (this.isCurrent(ctx) && !ctx.started && !isConnectionLimit(ctx.phase)) this.showConnectionLimit(ctx);
    }, wait);
  }

  private onPlayerError(): void {
    const ctx = this.ctx;
    const player = this.player;
    if (!ctx || !player) return;
    this.clear('healthy');
    const info = player.codecInfo();
    const code = player.error()?.code;
    const detail = (info.errorDetail ?? '').slice(0, 200);
    this.log.warn(`[nk:livetv] player error code=${code ?? '-'} message=${player.error()?.message || '-'} detail=${detail || '-'} streamId=${ctx.streamId}`);
    this.clear('frameTimer');
    this.clear('deadAudioTimer');
    if (isHalted(ctx.phase)) return;
    const denial = denialFromErrorText(info.errorDetail ?? '');
    if ((denial === 'token_expired' || denial === 'unauthorized') && this.reopenWithFreshToken(ctx)) return;
    if (denial === 'forbidden' && this.renewAfterForbidden(ctx, info.errorDetail ?? '')) return;
    if (denial && denial !== 'forbidden') {
      this.handleStartFailure(ctx);
      return;
    }
    if (!ctx.retried) {
      ctx.retried = true;
      const seq = this.startCounter;
      setTimeout(() => {
        if (seq !== this.startCounter || this.ctx !== ctx) return;
        if (this.deps.continueReplay?.(ctx, true)) return;
        if (!ctx.isLive) {
          this.handleStartFailure(ctx);
          return;
        }
        if (ctx.audioProxied) {
          this.handleTranscoderStall(ctx);
          return;
        }
        try {
          player.reset();
          player.src({ src: ctx.src, type: ctx.mime || HLS_MIME, isLive: ctx.isLive });
          void player.play().catch(() => {});
        } catch (e) {
          this.log.warn('[nk:livetv] auto-retry remount threw - escalating', e);
          this.handleStartFailure(ctx);
        }
      }, REMOUNT_AFTER_ERROR_MS);
      return;
    }
    this.handleStartFailure(ctx);
  }

  // ---- start time-out, re-tunes, heartbeat -------------------------------------------

  armStartTimeout(ctx: LiveTuneContext, extensionsLeft: number, previousEnd: number | null, first: boolean): void {
    this.clear('startTimer');
    this.startTimer = setTimeout(() => {
      this.startTimer = null;
      if (!this.isCurrent(ctx) || ctx.started) return;
      const end = this.player?.bufferedVideoEnd() ?? null;
      const fallback = first ? (this.player?.manifestLoaded() ?? false) : false;
      if (startIsProgressing(previousEnd, end, extensionsLeft, fallback)) {
        this.armStartTimeout(ctx, extensionsLeft - 1, end, false);
      } else {
        this.retune('start-timeout');
      }
    }, START_TIMEOUT_MS);
  }

  retune(trigger: RetuneTrigger): void {
    const ctx = this.ctx;
    if (!ctx || !this.player || isHalted(ctx.phase) || ctx.phase.name === 'retrying') return;
    this.log.warn(`[nk:livetv] stalled - re-tuning streamId=${ctx.streamId} trigger=${trigger}`);
    if (!ctx.isLive) {
      if (!this.deps.continueReplay?.(ctx, true)) this.handleStartFailure(ctx);
      return;
    }
    if (ctx.audioProxied) {
      this.handleTranscoderStall(ctx);
      return;
    }
    const c = this.count(ctx.streamId);
    c.retunes += 1;
    const allowance = ctx.started ? 2 : 1;
    if (c.retunes > allowance) {
      this.log.warn(`[nk:livetv] no picture after ${c.retunes - 1} re-tune(s) - the channel is not responding streamId=${ctx.streamId}`);
      this.giveUpChannel(ctx);
      return;
    }
    ctx.phase = { name: 'retrying' };
    this.resetPlayback();
    const token = this.tuneToken;
    setTimeout(() => {
      if (this.ctx === ctx && token === this.tuneToken) void this.tune(ctx.streamId, ctx.name, `auto:${trigger}`);
    }, RETUNE_STEP_MS * c.retunes);
  }

  private startHeartbeat(): void {
    if (this.heartbeat !== null) return;
    this.heartbeat = setInterval(() => this.beat(), HEARTBEAT_MS);
  }

  private beat(): void {
    const ctx = this.ctx;
    const media = this.player?.getMediaElement();
    const playing = media && !media.paused && !media.ended && media.readyState >= 2;
    if (!ctx || !ctx.isLive || this.deps.view.inRadio() || !playing || !media) {
      this.stuckTicks = 0;
      this.lastBeat = null;
      return;
    }
    this.heartbeatTicks += 1;
    const t = media.currentTime;
    if (this.heartbeatTicks % 6 === 0) {
      const f = frameCounts(media);
      this.log.info('[nk:livetv] heartbeat', { streamId: ctx.streamId, t, readyState: media.readyState, frames: f.total, dropped: f.dropped, proxied: ctx.audioProxied });
    }
    const same = this.lastBeat !== null && this.lastBeat.seq === ctx.seq && this.lastBeat.t === t;
    this.lastBeat = { seq: ctx.seq, t };
    this.stuckTicks = same ? this.stuckTicks + 1 : 0;
    if (this.stuckTicks < 2) return;
    this.stuckTicks = 0;
    const c = this.count(ctx.streamId);
    c.freezes += 1;
    this.log.warn('[nk:livetv] playback frozen (currentTime stuck, no stall event fired)', { streamId: ctx.streamId, t, readyState: media.readyState, attempt: c.freezes });
    if (c.freezes > FREEZES_BEFORE_FAILURE) this.handleStartFailure(ctx);
    else this.retune('progress-watch');
  }

  // ---- give-up, connection limit, token --------------------------------------------

  giveUpChannel(ctx: LiveTuneContext): void {
    ctx.phase = { name: 'gave-up' };
    this.resetPlayback();
    this.deps.view.hideOverlay();
    this.deps.view.hideBuffering();
    this.showFailurePanel(ctx, { title: 'livetv.notResponding.title', reason: 'livetv.notResponding.body' });
    const c = this.count(ctx.streamId);
    if (c.giveUpRetries >= GIVE_UP_RETRY_MS.length) return;
    const delay = GIVE_UP_RETRY_MS[c.giveUpRetries];
    c.giveUpRetries += 1;
    const token = this.tuneToken;
    setTimeout(() => {
      if (this.ctx !== ctx || token !== this.tuneToken || !this.deps.view.pageVisible()) return;
      this.count(ctx.streamId).retunes = 0;
      this.removeFailurePanel();
      void this.tune(ctx.streamId, ctx.name, 'auto:give-up-retry');
    }, delay);
  }

  showConnectionLimit(ctx: LiveTuneContext): void {
    ctx.phase = { name: 'failed', cause: 'connection-limit' };
    this.log.warn(`[nk:livetv] the account has no free connection - stopped streamId=${ctx.streamId}`);
    this.resetPlayback();
    this.deps.view.hideOverlay();
    this.deps.view.hideBuffering();
    const max = this.deps.maxConnections();
    this.showFailurePanel(ctx, max > 0 ? { reason: 'detail.error.connectionLimitN', reasonParams: { max } } : { reason: 'detail.error.connectionLimit' });
  }

  reopenWithFreshToken(ctx: LiveTuneContext): boolean {
    if (!this.deps.isOperator() || ctx.phase.name === 'retrying') return false;
    if (this.now() - this.lastTokenReopen < TOKEN_REOPEN_SPACING_MS) return false;
    this.lastTokenReopen = this.now();
    this.log.warn(`[nk:livetv] playback token refused - reopening with a fresh one streamId=${ctx.streamId}`);
    this.reopenWithNewCredential(ctx);
    return true;
  }

  /**
   * A 403 of the operator's own host that names no reason is most often a playback token
   * the stream servers no longer take while the service still hands it out: one renewal
   * and a retry per channel (until it plays healthily again) before it counts as a failure.
   */
  private renewAfterForbidden(ctx: LiveTuneContext, detail: string): boolean {
    if (!this.deps.isOperator() || ctx.phase.name === 'retrying') return false;
    const address = refusedAddress(detail);
    if (!address || !this.deps.isOperatorHost(address)) return false;
    const c = this.count(ctx.streamId);
    if (c.forbiddenRenewed) return false;
    c.forbiddenRenewed = true;
    this.log.warn(`[nk:livetv] stream refused without a reason by the operator - renewing the playback token streamId=${ctx.streamId}`);
    this.reopenWithNewCredential(ctx);
    return true;
  }

  private reopenWithNewCredential(ctx: LiveTuneContext): void {
    ctx.phase = { name: 'retrying' };
    const channel = this.deps.channel(ctx.streamId);
    if (channel) this.deps.dropPlayCredential(channel, ctx.signed);
    if (this.deps.continueReplay?.(ctx, true)) return;
    this.resetPlayback();
    void this.tune(ctx.streamId, ctx.name, 'auto:token');
  }

  // ---- start failure -----------------------------------------------------------------

  private verdictFor(ctx: LiveTuneContext, detailOverride?: string): StartFailureVerdict {
    const info = this.player?.codecInfo() ?? { videoCodec: null, audioCodec: null, errorDetail: null };
    return classifyStartFailure({
      videoCodec: info.videoCodec,
      audioCodec: info.audioCodec ?? refusedAudioCodec(info.errorDetail),
      errorDetail: detailOverride ?? info.errorDetail,
      nameHint: isHevcNameHint(ctx.name),
      deviceHevc: this.deps.deviceHevc(),
    });
  }

  handleStartFailure(ctx: LiveTuneContext): void {
    ctx.phase = { name: 'failed', cause: 'stream' };
    const { view } = this.deps;
    view.hideOverlay();
    view.hideBuffering();
    this.clear('startTimer');
    this.clear('sentinel');
    this.clear('frameTimer');
    this.clear('deadAudioTimer');
    const verdict = this.verdictFor(ctx);
    this.log.info('[nk:livetv] start-failure verdict', { kind: verdict.kind, codec: verdict.codec, streamId: ctx.streamId });
    const detail = this.player?.codecInfo().errorDetail ?? '';
    const denial = denialFromErrorText(detail);
    if (detail === DETAIL_CONNECTION_LIMIT || denial === 'max_connections' || denial === 'ip_limit') {
      this.showConnectionLimit(ctx);
      return;
    }
    const denied = denialVerdict(detail);
    if (denied) {
      this.showFailurePanel(ctx, { reason: denied.key, noRetry: !denied.retry });
      return;
    }
    if (denial === 'token_expired' || denial === 'unauthorized') {
      this.giveUpChannel(ctx);
      return;
    }
    if (serviceUnavailable(detail)) {
      this.showFailurePanel(ctx, { reason: 'livetv.serviceUnavailable' });
      return;
    }
    if (verdict.kind === 'audio') {
      if (ctx.audioProxied) this.transcoderOff.add(ctx.streamId);
      else if (this.handleUndecodableAudio(ctx)) return;
    }
    if (!ctx.started) {
      this.showFailurePanel(ctx, {});
      void this.runAutoDiagnostic(ctx, null);
      return;
    }
    const dismiss = view.toast({
      variant: 'error',
      title: 'stream.error.cantPlay',
      titleParams: { channel: ctx.name || `#${ctx.streamId}` },
      description: isHevcNameHint(ctx.name) ? 'stream.error.hevcHint' : 'stream.error.checkConnection',
    });
    void this.runAutoDiagnostic(ctx, dismiss);
  }

  /**
   * The stream diagnostic on a failed start: its reason is more use than the generic one,
   * so it takes the failure panel's text, or, without a panel, a toast's.
   */
  async runAutoDiagnostic(ctx: LiveTuneContext, dismiss: (() => void) | null): Promise<void> {
    // The provider's address, not the transcoder's loopback one that carries it.
    const address = ctx.sourceUrl || ctx.src;
    if (!ctx.streamId || !address || isConnectionLimit(ctx.phase) || ctx.phase.name === 'gave-up') return;
    const info = this.player?.codecInfo() ?? { videoCodec: null, audioCodec: null, errorDetail: null };
    const detail = info.errorDetail ?? '';
    if (detail === DETAIL_CONNECTION_LIMIT || denialFromErrorText(detail) || serviceUnavailable(detail)) return;
    if (info.videoCodec || info.audioCodec) {
      dismiss?.();
      return;
    }
    const c = this.count(ctx.streamId);
    if (this.now() - c.lastDiagnostic < AUTO_DIAGNOSTIC_SPACING_MS) return;
    c.lastDiagnostic = this.now();
    const seq = this.startCounter;
    try {
      const summary = await this.deps.diagnose(address);
      if (seq !== this.startCounter || !summary.reason) return;
      if (this.failurePanelSeq === ctx.seq) {
        const generic = this.failurePanelKind === 'unknown' || this.failurePanelKind === 'hevc-likely';
        if (generic && (summary.verdict === 'fail' || summary.verdict === 'warn')) this.deps.view.replaceFailureReason(summary.reason);
        return;
      }
      dismiss?.();
      this.deps.view.toast({
        variant: 'error',
        title: 'stream.error.cantPlay',
        titleParams: { channel: ctx.name || `#${ctx.streamId}` },
        rawDescription: summary.reason,
        duration: DIAGNOSTIC_TOAST_MS,
      });
    } catch (e) {
      this.log.warn('[nk:livetv] auto-diagnostic failed:', e);
    }
  }

  showFailurePanel(ctx: LiveTuneContext, options: FailureOptions): void {
    if (this.failurePanelSeq === ctx.seq) return;
    this.failurePanelSeq = ctx.seq;
    this.log.warn(`[nk:livetv] playback failure panel shown streamId=${ctx.streamId} decodeFailure=${options.decodeFailure === true}`);
    const info = this.player?.codecInfo();
    const verdict = this.verdictFor(ctx, !info?.errorDetail && options.decodeFailure ? 'videoDecodeFailure' : undefined);
    let reason = options.reason;
    let reasonParams = options.reasonParams;
    if (!reason) {
      if (verdict.kind === 'hevc') reason = verdict.codec ? 'stream.failure.hevcConfirmed' : 'stream.error.hevcHint';
      else if (verdict.kind === 'codec') {
        reason = 'stream.failure.codecUnsupported';
        reasonParams = { codec: verdict.codec || info?.errorDetail || '?' };
      } else if (verdict.kind === 'audio') {
        reason = 'stream.failure.audioUnsupported';
        reasonParams = { codec: liveAudioFamilyLabel(verdict.codec) };
      } else reason = 'stream.error.checkConnection';
    }
    this.deps.view.headerState('failed');
    this.deps.view.liveBadge(false);
    this.failurePanelKind = options.reason ? 'known' : verdict.kind === 'hevc' && !verdict.codec ? 'hevc-likely' : verdict.kind;

    const buttons: PanelButton[] = [];
    const offerHevc = !options.reason && verdict.kind === 'hevc' && this.deps.canInstallHevc();
    const offerFix = !options.reason && verdict.kind === 'audio' && this.transcoderUsable(ctx);
    if (offerHevc) {
      buttons.push({
        label: 'hevc.enable',
        primary: true,
        run: () => {
          void this.deps.ensureHevcDecodable().then((ok) => {
            if (!ok) return;
            this.removeFailurePanel();
            void this.tune(ctx.streamId, ctx.name, 'user');
          });
        },
      });
    }
    if (offerFix) {
      buttons.push({
        label: 'stream.audioFix.action',
        primary: !offerHevc,
        run: () => {
          this.removeFailurePanel();
          this.startAudioFix(ctx);
        },
      });
    }
    if (!options.noRetry) {
      buttons.push({
        label: 'common.retry',
        primary: buttons.length === 0,
        run: () => {
          this.removeFailurePanel();
          if (!this.deps.continueReplay?.(ctx, false)) void this.tune(ctx.streamId, ctx.name, 'user');
        },
      });
    }
    this.deps.view.showFailurePanel({
      title: options.title ?? 'stream.error.cantPlayTitle',
      reason,
      reasonParams,
      channelName: ctx.name || `#${ctx.streamId}`,
      buttons,
    });
  }

  removeFailurePanel(): void {
    this.failurePanelSeq = null;
    this.failurePanelKind = 'unknown';
    this.deps.view.removeFailurePanel();
  }

  // ---- frame and audio checks --------------------------------------------------------

  private startFrameCheck(ctx: LiveTuneContext): void {
    this.clear('frameTimer');
    let checks = 0;
    let firstAt: number | null = null;
    const check = () => {
      this.frameTimer = null;
      const media = this.player?.getMediaElement();
      if (!this.isCurrent(ctx) || this.deps.view.inRadio() || !media || media.paused) return;
      const { total, dropped } = frameCounts(media);
      if (total === null) return;
      const mostlyDropped = mostFramesDropped(total, dropped);
      if (total > 0 && !mostlyDropped) {
        checks += 1;
        if (total < 50 && checks < 3) this.frameTimer = setTimeout(check, FRAME_CHECK_MS);
        else this.count(ctx.streamId).relatch = 0;
        return;
      }
      if (!media.videoWidth || !media.videoHeight) return;
      checks += 1;
      firstAt ??= media.currentTime;
      if (media.currentTime - firstAt < 2) {
        if (checks < 3) this.frameTimer = setTimeout(check, FRAME_CHECK_MS);
        return;
      }
      const fields = { streamId: ctx.streamId, totalVideoFrames: total, droppedVideoFrames: dropped, videoWidth: media.videoWidth, videoHeight: media.videoHeight };
      if (mostlyDropped) {
        this.log.warn('[nk:livetv] every decoded video frame is being dropped (GDR stream failed to latch) - recovering', fields);
        const decision = chooseDecodeRecovery(false, this.count(ctx.streamId).relatch, this.proxyFixUsable(ctx));
        if (decision === 'proxy') {
          this.autoFixTried.add(ctx.streamId);
          this.log.warn('[nk:livetv] retrying through the ffmpeg remux proxy');
          this.deps.view.toast({ variant: 'default', title: 'stream.videoFix.remuxing', duration: 4_000 });
          this.startAudioFix(ctx);
          return;
        }
      } else {
        this.log.warn('[nk:livetv] video track decoded zero frames - treating as start failure', fields);
      }
      this.pauseGuardUntil = this.now() + PAUSE_GUARD_MS;
      this.player?.pause();
      this.deps.view.hideOverlay();
      this.deps.view.hideBuffering();
      this.clear('sentinel');
      ctx.phase = { name: 'failed', cause: 'stream' };
      this.showFailurePanel(ctx, { decodeFailure: true });
    };
    this.frameTimer = setTimeout(check, FRAME_CHECK_MS);
  }

  private startDeadAudioCheck(ctx: LiveTuneContext): void {
    if (this.deadAudioFired === ctx.seq) return;
    this.clear('deadAudioTimer');
    let checks = 0;
    let startedAt: number | null = null;
    const check = () => {
      this.deadAudioTimer = null;
      const media = this.player?.getMediaElement();
      if (!this.isCurrent(ctx) || this.deps.view.inRadio() || !media) return;
      if (media.paused || media.muted || media.volume === 0) return;
      const audioBytes = (media as { webkitAudioDecodedByteCount?: number }).webkitAudioDecodedByteCount;
      const frames = frameCounts(media).total;
      this.log.info('[nk:livetv] dead-audio check', { audioBytes, frames, videoWidth: media.videoWidth, played: media.currentTime });
      if (typeof audioBytes !== 'number' || audioBytes > 0) return;
      if (frames === null || frames === 0 || media.videoWidth === 0) return;
      checks += 1;
      startedAt ??= media.currentTime;
      if (media.currentTime - startedAt < 3 && frames < 25) {
        if (checks < 6) this.deadAudioTimer = setTimeout(check, DEAD_AUDIO_MS);
        return;
      }
      this.deadAudioFired = ctx.seq;
      this.silentAudio(ctx);
    };
    this.deadAudioTimer = setTimeout(check, DEAD_AUDIO_MS);
  }

  /** Video decodes and no audio does: fix it through the transcoder, or say so. */
  private silentAudio(ctx: LiveTuneContext): void {
    const codec = this.player?.codecInfo().audioCodec ?? null;
    this.log.warn('[nk:livetv] video decoding but zero audio bytes decoded - audio codec likely undecodable', { streamId: ctx.streamId, audioCodec: codec });
    const family = isLiveAudioFamily(codec);
    const { view } = this.deps;
    if (this.transcoderUsable(ctx)) {
      if (this.deps.autoTranscode()) {
        view.toast({ variant: 'default', title: 'stream.audioFix.fixing', duration: 4_000 });
        this.startAudioFix(ctx);
      } else {
        view.toast({
          variant: 'warn',
          title: family ? 'stream.failure.audioUnsupportedFixable' : 'stream.failure.audioSilentFixable',
          titleParams: family ? { codec: liveAudioFamilyLabel(codec) } : undefined,
          duration: 12_000,
          action: { label: 'stream.audioFix.action', run: () => this.startAudioFix(ctx) },
        });
      }
      return;
    }
    view.toast({
      variant: 'warn',
      title: family ? 'stream.failure.audioUnsupported' : 'stream.failure.audioSilent',
      titleParams: family ? { codec: liveAudioFamilyLabel(codec) } : undefined,
      duration: 7_000,
    });
  }

  // ---- the transcoder ----------------------------------------------------------------

  /** The transcoder may carry this context: live, not refused for it, not HLS. */
  transcoderUsable(ctx: LiveTuneContext): boolean {
    if (!this.deps.transcoderAvailable() || !ctx.isLive || this.transcoderOff.has(ctx.streamId)) return false;
    const channel = this.deps.channel(ctx.streamId);
    const original = channel?.url || ctx.src;
    return !isHlsAddress(ctx.audioProxied ? original : ctx.src);
  }

  private proxyFixUsable(ctx: LiveTuneContext): boolean {
    return this.transcoderUsable(ctx) && !ctx.audioProxied && !this.autoFixTried.has(ctx.streamId);
  }

  useTranscoderFor(id: number, address: string): boolean {
    if (!this.deps.transcoderAvailable() || this.transcoderOff.has(id) || isHlsAddress(address)) return false;
    return this.fixRequests.has(id) || this.deps.transcoder.channelNeedsTranscode(this.deps.playlistId(), id);
  }

  startAudioFix(ctx: LiveTuneContext): void {
    this.fixRequests.add(ctx.streamId);
    void this.tune(ctx.streamId, ctx.name, 'auto:audio-fix');
  }

  handleTranscoderStall(ctx: LiveTuneContext): void {
    const stalls = (this.transcoderStalls.get(ctx.streamId) ?? 0) + 1;
    this.transcoderStalls.set(ctx.streamId, stalls);
    if (stalls > STALLS_BEFORE_DIRECT) this.transcoderOff.add(ctx.streamId);
    else if (!this.deps.transcoder.channelNeedsTranscode(this.deps.playlistId(), ctx.streamId)) this.fixRequests.add(ctx.streamId);
    void this.tune(ctx.streamId, ctx.name, 'auto:proxy-stall-retune');
  }

  handleTranscoderError(event: { sessionId: string; detail: string }): void {
    const ctx = this.ctx;
    if (!ctx || !ctx.audioProxied || ctx.audioProxySessionId !== event.sessionId) return;
    this.transcoderOff.add(ctx.streamId);
    if (!ctx.started) this.deps.transcoder.forgetTranscodeChannel(this.deps.playlistId(), ctx.streamId);
    this.log.warn('[nk:livetv] audio transcode proxy failed mid-play, falling back to direct:', event.detail);
    this.deps.view.toast({ variant: 'warn', title: 'stream.audioFix.fallback', duration: 7_000 });
    void this.tune(ctx.streamId, ctx.name, 'auto:proxy-error-fallback');
  }

  /** The verdict says the audio is the cause; true when this acted. */
  handleUndecodableAudio(ctx: LiveTuneContext): boolean {
    if (ctx.audioProxied || !this.transcoderUsable(ctx) || this.autoFixTried.has(ctx.streamId)) return false;
    this.autoFixTried.add(ctx.streamId);
    this.deps.view.toast({ variant: 'default', title: 'stream.audioFix.fixing', duration: 4_000 });
    this.startAudioFix(ctx);
    return true;
  }

  // ---- the network -------------------------------------------------------------------

  /** Back online: a failed or starved channel is tuned again; a healthy one is left alone. */
  onReconnected(): void {
    this.deps.view.setOffline(false);
    const ctx = this.ctx;
    if (!ctx || isConnectionLimit(ctx.phase) || ctx.phase.name === 'released' || ctx.phase.name === 'retrying') return;
    const media = this.player?.getMediaElement();
    const starving = media && !media.paused && media.readyState < 3;
    if (tunesAgainOnline(ctx.phase) || this.failurePanelSeq === ctx.seq || starving) {
      this.log.info(`[nk:livetv] back online - re-tuning streamId=${ctx.streamId}`);
      if (!this.deps.continueReplay?.(ctx, true)) void this.tune(ctx.streamId, ctx.name, 'reconnect');
    }
  }

  /** Leaving the page: nothing of this playback may outlive it. */
  stop(): void {
    this.stopTimers();
    this.clear('healthy');
    if (this.heartbeat !== null) clearInterval(this.heartbeat);
    this.heartbeat = null;
    this.tuneToken++;
    void this.deps.transcoder.unregisterTranscode();
    this.deps.releaseDownloadHold();
    // The player is never disposed when the page goes, so it cannot release the address.
    this.releaseReplaced(this.ctx, null);
  }

  /**
   * The player keeps playing into the same element from one channel to the next, so the
   * screen gives back the signed address it stops using; a re-tune onto the same address
   * keeps it.
   */
  private releaseReplaced(old: LiveTuneContext | null, next: string | null): void {
    if (!old?.signed) return;
    const address = old.sourceUrl ?? old.src;
    if (address !== next) this.deps.releasePlayAddress(address);
  }
}

export type { LiveChannelRow };
