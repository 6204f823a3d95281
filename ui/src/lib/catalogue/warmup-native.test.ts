import { EVENTS } from '../base/index';
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistEntry, XtreamCreds } from './types';

// One Xtream-style playlist with three servers; the mirror pin is the test's.
const world = vi.hoisted(() => ({ pin: 0, pins: [] as number[], entry: null as unknown as PlaylistEntry }));
vi.mock('./playlists', () => {
  const creds = (host: string): XtreamCreds => ({ host, port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' });
  return {
    PANEL_SERVER_URL: 'http://operator.invalid',
    getEntries: async () => [world.entry],
    getActiveEntry: async () => world.entry,
    loadCreds: async () => creds('http://a.example'),
    // An M3U playlist is its address, without an account.
    entryToCreds: (e: PlaylistEntry) => (e.type === 'm3u' ? { ...creds(String(e.url)), user: '', pass: '' } : creds('http://a.example')),
    xtreamCandidatesFor: () => ['http://a.example', 'http://b.example', 'http://c.example'].map(creds),
    getMirrorPin: () => world.pin,
    setMirrorPin: (_id: string, i: number) => world.pins.push(i),
    playbackBase: () => 'http://a.example',
  };
});
vi.mock('./account', () => ({ ensureUserInfo: async () => null }));
// Every parse of a playlist text, counted: a large one takes seconds.
const parses = vi.hoisted(() => ({ count: 0 }));
vi.mock('./m3u', async (importOriginal) => {
  const real = await importOriginal<typeof import('./m3u')>();
  return {
    ...real,
    parseM3U: (text: string) => {
      parses.count++;
      return real.parseM3U(text);
    },
    parseM3UInSlices: (...args: Parameters<typeof real.parseM3UInSlices>) => {
      parses.count++;
      return real.parseM3UInSlices(...args);
    },
  };
});
vi.mock('../operator/panel', () => ({ ensurePlaybackToken: async () => '', panelApi: async () => null }));
// The page's own loaders answer the cached rows (or nothing) and count their calls.
const loads = vi.hoisted(() => ({ calls: [] as string[] }));
vi.mock('./loaders', async (importOriginal) => {
  const real = await importOriginal<typeof import('./loaders')>();
  const loader = (kind: string) => async (_c: unknown, id: string) => {
    loads.calls.push(kind);
    // Through the cache, as the real loaders: a load already running is joined.
    const { cachedFetch } = await import('./cache');
    return ((await cachedFetch(id, kind, 9e9, async () => [])).data as unknown[]) ?? [];
  };
  return { ...real, ensureLive: loader('live'), ensureVod: loader('vod'), ensureSeries: loader('series') };
});

const PL = 'pl1';

/** The backend's warm-up commands and events, driven by the test. */
class FakeBackend {
  specs: { kinds: { kind: string; steps: { name: string; candidates: { url: string; mirrorIndex: number }[] }[] }[]; force: boolean; timeoutMs: number }[] = [];
  acks: string[] = [];
  jobState = 'running';
  kinds: Record<string, unknown>[] = [];
  statusFails = false;
  staged: Record<string, Record<string, string>> = {};
  handlers = new Map<string, ((p: unknown) => void)[]>();
  jobId = 'job-1';

  install() {
    window.__NK_BRIDGE__ = {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => this.invoke(cmd, args),
      listen: async (event, handler) => {
        this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
        return () => this.handlers.set(event, (this.handlers.get(event) ?? []).filter((h) => h !== handler));
      },
    };
  }
  status() {
    return { jobId: this.jobId, playlistId: PL, state: this.jobState, kinds: this.kinds };
  }
  invoke(cmd: string, args: Record<string, unknown>): unknown {
    if (cmd === 'warmup_start') {
      const spec = args.spec as FakeBackend['specs'][number];
      this.specs.push(spec);
      this.kinds = spec.kinds.map((k) => ({ kind: k.kind, state: 'downloading', bytes: 0, totalBytes: 0, stagedFiles: [], error: null }));
      return { jobId: this.jobId, joined: false, status: this.status() };
    }
    if (cmd === 'warmup_status') {
      if (this.statusFails) throw new Error('OTHER:bridge gone');
      return this.kinds.length ? this.status() : null;
    }
    if (cmd === 'warmup_read_staged_part') {
      const text = this.staged[args.kind as string]?.[args.step as string];
      if (text === undefined) throw new Error('NOT_FOUND:step');
      return { text: args.part === 0 ? text : '', done: true };
    }
    if (cmd === 'warmup_ack') {
      this.acks.push(args.kind as string);
      return null;
    }
    throw new Error(`Command ${cmd} not found`);
  }
  emit(event: string, payload: Record<string, unknown>) {
    for (const h of this.handlers.get(event) ?? []) h({ jobId: this.jobId, playlistId: PL, ...payload });
  }
  /** A kind downloaded: its answers staged and announced. */
  finish(kind: string, files: Record<string, string>, winningMirrorIndex = 0) {
    this.staged[kind] = files;
    const stagedFiles = Object.keys(files).map((step) => ({ step, path: `/x/${kind}-${step}.dat` }));
    this.emit(EVENTS.warmupKindDone, { kind, winningMirrorIndex, stagedFiles });
  }
}

const XTREAM_FILES = {
  live: { categories: JSON.stringify([{ category_id: '1', category_name: 'News' }]), streams: JSON.stringify([{ stream_id: 5, name: 'Info', category_id: '1' }]) },
  vod: { categories: '[]', streams: JSON.stringify([{ stream_id: 7, name: 'Film', category_id: '2' }]) },
  series: { streams: JSON.stringify({ series: [{ series_id: 9, name: 'Show' }] }) },
};

let backend: FakeBackend;
let events: { type: string; detail: Record<string, unknown> }[];
const listener = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });
const WARMING_EVENTS = [EVENTS.catalogWarmingStart, EVENTS.catalogWarmingProgress, EVENTS.catalogWarmingBytes, EVENTS.catalogWarmed];
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
};

async function load() {
  vi.resetModules();
  const cache = await import('./cache');
  cache.resetCacheForTests();
  const native = await import('./warmup-native');
  native.resetNativeWarmupForTests();
  return { cache, native, warmup: await import('./warmup') };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  world.pin = 0;
  world.pins = [];
  world.entry = { _id: PL, addedAt: 0, type: 'xtream', title: 'P', serverUrl: 'http://a.example', username: 'u', password: 'p' };
  loads.calls = [];
  parses.count = 0;
  backend = new FakeBackend();
  backend.install();
  events = [];
  for (const name of WARMING_EVENTS) document.addEventListener(name, listener);
});

afterEach(async () => {
  // A kind is acknowledged once the store has written it, after the run answered: let those
  // acknowledgements reach this test's backend, not the next one's.
  await flush();
  for (const name of WARMING_EVENTS) document.removeEventListener(name, listener);
  delete window.__NK_BRIDGE__;
  vi.useRealTimers();
});

const progress = () => events.filter((e) => e.type === EVENTS.catalogWarmingProgress).map((e) => [e.detail.kind, e.detail.status]);

describe('warmupActive inside the desktop program', () => {
  it('starts no job and shows no warming when every kind is cached', async () => {
    const { cache, warmup } = await load();
    for (const k of ['live', 'vod', 'series']) await cache.setCached(PL, k, [{ id: 1, name: k, category: 'C', norm: k }], 9e9);
    const out = await warmup.warmupActive(PL);
    expect(backend.specs).toEqual([]);
    expect([out.live.length, out.vod.length, out.series.length, out.errors]).toEqual([1, 1, 1, {}]);
    expect(events.map((e) => e.type)).toEqual([EVENTS.catalogWarmed]);
  });

  it('hands the missing kinds to the backend, ingests the staged answers and acknowledges them', async () => {
    world.pin = 1;
    const { cache, warmup } = await load();
    await cache.setCached(PL, 'series', [{ id: 3, name: 'Cached show', category: 'S', norm: 's' }], 9e9);
    const run = warmup.warmupActive(PL);
    await flush();
    const [spec] = backend.specs;
    expect(spec.kinds.map((k) => k.kind)).toEqual(['live', 'vod']);
    expect(spec.timeoutMs).toBe(20_000);
    // The pinned mirror first, then the others in ring order.
    expect(spec.kinds[0].steps.map((s) => s.name)).toEqual(['categories', 'streams']);
    expect(spec.kinds[0].steps[1].candidates.map((c) => [c.mirrorIndex, new URL(c.url).host])).toEqual([
      [1, 'b.example'], [2, 'c.example'], [0, 'a.example'],
    ]);
    backend.emit(EVENTS.warmupProgress, { kind: 'live', bytes: 10, totalBytes: 100 });
    backend.finish('live', XTREAM_FILES.live, 2);
    backend.finish('vod', XTREAM_FILES.vod, 0);
    const out = await run;
    expect(out.errors).toEqual({});
    expect([out.live.map((r) => r.name), out.vod.map((r) => r.name), out.series.map((r) => r.name)]).toEqual([['Info'], ['Film'], ['Cached show']]);
    expect(out.live[0].category).toBe('News');
    await vi.waitFor(() => expect(backend.acks.sort()).toEqual(['live', 'vod']));
    expect(world.pins.sort()).toEqual([0, 2]);
    expect((cache.getCachedRaw(PL, 'live')?.data as unknown[]).length).toBe(1);
    expect(events.find((e) => e.type === EVENTS.catalogWarmingBytes)?.detail).toMatchObject({ kind: 'live', bytes: 10, total: 100 });
    expect(progress().sort()).toEqual([['live', 'done'], ['series', 'done'], ['vod', 'done']]);
    expect(loads.calls).toEqual([]);
  });

  it('hands the rows to the page before the store has written them, and tells the job only after', async () => {
    const { cache, warmup } = await load();
    const seen: { acks: string[]; stored: boolean }[] = [];
    const storedNow = () =>
      new Promise<boolean>((resolve) => {
        const open = indexedDB.open('nk_cache');
        open.onsuccess = () => {
          const get = open.result.transaction('entries').objectStore('entries').get(`nk_cache:${PL}:live`);
          get.onsuccess = () => (open.result.close(), resolve(get.result != null));
          get.onerror = () => (open.result.close(), resolve(false));
        };
        open.onerror = () => resolve(false);
      });
    const onDone = (e: Event) => {
      const d = (e as CustomEvent).detail;
      if (d.kind === 'live' && d.status === 'done') seen.push({ acks: [...backend.acks], stored: false });
    };
    document.addEventListener(EVENTS.catalogWarmingProgress, onDone);
    const run = warmup.warmupActive(PL);
    await flush();
    backend.finish('live', XTREAM_FILES.live);
    backend.finish('vod', XTREAM_FILES.vod);
    backend.finish('series', XTREAM_FILES.series);
    await run;
    document.removeEventListener(EVENTS.catalogWarmingProgress, onDone);
    expect(seen.map((s) => s.acks)).toEqual([[]]);
    await vi.waitFor(() => expect(backend.acks).toContain('live'));
    // By the time the job hears of it, the rows are where the next page reads them.
    expect(await storedNow()).toBe(true);
    expect((cache.getCachedRaw(PL, 'live')?.data as unknown[]).length).toBe(1);
  });

  it('takes an M3U playlist from its staged text: its rows and its guide address from one parse', async () => {
    world.entry = { _id: PL, addedAt: 0, type: 'm3u', title: 'M', url: 'http://m.example/list.m3u' };
    const { cache, warmup } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    expect(backend.specs[0].kinds.map((k) => k.kind)).toEqual(['live']);
    backend.finish('live', { playlist: '#EXTM3U x-tvg-url="http://g.example/e.xml"\n#EXTINF:-1 group-title="News",Info\nhttp://s.example/1\n' });
    const out = await run;
    expect(out.errors).toEqual({});
    expect(out.live.map((r) => [r.name, r.category, r.url])).toEqual([['Info', 'News', 'http://s.example/1']]);
    expect((cache.getCachedRaw(PL, 'm3u')?.data as unknown[]).length).toBe(1);
    expect(localStorage.getItem(`nk_m3u_epg:${PL}`)).toBe('http://g.example/e.xml');
    expect(parses.count).toBe(1);
  });

  it('ends every unsettled kind with "OTHER:poll_unavailable" after three failed polls', async () => {
    const { warmup, native } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.statusFails = true;
    for (let i = 0; i < 2; i++) await vi.advanceTimersByTimeAsync(native.STATUS_POLL_INTERVAL_MS);
    expect(native.currentNativeJob()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(native.STATUS_POLL_INTERVAL_MS);
    const out = await run;
    expect(out.errors).toEqual({ live: 'OTHER:poll_unavailable', vod: 'OTHER:poll_unavailable', series: 'OTHER:poll_unavailable' });
    expect(native.currentNativeJob()).toBeNull();
    expect(events.at(-1)).toMatchObject({ type: EVENTS.catalogWarmed, detail: { errors: out.errors } });
  });

  it('a failed poll between good ones starts the count again', async () => {
    const { warmup, native } = await load();
    void warmup.warmupActive(PL);
    await flush();
    for (const fails of [true, true, false, true, true]) {
      backend.statusFails = fails;
      await vi.advanceTimersByTimeAsync(native.STATUS_POLL_INTERVAL_MS);
    }
    expect(native.currentNativeJob()?.pollFailureCount).toBe(2);
  });

  it('a staged answer that is not JSON fails its kind and is not acknowledged', async () => {
    const { warmup } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.finish('live', { categories: '[]', streams: '[{"stream_id": 1,' });
    backend.finish('vod', XTREAM_FILES.vod);
    backend.finish('series', XTREAM_FILES.series);
    const out = await run;
    expect(Object.keys(out.errors)).toEqual(['live']);
    await vi.waitFor(() => expect(backend.acks.sort()).toEqual(['series', 'vod']));
    expect(progress()).toContainEqual(['live', 'error']);
  });

  it('settles the kinds of a cancelled job, so no loader waits for ever', async () => {
    const { warmup, native } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.finish('vod', XTREAM_FILES.vod);
    const waiting = native.awaitNativeKind(PL, 'live');
    backend.jobState = 'cancelled';
    await vi.advanceTimersByTimeAsync(native.STATUS_POLL_INTERVAL_MS);
    await waiting;
    const out = await run;
    expect(out.errors).toEqual({ live: 'OTHER:cancelled', series: 'OTHER:cancelled' });
    expect(out.vod.map((r) => r.name)).toEqual(['Film']);
  });

  it('settles the kinds of a job the backend no longer follows as superseded', async () => {
    const { warmup, native } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.jobId = 'someone-elses';
    await vi.advanceTimersByTimeAsync(native.STATUS_POLL_INTERVAL_MS);
    expect((await run).errors).toEqual({ live: 'OTHER:superseded', vod: 'OTHER:superseded', series: 'OTHER:superseded' });
  });

  it('takes a kind the backend reports failed with its error text, or "OTHER:unknown" without one', async () => {
    const { warmup, native } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.emit(EVENTS.warmupKindError, { kind: 'live', error: 'HTTP:502' });
    backend.kinds = [
      { kind: 'live', state: 'error', error: 'HTTP:502' },
      { kind: 'vod', state: 'error', error: null },
      { kind: 'series', state: 'ingested' },
    ];
    await vi.advanceTimersByTimeAsync(native.STATUS_POLL_INTERVAL_MS);
    expect((await run).errors).toEqual({ live: 'HTTP:502', vod: 'OTHER:unknown' });
  });

  it('a retry of one kind while others still download leaves the running job alone', async () => {
    const { warmup, native } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.emit(EVENTS.warmupKindError, { kind: 'live', error: 'HTTP:502' });
    await warmup.retryWarmupKind(PL, 'live');
    expect(backend.specs).toHaveLength(1);
    expect(loads.calls).toEqual(['live']);
    backend.finish('vod', XTREAM_FILES.vod);
    backend.finish('series', XTREAM_FILES.series);
    const out = await run;
    expect(out.errors).toEqual({ live: 'HTTP:502' });
    expect(native.currentNativeJob()).toBeNull();
  });

  it('a retry with no job running is a forced backend job of that one kind', async () => {
    const { warmup } = await load();
    const retry = warmup.retryWarmupKind(PL, 'vod');
    await flush();
    expect(backend.specs.map((s) => [s.force, s.kinds.map((k) => k.kind)])).toEqual([[true, ['vod']]]);
    backend.finish('vod', XTREAM_FILES.vod);
    await retry;
    expect(progress()).toEqual([['vod', 'pending'], ['vod', 'done'], ['vod', 'done']]);
  });

  it('leaves a kind a screen is loading to that load, and answers its rows', async () => {
    const { cache, native } = await load();
    let release!: (rows: unknown[]) => void;
    const screen = cache.cachedFetch(PL, 'vod', 9e9, () => new Promise<unknown[]>((r) => (release = r)));
    const run = native.warmupActiveNative(PL);
    await flush();
    expect(backend.specs[0].kinds.map((k) => k.kind)).toEqual(['live', 'series']);
    release([{ id: 4, name: 'Loaded by the screen', category: 'F', norm: 'x' }]);
    await screen;
    backend.finish('live', XTREAM_FILES.live);
    backend.finish('series', XTREAM_FILES.series);
    const out = await run;
    expect(out?.vod.map((r) => r.name)).toEqual(['Loaded by the screen']);
    expect(progress()).toContainEqual(['vod', 'done']);
  });

  // A page left while it read a finished job's staged answers (a reload, the viewer moving on
  // to another screen): the next page finds the job done and its kinds still staged.
  const leftStaged = (states: Record<string, string>) => {
    backend.jobState = 'done';
    backend.staged = { ...XTREAM_FILES };
    backend.kinds = Object.entries(states).map(([kind, state]) => ({
      kind,
      state,
      winningMirrorIndex: 0,
      stagedFiles: state === 'done' ? Object.keys(XTREAM_FILES[kind as keyof typeof XTREAM_FILES]).map((step) => ({ step, path: `/x/${kind}-${step}.dat` })) : [],
      error: null,
    }));
  };

  it.each([
    ['every kind staged', { live: 'done', vod: 'done', series: 'done' }, [], ['live', 'series', 'vod']],
    ['one kind failed in that job', { live: 'done', vod: 'error', series: 'done' }, [['vod']], ['live', 'series', 'vod']],
  ])('reads what a finished job staged instead of asking for it again: %s', async (_what, states, fetched, acked) => {
    leftStaged(states);
    const { warmup } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    expect(backend.specs.map((s) => s.kinds.map((k) => k.kind))).toEqual(fetched);
    if (fetched.length) backend.finish('vod', XTREAM_FILES.vod);
    const out = await run;
    expect(out.errors).toEqual({});
    expect([out.live.map((r) => r.name), out.vod.map((r) => r.name), out.series.map((r) => r.name)]).toEqual([['Info'], ['Film'], ['Show']]);
    await vi.waitFor(() => expect(backend.acks.sort()).toEqual(acked));
    expect(loads.calls).toEqual([]);
  });

  it('a screen waiting for its kind takes it from a finished job\'s staged answers', async () => {
    leftStaged({ live: 'done', vod: 'ingested', series: 'error' });
    const { cache, native } = await load();
    await native.awaitNativeKind(PL, 'live');
    expect((cache.getCachedRaw(PL, 'live')?.data as { name: string }[]).map((r) => r.name)).toEqual(['Info']);
    await vi.waitFor(() => expect(backend.acks).toEqual(['live']));
    // Nothing staged for these: the screen's loader fetches them itself.
    await native.awaitNativeKind(PL, 'vod');
    await native.awaitNativeKind(PL, 'series');
    expect(backend.acks).toEqual(['live']);
    expect(backend.specs).toEqual([]);
  });

  it('a kind another page took in after this one looked answers the stored rows', async () => {
    const { cache, warmup } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    // The other page stored the rows and acknowledged them; this page's memory never saw them.
    const other = indexedDB.open('nk_cache');
    await new Promise((r) => (other.onsuccess = r));
    await new Promise((r) => {
      const tx = other.result.transaction('entries', 'readwrite');
      tx.objectStore('entries').put({ data: [{ id: 8, name: 'From the other page', category: 'C', norm: 'x' }], fetchedAt: Date.now(), ttl: 9e9 }, `nk_cache:${PL}:live`);
      tx.oncomplete = r;
    });
    other.result.close();
    backend.kinds = backend.kinds.map((k) => (k.kind === 'live' ? { ...k, state: 'ingested' } : k));
    backend.finish('vod', XTREAM_FILES.vod);
    backend.finish('series', XTREAM_FILES.series);
    await vi.advanceTimersByTimeAsync(2_500);
    const out = await run;
    expect(out.live.map((r) => r.name)).toEqual(['From the other page']);
    expect(cache.getCachedRaw(PL, 'live')).not.toBeNull();
  });

  it('answers a kids profile only the rows it may see', async () => {
    localStorage.setItem('nk_profiles', JSON.stringify({ profiles: [{ id: 'kid', isKids: true }] }));
    localStorage.setItem('nk_active_profile', 'kid');
    const { warmup } = await load();
    const run = warmup.warmupActive(PL);
    await flush();
    backend.finish('live', {
      categories: JSON.stringify([{ category_id: '1', category_name: 'Kids' }, { category_id: '2', category_name: 'Horror' }]),
      streams: JSON.stringify([{ stream_id: 1, name: 'Cartoons', category_id: '1' }, { stream_id: 2, name: 'Night', category_id: '2' }]),
    });
    backend.finish('vod', XTREAM_FILES.vod);
    backend.finish('series', XTREAM_FILES.series);
    const out = await run;
    expect(out.live.map((r) => r.name)).toEqual(['Cartoons']);
  });

  it('shares one run per playlist while it runs and for 1,500 ms after', async () => {
    const { cache, warmup } = await load();
    for (const k of ['live', 'vod', 'series']) await cache.setCached(PL, k, [], 9e9);
    const [first, second] = await Promise.all([warmup.warmupActive(PL), warmup.warmupActive(PL)]);
    expect(second).toBe(first);
    await vi.advanceTimersByTimeAsync(1_400);
    expect(await warmup.warmupActive(PL)).toBe(first);
    await vi.advanceTimersByTimeAsync(200);
    expect(await warmup.warmupActive(PL)).not.toBe(first);
  });
});
