import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveChannelRow, SeriesRow, VodRow } from './types';

// The operator's REST service, answered by the test's route table.
const routes = vi.hoisted(() => ({ handler: (_path: string): unknown => null, calls: [] as string[] }));
vi.mock('../operator/panel', () => ({
  panelApi: vi.fn(async (path: string) => {
    routes.calls.push(path);
    return routes.handler(path);
  }),
}));
// The viewer's category filters, as sets the sync reads and rewrites.
const filters = vi.hoisted(() => ({ hidden: new Map<string, Set<string>>(), allowed: new Map<string, Set<string>>() }));
vi.mock('../operator/prefs', () => ({
  prefsReady: async () => {},
  hiddenCategories: (_pl: string, kind: string) => new Set(filters.hidden.get(kind) ?? []),
  allowedCategories: (_pl: string, kind: string) => new Set(filters.allowed.get(kind) ?? []),
  setCategoryHidden: (_pl: string, kind: string, name: string, on: boolean) => {
    const s = filters.hidden.get(kind) ?? new Set<string>();
    if (on) s.add(name);
    else s.delete(name);
    filters.hidden.set(kind, s);
  },
  setAllowedCategories: (_pl: string, kind: string, names: string[]) => filters.allowed.set(kind, new Set(names)),
  pruneCategorySelections: () => false,
}));

type Sync = typeof import('./panel-sync');
type Cache = typeof import('./cache');
let sync: Sync;
let cache: Cache;
const PL = 'op1';
const DAY = 86_400_000;

const live = (id: number, name: string, category: string, extra: Partial<LiveChannelRow> = {}): LiveChannelRow =>
  ({ id, name, category, logo: null, norm: `${name} ${category}`.toLowerCase(), ...extra });
const film = (id: number, name: string, category = 'Films', extra: Partial<VodRow> = {}): VodRow =>
  ({ id, name, logo: null, year: '2020', rating: '', duration: '', category, plot: '', added: 0, norm: name, ...extra });
const show = (id: number, name: string): SeriesRow =>
  ({ id, name, logo: null, year: '', rating: '', category: 'Shows', plot: '', added: 0, norm: name });

const CATEGORIES = {
  live: [{ id: 1, name: 'Sport' }, { id: 2, name: 'News' }],
  vod: [{ id: 5, name: 'Films' }],
  series: [{ id: 9, name: 'Shows' }],
};

async function seed(rows: { live?: LiveChannelRow[]; vod?: VodRow[]; series?: SeriesRow[] | null }, ageMs = 0) {
  const now = Date.now();
  vi.setSystemTime(now - ageMs);
  await cache.setCached(PL, 'live', rows.live ?? [live(1, 'Canal Foot', 'Sport', { chno: 7 }), live(2, 'Info 24', 'News')], 0);
  await cache.setCached(PL, 'vod', rows.vod ?? [film(1, 'Dune')], 0);
  if (rows.series !== null) await cache.setCached(PL, 'series', rows.series ?? [show(3, 'Dark')], 0);
  vi.setSystemTime(now);
}

function serve(opts: { categories?: unknown; pages?: unknown[]; ids?: unknown } = {}) {
  const pages = [...(opts.pages ?? [{ items: [], done: true }])];
  routes.handler = (path) => {
    if (path === '/categories') return opts.categories ?? CATEGORIES;
    if (path.startsWith('/sync?')) return pages.length > 1 ? pages.shift() : pages[0];
    if (path === '/ids') return opts.ids ?? null;
    return null;
  };
}
const syncCursors = () => routes.calls.filter((c) => c.startsWith('/sync?')).map((c) => decodeURIComponent(c.slice('/sync?cursor='.length).split('&')[0]));

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  routes.calls.length = 0;
  filters.hidden.clear();
  filters.allowed.clear();
  vi.resetModules();
  cache = await import('./cache');
  cache.resetCacheForTests();
  sync = await import('./panel-sync');
  // Names as of the last sync, and a reconcile just done: each test opts into what it needs.
  localStorage.setItem(sync.CATEGORY_NAMES_KEY + PL, JSON.stringify({ 'live:1': 'Sport', 'live:2': 'News', 'vod:5': 'Films', 'series:9': 'Shows' }));
  localStorage.setItem(sync.RECONCILED_KEY + PL, String(Date.now()));
  localStorage.setItem(sync.CURSOR_KEY + PL, '2026-12-01T00:00:00.000Z|5');
  localStorage.setItem(sync.SCHEMA_KEY + PL, '4');
});

describe('syncPanelCatalog', () => {
  it('needs a catalogue a full load stored: without series rows it answers null and asks nothing', async () => {
    await seed({ series: null });
    serve();
    expect(await sync.syncPanelCatalog(PL)).toBeNull();
    expect(routes.calls).toEqual([]);
  });

  it('pages from the stored cursor and keeps the cursor of the last page', async () => {
    await seed({});
    serve({ pages: [
      { items: [{ kind: 'vod', id: 2, name: 'Arrival', categoryId: 5 }], nextCursor: 'c1', done: false },
      { items: [{ kind: 'vod', id: 3, name: 'Heat', categoryId: 5 }], nextCursor: 'c2', done: false },
      { items: [{ kind: 'vod', id: 4, name: 'Ran', categoryId: 5 }], nextCursor: 'c3', done: false },
      { items: [{ kind: 'series', id: 3, name: 'Dark', categoryId: 9, seasonCount: 3 }], nextCursor: 'c4', done: true },
    ] });
    const out = await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toEqual(['2026-12-01T00:00:00.000Z|5', 'c1', 'c2', 'c3']);
    expect(routes.calls.every((c) => !c.startsWith('/sync?') || c.endsWith('&limit=500'))).toBe(true);
    expect(localStorage.getItem(sync.CURSOR_KEY + PL)).toBe('c4');
    expect(out?.changed).toBe(true);
    expect(out?.vod.map((r) => r.name)).toEqual(['Dune', 'Arrival', 'Heat', 'Ran']);
    expect(out?.series).toEqual([expect.objectContaining({ id: 3, seasonCount: 3 })]);
    expect(cache.getCachedRaw(PL, 'vod')?.data).toHaveLength(4);
  });

  it('stops after 200 pages of a service that never says done', async () => {
    await seed({});
    let n = 0;
    routes.handler = (path) =>
      path === '/categories' ? CATEGORIES : { items: [{ kind: 'live', id: 1000 + n, name: 'x', categoryId: 1 }], nextCursor: `p${++n}`, done: false };
    const out = await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toHaveLength(200);
    expect(localStorage.getItem(sync.CURSOR_KEY + PL)).toBe('p200');
    expect(out?.live).toHaveLength(202);
  });

  it.each([
    ['a page without items', [{ items: [], nextCursor: 'n1', done: false }], 1, 'n1'],
    ['done on the first page', [{ items: [{ kind: 'live', id: 2, name: 'Info', categoryId: 2 }], nextCursor: 'n1', done: true }], 1, 'n1'],
  ])('ends paging on %s', async (_name, pages, calls, cursor) => {
    await seed({});
    serve({ pages });
    await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toHaveLength(calls);
    expect(localStorage.getItem(sync.CURSOR_KEY + PL)).toBe(cursor);
  });

  it.each([
    ['not signed in (a null page)', { pages: [null] }],
    ['categories failing', { categories: 'nope' }],
  ])('changes nothing when %s', async (_name, opts) => {
    await seed({});
    serve(opts as never);
    expect(await sync.syncPanelCatalog(PL)).toBeNull();
    expect(localStorage.getItem(sync.CURSOR_KEY + PL)).toBe('2026-12-01T00:00:00.000Z|5');
  });

  it('starts one day back without a stored cursor', async () => {
    localStorage.removeItem(sync.CURSOR_KEY + PL);
    await seed({});
    serve();
    await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toEqual([`${new Date(Date.now() - DAY).toISOString()}|0`]);
  });

  it('follows a renamed category into the rows, their search text and the live and guide filters', async () => {
    await seed({});
    filters.hidden.set('live', new Set(['Sport', 'News']));
    filters.hidden.set('epg', new Set(['Sport']));
    filters.allowed.set('live', new Set(['Sport']));
    serve({ categories: { ...CATEGORIES, live: [{ id: 1, name: 'Sports' }, { id: 2, name: 'News' }] } });
    const out = await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toEqual(['2026-12-01T00:00:00.000Z|5']);
    expect(out?.live.map((r) => [r.name, r.category, r.norm])).toEqual([
      ['Canal Foot', 'Sports', 'canal foot sports'],
      ['Info 24', 'News', 'info 24 news'],
    ]);
    expect(out?.changed).toBe(true);
    expect([...filters.hidden.get('live')!].sort()).toEqual(['News', 'Sports']);
    expect([...filters.hidden.get('epg')!]).toEqual(['Sports']);
    expect([...filters.allowed.get('live')!]).toEqual(['Sports']);
    expect(JSON.parse(localStorage.getItem(sync.CATEGORY_NAMES_KEY + PL)!)['live:1']).toBe('Sports');
  });

  it.each([
    ['a renamed name two categories shared', { 'vod:5': 'Movies', 'vod:6': 'Movies' }, '4'],
    ['rows of an older schema', null, '3'],
    ['rows a plain refill left without a schema', null, null],
  ])('pages the whole catalogue for %s', async (_name, names, schema) => {
    await seed({});
    if (names) localStorage.setItem(sync.CATEGORY_NAMES_KEY + PL, JSON.stringify(names));
    if (schema === null) localStorage.removeItem(sync.SCHEMA_KEY + PL);
    else localStorage.setItem(sync.SCHEMA_KEY + PL, schema);
    serve({ categories: { ...CATEGORIES, vod: [{ id: 5, name: 'Films' }, { id: 6, name: 'Movies' }] } });
    await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toEqual([sync.PANEL_CATALOG_FULL_CURSOR]);
    expect(localStorage.getItem(sync.SCHEMA_KEY + PL)).toBe('4');
  });

  it.each([
    ['current', '4'],
    ['unreadable', 'four'],
  ])('pages from the stored cursor when the schema key is %s', async (_name, schema) => {
    await seed({});
    localStorage.setItem(sync.SCHEMA_KEY + PL, schema);
    serve();
    await sync.syncPanelCatalog(PL);
    expect(syncCursors()).toEqual(['2026-12-01T00:00:00.000Z|5']);
  });

  it('keeps the channel number of a live channel the delta replaces', async () => {
    await seed({});
    serve({ pages: [{ items: [{ kind: 'live', id: 1, name: 'Canal Foot HD', categoryId: 1, epgId: 'foot.fr', catchupDays: 3 }], done: true }] });
    const out = await sync.syncPanelCatalog(PL);
    expect(out?.live[0]).toMatchObject({ id: 1, name: 'Canal Foot HD', chno: 7, tvgId: 'foot.fr', tvArchive: 1, tvArchiveDuration: 3 });
  });

  it('drops titles no longer entitled, kind by kind, at most every 12 hours', async () => {
    localStorage.removeItem(sync.RECONCILED_KEY + PL);
    await seed({ vod: [film(1, 'A'), film(2, 'B'), film(7, 'C'), film(8, 'D')] });
    // Live channel 7 is entitled; film 7 is not, though it has the same number.
    serve({ ids: { live: [1, 2, 7], vod: [1], series: [3] } });
    const out = await sync.syncPanelCatalog(PL);
    expect(out?.vod.map((r) => r.id)).toEqual([1]);
    expect(out?.live.map((r) => r.id)).toEqual([1, 2]);
    expect(out?.changed).toBe(true);
    expect(cache.getCachedRaw(PL, 'vod')?.data).toHaveLength(1);

    routes.calls.length = 0;
    vi.setSystemTime(Date.now() + 11 * 3_600_000);
    await sync.syncPanelCatalog(PL);
    expect(routes.calls).not.toContain('/ids');
    vi.setSystemTime(Date.now() + 2 * 3_600_000);
    await sync.syncPanelCatalog(PL);
    expect(routes.calls).toContain('/ids');
  });

  it('does not stamp the reconcile when /ids answers something else', async () => {
    localStorage.removeItem(sync.RECONCILED_KEY + PL);
    await seed({});
    serve({ ids: 'oops' });
    const out = await sync.syncPanelCatalog(PL);
    expect(out?.changed).toBe(false);
    expect(localStorage.getItem(sync.RECONCILED_KEY + PL)).toBeNull();
  });

  it('with nothing merged or dropped stores nothing again, even rows older than a week', async () => {
    await seed({}, 8 * DAY);
    serve();
    const before = cache.getCachedRaw(PL, 'live')!.fetchedAt;
    const out = await sync.syncPanelCatalog(PL);
    expect(out?.changed).toBe(false);
    expect(cache.getCachedRaw(PL, 'live')!.fetchedAt).toBe(before);
  });

  it('re-stamps unchanged kinds older than a week when something changed, with the 30-day time to live', async () => {
    await seed({}, 8 * DAY);
    serve({ pages: [{ items: [{ kind: 'vod', id: 9, name: 'New', categoryId: 5 }], done: true }] });
    await sync.syncPanelCatalog(PL);
    for (const kind of ['live', 'vod', 'series']) {
      const rec = cache.getCachedRaw(PL, kind)!;
      expect([kind, rec.age < 1000, rec.stale]).toEqual([kind, true, false]);
    }
  });
});

describe('categoryRenames', () => {
  it.each([
    ['one rename', { 'live:1': 'Sport' }, [['live:1', 'Sports']], { live: [['Sport', 'Sports']] }],
    ['unchanged and new names', { 'live:1': 'Sport' }, [['live:1', 'Sport'], ['live:3', 'Kids']], {}],
    ['the same name in two kinds', { 'live:1': 'Sport', 'vod:1': 'Sport' }, [['live:1', 'Sports']], { live: [['Sport', 'Sports']] }],
    ['a shared name renamed', { 'vod:1': 'Movies', 'vod:2': 'Movies' }, [['vod:1', 'Films']], null],
  ])('%s', (_name, stored, next, expected) => {
    const out = sync.categoryRenames(stored, new Map(next as [string, string][]));
    expect(out === null ? null : Object.fromEntries(Object.entries(out).map(([k, m]) => [k, [...m!]]))).toEqual(expected);
  });
});

describe('adoptXtreamRefill', () => {
  it('completes a plain refill from the cached enriched rows and forgets the schema', async () => {
    localStorage.setItem(sync.SCHEMA_KEY + PL, '4');
    await cache.setCached(PL, 'vod', [film(1, 'Dune', 'Films', { backdrop: 'b.jpg', genres: ['SF'], plot: 'Sand', voteCount: 10, language: 'en' })], 0);
    const refill = [film(1, 'Dune', 'Films', { genres: [] }), film(2, 'Other')];
    const out = sync.adoptXtreamRefill(PL, 'vod', refill);
    expect(out[0]).toMatchObject({ backdrop: 'b.jpg', genres: ['SF'], plot: 'Sand', voteCount: 10, language: 'en' });
    expect(out[1]).toBe(refill[1]);
    expect(localStorage.getItem(sync.SCHEMA_KEY + PL)).toBeNull();
  });

  it('keeps an enriched refill as it is and marks the schema current', () => {
    const refill = [film(1, 'Dune', 'Films', { voteCount: 3, language: null })];
    expect(sync.adoptXtreamRefill(PL, 'vod', refill)).toBe(refill);
    expect(localStorage.getItem(sync.SCHEMA_KEY + PL)).toBe('4');
  });
});
