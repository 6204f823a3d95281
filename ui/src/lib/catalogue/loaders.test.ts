import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { M3uSourceOptions } from './loaders';
import type { Slicer } from './slices';

let actions: Record<string, () => Response>;
let m3uText: string;
const asked: string[] = [];
let parses = 0;

vi.mock('./m3u', async (original) => {
  const real = await original<typeof import('./m3u')>();
  return {
    ...real,
    parseM3U: (text: string) => {
      parses++;
      return real.parseM3U(text);
    },
    parseM3UInSlices: (...args: Parameters<typeof real.parseM3UInSlices>) => {
      parses++;
      return real.parseM3UInSlices(...args);
    },
  };
});

vi.mock('./provider', async (original) => {
  const real = await original<typeof import('./provider')>();
  return {
    ...real,
    xtreamApiFetch: vi.fn(async (action: string) => {
      asked.push(action);
      return (actions[action] ?? (() => new Response('[]')))();
    }),
  };
});
vi.mock('../net/fetch', async (original) => {
  const real = await original<typeof import('../net/fetch')>();
  return {
    ...real,
    withRetry: (fn: () => Promise<unknown>) => fn(),
    providerFetch: vi.fn(async (url: string) => {
      asked.push(url);
      return new Response(m3uText, { status: m3uText === '404' ? 404 : 200 });
    }),
  };
});

// The stored playlists a composed playlist draws on; null keeps the real store.
const stored = vi.hoisted(() => ({ entries: null as unknown[] | null }));
vi.mock('./playlists', async (original) => {
  const real = await original<typeof import('./playlists')>();
  return { ...real, getEntries: async () => (stored.entries ?? (await real.getEntries())) as never };
});

vi.stubGlobal('__nkE', Object.freeze({ edge: 'http://op.example', nkApi: '/player_api.php' }));
const loaders = await import('./loaders');
const cache = await import('./cache');
const services = await import('../base/player-services');

const creds = (host: string, user = 'u', pass = 'p') => ({ host, port: '', user, pass, liveContainer: 'm3u8', playbackHost: '' });
const json = (v: unknown) => () => new Response(JSON.stringify(v));

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  cache.resetCacheForTests();
  asked.length = 0;
  parses = 0;
  actions = {};
  m3uText = '';
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cache.resetCacheForTests();
  services.resetPlayerServices();
  stored.entries = null;
});

describe('M3U playlists', () => {
  it('an address whose text is an HLS manifest is one direct stream', async () => {
    m3uText = '#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg.ts\n';
    const rows = await loaders.ensureLive(creds('http://m.example/live.m3u8', '', ''), 'pl');
    expect(rows).toEqual([
      expect.objectContaining({ id: 1, name: 'Live stream', category: 'Uncategorized', url: 'http://m.example/live.m3u8', manifestType: null }),
    ]);
    expect(cache.getCachedRaw('pl', 'm3u')).not.toBeNull();
  });

  it('entries without a name are skipped without a gap in the numbering; the guide address is kept from the same parse', async () => {
    m3uText = '#EXTM3U url-tvg="http://g/e.xml"\n#EXTINF:-1 tvg-id="a" tvg-chno="4",One\nhttp://s/1\n#EXTINF:-1,\nhttp://s/2\n#EXTINF:-1 group-title="G",Two\nhttp://s/3\n';
    const rows = await loaders.ensureLive(creds('http://m.example/list.m3u', '', ''), 'pl');
    expect(rows.map((r) => [r.id, r.name, r.category, r.tvgId, r.chno, r.norm])).toEqual([
      [1, 'One', 'Uncategorized', 'a', 4, 'one uncategorized a'],
      [2, 'Two', 'G', undefined, undefined, 'two g'],
    ]);
    expect(localStorage.getItem('nk_m3u_epg:pl')).toBe('http://g/e.xml');
    // A large playlist takes seconds to read: the rows and the guide address come from one parse.
    expect(parses).toBe(1);
  });

  it.each<[string, string, string, M3uSourceOptions]>([
    ['a playlist', '#EXTM3U url-tvg="http://g/e.xml"\n#EXTINF:-1 tvg-id="a",One\nhttp://s/1\n#EXTINF:-1,\nhttp://s/2\n#EXTINF:-1 group-title="G",Two\nhttp://s/3', 'http://m.example/list.m3u', {}],
    ['a stream manifest, its tag cut in two', '#EXTM3U\n  #EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg.ts\n', 'http://m.example/live.m3u8', { logo: 'http://l/x.png' }],
    ['a DASH address', '<MPD/>', 'https://m.example/live.mpd', { manifestType: 'mpd', drmScheme: 'clearkey', headers: { userAgent: 'UA' } }],
    ['a playlist on a local path, no address', '#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:-1,A\nhttp://s/a', 'local-m3u://x', {}],
  ])('%s gives the same rows read in slices, from its pieces, as read at once', async (_what, text, source, o) => {
    const want = loaders.m3uPlaylistRows(text, source, o.headers ?? null, o.logo ?? null, o.manifestType ?? null, o.drmScheme ?? null, o.licenseKey ?? null);
    const always = { due: true, next: () => Promise.resolve() } as unknown as Slicer;
    for (const cut of [[text], [...text], text.split('TARGET').flatMap((p, i) => (i ? ['TARGET' + p] : [p]))]) {
      expect(await loaders.m3uPlaylistRowsInSlices(cut, source, o, always)).toEqual(want);
    }
  });

  it('a refused playlist address is an error with its status', async () => {
    m3uText = '404';
    await expect(loaders.ensureLive(creds('http://m.example/x.m3u', '', ''), 'pl')).rejects.toThrow('M3U 404: 404');
  });
});

describe('Xtream accounts', () => {
  it('live rows come from the streams list, a list under "streams" or "results" too', async () => {
    actions.get_live_categories = json([{ category_id: 1, category_name: 'News' }]);
    for (const shape of [(l: unknown[]) => l, (l: unknown[]) => ({ streams: l }), (l: unknown[]) => ({ results: l })]) {
      actions.get_live_streams = json(shape([{ stream_id: 9, name: 'N1', category_id: 1 }]));
      const rows = await loaders.ensureLive(creds('http://x.example'), 'pl', { force: true });
      expect(rows.map((r) => [r.id, r.category])).toEqual([[9, 'News']]);
    }
    expect(asked.slice(0, 2)).toEqual(['get_live_categories', 'get_live_streams']);
  });

  it('an unreadable categories answer only costs the names; a refused list is an error', async () => {
    actions.get_vod_categories = () => new Response('<html>');
    actions.get_vod_streams = json({ movies: [{ stream_id: 1, name: 'F', category_id: 3 }] });
    expect((await loaders.ensureVod(creds('http://x.example'), 'pl')).map((r) => [r.name, r.category])).toEqual([['F', '']]);
    actions.get_series_categories = () => new Response('[]', { status: 500 });
    await expect(loaders.ensureSeries(creds('http://x.example'), 'pl')).rejects.toThrow('series_categories 500');
    actions.get_series_categories = json([]);
    actions.get_series = () => new Response('{}', { status: 403 });
    await expect(loaders.ensureSeries(creds('http://x.example'), 'pl')).rejects.toThrow('series 403');
  });

  it('creds without user or password give no films or series, without a request', async () => {
    expect(await loaders.ensureVod(creds('http://x.example', '', 'p'), 'pl')).toEqual([]);
    expect(await loaders.ensureSeries(creds('http://x.example', 'u', ''), 'pl')).toEqual([]);
    expect(asked).toEqual([]);
  });

  it("the operator's server without its code is refused, never read as a playlist address", async () => {
    for (const [user, pass] of [['', ''], ['CODE', ''], ['', 'tok']]) {
      for (const load of [loaders.ensureLive, loaders.ensureVod, loaders.ensureSeries]) {
        await expect(load(creds('http://op.example/', user, pass), 'op')).rejects.toBeInstanceOf((await import('../net/index')).SignInMissingError);
      }
    }
    expect(asked).toEqual([]);
  });

  it("the operator's catalogue is kept 30 days, any other 24 hours", async () => {
    actions.get_live_streams = json([{ stream_id: 1, name: 'A' }]);
    await loaders.ensureLive(creds('http://op.example/'), 'op');
    await loaders.ensureLive(creds('http://other.example'), 'other');
    const ttl = async (id: string) => {
      cache.resetCacheForTests();
      await cache.hydrate(id, 'live');
      return cache.getCachedRaw(id, 'live')!;
    };
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.now() + 86_400_001);
    expect((await ttl('op')).stale).toBe(false);
    expect((await ttl('other')).stale).toBe(true);
    vi.useRealTimers();
  });
});

describe('composed playlists', () => {
  it("an Xtream source's addresses come from the player's one stream-address builder, with the creds of the moment", async () => {
    const source = { _id: 'x1', type: 'xtream', title: 'X', addedAt: 0, serverUrl: 'http://x.example', username: 'u', password: 'p', liveContainer: 'ts' };
    stored.entries = [source];
    actions.get_live_streams = json([{ stream_id: 9, name: 'N1' }]);
    services.providePlayerServices({ playbackBase: (account) => `http://play.example/${account.user}` });
    const doc = { version: 1, nextId: 2, groups: [], channels: [{ id: 1, name: 'N1', sources: [{ kind: 'xtream', entryId: 'x1', streamId: 9 }] }] };
    const pool = (await loaders.buildCustomSourcePools(doc as never)).get('x1');
    expect(pool?.kind).toBe('xtream');
    const buildUrl = (pool as { buildUrl: (id: number) => string }).buildUrl;
    expect(buildUrl(9)).toBe('http://play.example/u/live/u/p/9.ts');
    source.password = 'p2';
    expect(buildUrl(9)).toBe('http://play.example/u/live/u/p2/9.ts');
  });
});
