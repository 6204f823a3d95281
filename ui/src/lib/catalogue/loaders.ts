/**
 * The three loaders every screen gets a playlist's rows from: the cached rows when fresh,
 * else the provider's lists (Xtream player API or an M3U address) turned into rows, stored
 * in the cache and answered.
 */
import { emit, foldSearchText, buildLiveStreamUrl } from '../base/index';
import { isDesktopShell } from '../desktop/index';
import { t } from '../i18n/index';
import { logger } from '../shell/index';
import { sameServer } from './addresses';
import { cachedFetch } from './cache';
import { isHlsManifestText, parseM3U, parseM3UInSlices, type M3uEntry } from './m3u';
import { Slicer } from './slices';
import { collectSourceEntryIds, loadCustomDoc, readLocalM3UContent, resolveCustomChannels, type CustomPlaylistDoc, type SourcePool } from './local';
import { innerSteps } from './inner';
import { adoptXtreamRefill, PANEL_CATALOG_TTL_MS } from './panel-sync';
import { entryToCreds, getEntries, PANEL_SERVER_URL } from './playlists';
import { xtreamApiFetch } from './provider';
import { SignInMissingError, HttpStatusError, providerFetch, streamingPieces, streamingText, withRetry } from '../net/index';
import { isCustomHost, isLikelyM3USource, isLocalM3UHost, toCategoryMap, toLiveChannelRows, toSeriesRows, toVodRows } from './rows';
import type { LiveChannelRow, PlaylistEntry, SeriesRow, StreamHeaders, VodRow, XtreamCreds } from './types';

export const CHANNELS_TTL_MS = 86_400_000;
export const VOD_TTL_MS = 86_400_000;
export const SERIES_TTL_MS = 86_400_000;
import { CATALOG_WARMED_EVENT, CATALOG_WARMING_BYTES_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT } from './warmup-events';

export { CATALOG_WARMED_EVENT, CATALOG_WARMING_BYTES_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT, PANEL_CATALOG_TTL_MS };

export interface LoadOptions {
  force?: boolean;
}

type Kind = 'live' | 'vod' | 'series';

/** The operator's own catalogue is kept 30 days; any other, the kind's time to live. */
export function catalogTtlFor(creds: Pick<XtreamCreds, 'host'>, kindTtl: number): number {
  return PANEL_SERVER_URL && sameServer(creds.host, PANEL_SERVER_URL) ? PANEL_CATALOG_TTL_MS : kindTtl;
}

/** Progress of one load as at most one document event per display frame. */
export function bytesReporter(playlistId: string, kind: Kind): (bytes: number, total: number) => void {
  let latest: [number, number] | null = null;
  let queued = false;
  const frame =
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn: () => void) => setTimeout(fn, 16);
  const flush = () => {
    queued = false;
    if (!latest) return;
    const [bytes, total] = latest;
    latest = null;
    try {
      emit(CATALOG_WARMING_BYTES_EVENT, { playlistId, kind, bytes, total });
    } catch {
      // Progress is decoration.
    }
  };
  return (bytes, total) => {
    latest = [bytes, total];
    if (queued) return;
    queued = true;
    frame(flush);
  };
}

function listOf(answer: unknown, ...members: string[]): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (answer && typeof answer === 'object') {
    for (const m of members) {
      const v = (answer as Record<string, unknown>)[m];
      if (Array.isArray(v)) return v;
    }
  }
  return [];
}

async function categoriesOf(res: Response, kind: Kind): Promise<Map<string, string>> {
  if (!res.ok) throw new HttpStatusError(res.status, `${kind}_categories ${res.status}`);
  try {
    return toCategoryMap(JSON.parse(await res.text()));
  } catch (e) {
    logger.warn(`[nk:catalog] ${kind} categories parse failed:`, e);
    return new Map();
  }
}

/** How much of a refusing M3U server's answer the error keeps. */
const M3U_ERROR_BODY_CHARS = 200;
const directStreamName = () => t('stream.directStream') || 'Live stream';
const uncategorisedName = () => t('stream.uncategorized') || 'Uncategorized';

/** The live rows of an M3U text (see m3uPlaylistRows). */
export function m3uToChannelList(...args: Parameters<typeof m3uPlaylistRows>): LiveChannelRow[] {
  return m3uPlaylistRows(...args).rows;
}

/** What an entry of a playlist tells about its stream beyond the playlist's text. */
export interface M3uSourceOptions {
  headers?: StreamHeaders | null;
  logo?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}

/** The one row of an address whose answer is a stream's own manifest, not a playlist. */
function directStreamRow(source: string, o: M3uSourceOptions): LiveChannelRow {
  const uncategorised = uncategorisedName();
  const name = directStreamName();
  return {
    id: 1,
    name,
    category: uncategorised,
    logo: o.logo || null,
    norm: foldSearchText(`${name} ${uncategorised}`),
    url: source,
    isRadio: false,
    catchup: null,
    catchupDays: null,
    catchupSource: null,
    catchupCorrection: null,
    userAgent: o.headers?.userAgent ?? null,
    referer: o.headers?.referer ?? null,
    manifestType: o.manifestType === 'mpd' ? 'mpd' : null,
    drmScheme: o.drmScheme ?? null,
    licenseKey: o.licenseKey ?? null,
  };
}

const isWebAddress = (source: string): boolean => /^https?:\/\//i.test(source);

/** The row of a parsed entry, or null for one the list leaves out (no address or no name). */
function entryRow(e: M3uEntry, id: number, uncategorised: string): LiveChannelRow | null {
  if (!e.url || !e.name) return null;
  const category = e.category || uncategorised;
  const row: LiveChannelRow = {
    id,
    name: e.name,
    category,
    logo: e.logo,
    norm: foldSearchText(`${e.name} ${category} ${e.tvgId ?? ''}`),
    url: e.url,
    isRadio: !!e.isRadio,
    catchup: e.catchup ?? null,
    catchupDays: e.catchupDays ?? null,
    catchupSource: e.catchupSource ?? null,
    catchupCorrection: e.catchupCorrection ?? null,
    userAgent: e.userAgent ?? null,
    referer: e.referer ?? null,
    manifestType: e.manifestType ?? null,
    drmScheme: e.drmScheme ?? null,
    licenseKey: e.licenseKey ?? null,
  };
  if (e.tvgId) row.tvgId = e.tvgId;
  if (e.chno !== null && e.chno !== undefined) row.chno = e.chno;
  return row;
}

/**
 * The rows of an M3U text and the guide address its header names ("" for none), from one
 * parse: a playlist of a million entries takes seconds to read, so it is read once.
 */
export function m3uPlaylistRows(
  text: string,
  source: string,
  headers: StreamHeaders | null = null,
  logo: string | null = null,
  manifestType: string | null = null,
  drmScheme: string | null = null,
  licenseKey: string | null = null,
): { rows: LiveChannelRow[]; epgUrl: string } {
  if (isWebAddress(source) && (isHlsManifestText(text) || manifestType === 'mpd')) {
    // A stream's own manifest, not a playlist: it names no guide.
    return { rows: [directStreamRow(source, { headers, logo, manifestType, drmScheme, licenseKey })], epgUrl: '' };
  }
  const uncategorised = uncategorisedName();
  const rows: LiveChannelRow[] = [];
  const { entries, epgUrl } = parseM3U(text);
  for (const e of entries) {
    const row = entryRow(e, rows.length + 1, uncategorised);
    if (row) rows.push(row);
  }
  return { rows, epgUrl };
}

/** Whether text that comes in pieces holds a stream manifest's tag line, as in one text. */
async function manifestInPieces(pieces: readonly string[], slices: Slicer): Promise<boolean> {
  // The start of the line the last piece ended in: a tag cut in two is found whole.
  let carry = '';
  for (const piece of pieces) {
    const text = carry + piece;
    if (isHlsManifestText(text)) return true;
    carry = text.slice(text.lastIndexOf('\n') + 1);
    if (slices.due) await slices.next();
  }
  return false;
}

/**
 * What m3uPlaylistRows gives, in slices that leave the page its turn between them, from
 * the text or the pieces it came in (see parseM3UInSlices).
 */
export async function m3uPlaylistRowsInSlices(
  text: string | readonly string[],
  source: string,
  o: M3uSourceOptions = {},
  slices: Slicer = new Slicer(),
): Promise<{ rows: LiveChannelRow[]; epgUrl: string }> {
  const pieces = typeof text === 'string' ? [text] : text;
  if (isWebAddress(source) && (o.manifestType === 'mpd' || (await manifestInPieces(pieces, slices)))) {
    return { rows: [directStreamRow(source, o)], epgUrl: '' };
  }
  const uncategorised = uncategorisedName();
  const { entries, epgUrl } = await parseM3UInSlices(pieces, slices);
  const rows: LiveChannelRow[] = [];
  for (let i = 0; i < entries.length; i++) {
    const row = entryRow(entries[i], rows.length + 1, uncategorised);
    if (row) rows.push(row);
    // Asked every so many rows: reading the clock costs more than a row.
    if ((i & 255) === 255 && slices.due) await slices.next();
  }
  return { rows, epgUrl };
}

/** What the playlist's entry tells of its streams. */
export function m3uSourceOptions(entry: PlaylistEntry | null | undefined): M3uSourceOptions {
  return {
    headers: entry?.streamHeaders ?? null,
    logo: entry?.logo ?? null,
    manifestType: entry?.manifestType ?? null,
    drmScheme: entry?.drmScheme ?? null,
    licenseKey: entry?.licenseKey ?? null,
  };
}

/** Keeps the guide address an M3U playlist's header names, for the guide to find. */
export function rememberM3uEpg(playlistId: string, epgUrl: string, logTag = '[nk:catalog]'): void {
  if (!epgUrl) return;
  try {
    localStorage.setItem(`nk_m3u_epg:${playlistId}`, epgUrl);
  } catch (e) {
    logger.warn(`${logTag} failed to persist x-tvg-url:`, e);
  }
}

/** The live rows of every playlist a composed playlist draws on, by playlist id. */
export async function buildCustomSourcePools(doc: CustomPlaylistDoc, options: LoadOptions = {}): Promise<Map<string, SourcePool>> {
  const ids = collectSourceEntryIds(doc);
  const entries = await getEntries();
  const pools = new Map<string, SourcePool>();
  await Promise.all(
    ids.map(async (id) => {
      const entry = entries.find((e) => e._id === id);
      if (!entry || entry.type === 'custom') return;
      try {
        const channels = await ensureLive(entryToCreds(entry), id, options);
        if (entry.type === 'xtream') {
          pools.set(id, {
            kind: 'xtream',
            channels,
            buildUrl: (streamId) => {
              const now = entries.find((e) => e._id === id) ?? entry;
              const c = entryToCreds(now);
              return buildLiveStreamUrl(c, streamId, c.liveContainer);
            },
          });
        } else {
          pools.set(id, { kind: 'm3u', channels });
        }
      } catch (e) {
        logger.warn('[nk:catalog] custom playlist source hydration failed:', id, e instanceof Error ? e.message : String(e));
      }
    }),
  );
  return pools;
}

async function loadM3u(creds: XtreamCreds, playlistId: string, options: LoadOptions): Promise<LiveChannelRow[]> {
  const host = creds.host;
  if (isCustomHost(host)) {
    const doc = await loadCustomDoc(playlistId);
    return resolveCustomChannels(doc, await buildCustomSourcePools(doc, options));
  }
  let text: string | string[];
  if (isLocalM3UHost(host)) {
    text = await readLocalM3UContent(host);
    bytesReporter(playlistId, 'live')(text.length, text.length);
  } else {
    const res = await providerFetch(host);
    // The server's own words say more than the status (a message of its panel, a block page).
    if (!res.ok) throw new HttpStatusError(res.status, `M3U ${res.status}: ${(await res.text().catch(() => '')).slice(0, M3U_ERROR_BODY_CHARS)}`);
    text = await streamingPieces(res, bytesReporter(playlistId, 'live'));
  }
  const entry = (await getEntries()).find((e) => e._id === playlistId);
  const { rows, epgUrl } = await m3uPlaylistRowsInSlices(text, host, m3uSourceOptions(entry));
  rememberM3uEpg(playlistId, epgUrl);
  return rows;
}

interface XtreamKind<R> {
  kind: Kind;
  categories: string;
  streams: string;
  streamsError: string;
  members: string[];
  rows: (list: unknown[], map: Map<string, string>) => R[];
}

async function loadXtream<R>(spec: XtreamKind<R>, playlistId: string, entryId?: string): Promise<R[]> {
  const opts = entryId ? { entryId } : {};
  const categories = await categoriesOf(await xtreamApiFetch(spec.categories, {}, opts), spec.kind);
  const res = await xtreamApiFetch(spec.streams, {}, opts);
  const text = await streamingText(res, bytesReporter(playlistId, spec.kind));
  if (!res.ok) throw new HttpStatusError(res.status, `${spec.streamsError} ${res.status}`);
  const answer = JSON.parse(text) as unknown;
  return spec.rows(listOf(answer, ...spec.members), categories);
}

const LIVE: XtreamKind<LiveChannelRow> = {
  kind: 'live',
  categories: 'get_live_categories',
  streams: 'get_live_streams',
  streamsError: 'live_streams',
  members: ['streams', 'results'],
  rows: toLiveChannelRows,
};
const VOD: XtreamKind<VodRow> = {
  kind: 'vod',
  categories: 'get_vod_categories',
  streams: 'get_vod_streams',
  streamsError: 'vod_streams',
  members: ['movies', 'results'],
  rows: toVodRows,
};
const SERIES: XtreamKind<SeriesRow> = {
  kind: 'series',
  categories: 'get_series_categories',
  streams: 'get_series',
  streamsError: 'series',
  members: ['series', 'results'],
  rows: toSeriesRows,
};

/**
 * A backend job warming the same kind of this playlist is waited for first: its rows land in
 * the cache, and the same list is not downloaded twice.
 */
async function afterNativeJob(playlistId: string, cacheKind: string): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await (await innerSteps()).awaitNativeKind(playlistId, cacheKind);
  } catch {
    // No job to wait for: the loader fetches itself.
  }
}

/**
 * Without its user and password the operator's server would be read as a playlist address and
 * its root fetched (channels), or give an empty library (films, series) that looks like a
 * catalogue: the account is refused instead, and the screens offer to sign in again.
 */
export function refuseUnkeptSignIn(creds: Pick<XtreamCreds, 'host' | 'user' | 'pass'>): void {
  if (sameServer(creds.host, PANEL_SERVER_URL) && (!creds.user || !creds.pass)) throw new SignInMissingError();
}

export async function ensureLive(creds: XtreamCreds, playlistId: string, options: LoadOptions = {}): Promise<LiveChannelRow[]> {
  refuseUnkeptSignIn(creds);
  const m3u = isLikelyM3USource(creds.host, creds.user, creds.pass);
  await afterNativeJob(playlistId, m3u ? 'm3u' : 'live');
  const fetcher = () => (m3u ? loadM3u(creds, playlistId, options) : loadXtream(LIVE, playlistId, playlistId));
  const result = await cachedFetch(playlistId, m3u ? 'm3u' : 'live', catalogTtlFor(creds, CHANNELS_TTL_MS), () => withRetry(fetcher), options);
  return (result.data as LiveChannelRow[] | null) ?? [];
}

async function ensureTitles<R>(spec: XtreamKind<R>, ttl: number, creds: XtreamCreds, playlistId: string, options: LoadOptions): Promise<R[]> {
  refuseUnkeptSignIn(creds);
  if (!creds.user || !creds.pass) return [];
  await afterNativeJob(playlistId, spec.kind);
  // Film and series requests name no entry: they go to the active one.
  const operator = catalogTtlFor(creds, ttl) === PANEL_CATALOG_TTL_MS;
  const fetcher = async () => {
    const rows = await loadXtream(spec, playlistId);
    if (!operator || spec.kind === 'live') return rows;
    // A plain reload of the operator's catalogue keeps what its delta sync added.
    return adoptXtreamRefill(playlistId, spec.kind, rows as unknown as VodRow[]) as unknown as R[];
  };
  const result = await cachedFetch(playlistId, spec.kind, catalogTtlFor(creds, ttl), () => withRetry(fetcher), options);
  return (result.data as R[] | null) ?? [];
}

export function ensureVod(creds: XtreamCreds, playlistId: string, options: LoadOptions = {}): Promise<VodRow[]> {
  return ensureTitles(VOD, VOD_TTL_MS, creds, playlistId, options);
}

export function ensureSeries(creds: XtreamCreds, playlistId: string, options: LoadOptions = {}): Promise<SeriesRow[]> {
  return ensureTitles(SERIES, SERIES_TTL_MS, creds, playlistId, options);
}
