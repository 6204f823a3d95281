/**
 * shaka-player's errors as the player reads them, and the error details a give-up leaves in
 * `codecInfo().errorDetail`. Errors arrive either as shaka's own error objects or wrapped in
 * an event whose `detail` holds one, so every field is looked up in both places.
 */

export const CATEGORY_NETWORK = 1;
export const CATEGORY_MEDIA = 3;
export const CATEGORY_MANIFEST = 4;
export const CATEGORY_DRM = 6;

export const CODE_BAD_HTTP_STATUS = 1001;
export const CODE_RESTRICTIONS_CANNOT_BE_MET = 4012;
export const CODE_CONTENT_UNSUPPORTED_BY_BROWSER = 4032;

export const SEVERITY_RECOVERABLE = 1;
export const SEVERITY_CRITICAL = 2;

/** Request types of shaka's networking layer that the player tells apart. */
export const REQUEST_MANIFEST = 0;
export const REQUEST_SEGMENT = 1;
const DRM_REQUEST_TYPES = new Set([2, 5, 6]); // licence, server certificate, key

export const DETAIL_CONNECTION_LIMIT = 'connection-limit';
export const DETAIL_UNSUPPORTED_FORMAT = 'unsupported-format';
export const DETAIL_UNSUPPORTED_AUDIO = 'unsupported-audio';
export const DETAIL_CLEARKEY_UNSUPPORTED = 'shaka:drm ClearKey (EME org.w3.clearkey) unsupported in this WebView';

export interface ShakaErrorFields {
  category: number | null;
  code: number | null;
  severity: number | null;
  data: unknown[];
}

function field(err: unknown, name: string): unknown {
  if (!err || typeof err !== 'object') return undefined;
  const own = (err as Record<string, unknown>)[name];
  if (own !== undefined && own !== null) return own;
  const detail = (err as { detail?: unknown }).detail;
  if (detail && typeof detail === 'object') return (detail as Record<string, unknown>)[name];
  return undefined;
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

export function shakaFields(err: unknown): ShakaErrorFields {
  const data = field(err, 'data');
  return {
    category: num(field(err, 'category')),
    code: num(field(err, 'code')),
    severity: num(field(err, 'severity')),
    data: Array.isArray(data) ? data : [],
  };
}

/** A shaka-player error carries at least one of code, severity and category. */
export function isShakaError(err: unknown): boolean {
  const f = shakaFields(err);
  return f.code !== null || f.severity !== null || f.category !== null;
}

/** For code 1001: address, status, response text, headers (lower-case names), request type. */
export interface HttpFailure {
  url: string;
  status: number | null;
  text: string;
  headers: Record<string, string>;
  requestType: number | null;
}

export function httpFailure(err: unknown): HttpFailure | null {
  const f = shakaFields(err);
  if (f.category !== CATEGORY_NETWORK || f.code !== CODE_BAD_HTTP_STATUS) return null;
  const [url, status, text, headers, requestType] = f.data;
  return {
    url: typeof url === 'string' ? url : '',
    status: num(status),
    text: typeof text === 'string' ? text : '',
    headers: headers && typeof headers === 'object' ? (headers as Record<string, string>) : {},
    requestType: num(requestType),
  };
}

/** The HTTP status of a network error, when it has one. */
export function httpStatusOf(err: unknown): number | null {
  return httpFailure(err)?.status ?? null;
}

function kindOf(category: number | null): string {
  if (category === CATEGORY_DRM) return 'drm';
  if (category === CATEGORY_MEDIA) return 'codec';
  if (category === CATEGORY_NETWORK) return 'network';
  return String(category);
}

/** "shaka:{kind}:{code}", then the data as JSON after a blank when the error has data. */
export function shakaErrorText(err: unknown): string {
  if (!err) return 'shaka: unknown error';
  const f = shakaFields(err);
  let text = `shaka:${kindOf(f.category)}:${f.code}`;
  if (f.data.length > 0) {
    try {
      text += ` ${JSON.stringify(f.data)}`;
    } catch {
      // data that cannot be written out stays out
    }
  }
  return text;
}

// Where shaka's network errors keep the request type: bad status, failed request, time-out.
const REQUEST_TYPE_AT: Record<number, number> = { 1001: 4, 1002: 2, 1003: 1 };

function requestTypeOf(f: ShakaErrorFields): number | null {
  const at = f.code !== null ? REQUEST_TYPE_AT[f.code] : undefined;
  return at === undefined ? null : num(f.data[at]);
}

export interface FailureClass {
  stage: 'manifest' | 'segment' | 'drm' | 'decode' | 'playlist' | 'other';
  code: string;
}

/** How a failed playback is reported: the stage that failed and a short code. */
export function classifyFailure(detail: string | null | undefined, err: unknown): FailureClass {
  if (detail === DETAIL_CONNECTION_LIMIT) return { stage: 'manifest', code: 'connection_limit' };
  if (detail === DETAIL_UNSUPPORTED_FORMAT || detail === DETAIL_UNSUPPORTED_AUDIO) return { stage: 'decode', code: detail };
  const f = shakaFields(err);
  if (f.category !== null && f.code !== null) {
    let stage: FailureClass['stage'] = 'other';
    if (f.category === CATEGORY_NETWORK) {
      const type = requestTypeOf(f);
      stage = type === REQUEST_SEGMENT ? 'segment' : type !== null && DRM_REQUEST_TYPES.has(type) ? 'drm' : 'manifest';
    } else if (f.category === CATEGORY_MEDIA) stage = 'decode';
    else if (f.category === CATEGORY_MANIFEST) stage = 'playlist';
    else if (f.category === CATEGORY_DRM) stage = 'drm';
    let code = `shaka:${f.category}:${f.code}`;
    const status = num(f.data[1]);
    if (f.code === CODE_BAD_HTTP_STATUS && status !== null) code += `:${status}`;
    return { stage, code };
  }
  const word = (detail ?? '').trim().split(/\s+/)[0] ?? '';
  return { stage: 'other', code: word ? word.slice(0, 80) : 'unknown' };
}
