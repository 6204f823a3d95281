/**
 * What the film and series pages share: the account and the catalogue row of the title,
 * the kids rule for titles opened by a link, favourite and My list, "more like this", and
 * letting go of everything at the end.
 */
import { getActiveEntry, getCached, hydrate, isPanelEntry, loadCreds, type XtreamCreds } from '../catalogue/index';
import { t } from '../i18n/index';
import {
  activeProfileIsKids,
  isFavorite,
  isOnWatchlist,
  prefsReady,
  toggleFavorite,
  toggleWatchlist,
  openReportDialog,
} from '../operator/index';
import { logger } from '../shell/index';
import { showPageError } from './detail-fill';
import { keepCastLinked } from './person-links';
import { posterCard } from './poster-card';
import { similarTitles, type TitleKind, type TitleRow } from './titles';
import { bindTrailer, paintTrailer, trailerVideoId } from './views-trailer';

export interface DetailParams {
  id: string;
  autoplay: boolean;
  t: number | null;
}

export abstract class DetailPageBase<R extends TitleRow> {
  playlistId = '';
  row: R | null = null;
  title = '';
  poster: string | null = null;
  /** The YouTube video id of the title's trailer, from its provider record. */
  trailer: string | null = null;
  protected operator = false;
  protected disposed = false;
  protected readonly undo: (() => void)[] = [];
  /** The element id prefix: "movie-detail" or "series-detail". */
  protected readonly prefix: string;
  protected readonly prefsKind: 'vod' | 'series';

  protected constructor(
    protected readonly titleKind: TitleKind,
    readonly params: DetailParams,
  ) {
    this.prefix = `${titleKind}-detail`;
    this.prefsKind = titleKind === 'movie' ? 'vod' : 'series';
  }

  /** The catalogue's full list of the kind (the loader of the page's kind). */
  protected abstract ensureRows(creds: XtreamCreds, playlistId: string): Promise<R[]>;

  protected $<T extends HTMLElement = HTMLElement>(name: string): T | null {
    return document.getElementById(`${this.prefix}-${name}`) as T | null;
  }

  protected on(target: EventTarget | null, name: string, fn: (e: Event) => void): void {
    if (!target) return;
    target.addEventListener(name, fn);
    this.undo.push(() => target.removeEventListener(name, fn));
  }

  /** Favourite, My list and the report, bound once. */
  protected bindCommon(reportOptions: () => { streamId?: string; episodeId?: string }): void {
    const toggle = (fn: typeof toggleFavorite) => () => {
      if (!this.playlistId || !this.params.id) return;
      fn(this.playlistId, this.prefsKind, Number(this.params.id), { name: this.title, logo: this.poster });
      this.paintToggles();
    };
    this.on(this.$('fav'), 'click', toggle(toggleFavorite));
    this.on(this.$('watch'), 'click', toggle(toggleWatchlist));
    this.on(this.$('report'), 'click', () => openReportDialog(reportOptions(), this.title));
    this.undo.push(bindTrailer(this.$('trailer'), () => this.trailer));
    this.undo.push(keepCastLinked(this.$('cast')));
  }

  /** The trailer button follows the provider's record: shown with a trailer, hidden without. */
  protected paintTrailer(info: Record<string, unknown>): void {
    this.trailer = trailerVideoId(info);
    paintTrailer(this.$('trailer'), this.trailer);
  }

  paintToggles(): void {
    const id = Number(this.params.id);
    const fav = this.$('fav');
    const on = !!this.playlistId && isFavorite(this.playlistId, this.prefsKind, id);
    if (fav) {
      fav.hidden = !this.playlistId;
      // The series page's button is a toggle; the film page's says what it will do.
      if (fav.hasAttribute('aria-pressed')) fav.setAttribute('aria-pressed', on ? 'true' : 'false');
      const key = on ? 'detail.action.removeFavorite' : 'detail.action.addFavorite';
      fav.setAttribute('aria-label', t(key));
      fav.setAttribute('data-i18n-attr', `aria-label:${key}`);
      const label = this.$('fav-label');
      if (label) {
        label.setAttribute('data-i18n', key);
        label.textContent = t(key);
      }
    }
    const watch = this.$('watch');
    const listed = !!this.playlistId && isOnWatchlist(this.playlistId, this.prefsKind, id);
    if (watch) {
      watch.setAttribute('aria-pressed', listed ? 'true' : 'false');
      const label = this.$('watch-label');
      const key = listed ? 'detail.watchlist.on' : 'detail.action.watchLater';
      if (label) {
        label.setAttribute('data-i18n', key);
        label.textContent = t(key);
      }
    }
  }

  protected paintSimilar(all: readonly R[]): void {
    const box = this.$('similar');
    if (!box || !this.row || !all.length) return;
    box.replaceChildren(...similarTitles(all, this.row).map((r) => posterCard(r, this.titleKind)));
  }

  /**
   * The account and the cached row of the title; false (with the page's message) when the
   * page has nothing to show: no id, no account, or a title a kids profile may not open.
   */
  protected async open(noIdKey: string): Promise<boolean> {
    const id = this.params.id;
    if (!id) {
      showPageError(this.prefix, noIdKey);
      return false;
    }
    const entry = await getActiveEntry();
    if (this.disposed) return false;
    if (!entry) {
      showPageError(this.prefix, 'detail.error.noPlaylist');
      return false;
    }
    this.playlistId = String(entry._id);
    this.operator = isPanelEntry(entry);
    await prefsReady();
    await hydrate(this.playlistId, this.prefsKind);
    if (this.disposed) return false;
    const rows = getCached<R[]>(this.playlistId, this.prefsKind)?.data ?? [];
    this.row = rows.find((r) => String(r.id) === id) ?? null;
    // A kids profile sees only the titles its catalogue lets through, links included.
    if (!this.row && activeProfileIsKids() && !(await this.kidsMayOpen(id))) {
      showPageError(this.prefix, 'detail.unavailable.kids');
      this.$('play')?.setAttribute('hidden', '');
      return false;
    }
    this.paintSimilar(rows);
    return !this.disposed;
  }

  private async kidsMayOpen(id: string): Promise<boolean> {
    try {
      const creds = await loadCreds();
      if (!creds?.host || !creds.user || !creds.pass) return false;
      this.row = (await this.ensureRows(creds, this.playlistId)).find((r) => String(r.id) === id) ?? null;
      return !!this.row;
    } catch {
      return false;
    }
  }

  /** "More like this" from the full list, once the provider has answered. */
  protected async paintSimilarFromCatalogue(): Promise<void> {
    try {
      const creds = await loadCreds();
      if (!creds?.host || !creds.user || !creds.pass || this.disposed) return;
      const all = await this.ensureRows(creds, this.playlistId);
      if (this.disposed) return;
      this.row ??= all.find((r) => String(r.id) === this.params.id) ?? null;
      this.paintSimilar(all);
    } catch (e) {
      logger.warn('[nk:detail] the list for "more like this" failed:', e);
    }
  }

  protected disposeCommon(): void {
    this.disposed = true;
    for (const u of this.undo.splice(0)) u();
  }
}
