import { EVENTS, providePlayerServices, resetPlayerServices } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for shaka-player and its overlay: it records loads and configuration, runs the
// request and response filters the player registers, and lets a test finish a load.
const fake = vi.hoisted(() => {
  type Filter = (type: number, r: { uris: string[]; headers: Record<string, string>; data?: ArrayBuffer }) => void;
  class Net {
    requestFilters: Filter[] = [];
    responseFilters: Filter[] = [];
    registerRequestFilter(f: Filter) {
      this.requestFilters.push(f);
    }
    clearAllRequestFilters() {
      this.requestFilters = [];
    }
    registerResponseFilter(f: Filter) {
      this.responseFilters.push(f);
    }
    addEventListener() {}
    request(uri: string) {
      const r = { uris: [uri], headers: {} as Record<string, string> };
      for (const f of this.requestFilters) f(1, r);
      return r.headers;
    }
    manifest(text: string) {
      for (const f of this.responseFilters) f(0, { uris: ['x'], headers: {}, data: new TextEncoder().encode(text).buffer });
    }
  }
  class Player {
    static isBrowserSupported = () => true;
    net = new Net();
    loads: { url: string; start: number | null; mime: string | undefined }[] = [];
    config: Record<string, unknown> = {};
    media: unknown = null;
    manifestType: string | null = null;
    live = false;
    pendingLoads: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    constructor() {
      state.player = this;
    }
    attach(v: unknown) {
      this.media = v;
      return Promise.resolve();
    }
    detach() {
      this.media = null;
      return Promise.resolve();
    }
    getMediaElement() {
      return this.media;
    }
    configure(a: string | Record<string, unknown>, b?: unknown) {
      if (typeof a === 'string') this.config[a] = b;
      else Object.assign(this.config, flatten(a));
    }
    getConfiguration() {
      return { streaming: { segmentPrefetchLimit: 2 }, abr: { enabled: true } };
    }
    getStats() {
      return { estimatedBandwidth: 0, streamBandwidth: 0 };
    }
    getTextTracks() {
      return [];
    }
    selectTextTrack() {}
    isTextTrackVisible() {
      return false;
    }
    removeEventListener() {}
    dispatchEvent() {
      return true;
    }
    getNetworkingEngine() {
      return this.net;
    }
    addEventListener() {}
    load(url: string, start: number | null, mime?: string) {
      this.loads.push({ url, start, mime });
      return new Promise<void>((resolve, reject) => this.pendingLoads.push({ resolve, reject }));
    }
    unloads: boolean[] = [];
    unload(initializeMediaSource = true) {
      this.unloads.push(initializeMediaSource);
      return Promise.resolve();
    }
    getManifestType() {
      return this.manifestType;
    }
    isLive() {
      return this.live;
    }
    getVariantTracks() {
      return [{ active: true, videoCodec: 'avc1.4d401f', audioCodec: 'mp4a.40.2', language: 'en', bandwidth: 800_000 }];
    }
    getAudioTracks() {
      return [];
    }
    getBufferedInfo() {
      return { video: [] };
    }
    destroy() {
      return Promise.resolve();
    }
  }
  function flatten(o: Record<string, unknown>, prefix = ''): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(o)) {
      if (v && typeof v === 'object' && !Array.isArray(v) && !(k === 'clearKeys')) Object.assign(out, flatten(v as Record<string, unknown>, `${prefix}${k}.`));
      else out[`${prefix}${k}`] = v;
    }
    return out;
  }
  class Overlay {
    // The seek range the overlay's seek bar would read first, with the element it got.
    firstSeekable: unknown;
    constructor(_player: unknown, _container: unknown, video: HTMLVideoElement) {
      this.firstSeekable = video.seekable;
      state.overlay = this;
    }
    configure() {}
    setEnabled() {}
    getControls() {
      return null;
    }
    destroy() {
      return Promise.resolve();
    }
  }
  const state = {
    player: null as Player | null,
    overlay: null as Overlay | null,
    shaka: {
      polyfill: { installAll() {} },
      util: { FakeEvent: Event },
      Player,
      ui: { Overlay, Controls: { registerElement() {} }, OverflowMenu: { registerElement() {} } },
    },
    mpegtsMounts: [] as { url: string; onError: (t: string) => void; destroyed: boolean; head: unknown }[],
  };
  return { state };
});
vi.mock('./modules', () => ({ loadShaka: async () => fake.state.shaka, loadMpegts: async () => ({}) }));
vi.mock('./mpegts-engine', () => ({
  mountMpegtsPlayer: async (args: { url: string; onError: (t: string) => void; headStart?: unknown }) => {
    const m = { url: args.url, onError: args.onError, destroyed: false, head: args.headStart ?? null };
    fake.state.mpegtsMounts.push(m);
    return { destroy: () => (m.destroyed = true) };
  },
}));
// Streams asked for ahead of their engine, and whether each was ended.
const heads = vi.hoisted(() => [] as { url: string; ended: boolean }[]);
vi.mock('./host-loader', () => ({
  startStreamRequest: (url: string) => {
    const h = { url, ended: false, take: () => null, abort: () => void (h.ended = true) };
    heads.push(h);
    return h;
  },
}));
vi.mock('./source-buffer', () => ({ keepInitSegmentAcrossAbort: () => {} }));
const reports = vi.hoisted(() => ({ created: [] as string[], sources: [] as string[], ended: 0 }));
vi.mock('./qoe', () => ({
  createQoeReporter: (address: string) => {
    reports.created.push(address);
    return {
      noteSource: (a: string) => reports.sources.push(a),
      noteRequestUrl: () => {},
      noteBitrate: () => {},
      end: () => reports.ended++,
      fail: () => reports.ended++,
    };
  },
}));
// The settings are the real ones, as the player reads them.
vi.mock('../shell/index', async () => ({
  ...(await vi.importActual<typeof import('../shell/settings')>('../shell/settings')), logger: { warn: vi.fn(), error: vi.fn(), info: vi.fn() }, toastWarn: vi.fn(),
  toastError: vi.fn(),
  redactLogText: (s: unknown) => String(s),
  getUiAudioContext: () => null,
  keepAudioContextFor: vi.fn(),
}));
vi.mock('../i18n/index', () => ({ getActiveLocale: () => 'en', t: (k: string) => k, fmtNumber: String, LOCALE_EVENT: EVENTS.localeChanged }));
// Peer delivery as the player sees it: a handle or none, and the fatal callback it was given.
const peers = vi.hoisted(() => {
  type Attached = {
    address: string;
    onFatal: () => void;
    handle: { bind: ReturnType<typeof vi.fn>; destroy: ReturnType<typeof vi.fn>; abandon: ReturnType<typeof vi.fn> } | null;
  };
  return { give: false, gate: Promise.resolve() as Promise<unknown>, attached: [] as Attached[] };
});
vi.mock('./p2p', () => ({
  attachPeerDelivery: async (_shaka: unknown, address: string, { onFatal }: { onFatal: () => void }) => {
    const entry: (typeof peers.attached)[number] = { address, onFatal, handle: null };
    peers.attached.push(entry);
    const give = peers.give;
    await peers.gate;
    if (!give) return null;
    entry.handle = { bind: vi.fn(), destroy: vi.fn(), abandon: vi.fn(() => onFatal()) };
    return entry.handle;
  },
}));

import { logger } from '../shell/index';
import { mountEmbeddedPlayer } from './embedded';
import { resetFormatMemory } from './format';
import { NO_RANGES } from './seekable-guard';
import type { PlayerHandle } from './types';

let handle: PlayerHandle;
const player = () => fake.state.player!;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

beforeEach(async () => {
  fake.state.mpegtsMounts = [];
  heads.length = 0;
  reports.created = [];
  reports.sources = [];
  reports.ended = 0;
  peers.give = false;
  peers.gate = Promise.resolve();
  peers.attached = [];
  resetFormatMemory();
  const placeholder = document.createElement('video');
  placeholder.id = 'slot';
  document.body.appendChild(placeholder);
  handle = (await mountEmbeddedPlayer(placeholder)).handle;
});
afterEach(async () => {
  await handle.dispose();
  document.body.innerHTML = '';
  resetPlayerServices();
});

describe('engine by address', () => {
  it.each([
    ['a .ts address with a query', { src: 'http://h/live/u/p/1.ts?token=a' }, 'mpegts', null],
    ['an M3U8 address in capitals', { src: 'http://h/live/A.M3U8' }, 'shaka', 'application/x-mpegURL'],
    ['no extension, type video/mp2t', { src: 'http://h/stream', type: 'video/mp2t' }, 'mpegts', null],
    ['a DASH manifest', { src: 'http://h/a/manifest.mpd' }, 'shaka', 'application/dash+xml'],
    ['a DASH hint on an HLS address', { src: 'http://h/a.m3u8', drm: { manifestType: 'DASH' } }, 'shaka', 'application/dash+xml'],
    ['a film file with its type', { src: 'http://h/movie/u/p/9.mp4', type: 'video/mp4' }, 'shaka', 'video/mp4'],
  ])('%s', async (_name, source, engine, mime) => {
    handle.src(source);
    await flush();
    if (engine === 'mpegts') {
      expect(fake.state.mpegtsMounts.map((m) => m.url)).toEqual([source.src]);
      expect(player().loads).toEqual([]);
    } else {
      expect(fake.state.mpegtsMounts).toEqual([]);
      expect(player().loads).toEqual([{ url: source.src, start: null, mime }]);
    }
  });

  it('an address without extension or type whose probe times out plays as HLS', async () => {
    vi.useFakeTimers();
    try {
      providePlayerServices({
        providerFetch: (_url, init) =>
          new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new Error('aborted')))),
      });
      handle.src({ src: 'http://h/play/42' });
      await vi.advanceTimersByTimeAsync(4_000);
    } finally {
      vi.useRealTimers();
    }
    await flush();
    expect(player().loads).toEqual([{ url: 'http://h/play/42', start: null, mime: 'application/x-mpegURL' }]);
  });

  it('a .ts address that fails in mpegts.js and serves a playlist plays as HLS, the next time at once', async () => {
    providePlayerServices({ providerFetch: async () => new Response('\uFEFF#EXTM3U\n#EXT-X-VERSION:3\n', { status: 200 }) });
    handle.src({ src: 'http://h/live/7.ts' });
    await flush();
    fake.state.mpegtsMounts[0].onError('FormatUnsupported: the stream ended before any media');
    await flush();
    expect(player().loads.map((l) => l.mime)).toEqual(['application/x-mpegURL']);
    expect(handle.codecInfo().errorDetail).toBe('FormatUnsupported: the stream ended before any media');

    handle.src({ src: 'http://h/live/7.ts' });
    await flush();
    expect(fake.state.mpegtsMounts).toHaveLength(1);
    expect(player().loads).toHaveLength(2);
  });

  it('a .ts address that fails and is no playlist gives up with the mpegts.js text', async () => {
    providePlayerServices({ providerFetch: async () => new Response(new Uint8Array([0x47, 0x40, 0x00]), { status: 200 }) });
    const gaveUp = vi.fn();
    handle.on('error', gaveUp);
    handle.src({ src: 'http://h/live/8.ts' });
    await flush();
    fake.state.mpegtsMounts[0].onError('MediaError: bad packet');
    await flush();
    expect(gaveUp).toHaveBeenCalledTimes(1);
    expect(handle.codecInfo().errorDetail).toBe('MediaError: bad packet');
    expect(player().loads).toEqual([]);
  });
});

describe('source changes', () => {
  // A reset before an MPEG-TS source must not leave a media source of shaka's on the
  // element: it would be made only to be taken off again before the stream's request.
  it.each([
    ['an MPEG-TS address', { src: 'http://h/live/1.ts' }, false],
    ['an HLS playlist', { src: 'http://h/live/1.m3u8' }, true],
    ['a DASH manifest', { src: 'http://h/v/manifest.mpd' }, true],
    ['no source after it', null, true],
  ])('a reset followed by %s: shaka prepares a media source %s', async (_name, source, prepared) => {
    handle.reset();
    if (source) handle.src(source);
    await flush();
    expect(player().unloads).toEqual([prepared]);
  });

  it('two quick changes load only the second', async () => {
    handle.src({ src: 'http://h/live/first.m3u8' });
    handle.src({ src: 'http://h/live/second.m3u8' });
    await flush();
    expect(player().loads.map((l) => l.url)).toEqual(['http://h/live/second.m3u8']);
  });

  // A live MPEG-TS stream is asked for while its engine is set up, and the engine takes the
  // request over; a source overtaken before then ends it.
  it.each<[string, { src: string; isLive?: boolean }[], [string, boolean][], string[]]>([
    ['a live channel', [{ src: 'http://h/live/1.ts' }], [['http://h/live/1.ts', false]], ['http://h/live/1.ts']],
    ['an on-demand stream', [{ src: 'http://127.0.0.1:9/s.ts', isLive: false }], [], []],
    ['a channel with credentials', [{ src: 'http://u:p@h/live/1.ts' }], [], []],
    ['a channel overtaken by the next', [{ src: 'http://h/live/1.ts' }, { src: 'http://h/live/2.ts' }], [['http://h/live/1.ts', true], ['http://h/live/2.ts', false]], ['http://h/live/2.ts']],
  ])('the stream asked for ahead: %s', async (_name, sources, asked, handedOver) => {
    for (const source of sources) handle.src(source);
    await flush();
    expect(heads.map((h) => [h.url, h.ended])).toEqual(asked);
    expect(fake.state.mpegtsMounts.filter((m) => m.head).map((m) => (m.head as { url: string }).url)).toEqual(handedOver);
  });

  it('an MPEG-TS mount that a newer source overtook is destroyed', async () => {
    handle.src({ src: 'http://h/live/1.ts' });
    handle.src({ src: 'http://h/live/2.m3u8' });
    await flush();
    expect(fake.state.mpegtsMounts.every((m) => m.destroyed)).toBe(true);
    expect(player().loads.map((l) => l.url)).toEqual(['http://h/live/2.m3u8']);
  });

  it('continuePlay keeps the report and starts the new address where the old one was', async () => {
    handle.src({ src: 'http://h/live/a.m3u8' });
    await flush();
    player().pendingLoads[0].resolve();
    await flush();
    Object.defineProperty(handle.getMediaElement(), 'currentTime', { configurable: true, get: () => 42.5, set: () => {} });
    handle.src({ src: 'http://h/live/b.m3u8', continuePlay: true });
    await flush();
    expect(reports.created).toEqual(['http://h/live/a.m3u8']);
    expect(reports.sources).toEqual(['http://h/live/b.m3u8']);
    expect(player().loads[1]).toEqual({ url: 'http://h/live/b.m3u8', start: 42.5, mime: 'application/x-mpegURL' });

    handle.src({ src: 'http://h/live/c.m3u8' });
    await flush();
    expect(reports.created).toHaveLength(2);
    expect(player().loads[2].start).toBeNull();
  });
});

describe('shaka-player loads', () => {
  it.each([
    ['a live channel', 'http://h/live/u/p/1.m3u8', { 'manifest.retryParameters.maxAttempts': 6, 'manifest.retryParameters.baseDelay': 700, 'streaming.startAtSegmentBoundary': true, 'streaming.segmentPrefetchLimit': 2 }],
    ['a film', 'http://h/movie/u/p/1.m3u8', { 'manifest.retryParameters.maxAttempts': 5, 'manifest.retryParameters.baseDelay': 5_000, 'streaming.segmentPrefetchLimit': 0 }],
    ['an operator HLS title', 'http://h/hls/t/index.m3u8', { 'manifest.retryParameters.maxAttempts': 5, 'streaming.segmentPrefetchLimit': 0 }],
    ['the program’s own server', 'http://127.0.0.1:9/a/index.m3u8', { 'manifest.retryParameters.maxAttempts': 5, 'streaming.segmentPrefetchLimit': 0 }],
  ])('%s: its retry set and streaming', async (_name, src, want) => {
    handle.src({ src });
    await flush();
    expect(player().config).toMatchObject(want);
    expect(player().config['manifest.hls.disableClosedCaptionsDetection']).toBe(true);
  });

  it.each([
    ['live', true, 'http://h/live/1.m3u8', 10],
    ['on demand', false, 'http://h/movie/1.m3u8', 60],
  ])('the buffering goal follows the manifest: %s', async (_name, live, src, goal) => {
    player().manifestType = 'HLS';
    player().live = live;
    handle.src({ src });
    await flush();
    player().pendingLoads[0].resolve();
    await flush();
    expect(player().config['streaming.bufferingGoal']).toBe(goal);
  });

  it('credentials go to the played address’s origin only', async () => {
    handle.src({ src: 'http://u:p@h:8080/live/u/p/1.m3u8' });
    await flush();
    expect(player().loads[0].url).toBe('http://h:8080/live/u/p/1.m3u8');
    const basic = `Basic ${btoa('u:p')}`;
    expect(player().net.request('http://h:8080/live/u/p/seg1.ts')).toMatchObject({ Authorization: basic });
    expect(player().net.request('http://cdn.example:8080/seg1.ts')).not.toHaveProperty('Authorization');
    expect(player().net.request('https://h:8080/seg1.ts')).not.toHaveProperty('Authorization');
  });

  it('the live window follows the longest playlist and never shrinks', async () => {
    handle.src({ src: 'http://h/live/u/p/1.m3u8' });
    await flush();
    const playlist = (n: number) => `#EXTM3U\n${'#EXTINF:10.0,\nseg.ts\n'.repeat(n)}`;
    player().net.manifest(playlist(6));
    expect(player().config['manifest.availabilityWindowOverride']).toBe(60);
    player().net.manifest(playlist(9));
    expect(player().config['manifest.availabilityWindowOverride']).toBe(90);
    player().net.manifest(playlist(6));
    expect(player().config['manifest.availabilityWindowOverride']).toBe(90);
  });

  it('a load failure of a superseded source is ignored', async () => {
    const gaveUp = vi.fn();
    handle.on('error', gaveUp);
    handle.src({ src: 'http://h/live/1.m3u8' });
    await flush();
    handle.src({ src: 'http://h/live/2.m3u8' });
    await flush();
    player().pendingLoads[0].reject({ category: 1, code: 1002, severity: 2, data: [] });
    await flush();
    expect(gaveUp).not.toHaveBeenCalled();
    player().pendingLoads[1].reject({ category: 4, code: 4000, severity: 2, data: [] });
    await flush();
    expect(gaveUp).toHaveBeenCalledTimes(1);
    expect(handle.codecInfo().errorDetail).toBe('shaka:4:4000');
  });
});

describe('mount and dispose', () => {
  it('the container takes the placeholder’s attributes, and dispose puts the placeholder back', async () => {
    const box = handle.el();
    expect(box.id).toBe('slot');
    expect(document.getElementById('slot')).toBe(box);
    await handle.dispose();
    expect(document.getElementById('slot')?.tagName).toBe('VIDEO');
    expect(document.getElementById('slot')).not.toBe(box);
  });

  it('the seek range stays empty until the metadata, from before the overlay first reads it', () => {
    const video = handle.getMediaElement();
    expect(fake.state.overlay!.firstSeekable).toBe(NO_RANGES);
    expect(video.seekable).toBe(NO_RANGES);
    Object.defineProperty(video, 'readyState', { configurable: true, value: 1 });
    expect(video.seekable).not.toBe(NO_RANGES);
    expect(video.seekable.length).toBe(0);
  });

  it('a placeholder outside the document is refused', async () => {
    await expect(mountEmbeddedPlayer(document.createElement('video'))).rejects.toThrow('[nk:player] Shaka mount: videoEl has no parent');
  });
});

describe('quality ceiling and preferences around a load', () => {
  it('every address recomputes the ceiling from the quality setting and seeds the text preference', async () => {
    localStorage.setItem('nk_video_quality', '480');
    localStorage.setItem('nk_subtitle_lang_v2', 'fre');
    try {
      handle.src({ src: 'http://h/live/a.m3u8' });
      await flush();
      expect(player().config['abr.restrictions.maxHeight']).toBe(480);
      expect(player().config.preferredText).toEqual([{ language: 'fr', role: '', format: '', forced: false }]);
      localStorage.setItem('nk_video_quality', 'auto');
      handle.src({ src: 'http://h/live/b.m3u8' });
      await flush();
      expect(player().config['abr.restrictions.maxHeight']).toBe(Math.min(screen.width, screen.height) * (window.devicePixelRatio || 1));
    } finally {
      localStorage.clear();
    }
  });

  it('no subtitle showing: the delay does not move', async () => {
    handle.src({ src: 'http://h/movie/u/p/9.mp4', type: 'video/mp4' });
    expect(handle.subtitleDelay(0.5)).toBeNull();
  });
});

describe('peer delivery around HLS loads', () => {
  const FILM = 'http://h/movie/u/p/9.m3u8';
  const at = (seconds: number) =>
    Object.defineProperty(handle.getMediaElement(), 'currentTime', { configurable: true, get: () => seconds, set: () => {} });

  it.each([
    ['an HLS film', { src: FILM }, true],
    ['a live HLS channel (peer delivery itself says no)', { src: 'http://h/live/u/p/1.m3u8' }, true],
    ['a DASH title', { src: 'http://h/a/manifest.mpd' }, false],
    ['a film file', { src: 'http://h/movie/u/p/9.mp4', type: 'video/mp4' }, false],
    ['an MPEG-TS channel', { src: 'http://h/live/u/p/1.ts' }, false],
  ])('%s: peers asked = %s', async (_name, source, asked) => {
    peers.give = true;
    handle.src(source);
    await flush();
    expect(peers.attached.map((a) => a.address)).toEqual(asked ? [source.src] : []);
    if (asked) expect(peers.attached[0].handle?.bind).toHaveBeenCalledWith(player());
  });

  it('a fatal peer failure rebuilds the same address at the same position', async () => {
    peers.give = true;
    handle.src({ src: FILM });
    await flush();
    player().pendingLoads[0].resolve();
    await flush();
    at(42.5);
    peers.give = false;
    peers.attached[0].onFatal();
    await flush();
    expect(player().loads).toEqual([
      { url: FILM, start: null, mime: 'application/x-mpegURL' },
      { url: FILM, start: 42.5, mime: 'application/x-mpegURL' },
    ]);
    expect(logger.warn).toHaveBeenCalledWith('[nk:player] rebuilding playback without P2P at t=43s');
  });

  it('a loader failure without an error code abandons peers instead of giving up', async () => {
    peers.give = true;
    const gaveUp = vi.fn();
    handle.on('error', gaveUp);
    handle.src({ src: FILM });
    await flush();
    player().pendingLoads[0].reject(new Error('segment request failed'));
    await flush();
    expect(peers.attached[0].handle?.abandon).toHaveBeenCalledWith('the P2P loader failed a request without an error code');
    expect(gaveUp).not.toHaveBeenCalled();
    expect(player().loads).toHaveLength(2);
  });

  it('a fatal failure of a playback that moved on does nothing', async () => {
    peers.give = true;
    handle.src({ src: FILM });
    await flush();
    handle.src({ src: 'http://h/movie/u/p/10.mp4', type: 'video/mp4' });
    await flush();
    peers.attached[0].onFatal();
    await flush();
    expect(player().loads.map((l) => l.url)).toEqual([FILM, 'http://h/movie/u/p/10.mp4']);
  });

  it('a handle that arrives after the playback moved on is destroyed, never bound', async () => {
    peers.give = true;
    let open!: () => void;
    peers.gate = new Promise<void>((resolve) => (open = resolve));
    handle.src({ src: FILM });
    await flush();
    peers.gate = Promise.resolve();
    handle.src({ src: 'http://h/series/u/p/3.m3u8' });
    open();
    await flush();
    const [first, second] = peers.attached;
    expect(first.handle?.destroy).toHaveBeenCalled();
    expect(first.handle?.bind).not.toHaveBeenCalled();
    expect(second.handle?.bind).toHaveBeenCalled();
    expect(player().loads.map((l) => l.url)).toEqual(['http://h/series/u/p/3.m3u8']);
  });

  it.each([
    ['switching to MPEG-TS', () => handle.src({ src: 'http://h/live/u/p/1.ts' })],
    ['reset', () => handle.reset()],
    ['dispose', () => void handle.dispose()],
  ])('%s lets the peers go', async (_name, leave) => {
    peers.give = true;
    handle.src({ src: FILM });
    await flush();
    leave();
    await flush();
    expect(peers.attached[0].handle?.destroy).toHaveBeenCalledTimes(1);
  });
});

describe('a title remuxed with another audio track', () => {
  const mkvSession = () => ({ tracks: vi.fn(async () => []), onCues: vi.fn(), stop: vi.fn() });
  const audio = (n: number) => ({
    list: () => Array.from({ length: n }, (_, i) => ({ id: `mkv:${i + 1}`, label: `Track ${i + 1}`, language: null, active: i === 0 })),
    select: vi.fn(),
    subscribe: () => () => {},
    dispose: () => {},
  });

  it('keeps the title’s Matroska session across the remux and back, and stops it when the title goes', async () => {
    const session = mkvSession();
    const subtitles = { sourceUrl: 'https://cdn.example/A.mkv', mkvSession: session };
    const tracks = audio(2);
    handle.src({ src: 'http://127.0.0.1:4000/s1/stream.mkv', type: 'video/x-matroska', isLive: false, subtitles, audio: tracks });
    await flush();
    handle.src({ src: 'http://127.0.0.1:5000/live/r1', type: 'video/mp2t', isLive: false, timelineOffsetSeconds: 61.5, subtitles, audio: tracks });
    await flush();
    expect(fake.state.mpegtsMounts.map((m) => m.url)).toEqual(['http://127.0.0.1:5000/live/r1']);
    handle.src({ src: 'http://127.0.0.1:4000/s1/stream.mkv', type: 'video/x-matroska', isLive: false, subtitles, audio: tracks });
    await flush();
    expect(session.stop).not.toHaveBeenCalled();
    expect(session.tracks).toHaveBeenCalledTimes(3);
    handle.src({ src: 'http://h/live/next.ts' });
    await flush();
    expect(session.stop).toHaveBeenCalledTimes(1);
  });

  it('an MPEG-TS source without audio tracks shows no subtitles of its own', async () => {
    const session = mkvSession();
    handle.src({ src: 'http://h/live/1.ts', subtitles: { mkvSession: session } });
    await flush();
    expect(session.tracks).not.toHaveBeenCalled();
  });

  it('the audio button follows the source: shown with two tracks, gone with the next source', async () => {
    const button = () => handle.el().querySelector<HTMLElement>('.nk-audio-control')!;
    handle.src({ src: 'http://127.0.0.1:4000/s1/stream.mkv', type: 'video/x-matroska', isLive: false, audio: audio(1) });
    expect(button().hidden).toBe(true);
    const tracks = audio(3);
    handle.src({ src: 'http://127.0.0.1:4000/s1/stream.mkv', type: 'video/x-matroska', isLive: false, audio: tracks });
    expect(button().hidden).toBe(false);
    handle.el().querySelector<HTMLElement>('.nk-audio-button')!.click();
    handle.el().querySelectorAll<HTMLElement>('.nk-audio-menu__item')[2].click();
    expect(tracks.select).toHaveBeenCalledWith('mkv:3');
    handle.src({ src: 'http://h/live/2.m3u8' });
    expect(button().hidden).toBe(true);
  });

  it('tracks offered after the start show for the current source only', async () => {
    const button = () => handle.el().querySelector<HTMLElement>('.nk-audio-control')!;
    handle.setAudioTracks!(audio(2));
    expect(button().hidden).toBe(true);
    handle.src({ src: 'http://h/movie/u/p/9.mp4', type: 'video/mp4', isLive: false });
    handle.setAudioTracks!(audio(2));
    expect(button().hidden).toBe(false);
    handle.src({ src: 'http://h/movie/u/p/10.mp4', type: 'video/mp4', isLive: false });
    expect(button().hidden).toBe(true);
  });
});
