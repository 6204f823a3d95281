/**
 * Keeps the active playlist's catalogue warm, by the first road that applies: the operator's
 * delta sync for the operator's own playlist, the backend's download job inside the desktop
 * program, else the three loaders together (sharing their loads with any screen asking at the
 * same time). Whatever the road, the page is told through four document events what the
 * warming indicator shows.
 */
import { isDesktopShell } from '../desktop/index';
import { ensurePlaybackToken } from '../operator/index';
import { logger } from '../shell/index';
import { ensureUserInfo } from './account';
import { getCachedRaw, hydrate, invalidateCustomDependents, rowsForViewer } from './cache';
import {
  CATALOG_WARMED_EVENT, CATALOG_WARMING_BYTES_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT,
  ensureLive, ensureSeries, ensureVod,
} from './loaders';
import { tell } from './warmup-events';
import { isPanelEntry, syncPanelCatalog } from './panel-sync';
import { getActiveEntry, getEntries, loadCreds } from './playlists';
import { isLikelyM3USource } from './rows';
import type { LiveChannelRow, SeriesRow, VodRow } from './types';

export { CATALOG_WARMED_EVENT, CATALOG_WARMING_START_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_BYTES_EVENT };

const KINDS = ['live', 'vod', 'series'] as const;
type Kind = (typeof KINDS)[number];
const DEDUP_HOLD_MS = 1_500;

export interface WarmupResult {
  live: LiveChannelRow[];
  vod: VodRow[];
  series: SeriesRow[];
  errors: Record<string, string>;
}

const empty = (errors: Record<string, string>): WarmupResult => ({ live: [], vod: [], series: [], errors });
const inFlight = new Map<string, Promise<WarmupResult>>();


type NativeDriver = typeof import('./warmup-native');
// Loaded on first use: pages outside the desktop program never need it.
const nativeDriver = (): Promise<NativeDriver> => import('./warmup-native');

async function warm(playlistId: string, force: boolean): Promise<WarmupResult> {
  const entry = (await getEntries()).find((e) => e._id === playlistId);
  if (isPanelEntry(entry)) {
    void ensurePlaybackToken().catch(() => {});
    let synced: Awaited<ReturnType<typeof syncPanelCatalog>> = null;
    try {
      synced = await syncPanelCatalog(playlistId);
    } catch (e) {
      logger.warn('[nk:catalog] panel delta failed, falling back:', e);
    }
    if (synced) {
      if (synced.changed || force) tell(CATALOG_WARMED_EVENT, { playlistId, errors: {} });
      return {
        live: rowsForViewer('live', synced.live),
        vod: rowsForViewer('vod', synced.vod),
        series: rowsForViewer('series', synced.series),
        errors: {},
      };
    }
  }
  if (isDesktopShell()) {
    try {
      const result = await (await nativeDriver()).warmupActiveNative(playlistId, { force });
      if (result) return result;
    } catch (e) {
      logger.warn('[nk:catalog] native warmup failed, using JS path:', e);
    }
  }
  return warmByLoaders(playlistId, force);
}

async function warmByLoaders(playlistId: string, force: boolean): Promise<WarmupResult> {
  const creds = await loadCreds();
  const m3u = isLikelyM3USource(creds.host, creds.user, creds.pass);
  const cacheKinds: Record<Kind, string> = { live: m3u ? 'm3u' : 'live', vod: 'vod', series: 'series' };
  await Promise.all(KINDS.map((k) => hydrate(playlistId, cacheKinds[k])));
  const allHot = !force && KINDS.every((k) => Array.isArray(getCachedRaw(playlistId, cacheKinds[k])?.data));
  if (!allHot) tell(CATALOG_WARMING_START_EVENT, { playlistId, kinds: [...KINDS] });

  const errors: Record<string, string> = {};
  const loaders: Record<Kind, () => Promise<unknown[]>> = {
    live: () => ensureLive(creds, playlistId, { force }),
    vod: () => ensureVod(creds, playlistId, { force }),
    series: () => ensureSeries(creds, playlistId, { force }),
  };
  void ensureUserInfo(creds, playlistId, { force }).catch(() => {});
  const lists = await Promise.all(
    KINDS.map(async (kind) => {
      try {
        const rows = await loaders[kind]();
        if (!allHot) tell(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, status: 'done', count: rows.length });
        return rows;
      } catch (e) {
        const message = e instanceof Error ? e.message : String(e);
        errors[kind] = message;
        logger.warn(`[nk:catalog] ${kind} warmup failed:`, message);
        if (!allHot) tell(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, status: 'error', error: message });
        return [];
      }
    }),
  );
  if (force) await invalidateCustomDependents(playlistId);
  tell(CATALOG_WARMED_EVENT, { playlistId, errors });
  return { live: lists[0] as LiveChannelRow[], vod: lists[1] as VodRow[], series: lists[2] as SeriesRow[], errors };
}

export async function warmupActive(playlistId?: string, options: { force?: boolean } = {}): Promise<WarmupResult> {
  let hasHost = false;
  try {
    hasHost = !!(await loadCreds()).host;
  } catch (e) {
    logger.warn('[nk:catalog] warmup loadCreds failed:', e);
  }
  if (!hasHost) return empty({ creds: 'no creds' });
  const id = playlistId || (await getActiveEntry())?._id || '';
  if (!id) return empty({ playlist: 'no active' });
  const force = !!options.force;
  const running = inFlight.get(id);
  if (!force && running) return running;
  const job = warm(id, force);
  inFlight.set(id, job);
  const release = () => setTimeout(() => inFlight.get(id) === job && inFlight.delete(id), DEDUP_HOLD_MS);
  job.then(release, release);
  return job;
}

const LOADERS: Record<Kind, (creds: Awaited<ReturnType<typeof loadCreds>>, id: string, o: { force?: boolean }) => Promise<unknown[]>> = {
  live: ensureLive,
  vod: ensureVod,
  series: ensureSeries,
};

/** Loads one kind again (the indicator's retry). */
export async function retryWarmupKind(playlistId: string | undefined, kind: string): Promise<void> {
  if (!(KINDS as readonly string[]).includes(kind)) return;
  const k = kind as Kind;
  let creds;
  try {
    creds = await loadCreds();
  } catch (e) {
    logger.warn('[nk:catalog] retryWarmupKind loadCreds failed:', e);
    return;
  }
  if (!creds.host) return;
  const id = playlistId || (await getActiveEntry())?._id || '';
  if (!id) return;
  if (isDesktopShell()) {
    try {
      if (await (await nativeDriver()).retryKindNative(id, k)) return;
    } catch (e) {
      logger.warn('[nk:catalog] native retry failed, using JS path:', e);
    }
  }
  tell(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: id, kind: k, status: 'pending' });
  try {
    const rows = await LOADERS[k](creds, id, { force: true });
    if (k === 'live') await invalidateCustomDependents(id);
    tell(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: id, kind: k, status: 'done', count: rows.length });
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    logger.warn(`[nk:catalog] retry ${k} failed:`, message);
    tell(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: id, kind: k, status: 'error', error: message });
  }
}
