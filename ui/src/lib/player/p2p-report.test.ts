import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/index', () => ({ logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() } }));

import { logger } from '../shell/index';

type ReportModule = typeof import('./p2p-report');
type ChunkListener = (bytes: number, source: string) => void;

/** The engine's byte events. */
class Chunks {
  listeners = new Set<ChunkListener>();
  addEventListener(_name: string, fn: ChunkListener) {
    this.listeners.add(fn);
  }
  removeEventListener(_name: string, fn: ChunkListener) {
    this.listeners.delete(fn);
  }
  emit(bytes: number, source: 'p2p' | 'http') {
    for (const fn of this.listeners) fn(bytes, source);
  }
}

const REPORT_URL = 'http://cdn.example/p2p/report';
let beacons: { url: string; body: Record<string, unknown> }[];
let acceptBeacon: boolean;
let posts: { url: string; init: RequestInit | undefined }[];

// The module asks for the application's version once per page: each test gets a fresh page.
async function freshModule(version: string | null = null): Promise<ReportModule> {
  document.head.innerHTML = version ? `<meta name="x-app-version" content="${version}">` : '';
  vi.resetModules();
  const services = await import('../base/player-services');
  services.providePlayerServices({
    providerFetch: async (url: string, init?: RequestInit) => {
      posts.push({ url, init });
      return new Response(null, { status: 204 });
    },
  });
  return import('./p2p-report');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(logger.info).mockClear();
  beacons = [];
  posts = [];
  acceptBeacon = true;
  Object.defineProperty(navigator, 'sendBeacon', {
    configurable: true,
    value: (url: string, body: string) => {
      if (!acceptBeacon) return false;
      beacons.push({ url, body: JSON.parse(body) });
      return true;
    },
  });
});

afterEach(() => {
  vi.useRealTimers();
  delete (navigator as { sendBeacon?: unknown }).sendBeacon;
  document.head.innerHTML = '';
});

describe('the byte split report', () => {
  it('every 60 s with bytes: the interval’s split and peak peers; quiet intervals send nothing', async () => {
    const { PeerReportTracker, p2pPlatform } = await freshModule('2.4.0');
    const chunks = new Chunks();
    const tracker = new PeerReportTracker(chunks, 'swarm-1', REPORT_URL);
    tracker.notePeers(3);
    tracker.notePeers(1);
    chunks.emit(1_000, 'p2p');
    chunks.emit(3_000, 'http');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(beacons).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(beacons).toEqual([
      {
        url: REPORT_URL,
        body: { swarmId: 'swarm-1', platform: p2pPlatform(), appVersion: '2.4.0', bytesPeer: 1_000, bytesOrigin: 3_000, peersMax: 3 },
      },
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beacons).toHaveLength(1);
    chunks.emit(500, 'p2p');
    await vi.advanceTimersByTimeAsync(60_000);
    // the peak starts again at the peers still connected
    expect(beacons[1].body).toMatchObject({ bytesPeer: 500, bytesOrigin: 0, peersMax: 1 });
    tracker.finish();
  });

  it('finish sends the last interval once, logs the peers’ share and stops listening', async () => {
    const { PeerReportTracker } = await freshModule();
    const chunks = new Chunks();
    const tracker = new PeerReportTracker(chunks, 'swarm-2', REPORT_URL);
    chunks.emit(100, 'p2p');
    chunks.emit(100, 'http');
    await vi.advanceTimersByTimeAsync(60_000);
    chunks.emit(200, 'p2p');
    tracker.finish();
    tracker.finish();
    expect(beacons.map((b) => [b.body.bytesPeer, b.body.bytesOrigin])).toEqual([
      [100, 100],
      [200, 0],
    ]);
    expect(beacons[0].body).not.toHaveProperty('appVersion');
    expect(vi.mocked(logger.info).mock.calls).toEqual([['[nk:p2p] session swarm-2: 75% from peers']]);
    expect(chunks.listeners.size).toBe(0);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(beacons).toHaveLength(2);
  });

  it('a playback that got no bytes sends and logs nothing', async () => {
    const { PeerReportTracker } = await freshModule();
    const tracker = new PeerReportTracker(new Chunks(), 'swarm-3', REPORT_URL);
    await vi.advanceTimersByTimeAsync(180_000);
    tracker.finish();
    expect(beacons).toEqual([]);
    expect(logger.info).not.toHaveBeenCalled();
  });

  it('a refused beacon goes as a JSON POST through the provider road', async () => {
    const { PeerReportTracker } = await freshModule();
    acceptBeacon = false;
    const chunks = new Chunks();
    const tracker = new PeerReportTracker(chunks, 'swarm-4', REPORT_URL);
    chunks.emit(10, 'http');
    tracker.finish();
    expect(posts).toHaveLength(1);
    expect(posts[0].url).toBe(REPORT_URL);
    expect(posts[0].init).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'application/json' } });
    expect(JSON.parse(String(posts[0].init?.body))).toMatchObject({ swarmId: 'swarm-4', bytesPeer: 0, bytesOrigin: 10 });
  });

  it('leaving the page finishes every open playback', async () => {
    const { PeerReportTracker } = await freshModule();
    const a = new Chunks();
    const b = new Chunks();
    new PeerReportTracker(a, 'sa', REPORT_URL);
    new PeerReportTracker(b, 'sb', REPORT_URL);
    a.emit(1, 'p2p');
    b.emit(2, 'http');
    window.dispatchEvent(new Event('pagehide'));
    expect(beacons.map((x) => x.body.swarmId).sort()).toEqual(['sa', 'sb']);
    expect(a.listeners.size + b.listeners.size).toBe(0);
  });
});

describe('platform by user agent', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 12; BRAVIA 4K VH2 Build/STT1)', 'android-tv'],
    ['Mozilla/5.0 (Linux; Android 9; AFTMM Build/PS7233)', 'android-tv'],
    ['Mozilla/5.0 (Linux; Android 11; SHIELD Android TV)', 'android-tv'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile', 'android'],
    ['Mozilla/5.0 (Linux; Android 10; craft phone)', 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0)', 'tizen'],
    ['Mozilla/5.0 (Web0S; Linux/SmartTV)', 'webos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['curl/8.0', 'web'],
  ])('%s', async (ua, want) => {
    const { p2pPlatform } = await freshModule();
    expect(p2pPlatform(ua)).toBe(want);
  });
});
