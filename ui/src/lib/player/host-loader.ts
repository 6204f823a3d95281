/**
 * Loaders for mpegts.js, reporting to it through the base loader's callbacks exactly as
 * mpegts.js's own fetch loader does.
 *
 * The host loader fetches through the desktop program's HTTP client instead of the page's
 * fetch: it is not bound by the page's cross-origin rules and sends the configured user
 * agent, which many IPTV servers insist on. Basic credentials (the Authorization header
 * mpegts.js is configured with) belong to the origin of the address they came from. They go
 * only to that origin: a request that mpegts.js aims at a redirected address elsewhere goes
 * without them, and the HTTP client drops them itself on any redirect it follows to another
 * origin.
 *
 * The page loader is the page's own fetch, as mpegts.js makes it, except that its first
 * request can be one made before the engine was ready for it (`startStreamRequest`): a live
 * channel's stream is asked for while the old channel's engine is taken down and the new
 * one set up, and its first bytes are there when the engine opens.
 */
import { isDesktopShell, loadHttpPlugin } from '../desktop/index';
import { logger, userAgentSetting } from '../shell/index';
import type { Mpegts } from './modules';

export const DEFAULT_STREAM_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

interface SeekHandler {
  getConfig(url: string, range: { from: number; to: number }): { url: string; headers: Headers | Record<string, string> };
}

interface LoaderConfig {
  headers?: Record<string, string>;
}

interface DataSource {
  url: string;
  redirectedURL?: string | null;
}

function originOf(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

function exactBytes(chunk: Uint8Array): ArrayBuffer {
  return chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength
    ? (chunk.buffer as ArrayBuffer)
    : (chunk.buffer.slice(chunk.byteOffset, chunk.byteOffset + chunk.byteLength) as ArrayBuffer);
}

// The base loader's members as this loader uses them; mpegts.js's own typings leave the
// callbacks' protected fields out.
interface BaseLoaderMembers {
  _status: number;
  _needStash: boolean;
  isWorking(): boolean;
  destroy(): void;
  onContentLengthKnown: ((length: number) => void) | null;
  onDataArrival: ((chunk: ArrayBuffer, byteStart: number, received: number) => void) | null;
  onComplete: ((from: number, to: number) => void) | null;
  onError: ((kind: string, info: { code: number; msg: string }) => void) | null;
}

type BaseLoaderClass = new (typeName: string) => BaseLoaderMembers;

/** The stream's request as a loader opens it: the address and headers to ask with. */
interface StreamRequest {
  url: string;
  headers: Headers;
  signal: AbortSignal;
}

type OpenStream = (request: StreamRequest) => Promise<Response>;

function streamLoaderClass(mpegts: Mpegts, typeName: string, label: string, supported: () => boolean, openStream: OpenStream, hostRules: boolean) {
  const Base = mpegts.BaseLoader as unknown as BaseLoaderClass;
  const Status = mpegts.LoaderStatus;
  const Errors = mpegts.LoaderErrors;

  return class StreamLoader extends Base {
    static isSupported(): boolean {
      return supported();
    }

    private aborted = false;
    private received = 0;
    private rangeStart = 0;
    private controller: AbortController | null = null;

    constructor(
      private readonly seekHandler: SeekHandler,
      private readonly config: LoaderConfig,
    ) {
      super(typeName);
      this._needStash = true;
    }

    open(dataSource: DataSource, range: { from: number; to: number }): void {
      this._status = Status.kConnecting;
      this.aborted = false;
      this.received = 0;
      this.rangeStart = range.from > 0 ? range.from : 0;
      const controller = new AbortController();
      this.controller = controller;
      const address = (hostRules && dataSource.redirectedURL) || dataSource.url;
      const seek = this.seekHandler.getConfig(address, range);
      void this.run(seek, originOf(dataSource.url), controller.signal);
    }

    private async run(seek: { url: string; headers: Headers | Record<string, string> }, owner: string | null, signal: AbortSignal) {
      // When and how each stream ended: a start that never shows a picture is read against
      // whether its bytes came at all.
      const began = Date.now();
      const ended = (how: string) => logger.info(`[nk:player] ${label}`, how, { received: this.received, ms: Date.now() - began });
      try {
        const headers = new Headers(seek.headers as HeadersInit);
        for (const [name, value] of Object.entries(this.config.headers ?? {})) headers.set(name, value);
        if (hostRules) {
          if (headers.has('authorization') && originOf(seek.url) !== owner) headers.delete('authorization');
          if (!headers.has('user-agent')) headers.set('user-agent', userAgentSetting() || DEFAULT_STREAM_UA);
        }
        const res = await openStream({ url: seek.url, headers, signal });
        if (this.aborted) {
          void res.body?.cancel().catch(() => {});
          return;
        }
        if (res.status < 200 || res.status > 299 || !res.body) {
          void res.body?.cancel().catch(() => {});
          this._status = Status.kError;
          this.onError?.(Errors.HTTP_STATUS_CODE_INVALID, { code: res.status, msg: res.statusText || `HTTP ${res.status}` });
          return;
        }
        const length = Number(res.headers.get('content-length'));
        if (length > 0) this.onContentLengthKnown?.(length);
        this._status = Status.kBuffering;
        const reader = res.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (this.aborted) {
            void reader.cancel().catch(() => {});
            ended('stopped');
            return;
          }
          if (done) break;
          if (this.received === 0) logger.info(`[nk:player] ${label}: first bytes`, { ms: Date.now() - began });
          const start = this.rangeStart + this.received;
          this.received += value.byteLength;
          this.onDataArrival?.(exactBytes(value), start, this.received);
        }
        this._status = Status.kComplete;
        ended('ended');
        this.onComplete?.(this.rangeStart, this.rangeStart + this.received - 1);
      } catch (e) {
        if (this.aborted) return ended('stopped');
        ended(`failed: ${e instanceof Error ? e.message : String(e)}`);
        this._status = Status.kError;
        this.onError?.(Errors.EXCEPTION, { code: -1, msg: e instanceof Error ? e.message : String(e) });
      }
    }

    abort(): void {
      this.aborted = true;
      this.controller?.abort();
    }

    destroy(): void {
      if (this.isWorking()) this.abort();
      super.destroy();
    }
  };
}

/** The host loader class for this copy of mpegts.js (the base class comes with the library). */
export function hostStreamLoaderClass(mpegts: Mpegts) {
  return streamLoaderClass(mpegts, 'host-stream-loader', 'host stream', isDesktopShell, async ({ url, headers, signal }) => {
    const { fetch } = await loadHttpPlugin();
    return fetch(url, { method: 'GET', headers, signal });
  }, true);
}

/** The page's own request as mpegts.js's fetch loader makes it. */
function pageFetch(url: string, headers: Headers, signal: AbortSignal): Promise<Response> {
  return fetch(url, { method: 'GET', headers, mode: 'cors', cache: 'default', referrerPolicy: 'no-referrer-when-downgrade', signal });
}

/** A stream's request made ahead of its engine; the engine's first open takes it over. */
export interface StreamHeadStart {
  readonly url: string;
  /** The request, once, for an open of the same address from its start; null otherwise. */
  take(url: string, headers: Headers, signal: AbortSignal): Promise<Response> | null;
  /** Ends the request if no open took it over. */
  abort(): void;
}

export function startStreamRequest(url: string): StreamHeadStart {
  const controller = new AbortController();
  let response: Promise<Response> | null = pageFetch(url, new Headers(), controller.signal);
  // A request ended before any open took it is nobody's failure.
  response.catch(() => {});
  return {
    url,
    take(asked, headers, signal) {
      if (!response || asked !== url || [...headers.keys()].length > 0) return null;
      const taken = response;
      response = null;
      if (signal.aborted) controller.abort();
      else signal.addEventListener('abort', () => controller.abort(), { once: true });
      return taken;
    },
    abort() {
      if (!response) return;
      response = null;
      controller.abort();
    },
  };
}

/**
 * The page loader class: the page's fetch, whose first request for the stream's start is
 * the head start's when there is one.
 */
export function pageStreamLoaderClass(mpegts: Mpegts, head: StreamHeadStart | null) {
  return streamLoaderClass(mpegts, 'page-stream-loader', 'page stream', () => true, ({ url, headers, signal }) => {
    return head?.take(url, headers, signal) ?? pageFetch(url, headers, signal);
  }, false);
}
