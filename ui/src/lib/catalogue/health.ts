/**
 * The account as the interface shows it: the playlist card (type, title, catalogue age,
 * select, sign out) and its health panel (account state, connections, expiry, catalogue and
 * guide counts, provider counters, the last error) with the account refresh and the
 * connection diagnostic. The snapshot is built from the caches on demand and never stored.
 * Titles, errors and provider texts are outside text: they only ever become text nodes.
 */
import { fmtAge, fmtDateTime, fmtNumber, t } from '../i18n/index';
import { ensurePlaybackToken } from '../operator/index';
import { confirmDialog } from '../shell/index';
import { icon, type IconName } from '../shell/index';
import { logger } from '../shell/index';
import { redactLogText } from '../shell/index';
import { toastError } from '../shell/index';
import { getEpgData } from './above';
import { ensureUserInfo, getActiveConnectionsSync, getCachedUserInfoSync, getExpirationMsSync, getMaxConnectionsSync } from './account';
import { getCached, getNewestCacheTime } from './cache';
import { isPanelEntry } from './panel-sync';
import { getActiveEntry, loadCreds, removeEntry, selectEntry, xtreamCandidatesFor } from './playlists';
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

// ---------------------------------------------------------------- elements

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** The shell's own icon markup; no outside text goes through here. */
function iconEl(name: IconName): HTMLSpanElement {
  const span = el('span', 'nk-pl-icon');
  span.setAttribute('aria-hidden', 'true');
  span.innerHTML = icon(name);
  return span;
}

export function typeBadge(type: string): string {
  if (type === 'xtream') return 'NK';
  if (type === 'local-m3u') return 'FILE';
  if (type === 'custom') return 'CUST';
  return 'M3U';
}

function editLink(title: string): HTMLAnchorElement {
  const link = el('a', 'nk-pl-edit');
  link.href = '/login';
  link.title = t('playlist.edit');
  link.setAttribute('aria-label', t('playlist.editAria', { title }));
  link.append(iconEl('pencil'));
  return link;
}

function signOutLeftovers(err: unknown): string {
  const parts = (err as { failed?: unknown } | null)?.failed;
  return Array.isArray(parts) ? parts.join(', ') : redactLogText(err instanceof Error ? err.message : err);
}

function signOutButton(entry: PlaylistEntry, onAfterRemove?: () => void): HTMLButtonElement {
  const title = entry.title ?? '';
  const button = el('button', 'nk-pl-remove');
  button.type = 'button';
  button.title = t('playlist.removeAria', { title });
  button.setAttribute('aria-label', t('playlist.removeAria', { title }));
  button.append(iconEl('trash'));
  button.addEventListener('click', async (e) => {
    e.stopPropagation();
    const ok = await confirmDialog({
      title: t('playlist.removeAria', { title }),
      message: t('playlist.removeConfirm', { title }),
      confirmLabel: t('settings.signOut.action'),
      destructive: true,
    });
    if (!ok) return;
    try {
      await removeEntry(entry._id);
      onAfterRemove?.();
    } catch (err) {
      logger.warn('[nk:creds] sign-out failed:', err);
      toastError(t('settings.signOut.incomplete', { what: signOutLeftovers(err) }));
    }
  });
  return button;
}

export interface HealthPanelOptions {
  isCompact?: boolean;
  onAfterRemove?: () => void;
}

const DIAGNOSTIC_AREA = 'data-diagnostic-result';

async function runDiagnostic(entry: PlaylistEntry, area: HTMLElement, button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  area.hidden = false;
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
  } finally {
    button.disabled = false;
  }
}

export function renderPlaylistHealth(host: HTMLElement | null | undefined, entry: PlaylistEntry, options: HealthPanelOptions = {}): void {
  if (!host) return;
  // The diagnostic's result survives a re-render of the panel.
  const kept = host.querySelector<HTMLElement>(`[${DIAGNOSTIC_AREA}]`);

  const list = el('dl', 'nk-health');
  for (const row of healthRows(playlistHealthSnapshot(entry._id))) {
    const item = el('div', `nk-health__row nk-health__row--${row.tone}`);
    const value = el('dd', `nk-health__value nk-tone-${row.tone}`, row.value);
    if (row.wrap) value.style.overflowWrap = 'anywhere';
    item.append(el('dt', 'nk-health__label', t(row.labelKey)), value);
    list.append(item);
  }

  const footer = el('div', 'nk-health__footer');
  const refresh = el('button', 'nk-health__refresh', t('settings.health.refresh'));
  refresh.type = 'button';
  refresh.addEventListener('click', async (e) => {
    e.stopPropagation();
    if (refresh.disabled) return;
    refresh.disabled = true;
    refresh.classList.add('nk-dim');
    try {
      const active = await getActiveEntry();
      if (active && active._id === entry._id) await refreshPlaylistHealth(entry._id, await loadCreds());
    } catch {
      toastError(t('settings.health.refreshFailed'));
    } finally {
      refresh.disabled = false;
      refresh.classList.remove('nk-dim');
      renderPlaylistHealth(host, entry, options);
    }
  });
  footer.append(refresh);

  const parts: HTMLElement[] = [list, footer];
  if (entry.type === 'xtream' || entry.type === 'm3u') {
    const area = kept ?? el('div', 'nk-health__diagnostic');
    if (!kept) {
      area.setAttribute(DIAGNOSTIC_AREA, '');
      area.setAttribute('role', 'status');
      area.setAttribute('aria-live', 'polite');
      area.setAttribute('aria-atomic', 'false');
      area.hidden = true;
    }
    const run = el('button', 'nk-health__diagnose', t('diagnostic.runFull'));
    run.type = 'button';
    run.addEventListener('click', (e) => {
      e.stopPropagation();
      if (!run.disabled) void runDiagnostic(entry, area, run);
    });
    footer.append(run);
    parts.push(area);
  }
  if (options.isCompact) footer.append(editLink(entry.title ?? ''), signOutButton(entry, options.onAfterRemove));
  host.replaceChildren(...parts);
}

export interface PlaylistCardOptions {
  entry: PlaylistEntry;
  isActive: boolean;
  density?: 'compact' | 'full';
  onAfterSelect?: () => void;
  onAfterRemove?: () => void;
}

export function renderPlaylistCard(options: PlaylistCardOptions): HTMLElement {
  const { entry, isActive } = options;
  const density = options.density ?? 'compact';
  const title = entry.title ?? '';
  const card = el('div', `nk-pl-card nk-pl-card--${density}${isActive ? ' nk-pl-card--active' : ''}`);
  const row = el('div', 'nk-pl-card__row');
  if (isActive) row.append(el('span', 'nk-pl-card__accent'));

  const select = el('button', 'nk-pl-card__select');
  select.type = 'button';
  select.dataset.id = entry._id;
  const badge = el('span', `nk-pl-badge${entry.type === 'xtream' ? ' nk-pl-badge--accent' : ''}`, typeBadge(String(entry.type)));
  const text = el('span', 'nk-pl-card__text');
  text.append(el('span', 'nk-pl-card__title', title));
  const newest = getNewestCacheTime(entry._id);
  const age = newest ? fmtAge(newest) : null;
  text.append(age ? el('span', 'nk-pl-card__age', t('playlist.updated', { age })) : el('em', 'nk-pl-card__age', t('playlist.notLoaded')));
  select.append(badge, text);
  if (isActive) {
    const check = iconEl('check');
    check.classList.add('nk-pl-card__check');
    select.append(check);
  }
  select.addEventListener('click', async () => {
    await selectEntry(entry._id);
    options.onAfterSelect?.();
  });

  const regionId = `playlist-health-${entry._id}`;
  const region = el('div', 'nk-pl-card__health');
  region.id = regionId;
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', t('playlist.healthAria', { title }));
  region.hidden = true;

  const toggle = el('button', 'nk-pl-card__toggle');
  toggle.type = 'button';
  toggle.title = t('playlist.healthToggle');
  toggle.setAttribute('aria-label', t('playlist.healthAria', { title }));
  toggle.setAttribute('aria-expanded', 'false');
  toggle.setAttribute('aria-controls', regionId);
  toggle.append(iconEl('infoCircle'));
  toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    const open = toggle.getAttribute('aria-expanded') === 'true';
    toggle.setAttribute('aria-expanded', String(!open));
    region.hidden = open;
    if (!open) renderPlaylistHealth(region, entry, { isCompact: density === 'compact', onAfterRemove: options.onAfterRemove });
  });

  row.append(select, toggle);
  if (density === 'full') row.append(editLink(title), signOutButton(entry, options.onAfterRemove));
  card.append(row, region);
  return card;
}
