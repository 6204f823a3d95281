// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectStreamFormat, isDashSource, knownHlsAddress, probeEngine, resetFormatMemory, tsServesHls } from './format';
import { providePlayerServices, resetPlayerServices } from '../base/index';

function answer(body: BodyInit | null, headers: Record<string, string> = {}, url = ''): Response {
  const res = new Response(body, { status: 200, headers });
  if (url) Object.defineProperty(res, 'url', { value: url });
  return res;
}

beforeEach(() => resetFormatMemory());
afterEach(() => resetPlayerServices());

describe('detectStreamFormat', () => {
  it.each([
    ['http://h/live/u/p/1.ts?token=abc', undefined, 'ts'],
    ['http://h/live/u/p/1.TS', undefined, 'ts'],
    ['http://h/a/B.M3U8', undefined, 'hls'],
    ['http://h/a/b.m3u8?x=1&y=.ts', undefined, 'hls'],
    ['http://h/a/manifest.mpd', undefined, 'dash'],
    ['http://h/movie/u/p/12.mkv', undefined, 'native'],
    ['http://h/a.webm?x', undefined, 'native'],
    ['http://h/a.flac', undefined, 'native'],
    ['http://h/stream', 'video/mp2t', 'ts'],
    ['http://h/stream', 'video/MPEG', 'ts'],
    ['http://h/stream', 'application/dash+xml', 'dash'],
    ['http://h/stream', 'video/mp4', 'native'],
    ['http://h/stream', 'audio/aac', 'native'],
    ['http://h/stream', 'application/x-mpegURL', 'unknown'],
    ['http://h/stream', undefined, 'unknown'],
    // the extension wins over the type
    ['http://h/a.m3u8', 'video/mp2t', 'hls'],
    // an extension in the middle of a path is no extension
    ['http://h/a.ts/more', undefined, 'unknown'],
  ])('%s with %s is %s', (address, type, want) => {
    expect(detectStreamFormat(address, type)).toBe(want);
  });

  it('DASH by the drm hint even for an HLS address', () => {
    expect(isDashSource({ manifestType: 'DASH' }, 'http://h/a.m3u8')).toBe(true);
    expect(isDashSource({ manifestType: 'mpd' }, 'http://h/a')).toBe(true);
    expect(isDashSource(null, 'http://h/a.mpd')).toBe(true);
    expect(isDashSource({ manifestType: 'hls' }, 'http://h/a.m3u8')).toBe(false);
  });
});

describe('probeEngine', () => {
  it.each([
    ['video/MP2T', 'ts'],
    ['video/mpeg-ts', 'ts'],
    ['application/vnd.apple.mpegurl', 'hls'],
    ['application/dash+xml', 'dash'],
    ['video/mp4', 'native'],
    ['audio/mpeg', 'native'],
    ['text/plain', 'hls'],
  ])('an answer of type %s gives %s', async (type, want) => {
    providePlayerServices({ providerFetch: async () => answer('x', { 'content-type': type }) });
    expect(await probeEngine('http://h/stream')).toBe(want);
  });

  it('a final address ending .mpd gives dash', async () => {
    providePlayerServices({ providerFetch: async () => answer('x', {}, 'http://cdn/x/manifest.mpd') });
    expect(await probeEngine('http://h/stream')).toBe('dash');
  });

  it('asks once per origin with a one-byte range, and the extension needs no request', async () => {
    const fetches: [string, RequestInit | undefined][] = [];
    providePlayerServices({
      providerFetch: async (url, init) => {
        fetches.push([url, init]);
        return answer('x', { 'content-type': 'video/mp2t' });
      },
    });
    expect(await probeEngine('http://h:8080/a')).toBe('ts');
    expect(await probeEngine('http://h:8080/b?x=1')).toBe('ts');
    expect(await probeEngine('http://other/a.m3u')).toBe('hls');
    expect(await probeEngine('http://other/a.mpd?q')).toBe('dash');
    expect(fetches).toHaveLength(1);
    expect(new Headers(fetches[0][1]?.headers).get('range')).toBe('bytes=0-0');
  });

  it('a time-out gives hls and is not remembered', async () => {
    vi.useFakeTimers();
    try {
      let calls = 0;
      providePlayerServices({
        providerFetch: (_url, init) => {
          calls++;
          return new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)));
        },
      });
      const first = probeEngine('http://slow/a');
      await vi.advanceTimersByTimeAsync(4_000);
      expect(await first).toBe('hls');
      const second = probeEngine('http://slow/b');
      await vi.advanceTimersByTimeAsync(4_000);
      expect(await second).toBe('hls');
      expect(calls).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('an address that does not parse gives hls without a request', async () => {
    const providerFetch = vi.fn();
    providePlayerServices({ providerFetch });
    expect(await probeEngine('not an address')).toBe('hls');
    expect(providerFetch).not.toHaveBeenCalled();
  });
});

describe('tsServesHls', () => {
  const current = () => true;

  it('a playlist behind a byte-order mark is HLS, and the answer is kept', async () => {
    const providerFetch = vi.fn(async () => answer('\uFEFF  #EXTM3U\n#EXT-X-VERSION:3\n', { 'content-type': 'video/mp2t' }));
    providePlayerServices({ providerFetch });
    expect(await tsServesHls('http://h/1.ts', current)).toBe(true);
    expect(knownHlsAddress('http://h/1.ts')).toBe(true);
    expect(await tsServesHls('http://h/1.ts', current)).toBe(true);
    expect(providerFetch).toHaveBeenCalledTimes(1);
  });

  it('an mpegurl type is HLS without reading the body', async () => {
    providePlayerServices({ providerFetch: async () => answer('G@', { 'content-type': 'application/x-mpegURL' }) });
    expect(await tsServesHls('http://h/2.ts', current)).toBe(true);
  });

  it('transport-stream bytes are definitely not HLS', async () => {
    const providerFetch = vi.fn(async () => answer(new Uint8Array([0x47, 0x40, 0x00, 0x10]), { 'content-type': 'video/mp2t' }));
    providePlayerServices({ providerFetch });
    expect(await tsServesHls('http://h/3.ts', current)).toBe(false);
    expect(await tsServesHls('http://h/3.ts', current)).toBe(false);
    expect(providerFetch).toHaveBeenCalledTimes(1);
  });

  it('an empty body or an error leaves the address untested', async () => {
    const providerFetch = vi.fn(async () => answer(''));
    providePlayerServices({ providerFetch });
    expect(await tsServesHls('http://h/4.ts', current)).toBe(false);
    expect(await tsServesHls('http://h/4.ts', current)).toBe(false);
    providePlayerServices({ providerFetch: async () => Promise.reject(new Error('refused')) });
    expect(await tsServesHls('http://h/4.ts', current)).toBe(false);
    expect(providerFetch).toHaveBeenCalledTimes(2);
  });

  it('asks for the first 512 bytes', async () => {
    const providerFetch = vi.fn(async (_url: string, _init?: RequestInit) => answer('#EXTM3U'));
    providePlayerServices({ providerFetch });
    await tsServesHls('http://h/5.ts', current);
    expect(new Headers(providerFetch.mock.calls[0][1]?.headers).get('range')).toBe('bytes=0-511');
  });

  it('a playback that moved on records nothing', async () => {
    let live = true;
    providePlayerServices({
      providerFetch: async () => {
        live = false;
        return answer('#EXTM3U');
      },
    });
    expect(await tsServesHls('http://h/6.ts', () => live)).toBe(false);
    expect(knownHlsAddress('http://h/6.ts')).toBe(false);
    expect(await tsServesHls('http://h/7.ts', () => false)).toBe(false);
  });
});
