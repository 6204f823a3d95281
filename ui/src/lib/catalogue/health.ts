/**
 * The account as the interface shows it: what the playlist card says (type, catalogue age)
 * and its health panel's rows (account state, connections, expiry, catalogue and guide
 * counts, provider counters, the last error), with what their buttons do: the account
 * refresh, the sign-out and the connection diagnostic. The snapshot is built from the caches
 * on demand and never stored. Titles, errors and provider texts are outside text: the views
 * and the diagnostic only ever make text nodes of them.
 */
import { el } from '../base/index';
import { fmtAge, fmtDateTime, fmtNumber, t } from '../i18n/index';
import { ensurePlaybackToken } from '../operator/index';
import { confirmDialog } from '../shell/index';
import { logger } from '../shell/index';
import { redactLogText } from '../shell/index';
import { toastError } from '../shell/index';
import { getEpgData } from './above';
import { ensureUserInfo, getActiveConnectionsSync, getCachedUserInfoSync, getExpirationMsSync, getMaxConnectionsSync } from './account';
import { getCached, getNewestCacheTime } from './cache';
import { isPanelEntry } from './panel-sync';
import { getActiveEntry, loadCreds, removeEntry, xtreamCandidatesFor } from './playlists';
import { getProviderStats } from '../net/index';
import type { PlaylistEntry, XtreamCreds } from './types';

const DAY_MS = 86_400_000;
const EXPIRY_WARN_DAYS = 7;

export type AccountStatus = 'active' | 'expired' | 'inactive' | 'unknown';
export type HealthTone = 'good' | 'warn' | 'bad' | 'neutral';

export interface CatalogAge {
  fetchedAt: number | null;
  ageMs: number | null;
  itemCount: number | null;
}

export interface PlaylistHealth {
  playlistId: string;
  fetchedAt: number;
  account: {
    status: AccountStatus;
    activeConnections: number | null;
    maxConnections: number | null;
    expDateMs: number | null;
    daysUntilExpiry: number | null;
  };
  catalog: { live: CatalogAge; vod: CatalogAge; series: CatalogAge };
  epg: { fetchedAt: number | null; ageMs: number | null; channelsWithProgrammes: number };
  provider: {
    lastSuccessAt: number | null;
    lastFailureAt: number | null;
    lastError: string;
    successes: number;
    failures: number;
  };
}

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);

function itemCountOf(data: unknown): number | null {
  if (Array.isArray(data)) return data.length;
  if (isObject(data)) {
    for (const key of ['rows', 'channels', 'items']) if (Array.isArray(data[key])) return (data[key] as unknown[]).length;
  }
  return null;
}

function catalogAge(playlistId: string, kinds: string[], now: number): CatalogAge {
  for (const kind of kinds) {
    const record = getCached(playlistId, kind);
    if (record) return { fetchedAt: record.fetchedAt, ageMs: Math.max(0, now - record.fetchedAt), itemCount: itemCountOf(record.data) };
  }
  return { fetchedAt: null, ageMs: null, itemCount: null };
}

function accountStatus(answer: Raw | null, expDateMs: number | null, now: number): AccountStatus {
  if (!answer) return 'unknown';
  if (expDateMs !== null && expDateMs < now) return 'expired';
  const info = isObject(answer.user_info) ? answer.user_info : null;
  const status = String(info?.status ?? '').trim().toLowerCase();
  if (status === 'active') return 'active';
  return status ? 'inactive' : 'unknown';
}

export function playlistHealthSnapshot(playlistId: string, now: number = Date.now()): PlaylistHealth {
  const answer = getCachedUserInfoSync(playlistId);
  const info = isObject(answer?.user_info) ? (answer.user_info as Raw) : null;
  const expDateMs = getExpirationMsSync(playlistId);
  const max = getMaxConnectionsSync(playlistId);
  const hasActive = !!info && info.active_cons !== undefined && info.active_cons !== null && info.active_cons !== '';
  const epg = getEpgData(playlistId);
  let channelsWithProgrammes = 0;
  if (epg) for (const list of epg.programmes.values()) if (list.length > 0) channelsWithProgrammes++;
  const stats = getProviderStats();
  return {
    playlistId,
    fetchedAt: now,
    account: {
      status: accountStatus(answer, expDateMs, now),
      activeConnections: hasActive ? getActiveConnectionsSync(playlistId) : null,
      maxConnections: max > 0 ? max : null,
      expDateMs,
      daysUntilExpiry: expDateMs === null ? null : Math.floor((expDateMs - now) / DAY_MS),
    },
    catalog: {
      live: catalogAge(playlistId, ['live', 'm3u'], now),
      vod: catalogAge(playlistId, ['vod'], now),
      series: catalogAge(playlistId, ['series'], now),
    },
    epg: epg
      ? { fetchedAt: epg.fetchedAt, ageMs: Math.max(0, now - epg.fetchedAt), channelsWithProgrammes }
      : { fetchedAt: null, ageMs: null, channelsWithProgrammes: 0 },
    provider: {
      lastSuccessAt: stats.lastSuccessAt || null,
      lastFailureAt: stats.lastFailureAt || null,
      lastError: stats.lastError,
      successes: stats.successes,
      failures: stats.failures,
    },
  };
}

export async function refreshPlaylistHealth(playlistId: string, creds: XtreamCreds): Promise<PlaylistHealth> {
  let answer: unknown = null;
  let failure: unknown = null;
  try {
    answer = await ensureUserInfo(creds, playlistId, { force: true });
  } catch (e) {
    failure = e;
  }
  // The account answer reports an unreachable provider as no answer; the panel must say so.
  if (failure || !answer) {
    logger.warn('[nk:playlist-health] account info refresh failed:', failure ?? 'no account answer');
    throw failure instanceof Error ? failure : new Error('OTHER:no account answer');
  }
  return playlistHealthSnapshot(playlistId);
}

export function noPlaylistsText(): string {
  return t('list.noPlaylistsCta');
}

// ---------------------------------------------------------------- the rows

export interface HealthRow {
  labelKey: string;
  value: string;
  tone: HealthTone;
  wrap?: boolean;
}

function localDate(ms: number): string {
  return fmtDateTime(ms, 'date') || '-';
}

const ACCOUNT_ROW: Record<AccountStatus, [string, HealthTone]> = {
  active: ['settings.health.accountActive', 'good'],
  expired: ['settings.health.accountExpired', 'bad'],
  inactive: ['settings.health.accountInactive', 'warn'],
  unknown: ['settings.health.accountUnknown', 'neutral'],
};

function countText(n: number | null): string {
  return typeof n === 'number' && Number.isFinite(n) ? fmtNumber(n) : '-';
}

function catalogRow(labelKey: string, age: CatalogAge, now: number): HealthRow {
  if (age.fetchedAt === null) return { labelKey, value: '-', tone: 'neutral' };
  return { labelKey, value: `${countText(age.itemCount)} · ${fmtAge(age.fetchedAt, now) ?? '-'}`, tone: 'good' };
}

/** The rows of the health panel, in their order, with the tone of each value. */
export function healthRows(h: PlaylistHealth, now: number = h.fetchedAt): HealthRow[] {
  const rows: HealthRow[] = [];
  const [accountKey, accountTone] = ACCOUNT_ROW[h.account.status];
  rows.push({ labelKey: 'settings.health.account', value: t(accountKey), tone: accountTone });

  const { activeConnections: active, maxConnections: max } = h.account;
  rows.push(
    active !== null && max !== null
      ? { labelKey: 'settings.health.connections', value: `${active} / ${max}`, tone: active >= max ? 'warn' : 'good' }
      : { labelKey: 'settings.health.connections', value: '-', tone: 'neutral' },
  );

  const days = h.account.daysUntilExpiry;
  if (h.account.expDateMs === null || days === null) {
    rows.push({ labelKey: 'settings.health.expiry', value: '-', tone: 'neutral' });
  } else {
    const date = localDate(h.account.expDateMs);
    rows.push(
      days < 0
        ? { labelKey: 'settings.health.expiry', value: t('settings.health.expiredOn', { date }), tone: 'bad' }
        : {
            labelKey: 'settings.health.expiry',
            value: t('settings.health.expiresInDays', { days: fmtNumber(days), date }),
            tone: days <= EXPIRY_WARN_DAYS ? 'warn' : 'good',
          },
    );
  }

  rows.push(catalogRow('settings.health.live', h.catalog.live, now));
  rows.push(catalogRow('settings.health.vod', h.catalog.vod, now));
  rows.push(catalogRow('settings.health.series', h.catalog.series, now));
  rows.push(
    h.epg.fetchedAt === null
      ? { labelKey: 'settings.health.epg', value: '-', tone: 'neutral' }
      : { labelKey: 'settings.health.epg', value: `${countText(h.epg.channelsWithProgrammes)} · ${fmtAge(h.epg.fetchedAt, now) ?? '-'}`, tone: 'good' },
  );

  const p = h.provider;
  if (p.successes + p.failures === 0) {
    rows.push({ labelKey: 'settings.health.provider', value: '-', tone: 'neutral' });
  } else {
    const lastOk = p.lastSuccessAt ? (fmtAge(p.lastSuccessAt, now) ?? '-') : '-';
    const failingNow = p.failures > 0 && (p.lastFailureAt ?? 0) > (p.lastSuccessAt ?? 0);
    rows.push({
      labelKey: 'settings.health.provider',
      value: `${t('settings.health.providerCounts', { ok: p.successes, fail: p.failures })} · ${t('settings.health.lastOk')} ${lastOk}`,
      tone: failingNow ? 'warn' : p.successes > 0 ? 'good' : 'neutral',
    });
  }
  if (p.failures > 0 && p.lastError) {
    rows.push({ labelKey: 'settings.health.lastError', value: redactLogText(p.lastError), tone: 'bad', wrap: true });
  }
  return rows;
}

// ---------------------------------------------------------------- what the card and panel do

export function typeBadge(type: string): string {
  if (type === 'xtream') return 'NK';
  if (type === 'local-m3u') return 'FILE';
  if (type === 'custom') return 'CUST';
  return 'M3U';
}

/** The card's second line: how old the newest catalogue is, or that none is loaded. */
export function cardAge(entry: PlaylistEntry): { text: string; loaded: boolean } {
  const newest = getNewestCacheTime(entry._id);
  const age = newest ? fmtAge(newest) : null;
  return age ? { text: t('playlist.updated', { age }), loaded: true } : { text: t('playlist.notLoaded'), loaded: false };
}

/** A provider's account can be checked end to end; a local file or a custom list cannot. */
export function offersDiagnostic(entry: PlaylistEntry): boolean {
  return entry.type === 'xtream' || entry.type === 'm3u';
}

/**
 * The account asked again, when the entry is the active one (the account state is kept for
 * that one only); a failure is said in a toast and the panel shows what it had.
 */
export async function refreshHealthOf(entry: PlaylistEntry): Promise<void> {
  try {
    const active = await getActiveEntry();
    if (active && active._id === entry._id) await refreshPlaylistHealth(entry._id, await loadCreds());
  } catch {
    toastError(t('settings.health.refreshFailed'));
  }
}

function signOutLeftovers(err: unknown): string {
  const parts = (err as { failed?: unknown } | null)?.failed;
  return Array.isArray(parts) ? parts.join(', ') : redactLogText(err instanceof Error ? err.message : err);
}

/** Signs the entry out once the user confirms; true when it is gone. */
export async function signOutEntry(entry: PlaylistEntry): Promise<boolean> {
  const title = entry.title ?? '';
  const ok = await confirmDialog({
    title: t('playlist.removeAria', { title }),
    message: t('playlist.removeConfirm', { title }),
    confirmLabel: t('settings.signOut.action'),
    destructive: true,
  });
  if (!ok) return false;
  try {
    await removeEntry(entry._id);
    return true;
  } catch (err) {
    logger.warn('[nk:creds] sign-out failed:', err);
    toastError(t('settings.signOut.incomplete', { what: signOutLeftovers(err) }));
    return false;
  }
}

/**
 * The connection diagnostic of the entry, drawn into `area` step by step as it runs (the
 * diagnostic's own renderer keeps its verdict classes on the area between the steps).
 */
export async function runDiagnosticInto(entry: PlaylistEntry, area: HTMLElement): Promise<void> {
  area.replaceChildren(el('p', 'nk-diag__running', t('diagnostic.running')));
  try {
    const diag = await import('./diagnostic');
    const onProgress = (steps: import('./diagnostic').DiagnosticStep[]) =>
      diag.renderDiagnosticInto(area, { steps, verdict: 'running', verdictMessage: t('diagnostic.running') });
    let result;
    if (entry.type === 'xtream') {
      if (isPanelEntry(entry)) await ensurePlaybackToken();
      const first = xtreamCandidatesFor(entry)[0];
      result = await diag.runXtreamDiagnostic(
        { serverUrl: entry.serverUrl, username: first?.user ?? entry.username, password: first?.pass ?? entry.password },
        { onProgress },
      );
    } else {
      result = await diag.runM3UDiagnostic(entry.url ?? '', { onProgress });
    }
    diag.renderDiagnosticInto(area, result);
  } catch (e) {
    area.replaceChildren(el('p', 'nk-diag__error', redactLogText(e instanceof Error ? e.message : e)));
  }
}
