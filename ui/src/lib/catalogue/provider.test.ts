import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistEntry } from './types';

const entry: PlaylistEntry = {
  _id: 'p1',
  addedAt: 0,
  type: 'xtream',
  title: 'T',
  serverUrl: 'http://a.example',
  username: 'u',
  password: 'p',
  mirrors: [
    { serverUrl: 'http://b.example', username: 'u2', password: 'p2' },
    { serverUrl: 'http://c.example', username: 'u3', password: 'p3' },
  ],
};

vi.mock('./playlists', async (original) => {
  const real = await original<typeof import('./playlists')>();
  return { ...real, getEntries: async () => [entry], getActiveEntry: async () => entry };
});

const { clearMirrorPin, getMirrorPin, setMirrorPin } = await import('./playlists');
const { probeStreamAddress, resetProviderForTests, xtreamApiFetch } = await import('./provider');
const net = await import('../net/index');
const { HttpStatusError, splitUrlCredentials, withRetry } = net;
const { serverInfoPlaybackUrl } = await import('./account');

type Outcome = number | 'throw' | ((url: URL) => Response);
let outcomes: Record<string, Outcome>;
let asked: string[];

function answer(status: number): Response {
  return new Response(status === 204 ? null : JSON.stringify({ ok: status }), { status });
}

beforeEach(() => {
  vi.stubGlobal('__nkE', Object.freeze({ nkApi: '/player_api.php' }));
  resetProviderForTests();
  clearMirrorPin();
  asked = [];
  outcomes = {};
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string) => {
      const url = new URL(input);
      asked.push(url.hostname[0]);
      const o = outcomes[url.hostname[0]] ?? 200;
      if (o === 'throw') throw new TypeError(`connection refused`);
      return typeof o === 'function' ? o(url) : answer(o);
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  document.querySelectorAll('.nk-toast').forEach((t) => t.remove());
});

const toastTitles = () => Array.from(document.querySelectorAll('.nk-toast__title'), (e) => e.textContent);

describe('splitUrlCredentials', () => {
  const basic = (s: string) => `Basic ${Buffer.from(s, 'utf8').toString('base64')}`;
  it.each([
    ['user information moves into the header', 'http://al:secret@tv.example/get.php?x=1', 'http://tv.example/get.php?x=1', basic('al:secret')],
    ['percent-encoded parts are decoded first', 'https://a%40b:p%3Aw@tv.example/', 'https://tv.example/', basic('a@b:p:w')],
    ['a user without a password', 'http://solo@tv.example/', 'http://tv.example/', basic('solo:')],
    ['a password with "#" and "/" the standard parser cuts short', 'http://u:p#a/ss@tv.example/x', 'http://tv.example/x', basic('u:p#a/ss')],
    ['ftp keeps its user information', 'ftp://u:p@files.example/x', 'ftp://u:p@files.example/x', null],
    ['no user information', 'http://tv.example/x', 'http://tv.example/x', null],
    ['a host with a port too large is no user information', 'http://tv.example:99999/a@b', 'http://tv.example:99999/a@b', null],
    ['a host with a port of letters is none either', 'http://tv.example:8o/a@b', 'http://tv.example:8o/a@b', null],
    ['text that is no address', 'not a url', 'not a url', null],
  ])('%s', (_what, input, url, authorization) => expect(splitUrlCredentials(input)).toEqual({ url, authorization }));
});

describe('withRetry', () => {
  it('does not retry a refused request', async () => {
    const fn = vi.fn(async () => {
      throw new HttpStatusError(404);
    });
    await expect(withRetry(fn)).rejects.toThrow('HTTP 404');
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('does not retry an unparsable answer or an abort', async () => {
    for (const error of [new SyntaxError('Unexpected token'), new DOMException('stop', 'AbortError')]) {
      const fn = vi.fn(async () => {
        throw error;
      });
      await expect(withRetry(fn)).rejects.toBe(error);
      expect(fn).toHaveBeenCalledTimes(1);
    }
  });

  it('waits about 0.5 s and 1 s between three tries of a 503', async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.999);
    let calls = 0;
    const times: number[] = [];
    const fn = async () => {
      times.push(Date.now());
      if (++calls < 3) throw new HttpStatusError(503);
      return 'ok';
    };
    const result = withRetry(fn);
    await vi.runAllTimersAsync();
    await expect(result).resolves.toBe('ok');
    expect([times[1] - times[0], times[2] - times[1]]).toEqual([500 + 249, 1000 + 249]);
  });

  it('an abort during the wait ends at once with the reason', async () => {
    vi.useFakeTimers();
    const ctl = new AbortController();
    const result = withRetry(async () => {
      throw new Error('flaky');
    }, { signal: ctl.signal });
    const caught = result.catch((e) => e);
    await vi.advanceTimersByTimeAsync(100);
    ctl.abort(new Error('left the page'));
    expect(((await caught) as Error).message).toBe('left the page');
  });
});

describe('xtreamApiFetch', () => {
  it('walks the ring from the pinned candidate and pins the one that answers', async () => {
    setMirrorPin('p1', 2);
    outcomes = { c: 502, a: 'throw', b: 200 };
    const res = await xtreamApiFetch('get_live_streams');
    expect(res.status).toBe(200);
    expect(asked).toEqual(['c', 'a', 'b']);
    expect(getMirrorPin('p1')).toBe(1);
    expect(toastTitles()).toEqual(['Switched to a backup server']);
  });

  it('answers the last error when all answered, and then asks only the pinned one for 15 s', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    outcomes = { a: 502, b: 502, c: 502 };
    expect((await xtreamApiFetch('get_live_streams')).status).toBe(502);
    expect(asked).toEqual(['a', 'b', 'c']);
    asked = [];
    outcomes = { a: 502, b: 200, c: 200 };
    expect((await xtreamApiFetch('get_live_streams')).status).toBe(502);
    expect(asked).toEqual(['a']);
    vi.setSystemTime(Date.now() + 15_001);
    asked = [];
    expect((await xtreamApiFetch('get_live_streams')).status).toBe(200);
    expect(asked).toEqual(['a', 'b']);
  });

  it('throws the last network error and sets no dead mark', async () => {
    outcomes = { a: 'throw', b: 'throw', c: 'throw' };
    await expect(xtreamApiFetch('get_vod_streams')).rejects.toThrow('connection refused');
    asked = [];
    await expect(xtreamApiFetch('get_vod_streams')).rejects.toThrow('connection refused');
    expect(asked).toEqual(['a', 'b', 'c']);
  });

  it('shows the failover notice once per entry, and again after the entries changed', async () => {
    outcomes = { a: 503 };
    await xtreamApiFetch('x');
    clearMirrorPin();
    await xtreamApiFetch('x');
    expect(toastTitles()).toHaveLength(1);
    document.dispatchEvent(new CustomEvent('nk:entries-updated'));
    clearMirrorPin();
    await xtreamApiFetch('x');
    expect(toastTitles()).toHaveLength(2);
  });

  it('sends each candidate its own credentials', async () => {
    outcomes = { a: 500, b: 200 };
    const seen: string[] = [];
    const f = globalThis.fetch as ReturnType<typeof vi.fn>;
    f.mockImplementation(async (input: string) => {
      const u = new URL(input);
      seen.push(`${u.hostname}:${u.searchParams.get('username')}:${u.searchParams.get('password')}`);
      return answer(u.hostname === 'a.example' ? 500 : 200);
    });
    await xtreamApiFetch('get_live_categories');
    expect(seen).toEqual(['a.example:u:p', 'b.example:u2:p2']);
  });
});

describe('the stream probe', () => {
  it('lets go of the connection as soon as the head arrived', async () => {
    let cancelled = false;
    let pulled = 0;
    outcomes = {
      s: () =>
        new Response(
          new ReadableStream({
            pull(c) {
              pulled++;
              c.enqueue(new Uint8Array(188));
            },
            cancel() {
              cancelled = true;
            },
          }),
          { status: 206 },
        ),
    };
    expect(await probeStreamAddress('http://s.example/live/u/p/1.ts')).toBe(true);
    expect(cancelled).toBe(true);
    expect(pulled).toBeLessThanOrEqual(1);
    const [, init] = (globalThis.fetch as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(new Headers(init.headers).get('range')).toBe('bytes=0-0');
  });

  it.each([
    [200, true],
    [206, true],
    [404, false],
    ['throw' as const, false],
  ])('an answer %s counts as live: %s', async (o, want) => {
    outcomes = { s: o };
    expect(await probeStreamAddress('http://s.example/1.ts')).toBe(want);
  });
});

describe('providerFetch', () => {
  it('stops a body that stalls after its head, and never cuts one that keeps coming', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('__nkE', Object.freeze({}));
    let timer: ReturnType<typeof setInterval> | undefined;
    outcomes = {
      s: () => new Response(new ReadableStream({ start(c) { c.enqueue(new Uint8Array(3)); } }), { status: 200 }),
      t: () =>
        new Response(
          new ReadableStream({
            start(c) {
              let n = 0;
              timer = setInterval(() => (++n > 10 ? (clearInterval(timer), c.close()) : c.enqueue(new Uint8Array(1))), 5_000);
            },
          }),
          { status: 200 },
        ),
    };
    const stalled = (await net.providerFetch('http://s.example/list')).text().catch((e: Error) => e.name);
    await vi.advanceTimersByTimeAsync(20_001);
    expect(await stalled).toBe('TimeoutError');

    const trickle = (await net.providerFetch('http://t.example/list')).arrayBuffer();
    await vi.advanceTimersByTimeAsync(60_000);
    expect((await trickle).byteLength).toBe(10);
  });

  it('puts user information into the Authorization header, unless the caller set one', async () => {
    await net.providerFetch('http://u:p@s.example/a');
    await net.providerFetch('http://u:p@s.example/a', { headers: { Authorization: 'Bearer x' } });
    const calls = (globalThis.fetch as ReturnType<typeof vi.fn>).mock.calls;
    expect(calls.map(([url, init]) => [url, new Headers(init.headers).get('authorization')])).toEqual([
      ['http://s.example/a', `Basic ${btoa('u:p')}`],
      ['http://s.example/a', 'Bearer x'],
    ]);
  });
});

describe('account answers', () => {
  it.each([
    [{ url: 'cdn.example', port: '8080', server_protocol: 'https' }, 'https://cdn.example:8080'],
    [{ url: 'cdn.example', port: '8080', server_protocol: 'http' }, 'http://cdn.example:8080'],
    [{ url: 'cdn.example', port: '8080' }, 'http://cdn.example:8080'],
    [{ url: 'https://cdn.example:443/', port: '8080' }, 'https://cdn.example:443'],
    [{ url: '  ', port: '1' }, ''],
    [null, ''],
  ])('serverInfoPlaybackUrl(%j) is %s', (info, want) => expect(serverInfoPlaybackUrl(info)).toBe(want));
});
