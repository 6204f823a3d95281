/**
 * The one road to a provider or the operator: `providerFetch` through the program's HTTP
 * client (no cross-origin limits, the user's User-Agent, the network time-out, credentials
 * of an address moved into a Basic header), and on top of it the Xtream call that fails over
 * across an account's servers, the stream probe that picks a live mirror, and the retry
 * schedule of catalogue loads.
 */
import { EVENTS, on } from '../base';
import { isDesktopShell, loadHttpPlugin, type HttpPlugin } from '../desktop/index';
import { t } from '../i18n/index';
import { logger, networkTimeoutSeconds, redactLogText, toast, userAgentSetting } from '../shell/index';
import { getActiveEntry, getEntries, getMirrorPin, setMirrorPin, xtreamCandidatesFor } from './playlists';
import { buildApiUrl } from './rows';
import type { XtreamCreds } from './types';

export const DEFAULT_BROWSER_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

export const DEAD_WINDOW_MS = 15_000;
export const STREAM_PROBE_MEMORY_MS = 600_000;
export const STREAM_PROBE_TIMEOUT_MS = 5_000;
export const XTREAM_MIN_REQUEST_MS = 8_000;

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

function messageOf(e: unknown): string {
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

function timeoutError(): DOMException {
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
    return text;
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
  return parts.join('');
}

// ---------------------------------------------------------------- failover

const deadMarks = new Map<string, number>();
const noticeShown = new Set<string>();
const probeMemory = new Map<string, { index: number; at: number }>();

if (typeof document !== 'undefined') {
  on(EVENTS.entriesUpdated, () => {
    deadMarks.clear();
    noticeShown.clear();
    probeMemory.clear();
  });
}

function showFailoverNotice(entryId: string): void {
  if (noticeShown.has(entryId)) return;
  noticeShown.add(entryId);
  try {
    toast({ title: t('backup.failoverNoticeTitle'), description: t('backup.failoverNoticeBody'), variant: 'default' });
  } catch (e) {
    logger.warn('[nk:api] failover notice failed to display:', e);
  }
}

export function xtreamRequestTimeoutMs(): number {
  return Math.max(XTREAM_MIN_REQUEST_MS, networkTimeoutSeconds() * 1000);
}

export interface XtreamFetchOptions extends ProviderRequest {
  entryId?: string;
}

export async function xtreamApiFetch(
  action: string,
  params: Record<string, unknown> = {},
  options: XtreamFetchOptions = {},
): Promise<Response> {
  const { entryId, ...init } = options;
  const entry = entryId ? (await getEntries()).find((e) => e._id === entryId) ?? null : await getActiveEntry();
  const candidates = entry ? xtreamCandidatesFor(entry) : [];
  if (!entry || candidates.length === 0) throw new Error('xtreamApiFetch: no active Xtream playlist');
  const id = entry._id;
  const count = candidates.length;
  const pinned = Math.min(getMirrorPin(id), count - 1);
  const ask = (i: number) =>
    providerFetch(buildApiUrl(candidates[i], action, params), { ...init, timeoutMs: xtreamRequestTimeoutMs() });

  const dead = deadMarks.get(id);
  if (dead !== undefined && Date.now() - dead < DEAD_WINDOW_MS) {
    const res = await ask(pinned);
    if (res.ok) deadMarks.delete(id);
    return res;
  }

  let lastAnswer: Response | null = null;
  let lastError: unknown = null;
  for (let k = 0; k < count; k++) {
    const r = (pinned + k) % count;
    try {
      const res = await ask(r);
      if (res.ok) {
        if (r !== pinned) {
          logger.warn(`[nk:api] ${action}: pinned candidate ${pinned} failed, switching to ${r}`);
          showFailoverNotice(id);
        }
        setMirrorPin(id, r);
        deadMarks.delete(id);
        if (lastAnswer?.body) void lastAnswer.body.cancel().catch(() => {});
        return res;
      }
      logger.warn(`[nk:api] ${action}: candidate ${r} returned HTTP ${res.status}`);
      // Only the last answer is handed on; an earlier one's connection is let go now.
      if (lastAnswer?.body) void lastAnswer.body.cancel().catch(() => {});
      lastAnswer = res;
    } catch (e) {
      if (init.signal?.aborted) throw e;
      logger.warn(`[nk:api] ${action}: candidate ${r} threw ${messageOf(e)}`);
      lastError = e;
    }
  }
  if (lastAnswer) {
    deadMarks.set(id, Date.now());
    return lastAnswer;
  }
  throw lastError ?? new Error(`xtreamApiFetch: ${action} - all candidates failed`);
}

/**
 * Whether a stream address answers. The probe wants the head only: its body is cancelled as
 * soon as the head arrived, so the provider's connection is free again before the player
 * opens its own (many providers allow one connection per account).
 */
export async function probeStreamAddress(url: string): Promise<boolean> {
  if (typeof AbortController === 'undefined') return true;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(timeoutError()), STREAM_PROBE_TIMEOUT_MS);
  try {
    const res = await providerFetch(url, { headers: { Range: 'bytes=0-0' }, signal: ctl.signal });
    const live = res.ok || res.status === 206;
    if (res.body) await res.body.cancel().catch(() => {});
    ctl.abort();
    return live;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

const EMPTY_CREDS: XtreamCreds = { host: '', port: '', user: '', pass: '', liveContainer: 'm3u8', playbackHost: '' };

export async function resolveStreamCandidate(build: (creds: XtreamCreds) => string): Promise<string> {
  const entry = await getActiveEntry();
  const candidates = entry ? xtreamCandidatesFor(entry) : [];
  if (!entry || candidates.length < 2) return build(candidates[0] ?? EMPTY_CREDS);
  const id = entry._id;
  const pinned = Math.min(getMirrorPin(id), candidates.length - 1);
  const memory = probeMemory.get(id);
  if (memory && memory.index === pinned && Date.now() - memory.at < STREAM_PROBE_MEMORY_MS) return build(candidates[pinned]);
  for (let k = 0; k < candidates.length; k++) {
    const a = (pinned + k) % candidates.length;
    const address = build(candidates[a]);
    if (!(await probeStreamAddress(address))) continue;
    if (a !== pinned) {
      logger.warn(`[nk:api] stream probe: candidate ${pinned} dead, switching to ${a}`);
      showFailoverNotice(id);
    }
    setMirrorPin(id, a);
    probeMemory.set(id, { index: a, at: Date.now() });
    return address;
  }
  return build(candidates[pinned]);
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
export function resetProviderForTests(): void {
  deadMarks.clear();
  noticeShown.clear();
  probeMemory.clear();
  httpPlugin = null;
  Object.assign(stats, { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 });
}
