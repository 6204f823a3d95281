/**
 * The interface's offline downloads: one record per title in the vault, kept in step with the
 * backend's events, and the operations the pages call (start, stop, resume, play, delete).
 *
 * The records live in local storage under "nk_downloads" and hold nothing secret. The address
 * a title is fetched from carries the account's credentials in it, so it (and the user agent
 * that goes with it) stays in this module's memory for the session only: a stopped download
 * can be resumed from here while the page lives, and otherwise by starting it again from its
 * title, which continues where the vault stopped.
 */
import { invoke, isDesktopShell, listen } from '../desktop/index';
import { fmtBytes, t } from '../i18n/index';
import { confirmDialog, logger } from '../shell/index';

export const DOWNLOADS_KEY = 'nk_downloads';

/** The vault's rule for download ids. */
export const DOWNLOAD_ID_RE = /^[A-Za-z0-9_-]{1,64}$/;

export type DownloadKind = 'movie' | 'episode';

/** The vault's state words, plus the two ends it reports by their own events. */
export type DownloadState = 'queued' | 'downloading' | 'paused' | 'retrying' | 'offline' | 'stopped' | 'done' | 'error';

/** The vault's failure reasons; "format" is a playlist answer that is not a saveable stream. */
/** `unreadable`: the title cannot be opened with this device's key (damaged or lost). */
export type DownloadErrorReason = 'disk' | 'network' | 'unavailable' | 'other' | 'format' | 'unreadable';

export interface DownloadRecord {
  id: string;
  kind: DownloadKind;
  title: string;
  poster: string | null;
  seriesId: string | null;
  season: number | null;
  episode: number | null;
  extension: string;
  bytes: number;
  total: number;
  state: DownloadState;
  error: DownloadErrorReason | null;
  addedAt: number;
}

export interface StartDownloadInput {
  id: string;
  kind: DownloadKind;
  title: string;
  poster?: string | null;
  url: string;
  extension: string;
  seriesId?: string | null;
  season?: number | null;
  episode?: number | null;
  userAgent?: string | null;
}

/** A refusal whose `key` names the message to show. */
export class DownloadError extends Error {
  constructor(
    readonly key: string,
    readonly detail?: unknown,
  ) {
    super(t(key));
    this.name = 'DownloadError';
  }
}

export const FINAL_STATES: ReadonlySet<DownloadState> = new Set(['done', 'error', 'stopped']);
const VAULT_STATES: ReadonlySet<string> = new Set(['queued', 'downloading', 'paused', 'retrying', 'offline', 'stopped']);
const REASONS: ReadonlySet<string> = new Set(['disk', 'network', 'unavailable', 'other', 'format']);
const ALL_STATES: ReadonlySet<string> = new Set([...VAULT_STATES, 'done', 'error']);

export const isActiveState = (state: DownloadState): boolean => !FINAL_STATES.has(state);

// ------------------------------------------------------------------ records

let records: Map<string, DownloadRecord> | null = null;
/** Source address and user agent per id, for this page's life only. */
const sources = new Map<string, { url: string; userAgent: string | null }>();
/** Ids being deleted: a listing taken meanwhile must not bring them back as unknown titles. */
const removing = new Set<string>();
const listeners = new Set<(list: readonly DownloadRecord[]) => void>();
/**
 * Ids handed to the vault in this run of the program whose end the page has not heard yet.
 * The vault makes a title's file only when its turn comes, so a title waiting behind
 * another has nothing to list; a page load meanwhile must keep its record (and its title),
 * since the job still runs. Session storage outlives page loads and ends with the program,
 * as the vault's jobs do; it holds ids only.
 */
const RUN_KEY = 'nk_downloads_run';
/** Transfer speed per id (bytes per millisecond), for the time left. */
const speeds = new Map<string, { at: number; bytes: number; rate: number | null }>();

const text = (v: unknown, max = 2_000): string => (typeof v === 'string' ? v.slice(0, max) : '');
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const whole = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

/**
 * A stored or given record reduced to the fields it may hold. Anything else (an address, a
 * user agent, a playback grant) is dropped here, so that none of it can reach the storage.
 */
function cleanRecord(v: unknown): DownloadRecord | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.id !== 'string' || !DOWNLOAD_ID_RE.test(r.id)) return null;
  const state = typeof r.state === 'string' && ALL_STATES.has(r.state) ? (r.state as DownloadState) : 'stopped';
  const error = state === 'error' && typeof r.error === 'string' && REASONS.has(r.error) ? (r.error as DownloadErrorReason) : null;
  return {
    id: r.id,
    kind: r.kind === 'episode' ? 'episode' : 'movie',
    title: text(r.title, 500),
    poster: text(r.poster) || null,
    seriesId: text(r.seriesId, 200) || null,
    season: whole(r.season),
    episode: whole(r.episode),
    extension: cleanExtension(r.extension),
    bytes: count(r.bytes),
    total: count(r.total),
    state,
    error: state === 'error' ? (error ?? 'other') : null,
    addedAt: count(r.addedAt),
  };
}

function cleanExtension(v: unknown): string {
  const ext = text(v, 16).replace(/^\./, '').toLowerCase();
  return /^[a-z0-9]{1,8}$/.test(ext) ? ext : 'mp4';
}

function store(): Map<string, DownloadRecord> {
  if (records) return records;
  records = new Map();
  try {
    const raw = localStorage.getItem(DOWNLOADS_KEY);
    const list: unknown = raw ? JSON.parse(raw) : [];
    if (Array.isArray(list)) {
      for (const item of list) {
        const r = cleanRecord(item);
        if (r) records.set(r.id, r);
      }
    }
  } catch (e) {
    logger.warn('[nk:downloads] stored downloads unreadable:', e);
  }
  return records;
}

function persist(): void {
  try {
    localStorage.setItem(DOWNLOADS_KEY, JSON.stringify([...store().values()].map((r) => cleanRecord(r))));
  } catch (e) {
    logger.warn('[nk:downloads] cannot store downloads:', e);
  }
}

function changed(): void {
  persist();
  const list = listDownloads();
  for (const cb of [...listeners]) {
    try {
      cb(list);
    } catch (e) {
      logger.warn('[nk:downloads] listener failed:', e);
    }
  }
}

function put(r: DownloadRecord): void {
  store().set(r.id, r);
}

function runIds(): Set<string> {
  try {
    const list: unknown = JSON.parse(sessionStorage.getItem(RUN_KEY) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string' && DOWNLOAD_ID_RE.test(id)) : []);
  } catch {
    return new Set();
  }
}

function noteRun(id: string, running: boolean): void {
  const ids = runIds();
  if (ids.has(id) === running) return;
  if (running) ids.add(id);
  else ids.delete(id);
  try {
    sessionStorage.setItem(RUN_KEY, JSON.stringify([...ids]));
  } catch (e) {
    logger.warn('[nk:downloads] cannot note a running download:', e);
  }
}

/** Every record, newest first. */
export function listDownloads(): DownloadRecord[] {
  return [...store().values()].sort((a, b) => b.addedAt - a.addedAt || a.id.localeCompare(b.id)).map((r) => ({ ...r }));
}

export function getDownload(id: string): DownloadRecord | null {
  const r = store().get(id);
  return r ? { ...r } : null;
}

/** Calls `cb` with every record after each change; returns the unsubscribe. */
export function onDownloadsChanged(cb: (list: readonly DownloadRecord[]) => void): () => void {
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}

/** Whether this page still knows where the title comes from (so Resume can work here). */
export function canResumeDownload(id: string): boolean {
  return sources.has(id);
}

// ------------------------------------------------------------------ free space and time left

/** The free space the page can report, or null where the platform does not tell. */
/** What the vault found of its key: an error that keeps titles unreadable, and whether a keyring holds it. */
export interface DownloadKeyStatus {
  keyError: string | null;
  keyInStore: boolean;
}

/** Null outside the desktop shell or when the vault does not answer. */
export async function downloadKeyStatus(): Promise<DownloadKeyStatus | null> {
  if (!isDesktopShell()) return null;
  try {
    const answer = (await invoke('vault_key_status')) as Record<string, unknown> | null;
    if (!answer || typeof answer !== 'object') return null;
    return { keyError: typeof answer.keyError === 'string' ? answer.keyError : null, keyInStore: answer.keyInStore === true };
  } catch (e) {
    logger.warn('[nk:downloads] vault_key_status failed:', e);
    return null;
  }
}

export async function freeBytes(): Promise<number | null> {
  try {
    const estimate = await navigator.storage?.estimate?.();
    if (!estimate || typeof estimate.quota !== 'number' || typeof estimate.usage !== 'number') return null;
    return Math.max(0, Math.floor(estimate.quota - estimate.usage));
  } catch {
    return null;
  }
}

/** Seconds left at the recent speed, or null while it is unknown. */
export function downloadEta(id: string): number | null {
  const r = store().get(id);
  const s = speeds.get(id);
  if (!r || r.state !== 'downloading' || !s?.rate || r.total <= r.bytes) return null;
  return Math.ceil((r.total - r.bytes) / s.rate / 1000);
}

function noteSpeed(id: string, bytes: number): void {
  const now = Date.now();
  const s = speeds.get(id);
  if (!s || bytes < s.bytes) {
    speeds.set(id, { at: now, bytes, rate: null });
    return;
  }
  const dt = now - s.at;
  if (dt <= 0) return;
  const rate = (bytes - s.bytes) / dt;
  // Smoothed, so that one slow or fast report does not swing the time left.
  speeds.set(id, { at: now, bytes, rate: s.rate === null ? rate : s.rate * 0.7 + rate * 0.3 });
}

// ------------------------------------------------------------------ events

/**
 * The record an event is about. An event about a title the page holds no record of (its
 * record was lost, or another page started it) lists the vault again, so that the title
 * shows without a reload.
 */
function recordOf(id: unknown): DownloadRecord | undefined {
  if (typeof id !== 'string') return undefined;
  const r = store().get(id);
  if (!r && DOWNLOAD_ID_RE.test(id) && !removing.has(id)) relist();
  return r;
}

let relisting: Promise<void> | null = null;
function relist(): void {
  relisting ??= Promise.resolve()
    .then(() => reconcileDownloads())
    .finally(() => {
      relisting = null;
    });
}

function onProgress(payload: unknown): void {
  const p = payload as { id?: unknown; bytes?: unknown; total?: unknown } | null;
  const r = recordOf(p?.id);
  if (!r || FINAL_STATES.has(r.state)) return;
  const bytes = count(p!.bytes);
  noteSpeed(r.id, bytes);
  put({ ...r, bytes, total: count(p!.total), state: r.state === 'queued' || r.state === 'paused' ? 'downloading' : r.state });
  changed();
}

function onState(payload: unknown): void {
  const p = payload as { id?: unknown; state?: unknown } | null;
  const r = recordOf(p?.id);
  if (!r || typeof p!.state !== 'string' || !VAULT_STATES.has(p!.state)) return;
  // A run ends once: what its task says after its end belongs to no run of ours.
  if (FINAL_STATES.has(r.state)) return;
  const state = p!.state as DownloadState;
  if (state !== 'downloading') speeds.delete(r.id);
  if (state === 'stopped') noteRun(r.id, false);
  put({ ...r, state, error: null });
  changed();
}

function onDone(payload: unknown): void {
  const p = payload as { id?: unknown; bytes?: unknown } | null;
  const r = recordOf(p?.id);
  if (!r || FINAL_STATES.has(r.state)) return;
  // A title already complete on disk ends without a transfer and may report no bytes.
  const bytes = count(p!.bytes) || r.total || r.bytes;
  speeds.delete(r.id);
  sources.delete(r.id);
  noteRun(r.id, false);
  put({ ...r, state: 'done', error: null, bytes, total: bytes });
  changed();
  if (!count(p!.bytes)) void reconcileDownloads();
}

function onError(payload: unknown): void {
  const p = payload as { id?: unknown; message?: unknown; reason?: unknown } | null;
  const r = recordOf(p?.id);
  if (!r || FINAL_STATES.has(r.state)) return;
  noteRun(r.id, false);
  const reason: DownloadErrorReason =
    p!.message === 'PLAYLIST_NOT_A_FILE' ? 'format' : typeof p!.reason === 'string' && REASONS.has(p!.reason) ? (p!.reason as DownloadErrorReason) : 'other';
  speeds.delete(r.id);
  put({ ...r, state: 'error', error: reason });
  changed();
}

export const VAULT_EVENTS = {
  'nk:vault-progress': onProgress,
  'nk:vault-state': onState,
  'nk:vault-done': onDone,
  'nk:vault-error': onError,
} as const;

let watching: Promise<void> | null = null;

/** Desktop shell only: the first call follows the vault's events and reconciles; later calls do nothing. */
export function watchDownloads(): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  watching ??= (async () => {
    for (const [event, handler] of Object.entries(VAULT_EVENTS)) {
      await listen(event, handler);
    }
    await reconcileDownloads();
  })().catch((e) => logger.warn('[nk:downloads] cannot follow downloads:', e));
  return watching;
}

interface VaultEntry {
  id: string;
  bytes: number;
  total: number;
  complete: boolean;
  active: boolean;
  unreadable: boolean;
}

function entryOf(v: unknown): VaultEntry | null {
  if (!v || typeof v !== 'object') return null;
  const e = v as Record<string, unknown>;
  if (typeof e.id !== 'string' || !DOWNLOAD_ID_RE.test(e.id)) return null;
  return {
    id: e.id,
    bytes: count(e.bytes),
    total: count(e.total),
    complete: e.complete === true,
    active: e.active === true,
    unreadable: e.unreadable === true,
  };
}

/**
 * Brings the records in line with what the vault holds: a container without record shows as
 * an unknown title, a record whose container is gone is dropped, and a record that says it
 * runs while no job does is stopped. A download started in this run of the program may have
 * no container yet (it waits for its turn, or stopped before its first byte) and is kept.
 */
export async function reconcileDownloads(): Promise<void> {
  if (!isDesktopShell()) return;
  let answer: unknown;
  try {
    answer = await invoke('vault_list');
  } catch (e) {
    logger.warn('[nk:downloads] vault_list failed:', e);
    return;
  }
  if (!Array.isArray(answer)) return;
  const entries = new Map<string, VaultEntry>();
  for (const item of answer) {
    const e = entryOf(item);
    if (e) entries.set(e.id, e);
  }
  const map = store();
  const running = runIds();
  for (const r of [...map.values()]) {
    const e = entries.get(r.id);
    if (!e) {
      const waiting = isActiveState(r.state) && running.has(r.id);
      if (!waiting && !(sources.has(r.id) && r.state !== 'done')) map.delete(r.id);
      continue;
    }
    if (e.unreadable) {
      map.set(r.id, { ...r, state: 'error', error: 'unreadable', bytes: e.bytes });
    } else if (e.complete) {
      map.set(r.id, { ...r, state: 'done', error: null, bytes: e.bytes, total: e.total || e.bytes });
    } else if (e.active) {
      map.set(r.id, { ...r, bytes: e.bytes, total: e.total || r.total, state: r.state === 'done' ? 'downloading' : r.state });
    } else {
      const state = isActiveState(r.state) || r.state === 'done' ? 'stopped' : r.state;
      map.set(r.id, { ...r, bytes: e.bytes, total: r.total, state, error: state === 'error' ? r.error : null });
    }
  }
  // A title on disk whose job is gone has ended, whether or not the page heard it end.
  for (const id of running) if (entries.get(id)?.active === false) noteRun(id, false);
  const now = Date.now();
  for (const e of entries.values()) {
    if (map.has(e.id) || removing.has(e.id)) continue;
    map.set(e.id, {
      id: e.id,
      kind: e.id.startsWith('episode') ? 'episode' : 'movie',
      title: '',
      poster: null,
      seriesId: null,
      season: null,
      episode: null,
      extension: 'mp4',
      bytes: e.bytes,
      total: e.complete ? e.total || e.bytes : e.total,
      state: e.unreadable ? 'error' : e.complete ? 'done' : e.active ? 'downloading' : 'stopped',
      error: e.unreadable ? 'unreadable' : null,
      addedAt: now,
    });
  }
  changed();
}

// ------------------------------------------------------------------ operations

async function sendStart(id: string, source: { url: string; userAgent: string | null }): Promise<void> {
  const spec = { id, url: source.url, userAgent: source.userAgent, freeBytes: await freeBytes() };
  await invoke('vault_start', { spec });
}

/** Registers the title and starts its download in the vault. */
export async function startDownload(input: StartDownloadInput): Promise<void> {
  if (!isDesktopShell()) throw new DownloadError('downloads.error.unavailable');
  if (typeof input?.id !== 'string' || !DOWNLOAD_ID_RE.test(input.id)) throw new DownloadError('downloads.error.startFailed');
  const url = typeof input.url === 'string' ? input.url.trim() : '';
  if (!url) throw new DownloadError('downloads.error.noSource');
  void watchDownloads();
  const before = store().get(input.id);
  const record = cleanRecord({
    ...before,
    id: input.id,
    kind: input.kind,
    title: input.title,
    poster: input.poster ?? null,
    seriesId: input.seriesId ?? null,
    season: input.season ?? null,
    episode: input.episode ?? null,
    extension: input.extension,
    state: 'queued',
    addedAt: before?.addedAt || Date.now(),
  })!;
  const source = { url, userAgent: typeof input.userAgent === 'string' && input.userAgent ? input.userAgent : null };
  sources.set(record.id, source);
  put(record);
  noteRun(record.id, true);
  changed();
  try {
    await sendStart(record.id, source);
  } catch (e) {
    logger.warn('[nk:downloads] vault_start failed:', e);
    noteRun(record.id, false);
    if (before) put(before);
    else {
      store().delete(record.id);
      sources.delete(record.id);
    }
    changed();
    throw new DownloadError('downloads.error.startFailed', e);
  }
}

/** Starts a stopped or failed download again from where the vault left it. */
export async function resumeDownload(id: string): Promise<void> {
  const r = store().get(id);
  if (!r) return;
  if (!isDesktopShell()) throw new DownloadError('downloads.error.unavailable');
  const source = sources.get(id);
  if (!source) throw new DownloadError('downloads.error.noSource');
  const before = r;
  put({ ...r, state: 'queued', error: null });
  noteRun(id, true);
  changed();
  try {
    await sendStart(id, source);
  } catch (e) {
    logger.warn('[nk:downloads] vault_start failed:', e);
    noteRun(id, false);
    put(before);
    changed();
    throw new DownloadError('downloads.error.startFailed', e);
  }
}

/** Asks the vault to stop; the record follows when the vault says it has stopped. */
export async function cancelDownload(id: string): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke('vault_cancel', { id });
}

/** Deletes the record and the vault's files of one title. */
export async function removeDownload(id: string): Promise<void> {
  if (!DOWNLOAD_ID_RE.test(id)) return;
  removing.add(id);
  store().delete(id);
  sources.delete(id);
  speeds.delete(id);
  noteRun(id, false);
  changed();
  try {
    if (isDesktopShell()) await invoke('vault_remove', { id });
  } finally {
    removing.delete(id);
  }
}

/** Deletes every download; the first failure is rethrown once all have been tried. */
export async function removeAllDownloads(): Promise<void> {
  const results = await Promise.allSettled([...store().keys()].map((id) => removeDownload(id)));
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) throw failed.reason;
}

/** The loopback address that plays a finished download. */
export async function playDownload(id: string): Promise<string> {
  const r = store().get(id);
  if (!r || r.state !== 'done') throw new DownloadError('downloads.error.notAvailable');
  const answer = (await invoke('vault_play', { id, extension: r.extension })) as { url?: unknown } | null;
  const url = typeof answer?.url === 'string' ? answer.url : '';
  if (!/^http:\/\/127\.0\.0\.1:\d+\//.test(url)) throw new DownloadError('downloads.error.notAvailable');
  return url;
}

// ------------------------------------------------------------------ sign-out

/**
 * Before the device's data is wiped: unfinished downloads go; finished ones go or stay as
 * the user says. Kept records are written back whenever the page is hidden, after the wipe
 * of local storage has run, so that they are found again after the next sign-in.
 */
export async function prepareDownloadsForSignOut(): Promise<void> {
  if (!isDesktopShell()) return;
  // The addresses hold the account that is signing out.
  sources.clear();
  const list = [...store().values()];
  const ignore = (e: unknown) => logger.warn('[nk:downloads] sign-out removal failed:', e);
  await Promise.all(list.filter((r) => r.state !== 'done').map((r) => removeDownload(r.id).catch(ignore)));
  const finished = list.filter((r) => r.state === 'done');
  if (finished.length === 0) return;
  const size = finished.reduce((sum, r) => sum + r.bytes, 0);
  const drop = await confirmDialog({
    title: t('downloads.signOut.title'),
    message: t('downloads.signOut.message', { count: finished.length, size: fmtBytes(size) }),
    confirmLabel: t('downloads.signOut.delete'),
    cancelLabel: t('downloads.signOut.keep'),
    destructive: true,
  });
  if (drop) {
    await Promise.all(finished.map((r) => removeDownload(r.id).catch(ignore)));
    return;
  }
  if (keepingOnHide) return;
  keepingOnHide = true;
  window.addEventListener('pagehide', persist);
  document.addEventListener('visibilitychange', writeBackWhenHidden);
}

let keepingOnHide = false;
function writeBackWhenHidden(): void {
  if (document.visibilityState === 'hidden') persist();
}

/**
 * Forgets everything held in memory (tests); "page-load" keeps what outlives a page load in
 * the same run of the program.
 */
export function resetDownloadsForTests(as: 'fresh' | 'page-load' = 'fresh'): void {
  records = null;
  sources.clear();
  removing.clear();
  listeners.clear();
  speeds.clear();
  watching = null;
  relisting = null;
  if (as === 'fresh') sessionStorage.removeItem(RUN_KEY);
  document.removeEventListener('visibilitychange', writeBackWhenHidden);
  window.removeEventListener('pagehide', persist);
  keepingOnHide = false;
}

// An end-to-end test that declared itself before the page's scripts (the program's test init
// script) starts downloads from the page itself, without going through a title's page.
if (typeof window !== 'undefined' && window.__nkE2e && typeof window.__nkE2e === 'object' && window.__nkE2e.downloads === true)
  Object.assign(window.__nkE2e, { startDownload, listDownloads });
