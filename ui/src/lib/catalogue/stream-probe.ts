/**
 * "Test stream": probes one channel address step by step (the endpoint, the HLS playlist or
 * DASH manifest, the first segment, access from the webview itself) and sums the outcome up
 * in one verdict with a plain reason. Every failure lands in the report; nothing is thrown.
 * The live TV screen runs it after a failed start, and the dialog runs it on request.
 */
import { t } from '../i18n/index';
import { canDecodeHevc, hevcCodecOf } from '../base/index';
import { providerFetch } from '../net/index';

export const PROBE_TIMEOUT_MS = 12_000;
/** A playlist or manifest is text of a few kilobytes; a body past this is a stream, not one. */
export const PROBE_BODY_LIMIT = 2 * 1024 * 1024;
const CLEARKEY_SYSTEM_ID = '1077efec-c0b2-4d02-ace3-3c1e52e2fb4b';

export interface EndpointProbe {
  ok: boolean;
  status: number;
  statusText: string;
  contentType: string;
  contentLength: number;
  acao?: string | null;
  finalUrl?: string;
  latencyMs: number;
  method: string;
  fallback?: string;
  headStatus?: number;
  error?: string;
}

export interface Variant {
  bandwidth: number;
  resolution: string;
  codecs: string;
}

export interface PlaylistProbe {
  ok: boolean;
  status?: number;
  latencyMs?: number;
  bytes?: number;
  isMaster?: boolean;
  variantCount?: number;
  segmentCount?: number;
  targetDuration?: number;
  totalDuration?: number;
  topVariant?: Variant | null;
  descendedVariant?: { url: string; segmentCount?: number; targetDuration?: number; error?: string };
  error?: string;
}

export interface DashProbe {
  ok: boolean;
  status?: number;
  latencyMs?: number;
  bytes?: number;
  videoCodecs?: string[];
  hevc?: boolean;
  encrypted?: boolean;
  clearKey?: boolean;
  error?: string;
}

export interface WebviewProbe {
  ok?: boolean;
  status?: number;
  acao?: string | null;
  finalUrl?: string;
  latencyMs?: number;
  target: string;
  segmentOriginDiffers?: string;
  blocked?: boolean;
  skipped?: boolean;
  error?: string;
}

export interface StreamDiagnosticReport {
  url: string;
  startedAt: number;
  finishedAt?: number;
  appOrigin: string;
  secureContext: boolean;
  mixedContent: boolean;
  head: EndpointProbe | null;
  playlist: PlaylistProbe | null;
  dash?: DashProbe;
  firstSegment: (EndpointProbe & { url: string; declaredDuration: number }) | null;
  webviewProbe: WebviewProbe | null;
  nonHttp?: boolean;
  scheme?: string;
  error: string;
}

export type SummaryVerdict = 'ok' | 'warn' | 'info' | 'fail' | 'unknown';
export interface DiagnosticSummary {
  verdict: SummaryVerdict;
  reason: string;
}

// ---------------------------------------------------------------- requests

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface Fetched {
  res: Response;
  latencyMs: number;
}

/** Aborts the request and fails the wait at the limit, whichever notices first. */
async function limited(label: string, run: (signal: AbortSignal) => Promise<Response>): Promise<Fetched> {
  const ctl = new AbortController();
  const started = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      // The time-out is the reason the run reports, not the abort it causes.
      reject(new Error(`${label} timed out after ${PROBE_TIMEOUT_MS}ms`));
      ctl.abort();
    }, PROBE_TIMEOUT_MS);
  });
  try {
    const res = await Promise.race([run(ctl.signal), limit]);
    return { res, latencyMs: Math.round(Date.now() - started) };
  } finally {
    clearTimeout(timer);
  }
}

function dropBody(res: Response): void {
  try {
    void res.body?.cancel().catch(() => {});
  } catch {
    // Nothing left to cancel.
  }
}

function lengthOf(res: Response): number {
  const length = Number(res.headers.get('content-length'));
  if (Number.isFinite(length) && length > 0) return length;
  const total = /\/(\d+)\s*$/.exec(res.headers.get('content-range') ?? '');
  return total ? Number(total[1]) : 0;
}

const success = (status: number) => (status >= 200 && status < 300) || status === 206;

function endpointOf(res: Response, latencyMs: number, method: string, url: string): EndpointProbe {
  return {
    ok: success(res.status),
    status: res.status,
    statusText: res.statusText,
    contentType: res.headers.get('content-type') ?? '',
    contentLength: lengthOf(res),
    acao: res.headers.get('access-control-allow-origin'),
    finalUrl: res.url || url,
    latencyMs,
    method,
  };
}

async function probeEndpoint(url: string): Promise<EndpointProbe> {
  let headRes: Response | null = null;
  let headError: string | null = null;
  const started = Date.now();
  try {
    const got = await limited('HEAD', (signal) => providerFetch(url, { method: 'HEAD', signal }));
    dropBody(got.res);
    if (success(got.res.status)) return endpointOf(got.res, got.latencyMs, 'HEAD', url);
    headRes = got.res;
  } catch (e) {
    headError = messageOf(e);
  }
  try {
    const got = await limited('GET', (signal) => providerFetch(url, { headers: { Range: 'bytes=0-0' }, signal }));
    dropBody(got.res);
    const probe = endpointOf(got.res, got.latencyMs, 'GET (range)', url);
    if (headError !== null) probe.fallback = headError;
    else if (headRes) probe.headStatus = headRes.status;
    return probe;
  } catch (e) {
    return {
      ok: false,
      status: headRes?.status ?? 0,
      statusText: headRes?.statusText ?? '',
      contentType: headRes?.headers.get('content-type') ?? '',
      contentLength: 0,
      latencyMs: Math.round(Date.now() - started),
      method: headRes ? 'HEAD+GET' : 'HEAD',
      error: messageOf(e),
    };
  }
}

/**
 * Reads a body as text within the request's own time limit and at most PROBE_BODY_LIMIT
 * bytes: an address that answers with an endless stream would otherwise keep the run
 * waiting for ever. The body is cancelled whichever way the read ends.
 */
async function readBounded(label: string, res: Response, deadline: number): Promise<string> {
  const reader = res.body?.getReader();
  if (!reader) return '';
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} body not complete after ${PROBE_TIMEOUT_MS}ms`)), Math.max(0, deadline - Date.now()));
  });
  late.catch(() => {});
  try {
    for (;;) {
      const chunk = await Promise.race([reader.read(), late]);
      if (chunk.done) break;
      bytes += chunk.value.byteLength;
      if (bytes > PROBE_BODY_LIMIT) throw new Error(`${label} body larger than ${PROBE_BODY_LIMIT} bytes`);
      text += decoder.decode(chunk.value, { stream: true });
    }
    return text + decoder.decode();
  } finally {
    clearTimeout(timer);
    reader.cancel().catch(() => {});
  }
}

async function getText(label: string, url: string): Promise<{ res: Response; text: string; latencyMs: number }> {
  const started = Date.now();
  const got = await limited(label, (signal) => providerFetch(url, { signal }));
  const text = await readBounded(label, got.res, started + PROBE_TIMEOUT_MS);
  return { res: got.res, text, latencyMs: Math.round(Date.now() - started) };
}

// ---------------------------------------------------------------- HLS parsing

export interface ParsedPlaylist {
  isMaster: boolean;
  variants: Array<Variant & { url: string }>;
  segments: Array<{ url: string; duration: number }>;
  targetDuration: number;
  totalDuration: number;
}

function attribute(line: string, name: string): string {
  const m = new RegExp(`(?:^|[:,])${name}=("([^"]*)"|[^,]*)`, 'i').exec(line);
  if (!m) return '';
  return m[2] ?? m[1];
}

export function parsePlaylist(text: string): ParsedPlaylist {
  const lines = text.split(/\r?\n|\r/).map((l) => l.trim()).filter(Boolean);
  const isMaster = lines.some((l) => /^#EXT-X-STREAM-INF/i.test(l));
  const out: ParsedPlaylist = { isMaster, variants: [], segments: [], targetDuration: 0, totalDuration: 0 };
  let pending = 0;
  let open: (Variant & { url: string }) | null = null;
  for (const line of lines) {
    if (/^#EXT-X-TARGETDURATION:/i.test(line)) out.targetDuration = Number(line.slice(line.indexOf(':') + 1)) || 0;
    else if (/^#EXTINF:/i.test(line)) {
      pending = parseFloat(line.slice(line.indexOf(':') + 1)) || 0;
      out.totalDuration += pending;
    } else if (/^#EXT-X-STREAM-INF/i.test(line)) {
      open = { bandwidth: Number(attribute(line, 'BANDWIDTH')) || 0, resolution: attribute(line, 'RESOLUTION'), codecs: /CODECS="([^"]*)"/i.exec(line)?.[1] ?? '', url: '' };
    } else if (line.startsWith('#')) continue;
    else if (isMaster) {
      if (open) {
        open.url = line;
        out.variants.push(open);
        open = null;
      }
    } else {
      out.segments.push({ url: line, duration: pending });
      pending = 0;
    }
  }
  return out;
}

// ---------------------------------------------------------------- the run

function resolve(ref: string, base: string): string {
  try {
    return new URL(ref, base).toString();
  } catch {
    return ref;
  }
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return '';
  }
}

function hasUserInfo(url: string): boolean {
  try {
    const u = new URL(url);
    return !!(u.username || u.password);
  } catch {
    return false;
  }
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

export async function diagnoseStream(url: string, onUpdate?: (report: StreamDiagnosticReport) => void): Promise<StreamDiagnosticReport> {
  const appOrigin = typeof location !== 'undefined' ? location.origin : '';
  const secure = typeof isSecureContext === 'boolean' ? isSecureContext : appOrigin.startsWith('https:');
  const report: StreamDiagnosticReport = {
    url,
    startedAt: Date.now(),
    appOrigin,
    secureContext: secure,
    mixedContent: secure && /^http:\/\//i.test(url),
    head: null,
    playlist: null,
    firstSegment: null,
    webviewProbe: null,
    error: '',
  };
  const emit = () => {
    try {
      onUpdate?.(clone(report));
    } catch {
      // A failing view does not stop the probes.
    }
  };
  emit();
  if (!/^https?:\/\//i.test(url)) {
    report.nonHttp = true;
    const at = url.indexOf('://');
    report.scheme = (at > 0 ? url.slice(0, at) : url).toLowerCase();
    report.finishedAt = Date.now();
    emit();
    return report;
  }

  report.head = await probeEndpoint(url);
  emit();

  const path = url.split(/[?#]/)[0].toLowerCase();
  const type = report.head.contentType.toLowerCase();
  const isHls = path.endsWith('.m3u8') || type.includes('mpegurl');
  const isDash = !isHls && (path.endsWith('.mpd') || type.includes('dash+xml') || (report.head.finalUrl ?? '').split(/[?#]/)[0].toLowerCase().endsWith('.mpd'));

  let segmentUrl = '';
  if (isDash) {
    try {
      const got = await getText('Manifest GET', url);
      const codecs = [...got.text.matchAll(/codecs\s*=\s*"([^"]*)"/gi)].map((m) => m[1]);
      report.dash = {
        ok: got.res.ok,
        status: got.res.status,
        latencyMs: got.latencyMs,
        bytes: got.text.length,
        videoCodecs: codecs,
        hevc: codecs.some((c) => hevcCodecOf(c) !== null),
        encrypted: /<(?:\w+:)?ContentProtection\b/i.test(got.text),
        clearKey: /clearkey/i.test(got.text) || got.text.toLowerCase().includes(CLEARKEY_SYSTEM_ID),
      };
    } catch (e) {
      report.dash = { ok: false, error: messageOf(e) };
    }
    emit();
  } else if (isHls) {
    try {
      const got = await getText('Playlist GET', url);
      const parsed = parsePlaylist(got.text);
      report.playlist = {
        ok: got.res.ok,
        status: got.res.status,
        latencyMs: got.latencyMs,
        bytes: got.text.length,
        isMaster: parsed.isMaster,
        variantCount: parsed.variants.length,
        segmentCount: parsed.segments.length,
        targetDuration: parsed.targetDuration,
        totalDuration: parsed.totalDuration,
        topVariant: parsed.variants[0] ? { bandwidth: parsed.variants[0].bandwidth, resolution: parsed.variants[0].resolution, codecs: parsed.variants[0].codecs } : null,
      };
      emit();
      let segment: (typeof parsed.segments)[number] | null = parsed.segments[0] ?? null;
      let segmentBase = url;
      if (got.res.ok && parsed.isMaster && parsed.variants[0]?.url) {
        const variantUrl = resolve(parsed.variants[0].url, url);
        try {
          const variant = await getText('Variant GET', variantUrl);
          const inner = parsePlaylist(variant.text);
          report.playlist.descendedVariant = { url: variantUrl, segmentCount: inner.segments.length, targetDuration: inner.targetDuration };
          segment = inner.segments[0] ?? null;
          segmentBase = variantUrl;
        } catch (e) {
          report.playlist.descendedVariant = { url: variantUrl, error: messageOf(e) };
          segment = null;
        }
        emit();
      }
      if (got.res.ok && segment) {
        segmentUrl = resolve(segment.url, segmentBase);
        const probe = await probeEndpoint(segmentUrl);
        report.firstSegment = { ...probe, url: segmentUrl, declaredDuration: segment.duration };
        emit();
      }
    } catch (e) {
      report.playlist = { ok: false, error: messageOf(e) };
      emit();
    }
  }

  if (hasUserInfo(url)) {
    report.webviewProbe = { skipped: true, target: url };
  } else {
    const started = Date.now();
    try {
      const got = await limited('WebView GET', (signal) => fetch(url, { mode: 'cors', signal }));
      dropBody(got.res);
      report.webviewProbe = {
        ok: got.res.ok,
        status: got.res.status,
        acao: got.res.headers.get('access-control-allow-origin'),
        finalUrl: got.res.url || url,
        latencyMs: got.latencyMs,
        target: url,
      };
    } catch (e) {
      report.webviewProbe = { ok: false, blocked: true, latencyMs: Math.round(Date.now() - started), error: messageOf(e), target: url };
    }
    const segmentOrigin = segmentUrl ? originOf(segmentUrl) : '';
    if (segmentOrigin && segmentOrigin !== originOf(url)) report.webviewProbe.segmentOriginDiffers = segmentOrigin;
  }
  emit();
  report.finishedAt = Date.now();
  emit();
  return report;
}

// ---------------------------------------------------------------- the verdict

export function statusReason(status: number | undefined): string {
  const s = status ?? 0;
  if (s === 401 || s === 403) return t('streamTest.summary.authRejected', { status: s });
  if (s === 404) return t('streamTest.summary.notFound');
  if (s === 458) return t('streamTest.summary.connectionCap');
  if (s === 429) return t('streamTest.summary.rateLimited');
  if (s >= 500 && s <= 599) return t('streamTest.summary.serverError', { status: s });
  return t('streamTest.summary.providerResponded', { status: s });
}

export function summarizeReport(report: StreamDiagnosticReport | null | undefined): DiagnosticSummary {
  if (!report) return { verdict: 'unknown', reason: '' };
  if (report.nonHttp) return { verdict: 'info', reason: t('streamTest.summary.nonHttp', { scheme: report.scheme ?? '' }) };
  const head = report.head;
  if (!head) return { verdict: 'unknown', reason: '' };
  if (!head.ok) {
    return { verdict: 'fail', reason: head.error ? t('streamTest.summary.cantReach', { error: head.error }) : statusReason(head.status) };
  }
  const playlist = report.playlist;
  if (playlist && !playlist.ok) {
    return {
      verdict: 'fail',
      reason: playlist.error ? t('streamTest.summary.cantFetch', { error: playlist.error }) : statusReason(playlist.status),
    };
  }
  const dash = report.dash;
  if (dash) {
    if (!dash.ok) {
      return { verdict: 'fail', reason: dash.error ? t('streamTest.summary.cantFetch', { error: dash.error }) : t('streamTest.summary.playlistResponded', { status: dash.status ?? 0 }) };
    }
    if (dash.hevc && !canDecodeHevc()) return { verdict: 'warn', reason: t('streamTest.summary.dashHevc') };
    return dash.clearKey ? { verdict: 'info', reason: t('streamTest.summary.dashClearKey') } : { verdict: 'ok', reason: t('streamTest.summary.dashOk') };
  }
  if (playlist?.topVariant && hevcCodecOf(playlist.topVariant.codecs) && !canDecodeHevc()) {
    return { verdict: 'fail', reason: t('streamTest.summary.hevcUnsupported') };
  }
  const segment = report.firstSegment;
  if (segment && !segment.ok) {
    return {
      verdict: 'warn',
      reason: segment.error ? t('streamTest.summary.firstSegmentFailed', { error: segment.error }) : t('streamTest.summary.firstSegmentResponded', { status: segment.status }),
    };
  }
  if (report.mixedContent) return { verdict: 'warn', reason: t('streamTest.summary.mixedContent') };
  if (report.webviewProbe?.blocked) return { verdict: 'warn', reason: t('streamTest.summary.webviewBlocked') };
  if (playlist) return { verdict: 'ok', reason: t(playlist.isMaster ? 'streamTest.summary.playlistOk.master' : 'streamTest.summary.playlistOk.media') };
  return { verdict: 'ok', reason: t('streamTest.summary.endpointReachable') };
}
