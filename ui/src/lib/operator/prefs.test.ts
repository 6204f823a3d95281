import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPrefsStore, type PrefsKvStore } from './prefs';
import { logger } from '../shell/index';

const DAY = 86_400_000;

function fakeKv(initial: Record<string, unknown> = {}) {
  const data = new Map(Object.entries(initial));
  const kv: PrefsKvStore & { data: Map<string, unknown>; saves: number } = {
    data,
    saves: 0,
    get: async (k) => data.get(k),
    set: async (k, v) => void data.set(k, v),
    delete: async (k) => data.delete(k),
    save: async () => void kv.saves++,
  };
  return kv;
}

let now = 1_700_000_000_000;
function make(opts: { kv?: PrefsKvStore | null; retention?: number } = {}) {
  const events: { type: string; detail: Record<string, unknown> }[] = [];
  const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });
  for (const t of ['nk:favorites-changed', 'nk:recents-changed', 'nk:progress-changed', 'nk:hidden-categories-changed', 'nk:allowed-categories-changed'])
    document.addEventListener(t, record);
  const store = createPrefsStore({
    openStore: async () => (opts.kv === undefined ? null : opts.kv),
    now: () => now,
    retentionDays: () => opts.retention ?? 90,
    doc: document,
    win: window,
  });
  return { store, events };
}

function clearCookies() {
  for (const c of document.cookie.split(';')) {
    const name = c.split('=')[0].trim();
    if (name) document.cookie = `${name}=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT`;
  }
}

beforeEach(() => {
  localStorage.clear();
  clearCookies();
  now = 1_700_000_000_000;
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('loading', () => {
  const stored = (tag: string) => ({ p1: { favLive: [tag === 'ls' ? 1 : tag === 'cookie' ? 2 : 3] } });
  it.each([
    ['local storage first', { ls: true, cookie: true, kv: true }, 1],
    ['then the cookie', { ls: false, cookie: true, kv: true }, 2],
    ['then the store file', { ls: false, cookie: false, kv: true }, 3],
    ['nothing anywhere', { ls: false, cookie: false, kv: false }, null],
  ])('reads %s', async (_n, where, fav) => {
    if (where.ls) localStorage.setItem('nk_prefs', JSON.stringify(stored('ls')));
    if (where.cookie) document.cookie = `nk_prefs=${encodeURIComponent(JSON.stringify(stored('cookie')))}; path=/`;
    const kv = fakeKv(where.kv ? { nk_prefs: stored('kv') } : {});
    const { store } = make({ kv });
    await store.prefsReady();
    expect([...store.favoriteIds('p1', 'live')][0] ?? null).toBe(fav);
  });

  it('reads under the scoped key of a non-default profile', async () => {
    localStorage.setItem('nk_active_profile', 'kid1');
    localStorage.setItem('nk_prefs', JSON.stringify({ p1: { favLive: [1] } }));
    localStorage.setItem('nk_prefs__p_kid1', JSON.stringify({ p1: { favLive: [9] } }));
    const { store } = make();
    await store.prefsReady();
    expect([...store.favoriteIds('p1', 'live')]).toEqual([9]);
  });

  it('normalises malformed members to their defaults', async () => {
    localStorage.setItem(
      'nk_prefs',
      JSON.stringify({
        p1: { favVod: [1, '12', 'abc', '', null], recLive: [5, { id: 3 }], catSortVod: 'zz', catModeLive: 'x', viewSort: { live: 'added', vod: 'az' }, syncEpgWithLive: 0 },
        junk: 4,
      }),
    );
    const { store } = make();
    await store.prefsReady();
    expect([...store.favoriteIds('p1', 'vod')]).toEqual([1, 12]);
    expect(store.recentItems('p1', 'live')).toEqual([{ id: 3, name: '', logo: null, ts: 0 }]);
    expect(store.categorySort('p1', 'vod')).toBe('default');
    expect(store.categoryMode('p1', 'live')).toBe('hide');
    expect(store.viewSort('p1', 'live')).toBe('default');
    expect(store.viewSort('p1', 'vod')).toBe('az');
    expect(store.viewSort('p1', 'series')).toBe('added');
    expect(store.epgSyncedWithLive('p1')).toBe(true);
    expect(Object.keys(store.allPrefs())).toEqual(['p1']);
  });

  it('falls back to local storage when the store file cannot be opened', async () => {
    // Through the interface logger, the only road to the log file.
    const err = vi.spyOn(logger, 'error').mockImplementation(() => {});
    const store = createPrefsStore({
      openStore: async () => { throw new Error('no plugin'); },
      now: () => now, retentionDays: () => 90, doc: document, win: window,
    });
    await store.prefsReady();
    store.toggleFavorite('p1', 'live', 1);
    await vi.advanceTimersByTimeAsync(400);
    expect(err.mock.calls[0][0]).toBe('[nk:prefs] plugin-store unavailable, falling back to localStorage:');
    expect(JSON.parse(localStorage.getItem('nk_prefs')!).p1.favLive).toEqual([1]);
  });
});

describe('saving', () => {
  it('coalesces changes over 400 ms into one write of all three copies and tells the listener', async () => {
    const kv = fakeKv();
    const { store } = make({ kv });
    await store.prefsReady();
    const calls: unknown[] = [];
    store.onPrefsPersisted((i) => calls.push(i));
    store.pushRecent('p1', 'live', 1, 'One');
    await vi.advanceTimersByTimeAsync(300);
    store.setProgress('p1', 'vod', 7, 10, 100);
    await vi.advanceTimersByTimeAsync(99);
    expect(kv.saves).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(kv.saves).toBe(1);
    expect(calls).toEqual([{ background: true, progressOnly: false }]);
    expect((kv.data.get('nk_prefs') as Record<string, { progVod: object }>).p1.progVod).toHaveProperty('7');
    expect(document.cookie).toContain('nk_prefs=');
    store.toggleFavorite('p1', 'vod', 3);
    await vi.advanceTimersByTimeAsync(400);
    expect(calls[1]).toEqual({ background: false, progressOnly: false });
    store.setProgress('p1', 'vod', 7, 20, 100);
    await vi.advanceTimersByTimeAsync(400);
    expect(calls[2]).toEqual({ background: true, progressOnly: true });
  });

  it('drops the cookie copy above 3,800 characters and keeps the other two', async () => {
    const kv = fakeKv();
    const { store } = make({ kv });
    await store.prefsReady();
    store.toggleFavorite('p1', 'live', 1);
    await vi.advanceTimersByTimeAsync(400);
    expect(document.cookie).toContain('nk_prefs=');
    store.toggleFavorite('p1', 'live', 2, { name: 'x'.repeat(5000) });
    await vi.advanceTimersByTimeAsync(400);
    expect(document.cookie).not.toContain('nk_prefs=');
    expect(localStorage.getItem('nk_prefs')!.length).toBeGreaterThan(5000);
    expect(kv.data.has('nk_prefs')).toBe(true);
  });

  it('flushPrefs writes a pending save at once without telling the listener; pagehide tells it', async () => {
    const { store } = make();
    await store.prefsReady();
    const listener = vi.fn();
    store.onPrefsPersisted(listener);
    store.toggleFavorite('p1', 'live', 1);
    await store.flushPrefs();
    expect(localStorage.getItem('nk_prefs')).toContain('"favLive":[1]');
    expect(listener).not.toHaveBeenCalled();
    store.toggleFavorite('p1', 'live', 2);
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(listener).toHaveBeenCalledOnce();
  });

  it('a save flushed at pagehide is in local storage and the cookie even when the store file never answers', async () => {
    // A page being left sees no answer from the program's store.
    const kv = { ...fakeKv(), set: () => new Promise<void>(() => {}) };
    const { store } = make({ kv });
    await store.prefsReady();
    store.toggleFavorite('p1', 'live', 5);
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(localStorage.getItem('nk_prefs')).toContain('"favLive":[5]');
    expect(decodeURIComponent(document.cookie)).toContain('"favLive":[5]');
  });

  it('deleteProfilePrefs removes the three copies of that profile only', async () => {
    const kv = fakeKv({ nk_prefs__p_kid1: {}, nk_prefs: {} });
    localStorage.setItem('nk_prefs__p_kid1', '{}');
    document.cookie = 'nk_prefs__p_kid1=%7B%7D; path=/';
    const { store } = make({ kv });
    await store.deleteProfilePrefs('kid1');
    expect(localStorage.getItem('nk_prefs__p_kid1')).toBeNull();
    expect(document.cookie).not.toContain('nk_prefs__p_kid1');
    expect([...kv.data.keys()]).toEqual(['nk_prefs']);
    expect(kv.saves).toBe(1);
  });
});

describe('favourites and recents', () => {
  it.each([
    ['the text 12 stores the number', '12', true, [12]],
    ['letters change nothing', 'abc', false, []],
    ['an empty text changes nothing', '', false, []],
  ])('toggling: %s', async (_n, id, result, ids) => {
    const { store } = make();
    await store.prefsReady();
    expect(store.toggleFavorite('p1', 'vod', id)).toBe(result);
    expect([...store.favoriteIds('p1', 'vod')]).toEqual(ids);
  });

  it('keeps the order, moves within it and stops at the ends', async () => {
    const { store } = make();
    await store.prefsReady();
    for (const id of [1, 2, 3]) store.toggleFavorite('p1', 'live', id);
    store.setFavoriteOrder('p1', 'live', [3, 3, 'x', 9, 1]);
    expect(store.orderedFavorites('p1', 'live')).toEqual([3, 1, 2]);
    expect(store.moveFavorite('p1', 'live', 1, -1)).toEqual([1, 3, 2]);
    expect(store.moveFavorite('p1', 'live', 1, -1)).toEqual([1, 3, 2]);
    expect(store.moveFavorite('p1', 'live', 3, 2)).toEqual([]);
    for (const [pl, id] of [['p1', undefined], ['p1', null], ['p1', 'x'], ['', 3], [undefined, 3]])
      expect(store.moveFavorite(pl, 'live', id, 1), `${pl}/${id}`).toEqual([]);
    expect(store.moveFavorite('p1', 'live', 42, 1)).toEqual([1, 3, 2]);
    expect(store.playlistFavorites('p1')).toEqual([{ kind: 'live', id: 1 }, { kind: 'live', id: 3 }, { kind: 'live', id: 2 }]);
  });

  it('a 31st recent pushes out the oldest; the newest again only refreshes its time', async () => {
    const { store, events } = make();
    await store.prefsReady();
    for (let i = 1; i <= 31; i++) store.pushRecent('p1', 'vod', i, `t${i}`);
    let list = store.recentItems('p1', 'vod');
    expect(list).toHaveLength(30);
    expect(list[0].id).toBe(31);
    expect(list.at(-1)!.id).toBe(2);
    now += 1000;
    store.pushRecent('p1', 'vod', 31);
    list = store.recentItems('p1', 'vod');
    expect(list).toHaveLength(30);
    expect(list[0]).toMatchObject({ id: 31, name: 't31', ts: now });
    expect(events.filter((e) => e.type === 'nk:recents-changed')).toHaveLength(32);
  });
});

describe('progress', () => {
  it.each([
    ['95 of 100 s is completed', [[95, 100]], true, 1],
    ['and stays so after moving back to 10 s', [[95, 100], [10, 100]], true, 1],
    ['94 of 100 s is not', [[94, 100]], false, 0.94],
    ['without a duration nothing completes', [[5000, 0]], false, 0],
  ])('%s', async (_n, steps, completed, fraction) => {
    const { store } = make();
    await store.prefsReady();
    for (const [p, d] of steps) store.setProgress('p1', 'vod', 1, p, d);
    expect(store.isCompleted('p1', 'vod', 1)).toBe(completed);
    expect(store.progressFraction('p1', 'vod', 1)).toBeCloseTo(fraction);
  });

  it.each([
    [103, false],
    [105, true],
    [95, true],
  ])('a move from 100 s to %i s announces: %s', async (to, announced) => {
    const { store, events } = make();
    await store.prefsReady();
    store.setProgress('p1', 'vod', 1, 100, 10_000);
    events.length = 0;
    store.setProgress('p1', 'vod', 1, to, 10_000);
    expect(events.some((e) => e.type === 'nk:progress-changed')).toBe(announced);
  });

  it('marking a title without progress completed stores its final duration as the position', async () => {
    const { store } = make();
    await store.prefsReady();
    store.markCompleted('p1', 'vod', 5, { duration: 5400 });
    expect(store.getProgress('p1', 'vod', 5)).toMatchObject({ position: 5400, duration: 5400, completed: true });
    expect(store.progressFraction('p1', 'vod', 5)).toBe(1);
  });

  it.each([
    [30, false],
    [0, true],
  ])('retention %i days: an entry untouched for 31 days stays: %s', async (retention, kept) => {
    const { store } = make({ retention });
    await store.prefsReady();
    store.setProgress('p1', 'vod', 'old', 10, 100);
    now += 31 * DAY;
    store.setProgress('p1', 'vod', 'new', 10, 100);
    expect(store.getProgress('p1', 'vod', 'old') !== null).toBe(kept);
  });

  it('the 201st entry pushes out the oldest', async () => {
    const { store } = make();
    await store.prefsReady();
    for (let i = 0; i < 201; i++) {
      now += 1;
      store.setProgress('p1', 'episode', i, 10, 100, { seriesId: '7', season: 1, episodeNum: i });
    }
    expect(store.getProgress('p1', 'episode', 0)).toBeNull();
    expect(store.getProgress('p1', 'episode', 1)).not.toBeNull();
    expect(store.seriesProgress('p1', 7)).toMatchObject({ watchedCount: 200, lastEpisodeId: '200', lastEpisodeNum: 200 });
    expect(store.inProgressItems('p1', 2).map((e) => [e.kind, e.id])).toEqual([['episode', '200'], ['episode', '199']]);
  });
});

describe('categories', () => {
  it.each([
    ['keeps a set with one surviving id', ['a', 'b'], ['b', 'z'], false, ['a', 'b']],
    ['clears a set none of whose ids survive', ['a', 'b'], ['z'], true, []],
    ['does nothing with no existing ids', ['a'], [], false, ['a']],
  ])('pruning %s', async (_n, hidden, existing, cleared, left) => {
    const { store, events } = make();
    await store.prefsReady();
    for (const h of hidden) store.setCategoryHidden('p1', 'live', h, true);
    events.length = 0;
    expect(store.pruneCategorySelections('p1', 'live', existing)).toBe(cleared);
    expect([...store.hiddenCategories('p1', 'live')]).toEqual(left);
    expect(events.map((e) => e.type)).toEqual(cleared ? ['nk:allowed-categories-changed', 'nk:hidden-categories-changed'] : []);
  });
});
