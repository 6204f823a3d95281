/**
 * What the detail pages add to a film's or episode's playback through the VOD helpers: a
 * Matroska or WebM title goes through the range proxy (with its embedded subtitles), a
 * title with several audio tracks gets the audio switcher once it plays, and one subtitle
 * delay control per page. A newer playback stops what the previous one left running.
 */
import type { PlayerHandle, PlayerOptions, PlayerSource } from '../player/index';
import { logger } from '../shell/index';
import {
  createAudioSwitcher,
  createSubtitleDelayControl,
  discoverAudioTracks,
  isRemuxAvailable,
  prepareVodPlayback,
  type AudioSwitcher,
  type MkvSession,
  type SubtitleDelayControl,
} from '../vod/index';
import type { PlaybackDeps } from './detail-playback';

export interface VodHelpers {
  prepare: typeof prepareVodPlayback;
  remuxAvailable: typeof isRemuxAvailable;
  discover: typeof discoverAudioTracks;
  switcher: typeof createAudioSwitcher;
}

const realHelpers: VodHelpers = { prepare: prepareVodPlayback, remuxAvailable: isRemuxAvailable, discover: discoverAudioTracks, switcher: createAudioSwitcher };

export class DetailVod {
  private mkv: MkvSession | null = null;
  private switcher: AudioSwitcher | null = null;
  private discovery: AbortController | null = null;
  readonly delay: SubtitleDelayControl;
  private readonly onKey = (e: KeyboardEvent) => this.delay.handleKeydown(e);

  constructor(
    kind: 'movie' | 'series',
    private readonly handle: () => PlayerHandle | null,
    private readonly helpers: VodHelpers = realHelpers,
  ) {
    this.delay = createSubtitleDelayControl({ dialogId: `${kind}-subtitle-delay-dialog`, nudge: (d) => this.handle()?.subtitleDelay(d) ?? null });
    document.addEventListener('keydown', this.onKey);
  }

  /** The player's overflow entry for the subtitle delay. */
  playerOptions(): Partial<PlayerOptions> {
    return { subtitleDelay: { run: () => this.delay.open(), available: () => this.delay.available() } };
  }

  /** Ends what belongs to the previous title: its switcher, its track discovery, its proxy session. */
  private dropPrevious(): void {
    this.discovery?.abort();
    this.discovery = null;
    this.switcher?.dispose();
    this.switcher = null;
    this.mkv?.stop();
    this.mkv = null;
  }

  async prepare(url: string): Promise<Partial<PlayerSource> & { src: string }> {
    this.dropPrevious();
    const { playbackUrl, mkvSession } = await this.helpers.prepare(url);
    this.mkv = mkvSession;
    return { src: playbackUrl, subtitles: { sourceUrl: url, mkvSession } };
  }

  /** Once the title plays: its audio tracks, and the switcher when there are two or more. */
  async started(source: PlayerSource, remoteUrl: string, handle: PlayerHandle): Promise<void> {
    const mkv = this.mkv;
    const controller = new AbortController();
    this.discovery = controller;
    try {
      if (!(await this.helpers.remuxAvailable()) || controller.signal.aborted) return;
      const tracks = await this.helpers.discover(mkv, remoteUrl, controller.signal);
      if (controller.signal.aborted || tracks.length < 2) return;
      this.switcher = this.helpers.switcher({
        handle,
        tracks,
        originalSrc: source.src,
        originalMime: source.type ?? null,
        originalSubtitles: source.subtitles ?? null,
        sourceUrl: remoteUrl,
        remuxInputUrl: mkv ? source.src : null,
        getKnownDurationSeconds: () => handle.duration(),
      });
      handle.setAudioTracks?.(this.switcher.source);
    } catch (e) {
      logger.warn('[nk:detail] audio tracks unavailable:', e);
    } finally {
      if (this.discovery === controller) this.discovery = null;
    }
  }

  /** Lays the helpers over a page's playback. */
  wire(deps: PlaybackDeps): PlaybackDeps {
    return {
      ...deps,
      prepare: (url) => this.prepare(url),
      started: (_req, source, remote, handle) => void this.started(source, remote, handle),
    };
  }

  dispose(): void {
    this.dropPrevious();
    document.removeEventListener('keydown', this.onKey);
  }
}
