/**
 * The list views' pages drawn into their island: the favourites and My list (filter tabs,
 * cards in the profile's order, empty states) and the title grids of the rankings, moods
 * and collections (their own heading where they have one, a status line, the first page of
 * cards and "load more"). Provider text only ever reaches the page as text.
 */
import { categoryDisplayName } from '../catalogue/index';
import { fmtAge, plural, t } from '../i18n/index';
import { activeProfileIsKids, trackEvent, favoriteMeta, orderedFavorites, watchlistItems } from '../operator/index';
import { fillCard, savedCardSpec, type CardSpec } from './views-cards';
import { followViewData, type ViewData, type ViewDataOptions } from './views-data';
import {
  collectionTitles,
  favoriteCards,
  filterSaved,
  isMoodId,
  moodTitles,
  parseCollectionId,
  rankTitles,
  ratingScore,
  votesOfTitle,
  watchlistCards,
  type KindedTitle,
  type ListFilter,
  type Ranking,
  type SavedInput,
  type SavedItem,
} from './views-rules';
import { el } from '../base/index';

/** Cards drawn at first, and added by each "load more". */
export const PAGE_SIZE = 60;

function cardsOf(specs: readonly CardSpec[]): HTMLAnchorElement[] {
  return specs.map((s) => {
    const a = el('a');
    fillCard(a, s);
    return a;
  });
}

function noAccount(status: HTMLElement): void {
  status.replaceChildren(document.createTextNode(`${t('list.noPlaylistAddOne')} `));
  const a = el('a', '', t('list.addOne'));
  a.href = '/login';
  status.append(a);
}

// ---------------------------------------------------------------- favourites and My list

export type SavedList = 'favorites' | 'watchlist';

interface SavedConfig {
  filters: readonly ListFilter[];
  changedEvent: string;
  cards(input: SavedInput, playlistId: string): SavedItem[];
}

const SAVED: Record<SavedList, SavedConfig> = {
  favorites: {
    filters: ['all', 'live', 'vod', 'series'],
    changedEvent: 'nk:favorites-changed',
    cards: (input, pl) => favoriteCards(input, (kind) => orderedFavorites(pl, kind), (kind, id) => favoriteMeta(pl, kind, id)),
  },
  watchlist: {
    filters: ['all', 'vod', 'series'],
    changedEvent: 'nk:watchlist-changed',
    cards: (input, pl) => watchlistCards(input, (kind) => watchlistItems(pl, kind)),
  },
};

export interface MountOptions {
  load?: ViewDataOptions['load'];
}

/** Draws the favourites or My list into `root`; returns the function that lets it go. */
export function mountSavedView(root: HTMLElement, which: SavedList, options: MountOptions = {}): () => void {
  const config = SAVED[which];
  const kids = activeProfileIsKids();
  let data: ViewData | null = null;
  let filter: ListFilter = 'all';

  const tabs = el('div', 'nk-tabs nk-view__filters');
  tabs.setAttribute('role', 'group');
  const buttons = config.filters.map((f) => {
    const b = el('button', 'nk-tab');
    b.type = 'button';
    b.dataset.filter = f;
    b.addEventListener('click', () => {
      filter = f;
      paint();
    });
    return b;
  });
  tabs.append(...buttons);
  const empty = el('div', 'nk-view__empty');
  const emptyTitle = el('h2', 'nk-view__empty-title');
  const emptyBody = el('p', 'nk-view__empty-body');
  empty.append(emptyTitle, emptyBody);
  const status = el('p', 'nk-status');
  status.setAttribute('role', 'status');
  const grid = el('div', 'nk-poster-grid nk-view__grid');
  root.replaceChildren(tabs, empty, status, grid);

  function paint(): void {
    tabs.setAttribute('aria-label', t('library.kindLabel'));
    for (const b of buttons) {
      const f = b.dataset.filter as ListFilter;
      b.textContent = t(`favorites.filter.${f}`);
      b.setAttribute('aria-pressed', f === filter ? 'true' : 'false');
      if (f === filter) b.dataset.active = 'true';
      else delete b.dataset.active;
    }
    const all = data?.playlistId ? config.cards({ ...data.catalogue, kids }, data.playlistId) : [];
    const shown = filterSaved(all, filter);
    const ariaKey = `${which}.cardAriaLabel`;
    grid.replaceChildren(...cardsOf(shown.map((item) => savedCardSpec(item, ariaKey))));
    const nothing = all.length === 0;
    tabs.hidden = nothing;
    empty.hidden = !nothing || !data?.settled;
    emptyTitle.textContent = t(`${which}.emptyTitle`);
    emptyBody.textContent = t(`${which}.emptyBody`);
    if (!data || (!data.settled && nothing)) status.textContent = t('common.loading');
    else if (!data.playlistId) {
      empty.hidden = true;
      noAccount(status);
    } else if (!nothing && shown.length === 0) status.textContent = t(`${which}.helperFiltered`);
    else status.textContent = '';
  }

  paint();
  return followViewData({
    load: options.load,
    repaintOn: [config.changedEvent],
    onRepaint: paint,
    onData: (d) => {
      data = d;
      paint();
    },
  });
}

// ---------------------------------------------------------------- title grids

export interface TitleSource {
  /** The titles, in the order they show. */
  titles(data: ViewData): KindedTitle[];
  /** The card's second line. */
  meta?(title: KindedTitle): string;
  /** The status line when there is nothing to show. */
  emptyKey: string;
  /** Draws the view's own heading (mood, collection); called again on a language change. */
  heading?(): void;
}

/** Draws a grid of films and series from `source` into `root`; returns the function that lets it go. */
export function mountTitleView(root: HTMLElement, source: TitleSource, options: MountOptions = {}): () => void {
  let data: ViewData | null = null;
  let limit = PAGE_SIZE;
  const status = el('p', 'nk-status');
  status.setAttribute('role', 'status');
  const grid = el('div', 'nk-poster-grid nk-view__grid');
  const more = el('button', 'btn nk-view__more');
  more.type = 'button';
  more.addEventListener('click', () => {
    limit += PAGE_SIZE;
    paint();
  });
  const body = el('div', 'nk-view__body');
  body.append(status, grid, more);
  root.querySelector(':scope > .nk-view__body')?.remove();
  root.append(body);

  function paint(): void {
    source.heading?.();
    const all = data ? source.titles(data) : [];
    const shown = all.slice(0, limit);
    grid.replaceChildren(...cardsOf(shown.map((x) => ({ kind: x.kind, row: x.row, meta: source.meta?.(x) || undefined }))));
    more.hidden = shown.length >= all.length;
    more.textContent = t('recentlyAdded.loadMore');
    if (!data || (!data.settled && all.length === 0)) status.textContent = t('common.loading');
    else if (!data.playlistId) noAccount(status);
    else if (all.length === 0) status.textContent = t(source.emptyKey);
    else if (shown.length < all.length) status.textContent = t('recentlyAdded.showingOfTotal', { shown: shown.length, total: all.length });
    else status.textContent = '';
  }

  paint();
  return followViewData({
    load: options.load,
    onRepaint: paint,
    onData: (d) => {
      data = d;
      paint();
    },
  });
}

const lists = (d: ViewData) => ({ vod: d.catalogue.vod, series: d.catalogue.series });

/** The newest titles, or the best rated with their votes. */
export function rankingSource(ranking: Ranking, now: () => number = Date.now): TitleSource {
  if (ranking === 'top-rated') {
    return {
      titles: (d) => rankTitles(lists(d), 'top-rated'),
      meta: ({ row }) => {
        const votes = votesOfTitle(row);
        const score = `★ ${ratingScore(row.rating)}`;
        return votes === null ? score : `${score} · ${plural('topRated.votes', votes)}`;
      },
      emptyKey: 'topRated.empty',
    };
  }
  return {
    titles: (d) => rankTitles(lists(d), 'recent'),
    meta: ({ row }) => {
      const when = fmtAge((Number(row.added) || 0) * 1000, now());
      return when ? t('recentlyAdded.addedWhen', { when }) : '';
    },
    emptyKey: 'recentlyAdded.empty',
  };
}

/** The view's heading elements, kept from the pre-rendered page when it has them. */
export function viewHeading(root: HTMLElement): { eyebrow: HTMLElement; title: HTMLElement; sub: HTMLElement } {
  let header = root.querySelector<HTMLElement>(':scope > header');
  if (!header) {
    header = el('header', 'nk-page-header');
    root.prepend(header);
  }
  const part = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, before: boolean) => {
    let node = header!.querySelector<HTMLElement>(`.${cls}`) ?? (tag === 'h1' ? header!.querySelector<HTMLElement>('h1') : null);
    if (!node) {
      node = el(tag, cls);
      if (before) header!.prepend(node);
      else header!.append(node);
    }
    node.classList.add(cls);
    return node;
  };
  const title = part('h1', 'nk-page-title', false);
  const eyebrow = part('p', 'nk-view__eyebrow', true);
  const sub = part('p', 'nk-page-sub', false);
  title.dir = 'auto';
  return { eyebrow, title, sub };
}

/** Writes a message into an element and keeps it marked, so a later translation pass agrees. */
function setMessage(node: HTMLElement, key: string | null): void {
  if (key === null) {
    node.removeAttribute('data-i18n');
    node.textContent = '';
    node.hidden = true;
    return;
  }
  node.setAttribute('data-i18n', key);
  node.textContent = t(key);
  node.hidden = false;
}

/** /mood?id=: the mood's titles under the mood's own heading. */
export function moodSource(root: HTMLElement, id: string | null): TitleSource {
  const mood = isMoodId(id) ? id : null;
  const h = viewHeading(root);
  return {
    titles: (d) => (mood ? moodTitles(mood, lists(d)) : []),
    emptyKey: 'mood.empty',
    heading: () => {
      setMessage(h.eyebrow, mood ? 'mood.title' : null);
      setMessage(h.title, mood ? `mood.${mood}` : 'mood.title');
      setMessage(h.sub, mood ? `mood.${mood}.sub` : null);
      document.title = h.title.textContent ?? document.title;
    },
  };
}

/** Records the opening of a mood page; an id that names no mood is not a mood opened. */
export function noteMoodOpened(id: string | null): void {
  if (isMoodId(id)) trackEvent('mood_open', { mood: id });
}

/** /collection?id=: a catalogue category of films or series under its name. */
export function collectionSource(root: HTMLElement, id: string | null): TitleSource {
  const parsed = parseCollectionId(id);
  const h = viewHeading(root);
  return {
    titles: (d) => collectionTitles(parsed, lists(d)),
    emptyKey: 'collections.missing',
    heading: () => {
      setMessage(h.eyebrow, parsed ? 'collections.eyebrow' : null);
      if (parsed) {
        // The category's name is the provider's text: written as text, left alone by translation.
        h.title.removeAttribute('data-i18n');
        h.title.textContent = categoryDisplayName(parsed.category);
        h.title.hidden = false;
      } else setMessage(h.title, 'page.collections.title');
      setMessage(h.sub, null);
      document.title = h.title.textContent || document.title;
    },
  };
}
