/**
 * Playback on the detail pages: the embedded player mounted in the page's player wrap, the
 * title's address (a signed one for the operator's account, else the account's own), the
 * start position, the watch progress written while it plays, the downloads held meanwhile,
 * and the end of the title.
 */
import { playbackBase, resolveStreamCandidate, type XtreamCreds } from '../catalogue/index';
import { pushProgressSoon, getProgress, itemVideoScale, markCompleted, setProgress, type ProgressKind } from '../operator/index';
import {
  bindPlayerArrowNavigation,
  CONNECTION_LIMIT_EVENT,
  createVideoScaler,
  DETAIL_CONNECTION_LIMIT,
  focusPlayerControls,
  forgetSignedPlayUrl,
  mountEmbeddedPlayer,
  notePlayIntent,
  pauseWhenBackgrounded,
  pictureInPictureAvailable,
  PLAY_TOKEN_EXPIRED_EVENT,
  playbackTokenRenewed,
  requestSignedPlayUrl,
  togglePictureInPicture,
  watchStart,
  type PlayerHandle,
  type PlayerOptions,
  type PlayerSource,
  type PlayIntentInput,
  type PlayTokenExpiredDetail,
  type StartWatch,
  type VideoScaler,
} from '../player/index';
import { clearRichPresence, setRichPresence, type RichPresence } from '../integrations/index';
import { getVideoScale, logger } from '../shell/index';
import { failureNotice, playerNotice, type PlayerNotice } from './detail-notice';
import { holdDownloadsForPlayback, releaseDownloadHold } from './downloads-hold';
import { PUSH_EVERY_S, SAVE_EVERY_S } from './watch-rules';

/** An "ended" further than this from the title's end is a cut, not the end. */
export const END_SLACK_S = 5;
/** How far past the playhead a reported duration must reach to be the title's own. */
export const TRUSTED_AHEAD_S = 30;

/** "{base}/movie/{user}/{password}/{id}.{ext}" or the same under /series/ for an episode. */
export function titleStreamUrl(creds: Pick<XtreamCreds, 'host' | 'port' | 'user' | 'pass' | 'playbackHost'>, kind: 'movie' | 'episode', id: string | number, extension: string): string {
  const ext = /^[a-z0-9]{1,8}$/i.test(extension) ? extension : 'mp4';
  const enc = encodeURIComponent;
  const base = playbackBase(creds as XtreamCreds);
  return `${base}/${kind === 'movie' ? 'movie' : 'series'}/${enc(creds.user)}/${enc(creds.pass)}/${enc(String(id))}.${ext}`;
}

export interface PlayRequest {
  /** What the signed-address service and the stream path call it. */
  streamKind: 'movie' | 'episode';
  streamId: string;
  extension: string;
  /** Where the progress is kept. */
  progressKind: ProgressKind;
  progressId: string;
  /** Kept with the progress (series id, season and episode number of an episode). */
  extras?: Record<string, unknown>;
  startAt: number;
  /** The title's length from its record, in seconds (0 when the record names none). */
  durationHint?: number;
}

/** The outside world of a playback; the pages use the real one, tests their own. */
export interface PlaybackDeps {
  playlistId(): string;
  isOperator(): boolean;
  mount(video: HTMLVideoElement, options: PlayerOptions): Promise<PlayerHandle>;
  /** The account's own address of a title (mirror chosen), or "" without an account. */
  ownUrl(kind: 'movie' | 'episode', id: string, extension: string): Promise<string>;
  /** A signed address; `refresh` asks for a new one, `minValidMs` for one that outlasts the viewing. */
  signedUrl(kind: 'movie' | 'episode', id: string, options?: { refresh?: boolean; minValidMs?: number }): Promise<{ url: string; fallback: string | null } | null>;
  /** Drops a signed address the stream servers refused. */
  forgetSigned(kind: 'movie' | 'episode', id: string): void;
  /** A new playback token for the account's own addresses; false when none came. */
  renewToken(): Promise<boolean>;
  /** Arms the start watchdog; returns its cancel. */
  watch(handle: PlayerHandle, on: StartWatch): () => void;
  /** Remembers the viewer's tap, for the quality report's start time. */
  noteIntent(input: PlayIntentInput): void;
  /** The viewer's Discord activity. */
  presence: { set(p: RichPresence): void; clear(): void };
  /** Turns a remote address into what the player gets (a proxy for Matroska titles). */
  prepare?(url: string, handle: PlayerHandle): Promise<Partial<PlayerSource> & { src: string }>;
  /** Runs once a title has started, with the address the player got. */
  started?(request: PlayRequest, source: PlayerSource, remoteUrl: string, handle: PlayerHandle): void;
  now(): number;
}

/** The account's own address of a title, on the mirror that answers; "" without an account. */
export const ownTitleUrl = (kind: 'movie' | 'episode', id: string, ext: string): Promise<string> =>
  resolveStreamCandidate((c) => (c.host && c.user && c.pass ? titleStreamUrl(c, kind, id, ext) : '')).catch(() => '');

export const realPlaybackDeps = (playlistId: () => string, isOperator: () => boolean): PlaybackDeps => ({
  playlistId,
  isOperator,
  mount: async (video, options) => (await mountEmbeddedPlayer(video, options)).handle,
  ownUrl: ownTitleUrl,
  signedUrl: (kind, id, options) => requestSignedPlayUrl(kind, id, options),
  forgetSigned: forgetSignedPlayUrl,
  renewToken: playbackTokenRenewed,
  watch: watchStart,
  noteIntent: (input) => notePlayIntent(input),
  presence: { set: (p) => void setRichPresence(p), clear: () => void clearRichPresence() },
  now: () => Date.now(),
});

export interface DetailPlaybackOptions {
  video: () => HTMLVideoElement | null;
  wrap: () => HTMLElement | null;
  poster?: () => string | null;
  /** The scale kind of the title in the preferences, with its id. */
  scaleItem: () => { kind: 'vod' | 'series'; id: number } | null;
  onEnded?: (request: PlayRequest) => void;
  onNextEpisode?: () => string | void;
  /** Extra player options (subtitle delay entry). */
  playerOptions?: () => Partial<PlayerOptions>;
  onError?: (key: string) => void;
}

export class DetailPlayback {
  handle: PlayerHandle | null = null;
  current: PlayRequest | null = null;
  /** The remote address of the title playing (before any proxy). */
  lastRemote = '';
  private mounting: Promise<PlayerHandle | null> | null = null;
  /** The longest duration the media reported for the title that plays: a torn-down stream reports less. */
  private fullDuration = 0;
  private lastSaved = -Infinity;
  private lastPushed = -Infinity;
  private seq = 0;
  private scaler: VideoScaler | null = null;
  private readonly undo: (() => void)[] = [];
  /** The source the player got last, the base of a renewal. */
  private source: PlayerSource | null = null;
  private cancelWatch: (() => void) | null = null;
  /** Whether the title that plays has shown its picture (a stop, not a failed start, then). */
  private started = false;
  readonly notice: PlayerNotice;

  constructor(
    private readonly deps: PlaybackDeps,
    private readonly o: DetailPlaybackOptions,
  ) {
    this.notice = playerNotice(() => this.o.wrap());
    this.undo.push(pauseWhenBackgrounded(() => this.handle));
    const onScale = () => this.applyScale();
    document.addEventListener('nk:video-scale-changed', onScale);
    document.addEventListener('nk:channel-video-scale-changed', onScale);
    // Leaving through the router: the position is kept before anything is torn down.
    const onLeave = () => {
      this.save(true);
      this.clearPresence();
    };
    document.addEventListener('astro:before-preparation', onLeave);
    window.addEventListener('pagehide', onLeave);
    this.undo.push(() => {
      document.removeEventListener('astro:before-preparation', onLeave);
      window.removeEventListener('pagehide', onLeave);
    });
    this.undo.push(() => {
      document.removeEventListener('nk:video-scale-changed', onScale);
      document.removeEventListener('nk:channel-video-scale-changed', onScale);
    });
  }

  private applyScale(): void {
    const item = this.o.scaleItem();
    if (!this.scaler || !item) return;
    this.scaler.apply(itemVideoScale(this.deps.playlistId(), item.kind, item.id) ?? getVideoScale());
  }

  private async ensureMounted(): Promise<PlayerHandle | null> {
    if (this.handle) return this.handle;
    this.mounting ??= (async () => {
      const video = this.o.video();
      if (!video) {
        logger.warn('[nk:detail] no <video> element to mount - playback cannot start');
        return null;
      }
      video.hidden = false;
      this.o.wrap()?.setAttribute('data-playing', 'true');
      const handle = await this.deps.mount(video, {
        autoplay: true,
        poster: this.o.poster?.() ?? undefined,
        streamInfo: true,
        onNextEpisode: this.o.onNextEpisode,
        pictureInPicture: {
          run: () => {
            if (this.handle) void togglePictureInPicture(this.handle);
          },
          available: pictureInPictureAvailable,
        },
        ...(this.o.playerOptions?.() ?? {}),
      });
      this.handle = handle;
      this.listen(handle);
      this.undo.push(bindPlayerArrowNavigation(handle));
      this.scaler = createVideoScaler(() => this.o.wrap());
      this.applyScale();
      return handle;
    })().finally(() => {
      this.mounting = null;
    });
    return this.mounting;
  }

  private listen(handle: PlayerHandle): void {
    handle.on('timeupdate', () => this.onTime());
    handle.on('playing', () => {
      holdDownloadsForPlayback();
      this.started = true;
      this.disarm();
      if (this.notice.text() && !this.failed) this.notice.clear();
    });
    handle.on('error', () => this.onGiveUp(handle));
    handle.on(CONNECTION_LIMIT_EVENT, () => this.showFailure(DETAIL_CONNECTION_LIMIT));
    handle.on(PLAY_TOKEN_EXPIRED_EVENT, (e) => {
      const detail = (e as CustomEvent<PlayTokenExpiredDetail>).detail;
      void this.renew(handle, this.seq, detail?.signed === true);
    });
    handle.on('pause', () => {
      this.save(true);
      releaseDownloadHold();
    });
    handle.on('seeked', () => this.save(true));
    handle.on('ended', () => this.onEnded());
    for (const name of ['loadedmetadata', 'durationchange']) handle.on(name, () => this.noteDuration());
  }

  /**
   * The media's duration counts once it reaches well past the playhead: a stream that is
   * still arriving reports what it has so far, which would read as "watched to the end".
   */
  private noteDuration(): void {
    const h = this.handle;
    const d = h?.duration();
    if (!h || !this.current || typeof d !== 'number' || !Number.isFinite(d) || d <= this.fullDuration) return;
    if (d >= h.currentTime() + TRUSTED_AHEAD_S) this.fullDuration = d;
  }

  private onTime(): void {
    const h = this.handle;
    if (!h || !this.current || h.paused()) return;
    holdDownloadsForPlayback();
    this.noteDuration();
    const pos = h.currentTime();
    if (Math.abs(pos - this.lastSaved) >= SAVE_EVERY_S) this.save(false);
    if (pos - this.lastPushed >= PUSH_EVERY_S) {
      this.lastPushed = pos;
      pushProgressSoon();
    }
  }

  /** Writes the position of the title that plays; `push` also tells the operator soon. */
  save(push: boolean): void {
    const h = this.handle;
    const req = this.current;
    const pl = this.deps.playlistId();
    if (!h || !req || !pl) return;
    const pos = h.currentTime();
    // A player that has not started has no position worth keeping over the saved one.
    if (!(pos > 0)) return;
    this.noteDuration();
    this.lastSaved = pos;
    setProgress(pl, req.progressKind, req.progressId, pos, this.fullDuration, req.extras);
    if (push) {
      this.lastPushed = pos;
      pushProgressSoon();
    }
  }

  private onEnded(): void {
    const req = this.current;
    const pl = this.deps.playlistId();
    releaseDownloadHold();
    if (!req) return;
    // A stream cut off mid-title (a connection dropped, a player torn down) ends early:
    // that is a position to come back to, not the end of the title.
    const pos = this.handle?.currentTime() ?? 0;
    if (this.fullDuration > 0 && pos < this.fullDuration - END_SLACK_S) {
      this.save(true);
      return;
    }
    if (pl) {
      markCompleted(pl, req.progressKind, req.progressId, { ...(req.extras ?? {}), ...(this.fullDuration > 0 ? { duration: this.fullDuration } : {}) });
      pushProgressSoon();
    }
    this.o.onEnded?.(req);
  }

  private presented = false;

  /** Tells the viewer's Discord activity what plays; cleared when the player goes. */
  present(p: RichPresence): void {
    this.presented = true;
    this.deps.presence.set(p);
  }

  private clearPresence(): void {
    if (!this.presented) return;
    this.presented = false;
    this.deps.presence.clear();
  }

  /** Whether the notice showing is a give-up (kept until the viewer retries or plays again). */
  private failed = false;

  private disarm(): void {
    this.cancelWatch?.();
    this.cancelWatch = null;
  }

  /** Watches a start: the slow notice, then the give-up panel when the picture never comes. */
  private arm(handle: PlayerHandle, seq: number): void {
    this.disarm();
    this.cancelWatch = this.deps.watch(handle, {
      slow: () => {
        if (seq === this.seq && !this.failed) this.notice.show('slow', 'detail.slowStart');
      },
      giveUp: () => {
        if (seq !== this.seq) return;
        logger.warn('[nk:detail] the title did not start - giving up');
        this.showFailure(handle.codecInfo().errorDetail);
      },
    });
  }

  private onGiveUp(handle: PlayerHandle): void {
    if (this.handle !== handle || !this.current) return;
    this.disarm();
    this.save(true);
    this.showFailure(handle.codecInfo().errorDetail);
  }

  /** The give-up panel; its Retry plays the title again from where it stopped. */
  private showFailure(detail: string | null | undefined): void {
    const req = this.current;
    if (!req) return;
    const verdict = failureNotice(detail, this.started);
    this.failed = true;
    const retry = verdict.retry
      ? () => {
          const at = this.handle && this.handle.currentTime() > 0 ? this.handle.currentTime() : req.startAt;
          void this.play({ ...req, startAt: at });
        }
      : null;
    this.notice.show('failure', verdict.key, retry);
  }

  /**
   * A refused token: a new signed address, or a new playback token for the account's own
   * address, and the title goes on from the same position.
   */
  private async renew(handle: PlayerHandle, seq: number, signed: boolean): Promise<void> {
    const req = this.current;
    const base = this.source;
    if (!req || !base) return;
    let src = '';
    let fallback: string | null = null;
    if (signed) {
      this.deps.forgetSigned(req.streamKind, req.streamId);
      const next = await this.deps.signedUrl(req.streamKind, req.streamId, { refresh: true }).catch(() => null);
      src = next?.url ?? '';
      fallback = next?.fallback ?? null;
    } else if (await this.deps.renewToken().catch(() => false)) {
      src = await this.deps.ownUrl(req.streamKind, req.streamId, req.extension);
    }
    if (seq !== this.seq || this.handle !== handle) return;
    if (!src) {
      logger.warn('[nk:detail] no new play token - the title stops');
      this.showFailure(null);
      return;
    }
    logger.info('[nk:detail] play token renewed - going on from the same position');
    let source: PlayerSource = { ...base, src, fallbackSrc: fallback, continuePlay: true };
    if (this.deps.prepare) {
      try {
        source = { ...source, ...(await this.deps.prepare(src, handle)), continuePlay: true };
      } catch (e) {
        logger.warn('[nk:detail] preparing the title failed, playing it as it is:', e);
      }
      if (seq !== this.seq) return;
    }
    const pos = handle.currentTime();
    if (pos > 0) source.startTimeSeconds = pos;
    this.source = source;
    this.lastRemote = src;
    handle.src(source);
    if (!this.started) this.arm(handle, seq);
  }

  /** The remaining length of a title from `startAt`, which a signed address should outlast. */
  private static remainingMs(req: PlayRequest): number | undefined {
    const left = (req.durationHint ?? 0) - req.startAt;
    return left > 0 ? left * 1000 : undefined;
  }

  /** Plays a title from `startAt`; a newer call wins over one still starting. */
  async play(req: PlayRequest): Promise<boolean> {
    const seq = ++this.seq;
    if (this.current && this.handle) this.save(true);
    this.disarm();
    this.failed = false;
    this.notice.clear();
    this.deps.noteIntent({
      kind: req.streamKind,
      titleId: req.streamKind === 'episode' ? req.extras?.seriesId : req.streamId,
      episodeId: req.streamKind === 'episode' ? req.streamId : null,
    });
    const handle = await this.ensureMounted();
    if (!handle || seq !== this.seq) return false;
    const signed = this.deps.isOperator()
      ? await this.deps.signedUrl(req.streamKind, req.streamId, { minValidMs: DetailPlayback.remainingMs(req) }).catch(() => null)
      : null;
    const own = signed ? '' : await this.deps.ownUrl(req.streamKind, req.streamId, req.extension);
    if (seq !== this.seq) return false;
    const remote = signed?.url || own;
    if (!remote) {
      this.o.onError?.('detail.error.noStream');
      return false;
    }
    let source: PlayerSource = { src: remote, isLive: false, fallbackSrc: signed?.fallback ?? null };
    if (this.deps.prepare) {
      try {
        source = { ...source, ...(await this.deps.prepare(remote, handle)) };
      } catch (e) {
        logger.warn('[nk:detail] preparing the title failed, playing it as it is:', e);
      }
      if (seq !== this.seq) return false;
    }
    if (req.startAt > 0) source.startTimeSeconds = req.startAt;
    this.current = req;
    this.fullDuration = req.durationHint && req.durationHint > 0 ? req.durationHint : 0;
    this.lastRemote = remote;
    this.lastSaved = req.startAt;
    this.lastPushed = req.startAt;
    this.started = false;
    this.source = source;
    handle.src(source);
    this.arm(handle, seq);
    if (req.startAt > 0) {
      // The engine does not always honour the start position on a fresh mount: the first
      // metadata of this title puts the playhead there when it is not.
      handle.one('loadedmetadata', () => {
        if (seq === this.seq && this.handle === handle && handle.currentTime() < req.startAt - 2) handle.currentTime(req.startAt);
      });
    }
    this.deps.started?.(req, source, remote, handle);
    this.applyScale();
    focusPlayerControls(handle.el());
    try {
      await handle.play();
    } catch (e) {
      // The browser may want a gesture; the controls are there for it.
      logger.info('[nk:detail] play() was refused:', e instanceof Error ? e.message : String(e));
    }
    return true;
  }

  /** The saved position of a title (seconds), for the pages' resume lines. */
  savedEntry(kind: ProgressKind, id: string) {
    const pl = this.deps.playlistId();
    return pl ? getProgress(pl, kind, id) : null;
  }

  async dispose(): Promise<void> {
    this.seq++;
    this.disarm();
    this.notice.clear();
    this.save(true);
    this.clearPresence();
    releaseDownloadHold();
    for (const u of this.undo.splice(0)) u();
    this.scaler?.dispose();
    const h = this.handle;
    this.handle = null;
    this.current = null;
    if (h) await h.dispose().catch(() => {});
  }
}
