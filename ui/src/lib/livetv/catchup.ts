/**
 * Replaying a channel's archive on the live screen: a past programme from the guide, or any
 * earlier moment reached by seeking back from live, played as one timeline. Archive
 * addresses are finite and often minute-precise, so this mounts the player on a timeline
 * that spans the programme, seeks inside the buffer when it can and remounts when it cannot,
 * carries on across segment ends and programme boundaries, follows the live edge, and falls
 * back to live when the archive runs out.
 *
 * It shares the tune token and the start counter with `LivePlayback`: a tune supersedes a
 * replay starting and a replay supersedes a tune, whichever came last.
 */
import type { LiveChannelRow } from '../catalogue/index';
import { XTREAM_CATCHUP_PROFILE, archiveDays, catchupProfile, hasCatchup, isReplayable, type CatchupProfile } from '../guide/index';
import type { PlayerHandle } from '../player/index';
import type { CatchupSource } from './catchup-source';
import type { LiveTuneContext, LiveView } from './context';
import { TUNING } from './tune-phase';
import { playAfterAbort, type LivePlayback } from './playback';
import {
  AUTO_CONTINUATIONS,
  CHIP_FROM_BEHIND_MS,
  CHIP_REFRESH_MS,
  CHIP_VISIBLE_MS,
  DAY_MS,
  INTERCEPTOR_QUIET_MS,
  LIVE_EDGE_TOLERANCE_MS,
  PROGRAMME_END_TOLERANCE_MS,
  SAME_END_TOLERANCE_MS,
  SEEK_DEBOUNCE_MS,
  SEEK_REMOUNTS,
  SEEK_STEP_MS,
  clampToArchive,
  completeMinute,
  decideResume,
  decideSegmentEnd,
  formatBehindLive as formatBehind,
  inBuffered,
  isNearLiveNudge,
  liveEdgeLag,
  liveEdgeShare,
  nextSeekTarget,
  rangesOf,
} from './timeshift';

const HLS_MIME = 'application/x-mpegURL';
const TS_MIME = 'video/mp2t';
const TOKEN_WAIT_MS = 3_000;
export const CATCHUP_OVERLAY_MS = 22_000;
const START_GAP_S = 5;
const GAP_EVENTS = ['loadeddata', 'canplay', 'progress', 'waiting'] as const;

export type CatchupKind = 'programme' | 'timeshift';

export interface CatchupState {
  kind: CatchupKind;
  channelId: number;
  channelName: string;
  title: string;
  startUtcMs: number;
  stopUtcMs: number;
  mountedStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStopUtcMs: number | null;
  catchupId: string | null;
  profile: CatchupProfile;
}

export interface CatchupRequest {
  startUtcMs: number;
  stopUtcMs: number;
  seekSeconds?: number;
  kind?: CatchupKind;
  timelineStartUtcMs?: number;
  timelineStopUtcMs?: number | null;
  title?: string;
  catchupId?: string | null;
  isRetryContinuation?: boolean;
  preserveSeekRemountBudget?: boolean;
}

/** A guide programme in source time. */
export interface ProgrammeSpan {
  start: number;
  stop: number;
  title: string;
  catchupId?: string | null;
}

/** What the replay shows beyond the live screen's own view. */
export interface CatchupView {
  header(state: CatchupState): void;
  chip(lines: string[] | null): void;
  chipVisible(): boolean;
  liveEdge(share: number | null): void;
  formatTime(ms: number): string;
}

export interface CatchupDeps {
  playback: LivePlayback;
  view: LiveView;
  catchupView: CatchupView;
  channel(id: number): LiveChannelRow | null;
  currentId(): number | null;
  /** `continuing`: the replay goes on where it broke off (see `CatchupRequest.continuing`). */
  resolveSource(channel: LiveChannelRow, start: number, stop: number, catchupId: string | null, continuing: boolean): Promise<CatchupSource | null>;
  programmeAt(channel: LiveChannelRow, at: number): ProgrammeSpan | null;
  ensureToken(): Promise<unknown>;
  pushRecent(channel: LiveChannelRow): void;
  setCurrent(channel: LiveChannelRow): void;
  loadSideGuide(channelId: number): void;
  holdDownloads(seconds: number): void;
  t(key: string, params?: Record<string, string | number>): string;
  now(): number;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void };
}

type Timer = ReturnType<typeof setTimeout>;

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T | null> {
  let timer: Timer | null = null;
  const late = new Promise<null>((r) => (timer = setTimeout(() => r(null), ms)));
  return Promise.race([p.catch(() => null), late]).finally(() => {
    if (timer !== null) clearTimeout(timer);
  });
}

export function profileOf(channel: LiveChannelRow | null | undefined): CatchupProfile {
  return channel?.url ? catchupProfile(channel) : { ...XTREAM_CATCHUP_PROFILE };
}

export class CatchupController {
  state: CatchupState | null = null;
  /** Remounts the seeking interceptor may still make in this chain of starts. */
  seekRemountsLeft = SEEK_REMOUNTS;
  continuationsLeft = AUTO_CONTINUATIONS;
  strikes = 0;
  private previousEnd: number | null = null;
  /**
   * Where the replay is: the moment last seen playing, else where its start asked to be. The
   * media element's own clock is no witness once a broken source is torn down (it reads 0).
   */
  private place: number | null = null;
  private pendingSeek: number | null = null;
  private seekTimer: Timer | null = null;
  private paused: { at: number; live: boolean } | null = null;
  private leftLive: { id: number; name: string } | null = null;
  private quietUntil = 0;
  private detach: (() => void) | null = null;
  private edgeTimer: ReturnType<typeof setInterval> | null = null;
  private chipUntil = 0;
  private chipPaint = 0;
  private boundMedia: HTMLVideoElement | null = null;
  private readonly pauseBound = new WeakSet<HTMLVideoElement>();

  constructor(private readonly deps: CatchupDeps) {
    deps.playback.resumeFromRelease = (ctx, pausedAt) => this.resumeReleased(ctx, pausedAt);
  }

  /** A live channel released after a long pause, resumed: a replay from the paused moment when the decision says so. */
  private resumeReleased(ctx: { streamId: number }, pausedAt: number): boolean {
    this.paused = null;
    const channel = this.deps.channel(ctx.streamId);
    if (!channel) return false;
    const decision = decideResume({
      pausedAt,
      now: this.deps.now(),
      bufferedEnd: pausedAt,
      wasLive: true,
      hasCatchup: hasCatchup(channel),
      profile: profileOf(channel),
    });
    if (decision !== 'reseek') return false;
    void this.seekToAbsolute(pausedAt, { forceRemount: true });
    return true;
  }

  private get pb() {
    return this.deps.playback;
  }

  running(): boolean {
    return this.state !== null;
  }

  /** The playhead as a moment of the channel's day. */
  absolutePosition(): number {
    const media = this.pb.player?.getMediaElement();
    if (!this.state || !media) return this.deps.now();
    return this.state.timelineStartUtcMs + (Number.isFinite(media.currentTime) ? media.currentTime : 0) * 1_000;
  }

  // ---- start ---------------------------------------------------------------------------

  async startCatchup(channel: LiveChannelRow | null, req: CatchupRequest): Promise<boolean> {
    const { view } = this.deps;
    if (!channel) return false;
    if (channel.unresolved) {
      view.toast({ variant: 'error', title: 'stream.error.cantPlay', titleParams: { channel: channel.name }, description: 'stream.error.checkConnection' });
      return false;
    }
    if (!hasCatchup(channel)) {
      view.toast({ variant: 'error', title: 'catchup.notAvailable' });
      void this.pb.tune(channel.id, channel.name, 'user');
      return false;
    }
    const { startUtcMs: start, stopUtcMs: stop } = req;
    if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) return false;
    // A live tune's play() waiting for "canplay" would start the replay's media under it.
    this.pb.cancelPlayRearm();
    const kind = req.kind ?? 'programme';
    let timelineStart = req.timelineStartUtcMs ?? start;
    const catchupId = req.catchupId ?? this.deps.programmeAt(channel, start)?.catchupId ?? null;

    view.removeFailurePanel();
    view.leaveRadio();
    if (this.state?.channelId !== channel.id) {
      this.previousEnd = null;
      this.strikes = 0;
    }
    if (!req.isRetryContinuation) {
      this.continuationsLeft = AUTO_CONTINUATIONS;
      this.place = start + (req.seekSeconds ?? 0) * 1_000;
    }
    if (!req.preserveSeekRemountBudget) this.seekRemountsLeft = SEEK_REMOUNTS;

    const token = ++this.pb.tuneToken;
    // An archive address takes the provider longer to open than a live one.
    view.showTuning(channel, CATCHUP_OVERLAY_MS);
    const ctx = this.pb.ctx;
    if (!this.state && ctx?.isLive) this.leftLive = { id: ctx.streamId, name: ctx.name };
    this.deps.holdDownloads(20);
    this.pb.resetPlayback();
    if (!channel.url) await withTimeout(this.deps.ensureToken(), TOKEN_WAIT_MS);
    const source = await this.deps.resolveSource(channel, start, stop, catchupId, req.isRetryContinuation === true);
    if (token !== this.pb.tuneToken) return false;
    if (!source) {
      view.hideOverlay();
      view.toast({ variant: 'error', title: kind === 'timeshift' ? 'timeshift.seekFailed' : 'catchup.failed' });
      const left = this.leftLive;
      this.leave();
      if (left) void this.pb.tune(left.id, left.name, 'auto:catchup-failed');
      return false;
    }

    const title = req.title || (kind === 'timeshift' ? (this.deps.programmeAt(channel, start)?.title ?? '') : '');
    let timelineStop: number | null = req.timelineStopUtcMs ?? null;
    if (req.timelineStopUtcMs === undefined && !source.profile.terminates) {
      const bounds = kind === 'programme' ? { start, stop } : this.deps.programmeAt(channel, start);
      if (bounds && bounds.stop > this.deps.now()) {
        timelineStop = bounds.stop;
        if (req.timelineStartUtcMs === undefined) timelineStart = bounds.start;
      }
    }

    // The same player carries replays: it shows its seek bar for any source that is not live,
    // and a second mount on the page's one video element would race the first one's teardown.
    const player = await this.pb.mountLivePlayer(true);
    if (token !== this.pb.tuneToken || !player) return false;

    this.clearPendingSeek();
    this.paused = null;
    this.deps.catchupView.chip(null);
    this.deps.pushRecent(channel);
    this.deps.setCurrent(channel);
    const state: CatchupState = {
      kind,
      channelId: channel.id,
      channelName: channel.name,
      title,
      startUtcMs: start,
      stopUtcMs: stop,
      mountedStartUtcMs: source.effectiveStartUtcMs,
      timelineStartUtcMs: timelineStart,
      timelineStopUtcMs: timelineStop,
      catchupId,
      profile: source.profile,
    };
    this.state = state;
    view.liveBadge(false);
    this.deps.catchupView.header(state);
    this.deps.loadSideGuide(channel.id);

    const hls = source.kindHint === 'hls';
    const next: LiveTuneContext = {
      streamId: channel.id,
      name: channel.name,
      src: source.src,
      tunedAt: this.deps.now(),
      seq: ++this.pb.startCounter,
      retried: false,
      started: false,
      phase: TUNING,
      nativeFallbackTried: true,
      mime: hls ? HLS_MIME : TS_MIME,
      isLive: false,
      audioProxied: false,
      audioProxySessionId: null,
      signed: false,
    };
    this.pb.ctx = next;
    view.hideBuffering();
    this.pb.pauseGuardUntil = this.deps.now() + 500;
    this.stopHandlers();
    try {
      player.reset();
    } catch {
      /* a broken player shows when the source is handed over */
    }

    const now = this.deps.now();
    const offset = Math.max(0, (source.effectiveStartUtcMs - timelineStart) / 1_000);
    const duration = timelineStop !== null
      ? Math.max(1, Math.round((timelineStop - timelineStart) / 1_000))
      : Math.max(1, Math.round((Math.min(stop, now) - timelineStart) / 1_000));
    const target = Math.max(0, (start - timelineStart) / 1_000 + (req.seekSeconds ?? 0));
    this.bindMedia(player, next, offset, target);
    try {
      player.src({ src: source.src, type: next.mime, isLive: false, durationSeconds: duration, timelineOffsetSeconds: offset });
    } catch (e) {
      this.deps.log.warn('[nk:catchup] player.src() threw', e);
      this.pb.handleStartFailure(next);
      return true;
    }
    this.startLiveEdgeWatcher(next);
    void player.play().catch((e: unknown) => {
      // An archive file can be ready before the refusal arrives: play at once then.
      const media = player.getMediaElement();
      this.deps.log.info('[nk:catchup] initial play() rejected - re-arming', { name: (e as Error | null)?.name, readyState: media.readyState });
      const again = () => {
        if (this.pb.ctx !== next) return;
        void player.play().catch((e: unknown) => {
          const name = (e as Error | null)?.name;
          this.deps.log.info('[nk:catchup] retry play() rejected', name);
          playAfterAbort(player, e, () => this.pb.ctx === next, this.deps.log);
          // A replay opened by an address (the guide's hand-over) has no gesture of this
          // page behind it; the webview then plays only without sound.
          if (name !== 'NotAllowedError' || this.pb.ctx !== next) return;
          player.muted(true);
          void player.play().catch(() => this.deps.log.warn('[nk:catchup] muted play() rejected too'));
        });
      };
      if (media.readyState >= 3) again();
      else {
        media.addEventListener('canplay', again, { once: true });
        playAfterAbort(player, e, () => this.pb.ctx === next, this.deps.log);
      }
    });
    this.deps.log.info('[nk:catchup] started', { streamId: channel.id, kind, start, stop, kindHint: source.kindHint });
    return true;
  }

  // ---- media handlers ------------------------------------------------------------------

  private isCurrentStart(ctx: LiveTuneContext): boolean {
    return this.state !== null && this.pb.ctx === ctx && ctx.seq === this.pb.startCounter;
  }

  private bindMedia(player: PlayerHandle, ctx: LiveTuneContext, offset: number, target: number): void {
    const media = player.getMediaElement();
    this.boundMedia = media;
    // The start's moment is set once the metadata is there and the moment is buffered: an
    // MPEG-TS archive has no index to seek by, so a moment the stream has not reached yet is
    // dropped by the engine and the replay would play from the top of the address (up to a
    // minute early on a provider that addresses whole minutes).
    let pendingTarget = target > 0.05;
    const reached = () => rangesOf(media.buffered).some(([a, b]) => target >= a - 1 && target <= b);
    const onMeta = () => {
      if (!pendingTarget || !this.isCurrentStart(ctx)) return;
      if (ctx.mime === TS_MIME && !reached()) return;
      pendingTarget = false;
      this.quietUntil = this.deps.now() + INTERCEPTOR_QUIET_MS;
      media.currentTime = target;
    };
    const onEnded = () => {
      if (this.isCurrentStart(ctx)) this.onSegmentEnd(media, offset);
    };
    const onSeeking = () => {
      if (this.isCurrentStart(ctx)) this.onSeeking(media);
    };
    const onTime = () => {
      if (!this.isCurrentStart(ctx)) return;
      if (!media.paused && !media.seeking && media.readyState >= 2 && media.currentTime > 0) this.place = this.absolutePosition();
      this.refreshChip(false);
    };
    // Archive files rarely start at time zero: a playhead left just before the first buffered
    // moment waits there for ever, so it steps over the gap.
    const overGap = () => {
      if (!this.isCurrentStart(ctx)) return;
      const first = rangesOf(media.buffered)[0];
      if (!first || media.currentTime >= first[0] || first[0] - media.currentTime > START_GAP_S) return;
      this.quietUntil = this.deps.now() + INTERCEPTOR_QUIET_MS;
      media.currentTime = first[0];
    };
    // A media source reports no "progress": the clock's updates say how far the stream came.
    const seekEvents = ['loadedmetadata', 'progress', 'timeupdate'] as const;
    for (const name of seekEvents) media.addEventListener(name, onMeta);
    media.addEventListener('ended', onEnded, { once: true });
    media.addEventListener('seeking', onSeeking);
    media.addEventListener('timeupdate', onTime);
    for (const name of GAP_EVENTS) media.addEventListener(name, overGap);
    this.detach = () => {
      for (const name of GAP_EVENTS) media.removeEventListener(name, overGap);
      for (const name of seekEvents) media.removeEventListener(name, onMeta);
      media.removeEventListener('ended', onEnded);
      media.removeEventListener('seeking', onSeeking);
      media.removeEventListener('timeupdate', onTime);
    };
  }

  private stopHandlers(): void {
    this.detach?.();
    this.detach = null;
    this.stopLiveEdgeWatcher();
  }

  /** Pause and play on the live screen, whether live or replaying. */
  bindPauseResume(media: HTMLVideoElement): void {
    if (this.pauseBound.has(media)) return;
    this.pauseBound.add(media);
    media.addEventListener('pause', () => {
      const ctx = this.pb.ctx;
      if (!ctx || !ctx.started || media.ended || this.deps.now() < this.pb.pauseGuardUntil) return;
      this.paused = { at: this.state ? this.absolutePosition() : this.deps.now(), live: !this.state };
    });
    media.addEventListener('play', () => {
      const p = this.paused;
      this.paused = null;
      const ctx = this.pb.ctx;
      // A released channel is taken up by the playback's resume (resumeReleased).
      if (!p || !ctx || ctx.phase.name === 'released') return;
      const channel = this.deps.channel(ctx.streamId);
      const ranges = rangesOf(media.buffered);
      const t = media.currentTime;
      const holding = ranges.find(([s, e]) => t >= s - 1 && t <= e + 1);
      const bufferedEnd = holding ? this.absolutePosition() + (holding[1] - t) * 1_000 : null;
      const decision = decideResume({
        pausedAt: p.at,
        now: this.deps.now(),
        bufferedEnd,
        wasLive: p.live,
        hasCatchup: hasCatchup(channel),
        profile: this.state?.profile ?? profileOf(channel),
      });
      if (decision === 'reseek') void this.seekToAbsolute(p.at, { forceRemount: true });
      else if (decision === 'live' && channel) void this.pb.tune(channel.id, channel.name, 'auto:resume');
    });
  }

  private onSegmentEnd(media: HTMLVideoElement, offset: number): void {
    const state = this.state;
    const channel = state ? this.deps.channel(state.channelId) : null;
    if (!state || !channel) return;
    const t = media.duration;
    const segment = Number.isFinite(t) ? t - offset : 0;
    const end = state.timelineStartUtcMs + (Number.isFinite(t) ? t : 0) * 1_000;
    if (this.previousEnd !== null && Math.abs(end - this.previousEnd) <= SAME_END_TOLERANCE_MS) {
      this.previousEnd = null;
      this.backToLive(channel);
      return;
    }
    this.previousEnd = end;
    const now = this.deps.now();
    const lag = liveEdgeLag(state.profile);
    if (state.kind === 'programme' && end >= state.stopUtcMs - PROGRAMME_END_TOLERANCE_MS) {
      const next = this.deps.programmeAt(channel, state.stopUtcMs + 1_000);
      if (next && now - next.start > lag && isReplayable(channel, next.start, now)) {
        void this.startCatchup(channel, { startUtcMs: next.start, stopUtcMs: next.stop, kind: 'programme', title: next.title, catchupId: next.catchupId ?? null });
      } else this.backToLive(channel);
      return;
    }
    const programme = state.kind === 'programme' ? { start: state.startUtcMs, stop: state.stopUtcMs } : null;
    const decision = decideSegmentEnd({ segmentSeconds: segment, strikes: this.strikes, current: end, now, programme, profile: state.profile });
    this.strikes = decision.strikes;
    if (decision.action === 'live') {
      this.backToLive(channel);
      return;
    }
    if (programme && end < programme.stop) {
      void this.startCatchup(channel, {
        startUtcMs: end,
        stopUtcMs: state.stopUtcMs,
        kind: 'programme',
        timelineStartUtcMs: state.timelineStartUtcMs,
        timelineStopUtcMs: state.timelineStopUtcMs,
        title: state.title,
        catchupId: state.catchupId,
      });
      return;
    }
    void this.startCatchup(channel, { startUtcMs: end, stopUtcMs: decision.stop, kind: 'timeshift', title: this.deps.programmeAt(channel, end)?.title ?? '' });
  }

  private onSeeking(media: HTMLVideoElement): void {
    const state = this.state;
    if (!state || this.deps.now() < this.quietUntil) return;
    const ranges = rangesOf(media.buffered);
    const position = media.currentTime;
    if (inBuffered(ranges, position, 1, 2)) return;
    this.quietUntil = this.deps.now() + INTERCEPTOR_QUIET_MS;
    if (this.seekRemountsLeft <= 0) {
      const last = ranges[ranges.length - 1];
      if (last) media.currentTime = Math.max(0, last[1] - 1);
      const ctx = this.pb.ctx;
      if (ctx) this.pb.showFailurePanel(ctx, { reason: 'timeshift.seekFailed' });
      return;
    }
    this.seekRemountsLeft -= 1;
    void this.seekToAbsolute(state.timelineStartUtcMs + position * 1_000, { viaSeekInterceptor: true });
  }

  // ---- the live edge -------------------------------------------------------------------

  private startLiveEdgeWatcher(ctx: LiveTuneContext): void {
    this.stopLiveEdgeWatcher();
    const state = this.state;
    if (!state || state.timelineStopUtcMs === null) return;
    const stop = state.timelineStopUtcMs;
    const tick = () => {
      if (!this.isCurrentStart(ctx)) return this.stopLiveEdgeWatcher();
      const now = this.deps.now();
      this.deps.catchupView.liveEdge(liveEdgeShare(now, state.timelineStartUtcMs, stop));
      const at = this.absolutePosition();
      if (stop - at > LIVE_EDGE_TOLERANCE_MS) return;
      const channel = this.deps.channel(state.channelId);
      const next = channel ? this.deps.programmeAt(channel, stop + 1_000) : null;
      if (!channel || !next) return;
      this.stopLiveEdgeWatcher();
      const spans = next.stop > now + LIVE_EDGE_TOLERANCE_MS;
      void this.startCatchup(channel, {
        startUtcMs: at,
        stopUtcMs: now,
        kind: 'timeshift',
        timelineStartUtcMs: spans ? next.start : undefined,
        timelineStopUtcMs: spans ? next.stop : undefined,
        title: this.deps.programmeAt(channel, at)?.title ?? '',
      }).then((ok) => {
        if (!ok) this.backToLive(channel);
      });
    };
    tick();
    this.edgeTimer = setInterval(tick, 1_000);
  }

  private stopLiveEdgeWatcher(): void {
    if (this.edgeTimer !== null) clearInterval(this.edgeTimer);
    this.edgeTimer = null;
    this.deps.catchupView.liveEdge(null);
  }

  // ---- seeking -------------------------------------------------------------------------

  async seekToAbsolute(target: number, options: { forceRemount?: boolean; viaSeekInterceptor?: boolean } = {}): Promise<void> {
    const id = this.state?.channelId ?? this.deps.currentId();
    const channel = id !== null ? this.deps.channel(id) : null;
    if (!channel) return;
    const profile = this.state?.profile ?? profileOf(channel);
    const now = this.deps.now();
    const live = !this.state;
    const current = live ? now : this.absolutePosition();
    if (isNearLiveNudge(target - current, live, profile)) return;
    const clamp = clampToArchive(target, now, archiveDays(channel) * DAY_MS, profile);
    if (clamp.kind === 'live') {
      this.backToLive(channel);
      return;
    }
    let to = clamp.target;
    const state = this.state;
    const media = this.pb.player?.getMediaElement();
    if (!options.forceRemount && state && state.channelId === channel.id && media) {
      const position = (to - state.timelineStartUtcMs) / 1_000;
      if (inBuffered(rangesOf(media.buffered), position)) {
        this.quietUntil = now + INTERCEPTOR_QUIET_MS;
        media.currentTime = position;
        return;
      }
    }
    if (profile.granularitySeconds === 60) to = completeMinute(to, now);
    const preserve = options.viaSeekInterceptor === true;
    if (state && state.kind === 'programme' && state.channelId === channel.id && to < state.stopUtcMs) {
      await this.startCatchup(channel, {
        startUtcMs: to,
        stopUtcMs: state.stopUtcMs,
        kind: 'programme',
        timelineStartUtcMs: state.timelineStartUtcMs,
        timelineStopUtcMs: state.timelineStopUtcMs,
        title: state.title,
        catchupId: state.catchupId,
        preserveSeekRemountBudget: preserve,
      });
      return;
    }
    const at = this.deps.programmeAt(channel, to);
    const stop = !profile.terminates && at && at.stop > now ? at.stop : now;
    await this.startCatchup(channel, { startUtcMs: to, stopUtcMs: stop, kind: 'timeshift', title: at?.title ?? '', preserveSeekRemountBudget: preserve });
  }

  /** "j"/"l" and the media keys; false when the key is not this controller's. */
  keySeek(direction: -1 | 1): boolean {
    const id = this.state?.channelId ?? this.deps.currentId();
    const channel = id !== null ? this.deps.channel(id) : null;
    if (!channel || (!this.state && !hasCatchup(channel))) return false;
    if (direction > 0 && !this.state && this.pendingSeek === null) return true;
    const now = this.deps.now();
    const profile = this.state?.profile ?? profileOf(channel);
    const base = this.state ? this.absolutePosition() : now;
    this.pendingSeek = nextSeekTarget(this.pendingSeek, base, direction * SEEK_STEP_MS, now, archiveDays(channel) * DAY_MS, profile);
    this.deps.catchupView.chip([this.deps.t('timeshift.seekingTo', { time: this.deps.catchupView.formatTime(this.pendingSeek) })]);
    if (this.seekTimer !== null) clearTimeout(this.seekTimer);
    this.seekTimer = setTimeout(() => {
      this.seekTimer = null;
      const target = this.pendingSeek;
      this.pendingSeek = null;
      this.chipUntil = this.deps.now() + CHIP_VISIBLE_MS;
      if (target !== null) void this.seekToAbsolute(target);
    }, SEEK_DEBOUNCE_MS);
    return true;
  }

  private clearPendingSeek(): void {
    if (this.seekTimer !== null) clearTimeout(this.seekTimer);
    this.seekTimer = null;
    this.pendingSeek = null;
  }

  // ---- continuation, live --------------------------------------------------------------

  /** A healthy period of play: the automatic continuations are all there again. */
  refillContinuations(): void {
    this.continuationsLeft = AUTO_CONTINUATIONS;
  }

  continueCatchup(ctx: LiveTuneContext, options: { automatic?: boolean } = {}): boolean {
    const state = this.state;
    const channel = state ? this.deps.channel(state.channelId) : null;
    if (!state || !channel || state.channelId !== ctx.streamId) return false;
    if (options.automatic) {
      if (this.continuationsLeft <= 0) return false;
      this.continuationsLeft -= 1;
    } else this.continuationsLeft = AUTO_CONTINUATIONS;
    const at = Math.min(Math.max(this.place ?? this.absolutePosition(), state.startUtcMs), state.stopUtcMs - 1_000);
    void this.startCatchup(channel, {
      startUtcMs: at,
      stopUtcMs: state.stopUtcMs,
      kind: state.kind,
      timelineStartUtcMs: state.timelineStartUtcMs,
      timelineStopUtcMs: state.timelineStopUtcMs,
      title: state.title,
      catchupId: state.catchupId,
      isRetryContinuation: true,
    });
    return true;
  }

  backToLive(channel: LiveChannelRow | null): void {
    this.deps.catchupView.chip(null);
    if (!channel) return;
    const ctx = this.pb.ctx;
    if (!this.state && ctx?.isLive && ctx.streamId === channel.id) return;
    void this.pb.tune(channel.id, channel.name, 'user');
  }

  /** Any tune ends the replay: its state, budgets, pending seek and handlers. */
  leave(): void {
    this.state = null;
    this.place = null;
    this.leftLive = null;
    this.previousEnd = null;
    this.strikes = 0;
    this.seekRemountsLeft = SEEK_REMOUNTS;
    this.continuationsLeft = AUTO_CONTINUATIONS;
    this.clearPendingSeek();
    this.stopHandlers();
    this.deps.catchupView.chip(null);
  }

  // ---- the chip ------------------------------------------------------------------------

  /** Activity on the page shows the chip for a while. */
  noteActivity(): void {
    if (!this.state) return;
    this.chipUntil = this.deps.now() + CHIP_VISIBLE_MS;
    this.refreshChip(true);
  }

  private refreshChip(force: boolean): void {
    const now = this.deps.now();
    if (this.pendingSeek !== null) return;
    if (!force && now - this.chipPaint < CHIP_REFRESH_MS) return;
    this.chipPaint = now;
    if (!this.state || now > this.chipUntil) {
      if (this.deps.catchupView.chipVisible()) this.deps.catchupView.chip(null);
      return;
    }
    const at = this.absolutePosition();
    const behind = now - at;
    if (behind < CHIP_FROM_BEHIND_MS) {
      this.deps.catchupView.chip(null);
      return;
    }
    this.deps.catchupView.chip([this.deps.catchupView.formatTime(at), this.deps.t('timeshift.behindLive', { time: formatBehind(behind) })]);
  }

  get mediaBound(): HTMLVideoElement | null {
    return this.boundMedia;
  }
}

