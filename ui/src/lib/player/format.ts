/**
 * Which engine plays an address: shaka-player as HLS, DASH or a plain media file, or mpegts.js
 * for a raw MPEG-TS stream. The address and its MIME type usually tell; when neither does, the
 * server is asked once per origin. A ".ts" address can answer with an HLS playlist, so after an
 * MPEG-TS failure the first bytes are looked at.
 */
import { playerServices } from '../base/index';

export type StreamFormat = 'hls' | 'dash' | 'ts' | 'native' | 'unknown';
export type ProbedFormat = Exclude<StreamFormat, 'unknown'>;

export const PROBE_TIMEOUT_MS = 4_000;
const HLS_TEST_BYTES = 64;

const NATIVE_EXTENSIONS = ['mp4', 'm4v', 'mkv', 'webm', 'mov', 'avi', 'm4a', 'mp3', 'aac', 'flac', 'ogg'];

function endsWith(address: string, ext: string): boolean {
  return new RegExp(`\\.${ext}(\\?.*)?$`, 'i').test(address);
}

export function detectStreamFormat(address: string, type?: string | null): StreamFormat {
  const a = address ?? '';
  if (endsWith(a, 'm3u8')) return 'hls';
  if (endsWith(a, 'mpd')) return 'dash';
  if (endsWith(a, 'ts')) return 'ts';
  if (NATIVE_EXTENSIONS.some((ext) => endsWith(a, ext))) return 'native';
  const t = (type ?? '').toLowerCase();
  if (t.includes('dash+xml')) return 'dash';
  if (t === 'video/mp2t' || t === 'video/mpeg') return 'ts';
  if (t.startsWith('video/') || t.startsWith('audio/')) return 'native';
  return 'unknown';
}

export interface DrmHint {
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}

export function isDashSource(drm: DrmHint | null | undefined, address: string, type?: string | null): boolean {
  const manifest = (drm?.manifestType ?? '').toLowerCase();
  return manifest === 'mpd' || manifest === 'dash' || detectStreamFormat(address, type) === 'dash';
}

const probeCache = new Map<string, ProbedFormat>();
const knownHls = new Set<string>();
const knownNotHls = new Set<string>();

/** Forgets what the page learnt (tests). */
export function resetFormatMemory(): void {
  probeCache.clear();
  knownHls.clear();
  knownNotHls.clear();
}

function timeoutSignal(ms: number): { signal: AbortSignal; done: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('probe timed out', 'TimeoutError')), ms);
  return { signal: controller.signal, done: () => clearTimeout(timer) };
}

function cancelBody(res: Response): void {
  try {
    void res.body?.cancel().catch(() => {});
  } catch {
    // a body that is already gone needs no cancelling
  }
}

function formatOfAnswer(res: Response): ProbedFormat {
  const type = (res.headers.get('content-type') ?? '').toLowerCase();
  let finalPath = '';
  try {
    finalPath = new URL(res.url).pathname.toLowerCase();
  } catch {
    // an answer without an address says nothing about it
  }
  if (type.includes('dash+xml') || finalPath.endsWith('.mpd')) return 'dash';
  if (type.includes('mp2t') || type.includes('mpeg-ts') || type.includes('mpegts')) return 'ts';
  if (type.startsWith('video/') || type.startsWith('audio/')) return 'native';
  return 'hls';
}

export async function probeEngine(address: string): Promise<ProbedFormat> {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return 'hls';
  }
  const path = url.pathname.toLowerCase();
  if (path.endsWith('.m3u8') || path.endsWith('.m3u')) return 'hls';
  if (path.endsWith('.mpd')) return 'dash';
  const cached = probeCache.get(url.origin);
  if (cached) return cached;
  const t = timeoutSignal(PROBE_TIMEOUT_MS);
  try {
    const res = await playerServices().providerFetch(address, { headers: { Range: 'bytes=0-0' }, signal: t.signal });
    const format = formatOfAnswer(res);
    cancelBody(res);
    probeCache.set(url.origin, format);
    return format;
  } catch {
    return 'hls';
  } finally {
    t.done();
  }
}

export function knownHlsAddress(address: string): boolean {
  return knownHls.has(address);
}

type HlsVerdict = 'hls' | 'not-hls' | 'inconclusive';

async function readHead(res: Response, limit: number): Promise<Uint8Array> {
  if (!res.body) return new Uint8Array(await res.arrayBuffer()).subarray(0, limit);
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  try {
    while (total < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      total += value.length;
    }
  } finally {
    void reader.cancel().catch(() => {});
  }
  const out = new Uint8Array(Math.min(total, limit));
  let at = 0;
  for (const p of parts) {
    const piece = p.subarray(0, out.length - at);
    out.set(piece, at);
    at += piece.length;
    if (at >= out.length) break;
  }
  return out;
}

async function testForHls(address: string): Promise<HlsVerdict> {
  const t = timeoutSignal(PROBE_TIMEOUT_MS);
  try {
    const res = await playerServices().providerFetch(address, { headers: { Range: 'bytes=0-511' }, signal: t.signal });
    if ((res.headers.get('content-type') ?? '').toLowerCase().includes('mpegurl')) {
      cancelBody(res);
      return 'hls';
    }
    const head = await readHead(res, HLS_TEST_BYTES);
    if (head.length === 0) return 'inconclusive';
    const text = new TextDecoder('utf-8').decode(head).replace(/^\uFEFF/, '').trimStart();
    return text.startsWith('#EXTM3U') ? 'hls' : 'not-hls';
  } catch {
    return 'inconclusive';
  } finally {
    t.done();
  }
}

export async function tsServesHls(address: string, stillCurrent: () => boolean): Promise<boolean> {
  if (!stillCurrent()) return false;
  if (knownHls.has(address)) return true;
  if (knownNotHls.has(address)) return false;
  const verdict = await testForHls(address);
  if (!stillCurrent()) return false;
  if (verdict === 'hls') {
    knownHls.add(address);
    return true;
  }
  if (verdict === 'not-hls') knownNotHls.add(address);
  return false;
}
