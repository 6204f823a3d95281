// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (init: RequestInit) => Response | Promise<Response>;
const fake = vi.hoisted(() => ({ routes: new Map<string, Handler>(), calls: [] as string[], hevc: false }));

function answer(url: string, init: RequestInit = {}): Promise<Response> {
  const method = init.method ?? 'GET';
  fake.calls.push(`${method} ${url}`);
  const route = fake.routes.get(`${method} ${url}`) ?? fake.routes.get(`* ${url}`);
  if (!route) return Promise.reject(new TypeError('Failed to fetch'));
  return Promise.resolve(route(init));
}

vi.mock('../net/fetch', () => ({ providerFetch: (url: string, init: RequestInit) => answer(url, init) }));
vi.mock('../base/capabilities', async (original) => ({
  ...(await original<typeof import('../base/capabilities')>()),
  canDecodeHevc: () => fake.hevc,
  hevcCodecOf: (c: string) => (/hvc1|hev1/.test(c ?? '') ? c : null),
}));

import { diagnoseStream, parsePlaylist, summarizeReport, type StreamDiagnosticReport } from './stream-probe';

const res = (body: string, status = 200, headers: Record<string, string> = {}) => () => new Response(status === 204 ? null : body, { status, headers });
const M = 'http://127.0.0.1:9/live/master.m3u8';

beforeEach(() => {
  fake.routes.clear();
  fake.calls.length = 0;
  fake.hevc = false;
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => answer(`webview:${url}`, init));
});

describe('diagnoseStream', () => {
  it('reports a non-http address without a request', async () => {
    const updates: StreamDiagnosticReport[] = [];
    const report = await diagnoseStream('RTMP://host/app', (r) => updates.push(r));
    expect(report).toMatchObject({ nonHttp: true, scheme: 'rtmp' });
    expect(fake.calls).toEqual([]);
    expect(updates).toHaveLength(2);
    expect(summarizeReport(report).verdict).toBe('info');
  });

  it('falls back to a range GET when HEAD is refused, and records HEAD status not error', async () => {
    const url = 'http://127.0.0.1:9/stream.ts';
    fake.routes.set(`HEAD ${url}`, res('', 405));
    fake.routes.set(`GET ${url}`, res('x', 206, { 'content-range': 'bytes 0-0/5000', 'content-type': 'video/mp2t' }));
    fake.routes.set(`* webview:${url}`, res('x'));
    const report = await diagnoseStream(url);
    expect(report.head).toMatchObject({ ok: true, status: 206, headStatus: 405, method: 'GET (range)', contentLength: 5000 });
    expect(report.head?.fallback).toBeUndefined();
    expect(summarizeReport(report)).toEqual({ verdict: 'ok', reason: 'Endpoint reachable.' });
  });

  it('descends into the first variant and resolves the segment against it', async () => {
    fake.routes.set(`HEAD ${M}`, res('', 200, { 'content-type': 'application/vnd.apple.mpegurl' }));
    fake.routes.set(`GET ${M}`, res('#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2"\nhd/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nsd/index.m3u8\n'));
    fake.routes.set('GET http://127.0.0.1:9/live/hd/index.m3u8', res('#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.006,\nseg1.ts\n#EXTINF:6,\nseg2.ts\n'));
    fake.routes.set('HEAD http://127.0.0.1:9/live/hd/seg1.ts', res('', 200));
    fake.routes.set(`* webview:${M}`, res(''));
    const report = await diagnoseStream(M);
    expect(report.playlist).toMatchObject({ ok: true, isMaster: true, variantCount: 2, topVariant: { bandwidth: 2500000, resolution: '1280x720', codecs: 'avc1.64001f,mp4a.40.2' } });
    expect(report.playlist?.descendedVariant).toMatchObject({ url: 'http://127.0.0.1:9/live/hd/index.m3u8', segmentCount: 2, targetDuration: 6 });
    expect(report.firstSegment).toMatchObject({ ok: true, url: 'http://127.0.0.1:9/live/hd/seg1.ts', declaredDuration: 6.006 });
    expect(summarizeReport(report).reason).toBe('Master playlist OK; first segment reachable.');
  });

  it.each([
    [403, 'Your provider rejected your credentials or subscription (HTTP 403). Check your account in Settings.'],
    [458, 'All your connection slots are in use (HTTP 458). Stop another stream on your account, then try again.'],
    [404, 'This channel does not exist on the provider (HTTP 404) - it may have been removed.'],
    [502, "Provider server error (HTTP 502). This is on the provider's side - try again later."],
  ])('an HLS address answering %i fails with its reason', async (status, reason) => {
    fake.routes.set(`* ${M}`, res('', status));
    expect(summarizeReport(await diagnoseStream(M))).toEqual({ verdict: 'fail', reason });
  });

  it('skips the browser-access probe for an address with user information', async () => {
    const url = 'http://bob:secret@127.0.0.1:9/a.ts';
    fake.routes.set(`HEAD ${url}`, res(''));
    const report = await diagnoseStream(url);
    expect(report.webviewProbe).toEqual({ skipped: true, target: url });
    expect(fake.calls.some((c) => c.includes('webview:'))).toBe(false);
  });

  it('reads a DASH manifest for codecs and protection', async () => {
    const url = 'http://127.0.0.1:9/a.mpd';
    fake.routes.set(`HEAD ${url}`, res(''));
    fake.routes.set(`GET ${url}`, res('<MPD><AdaptationSet><ContentProtection schemeIdUri="urn:uuid:1077EFEC-C0B2-4D02-ACE3-3C1E52E2FB4B"/><Representation codecs="hvc1.1.6.L93"/></AdaptationSet></MPD>'));
    fake.routes.set(`* webview:${url}`, res(''));
    const report = await diagnoseStream(url);
    expect(report.dash).toMatchObject({ ok: true, videoCodecs: ['hvc1.1.6.L93'], hevc: true, encrypted: true, clearKey: true });
    expect(summarizeReport(report).verdict).toBe('warn');
    fake.hevc = true;
    expect(summarizeReport(report).verdict).toBe('info');
  });

  it('fails a request that hangs at the limit with a named time-out', async () => {
    vi.useFakeTimers();
    try {
      const url = 'http://127.0.0.1:9/slow.ts';
      fake.routes.set(`* ${url}`, (init) => new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))));
      const run = diagnoseStream(url);
      await vi.advanceTimersByTimeAsync(24_000);
      const report = await run;
      expect(report.head).toMatchObject({ ok: false, method: 'HEAD', error: 'GET timed out after 12000ms' });
      expect(summarizeReport(report).reason).toBe("Couldn't reach the stream: GET timed out after 12000ms");
    } finally {
      vi.useRealTimers();
    }
  });
});

// A playlist address whose body never ends: it keeps sending chunks, or sends one and stalls.
function endlessBody(flowing: boolean, cancelled: { done: boolean }) {
  return () => {
    const chunk = new TextEncoder().encode('#EXTM3U\n' + 'x'.repeat(64 * 1024));
    let sent = false;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (flowing || !sent) controller.enqueue(chunk);
        sent = true;
        return flowing ? undefined : new Promise(() => {});
      },
      cancel() {
        cancelled.done = true;
      },
    });
    return new Response(body, { status: 200, headers: { 'content-type': 'application/vnd.apple.mpegurl' } });
  };
}

describe('diagnoseStream on an endless body', () => {
  it.each([
    ['keeps sending', true, 'Playlist GET body larger than 2097152 bytes'],
    ['stalls after its first chunk', false, 'Playlist GET body not complete after 12000ms'],
  ])('ends with a verdict when the playlist body %s', async (_name, flowing, error) => {
    vi.useFakeTimers();
    try {
      const url = 'http://127.0.0.1:9/live/endless.m3u8';
      const cancelled = { done: false };
      fake.routes.set(`HEAD ${url}`, res('', 200, { 'content-type': 'application/vnd.apple.mpegurl' }));
      fake.routes.set(`GET ${url}`, endlessBody(flowing, cancelled));
      fake.routes.set(`* webview:${url}`, res(''));
      const run = diagnoseStream(url);
      await vi.advanceTimersByTimeAsync(13_000);
      const report = await run;
      expect(report.playlist).toMatchObject({ ok: false, error });
      expect(cancelled.done).toBe(true);
      expect(summarizeReport(report)).toEqual({ verdict: 'fail', reason: `Couldn't fetch the HLS playlist: ${error}` });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('summarizeReport', () => {
  const base = (): StreamDiagnosticReport => ({
    url: 'http://h/a.m3u8', startedAt: 0, appOrigin: '', secureContext: false, mixedContent: false,
    head: { ok: true, status: 200, statusText: '', contentType: '', contentLength: 0, latencyMs: 1, method: 'HEAD' },
    playlist: { ok: true, isMaster: false, topVariant: null }, firstSegment: null, webviewProbe: null, error: '',
  });
  it.each<[string, (r: StreamDiagnosticReport) => void, string]>([
    ['no head yet', (r) => (r.head = null), 'unknown'],
    ['an HEVC top variant without a decoder', (r) => (r.playlist!.topVariant = { bandwidth: 1, resolution: '', codecs: 'hvc1.1' }), 'fail'],
    ['a failing first segment', (r) => (r.firstSegment = { ...r.head!, ok: false, status: 403, url: 'x', declaredDuration: 1 }), 'warn'],
    ['mixed content', (r) => (r.mixedContent = true), 'warn'],
    ['blocked in the webview', (r) => (r.webviewProbe = { blocked: true, target: 'x' }), 'warn'],
    ['a playlist that threw', (r) => (r.playlist = { ok: false, error: 'boom' }), 'fail'],
    ['all fine', () => {}, 'ok'],
  ])('%s', (_name, change, verdict) => {
    const r = base();
    change(r);
    expect(summarizeReport(r).verdict).toBe(verdict);
  });
  it('answers unknown without a report', () => {
    expect(summarizeReport(null)).toEqual({ verdict: 'unknown', reason: '' });
  });
});

describe('parsePlaylist', () => {
  it('sums a media playlist and keeps each segment with its duration', () => {
    const p = parsePlaylist('#EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n#EXTINF:4.0,\r\na.ts\r\n\r\n#EXTINF:3.5,\r\nb.ts\r\n#EXT-X-ENDLIST');
    expect(p).toMatchObject({ isMaster: false, targetDuration: 4, totalDuration: 7.5, segments: [{ url: 'a.ts', duration: 4 }, { url: 'b.ts', duration: 3.5 }] });
  });
});
