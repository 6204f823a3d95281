/**
 * Keeps the active playlist's catalogue warm: the three loaders run together for the
 * playlist (sharing their loads with any screen asking at the same time), and the page is
 * told through four document events what the warming indicator shows.
 *
 * This is the interface's own way of warming. The backend download job and the operator's
 * delta sync are other roads to the same cache; until they are part of the build, every
 * playlist takes this one.
 */
import { logger } from '../shell/index';
import { ensureUserInfo } from './account';
import { getCachedRaw, hydrate, invalidateCustomDependents } from './cache';
import { CATALOG_WARMING_BYTES_EVENT, ensureLive, ensureSeries, ensureVod } from './loaders';
import { getActiveEntry, loadCreds } from './playlists';
import { isLikelyM3USource } from './rows';
import type { LiveChannelRow, SeriesRow, VodRow } from './types';

export const CATALOG_WARMED_EVENT = 'nk:catalog-warmed';
export const CATALOG_WARMING_START_EVENT = 'nk:catalog-warming-start';
export const CATALOG_WARMING_PROGRESS_EVENT = 'nk:catalog-warming-progress';
export { CATALOG_WARMING_BYTES_EVENT };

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

function tell(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // The indicator is decoration.
  }
}

async function warm(playlistId: string, force: boolean): Promise<WarmupResult> {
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
