import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PACK_MIN_ROWS } from './cache';

type Cache = typeof import('./cache');
let cache: Cache;

async function freshModule(): Promise<Cache> {
  // The page before lets go of its database and its idle work.
  cache?.resetCacheForTests();
  vi.resetModules();
  const m = await import('./cache');
  m.resetCacheForTests();
  return m;
}

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  cache = await freshModule();
});

afterEach(() => {
  cache.resetCacheForTests();
  vi.useRealTimers();
});

const settle = () => new Promise((r) => setTimeout(r, 0));

/** A loader that counts its runs and answers what it is told. */
function counting<T>(answer: () => T | Promise<T>) {
  const fn = vi.fn(async () => answer());
  return fn;
}

describe('cachedFetch', () => {
  it('serves a stale record at once and starts one reload; a second read starts none', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    await cache.setCached('p', 'live', ['old'], 1_000);
    vi.setSystemTime(Date.now() + 2_000);
    let release!: (v: string[]) => void;
    const loader = vi.fn(() => new Promise<string[]>((r) => (release = r)));
    const revalidated = vi.fn();
    document.addEventListener(cache.CACHE_REVALIDATED_EVENT, revalidated);
    const first = await cache.cachedFetch('p', 'live', 1_000, loader);
    const second = await cache.cachedFetch('p', 'live', 1_000, loader);
    expect([first.data, first.fromCache, first.stale, second.stale]).toEqual([['old'], true, true, true]);
    expect(loader).toHaveBeenCalledTimes(1);
    release(['new']);
    await vi.waitFor(() => expect(revalidated).toHaveBeenCalledTimes(1));
    expect(cache.getCachedRaw('p', 'live')!.data).toEqual(['new']);
    expect(revalidated.mock.calls[0][0].detail).toEqual({ entryId: 'p', kind: 'live' });
    document.removeEventListener(cache.CACHE_REVALIDATED_EVENT, revalidated);
  });

  it('after a failed reload, stale reads within 30 s start none; the first after that starts one', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    await cache.setCached('p', 'vod', [1], 1_000);
    vi.setSystemTime(Date.now() + 5_000);
    const loader = vi.fn(async () => {
      throw new Error('provider down');
    });
    await cache.cachedFetch('p', 'vod', 1_000, loader);
    await settle();
    vi.setSystemTime(Date.now() + 30_000);
    await cache.cachedFetch('p', 'vod', 1_000, loader);
    expect(loader).toHaveBeenCalledTimes(1);
    vi.setSystemTime(Date.now() + 1);
    await cache.cachedFetch('p', 'vod', 1_000, loader);
    expect(loader).toHaveBeenCalledTimes(2);
    expect(cache.getCachedRaw('p', 'vod')!.data).toEqual([1]);
  });

  it('concurrent loads share one run; a forced one beside a normal one runs again', async () => {
    const loader = counting(() => ['rows']);
    const [a, b] = await Promise.all([cache.cachedFetch('p', 'series', 9e9, loader), cache.cachedFetch('p', 'series', 9e9, loader)]);
    expect(loader).toHaveBeenCalledTimes(1);
    expect([a.fromCache, b.fromCache, a.data]).toEqual([false, false, ['rows']]);

    // Both find nothing cached while the loads are under way.
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    const other = vi.fn(async () => {
      await gate;
      return ['x'];
    });
    const both = Promise.all([cache.cachedFetch('q', 'live', 9e9, other), cache.cachedFetch('q', 'live', 9e9, other, { force: true })]);
    await settle();
    await settle();
    expect(cache.hasInflightFetch('q', 'live')).toBe(true);
    open();
    await both;
    expect(other).toHaveBeenCalledTimes(2);
    expect(cache.hasInflightFetch('q', 'live')).toBe(false);
  });

  it('a failed load rejects every waiting caller and keeps the older record', async () => {
    const loader = vi.fn(async () => {
      throw new Error('nope');
    });
    const both = Promise.allSettled([cache.cachedFetch('p', 'live', 1, loader), cache.cachedFetch('p', 'live', 1, loader)]);
    expect((await both).map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(loader).toHaveBeenCalledTimes(1);
    await cache.setCached('p', 'live', ['kept'], 1);
    await expect(cache.cachedFetch('p', 'live', 1, loader, { force: true })).rejects.toThrow('nope');
    expect(cache.getCachedRaw('p', 'live')!.data).toEqual(['kept']);
  });
});

describe('memory and storage', () => {
  it('a 65th key evicts the least recently read from memory only; hydrate brings it back', async () => {
    for (let i = 0; i < 64; i++) await cache.setCached('p', `k${i}`, i, 9e9);
    cache.getCachedRaw('p', 'k0'); // k1 is now the oldest
    await cache.setCached('p', 'k64', 64, 9e9);
    expect(cache.getCachedRaw('p', 'k1')).toBeNull();
    expect(cache.getCachedRaw('p', 'k0')!.data).toBe(0);
    await cache.hydrate('p', 'k1');
    expect(cache.getCachedRaw('p', 'k1')!.data).toBe(1);
  });

  it('records survive a new page; rows of an older folding are folded again on the way in', async () => {
    await cache.setCached('p', 'live', [{ id: 1, norm: "l'ete ٣" }], 9e9);
    cache = await freshModule();
    expect(cache.getCachedRaw('p', 'live')).toBeNull();
    await cache.hydrate('p', 'live');
    expect(cache.getCachedRaw('p', 'live')!.data).toEqual([{ id: 1, norm: 'lete 3' }]);
  });

  it('invalidation drops one key, a prefix, or a whole playlist', async () => {
    for (const kind of ['live', 'vod', 'vod_info_1', 'vod_info_2']) await cache.setCached('p', kind, kind, 9e9);
    await cache.setCached('q', 'live', 'q', 9e9);
    await cache.invalidatePrefix('p', 'vod_info_');
    await cache.invalidate('p', 'vod');
    cache = await freshModule();
    for (const kind of ['live', 'vod', 'vod_info_1', 'vod_info_2']) await cache.hydrate('p', kind);
    expect(['live', 'vod', 'vod_info_1'].map((k) => cache.getCachedRaw('p', k)?.data ?? null)).toEqual(['live', null, null]);
    cache.invalidateEntry('p');
    await settle();
    expect(await cache.getNewestCacheTimeAsync('p')).toBeNull();
    expect(await cache.getNewestCacheTimeAsync('q')).not.toBeNull();
    expect(await cache.clearAll()).toBe(1);
  });
});

describe('large lists in storage', () => {
  const rows = (n: number, tag = 'r') =>
    Array.from({ length: n }, (_, i) => ({ id: i, name: `${tag} ${i} «ç»`, category: i % 7 === 0 ? null : `c${i % 5}`, num: i * 1.5 }));
  /** The record as the store keeps it, read past the module. */
  const stored = async (key: string) => {
    const open = indexedDB.open('nk_cache');
    await new Promise((r) => (open.onsuccess = r));
    const db = open.result;
    const got = db.transaction('entries').objectStore('entries').get(key);
    await new Promise((r) => (got.onsuccess = r));
    db.close();
    return got.result;
  };

  it.each([
    ['a short list stays as its rows', PACK_MIN_ROWS - 1, false],
    ['a list of the packing size is kept as text pieces', PACK_MIN_ROWS, true],
    ['a large list spanning several pieces', PACK_MIN_ROWS * 3 + 17, true],
  ])('%s and reads back equal on the next page', async (_what, n, packed) => {
    const data = rows(n);
    await cache.setCached('p', 'live', data, 60_000);
    const raw = await stored('nk_cache:p:live');
    expect([Array.isArray(raw.data), typeof raw.pieceCount === 'number']).toEqual([!packed, packed]);
    cache = await freshModule();
    await cache.hydrate('p', 'live');
    expect(cache.getCachedRaw('p', 'live')!.data).toEqual(data);
  });

  /** Every key the store holds. */
  const keys = async () => {
    const open = indexedDB.open('nk_cache');
    await new Promise((r) => (open.onsuccess = r));
    const got = open.result.transaction('entries').objectStore('entries').getAllKeys();
    await new Promise((r) => (got.onsuccess = r));
    open.result.close();
    return (got.result as string[]).length;
  };

  it('a shorter list written over a longer one, and removal, leave no piece of it behind', async () => {
    await cache.setCached('p', 'live', rows(PACK_MIN_ROWS * 3), 60_000);
    const shorter = rows(PACK_MIN_ROWS, 's');
    await cache.setCached('p', 'live', shorter, 60_000);
    cache = await freshModule();
    await cache.hydrate('p', 'live');
    expect(cache.getCachedRaw('p', 'live')!.data).toEqual(shorter);
    // The head and one piece.
    expect(await keys()).toBe(2);
    expect(await cache.clearAll()).toBe(1);
    expect(await keys()).toBe(0);
    await cache.setCached('p', 'live', shorter, 60_000);
    await cache.invalidate('p', 'live');
    expect(await keys()).toBe(0);
  });

  it.each([
    ['as rows', (data: unknown[]) => ({ data, fetchedAt: Date.now(), ttl: 60_000 })],
    ['as pieces in the one record', (data: unknown[]) => ({ pieces: [JSON.stringify(data.slice(0, 3)), JSON.stringify(data.slice(3))], fetchedAt: Date.now(), ttl: 60_000 })],
  ])('a large list an earlier build stored %s still reads', async (_what, record) => {
    const data = rows(PACK_MIN_ROWS + 5);
    await cache.setCached('p', 'vod', [], 60_000);
    cache = await freshModule();
    const open = indexedDB.open('nk_cache');
    await new Promise((r) => (open.onsuccess = r));
    const tx = open.result.transaction('entries', 'readwrite');
    tx.objectStore('entries').put(record(data), 'nk_cache:p:vod');
    await new Promise((r) => (tx.oncomplete = r));
    open.result.close();
    await cache.hydrate('p', 'vod');
    expect(cache.getCachedRaw('p', 'vod')!.data).toEqual(data);
  });

  it('the later of two writes of one key is the one kept, however long the first packs', async () => {
    const big = rows(PACK_MIN_ROWS * 4, 'old');
    const first = cache.setCached('p', 'live', big, 60_000);
    const second = cache.setCached('p', 'live', ['new'], 60_000);
    await Promise.all([first, second]);
    cache = await freshModule();
    await cache.hydrate('p', 'live');
    expect(cache.getCachedRaw('p', 'live')!.data).toEqual(['new']);
  });
});

describe('the daily prune', () => {
  const DAY = 86_400_000;
  async function seed(now: number) {
    const put = async (kind: string, ageDays: number) => {
      vi.setSystemTime(now - ageDays * DAY);
      await cache.setCached('p', kind, kind, 9e9);
    };
    await put('vod_info_8', 8);
    await put('live', 8);
    await put('series', 31);
    await put('series_info_6', 6);
    vi.setSystemTime(now);
  }

  it('drops details older than 7 days and anything older than 30, once a day', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const now = Date.now();
    await seed(now);
    await cache.pruneStaleCache(now);
    cache = await freshModule();
    const kinds = ['vod_info_8', 'live', 'series', 'series_info_6'];
    for (const k of kinds) await cache.hydrate('p', k);
    expect(kinds.filter((k) => cache.getCachedRaw('p', k))).toEqual(['live', 'series_info_6']);
    expect(Number(localStorage.getItem(cache.PRUNE_STAMP_KEY))).toBe(now);

    // The same day, on another page: nothing is pruned.
    await seed(now);
    cache = await freshModule();
    await cache.pruneStaleCache(now + 3_600_000);
    for (const k of kinds) await cache.hydrate('p', k);
    expect(kinds.filter((k) => cache.getCachedRaw('p', k))).toEqual(kinds);
  });
});

describe('the kids filter', () => {
  it('hides unsuitable rows from a kids profile, in getCached and in loads; raw reads keep them', async () => {
    localStorage.setItem('nk_profiles', JSON.stringify({ profiles: [{ id: 'kid', isKids: true }] }));
    localStorage.setItem('nk_active_profile', 'kid');
    cache = await freshModule();
    const rows = [
      { id: 1, category: 'Cartoons', ageRating: 'TV-Y7' },
      { id: 2, category: 'Cartoons', ageRating: 'PG-13' },
      { id: 3, category: 'Drama', ageRating: 'G' },
      { id: 4, category: 'Kids' },
    ];
    const loaded = await cache.cachedFetch('p', 'vod', 9e9, async () => rows);
    expect((loaded.data as { id: number }[]).map((r) => r.id)).toEqual([1, 4]);
    expect((cache.getCached('p', 'vod')!.data as { id: number }[]).map((r) => r.id)).toEqual([1, 4]);
    expect(cache.getCached('p', 'vod')!.data).toBe(cache.getCached('p', 'vod')!.data);
    expect((cache.getCachedRaw('p', 'vod')!.data as unknown[]).length).toBe(4);
    await cache.setCached('p', 'user_info', { user_info: {} }, 9e9);
    expect(cache.getCached('p', 'user_info')!.data).toEqual({ user_info: {} });
  });

  it('leaves every row to an adult profile', async () => {
    await cache.setCached('p', 'vod', [{ id: 2, category: 'Cartoons', ageRating: 'PG-13' }], 9e9);
    expect((cache.getCached('p', 'vod')!.data as unknown[]).length).toBe(1);
  });
});
