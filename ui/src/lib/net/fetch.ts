/**
 * The one road to a provider or the operator: `providerFetch` through the program's HTTP
 * client (no cross-origin limits, the user's User-Agent, the network time-out, credentials
 * of an address moved into a Basic header), the streamed reading of an answer, and the retry
 * schedule of loads that may fail for a moment.
 */
import { isDesktopShell, loadHttpPlugin, type HttpPlugin } from '../desktop/index';
import { logger, networkTimeoutSeconds, redactLogText, userAgentSetting } from '../shell/index';

export const DEFAULT_BROWSER_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

export interface ProviderStats {
  lastSuccessAt: number;
  lastFailureAt: number;
  lastError: string;
  successes: number;
  failures: number;
  lastStatus: number;
}

export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message?: string) {
    super(message ?? `HTTP ${status}`);
    this.name = 'HttpStatusError';
    this.status = status;
  }
}

export interface ProviderRequest extends RequestInit {
  /**
   * Milliseconds allowed for the answer's head, and then between two pieces of its body.
   * Without a signal of the caller's and without this, the network time-out setting.
   */
  timeoutMs?: number;
}

const stats: ProviderStats = { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 };

export function getProviderStats(): ProviderStats {
  return { ...stats };
}

function recordSuccess(status: number): void {
  stats.lastSuccessAt = Date.now();
  stats.successes++;
  stats.lastStatus = status;
}

export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function recordFailure(e: unknown): void {
  stats.lastFailureAt = Date.now();
  stats.failures++;
  stats.lastError = redactLogText(messageOf(e)).slice(0, 200);
}

// ---------------------------------------------------------------- credentials in addresses

function base64Utf8(text: string): string {
  let bin = '';
  for (const b of new TextEncoder().encode(text)) bin += String.fromCharCode(b);
  return btoa(bin);
}

function decodeOr(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A parse of an address whose user information the standard parser refuses ("#" or "/" in a password). */
function lenientParse(text: string): URL | null {
  const scheme = /^https?:\/\//i.exec(text);
  const at = text.lastIndexOf('@');
  if (!scheme || at < 0) return null;
  const afterScheme = text.slice(scheme[0].length);
  const headEnd = afterScheme.search(/[/?#]/);
  const head = headEnd < 0 ? afterScheme : afterScheme.slice(0, headEnd);
  const colon = head.indexOf(':');
  if (colon >= 0) {
    const before = head.slice(0, colon);
    const after = head.slice(colon + 1);
    const digits = /^\d+$/.test(after);
    // A host with a bad port, not user information.
    if (after !== '' && ((digits && Number(after) > 65535) || (!digits && before.includes('.')))) return null;
  }
  const userinfo = text.slice(scheme[0].length, at);
  const split = userinfo.indexOf(':');
  const user = split < 0 ? userinfo : userinfo.slice(0, split);
  const pass = split < 0 ? null : userinfo.slice(split + 1);
  const rebuilt = `${scheme[0]}${encodeURIComponent(user)}${pass === null ? '' : `:${encodeURIComponent(pass)}`}@${text.slice(at + 1)}`;
  try {
    return new URL(rebuilt);
  } catch {
    return null;
  }
}

export function splitUrlCredentials(address: string): { url: string; authorization: string | null } {
  const text = String(address ?? '');
  let u: URL | null = null;
  try {
    u = new URL(text);
  } catch {
    u = lenientParse(text);
  }
  if (!u || (u.protocol !== 'http:' && u.protocol !== 'https:') || (!u.username && !u.password)) {
    return { url: text, authorization: null };
  }
  const user = decodeOr(u.username);
  const pass = decodeOr(u.password);
  u.username = '';
  u.password = '';
  return { url: u.href, authorization: `Basic ${base64Utf8(`${user}:${pass}`)}` };
}

// ---------------------------------------------------------------- providerFetch

let httpPlugin: Promise<HttpPlugin | null> | null = null;

function plugin(): Promise<HttpPlugin | null> {
  httpPlugin ??= loadHttpPlugin().catch((e) => {
    logger.error('[nk:net] plugin-http unavailable:', e);
    return null;
  });
  return httpPlugin;
}

/** Whether a failed plugin request may go again through the webview's own fetch. */
export function postSafeToRepeat(method: string | undefined, error: unknown): boolean {
  if ((method ?? 'GET').toUpperCase() !== 'POST') return true;
  return /scope|not allowed|plugin|invoke|ipc/i.test(messageOf(error));
}

export function timeoutError(): DOMException {
  return new DOMException('The operation timed out.', 'TimeoutError');
}

/**
 * The answer with its body watched: when no piece arrives within the limit, the request is
 * aborted. A provider that sends the head and then stalls cannot hold a loader for ever,
 * while a large list that keeps coming is never cut.
 */
function watchBody(res: Response, ms: number, abort: () => void): Response {
  if (!res.body || res.status < 200 || res.status > 599) return res;
  const reader = res.body.getReader();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let out: ReadableStreamDefaultController<Uint8Array> | null = null;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const arm = () => {
    stop();
    timer = setTimeout(() => {
      timer = null;
      const reason = timeoutError();
      abort();
      void reader.cancel(reason).catch(() => {});
      try {
        out?.error(reason);
      } catch {
        // Already finished.
      }
    }, ms);
  };
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      out = controller;
      arm();
    },
    async pull(controller) {
      try {
        const { done, value } = await reader.read();
        if (done) {
          stop();
          controller.close();
          return;
        }
        arm();
        controller.enqueue(value);
      } catch (e) {
        stop();
        try {
          controller.error(e);
        } catch {
          // Errored by the time-out already.
        }
      }
    },
    cancel(reason) {
      stop();
      return reader.cancel(reason);
    },
  });
  const watched = new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
  Object.defineProperty(watched, 'url', { value: res.url });
  return watched;
}

export async function providerFetch(address: string, options: ProviderRequest = {}): Promise<Response> {
  const { timeoutMs, ...init } = options;
  const { url, authorization } = splitUrlCredentials(address);
  const masked = redactLogText(url).slice(0, 200);
  const headers = new Headers(init.headers);
  if (authorization && !headers.has('authorization')) headers.set('Authorization', authorization);

  const callerSignal = init.signal ?? null;
  const limit = timeoutMs ?? (callerSignal ? undefined : networkTimeoutSeconds() * 1000);
  let signal = callerSignal;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let ours: AbortController | null = null;
  if (limit !== undefined) {
    ours = new AbortController();
    const ctl = ours;
    if (callerSignal) {
      if (callerSignal.aborted) ctl.abort(callerSignal.reason);
      else callerSignal.addEventListener('abort', () => ctl.abort(callerSignal.reason), { once: true });
    }
    timer = setTimeout(() => ctl.abort(timeoutError()), limit);
    signal = ctl.signal;
  }
  const callerAborted = () => !!callerSignal?.aborted;
  const finish = (res: Response): Response => {
    if (timer !== null) clearTimeout(timer);
    recordSuccess(res.status);
    if (limit === undefined || !ours) return res;
    const ctl = ours;
    return watchBody(res, limit, () => ctl.abort(timeoutError()));
  };

  const http = isDesktopShell() ? await plugin() : null;
  if (http) {
    const withUa = new Headers(headers);
    withUa.set('User-Agent', userAgentSetting() || DEFAULT_BROWSER_UA);
    try {
      return finish(await http.fetch(url, { ...init, headers: withUa, signal }));
    } catch (e) {
      if (callerAborted()) {
        if (timer !== null) clearTimeout(timer);
        throw e;
      }
      if (!postSafeToRepeat(init.method, e) || signal?.aborted) {
        if (timer !== null) clearTimeout(timer);
        recordFailure(e);
        throw e;
      }
      logger.warn('[nk:net] plugin-http request failed, using the webview fetch:', masked, e);
    }
  }
  try {
    return finish(await fetch(url, { ...init, headers, signal }));
  } catch (e) {
    if (timer !== null) clearTimeout(timer);
    if (!callerAborted()) {
      recordFailure(e);
      logger.error('[nk:net] native fetch failed', masked, e);
    }
    throw e;
  }
}

/** The body as text, reporting (bytes so far, Content-Length or 0) after every piece. */
export async function streamingText(res: Response, onProgress?: (bytes: number, total: number) => void): Promise<string> {
  return (await streamingPieces(res, onProgress)).join('');
}

/**
 * The body's text in the pieces it arrived in, for a reader that takes them one by one:
 * joined, a text of hundreds of megabytes is copied in one go, which holds the page.
 */
export async function streamingPieces(res: Response, onProgress?: (bytes: number, total: number) => void): Promise<string[]> {
  const total = Number(res.headers.get('content-length')) || 0;
  const report = (n: number) => {
    try {
      onProgress?.(n, total);
    } catch {
      // A progress display that fails must not fail the load.
    }
  };
  if (!res.body || typeof res.body.getReader !== 'function') {
    const text = await res.text();
    report(text.length);
    return [text];
  }
  const reader = res.body.getReader();
  const decoder = new TextDecoder('utf-8');
  const parts: string[] = [];
  let bytes = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.length === 0) continue;
      bytes += value.length;
      parts.push(decoder.decode(value, { stream: true }));
      report(bytes);
    }
    parts.push(decoder.decode());
  } finally {
    reader.releaseLock();
  }
  return parts;
}


// ---------------------------------------------------------------- retries

export function isPermanentFailure(e: unknown): boolean {
  const name = (e as { name?: unknown } | null)?.name;
  if (name === 'AbortError') return true;
  if (e instanceof HttpStatusError && e.status >= 400 && e.status <= 499) return true;
  return e instanceof SyntaxError;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason !== undefined ? signal.reason : new Error('aborted');
}

export function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortReason(signal));
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

export interface RetryOptions {
  tries?: number;
  baseMs?: number;
  maxMs?: number;
  signal?: AbortSignal;
}

/** The wait before attempt n + 1 (n from 1), without its random part. */
export function retryDelayMs(attempt: number, baseMs = 500, maxMs = 4_000): number {
  const base = Math.max(1, baseMs);
  const cap = Math.max(base, maxMs);
  return Math.min(cap, base * 2 ** (attempt - 1));
}

export async function withRetry<T>(fn: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const tries = Math.max(1, options.tries ?? 3);
  const base = Math.max(1, options.baseMs ?? 500);
  const cap = Math.max(base, options.maxMs ?? 4_000);
  for (let attempt = 1; ; attempt++) {
    if (options.signal?.aborted) throw abortReason(options.signal);
    try {
      return await fn();
    } catch (e) {
      if (isPermanentFailure(e) || attempt >= tries) throw e;
      logger.warn(`[nk:retry] attempt ${attempt}/${tries} failed, retrying:`, redactLogText(messageOf(e)));
      const delay = retryDelayMs(attempt, base, cap);
      const jitter = Math.floor(Math.random() * Math.min(250, delay / 2));
      await abortableSleep(delay + jitter, options.signal);
    }
  }
}

/** Forgets the page memories of this module (tests). */
export function resetNetForTests(): void {
  httpPlugin = null;
  Object.assign(stats, { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 });
}
