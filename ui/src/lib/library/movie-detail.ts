/**
 * The page script of /movies/detail: the film's hero from the catalogue row and the
 * provider's film record, play / resume / start over with the profile's watch progress,
 * favourite and My list, the problem report, "more like this", and the query parameters
 * "id", "autoplay" and "t".
 */
import {
  ensureVod,
  getActiveEntry,
  getCached,
  hydrate,
  isPanelEntry,
  loadCreds,
  parseVodInfo,
  xtreamApiFetch,
  type VodRow,
} from '../catalogue/index';
import { t } from '../i18n/index';
import { openReportDialog } from '../operator/requests';
import { isFavorite, isOnWatchlist, prefsReady, pushRecent, toggleFavorite, toggleWatchlist } from '../operator/prefs';
import { activeProfileIsKids, trackEvent } from '../operator/index';
import { logger } from '../shell/index';
import { bindFilmDownload, realDownloadDeps, type DownloadDeps } from './detail-download';
import { DetailPlayback, ownTitleUrl, realPlaybackDeps, type PlaybackDeps, type PlayRequest } from './detail-playback';
import { DetailVod } from './detail-vod';
import { fillHero, heroFacts, showPageError } from './detail-fill';
import { posterCard } from './poster-card';
import { similarTitles } from './titles';
import { formatClock, parseStartParam, resumePosition } from './watch-rules';

const P = 'movie-detail';
const $ = <T extends HTMLElement = HTMLElement>(name: string) => document.getElementById(`${P}-${name}`) as T | null;

export interface DetailParams {
  id: string;
  autoplay: boolean;
  t: number | null;
}

export function readParams(search: string): DetailParams {
  const q = new URLSearchParams(search);
  const id = (q.get('id') ?? '').trim();
  const autoplay = q.get('autoplay');
  return { id: /^\d+$/.test(id) ? id : '', autoplay: autoplay === '1' || autoplay === 'true', t: parseStartParam(q.get('t')) };
}

/** The name and poster that the favourites and My list show for the film. */
const meta = (row: { name: string; logo: string | null }) => ({ name: row.name, logo: row.logo });

export class MovieDetailPage {
  playlistId = '';
  row: VodRow | null = null;
  title = '';
  poster: string | null = null;
  extension = 'mp4';
  readonly params: DetailParams;
  readonly playback: DetailPlayback;
  readonly vod: DetailVod;
  private readonly undo: (() => void)[] = [];
  private disposed = false;
  private operator = false;

  constructor(
    search: string,
    deps?: PlaybackDeps,
    private readonly downloads: DownloadDeps = realDownloadDeps,
  ) {
    this.params = readParams(search);
    this.vod = new DetailVod('movie', () => this.playback.handle);
    this.playback = new DetailPlayback(deps ?? this.vod.wire(realPlaybackDeps(() => this.playlistId, () => this.operator)), {
      playerOptions: () => this.vod.playerOptions(),
      video: () => document.getElementById('movie-player') as HTMLVideoElement | null,
      wrap: () => $('player-wrap'),
      poster: () => this.poster,
      scaleItem: () => (this.params.id ? { kind: 'vod', id: Number(this.params.id) } : null),
      onEnded: () => this.paintResume(),
      onError: (key) => showPageError(P, key),
    });
    this.bind();
  }

  private on(target: EventTarget | null, name: string, fn: (e: Event) => void): void {
    if (!target) return;
    target.addEventListener(name, fn);
    this.undo.push(() => target.removeEventListener(name, fn));
  }

  private bind(): void {
    this.on($('play'), 'click', () => void this.play(this.resumeAt() ?? 0));
    this.on($('restart'), 'click', () => void this.play(0));
    this.on($('fav'), 'click', () => {
      if (!this.playlistId || !this.params.id) return;
      toggleFavorite(this.playlistId, 'vod', Number(this.params.id), meta({ name: this.title, logo: this.poster }));
      this.paintToggles();
    });
    this.on($('watch'), 'click', () => {
      if (!this.playlistId || !this.params.id) return;
      toggleWatchlist(this.playlistId, 'vod', Number(this.params.id), meta({ name: this.title, logo: this.poster }));
      this.paintToggles();
    });
    this.on($('report'), 'click', () => openReportDialog({ streamId: this.params.id }, this.title));
    this.on(document, 'nk:progress-changed', (e) => {
      const d = (e as CustomEvent<{ kind?: string; id?: unknown }>).detail ?? {};
      if (d.kind === 'vod' && String(d.id) === this.params.id && !this.playback.current) this.paintResume();
    });
    this.on(window, 'pagehide', () => this.playback.save(true));
  }

  /** The saved position the film resumes from, or null. */
  resumeAt(): number | null {
    return this.params.id ? resumePosition(this.playback.savedEntry('vod', this.params.id)) : null;
  }

  paintResume(): void {
    const at = this.resumeAt();
    const block = $('resume');
    const sub = $('play-sub');
    const label = $('play-label');
    const restart = $('restart');
    if (block) block.hidden = at === null;
    if (sub) sub.textContent = at === null ? '' : t('detail.action.continueFrom', { time: formatClock(at) });
    if (restart) restart.hidden = at === null;
    if (label) {
      label.setAttribute('data-i18n', at === null ? 'detail.action.play' : 'detail.action.continue');
      label.textContent = t(at === null ? 'detail.action.play' : 'detail.action.continue');
    }
    $('play')?.setAttribute('aria-label', t(at === null ? 'detail.action.playAria' : 'detail.action.continueAria', { title: this.title }));
  }

  paintToggles(): void {
    const id = Number(this.params.id);
    const fav = $('fav');
    const on = !!this.playlistId && isFavorite(this.playlistId, 'vod', id);
    if (fav) {
      fav.hidden = !this.playlistId;
      const key = on ? 'detail.action.removeFavorite' : 'detail.action.addFavorite';
      fav.setAttribute('aria-label', t(key));
      fav.setAttribute('data-i18n-attr', `aria-label:${key}`);
      const label = $('fav-label');
      if (label) {
        label.setAttribute('data-i18n', key);
        label.textContent = t(key);
      }
    }
    const watch = $('watch');
    const listed = !!this.playlistId && isOnWatchlist(this.playlistId, 'vod', id);
    if (watch) {
      watch.setAttribute('aria-pressed', listed ? 'true' : 'false');
      const label = $('watch-label');
      const key = listed ? 'detail.watchlist.on' : 'detail.action.watchLater';
      if (label) {
        label.setAttribute('data-i18n', key);
        label.textContent = t(key);
      }
    }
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
    };
    const ok = await this.playback.play(req);
    if (!ok || this.disposed) return;
    pushRecent(this.playlistId, 'vod', Number(this.params.id), this.title, this.poster);
    trackEvent('play_start', { source: 'movie', title: this.title });
    $('resume')?.setAttribute('hidden', '');
  }

  private paintSimilar(all: readonly VodRow[]): void {
    const box = $('similar');
    if (!box || !this.row) return;
    box.replaceChildren(...similarTitles(all, this.row).map((r) => posterCard(r, 'movie')));
  }

  async load(): Promise<void> {
    const id = this.params.id;
    if (!id) {
      showPageError(P, 'detail.error.noMovieId');
      return;
    }
    const entry = await getActiveEntry();
    if (this.disposed) return;
    if (!entry) {
      showPageError(P, 'detail.error.noPlaylist');
      return;
    }
    this.playlistId = String(entry._id);
    this.operator = isPanelEntry(entry);
    this.undo.push(
      bindFilmDownload(
        $('download'),
        $('download-label'),
        () => ({ kind: 'movie', streamId: id, title: this.title, poster: this.poster, extension: this.extension, url: () => ownTitleUrl('movie', id, this.extension) }),
        () => this.operator,
        this.downloads,
      ),
    );
    await prefsReady();
    await hydrate(this.playlistId, 'vod');
    if (this.disposed) return;
    const rows = getCached<VodRow[]>(this.playlistId, 'vod')?.data ?? [];
    this.row = rows.find((r) => String(r.id) === id) ?? null;
    // A kids profile sees only the titles its catalogue lets through, links included.
    if (!this.row && activeProfileIsKids() && !(await this.kidsMayOpen(id))) {
      showPageError(P, 'detail.unavailable.kids');
      $('play')?.setAttribute('hidden', '');
      return;
    }
    if (this.row) this.applyHero({}, this.row);
    this.paintToggles();
    this.paintResume();
    if (rows.length) this.paintSimilar(rows);
    // A link that asks to play does not wait for the film record.
    const startNow = this.params.autoplay || this.params.t !== null;
    const infoLoad = this.loadInfo(id);
    if (startNow) {
      await infoLoad.catch(() => {});
      if (!this.disposed) void this.play(this.params.t ?? this.resumeAt() ?? 0);
    } else await infoLoad.catch(() => {});
    if (this.disposed) return;
    try {
      const creds = await loadCreds();
      if (creds?.host && creds.user && creds.pass && !this.disposed) {
        const all = await ensureVod(creds, this.playlistId);
        if (!this.disposed) {
          this.row ??= all.find((r) => String(r.id) === id) ?? null;
          this.paintSimilar(all);
        }
      }
    } catch (e) {
      logger.warn('[nk:detail] film list for "more like this" failed:', e);
    }
  }

  private applyHero(info: Record<string, unknown>, row: VodRow | null): void {
    const hero = heroFacts(info, row, 'movie');
    this.title = hero.title || this.title;
    this.poster = hero.poster ?? this.poster;
    fillHero(P, hero);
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
      this.applyHero(parsed.info, this.row);
    } catch (e) {
      logger.warn('[nk:detail] film record failed:', e);
      if (!this.disposed && !this.row) showPageError(P, 'detail.error.failedTryPlay');
    }
  }

  private async kidsMayOpen(id: string): Promise<boolean> {
    try {
      const creds = await loadCreds();
      if (!creds?.host || !creds.user || !creds.pass) return false;
      this.row = (await ensureVod(creds, this.playlistId)).find((r) => String(r.id) === id) ?? null;
      return !!this.row;
    } catch {
      return false;
    }
  }

  async dispose(): Promise<void> {
    this.disposed = true;
    for (const u of this.undo.splice(0)) u();
    await this.playback.dispose();
    this.vod.dispose();
  }
}
