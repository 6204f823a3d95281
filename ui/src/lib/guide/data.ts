/**
 * The programme guide of a playlist: its XMLTV sources, fetched with conditional requests,
 * parsed off the main thread, merged, shifted by the offset that many providers get wrong,
 * and kept per playlist. Parsed copies are stored unshifted, so a new offset never needs a
 * new download.
 */
import {
  offerEpgLookup,
  fmtBase,
  PANEL_SERVER_URL,
  getEntries,
  isPanelEntry,
  isLikelyM3USource,
  getCachedRaw,
  hydrate,
  invalidatePrefix,
  setCached,
} from '../catalogue/index';
import { HttpStatusError, providerFetch, withRetry } from '../net/index';
import type { PlaylistEntry, XtreamCreds } from '../catalogue/index';
import { endpoint } from '../operator/index';
import { keepKey, readKey, stripTrailingSlashes } from '../base/index';
import { logger } from '../shell/index';
import { readXmltvInWorker } from './worker-client';
import { isPackedGuide, unpackGuide, type EpgProgramme, type PackedGuide } from './xmltv';
import { buildNameIndex, type NameIndex } from './names';

export type { EpgProgramme } from './xmltv';

export interface EpgData {
  programmes: Map<string, EpgProgramme[]>;
  channelNames: Map<string, string>;
  nameIndex: NameIndex;
  fetchedAt: number;
  offsetMin: number;
  offsetIsAuto: boolean;
}

export type EpgSourceKind = 'override' | 'custom-sources' | 'm3u-header' | 'panel-xmltv' | 'xtream-default' | 'additional';

export interface EpgSource {
  url: string;
  source: EpgSourceKind;
  kind: 'primary' | 'additional';
}

export interface EpgSourceStatus {
  url: string;
  source: EpgSourceKind;
  kind: 'primary' | 'additional';
  status: 'ok' | 'error';
  count?: number;
  cached?: boolean;
  error?: string;
}

interface Validators {
  lastModified: string | null;
  etag: string | null;
}

// A source's parsed guide is stored as the worker packed it: its few large parts are
// written and read back far faster than an object per programme.
type ParsedRecord = PackedGuide;

export const EPG_SOURCE_STATUS_EVENT = 'nk:epg-source-status';
export const EPG_LOADED_EVENT = 'nk:epg-loaded';
export const EPG_OFFSET_CHANGED_EVENT = 'nk:epg-offset-changed';
export const PARSED_PREFIX = 'epg_parsed:';
export const PARSED_TTL_MS = 14_400_000;
export const MEMORY_TTL_MS = 3_600_000;
export const FETCH_TIMEOUT_MS = 90_000;
// Far above any real guide (the largest seen are a few hundred megabytes of XML); past these a
// download or a gzip bomb ends with an error instead of exhausting the page's memory.
export const MAX_DOWNLOAD_BYTES = 256 * 1_048_576;
export const MAX_INFLATED_BYTES = 1_024 * 1_048_576;
let downloadCap = MAX_DOWNLOAD_BYTES;
let inflatedCap = MAX_INFLATED_BYTES;

const offsetKey = (id: string) => `nk_epg_offset:${id}`;
const inferredKey = (id: string) => `nk_epg_offset_inferred:${id}`;
const httpKey = (id: string) => `nk_epg_http:${id}`;
export const m3uEpgKey = (id: string) => `nk_m3u_epg:${id}`;
export const HAS_DATA_KEY = 'nk_epg_has_data';

const records = new Map<string, EpgData>();
const loading = new Map<string, Promise<EpgData | null>>();
let generation = 0;

// ---------------------------------------------------------------- small pieces

/** 32-bit FNV-1a over the UTF-16 code units, as 8 lowercase hex digits. */
export function fnv1aHex(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return (h >>> 0).toString(16).padStart(8, '0');
}

function dispatch(name: string, detail: unknown): void {
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent(name, { detail }));
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '') || 'Unknown error';

export { isPanelEntry };

// ---------------------------------------------------------------- offset

export function epgOffsetSetting(playlistId: string): 'auto' | number {
  if (!playlistId) return 'auto';
  const raw = readKey(offsetKey(playlistId));
  if (raw === null || raw === 'auto') return 'auto';
  const n = Number(raw);
  return raw.trim() !== '' && Number.isFinite(n) ? n : 'auto';
}

export function setEpgOffsetSetting(playlistId: string, value: 'auto' | number): void {
  if (!playlistId) return;
  keepKey(offsetKey(playlistId), value === 'auto' ? null : String(value));
  records.delete(playlistId);
  dispatch(EPG_OFFSET_CHANGED_EVENT, { playlistId, value });
}

function airsAt(list: EpgProgramme[], t: number): boolean {
  let lo = 0;
  let hi = list.length - 1;
  let at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].start <= t) {
      at = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return at >= 0 && list[at].stop > t;
}

/**
 * The shift, in minutes, that puts most sampled channels on air now. A previous inference is
 * kept unless another candidate beats it by two channels, so the guide does not flip between
 * neighbours as programmes change.
 */
export function inferEpgOffset(programmes: Map<string, EpgProgramme[]>, now: number, previous: number | null): number {
  const sample: EpgProgramme[][] = [];
  for (const list of programmes.values()) {
    if (list.length === 0) continue;
    sample.push(list);
    if (sample.length === 50) break;
  }
  if (sample.length === 0) return 0;
  let best = 0;
  let bestCount = -1;
  let previousCount: number | null = null;
  for (let offset = -720; offset <= 840; offset += 30) {
    const t = now - offset * 60_000;
    let count = 0;
    for (const list of sample) if (airsAt(list, t)) count++;
    if (count > bestCount || (count === bestCount && Math.abs(offset) < Math.abs(best))) {
      best = offset;
      bestCount = count;
    }
    if (previous === offset) previousCount = count;
  }
  if (previous === null || best === previous) return best;
  if (previousCount === null) return bestCount >= 1 ? best : previous;
  return bestCount - previousCount >= 2 ? best : previous;
}

// ---------------------------------------------------------------- now and next

export function currentAndNext(
  programmes: Map<string, EpgProgramme[]> | null | undefined,
  channelId: string,
  now: number = Date.now(),
): { current: EpgProgramme | null; next: EpgProgramme | null } {
  const list = programmes?.get(String(channelId ?? '').toLowerCase());
  if (!list || list.length === 0) return { current: null, next: null };
  let lo = 0;
  let hi = list.length - 1;
  let at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].start <= now) {
      at = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  const current = at >= 0 && list[at].stop > now ? list[at] : null;
  return { current, next: list[at + 1] ?? null };
}

export function guideToSourceTime(playlistId: string, ms: number): number {
  const offset = records.get(playlistId)?.offsetMin ?? 0;
  return offset ? ms - offset * 60_000 : ms;
}

export function sourceToGuideTime(playlistId: string, ms: number): number {
  const offset = records.get(playlistId)?.offsetMin ?? 0;
  return offset ? ms + offset * 60_000 : ms;
}

// ---------------------------------------------------------------- sources

async function findEntry(playlistId: string): Promise<PlaylistEntry | null> {
  try {
    return (await getEntries()).find((e) => e._id === playlistId) ?? null;
  } catch {
    return null;
  }
}

function guideQuery(creds: Pick<XtreamCreds, 'user' | 'pass'>): string {
  return `?username=${encodeURIComponent(creds.user ?? '')}&password=${encodeURIComponent(creds.pass ?? '')}`;
}

function xtreamDefault(creds: XtreamCreds): string {
  if (!creds.host) return '';
  return `${stripTrailingSlashes(fmtBase(creds.host, creds.port))}${endpoint('nkEpg')}${guideQuery(creds)}`;
}

export async function epgSourcesFor(creds: XtreamCreds, playlistId: string): Promise<EpgSource[]> {
  const entry = await findEntry(playlistId);
  const header = (readKey(m3uEpgKey(playlistId)) ?? '').trim();
  const out: EpgSource[] = [];
  const seen = new Set<string>();
  const add = (url: unknown, source: EpgSourceKind) => {
    const u = typeof url === 'string' ? url.trim() : '';
    if (!u || seen.has(u)) return;
    seen.add(u);
    out.push({ url: u, source, kind: source === 'additional' ? 'additional' : 'primary' });
  };
  const own = typeof entry?.epgUrl === 'string' ? entry.epgUrl.trim() : '';
  if (own) add(own, 'override');
  else if (!entry?.disableProviderEpg) {
    if (entry?.type === 'custom') {
      // Composed playlists cannot be added in this build; they bring no member guides.
    } else if (isLikelyM3USource(creds.host, creds.user, creds.pass)) {
      add(header, 'm3u-header');
    } else if (isPanelEntry(entry)) {
      add(`${PANEL_SERVER_URL}${endpoint('api')}${endpoint('nkEpg')}${guideQuery(creds)}`, 'panel-xmltv');
    } else if (creds.host) {
      add(xtreamDefault(creds), 'xtream-default');
    }
  }
  for (const u of Array.isArray(entry?.additionalEpgUrls) ? entry!.additionalEpgUrls : []) add(u, 'additional');
  return out;
}

// ---------------------------------------------------------------- fetching

// The body stays bytes: the guide worker decodes it, off the page.
type FetchResult = { notModified: true } | { notModified: false; bytes: Uint8Array; lastModified: string | null; etag: string | null };

async function readCapped(stream: ReadableStream<Uint8Array> | null, cap: number, what: string): Promise<Uint8Array> {
  if (!stream) return new Uint8Array(0);
  const reader = stream.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > cap) {
      void reader.cancel().catch(() => {});
      throw new Error(`${what} larger than ${Math.round(cap / 1_048_576)} MB, refused`);
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

function looksGzip(bytes: Uint8Array, url: string, headers: Headers): boolean {
  if (bytes.length >= 2 && bytes[0] === 31 && bytes[1] === 139) return true;
  const path = url.toLowerCase().split('?')[0];
  if (path.endsWith('.gz') || path.endsWith('.gzip')) return true;
  if (/application\/(x-)?gzip|application\/x-gunzip/i.test(headers.get('content-type') ?? '')) return true;
  return /filename\*?=["']?[^;"']*\.gz["']?(;|$)/i.test(headers.get('content-disposition') ?? '');
}

export async function fetchEpgSource(url: string, validators: Validators | null): Promise<FetchResult> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('EPG request timed out', 'TimeoutError')), FETCH_TIMEOUT_MS);
  try {
    const headers: Record<string, string> = {};
    if (validators?.lastModified) headers['If-Modified-Since'] = validators.lastModified;
    if (validators?.etag) headers['If-None-Match'] = validators.etag;
    const res = await providerFetch(url, { signal: controller.signal, headers });
    if (res.status === 304) return { notModified: true };
    if (res.status < 200 || res.status > 299) throw new HttpStatusError(res.status, `EPG ${res.status} ${res.statusText}`);
    let bytes = await readCapped(res.body, downloadCap, 'EPG download');
    if (looksGzip(bytes, url, res.headers)) {
      if (typeof DecompressionStream === 'undefined') {
        throw new Error("This browser/WebView can't decompress gzipped EPG payloads. Try a provider that serves plain XML.");
      }
      const inflated = new Blob([bytes as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream('gzip'));
      bytes = await readCapped(inflated, inflatedCap, 'Decompressed EPG');
    }
    return {
      notModified: false,
      bytes,
      lastModified: res.headers.get('last-modified'),
      etag: res.headers.get('etag'),
    };
  } finally {
    clearTimeout(timer);
  }
}

// ---------------------------------------------------------------- one source

interface SourceGuide {
  programmes: Map<string, EpgProgramme[]>;
  channelNames: Map<string, string>;
  hasExplicitTimezones: boolean;
  count: number;
  cached: boolean;
}

function fromRecord(r: ParsedRecord): SourceGuide {
  // Unpacked anew each time: the offset shift must never reach the cached copy.
  const { programmes, channelNames, hasExplicitTimezones } = unpackGuide(r);
  return { programmes, channelNames, hasExplicitTimezones: !!hasExplicitTimezones, count: r.times.length / 2, cached: true };
}

function usable(r: unknown): r is ParsedRecord {
  return isPackedGuide(r) && r.channels.length > 0;
}

// What a UTF-8 decoder makes nothing of: no bytes, or only the byte order mark.
const isEmptyText = (b: Uint8Array) => b.length === 0 || (b.length === 3 && b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf);

async function loadEpgSource(
  playlistId: string,
  source: EpgSource,
  validators: Record<string, Validators>,
  force: boolean,
): Promise<SourceGuide> {
  const hash = fnv1aHex(source.url);
  const kind = PARSED_PREFIX + hash;
  await hydrate(playlistId, kind).catch(() => {});
  const cached = getCachedRaw<ParsedRecord>(playlistId, kind);
  if (!force && cached && !cached.stale && usable(cached.data)) return fromRecord(cached.data);

  const fetchOnce = (v: Validators | null) => withRetry(() => fetchEpgSource(source.url, v));
  // The steps of a download, by the source's kind (its address can hold the account's
  // password): a guide that never arrives shows where it waited.
  logger.info(`[nk:epg-data] downloading the ${source.source} guide${force ? ' (refresh)' : ''}`);
  let answer = await fetchOnce(validators[hash] ?? null);
  if (answer.notModified) {
    if (cached && usable(cached.data)) return fromRecord(cached.data);
    delete validators[hash];
    answer = await fetchOnce(null);
  }
  if (answer.notModified || isEmptyText(answer.bytes)) throw new Error('304 with no cached body and no fresh payload');
  logger.info(`[nk:epg-data] the ${source.source} guide arrived (${answer.bytes.length} bytes), parsing`);
  const record: ParsedRecord = await readXmltvInWorker(answer.bytes);
  try {
    await setCached(playlistId, kind, record, PARSED_TTL_MS);
  } catch (e) {
    logger.warn('[nk:epg-data] EPG cache write failed:', e);
  }
  validators[hash] = { lastModified: answer.lastModified ?? null, etag: answer.etag ?? null };
  // The stored record keeps its own copies; the caller shifts these.
  return fromRecord(record);
}

function readValidators(playlistId: string): Record<string, Validators> {
  const raw = readKey(httpKey(playlistId));
  if (!raw) return {};
  try {
    const v = JSON.parse(raw);
    if (!v || typeof v !== 'object' || Array.isArray(v) || 'lastModified' in v || 'etag' in v) return {};
    return v as Record<string, Validators>;
  } catch {
    return {};
  }
}

// ---------------------------------------------------------------- a playlist's guide

export function getEpgData(playlistId: string): EpgData | null {
  return records.get(playlistId) ?? null;
}
offerEpgLookup(getEpgData);

export async function loadEpg(playlistId: string, creds: XtreamCreds | null | undefined, options: { force?: boolean } = {}): Promise<EpgData | null> {
  if (!playlistId || !creds?.host) return null;
  const force = !!options.force;
  if (!force) {
    const kept = records.get(playlistId);
    if (kept && Date.now() - kept.fetchedAt < MEMORY_TTL_MS) return kept;
    const running = loading.get(playlistId);
    if (running) return running;
  }
  const started = generation;
  const job = buildGuide(playlistId, creds, force, started).catch((e) => {
    logger.warn('[nk:epg-data] load failed:', e);
    return null;
  });
  loading.set(playlistId, job);
  try {
    return await job;
  } finally {
    if (loading.get(playlistId) === job) loading.delete(playlistId);
  }
}

async function buildGuide(playlistId: string, creds: XtreamCreds, force: boolean, started: number): Promise<EpgData | null> {
  const sources = await epgSourcesFor(creds, playlistId);
  if (sources.length === 0) {
    dispatch(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: [] });
    return null;
  }
  const validators = readValidators(playlistId);
  const settled = await Promise.allSettled(sources.map((s) => loadEpgSource(playlistId, s, validators, force)));
  const statuses: EpgSourceStatus[] = [];
  const guides: SourceGuide[] = [];
  let explicit = false;
  settled.forEach((r, i) => {
    const s = sources[i];
    if (r.status === 'fulfilled') {
      guides.push(r.value);
      explicit ||= r.value.hasExplicitTimezones;
      statuses.push({ ...s, status: 'ok', count: r.value.count, cached: r.value.cached });
    } else {
      const message = messageOf(r.reason);
      logger.warn(`[nk:epg-data] source failed (${s.source}):`, message);
      statuses.push({ ...s, status: 'error', error: message });
    }
  });
  keepKey(httpKey(playlistId), Object.keys(validators).length ? JSON.stringify(validators) : null);
  dispatch(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: statuses });
  if (guides.length === 0) return null;

  const programmes = new Map<string, EpgProgramme[]>();
  const channelNames = new Map<string, string>();
  for (const g of guides) {
    for (const [id, list] of g.programmes) if (!programmes.has(id)) programmes.set(id, list);
    for (const [id, name] of g.channelNames) if (name && !channelNames.has(id)) channelNames.set(id, name);
  }
  if (programmes.size === 0) return null;

  const setting = epgOffsetSetting(playlistId);
  let offsetMin = 0;
  if (setting === 'auto') {
    if (!explicit) {
      const prevRaw = readKey(inferredKey(playlistId));
      const prev = prevRaw !== null && prevRaw.trim() !== '' && Number.isFinite(Number(prevRaw)) ? Number(prevRaw) : null;
      offsetMin = inferEpgOffset(programmes, Date.now(), prev);
      keepKey(inferredKey(playlistId), String(offsetMin));
    }
  } else offsetMin = Number.isFinite(setting) ? setting : 0;

  if (offsetMin) {
    const shift = offsetMin * 60_000;
    for (const list of programmes.values()) {
      for (const p of list) {
        p.start += shift;
        p.stop += shift;
      }
    }
  }
  const data: EpgData = {
    programmes,
    channelNames,
    nameIndex: buildNameIndex(channelNames),
    fetchedAt: Date.now(),
    offsetMin,
    offsetIsAuto: setting === 'auto',
  };
  // A cache clear during the load must not see this older result come back.
  if (started !== generation) return data;
  records.set(playlistId, data);
  // The rail shows its guide links once any guide has loaded (the page head reads the key).
  keepKey(HAS_DATA_KEY, '1');
  if (typeof document !== 'undefined') document.documentElement.removeAttribute('data-epg-empty');
  dispatch(EPG_LOADED_EVENT, { playlistId, offsetMin, offsetIsAuto: data.offsetIsAuto });
  return data;
}

export async function clearEpgCache(playlistId: string): Promise<void> {
  generation++;
  records.delete(playlistId);
  loading.delete(playlistId);
  keepKey(httpKey(playlistId), null);
  await invalidatePrefix(playlistId, PARSED_PREFIX).catch(() => {});
}

if (typeof document !== 'undefined') {
  document.addEventListener('nk:active-changed', (event) => {
    const id = String(((event as CustomEvent).detail as { _id?: unknown } | null)?._id ?? '');
    for (const key of [...records.keys()]) if (key !== id) records.delete(key);
  });
}

/** Forgets every guide of the page (tests). */
export function resetGuideDataForTests(caps: { download?: number; inflated?: number } = {}): void {
  downloadCap = caps.download ?? MAX_DOWNLOAD_BYTES;
  inflatedCap = caps.inflated ?? MAX_INFLATED_BYTES;
  records.clear();
  loading.clear();
  generation++;
}
