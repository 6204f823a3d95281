/**
 * The provider's account answer (the player API called without an action), cached one hour
 * per playlist, with the synchronous readers the screens use and the playback host that
 * the answer's server information announces.
 */
import { logger } from '../shell/index';
import { stripTrailingSlashes } from '../base/index';
import { authorityHasPort } from './addresses';
import { cachedFetch, getCachedRaw } from './cache';
import { setPlaybackUrl } from './playlists';
import { xtreamApiFetch } from './provider';
import { HttpStatusError, withRetry } from '../net/index';
import type { XtreamCreds } from './types';

export const USER_INFO_LOADED_EVENT = 'nk:user-info-loaded';
export const USER_INFO_TTL_MS = 3_600_000;

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);

export function serverInfoPlaybackUrl(info: unknown): string {
  if (!isObject(info)) return '';
  const url = String(info.url ?? '').trim();
  if (!url) return '';
  const protocol = String(info.server_protocol ?? '').trim().toLowerCase();
  let base = /^https?:\/\//i.test(url) ? url : `${protocol === 'https' ? 'https' : 'http'}://${url}`;
  base = stripTrailingSlashes(base);
  const port = String(info.port ?? '').trim();
  if (port && !authorityHasPort(base)) base += `:${port}`;
  return base;
}

export async function ensureUserInfo(
  creds: XtreamCreds,
  playlistId: string,
  options: { force?: boolean } = {},
): Promise<Raw | null> {
  if (!creds.host || !creds.user || !creds.pass || !playlistId) return null;
  try {
    const loader = () =>
      withRetry(async () => {
        const res = await xtreamApiFetch('', {}, { entryId: playlistId });
        if (!res.ok) throw new HttpStatusError(res.status, `HTTP ${res.status} ${res.statusText}`);
        return JSON.parse(await res.text()) as unknown;
      });
    const { data } = await cachedFetch(playlistId, 'user_info', USER_INFO_TTL_MS, loader, options);
    const answer = isObject(data) ? data : null;
    const host = serverInfoPlaybackUrl(answer?.server_info);
    if (host) {
      try {
        await setPlaybackUrl(playlistId, host);
      } catch (e) {
        logger.warn('[nk:account-info] playback host update failed:', e);
      }
    }
    try {
      document.dispatchEvent(new CustomEvent(USER_INFO_LOADED_EVENT, { detail: { playlistId } }));
    } catch {
      // Nobody to tell.
    }
    return answer;
  } catch (e) {
    logger.warn('[nk:account-info] fetch failed:', e instanceof Error ? e.message : String(e));
    return null;
  }
}

export function getCachedUserInfoSync(playlistId: string): Raw | null {
  const data = getCachedRaw(playlistId, 'user_info')?.data;
  return isObject(data) ? data : null;
}

function userInfo(playlistId: string): Raw | null {
  const info = getCachedUserInfoSync(playlistId)?.user_info;
  return isObject(info) ? info : null;
}

const wholeNumber = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.trunc(n) : NaN;
};

export function getMaxConnectionsSync(playlistId: string): number {
  const n = wholeNumber(userInfo(playlistId)?.max_connections);
  return n > 0 ? n : 0;
}

export function getActiveConnectionsSync(playlistId: string): number {
  const n = wholeNumber(userInfo(playlistId)?.active_cons);
  return n >= 0 ? n : 0;
}

export function getExpirationMsSync(playlistId: string): number | null {
  const v = userInfo(playlistId)?.exp_date;
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n * 1000 : null;
}

export function getServerInfoSync(playlistId: string): Raw | null {
  const info = getCachedUserInfoSync(playlistId)?.server_info;
  return isObject(info) ? info : null;
}
