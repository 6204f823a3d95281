// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const http = vi.hoisted(() => ({ fetch: vi.fn(), shell: true, userAgent: '', info: vi.fn() }));
vi.mock('../desktop/index', () => ({
  isDesktopShell: () => http.shell,
  loadHttpPlugin: async () => ({ fetch: http.fetch }),
}));
vi.mock('../shell/index', () => ({ userAgentSetting: () => http.userAgent, logger: { info: http.info } }));

import { DEFAULT_STREAM_UA, hostStreamLoaderClass, pageStreamLoaderClass, startStreamRequest, type StreamHeadStart } from './host-loader';
import type { Mpegts } from './modules';

// The part of mpegts.js the loader builds on: its base class, statuses and error kinds.
const Status = { kIdle: 0, kConnecting: 1, kBuffering: 2, kError: 3, kComplete: 4 };
const Errors = { OK: 'OK', EXCEPTION: 'Exception', HTTP_STATUS_CODE_INVALID: 'HttpStatusCodeInvalid' };
class BaseLoader {
  _status = Status.kIdle;
  _needStash = false;
  onContentLengthKnown: ((n: number) => void) | null = null;
  onDataArrival: ((chunk: ArrayBuffer, start: number, received: number) => void) | null = null;
  onComplete: ((from: number, to: number) => void) | null = null;
  onError: ((kind: string, info: { code: number; msg: string }) => void) | null = null;
  destroyed = false;
  constructor(readonly type: string) {}
  isWorking() {
    return this._status === Status.kConnecting || this._status === Status.kBuffering;
  }
  destroy() {
    this.destroyed = true;
  }
}
const Loader = hostStreamLoaderClass({ BaseLoader, LoaderStatus: Status, LoaderErrors: Errors } as unknown as Mpegts);

interface Seen {
  data: [number[], number, number][];
  length: number[];
  complete: [number, number][];
  errors: [string, { code: number; msg: string }][];
}

function loader(seekHeaders: Record<string, string> = {}, config: { headers?: Record<string, string> } = {}) {
  const seekHandler = { getConfig: vi.fn((url: string) => ({ url, headers: { ...seekHeaders } })) };
  const l = new Loader(seekHandler, config) as unknown as BaseLoader & {
    open(ds: { url: string; redirectedURL?: string }, range: { from: number; to: number }): void;
    abort(): void;
  };
  const seen: Seen = { data: [], length: [], complete: [], errors: [] };
  l.onDataArrival = (chunk, start, received) => seen.data.push([Array.from(new Uint8Array(chunk)), start, received]);
  l.onContentLengthKnown = (n) => seen.length.push(n);
  l.onComplete = (from, to) => seen.complete.push([from, to]);
  l.onError = (kind, info) => seen.errors.push([kind, info]);
  return { l, seen, seekHandler };
}

function body(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      for (const chunk of chunks) c.enqueue(chunk);
      c.close();
    },
  });
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const sentHeaders = (call = 0) => http.fetch.mock.calls[call][1].headers as Headers;

beforeEach(() => {
  http.fetch.mockReset();
  http.shell = true;
  http.userAgent = '';
});
afterEach(() => vi.restoreAllMocks());

describe('host stream loader', () => {
  it('is there only inside the desktop program', () => {
    expect((Loader as unknown as { isSupported(): boolean }).isSupported()).toBe(true);
    http.shell = false;
    expect((Loader as unknown as { isSupported(): boolean }).isSupported()).toBe(false);
  });

  it('reports each chunk exactly, from the range start on, then the complete range', async () => {
    const big = new Uint8Array([9, 9, 3, 4, 5, 9]);
    http.fetch.mockResolvedValue(
      new Response(body([new Uint8Array([1, 2]), big.subarray(2, 5)]), { status: 206, headers: { 'content-length': '5' } }),
    );
    const { l, seen } = loader();
    l.open({ url: 'http://h/live/1.ts' }, { from: 100, to: -1 });
    expect(l._status).toBe(Status.kConnecting);
    await vi.waitFor(() => expect(seen.complete).toHaveLength(1));
    expect(seen.length).toEqual([5]);
    expect(seen.data).toEqual([
      [[1, 2], 100, 2],
      [[3, 4, 5], 102, 5],
    ]);
    expect(seen.complete).toEqual([[100, 104]]);
    expect(l._status).toBe(Status.kComplete);
  });

  it.each([
    ['404 without a status text', new Response('', { status: 404, statusText: '' }), [Errors.HTTP_STATUS_CODE_INVALID, { code: 404, msg: 'HTTP 404' }]],
    ['503 with its text', new Response('', { status: 503, statusText: 'Busy' }), [Errors.HTTP_STATUS_CODE_INVALID, { code: 503, msg: 'Busy' }]],
    ['200 without a body', new Response(null, { status: 200 }), [Errors.HTTP_STATUS_CODE_INVALID, { code: 200, msg: 'HTTP 200' }]],
  ])('%s is an HTTP status error', async (_name, res, want) => {
    http.fetch.mockResolvedValue(res);
    const { l, seen } = loader();
    l.open({ url: 'http://h/1.ts' }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(seen.errors).toEqual([want]));
    expect(l._status).toBe(Status.kError);
    expect(seen.data).toEqual([]);
  });

  it('a failed request is an exception error with code -1', async () => {
    http.fetch.mockRejectedValue(new Error('connection refused'));
    const { l, seen } = loader();
    l.open({ url: 'http://h/1.ts' }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(seen.errors).toEqual([[Errors.EXCEPTION, { code: -1, msg: 'connection refused' }]]));
    // The log says how the stream ended and that nothing came.
    expect(http.info).toHaveBeenCalledWith('[nk:player] host stream', 'failed: connection refused', expect.objectContaining({ received: 0 }));
  });

  it('after an abort nothing more is reported and the body is let go', async () => {
    let ctl!: ReadableStreamDefaultController<Uint8Array>;
    const cancelled = vi.fn();
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        ctl = c;
        c.enqueue(new Uint8Array([1]));
      },
      cancel: cancelled,
    });
    http.fetch.mockResolvedValue(new Response(stream, { status: 200 }));
    const { l, seen } = loader();
    l.open({ url: 'http://h/1.ts' }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(seen.data).toHaveLength(1));
    l.abort();
    expect((http.fetch.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
    ctl.enqueue(new Uint8Array([2]));
    await vi.waitFor(() => expect(cancelled).toHaveBeenCalled());
    expect(seen.data).toHaveLength(1);
    expect(seen.complete).toEqual([]);
    expect(seen.errors).toEqual([]);
  });

  it('destroy aborts a working request and ends the base loader', async () => {
    http.fetch.mockReturnValue(new Promise(() => {}));
    const { l } = loader();
    l.open({ url: 'http://h/1.ts' }, { from: 0, to: -1 });
    await settle();
    l.destroy();
    expect((http.fetch.mock.calls[0][1].signal as AbortSignal).aborted).toBe(true);
    expect(l.destroyed).toBe(true);
  });
});

describe('host stream loader headers', () => {
  const basic = { headers: { Authorization: 'Basic dTpw' } };
  it.each([
    ['the configured credentials to their own origin', {}, basic, 'http://h/1.ts', undefined, { authorization: 'Basic dTpw' }],
    ['the seek handler headers, the configuration over them', { Range: 'bytes=0-', Authorization: 'x' }, basic, 'http://h/1.ts', undefined, { range: 'bytes=0-', authorization: 'Basic dTpw' }],
    ['no credentials to a redirected address elsewhere', {}, basic, 'http://h/1.ts', 'http://elsewhere/1.ts', { authorization: null }],
    ['credentials to a redirected address on the same origin', {}, basic, 'http://h/1.ts', 'http://h/edge/1.ts', { authorization: 'Basic dTpw' }],
    ['the default user agent', {}, {}, 'http://h/1.ts', undefined, { 'user-agent': DEFAULT_STREAM_UA }],
    ['a user agent the seek handler set stays', { 'User-Agent': 'Own/1' }, {}, 'http://h/1.ts', undefined, { 'user-agent': 'Own/1' }],
  ])('%s', async (_name, seekHeaders, config, url, redirectedURL, want) => {
    http.fetch.mockResolvedValue(new Response(body([]), { status: 200 }));
    const { l, seekHandler } = loader(seekHeaders as Record<string, string>, config);
    l.open({ url, redirectedURL }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(http.fetch).toHaveBeenCalled());
    const [sentUrl, init] = http.fetch.mock.calls[0];
    expect(sentUrl).toBe(redirectedURL ?? url);
    expect(seekHandler.getConfig).toHaveBeenCalledWith(redirectedURL ?? url, { from: 0, to: -1 });
    expect(init.method).toBe('GET');
    for (const [name, value] of Object.entries(want)) expect(sentHeaders().get(name)).toBe(value);
  });

  it('the user agent setting when the user set one', async () => {
    http.userAgent = 'Set/2';
    http.fetch.mockResolvedValue(new Response(body([]), { status: 200 }));
    const { l } = loader();
    l.open({ url: 'http://h/1.ts' }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(http.fetch).toHaveBeenCalled());
    expect(sentHeaders().get('user-agent')).toBe('Set/2');
  });
});

describe('page stream loader and its head start', () => {
  const page = vi.fn();
  beforeEach(() => {
    page.mockReset();
    page.mockImplementation(async () => new Response(body([new Uint8Array([7])]), { status: 200 }));
    vi.stubGlobal('fetch', page);
  });
  afterEach(() => vi.unstubAllGlobals());

  function pageLoader(head: StreamHeadStart | null) {
    const PageLoader = pageStreamLoaderClass({ BaseLoader, LoaderStatus: Status, LoaderErrors: Errors } as unknown as Mpegts, head);
    // As mpegts.js's range seek handler: a range header only past the start.
    const seekHandler = { getConfig: (url: string, range: { from: number }) => ({ url, headers: (range.from > 0 ? { Range: `bytes=${range.from}-` } : {}) as Record<string, string> }) };
    const l = new PageLoader(seekHandler, {}) as unknown as BaseLoader & { open(ds: { url: string }, range: { from: number; to: number }): void; abort(): void };
    const seen: Seen = { data: [], length: [], complete: [], errors: [] };
    l.onDataArrival = (chunk, start, received) => seen.data.push([Array.from(new Uint8Array(chunk)), start, received]);
    l.onComplete = (from, to) => seen.complete.push([from, to]);
    l.onError = (kind, info) => seen.errors.push([kind, info]);
    return { l, seen };
  }

  it.each<[string, string, number, boolean, number]>([
    ['the first open of the same address from its start takes the request made ahead', 'http://h/live/1.ts', 0, false, 1],
    ['an open past the start asks on its own', 'http://h/live/1.ts', 100, false, 2],
    ['an open of another address asks on its own', 'http://h/live/2.ts', 0, false, 2],
    ['a head start ended before the open leaves the open to ask on its own', 'http://h/live/1.ts', 0, true, 2],
  ])('%s', async (_name, url, from, endedFirst, requests) => {
    const head = startStreamRequest('http://h/live/1.ts');
    if (endedFirst) head.abort();
    const { l, seen } = pageLoader(head);
    l.open({ url }, { from, to: -1 });
    await vi.waitFor(() => expect(seen.complete).toHaveLength(1));
    expect(page).toHaveBeenCalledTimes(requests);
    expect(seen.data).toEqual([[[7], from, 1]]);
    // The page's request is mpegts.js's own: cross-origin rules, no user agent of the program.
    const [, init] = page.mock.calls.at(-1)!;
    expect([init.mode, init.referrerPolicy, (init.headers as Headers).has('user-agent')]).toEqual(['cors', 'no-referrer-when-downgrade', false]);
  });

  it('a head start is taken once: the next open asks on its own', async () => {
    const head = startStreamRequest('http://h/live/1.ts');
    const first = pageLoader(head);
    first.l.open({ url: 'http://h/live/1.ts' }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(first.seen.complete).toHaveLength(1));
    const again = pageLoader(head);
    again.l.open({ url: 'http://h/live/1.ts' }, { from: 0, to: -1 });
    await vi.waitFor(() => expect(again.seen.complete).toHaveLength(1));
    expect(page).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['the loader that took it aborts', 'loader'],
    ['nobody took it and its player goes', 'head'],
  ])('the request made ahead ends when %s', async (_name, who) => {
    page.mockImplementation((_url: string, init: RequestInit) => new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new Error('aborted')))));
    const head = startStreamRequest('http://h/live/1.ts');
    const signal = page.mock.calls[0][1].signal as AbortSignal;
    if (who === 'loader') {
      const { l, seen } = pageLoader(head);
      l.open({ url: 'http://h/live/1.ts' }, { from: 0, to: -1 });
      l.abort();
      await settle();
      expect(seen.errors).toEqual([]);
    } else head.abort();
    expect(signal.aborted).toBe(true);
  });
});
