/**
 * The page script of /movies/detail: the film's hero from the catalogue row and the
 * provider's film record, play / resume / start over with the profile's watch progress,
 * favourite and My list, the download, the problem report, "more like this", and the query
 * parameters "id", "autoplay" and "t".
 */
import { ensureVod, parseVodInfo, xtreamApiFetch, type VodRow, type XtreamCreds } from '../catalogue/index';
import { t } from '../i18n/index';
import { trackEvent, pushRecent } from '../operator/index';
import { logger } from '../shell/index';
import { DetailPageBase, type DetailParams } from './detail-base';
import { bindFilmDownload, realDownloadDeps, type DownloadDeps } from './detail-download';
import { durationSeconds, fillHero, heroFacts, showPageError } from './detail-fill';
import { filmPresence } from './detail-presence';
import { DetailPlayback, ownTitleUrl, realPlaybackDeps, type PlaybackDeps, type PlayRequest } from './detail-playback';
import { DetailVod } from './detail-vod';
import { formatClock, parseStartParam, resumePosition } from './watch-rules';

export type { DetailParams } from './detail-base';

export function readParams(search: string): DetailParams {
  const q = new URLSearchParams(search);
  const id = (q.get('id') ?? '').trim();
  const autoplay = q.get('autoplay');
  return { id: /^\d+$/.test(id) ? id : '', autoplay: autoplay === '1' || autoplay === 'true', t: parseStartParam(q.get('t')) };
}

export class MovieDetailPage extends DetailPageBase<VodRow> {
  extension = 'mp4';
  /** The film's length from its record, in seconds. */
  duration = 0;
  year = '';
  readonly playback: DetailPlayback;
  readonly vod: DetailVod;

  constructor(
    search: string,
    deps?: PlaybackDeps,
    private readonly downloads: DownloadDeps = realDownloadDeps,
  ) {
    super('movie', readParams(search));
    this.vod = new DetailVod('movie', () => this.playback.handle);
    this.playback = new DetailPlayback(deps ?? this.vod.wire(realPlaybackDeps(() => this.playlistId, () => this.operator)), {
      playerOptions: () => this.vod.playerOptions(),
      video: () => document.getElementById('movie-player') as HTMLVideoElement | null,
      wrap: () => this.$('player-wrap'),
      poster: () => this.poster,
      scaleItem: () => (this.params.id ? { kind: 'vod', id: Number(this.params.id) } : null),
      onEnded: () => this.paintResume(),
      onError: (key) => showPageError(this.prefix, key),
    });
    this.on(this.$('play'), 'click', () => void this.play(this.resumeAt() ?? 0));
    this.on(this.$('restart'), 'click', () => void this.play(0));
    this.bindCommon(() => ({ streamId: this.params.id }));
    this.on(document, 'nk:progress-changed', (e) => {
      const d = (e as CustomEvent<{ kind?: string; id?: unknown }>).detail ?? {};
      if (d.kind === 'vod' && String(d.id) === this.params.id && !this.playback.current) this.paintResume();
    });
    this.on(window, 'pagehide', () => this.playback.save(true));
  }

  protected ensureRows(creds: XtreamCreds, playlistId: string): Promise<VodRow[]> {
    return ensureVod(creds, playlistId);
  }

  /** The saved position the film resumes from, or null. */
  resumeAt(): number | null {
    return this.params.id ? resumePosition(this.playback.savedEntry('vod', this.params.id)) : null;
  }

  paintResume(): void {
    const at = this.resumeAt();
    const block = this.$('resume');
    const sub = this.$('play-sub');
    const label = this.$('play-label');
    const restart = this.$('restart');
    if (block) block.hidden = at === null;
    if (sub) sub.textContent = at === null ? '' : t('detail.action.continueFrom', { time: formatClock(at) });
    if (restart) restart.hidden = at === null;
    const key = at === null ? 'detail.action.play' : 'detail.action.continue';
    if (label) {
      label.setAttribute('data-i18n', key);
      label.textContent = t(key);
    }
    this.$('play')?.setAttribute('aria-label', t(at === null ? 'detail.action.playAria' : 'detail.action.continueAria', { title: this.title }));
  }

  async play(startAt: number): Promise<void> {
    if (!this.params.id || !this.playlistId) return;
    const req: PlayRequest = {
      streamKind: 'movie',
      streamId: this.params.id,
      extension: this.extension,
      progressKind: 'vod',
      progressId: this.params.id,
      extras: { name: this.title, logo: this.poster },
      startAt,
      durationHint: this.duration,
    };
    const ok = await this.playback.play(req);
    if (!ok || this.disposed) return;
    this.playback.present(filmPresence({ playlistId: this.playlistId, name: this.title, year: this.year, logo: this.poster }, Date.now()));
    pushRecent(this.playlistId, 'vod', Number(this.params.id), this.title, this.poster);
    trackEvent('play_start', { source: 'movie', title: this.title });
    this.$('resume')?.setAttribute('hidden', '');
  }

  async load(): Promise<void> {
    if (!(await this.open('detail.error.noMovieId'))) return;
    const id = this.params.id;
    this.undo.push(
      bindFilmDownload(
        this.$('download'),
        this.$('download-label'),
        () => ({ kind: 'movie', streamId: id, title: this.title, poster: this.poster, extension: this.extension, url: () => ownTitleUrl('movie', id, this.extension) }),
        () => this.operator,
        this.downloads,
      ),
    );
    if (this.row) this.applyHero({});
    this.paintToggles();
    this.paintResume();
    // Playback asked for by the link starts once the film record named its container.
    await this.loadInfo(id);
    if (this.disposed) return;
    if (this.params.autoplay || this.params.t !== null) void this.play(this.params.t ?? this.resumeAt() ?? 0);
    await this.paintSimilarFromCatalogue();
  }

  private applyHero(info: Record<string, unknown>): void {
    const hero = heroFacts(info, this.row, 'movie');
    this.title = hero.title || this.title;
    this.year = hero.year || this.year;
    this.poster = hero.poster ?? this.poster;
    fillHero(this.prefix, hero);
    this.paintResume();
  }

  private async loadInfo(id: string): Promise<void> {
    try {
      const res = await xtreamApiFetch('get_vod_info', { vod_id: id });
      if (!res.ok) throw new Error(`get_vod_info ${res.status}`);
      const parsed = parseVodInfo(JSON.parse(await res.text()));
      if (this.disposed) return;
      const ext = parsed.movieData.container_extension.trim();
      if (ext) this.extension = ext;
      this.duration = durationSeconds(parsed.info);
      this.applyHero(parsed.info);
      this.paintTrailer(parsed.info);
    } catch (e) {
      logger.warn('[nk:detail] film record failed:', e);
      if (!this.disposed && !this.row) showPageError(this.prefix, 'detail.error.failedTryPlay');
    }
  }

  async dispose(): Promise<void> {
    this.disposeCommon();
    await this.playback.dispose();
    this.vod.dispose();
  }
}
