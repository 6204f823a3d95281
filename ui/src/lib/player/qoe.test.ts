import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQoeReporter, notePlayIntent, qoePlatform, qoeTarget, type QoeReport, type QoeReporter } from './qoe';
import { endpointMapHosts, providePlayerServices, resetPlayerServices } from '../base/index';

/** A media element whose state the script sets, and whose events the script fires. */
class ScriptedVideo extends EventTarget {
  currentTime = 0;
  paused = true;
  readyState = 0;
  videoHeight = 0;
  duration = NaN;
}

const T0 = Date.UTC(2026, 0, 1, 20, 0, 0);
let sent: { url: string; report: QoeReport }[];

beforeEach(() => {
  // Stream servers of the operator's.
  providePlayerServices({ operatorStreamHosts: () => ['h.example', 'cdn.example'] });
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  sent = [];
  Object.defineProperty(navigator, 'sendBeacon', {
    configurable: true,
    value: (url: string, body: string) => {
      sent.push({ url, report: JSON.parse(body) });
      return true;
    },
  });
});

afterEach(() => {
  resetPlayerServices();
  vi.useRealTimers();
  delete (navigator as { sendBeacon?: unknown }).sendBeacon;
});

/** Runs a script of [milliseconds after T0, step] against a new reporter. */
type Step = (v: ScriptedVideo, r: QoeReporter) => void;
function play(address: string, script: [number, Step][]) {
  const v = new ScriptedVideo();
  const r = createQoeReporter(address, v as unknown as HTMLVideoElement);
  if (!r) throw new Error('no reporter');
  for (const [at, step] of script) {
    vi.setSystemTime(T0 + at);
    step(v, r);
  }
  return { v, r };
}

const fire = (name: string, set: Partial<ScriptedVideo> = {}) => (v: ScriptedVideo) => {
  Object.assign(v, set);
  v.dispatchEvent(new Event(name));
};

describe('quality report from scripted media events', () => {
  it('a film with one rebuffer, one seek and an up switch', () => {
    vi.setSystemTime(T0 - 1_000);
    notePlayIntent({ kind: 'movie', titleId: 9 });
    vi.setSystemTime(T0);
    const { r } = play('https://cdn.example/movie/u/p/123.mp4?token=abc', [
      [500, fire('playing', { paused: false, currentTime: 0 })],
      [1_000, (_v, r) => r.noteBitrate(2_000)],
      [1_500, fire('timeupdate', { currentTime: 0.5, videoHeight: 720 })],
      [1_600, (_v, r) => r.noteRequestUrl('https://cdn.example/seg1.ts?token=first')],
      [1_700, (_v, r) => r.noteRequestUrl('https://cdn.example/seg2.ts?token=second')],
      [10_000, fire('waiting')],
      [12_000, fire('playing')],
      [20_000, fire('seeking')],
      [21_000, fire('seeked', { readyState: 4 })],
      [31_500, (_v, r) => r.noteBitrate(4_000)],
      [41_500, fire('pause', { paused: true })],
      [45_000, (_v, r) => r.end()],
    ]);
    void r;
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('https://cdn.example/qoe/report');
    expect(sent[0].report).toMatchObject({
      v: 1,
      partial: false,
      kind: 'movie',
      titleId: 9,
      episodeId: null,
      player: 'shaka',
      token: 'first',
      startupMs: 2_500,
      startedAt: new Date(T0 - 1_000).toISOString(),
      endedAt: new Date(T0 + 45_000).toISOString(),
      // 1.5-10 s, 12-20 s, 21-41.5 s; the span after a seek starts when it ends
      watchedMs: 8_500 + 8_000 + 20_500,
      rebufferCount: 1,
      rebufferMs: 2_000,
      seekCount: 1,
      seekWaitMs: 1_000,
      // from the first frame: 30 s at 2000, then 10 s at 4000 until the pause
      avgBitrateKbps: Math.round((2_000 * 30_000 + 4_000 * 10_000) / 40_000),
      switchesUp: 1,
      switchesDown: 0,
      failed: false,
      errorStage: null,
      errorCode: null,
      endReason: 'user_exit',
      startPositionSec: 0,
      startHeight: 720,
    });
    expect(Object.keys(sent[0].report)).toEqual([
      'v', 'playId', 'deviceId', 'token', 'partial', 'kind', 'titleId', 'episodeId', 'appVersion', 'platform',
      'player', 'network', 'startupMs', 'startedAt', 'endedAt', 'watchedMs', 'rebufferCount', 'rebufferMs',
      'seekCount', 'seekWaitMs', 'avgBitrateKbps', 'switchesUp', 'switchesDown', 'failed', 'errorStage',
      'errorCode', 'endReason', 'startPositionSec', 'startHeight',
    ]);
  });

  it('closing before the first frame', () => {
    const { r } = play('https://cdn.example/live/u/p/5.ts', [[300, fire('playing', { paused: false })]]);
    vi.setSystemTime(T0 + 4_000);
    r.end();
    expect(sent[0].report).toMatchObject({ endReason: 'exit_before_start', startupMs: null, kind: 'live', titleId: 5 });
  });

  it('a seek during a rebuffer drops the rebuffer and counts one seek', () => {
    const { r } = play('https://cdn.example/u/p/55', [
      [0, fire('playing', { paused: false })],
      [100, fire('timeupdate', { currentTime: 0.2 })],
      [5_000, fire('waiting')],
      [6_000, fire('seeking')],
      [7_000, fire('canplay')],
      [8_000, fire('playing')],
    ]);
    r.end();
    expect(sent[0].report).toMatchObject({ rebufferCount: 0, rebufferMs: 0, seekCount: 1, seekWaitMs: 1_000, kind: 'live' });
  });

  it('a film closed within 30 s of its end is completed; the ended event too', () => {
    const { r } = play('https://cdn.example/movie/u/p/8.mp4', [
      [0, fire('playing', { paused: false, duration: 3_600 })],
      [200, fire('timeupdate', { currentTime: 0.5 })],
      [300, (v) => void (v.currentTime = 3_580)],
    ]);
    r.end('user_exit');
    expect(sent[0].report.endReason).toBe('completed');
    play('https://cdn.example/series/u/p/77.mkv', [[0, fire('ended')]]);
    expect(sent[1].report).toMatchObject({ endReason: 'completed', kind: 'episode', episodeId: 77, titleId: null });
    expect(sent).toHaveLength(2);
  });

  it('a failure is classified once and ends the report', () => {
    const { r } = play('https://cdn.example/movie/u/p/3.mp4', []);
    const err = { category: 1, code: 1001, severity: 2, data: ['https://cdn.example/s.ts', 404, '', {}, 1] };
    r.fail('shaka:network:1001', err);
    r.fail('connection-limit');
    r.end();
    expect(sent).toHaveLength(1);
    expect(sent[0].report).toMatchObject({ failed: true, errorStage: 'segment', errorCode: 'shaka:1:1001:404', endReason: 'error' });
  });

  it('an intent older than 30 s is ignored and cleared by every reporter', () => {
    vi.setSystemTime(T0 - 40_000);
    notePlayIntent({ kind: 'episode', titleId: 1, episodeId: 2 });
    vi.setSystemTime(T0);
    const { r } = play('https://cdn.example/movie/u/p/4.mp4', []);
    r.end();
    expect(sent[0].report).toMatchObject({ kind: 'movie', titleId: 4, startedAt: new Date(T0).toISOString() });
    notePlayIntent({ kind: 'episode', titleId: 1, episodeId: 'x' });
    play('https://cdn.example/series/u/p/6.mp4', []).r.end();
    play('https://cdn.example/series/u/p/7.mp4', []).r.end();
    expect(sent[1].report).toMatchObject({ kind: 'episode', titleId: 1, episodeId: 6 });
    expect(sent[2].report).toMatchObject({ kind: 'episode', titleId: null, episodeId: 7 });
  });

  it('snapshots every five minutes while playing and when the page is hidden', () => {
    const { v, r } = play('https://cdn.example/live/u/p/9.m3u8', [[0, fire('playing', { paused: false })]]);
    vi.advanceTimersByTime(300_000);
    v.paused = true;
    vi.advanceTimersByTime(300_000);
    Object.defineProperty(document, 'visibilityState', { configurable: true, value: 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
    delete (document as { visibilityState?: unknown }).visibilityState;
    expect(sent.map((s) => [s.report.partial, s.report.endReason])).toEqual([
      [true, null],
      [true, 'backgrounded'],
    ]);
    r.end();
    r.snapshot();
    vi.advanceTimersByTime(600_000);
    expect(sent.map((s) => s.report.partial)).toEqual([true, true, false]);
  });

  it('falls back to a no-CORS POST when the beacon is refused', () => {
    Object.defineProperty(navigator, 'sendBeacon', { configurable: true, value: () => false });
    const post = vi.fn(async () => new Response(null));
    vi.stubGlobal('fetch', post);
    play('https://cdn.example/movie/u/p/1.mp4', []).r.end();
    expect(post).toHaveBeenCalledWith('https://cdn.example/qoe/report', expect.objectContaining({ method: 'POST', keepalive: true, mode: 'no-cors' }));
  });
});

describe('report targets', () => {
  it.each([
    ['https://h.example/movie/u/p/123.mp4', { kind: 'movie', id: 123, reportUrl: 'https://h.example/qoe/report' }],
    ['http://h.example:8080/series/u/p/9.mkv', { kind: 'episode', id: 9, reportUrl: 'http://h.example:8080/qoe/report' }],
    ['http://h.example/LIVE/u/p/5.ts', { kind: 'live', id: 5 }],
    ['http://h.example/u/p/55', { kind: 'live', id: 55 }],
    ['http://h.example/hls/abc/def/index.m3u8', { kind: null, id: null }],
    ['http://h.example/hls/abc/index.m3u8', { kind: 'live', id: null }],
    ['http://h.example/movie/u/p/0.mp4', { kind: 'movie', id: null }],
  ])('%s', (address, want) => {
    expect(qoeTarget(address)).toMatchObject(want);
  });

  it.each(['http://127.0.0.1:5000/live/abc', 'http://localhost/movie/u/p/1.mp4', 'blob:x', 'nonsense'])('no target for %s', (address) => {
    expect(qoeTarget(address)).toBeNull();
    expect(createQoeReporter(address, new ScriptedVideo() as unknown as HTMLVideoElement)).toBeNull();
  });
});

describe("only the operator's own stream servers hear of the device", () => {
  afterEach(() => {
    delete (globalThis as { __nkE?: unknown }).__nkE;
  });

  it.each([
    ["the endpoint map's edge", 'https://edge.pelu.example/live/u/p/5.ts', true],
    ["the endpoint map's site, another port", 'http://pelu.example:8080/movie/u/p/1.mp4', true],
    ['the playback host the operator announced', 'http://play.pelu.example/live/u/p/5.ts', true],
    ["an imported playlist's server", 'http://iptv.other.example/live/u/p/5.ts', false],
    ["a host that only ends like the operator's", 'https://evil-edge.pelu.example.attacker.example/live/u/p/5.ts', false],
    ['a host whose user part names the operator', 'https://edge.pelu.example@other.example/live/u/p/5.ts', false],
  ])('%s', (_, address, reported) => {
    (globalThis as { __nkE?: unknown }).__nkE = {
      edge: 'https://edge.pelu.example',
      api: '/api/v1',
      site: 'https://pelu.example',
    };
    providePlayerServices({ operatorStreamHosts: () => [...endpointMapHosts(), 'play.pelu.example'] });
    expect(qoeTarget(address) !== null).toBe(reported);
    expect(createQoeReporter(address, new ScriptedVideo() as unknown as HTMLVideoElement) !== null).toBe(reported);
  });

  it('without a provider, the endpoint map alone names them', () => {
    (globalThis as { __nkE?: unknown }).__nkE = { edge: 'https://edge.pelu.example' };
    resetPlayerServices();
    expect(qoeTarget('https://edge.pelu.example/live/u/p/5.ts')).not.toBeNull();
    expect(qoeTarget('https://h.example/live/u/p/5.ts')).toBeNull();
  });
});

describe('platform', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 12; SHIELD Android TV)', 'tv'],
    ['Mozilla/5.0 (Linux; Android 9; AFTMM)', 'tv'],
    ['Mozilla/5.0 (Linux; Android 13; Pixel 7)', 'android'],
    ['Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0)', 'tv'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'web'],
  ])('%s', (ua, want) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    expect(qoePlatform()).toBe(want);
  });
});
