/**
 * Page side of the HTTP client plugin: a `fetch` with the webview's answer shape (a real
 * `Response` with a streamed body) that is not bound by cross-origin rules and may set
 * User-Agent. The native side answers the head first and then the body in Base64 pieces of at
 * most 1 MiB, one per read, so a large body never travels as one message and a slow reader
 * slows the transfer down.
 *
 * Refusals keep the native side's words ("url not allowed on the configured scope: ...",
 * "header X must not contain CR or LF", "url scheme ftp is not allowed: ..."), which callers
 * may test for.
 */
import { invoke } from '../bridge';
import { base64ToBytes, bytesToBase64 } from './bytes';

export interface ClientOptions {
  /** Milliseconds allowed for the connection. */
  connectTimeout?: number;
  /** Milliseconds allowed for the whole exchange, body included (none: no limit). */
  timeout?: number;
  /** Redirects followed (default 20); 0 hands a redirect answer to the caller. */
  maxRedirections?: number;
}

interface Head {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

interface Piece {
  data: string;
  done: boolean;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortError(signal?: AbortSignal | null): unknown {
  if (signal && signal.reason !== undefined) return signal.reason;
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** The request's body as bytes, with the content type the webview would give it. */
async function bodyOf(method: string, body: BodyInit | null | undefined): Promise<{ bytes?: Uint8Array; type?: string }> {
  if (body === undefined || body === null) return {};
  // Serialising through a Request gives FormData, URLSearchParams, Blob and streams the
  // same bytes and type the webview's fetch would send.
  const probe = new Request('http://localhost/', { method: method === 'GET' || method === 'HEAD' ? 'POST' : method, body });
  const bytes = new Uint8Array(await probe.arrayBuffer());
  return { bytes, type: probe.headers.get('content-type') ?? undefined };
}

function makeResponse(head: Head, body: ReadableStream<Uint8Array> | null): Response {
  const headers = new Headers();
  for (const [name, value] of head.headers) {
    try {
      headers.append(name, value);
    } catch {
      // A header the webview's Headers refuses is one the page could not have read either.
    }
  }
  const inRange = head.status >= 200 && head.status <= 599;
  const res = new Response(NULL_BODY_STATUS.has(head.status) ? null : body, {
    status: inRange ? head.status : 200,
    statusText: head.statusText,
    headers,
  });
  Object.defineProperty(res, 'url', { value: head.url });
  if (!inRange) Object.defineProperty(res, 'status', { value: head.status });
  return res;
}

export async function fetch(input: URL | Request | string, init?: RequestInit & ClientOptions): Promise<Response> {
  const request = input instanceof Request ? input : undefined;
  const signal = init?.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError(signal);

  const method = (init?.method ?? request?.method ?? 'GET').toUpperCase();
  const url = request ? request.url : String(input);
  // A plain Headers object keeps every name, User-Agent included (a Request would drop some).
  const headers = new Headers(init?.headers ?? request?.headers);
  const body = init?.body !== undefined ? init.body : request && request.body ? await request.arrayBuffer() : undefined;
  const { bytes, type } = await bodyOf(method, body);
  if (type && !headers.has('content-type')) headers.set('content-type', type);

  const clientConfig = {
    method,
    url,
    headers: Array.from(headers.entries()),
    data: bytes && bytes.length > 0 ? bytesToBase64(bytes) : null,
    connectTimeout: init?.connectTimeout,
    timeout: init?.timeout,
    maxRedirections: init?.maxRedirections,
  };
  const rid = (await invoke('plugin:http|fetch', { clientConfig })) as number;

  let finished = false;
  const cancelRequest = () => {
    if (!finished) void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };
  signal?.addEventListener('abort', cancelRequest, { once: true });
  let head: Head;
  try {
    if (signal?.aborted) throw abortError(signal);
    head = (await invoke('plugin:http|fetch_send', { rid })) as Head;
  } catch (e) {
    finished = true;
    throw signal?.aborted ? abortError(signal) : e;
  } finally {
    signal?.removeEventListener('abort', cancelRequest);
  }
  if (signal?.aborted) {
    void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
    throw abortError(signal);
  }

  let bodyDone = false;
  const cancelBody = () => {
    if (bodyDone) return;
    bodyDone = true;
    void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
  };
  let onAbort: (() => void) | undefined;
  const stream = new ReadableStream<Uint8Array>(
    {
      start(controller) {
        if (!signal) return;
        onAbort = () => {
          cancelBody();
          try {
            controller.error(abortError(signal));
          } catch {
            // already closed
          }
        };
        signal.addEventListener('abort', onAbort, { once: true });
      },
      async pull(controller) {
        if (bodyDone) return;
        let piece: Piece;
        try {
          piece = (await invoke('plugin:http|fetch_read_body', { rid })) as Piece;
        } catch (e) {
          bodyDone = true;
          if (onAbort) signal?.removeEventListener('abort', onAbort);
          controller.error(signal?.aborted ? abortError(signal) : e);
          return;
        }
        if (bodyDone) return; // aborted while the piece was on its way
        const chunk = base64ToBytes(piece.data);
        if (chunk.length > 0) controller.enqueue(chunk);
        if (piece.done) {
          bodyDone = true;
          if (onAbort) signal?.removeEventListener('abort', onAbort);
          controller.close();
        }
      },
      cancel() {
        if (onAbort) signal?.removeEventListener('abort', onAbort);
        cancelBody();
      },
    },
    // One piece at most waits in the page; the rest waits on the network side.
    { highWaterMark: 1 },
  );

  if (NULL_BODY_STATUS.has(head.status) || method === 'HEAD') {
    cancelBody();
    return makeResponse(head, null);
  }
  return makeResponse(head, stream);
}
