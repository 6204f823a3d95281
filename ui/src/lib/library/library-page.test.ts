import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const net = vi.hoisted(() => ({
  entry: { _id: 'pl-lib', type: 'xtream', title: 'Acct' } as Record<string, unknown> | null,
  cached: [] as unknown[],
  fresh: [] as unknown[],
  fail: null as Error | null,
}));

vi.mock('../catalogue/index', async (orig) => ({
  ...(await orig<typeof import('../catalogue/index')>()),
  getActiveEntry: async () => net.entry,
  hydrate: async () => {},
  getCached: () => (net.cached.length ? { data: net.cached } : null),
  loadCreds: async () => ({ host: 'http://prov.example', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' }),
  ensureVod: async () => {
    if (net.fail) throw net.fail;
    return net.fresh;
  },
  ensureSeries: async () => net.fresh,
}));

import { emit, EVENTS } from '../base/index';
import { replaceAllPrefs, setCategoryHidden, toggleFavorite, viewSort } from '../operator/index';
import { chunkRows, gridGeometry, LibraryPage, startLibraryPage, stopLibraryPage } from './library-page';

const MARKUP = '<img src=x onerror="window.__nkLibXss=1">';

function mountPage(kind: 'movie' | 'series'): void {
  document.body.innerHTML = `
    <button id="${kind}-category-picker-trigger"><span id="${kind}-category-picker-label">All categories</span></button>
    <select id="${kind}-sort"><option value="added">Recently added</option><option value="az">A–Z</option></select>
    <p id="${kind}-list-status" data-i18n="list.noPlaylistSelected">No account activated.</p>
    <div id="${kind}-grid" data-scroll-restore></div>
    <dialog id="${kind}-category-picker-dialog"><div id="${kind}-category-picker-list"></div><p id="${kind}-category-picker-list-status"></p></dialog>`;
  const grid = document.getElementById(`${kind}-grid`)!;
  // The grid's box as a desktop window lays it out: 7 columns of cards, 900 px tall.
  Object.defineProperty(grid, 'clientWidth', { configurable: true, value: 1100 });
  Object.defineProperty(grid, 'clientHeight', { configurable: true, value: 900 });
}

const title = (id: number, name: string, category: string, added: number) => ({ id, name, category, added, logo: null, year: '', rating: '', duration: '', plot: '', norm: name.toLowerCase() });
const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise<void>((r) => setTimeout(r, 0));
};
const cards = () => [...document.querySelectorAll<HTMLAnchorElement>('#movie-grid .nk-poster-card')];
const shownIds = () => cards().map((a) => Number(a.dataset.id));
const status = () => document.getElementById('movie-list-status')!.textContent;

let page: LibraryPage | null = null;
beforeEach(async () => {
  localStorage.clear();
  await replaceAllPrefs({});
  net.entry = { _id: 'pl-lib', type: 'xtream', title: 'Acct' };
  net.fail = null;
  net.cached = [];
  net.fresh = [title(1, 'Banana', 'Kids', 10), title(2, MARKUP, 'Drama', 30), title(3, 'apple', 'Drama', 20), title(4, 'Cherry', 'Hidden', 40)];
});
afterEach(() => {
  stopLibraryPage();
  page = null;
  delete (window as { __nkLibXss?: unknown }).__nkLibXss;
});

async function open(kind: 'movie' | 'series' = 'movie') {
  mountPage(kind);
  page = startLibraryPage();
  await settle();
  return page!;
}

describe('the grid geometry', () => {
  it.each([
    [1100, 7],
    [300, 2],
    [100, 1],
    [0, 6],
  ])('%s px wide holds %s columns', (width, columns) => {
    expect(gridGeometry(width).columns).toBe(columns);
  });

  it('cuts the titles into rows of that many cards, the last one short', () => {
    const rows = chunkRows([1, 2, 3, 4, 5].map((i) => title(i, `t${i}`, '', 0)), 2);
    expect(rows.map((r) => r.items.map((i) => i.id))).toEqual([[1, 2], [3, 4], [5]]);
  });
});

describe('the films page', () => {
  it('fills the grid newest first with links to the detail pages, titles as text', async () => {
    await open();
    expect(shownIds()).toEqual([4, 2, 3, 1]);
    expect(cards()[1].getAttribute('href')).toBe('/movies/detail?id=2');
    expect(cards()[1].textContent).toContain(MARKUP);
    expect(document.querySelectorAll('#movie-grid img').length).toBe(0);
    expect((window as { __nkLibXss?: unknown }).__nkLibXss).toBeUndefined();
    expect(status()).toBe('Movies: 4');
  });

  // The title written like markup begins with a sign, which sorts before the letters.
  it('orders by name from the sort menu and keeps the choice for the account', async () => {
    await open();
    const select = document.getElementById('movie-sort') as HTMLSelectElement;
    select.value = 'az';
    select.dispatchEvent(new Event('change'));
    expect(shownIds()).toEqual([2, 3, 1, 4]);
    expect(viewSort('pl-lib', 'vod')).toBe('az');
  });

  it('shows the stored order at the next visit', async () => {
    await open();
    const select = document.getElementById('movie-sort') as HTMLSelectElement;
    select.value = 'az';
    select.dispatchEvent(new Event('change'));
    stopLibraryPage();
    await open();
    expect((document.getElementById('movie-sort') as HTMLSelectElement).value).toBe('az');
    expect(shownIds()).toEqual([2, 3, 1, 4]);
  });

  it('follows the category picked, the favourites, and the categories the user hides', async () => {
    const p = await open();
    p.categories.setActiveCat('Drama');
    expect(shownIds()).toEqual([2, 3]);
    expect(status()).toBe('2 of 4 movies');
    expect(document.getElementById('movie-category-picker-label')!.textContent).toBe('Drama');
    toggleFavorite('pl-lib', 'vod', 1, { name: 'Banana', logo: null });
    p.categories.setActiveCat('__favorites__');
    expect(shownIds()).toEqual([1]);
    p.categories.setActiveCat('');
    setCategoryHidden('pl-lib', 'vod', 'Hidden', true);
    await settle();
    expect(shownIds()).toEqual([2, 3, 1]);
  });

  // The cache tells of a background refresh with the record's entry id, as cache.ts sends it.
  it.each([
    { name: "this account's films", entryId: 'pl-lib', kind: 'vod', reloads: true },
    { name: "another account's films", entryId: 'pl-other', kind: 'vod', reloads: false },
    { name: "this account's live channels", entryId: 'pl-lib', kind: 'live', reloads: false },
  ])('shows the refreshed list when the cache revalidates $name: $reloads', async ({ entryId, kind, reloads }) => {
    await open();
    net.fresh = [title(9, 'Newer', 'Drama', 99)];
    emit(EVENTS.cacheRevalidated, { entryId, kind });
    await settle();
    expect(shownIds()).toEqual(reloads ? [9] : [4, 2, 3, 1]);
  });

  it('keeps 20,000 titles out of the document but the screenful', async () => {
    net.fresh = Array.from({ length: 20_000 }, (_, i) => title(i + 1, `Film ${i + 1}`, 'Drama', i));
    await open();
    expect(status()).toBe('Movies: 20000');
    const n = cards().length;
    expect(n).toBeGreaterThan(0);
    expect(n).toBeLessThan(200);
    expect(shownIds()[0]).toBe(20_000);
  });

  it('paints the cached list before the provider answers', async () => {
    net.cached = [title(9, 'Cached', 'Drama', 1)];
    net.fail = new Error('502 Bad Gateway');
    await open();
    expect(shownIds()).toEqual([9]);
  });

  it('explains a failed load when nothing is cached, with a way to retry', async () => {
    net.fail = new Error('HTTP 502');
    await open();
    expect(cards()).toEqual([]);
    expect(document.querySelector('#movie-list-status button')).not.toBeNull();
  });

  it('without an account asks for the activation code', async () => {
    net.entry = null;
    await open();
    expect(document.querySelector<HTMLAnchorElement>('#movie-list-status a')?.getAttribute('href')).toBe('/login');
  });

  it('fills the series grid on the series page, with series links', async () => {
    await open('series');
    const first = document.querySelector<HTMLAnchorElement>('#series-grid .nk-poster-card');
    expect(first?.getAttribute('href')).toBe('/series/detail?id=4');
  });
});
