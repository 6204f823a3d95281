/**
 * The page script of /series/detail: the series' hero, the season tabs and the episode
 * list from the provider's series record with each episode's watch progress, the play
 * button labelled with the episode it plays (the unfinished one, else the next), the
 * episode that follows at the end, favourite, My list, the report, and the query
 * parameters "id", "episode", "autoplay" and "t".
 */
import { ensureSeries, parseSeriesInfo, xtreamApiFetch, type SeriesRow, type XtreamCreds } from '../catalogue/index';
import { t } from '../i18n/index';
import { trackEvent, getProgress, pushRecent } from '../operator/index';
import { logger } from '../shell/index';
import { DetailPageBase, type DetailParams } from './detail-base';
import { episodeDownloadText, realDownloadDeps, SeasonDownload, type DownloadDeps, type DownloadTitle } from './detail-download';
import { fillHero, heroFacts, showPageError } from './detail-fill';
import { DetailPlayback, ownTitleUrl, realPlaybackDeps, type PlaybackDeps, type PlayRequest } from './detail-playback';
import { DetailVod } from './detail-vod';
import { readParams as readFilmParams } from './movie-detail';
import { episodePresence } from './detail-presence';
import { chooseEpisode, episodeAfter, formatClock, resumePosition, seasonsFrom, type Episode, type EpisodeChoice, type Season } from './watch-rules';
import { $ } from '../base/index';

const P = 'series-detail';

export interface SeriesParams extends DetailParams {
  episode: string;
}

export function readSeriesParams(search: string): SeriesParams {
  const episode = (new URLSearchParams(search).get('episode') ?? '').trim();
  return { ...readFilmParams(search), episode: /^[\w-]{1,64}$/.test(episode) ? episode : '' };
}

const episodeLabel = (ep: Episode) => ep.title || t('series.episode.fallback', { episode: ep.episodeNum });

export class SeriesDetailPage extends DetailPageBase<SeriesRow> {
  seasons: Season[] = [];
  season = '';
  declare readonly params: SeriesParams;
  readonly playback: DetailPlayback;
  readonly vod: DetailVod;
  private playing: Episode | null = null;
  readonly seasonDownload: SeasonDownload | null;

  constructor(
    search: string,
    deps?: PlaybackDeps,
    private readonly downloads: DownloadDeps = realDownloadDeps,
  ) {
    super('series', readSeriesParams(search));
    this.vod = new DetailVod('series', () => this.playback.handle);
    this.playback = new DetailPlayback(deps ?? this.vod.wire(realPlaybackDeps(() => this.playlistId, () => this.operator)), {
      playerOptions: () => this.vod.playerOptions(),
      video: () => $<HTMLVideoElement>('series-player'),
      wrap: () => $(`${P}-player-wrap`),
      poster: () => this.playing?.image ?? this.poster,
      scaleItem: () => (this.params.id ? { kind: 'series', id: Number(this.params.id) } : null),
      onEnded: (req) => this.onEpisodeEnded(req),
      onNextEpisode: () => {
        const next = this.playing ? episodeAfter(this.seasons, this.playing.id) : null;
        if (!next) return t('detail.noNextEpisode');
        void this.playEpisode(next, this.episodeResume(next.id) ?? 0);
      },
      onError: (key) => showPageError(this.prefix, key),
    });
    const button = $<HTMLButtonElement>('series-season-download');
    this.seasonDownload =
      button && downloads.available()
        ? new SeasonDownload(
            { button, label: $('series-season-download-label'), status: $('series-season-download-status') },
            () => this.shownSeasonTitles(),
            () => this.operator,
            downloads,
            () => this.paintEpisodeDownloads(),
          )
        : null;
    this.bind();
  }

  private bind(): void {
    this.on($(`${P}-play`), 'click', () => {
      const choice = this.choice();
      if (choice) void this.playEpisode(choice.episode, choice.position);
    });
    this.bindCommon(() => ({ streamId: this.params.id, ...(this.playing ? { episodeId: this.playing.id } : {}) }));
    this.on(document, 'nk:progress-changed', (e) => {
      const d = (e as CustomEvent<{ kind?: string }>).detail ?? {};
      if (d.kind === 'episode') this.paintEpisodes();
    });
    this.on(window, 'pagehide', () => this.playback.save(true));
    this.on($('series-season-download'), 'click', () => void this.seasonDownload?.press());
  }

  /** The shown season's episodes as downloads, each under the series' name. */
  private shownSeasonTitles(): DownloadTitle[] {
    const season = this.seasons.find((s) => s.key === this.season);
    if (!season || !this.params.id) return [];
    const seriesId = this.params.id;
    return season.episodes.map((ep) => ({
      kind: 'episode' as const,
      streamId: ep.id,
      title: `${this.title} · ${episodeLabel(ep)}`,
      poster: ep.image ?? this.poster,
      extension: ep.extension,
      seriesId,
      season: ep.season,
      episode: ep.episodeNum,
      url: () => ownTitleUrl('episode', ep.id, ep.extension),
    }));
  }

  /** Each shown episode's row says where its download stands, kept in place so focus stays. */
  private paintEpisodeDownloads(): void {
    const list = $('series-episode-list');
    if (!list || !this.seasonDownload) return;
    for (const ep of this.shownSeasonTitles()) {
      const row = list.querySelector<HTMLElement>(`[data-episode="${CSS.escape(ep.streamId)}"]`);
      if (!row) continue;
      const record = this.seasonDownload.record(ep);
      let mark = row.querySelector<HTMLElement>('.nk-episode__dl');
      if (!record) {
        mark?.remove();
        continue;
      }
      if (!mark) {
        mark = document.createElement('span');
        mark.className = 'nk-episode__dl';
        row.querySelector('.nk-episode__state')?.after(mark);
      }
      mark.dataset.downloadState = record.state;
      mark.textContent = episodeDownloadText(record);
    }
  }

  private seasonKeyOf(ep: Episode): string {
    return this.seasons.find((s) => s.episodes.includes(ep))?.key ?? '';
  }

  private entryOf(id: string) {
    return this.playlistId ? getProgress(this.playlistId, 'episode', id) : null;
  }

  private episodeResume(id: string): number | null {
    return resumePosition(this.entryOf(id));
  }

  choice(): EpisodeChoice | null {
    const asked = this.params.episode ? this.seasons.flatMap((s) => s.episodes).find((e) => e.id === this.params.episode) : undefined;
    if (asked && !this.playing) return { episode: asked, position: this.episodeResume(asked.id) ?? 0, reason: this.episodeResume(asked.id) ? 'resume' : 'start' };
    return chooseEpisode(this.seasons, (id) => this.entryOf(id));
  }

  /** The play button names the episode it plays; the resume line says from where. */
  paintPlay(): void {
    const button = $(`${P}-play`);
    const label = $(`${P}-play-label`);
    const block = $(`${P}-resume`);
    const sub = $(`${P}-play-sub`);
    const c = this.choice();
    if (button) button.hidden = !c;
    if (!c) return;
    const params = { season: c.episode.season, episode: c.episode.episodeNum };
    const resume = c.reason === 'resume' && c.position > 0;
    if (label) {
      label.removeAttribute('data-i18n');
      label.textContent = t(resume ? 'series.action.continueEpisode' : 'series.action.playEpisode', params);
    }
    button?.setAttribute('aria-label', t(resume ? 'series.resumeAria' : 'detail.action.playAria', { title: `${this.title} ${label?.textContent ?? ''}`.trim() }));
    if (block) block.hidden = !resume || !!this.playback.current;
    if (sub) sub.textContent = resume ? t('detail.action.continueFrom', { time: formatClock(c.position) }) : '';
  }

  paintSeasons(): void {
    const tabs = $('series-season-tabs');
    if (!tabs) return;
    tabs.setAttribute('aria-label', t('detail.tab.episodes'));
    tabs.replaceChildren(
      ...this.seasons.map((s) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'nk-tab';
        b.setAttribute('role', 'tab');
        b.dataset.season = s.key;
        b.textContent = t('series.season', { season: s.number });
        const on = s.key === this.season;
        b.setAttribute('aria-selected', on ? 'true' : 'false');
        b.tabIndex = on ? 0 : -1;
        if (on) b.setAttribute('data-active', 'true');
        b.addEventListener('click', () => {
          this.season = s.key;
          this.paintSeasons();
          this.paintEpisodes();
        });
        return b;
      }),
    );
    tabs.hidden = this.seasons.length < 2;
  }

  paintEpisodes(): void {
    const list = $('series-episode-list');
    if (!list) return;
    const season = this.seasons.find((s) => s.key === this.season);
    if (!season || season.episodes.length === 0) {
      const p = document.createElement('p');
      p.className = 'nk-status';
      p.textContent = t('series.episodes.empty');
      list.replaceChildren(p);
      this.paintPlay();
      return;
    }
    list.replaceChildren(
      ...season.episodes.map((ep) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'nk-episode';
        b.dataset.episode = ep.id;
        if (this.playing?.id === ep.id) b.setAttribute('aria-current', 'true');
        const num = document.createElement('span');
        num.className = 'nk-episode__num';
        num.textContent = String(ep.episodeNum);
        const title = document.createElement('span');
        title.className = 'nk-episode__title';
        title.dir = 'auto';
        title.textContent = episodeLabel(ep);
        const state = document.createElement('span');
        state.className = 'nk-episode__state';
        const entry = this.entryOf(ep.id);
        const at = resumePosition(entry);
        if (entry?.completed) state.textContent = '✓';
        else if (at !== null) state.textContent = formatClock(at);
        else if (ep.duration > 0) state.textContent = formatClock(ep.duration);
        // The season is said, not shown: the list stands under its season's tab.
        const season = document.createElement('span');
        season.className = 'sr-only';
        season.textContent = `${t('series.season', { season: ep.season })} · `;
        const parts: Node[] = [season, num, title, state];
        if (at !== null && entry && entry.duration > 0) {
          const bar = document.createElement('span');
          bar.className = 'nk-episode__bar';
          const fill = document.createElement('span');
          fill.style.width = `${Math.round(Math.min(1, at / entry.duration) * 100)}%`;
          bar.appendChild(fill);
          parts.push(bar);
        }
        b.replaceChildren(...parts);
        b.addEventListener('click', () => void this.playEpisode(ep, this.episodeResume(ep.id) ?? 0));
        return b;
      }),
    );
    this.paintEpisodeDownloads();
    this.seasonDownload?.paint();
    this.paintPlay();
  }

  private paintNowPlaying(): void {
    const now = $('series-now-playing');
    if (!now) return;
    const ep = this.playing;
    if (!ep) {
      now.textContent = '';
      return;
    }
    const parts = [t('series.season', { season: ep.season }), t('series.episode.fallback', { episode: ep.episodeNum })];
    if (ep.title) parts.push(ep.title);
    now.textContent = parts.join(' · ');
  }

  async playEpisode(ep: Episode, startAt: number): Promise<void> {
    if (!this.playlistId || !this.params.id) return;
    const req: PlayRequest = {
      streamKind: 'episode',
      streamId: ep.id,
      extension: ep.extension,
      progressKind: 'episode',
      progressId: ep.id,
      extras: { seriesId: Number(this.params.id), season: ep.season, episodeNum: ep.episodeNum, name: this.title, logo: this.poster },
      startAt,
      durationHint: ep.duration,
    };
    this.playing = ep;
    const ok = await this.playback.play(req);
    if (!ok || this.disposed) return;
    this.playback.present(
      episodePresence({ playlistId: this.playlistId, seriesName: this.title, logo: this.poster, season: ep.season ?? (this.season || null), episode: ep.episodeNum, title: episodeLabel(ep) }, Date.now()),
    );
    pushRecent(this.playlistId, 'series', Number(this.params.id), this.title, this.poster);
    trackEvent('play_start', { source: 'series', title: this.title });
    const key = this.seasonKeyOf(ep);
    if (key && this.season !== key) {
      this.season = key;
      this.paintSeasons();
    }
    this.paintNowPlaying();
    this.paintEpisodes();
  }

  private onEpisodeEnded(req: PlayRequest): void {
    const next = episodeAfter(this.seasons, req.progressId);
    this.paintEpisodes();
    if (next) void this.playEpisode(next, this.episodeResume(next.id) ?? 0);
    else {
      const now = $('series-now-playing');
      if (now) now.textContent = t('series.end.latest');
    }
  }

  async load(): Promise<void> {
    if (!(await this.open('detail.error.noSeriesId'))) return;
    if (this.row) this.applyHero({});
    this.paintToggles();
    await this.loadInfo(this.params.id);
    if (this.disposed) return;
    if (this.seasons.length && (this.params.autoplay || this.params.t !== null)) {
      const c = this.choice();
      if (c) void this.playEpisode(c.episode, this.params.t ?? c.position);
    }
    await this.paintSimilarFromCatalogue();
  }

  protected ensureRows(creds: XtreamCreds, playlistId: string): Promise<SeriesRow[]> {
    return ensureSeries(creds, playlistId);
  }

  private applyHero(info: Record<string, unknown>): void {
    const episodes = this.seasons.reduce((n, s) => n + s.episodes.length, 0);
    const hero = heroFacts(info, this.row, 'series', this.seasons.length, episodes);
    this.title = hero.title || this.title;
    this.poster = hero.poster ?? this.poster;
    fillHero(this.prefix, hero);
  }

  private async loadInfo(id: string): Promise<void> {
    try {
      const res = await xtreamApiFetch('get_series_info', { series_id: id });
      if (!res.ok) throw new Error(`get_series_info ${res.status}`);
      const parsed = parseSeriesInfo(JSON.parse(await res.text()));
      if (this.disposed) return;
      this.seasons = seasonsFrom(parsed.episodesByKey);
      this.applyHero(parsed.info);
      this.paintTrailer(parsed.info);
      const c = this.choice();
      this.season = (c && this.seasonKeyOf(c.episode)) || (this.seasons[0]?.key ?? '');
      this.paintSeasons();
      this.paintEpisodes();
      const download = $('series-season-download');
      if (download) download.hidden = !this.downloads.available() || this.seasons.length === 0;
    } catch (e) {
      logger.warn('[nk:detail] series record failed:', e);
      if (this.disposed) return;
      const list = $('series-episode-list');
      if (list) {
        const p = document.createElement('p');
        p.className = 'nk-status';
        p.textContent = t('series.error.cantLoadEpisodes');
        list.replaceChildren(p);
      }
      if (!this.row) showPageError(this.prefix, 'series.error.failedDetails');
    }
  }

  async dispose(): Promise<void> {
    this.disposeCommon();
    this.seasonDownload?.dispose();
    await this.playback.dispose();
    this.vod.dispose();
  }
}
