/**
 * The page script of /library and /library/series: the poster grid of the active account's
 * films or series, by the category picked in the category dialog and the order of the sort
 * menu, with the status line above it. The grid is a virtual list of rows of cards, so a
 * catalogue of tens of thousands of titles costs what one screenful does.
 *
 * Provider text (titles, categories, poster addresses) reaches the page only as text and
 * attribute values.
 */
import { EVENTS, VirtualList } from '../base/index';
import { categoryDisplayName, ensureSeries, ensureVod, getActiveEntry, getCached, hydrate, loadCreds, refuseUnkeptSignIn, type SeriesRow, type VodRow } from '../catalogue/index';
import { renderProviderError } from '../net/index';
import { plural, t } from '../i18n/index';
import { favoriteIds, prefsReady, recentItems, setViewSort, viewSort } from '../operator/index';
import { logger } from '../shell/index';
import { categoryFilterFor, createCategoryPicker, FAVORITES_CATEGORY, RECENTS_CATEGORY, type CategoryPicker } from './category-picker';
import { fillPosterCard } from './poster-card';
import { sortTitles, titlesFor, toTitleSort, type TitleKind, type TitleRow } from './titles';

/** The card's smallest width and the text under the poster, as the grid's styles draw them. */
const CARD_MIN_PX = 136;
const GAP_PX = 16;
const CAPTION_PX = 52;
const OVERSCAN_ROWS = 3;

export interface GridGeometry {
  columns: number;
  rowHeight: number;
}

/** Columns and row height for a grid width: posters 2:3 under a two-line caption. */
export function gridGeometry(width: number, minCard = CARD_MIN_PX, gap = GAP_PX, caption = CAPTION_PX): GridGeometry {
  const w = Number.isFinite(width) && width > 0 ? width : 1024;
  const columns = Math.max(1, Math.floor((w + gap) / (minCard + gap)));
  const card = (w - gap * (columns - 1)) / columns;
  return { columns, rowHeight: Math.round(card * 1.5 + caption + gap) };
}

interface CardRow {
  index: number;
  items: TitleRow[];
}

/** The titles cut into rows of `columns` cards. */
export function chunkRows(items: readonly TitleRow[], columns: number): CardRow[] {
  const out: CardRow[] = [];
  for (let i = 0, r = 0; i < items.length; i += columns, r++) out.push({ index: r, items: items.slice(i, i + columns) });
  return out;
}

const prefsKind = (kind: TitleKind) => (kind === 'movie' ? 'vod' : 'series');
const categoryPicked = (kind: TitleKind) => (kind === 'movie' ? EVENTS.movieCategoryPicked : EVENTS.seriesCategoryPicked);

export class LibraryPage {
  playlistId = '';
  playlistTitle = '';
  all: TitleRow[] = [];
  shown: TitleRow[] = [];
  category = '';
  private geometry: GridGeometry = { columns: 1, rowHeight: 300 };
  private readonly list: VirtualList<CardRow>;
  readonly categories: CategoryPicker;
  private readonly undo: (() => void)[] = [];
  private loadSeq = 0;
  private disposed = false;

  constructor(
    readonly kind: TitleKind,
    private readonly nodes: { grid: HTMLElement; status: HTMLElement; sort: HTMLSelectElement | null; label: HTMLElement | null },
  ) {
    const spacer = document.createElement('div');
    spacer.className = 'nk-poster-grid__spacer';
    const viewport = document.createElement('div');
    viewport.className = 'nk-poster-grid__viewport';
    nodes.grid.classList.add('nk-poster-grid--virtual');
    nodes.grid.replaceChildren(spacer, viewport);
    this.list = new VirtualList<CardRow>({
      scroller: nodes.grid,
      spacer,
      viewport,
      rowHeight: () => this.geometry.rowHeight,
      overscan: () => OVERSCAN_ROWS,
      key: (r) => r.index,
      create: (r) => this.fillRow(document.createElement('div'), r),
      update: (el, r) => void this.fillRow(el, r),
    });
    this.categories = createCategoryPicker<TitleRow>({
      kind: prefsKind(kind),
      idPrefix: `${kind}-category-picker`,
      activeCatStorageKey: `nk_${kind}_active_cat`,
      activeCatChangedEvent: categoryPicked(kind),
      getActivePlaylistId: () => this.playlistId,
      getItems: () => this.all,
    });
    this.bind();
  }

  private fillRow(el: HTMLElement, row: CardRow): HTMLElement {
    el.className = 'nk-poster-grid__row';
    el.style.setProperty('--nk-grid-columns', String(this.geometry.columns));
    const sig = row.items.map((r) => r.id).join(',');
    if (el.dataset.ids === sig) return el;
    el.dataset.ids = sig;
    const cards = Array.from(el.children) as HTMLAnchorElement[];
    row.items.forEach((item, i) => {
      const card = cards[i] ?? el.appendChild(document.createElement('a'));
      fillPosterCard(card, item, this.kind);
    });
    for (let i = cards.length - 1; i >= row.items.length; i--) cards[i].remove();
    return el;
  }

  private on(target: EventTarget, name: string, fn: (e: Event) => void): void {
    target.addEventListener(name, fn);
    this.undo.push(() => target.removeEventListener(name, fn));
  }

  private bind(): void {
    if (this.nodes.sort) {
      this.on(this.nodes.sort, 'change', () => {
        const sort = toTitleSort(this.nodes.sort?.value);
        if (this.playlistId) setViewSort(this.playlistId, prefsKind(this.kind), sort);
        this.nodes.grid.scrollTop = 0;
        this.refilter();
      });
    }
    this.on(document, categoryPicked(this.kind), (e) => {
      const cat = (e as CustomEvent<unknown>).detail;
      if (typeof cat === 'string') this.category = cat;
      this.nodes.grid.scrollTop = 0;
      this.refilter();
    });
    const mine = (e: Event) => {
      const kind = (e as CustomEvent<{ kind?: string }>).detail?.kind;
      return !kind || kind === prefsKind(this.kind);
    };
    for (const name of [EVENTS.hiddenCategoriesChanged, EVENTS.allowedCategoriesChanged, EVENTS.categoryModeChanged]) {
      this.on(document, name, (e) => mine(e) && this.refilter());
    }
    for (const name of [EVENTS.favoritesChanged, EVENTS.recentsChanged]) {
      this.on(document, name, (e) => {
        if (mine(e) && (this.category === FAVORITES_CATEGORY || this.category === RECENTS_CATEGORY)) this.refilter();
      });
    }
    this.on(document, EVENTS.activeChanged, () => void this.load());
    this.on(document, EVENTS.cacheRevalidated, (e) => {
      const d = (e as CustomEvent<{ entryId?: string; kind?: string }>).detail ?? {};
      if (String(d.entryId) === this.playlistId && d.kind === prefsKind(this.kind)) void this.load();
    });
    let resizeTimer: ReturnType<typeof setTimeout> | null = null;
    this.on(window, 'resize', () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => this.relayout(), 120);
    });
  }

  /** Columns follow the grid's width; a change re-cuts the rows. */
  relayout(): void {
    const next = gridGeometry(this.nodes.grid.clientWidth);
    const changed = next.columns !== this.geometry.columns || next.rowHeight !== this.geometry.rowHeight;
    this.geometry = next;
    if (changed) this.list.setItems(chunkRows(this.shown, next.columns));
  }

  refilter(): void {
    const pl = this.playlistId;
    const kind = prefsKind(this.kind);
    const rows = titlesFor({
      all: this.all,
      category: this.category,
      favorites: pl ? favoriteIds(pl, kind) : new Set<number>(),
      recents: pl ? recentItems(pl, kind).map((r) => Number(r.id)) : [],
      categoryAllowed: categoryFilterFor(pl, kind),
    });
    this.shown = sortTitles(rows, toTitleSort(this.nodes.sort?.value), this.category);
    this.geometry = gridGeometry(this.nodes.grid.clientWidth);
    this.list.setItems(chunkRows(this.shown, this.geometry.columns));
    this.paintLabel();
    this.paintStatus();
    this.categories.rerender();
  }

  private paintLabel(): void {
    const label = this.nodes.label;
    if (!label) return;
    const c = this.category;
    label.removeAttribute('data-i18n');
    label.textContent =
      c === FAVORITES_CATEGORY ? t('list.specialFavorites') : c === RECENTS_CATEGORY ? t('list.specialRecents') : c ? categoryDisplayName(c) : t('list.allCategories');
    if (!c) label.setAttribute('data-i18n', 'list.allCategories');
  }

  private paintStatus(): void {
    const status = this.nodes.status;
    status.removeAttribute('data-i18n');
    const film = this.kind === 'movie';
    if (this.all.length === 0) status.textContent = t(film ? 'movies.empty' : 'series.empty');
    else if (this.shown.length === 0) status.textContent = t(film ? 'movies.noResultsCategory' : 'series.noResultsCategory');
    else if (this.category) status.textContent = t(film ? 'movies.ofMovies' : 'series.ofSeries', { shown: this.shown.length, total: this.all.length });
    else status.textContent = t(film ? 'movies.totalMovies' : 'series.totalSeries', { count: this.shown.length });
    status.hidden = false;
  }

  private paint(rows: readonly TitleRow[]): void {
    this.all = rows.slice();
    this.refilter();
  }

  private noPlaylist(): void {
    const status = this.nodes.status;
    status.removeAttribute('data-i18n');
    status.replaceChildren(document.createTextNode(`${t('list.noPlaylistAddOne')} `));
    const a = document.createElement('a');
    a.href = '/login';
    a.textContent = t('list.addOne');
    status.append(a, document.createTextNode('.'));
    this.all = [];
    this.shown = [];
    this.list.setItems([]);
  }

  async load(): Promise<void> {
    const seq = ++this.loadSeq;
    const stale = () => this.disposed || seq !== this.loadSeq;
    const cacheKind = prefsKind(this.kind);
    try {
      const entry = await getActiveEntry();
      if (stale()) return;
      if (!entry) {
        this.playlistId = '';
        this.noPlaylist();
        return;
      }
      this.playlistId = String(entry._id);
      this.playlistTitle = entry.title ?? '';
      await prefsReady();
      if (stale()) return;
      if (this.nodes.sort) this.nodes.sort.value = toTitleSort(viewSort(this.playlistId, cacheKind));
      this.category = this.categories.getActiveCat();
      await hydrate(this.playlistId, cacheKind);
      if (stale()) return;
      const cached = getCached<TitleRow[]>(this.playlistId, cacheKind)?.data;
      if (Array.isArray(cached) && cached.length) this.paint(cached);
      else {
        this.nodes.status.removeAttribute('data-i18n');
        this.nodes.status.textContent = t('stream.loading');
      }
      const creds = await loadCreds();
      if (stale()) return;
      // An operator account without its code is not a playlist of another kind: the panel
      // below asks for the code again.
      if (creds?.host) refuseUnkeptSignIn(creds);
      if (!creds?.host || !creds.user || !creds.pass) {
        if (!cached?.length) {
          this.nodes.status.textContent = t(this.kind === 'movie' ? 'movies.requiresXtream' : 'series.requiresXtream');
        }
        return;
      }
      const rows: (VodRow | SeriesRow)[] = this.kind === 'movie' ? await ensureVod(creds, this.playlistId) : await ensureSeries(creds, this.playlistId);
      if (stale()) return;
      this.paint(rows);
    } catch (e) {
      if (stale()) return;
      logger.warn(`[nk:library] ${this.kind} load failed:`, e);
      if (this.all.length) return;
      renderProviderError(this.nodes.status, {
        providerName: this.playlistTitle,
        kind: this.kind === 'movie' ? 'movies' : 'series',
        error: e,
        onRetry: () => this.load(),
      });
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.undo.splice(0)) u();
    this.categories.destroy();
  }
}

let current: LibraryPage | null = null;

/** Starts the page for the document's grid (films or series); a page left behind is dropped first. */
export function startLibraryPage(): LibraryPage | null {
  current?.dispose();
  current = null;
  for (const kind of ['movie', 'series'] as const) {
    const grid = document.getElementById(`${kind}-grid`);
    const status = document.getElementById(`${kind}-list-status`);
    if (!grid || !status) continue;
    current = new LibraryPage(kind, {
      grid,
      status,
      sort: document.getElementById(`${kind}-sort`) as HTMLSelectElement | null,
      label: document.getElementById(`${kind}-category-picker-label`),
    });
    void current.load();
    return current;
  }
  return null;
}

export function stopLibraryPage(): void {
  current?.dispose();
  current = null;
}
