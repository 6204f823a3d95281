import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the peer library: it records how it is registered, configured, bound and
// destroyed, and lets a test fire the engine's peer and byte events.
const fake = vi.hoisted(() => {
  type Fn = (...args: unknown[]) => void;
  const state = {
    engines: [] as InstanceType<typeof Engine>[],
    calls: [] as string[],
    failRegister: false,
    failConstruct: false,
  };
  class Engine {
    listeners = new Map<string, Set<Fn>>();
    bound: unknown = null;
    destroyed = 0;
    constructor(
      readonly config: { core: Record<string, unknown> },
      readonly shaka: unknown,
    ) {
      if (state.failConstruct) throw new Error('RTCPeerConnection is not defined');
      state.engines.push(this);
    }
    static registerPlugins(shaka: unknown) {
      if (state.failRegister) throw new Error('no shaka');
      state.calls.push(`register ${shaka === undefined ? '?' : 'ns'}`);
    }
    static unregisterPlugins() {
      state.calls.push('unregister');
    }
    bindShakaPlayer(p: unknown) {
      this.bound = p;
    }
    destroy() {
      this.destroyed++;
    }
    addEventListener(name: string, fn: Fn) {
      if (!this.listeners.has(name)) this.listeners.set(name, new Set());
      this.listeners.get(name)!.add(fn);
    }
    removeEventListener(name: string, fn: Fn) {
      this.listeners.get(name)?.delete(fn);
    }
    emit(name: string, ...args: unknown[]) {
      for (const fn of this.listeners.get(name) ?? []) fn(...args);
    }
  }
  return { state, Engine };
});
vi.mock('p2p-media-loader-shaka', () => ({ ShakaP2PEngine: fake.Engine }));
vi.mock('../shell/index', () => ({ logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() } }));

import { logger } from '../shell/index';
import {
  attachPeerDelivery,
  createSegmentValidator,
  lookupSwarmConfig,
  parseSwarmConfig,
  peerDeliveryEnabled,
  peerEngineSettings,
  prefetchSwarmConfig,
  resetPeerDelivery,
  swarmConfigUrl,
  type PeerShakaNamespace,
} from './p2p';
import { providePlayerServices, resetPlayerServices } from '../base/index';

/** shaka-player's namespace as far as the plugins go, recording every (re)registration. */
class HlsParser {}
class DashParser {}
function fakeShaka(fetchSupported = true, failRegister = false) {
  const fetchParse = () => 'fetch';
  const xhrParse = () => 'xhr';
  const dataParse = () => 'data';
  const parsers = new Map<string, () => unknown>();
  const schemes = new Map<string, unknown[]>();
  const ns = {
    media: {
      ManifestParser: {
        registerParserByMime(mime: string, factory: () => unknown) {
          if (failRegister) throw new Error('parser table locked');
          parsers.set(mime, factory);
        },
        unregisterParserByMime(mime: string) {
          parsers.delete(mime);
        },
      },
    },
    hls: { HlsParser },
    dash: { DashParser },
    net: {
      NetworkingEngine: {
        registerScheme(scheme: string, ...rest: unknown[]) {
          schemes.set(scheme, rest);
        },
        unregisterScheme(scheme: string) {
          schemes.delete(scheme);
        },
        PluginPriority: { FALLBACK: 1, PREFERRED: 2 },
      },
      HttpFetchPlugin: { parse: fetchParse, isSupported: () => fetchSupported },
      HttpXHRPlugin: { parse: xhrParse },
      DataUriPlugin: { parse: dataParse },
    },
  };
  return { ns: ns as PeerShakaNamespace, parsers, schemes, fetchParse, xhrParse, dataParse };
}

/** The player and its media element: events only. */
class FakePlayer extends EventTarget {
  readonly video = new EventTarget();
  getMediaElement() {
    return this.video as unknown as HTMLMediaElement;
  }
  buffering(on: boolean) {
    this.dispatchEvent(Object.assign(new Event('buffering'), { buffering: on }));
  }
}

const HASH_ABC = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
const HASH_OTHER = 'a'.repeat(64);
const FILM = 'http://cdn.example:8080/movie/u/p/77.m3u8';
const goodAnswer = { swarmId: ' swarm-77 ', trackers: ['wss://t.example/announce'], segmentHashes: { '/movie/u/p/77/seg1.ts': HASH_ABC } };

type Answer = { status: number; body?: unknown } | Error;
let answers: Map<string, Answer>;
let fetched: string[];
let beacons: { url: string; body: unknown }[];
const LATENCY_MS = 50;
let latency: number;

beforeEach(() => {
  vi.useFakeTimers();
  resetPeerDelivery();
  fake.state.engines = [];
  fake.state.calls = [];
  fake.state.failRegister = false;
  fake.state.failConstruct = false;
  vi.mocked(logger.info).mockClear();
  vi.mocked(logger.warn).mockClear();
  vi.mocked(logger.error).mockClear();
  answers = new Map();
  fetched = [];
  beacons = [];
  vi.stubGlobal('RTCPeerConnection', class {});
  latency = LATENCY_MS;
  Object.defineProperty(navigator, 'sendBeacon', {
    configurable: true,
    value: (url: string, body: string) => beacons.push({ url, body: JSON.parse(body) }) > 0,
  });
  // Answers arrive after a network's worth of time, as a real server's would.
  providePlayerServices({
    providerFetch: (url: string) => {
      fetched.push(url);
      const reply = (resolve: (r: Response) => void, reject: (e: unknown) => void) => {
        const a = answers.get(url) ?? { status: 404 };
        if (a instanceof Error) reject(a);
        else resolve({ status: a.status, json: async () => a.body } as Response);
      };
      return new Promise((resolve, reject) => (latency ? setTimeout(() => reply(resolve, reject), latency) : reply(resolve, reject)));
    },
  });
});

afterEach(() => {
  vi.useRealTimers();
  resetPlayerServices();
  delete (navigator as { sendBeacon?: unknown }).sendBeacon;
});

const answer = (address: string, a: Answer) => answers.set(swarmConfigUrl(address), a);
const settle = () => vi.advanceTimersByTimeAsync(LATENCY_MS);
async function attach(address: string, shaka = fakeShaka().ns, onFatal = vi.fn()) {
  const pending = attachPeerDelivery(shaka, address, { onFatal });
  await vi.advanceTimersByTimeAsync(0);
  return pending;
}

/** A handle bound to a player, its configuration prefetched as the detail page does. */
async function bound(address = FILM) {
  answer(address, { status: 200, body: goodAnswer });
  prefetchSwarmConfig(address);
  await settle();
  const shaka = fakeShaka();
  const onFatal = vi.fn();
  const handle = await attach(address, shaka.ns, onFatal);
  if (!handle) throw new Error('no handle');
  const player = new FakePlayer();
  handle.bind(player);
  const engine = fake.state.engines[fake.state.engines.length - 1];
  fake.state.calls = [];
  return { handle, player, engine, onFatal, shaka };
}

describe('configuration address', () => {
  it.each([
    ['a film', 'http://h:8080/movie/u/p/77.m3u8?token=abc', 'http://h:8080/p2p/config/movie/u/p/77.m3u8'],
    ['an episode', 'https://h/series/u/p/9.m3u8', 'https://h/p2p/config/series/u/p/9.m3u8'],
    ['an HLS title keeps its token as sent', 'https://h/hls/t1/index.m3u8?x=1&token=a%2Fb%3D&y=2', 'https://h/p2p/config/hls/t1/index.m3u8?token=a%2Fb%3D'],
    ['an HLS title without token', 'https://h/hls/t1/index.m3u8?x=1', 'https://h/p2p/config/hls/t1/index.m3u8'],
    ['user information stays out', 'http://me:pw@h/movie/u/p/1.m3u8', 'http://h/p2p/config/movie/u/p/1.m3u8'],
  ])('%s', (_name, address, want) => {
    expect(swarmConfigUrl(address)).toBe(want);
  });
});

describe('configuration answer', () => {
  const base = { swarmId: 's', trackers: ['wss://t/a'] };
  it.each([
    ['trackers all https', { ...base, trackers: ['https://t/a', 'https://u/b'] }, null],
    ['a blank swarm id', { ...base, swarmId: '  ' }, null],
    ['no trackers member', { swarmId: 's' }, null],
    ['not an object', 'swarm', null],
    [
      'only ws trackers kept, any case',
      { ...base, trackers: ['https://x', 'WSS://t/a', 7, 'ws://u/b'] },
      { swarmId: 's', trackers: ['WSS://t/a', 'ws://u/b'], reportUrl: 'http://h:1/p2p/report' },
    ],
    [
      'hashes checked and lower-cased',
      { ...base, segmentHashes: { 'a.ts': HASH_ABC.toUpperCase(), 'b.ts': 'xyz', '': HASH_ABC, 'c.ts': 5 } },
      { swarmId: 's', trackers: ['wss://t/a'], reportUrl: 'http://h:1/p2p/report', segmentHashes: { 'a.ts': HASH_ABC } },
    ],
    ['no valid hash: none at all', { ...base, segmentHashes: { 'b.ts': 'short' } }, { swarmId: 's', trackers: ['wss://t/a'], reportUrl: 'http://h:1/p2p/report' }],
  ])('%s', (_name, body, want) => {
    const got = parseSwarmConfig(body, 'http://h:1/movie/u/p/1.m3u8?token=z');
    expect(got).toEqual(want);
    if (got && !('segmentHashes' in (want as object))) expect(got).not.toHaveProperty('segmentHashes');
  });
});

describe('configuration lookup and its cache', () => {
  it.each([
    ['503', { status: 503 } as Answer, true],
    ['500', { status: 500 } as Answer, true],
    ['a network failure', new Error('Failed to fetch') as Answer, true],
    ['an answer without hashes', { status: 200, body: { swarmId: 's', trackers: ['wss://t'] } } as Answer, true],
    ['404', { status: 404 } as Answer, false],
    ['403', { status: 403 } as Answer, false],
    ['trackers all https', { status: 200, body: { ...goodAnswer, trackers: ['https://t'] } } as Answer, false],
    ['a verified swarm', { status: 200, body: goodAnswer } as Answer, false],
  ])('%s: asked again at the next lookup = %s', async (_name, a, again) => {
    answer(FILM, a);
    prefetchSwarmConfig(FILM);
    await settle();
    void lookupSwarmConfig(FILM);
    await settle();
    expect(fetched).toHaveLength(again ? 2 : 1);
  });

  it('keeps four titles: a fifth pushes out the oldest', async () => {
    const titles = [1, 2, 3, 4, 5].map((n) => `http://h/movie/u/p/${n}.m3u8`);
    for (const t of titles) prefetchSwarmConfig(t);
    await settle();
    expect(fetched).toHaveLength(5);
    void lookupSwarmConfig(titles[4]);
    void lookupSwarmConfig(titles[1]);
    expect(fetched).toHaveLength(5);
    void lookupSwarmConfig(titles[0]);
    expect(fetched).toHaveLength(6);
    expect(fetched[5]).toBe(swarmConfigUrl(titles[0]));
  });

  it('logs the swarm it found and what stops one', async () => {
    answer(FILM, { status: 200, body: goodAnswer });
    answer('http://h/movie/u/p/2.m3u8', { status: 503 });
    prefetchSwarmConfig(FILM);
    prefetchSwarmConfig('http://h/movie/u/p/2.m3u8');
    await settle();
    const lines = vi.mocked(logger.info).mock.calls.map((c) => c[0]);
    expect(lines).toContain('[nk:p2p] swarm swarm-77 via 1 tracker(s) (verified) in 50 ms');
    expect(lines).toContain('[nk:p2p] node has no swarm for this title (HTTP 503); staying on HTTP');
  });

  it('gives up on a silent server after 4 s', async () => {
    providePlayerServices({
      providerFetch: (_url, init) =>
        new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new Error('The operation was aborted')))),
    });
    const looked = lookupSwarmConfig(FILM);
    await vi.advanceTimersByTimeAsync(4_000);
    await expect(looked).resolves.toBeNull();
    expect(vi.mocked(logger.info).mock.calls.map((c) => c[0])).toContain('[nk:p2p] swarm lookup failed after 4000 ms, staying on HTTP:');
  });
});

describe('attaching to a playback', () => {
  it('play before the configuration is at hand goes over HTTP; the next play uses peers', async () => {
    answer(FILM, { status: 200, body: goodAnswer });
    expect(await attach(FILM)).toBeNull();
    await settle();
    const handle = await attach(FILM);
    expect(handle).not.toBeNull();
    expect(fetched).toHaveLength(1);
    expect(fake.state.engines).toHaveLength(1);
  });

  it('a live channel never asks for a swarm', async () => {
    const live = 'http://cdn.example:8080/live/u/p/5.m3u8';
    prefetchSwarmConfig(live);
    await settle();
    expect(await attach(live)).toBeNull();
    expect(fetched).toEqual([]);
    expect(fake.state.engines).toEqual([]);
  });

  it('a swarm without hashes never uses peers: asked afresh each time, and warned about when it answers at once', async () => {
    answer(FILM, { status: 200, body: { swarmId: 's9', trackers: ['wss://t'] } });
    prefetchSwarmConfig(FILM);
    await settle();
    expect(await attach(FILM)).toBeNull();
    await settle();
    expect(fetched).toHaveLength(2);
    expect(vi.mocked(logger.warn)).not.toHaveBeenCalled();
    latency = 0;
    expect(await attach(FILM)).toBeNull();
    expect(vi.mocked(logger.warn).mock.calls.map((c) => c[0])).toEqual([
      '[nk:p2p] swarm s9 sent no segment hashes; staying on HTTP (cannot verify peers)',
    ]);
    expect(fake.state.engines).toEqual([]);
  });

  it('gives the engine the settings table, the swarm and a validator', async () => {
    const { engine } = await bound();
    expect(engine.config.core).toMatchObject({ swarmId: 'swarm-77', announceTrackers: ['wss://t.example/announce'] });
    expect(typeof engine.config.core.validateP2PSegment).toBe('function');
    expect(fake.state.engines[0].bound).toBeInstanceOf(FakePlayer);
  });

  it.each([
    ['the webview has no WebRTC', 'noWebRtc', false],
    ['the plugins cannot register', 'failRegister', false],
    ['the engine cannot start', 'failConstruct', true],
  ] as const)('%s: HTTP, with the stock pipeline back = %s', async (_name, failure, restored) => {
    answer(FILM, { status: 200, body: goodAnswer });
    prefetchSwarmConfig(FILM);
    await settle();
    if (failure === 'noWebRtc') vi.stubGlobal('RTCPeerConnection', undefined);
    else fake.state[failure] = true;
    const shaka = fakeShaka();
    expect(await attach(FILM, shaka.ns)).toBeNull();
    expect(vi.mocked(logger.warn).mock.calls[0][0]).toBe('[nk:p2p] shaka engine unavailable, staying on HTTP:');
    expect(fake.state.calls.includes('unregister')).toBe(restored);
    expect(shaka.parsers.has('application/x-mpegurl')).toBe(restored);
  });
});

describe('segment validation', () => {
  const hashes = {
    '/movie/u/p/77/seg1.ts': HASH_ABC,
    'q/a/seg2.ts': HASH_OTHER,
    'a/seg2.ts': HASH_ABC,
    'b/seg2.ts': HASH_OTHER,
  };
  const bytes = (s: string) => new TextEncoder().encode(s).buffer as ArrayBuffer;
  it.each([
    ['the published hash', 'http://h/movie/u/p/77/seg1.ts', 'abc', true],
    ['other bytes than published', 'http://h/movie/u/p/77/seg1.ts', 'abd', false],
    ['a name under one key, whatever its folder', 'http://h/elsewhere/seg1.ts?x=1', 'abc', true],
    ['a name under several keys: the first that ends the path', 'http://h/z/a/seg2.ts', 'abc', true],
    ['…and its hash decides', 'http://h/z/b/seg2.ts', 'abc', false],
    ['…matching only after a slash', 'http://h/z/ca/seg2.ts', 'abc', false],
    ['a name not published', 'http://h/movie/u/p/77/seg9.ts', 'abc', false],
  ])('%s', async (_name, url, data, accepted) => {
    const validate = createSegmentValidator(hashes);
    expect(await validate(url, undefined, bytes(data))).toBe(accepted);
  });

  it('the first matching key wins when two end the path', async () => {
    const validate = createSegmentValidator({ 'x/a/seg.ts': HASH_ABC, 'a/seg.ts': HASH_OTHER });
    expect(await validate('http://h/x/a/seg.ts', undefined, bytes('abc'))).toBe(true);
  });
});

describe('engine settings', () => {
  const config = { swarmId: 's', trackers: ['wss://t'], reportUrl: 'http://h/p2p/report', segmentHashes: {} };
  it.each([
    ['a desktop', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 512, 3, 25],
    ['an Android phone', 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', 192, 2, 8],
    ['a webOS television', 'Mozilla/5.0 (Web0S; Linux/SmartTV)', 192, 2, 8],
  ])('%s', (_name, ua, storage, downloads, peers) => {
    expect(peerEngineSettings(config, ua)).toMatchObject({
      segmentMemoryStorageLimit: storage,
      highDemandTimeWindow: 40,
      httpDownloadTimeWindow: 45,
      p2pDownloadTimeWindow: 150,
      simultaneousP2PDownloads: downloads,
      p2pMaxPeers: peers,
    });
  });
});

describe('watching a bound playback', () => {
  type Step = [number, (t: { player: FakePlayer; engine: InstanceType<typeof fake.Engine> }) => void];
  const buffer = (on: boolean) => (t: { player: FakePlayer }) => t.player.buffering(on);
  const peer = (name: 'onPeerConnect' | 'onPeerClose') => (t: { engine: InstanceType<typeof fake.Engine> }) =>
    t.engine.emit(name, { peerId: 'p', streamType: 'main' });
  const seek = (t: { player: FakePlayer }) => t.player.video.dispatchEvent(new Event('seeking'));
  const firstFrame: Step[] = [
    [0, buffer(true)],
    [500, buffer(false)],
  ];
  it.each([
    ['3 s of buffering, no peer', [...firstFrame, [1_000, buffer(true)]], 4_000, 'buffering too long with no peers connected'],
    ['buffering that ends in time', [...firstFrame, [1_000, buffer(true)], [3_900, buffer(false)]], null, ''],
    ['10 s with a peer connected', [...firstFrame, [600, peer('onPeerConnect')], [1_000, buffer(true)]], 11_000, 'buffering too long with 1 peer(s) connected'],
    [
      'the last peer leaving while buffering restarts the short limit',
      [...firstFrame, [600, peer('onPeerConnect')], [1_000, buffer(true)], [8_000, peer('onPeerClose')]],
      11_000,
      'buffering too long with no peers connected',
    ],
    ['no first frame', [[0, buffer(true)]], 10_000, 'no first frame after 10s'],
    ['a seek waits for a new first frame', [...firstFrame, [1_000, buffer(true)], [2_000, seek]], 12_000, 'no first frame after 10s'],
    ['a seek, then a new first frame', [...firstFrame, [2_000, seek], [2_500, buffer(true)], [3_000, buffer(false)]], null, ''],
  ] as [string, Step[], number | null, string][])('%s', async (_name, script, firesAt, reason) => {
    const t = await bound();
    let now = 0;
    for (const [at, step] of script) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      step(t);
    }
    await vi.advanceTimersByTimeAsync(30_000 - now);
    if (firesAt === null) {
      expect(t.onFatal).not.toHaveBeenCalled();
      expect(peerDeliveryEnabled()).toBe(true);
      return;
    }
    expect(t.onFatal).toHaveBeenCalledTimes(1);
    expect(vi.mocked(logger.warn)).toHaveBeenCalledWith(`[nk:p2p] ${reason}; disabling P2P for this session`);
    expect(peerDeliveryEnabled()).toBe(false);
    // the moment it fired: a rerun stopped just before sees nothing yet
    resetPeerDelivery();
    const u = await bound();
    now = 0;
    for (const [at, step] of script) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      step(u);
    }
    await vi.advanceTimersByTimeAsync(firesAt - 1 - now);
    expect(u.onFatal).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(u.onFatal).toHaveBeenCalledTimes(1);
  });

  it('after a fatal stall no playback of the page uses peers', async () => {
    const t = await bound();
    t.player.buffering(false);
    t.player.buffering(true);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.onFatal).toHaveBeenCalledTimes(1);
    const other = 'http://h/series/u/p/8.m3u8';
    answer(other, { status: 200, body: goodAnswer });
    prefetchSwarmConfig(other);
    await settle();
    expect(await attach(other)).toBeNull();
  });

  it('abandon: a warning, the switch off, one fatal callback', async () => {
    const t = await bound();
    t.handle.abandon('the P2P loader failed a request without an error code');
    t.handle.abandon('again');
    expect(vi.mocked(logger.warn).mock.calls.map((c) => c[0])).toEqual([
      '[nk:p2p] the P2P loader failed a request without an error code; disabling P2P for this session',
    ]);
    expect(t.onFatal).toHaveBeenCalledTimes(1);
    expect(peerDeliveryEnabled()).toBe(false);
  });
});

describe('teardown', () => {
  it.each([
    ['fetch networking', true, 'fetch'],
    ['XHR where fetch is missing', false, 'xhr'],
  ])('restores the stock pipeline with %s, once', async (_name, fetchSupported, plugin) => {
    answer(FILM, { status: 200, body: goodAnswer });
    prefetchSwarmConfig(FILM);
    await settle();
    const shaka = fakeShaka(fetchSupported);
    const onFatal = vi.fn();
    const handle = (await attach(FILM, shaka.ns, onFatal))!;
    const player = new FakePlayer();
    handle.bind(player);
    fake.state.calls = [];
    handle.destroy();
    handle.destroy();
    expect(fake.state.calls).toEqual(['unregister']);
    expect(fake.state.engines[0].destroyed).toBe(1);
    for (const mime of ['application/x-mpegurl', 'application/vnd.apple.mpegurl']) {
      expect(shaka.parsers.get(mime)?.()).toBeInstanceOf(HlsParser);
    }
    expect(shaka.parsers.get('application/dash+xml')?.()).toBeInstanceOf(DashParser);
    const parse = plugin === 'fetch' ? shaka.fetchParse : shaka.xhrParse;
    const priority = plugin === 'fetch' ? 2 : 1;
    expect(shaka.schemes.get('http')).toEqual([parse, priority, true]);
    expect(shaka.schemes.get('https')).toEqual([parse, priority, true]);
    expect(shaka.schemes.get('data')?.[0]).toBe(shaka.dataParse);
    // quiet: nothing switched off, no rebuild, no watching left behind
    player.buffering(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(onFatal).not.toHaveBeenCalled();
    expect(peerDeliveryEnabled()).toBe(true);
    expect(fake.state.engines[0].listeners.get('onPeerConnect')?.size ?? 0).toBe(0);
  });

  it('a failed restore is logged, and the fatal callback still runs', async () => {
    answer(FILM, { status: 200, body: goodAnswer });
    prefetchSwarmConfig(FILM);
    await settle();
    const shaka = fakeShaka(true, true);
    const onFatal = vi.fn();
    const handle = (await attach(FILM, shaka.ns, onFatal))!;
    handle.bind(new FakePlayer());
    handle.abandon('x');
    expect(vi.mocked(logger.error)).toHaveBeenCalledWith('[nk:p2p] restoring stock shaka pipeline failed:', 'parser table locked');
    expect(onFatal).toHaveBeenCalledTimes(1);
  });

  it('finishes the byte report of the session', async () => {
    const t = await bound();
    t.engine.emit('onChunkDownloaded', 300, 'p2p');
    t.engine.emit('onChunkDownloaded', 100, 'http');
    expect(t.handle.session.totals()).toEqual({ bytesPeer: 300, bytesOrigin: 100 });
    t.handle.destroy();
    t.engine.emit('onChunkDownloaded', 100, 'p2p');
    expect(t.handle.session.totals()).toEqual({ bytesPeer: 300, bytesOrigin: 100 });
    expect(vi.mocked(logger.info)).toHaveBeenCalledWith('[nk:p2p] session swarm-77: 75% from peers');
  });
});
