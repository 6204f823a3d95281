import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SeriesRow, VodRow } from '../catalogue/index';

const events = vi.hoisted(() => [] as { name: string; props?: Record<string, unknown> }[]);
vi.mock('../operator/index', async (orig) => ({
  ...(await orig<typeof import('../operator/index')>()),
  trackEvent: (name: string, props?: Record<string, unknown>) => void events.push({ name, props }),
}));

import { setLocale, t } from '../i18n/index';
import { prefsReady, replaceAllPrefs, toggleFavorite, toggleWatchlist } from '../operator/index';
import { keepCastLinked } from './person-links';
import type { Catalogue } from './search-results';
import { collectionSource, PAGE_SIZE, moodSource, mountSavedView, mountTitleView, noteMoodOpened, rankingSource } from './views-page';
import { bindTrailer, trailerVideoId } from './views-trailer';

const MARKUP = '<img src=x onerror="window.__nkViewsXss=1">';
const film = (id: number, name: string, extra: Partial<VodRow> = {}): VodRow => ({
  id, name, logo: null, year: '', rating: '', duration: '', category: '', plot: '', added: 0, norm: '', ...extra,
});
const show = (id: number, name: string, extra: Partial<SeriesRow> = {}): SeriesRow => ({
  id, name, logo: null, year: '', rating: '', category: '', plot: '', added: 0, norm: '', ...extra,
});

/** A catalogue load that answers at once with the rows, then settles. */
const loadOf = (cat: Catalogue, pl = 'pl-1') => async (onRows: (c: Catalogue, p: string) => void) => onRows(cat, pl);
const settle = () => new Promise((r) => setTimeout(r, 0));
/** Until the view has drawn what its load gave (the first load also reads the messages). */
const loaded = (root: HTMLElement) =>
  vi.waitFor(() => {
    if (!root.querySelector('.nk-status') || statusOf(root) === t('common.loading')) throw new Error('still loading');
  });
const cardIds = (root: HTMLElement) => Array.from(root.querySelectorAll<HTMLAnchorElement>('.nk-poster-card')).map((a) => `${a.dataset.kind}:${a.dataset.id}`);
const statusOf = (root: HTMLElement) => root.querySelector('.nk-status')?.textContent ?? '';

beforeEach(async () => {
  localStorage.clear();
  document.body.innerHTML = '';
  events.length = 0;
  await prefsReady();
  await replaceAllPrefs({});
});

describe('the favourites page', () => {
  const cat: Catalogue = {
    live: [{ id: 101, name: 'Chan', category: '', logo: null, norm: '' }],
    vod: [film(1, MARKUP), film(2, 'Two')],
    series: [show(9, 'Nine')],
  };

  it('lists the favourites by kind with the filter tabs, each card opening its page, outside text as text', async () => {
    toggleFavorite('pl-1', 'vod', 2);
    toggleFavorite('pl-1', 'series', 9);
    toggleFavorite('pl-1', 'vod', 1);
    toggleFavorite('pl-1', 'live', 101);
    const root = document.createElement('div');
    document.body.append(root);
    mountSavedView(root, 'favorites', { load: loadOf(cat) });
    await loaded(root);
    expect(cardIds(root)).toEqual(['live:101', 'movie:2', 'movie:1', 'series:9']);
    const hrefs = Array.from(root.querySelectorAll<HTMLAnchorElement>('.nk-poster-card')).map((a) => new URL(a.href).pathname + new URL(a.href).search);
    expect(hrefs).toEqual(['/livetv?channel=101', '/movies/detail?id=2', '/movies/detail?id=1', '/series/detail?id=9']);
    expect(root.querySelector('[data-id="1"] .nk-poster-card__title')?.textContent).toBe(MARKUP);
    expect((window as { __nkViewsXss?: number }).__nkViewsXss).toBeUndefined();

    const tab = (f: string) => root.querySelector<HTMLButtonElement>(`[data-filter="${f}"]`)!;
    tab('series').click();
    expect([cardIds(root), tab('series').getAttribute('aria-pressed')]).toEqual([['series:9'], 'true']);
    // A favourite removed elsewhere leaves the page at once; the empty filter says so.
    toggleFavorite('pl-1', 'series', 9);
    expect([cardIds(root), statusOf(root)]).toEqual([[], t('favorites.helperFiltered')]);
  });

  it('a language change draws the tabs and the empty state again in the new language', async () => {
    const root = document.createElement('div');
    mountSavedView(root, 'favorites', { load: loadOf(cat) });
    await loaded(root);
    const english = root.querySelector('.nk-view__empty-title')?.textContent;
    try {
      await setLocale('fr');
      const french = t('favorites.emptyTitle');
      expect(french).not.toBe(english);
      await vi.waitFor(() => expect(root.querySelector('.nk-view__empty-title')?.textContent).toBe(french));
      expect(root.querySelector('[data-filter="vod"]')?.textContent).toBe(t('favorites.filter.vod'));
    } finally {
      await setLocale('en');
    }
  });

  it('nothing saved: the empty state, no tabs', async () => {
    const root = document.createElement('div');
    mountSavedView(root, 'favorites', { load: loadOf(cat) });
    await loaded(root);
    const empty = root.querySelector<HTMLElement>('.nk-view__empty')!;
    expect([empty.hidden, empty.textContent?.includes(t('favorites.emptyTitle'))]).toEqual([false, true]);
    expect(root.querySelector<HTMLElement>('.nk-view__filters')!.hidden).toBe(true);
  });

  it('My list: the latest saved first; no channel tab', async () => {
    toggleWatchlist('pl-1', 'series', 9);
    await new Promise((r) => setTimeout(r, 2));
    toggleWatchlist('pl-1', 'vod', 2);
    const root = document.createElement('div');
    mountSavedView(root, 'watchlist', { load: loadOf(cat) });
    await loaded(root);
    expect(cardIds(root)).toEqual(['movie:2', 'series:9']);
    expect(root.querySelector('[data-filter="live"]')).toBeNull();
  });
});

describe('the title grids', () => {
  it('top rated: the first page, "load more", votes on the card', async () => {
    const vod = Array.from({ length: PAGE_SIZE + 5 }, (_, i) => film(i + 1, `F${i + 1}`, { rating: String(1 + i / 100), voteCount: i === PAGE_SIZE + 4 ? 1234 : null }));
    const root = document.createElement('div');
    mountTitleView(root, rankingSource('top-rated'), { load: loadOf({ live: [], vod, series: [] }) });
    await loaded(root);
    expect(cardIds(root)).toHaveLength(PAGE_SIZE);
    expect(cardIds(root)[0]).toBe(`movie:${PAGE_SIZE + 5}`);
    expect(root.querySelector('.nk-poster-card')?.textContent).toContain('1234 votes');
    expect(statusOf(root)).toBe(t('recentlyAdded.showingOfTotal', { shown: PAGE_SIZE, total: PAGE_SIZE + 5 }));
    root.querySelector<HTMLButtonElement>('.nk-view__more')!.click();
    expect([cardIds(root).length, root.querySelector<HTMLElement>('.nk-view__more')!.hidden, statusOf(root)]).toEqual([PAGE_SIZE + 5, true, '']);
  });

  it.each([
    ['top rated with nothing rated', 'top-rated', 'topRated.empty'],
    ['recently added with nothing dated', 'recent', 'recentlyAdded.empty'],
  ] as const)('%s shows its empty text', async (_what, ranking, key) => {
    const root = document.createElement('div');
    mountTitleView(root, rankingSource(ranking), { load: loadOf({ live: [], vod: [film(1, 'x')], series: [] }) });
    await loaded(root);
    expect(statusOf(root)).toBe(t(key));
  });

  it("a mood: its own heading, its titles, and the opening recorded; an unknown mood shows the empty state", async () => {
    const cat = { live: [], vod: [film(1, 'Fun', { genres: ['Comedy'] }), film(2, 'Sad', { genres: ['Drama'] })], series: [] };
    const root = document.createElement('div');
    root.innerHTML = '<header><h1 data-i18n="mood.title">Moods</h1></header>';
    noteMoodOpened('laugh');
    mountTitleView(root, moodSource(root, 'laugh'), { load: loadOf(cat) });
    await vi.waitFor(() => expect(cardIds(root)).toHaveLength(1));
    expect([root.querySelector('h1')?.textContent, root.querySelector('h1')?.getAttribute('data-i18n')]).toEqual([t('mood.laugh'), 'mood.laugh']);
    expect(cardIds(root)).toEqual(['movie:1']);
    expect(events).toEqual([{ name: 'mood_open', props: { mood: 'laugh' } }]);

    const other = document.createElement('div');
    noteMoodOpened('nope');
    mountTitleView(other, moodSource(other, 'nope'), { load: loadOf(cat) });
    await loaded(other);
    expect([other.querySelector('h1')?.textContent, cardIds(other), statusOf(other)]).toEqual([t('mood.title'), [], t('mood.empty')]);
    expect(events).toHaveLength(1);
  });

  it("a collection: the category's name as text (no translation mark), its titles", async () => {
    const cat = { live: [], vod: [film(1, 'In', { category: MARKUP }), film(2, 'Out', { category: 'Other' })], series: [] };
    const root = document.createElement('div');
    root.innerHTML = '<header><h1 data-i18n="page.collections.title">Collections</h1></header>';
    mountTitleView(root, collectionSource(root, `vod:${MARKUP}`), { load: loadOf(cat) });
    await vi.waitFor(() => expect(cardIds(root)).toHaveLength(1));
    const h1 = root.querySelector('h1')!;
    expect([h1.textContent, h1.children.length, h1.hasAttribute('data-i18n')]).toEqual([MARKUP, 0, false]);
    expect(cardIds(root)).toEqual(['movie:1']);
  });
});

describe('the trailer', () => {
  it.each([
    ['a bare id', { youtube_trailer: 'dQw4w9WgXcQ' }, 'dQw4w9WgXcQ'],
    ['a watch address', { youtube_trailer: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3' }, 'dQw4w9WgXcQ'],
    ['a short address without scheme', { trailer: 'youtu.be/dQw4w9WgXcQ' }, 'dQw4w9WgXcQ'],
    ['an embed address', { trailer: 'https://www.youtube.com/embed/dQw4w9WgXcQ' }, 'dQw4w9WgXcQ'],
    ['another site with a v parameter', { trailer: 'https://evil.example/watch?v=dQw4w9WgXcQ' }, null],
    ['a look-alike host', { trailer: 'https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ' }, null],
    ['a script address', { trailer: 'javascript:alert(1)//dQw4w9WgXcQ' }, null],
    ['an id of the wrong length', { youtube_trailer: 'abc' }, null],
    ['an empty first member, the second used', { youtube_trailer: '', trailer: 'dQw4w9WgXcQ' }, 'dQw4w9WgXcQ'],
    ['none', {}, null],
  ])('%s', (_what, info, want) => {
    expect(trailerVideoId(info)).toBe(want);
  });

  it('the button opens only the https address built from the id', () => {
    const button = document.createElement('button');
    const opened: string[] = [];
    bindTrailer(button, () => 'dQw4w9WgXcQ', async (u) => void opened.push(u));
    button.click();
    expect(opened).toEqual(['https://www.youtube.com/watch?v=dQw4w9WgXcQ']);
  });
});

describe('the cast names', () => {
  it('become links to the person page, also when the list is written again', async () => {
    const cast = document.createElement('div');
    const stop = keepCastLinked(cast);
    const span = (name: string) => Object.assign(document.createElement('span'), { textContent: name });
    cast.replaceChildren(span('Ann Actor'), span(MARKUP));
    await settle();
    const links = Array.from(cast.children) as HTMLAnchorElement[];
    expect(links.map((a) => a.tagName)).toEqual(['A', 'A']);
    expect(links.map((a) => new URL(a.href).searchParams.get('name'))).toEqual(['Ann Actor', MARKUP]);
    expect(links[1].children).toHaveLength(0);
    cast.replaceChildren(span('Bob'));
    await settle();
    expect((cast.firstElementChild as HTMLAnchorElement).pathname).toBe('/person');
    stop();
  });
});
