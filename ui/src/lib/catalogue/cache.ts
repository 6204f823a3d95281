/**
 * The catalogue cache: every catalogue answer per playlist and kind, in page memory for the
 * screens' synchronous reads (at most 64 records, least recently used first out) and in
 * IndexedDB across restarts. Stale records are served at once while a reload runs in the
 * background; concurrent callers share one load; old records are pruned once a day; a kids
 * profile sees only kid-safe rows.
 */
import { activeProfileIsKids, isKidsSafe, readKidsCategories } from '../operator/index';
import { refoldSearchText } from '../base/index';
import { logger } from '../shell/index';
import { collectDependentCustomEntryIds, collectSourceEntryIds, loadCustomDoc } from './local';
import { getEntries } from './playlists';
import { Slicer } from './slices';
import type { CacheRecord } from './types';

export const CACHE_DB = 'nk_cache';
export const CACHE_DB_VERSION = 4;
export const CACHE_STORE = 'entries';
export const MEMORY_LIMIT = 64;
export const MAX_AGE_MS = 2_592_000_000;
export const DETAIL_MAX_AGE_MS = 604_800_000;
export const PRUNE_INTERVAL_MS = 86_400_000;
export const REVALIDATE_BACKOFF_MS = 30_000;
export const PRUNE_STAMP_KEY = 'nk_cache_last_pruned_at';
export const CACHE_REVALIDATED_EVENT = 'nk:cache-revalidated';
const KEY_PREFIX = 'nk_cache:';
const LEGACY_FLAG = 'nk_cache_legacy_cleaned_v1';
const ROW_KINDS = new Set(['live', 'vod', 'series', 'm3u']);

export interface CachedRead<T = unknown> {
  data: T;
  fetchedAt: number;
  age: number;
  stale: boolean;
}

export interface CachedResult<T = unknown> {
  data: T;
  fromCache: boolean;
  age: number;
  stale: boolean;
}

export const cacheKey = (playlistId: string, kind: string): string => `${KEY_PREFIX}${playlistId}:${kind}`;
const isDetailKey = (key: string): boolean => key.includes(':vod_info_') || key.includes(':series_info_');

// ---------------------------------------------------------------- IndexedDB

let dbPromise: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  if (dbPromise) return dbPromise;
  dbPromise = new Promise<IDBDatabase>((resolve, reject) => {
    const factory = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
    if (!factory) return reject(new Error('IndexedDB unavailable'));
    const req = factory.open(CACHE_DB, CACHE_DB_VERSION);
    req.onupgradeneeded = (ev) => {
      const db = req.result;
      const tx = req.transaction!;
      // Records written before version 3 are of another shape; start those over.
      if (ev.oldVersion > 0 && ev.oldVersion < 3 && db.objectStoreNames.contains(CACHE_STORE)) tx.objectStore(CACHE_STORE).clear();
      const store = db.objectStoreNames.contains(CACHE_STORE) ? tx.objectStore(CACHE_STORE) : db.createObjectStore(CACHE_STORE);
      if (!store.indexNames.contains('fetchedAt')) store.createIndex('fetchedAt', 'fetchedAt');
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IDB open failed'));
    req.onblocked = () => reject(new Error('IDB blocked'));
  }).catch((e) => {
    dbPromise = null;
    throw e;
  });
  return dbPromise;
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('transaction error'));
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
  });
}

// A large list is stored as JSON text in pieces, not as the objects themselves: WebKit's
// structured clone of 200,000 rows held the page's main thread for seconds on every write and
// every read, where writing or reading the text costs a fraction and yields between pieces.
// Each piece is a record of its own beside the list's head, written and read by a request of
// its own within one transaction: one record of all of them is copied into its message in one
// go, which for a million rows held the page for seconds again.
export const PACK_MIN_ROWS = 2_000;
const PACK_PIECE_ROWS = 5_000;

/** The head of a list stored in pieces; piece i is under pieceKey(key, i). */
interface PackedHead {
  pieceCount: number;
  fetchedAt: number;
  ttl: number;
}
interface PieceRecord {
  piece: string;
  // The head's: the daily prune finds the pieces by it along with their head.
  fetchedAt: number;
}
/** A large list as an earlier build stored it: its pieces inside the one record. */
interface PackedRecord {
  pieces: string[];
  fetchedAt: number;
  ttl: number;
}

// Below every character a playlist id or kind holds: a list's pieces sort right after its head.
const PIECE_SEP = '\u0000';
const pieceKey = (key: string, i: number): string => `${key}${PIECE_SEP}${i}`;
const piecesOf = (key: string): IDBKeyRange => IDBKeyRange.bound(key + PIECE_SEP, key + PIECE_SEP + '\uffff');
const isPieceKey = (key: string): boolean => key.includes(PIECE_SEP);

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const isPacked = (r: unknown): r is PackedRecord =>
  !!r && typeof r === 'object' && Array.isArray((r as PackedRecord).pieces) && !('data' in (r as object));
const isHead = (r: unknown): r is PackedHead =>
  !!r && typeof r === 'object' && typeof (r as PackedHead).pieceCount === 'number' && !('data' in (r as object));

/** A large list's rows as JSON pieces; null for what is stored as it is. */
async function pack(record: CacheRecord): Promise<string[] | null> {
  const rows = record.data;
  if (!Array.isArray(rows) || rows.length < PACK_MIN_ROWS) return null;
  const pieces: string[] = [];
  for (let i = 0; i < rows.length; i += PACK_PIECE_ROWS) {
    if (i > 0) await nextTask();
    pieces.push(JSON.stringify(rows.slice(i, i + PACK_PIECE_ROWS)));
  }
  return pieces;
}

async function unpack(stored: unknown): Promise<CacheRecord | null> {
  if (!isPacked(stored)) return (stored as CacheRecord | undefined) ?? null;
  const data: unknown[] = [];
  for (let i = 0; i < stored.pieces.length; i++) {
    if (i > 0) await nextTask();
    const piece = JSON.parse(stored.pieces[i]) as unknown[];
    for (const row of piece) data.push(row);
  }
  return { data, fetchedAt: stored.fetchedAt, ttl: stored.ttl };
}

async function idbGet(key: string): Promise<CacheRecord | null> {
  try {
    const db = await openDb();
    const stored = await new Promise<unknown>((resolve) => {
      const store = db.transaction(CACHE_STORE, 'readonly').objectStore(CACHE_STORE);
      const req = store.get(key);
      req.onsuccess = () => {
        const head = req.result ?? null;
        if (!isHead(head)) return resolve(head);
        // The pieces in the head's transaction, so that no write comes between them.
        const data: unknown[] = [];
        let i = 0;
        const ask = () => {
          if (i >= head.pieceCount) return resolve({ data, fetchedAt: head.fetchedAt, ttl: head.ttl });
          const got = store.get(pieceKey(key, i++));
          got.onsuccess = () => {
            const piece = (got.result as PieceRecord | undefined)?.piece;
            if (typeof piece !== 'string') return resolve(null);
            try {
              for (const row of JSON.parse(piece) as unknown[]) data.push(row);
            } catch {
              return resolve(null);
            }
            ask();
          };
          got.onerror = () => resolve(null);
        };
        ask();
      };
      req.onerror = () => resolve(null);
    });
    return await unpack(stored);
  } catch {
    return null;
  }
}

// Packing a large list takes several tasks, so a write that began later could otherwise reach
// the store first and be overwritten by the older one. Writes of one key go in their order.
const writes = new Map<string, Promise<boolean>>();

function idbPut(key: string, record: CacheRecord): Promise<boolean> {
  const before = writes.get(key) ?? Promise.resolve(true);
  const mine = before.then(() => idbPutNow(key, record));
  writes.set(key, mine);
  void mine.finally(() => {
    if (writes.get(key) === mine) writes.delete(key);
  });
  return mine;
}

async function idbPutNow(key: string, record: CacheRecord): Promise<boolean> {
  let db: IDBDatabase;
  try {
    db = await openDb();
  } catch (e) {
    logger.warn('[nk:cache] IDB write failed:', e);
    return false;
  }
  try {
    const pieces = await pack(record);
    const tx = db.transaction(CACHE_STORE, 'readwrite');
    const finished = new Promise<boolean>((resolve) => {
      tx.oncomplete = () => resolve(true);
      tx.onerror = () => {
        logger.warn('[nk:cache] idbPut tx error for', key, tx.error);
        resolve(false);
      };
      tx.onabort = () => {
        logger.warn('[nk:cache] idbPut tx aborted for', key, tx.error);
        resolve(false);
      };
    });
    const store = tx.objectStore(CACHE_STORE);
    // The pieces of what the key held before go, however many there were.
    store.delete(piecesOf(key));
    if (!pieces) store.put(record, key);
    else {
      const head: PackedHead = { pieceCount: pieces.length, fetchedAt: record.fetchedAt, ttl: record.ttl };
      store.put(head, key);
      // A piece is asked to be written once the one before it was: each is copied into its
      // message in a task of its own.
      let i = 0;
      const next = () => {
        if (i >= pieces.length) return;
        const piece: PieceRecord = { piece: pieces[i], fetchedAt: record.fetchedAt };
        store.put(piece, pieceKey(key, i++)).onsuccess = next;
      };
      next();
    }
    return await finished;
  } catch (e) {
    logger.warn('[nk:cache] idbPut threw for', key, e);
    return false;
  }
}

async function idbDelete(key: string): Promise<boolean> {
  try {
    const db = await openDb();
    const tx = db.transaction(CACHE_STORE, 'readwrite');
    tx.objectStore(CACHE_STORE).delete(key);
    tx.objectStore(CACHE_STORE).delete(piecesOf(key));
    await done(tx).catch((e) => {
      logger.warn('[nk:cache] idbDelete tx error for', key, e);
      throw e;
    });
    return true;
  } catch (e) {
    logger.warn('[nk:cache] idbDelete threw for', key, e);
    return false;
  }
}

async function idbKeys(): Promise<string[]> {
  try {
    const db = await openDb();
    return await new Promise((resolve) => {
      const req = db.transaction(CACHE_STORE, 'readonly').objectStore(CACHE_STORE).getAllKeys();
      req.onsuccess = () => resolve((req.result as IDBValidKey[]).map(String).filter((k) => !isPieceKey(k)));
      req.onerror = () => resolve([]);
    });
  } catch {
    return [];
  }
}

async function idbDeleteWhere(prefix: string): Promise<number> {
  try {
    const db = await openDb();
    const tx = db.transaction(CACHE_STORE, 'readwrite');
    const store = tx.objectStore(CACHE_STORE);
    let removed = 0;
    const req = store.getAllKeys();
    req.onsuccess = () => {
      for (const k of req.result as IDBValidKey[]) {
        if (String(k).startsWith(prefix)) {
          store.delete(k);
          removed++;
        }
      }
    };
    await done(tx).catch((e) => {
      logger.warn('[nk:cache] idbDeleteWhere tx error for prefix', prefix, e);
      throw e;
    });
    return removed;
  } catch (e) {
    logger.warn('[nk:cache] idbDeleteWhere threw for prefix', prefix, e);
    return 0;
  }
}

// ---------------------------------------------------------------- memory

const memory = new Map<string, CacheRecord>();

function remember(key: string, record: CacheRecord): void {
  memory.delete(key);
  memory.set(key, record);
  while (memory.size > MEMORY_LIMIT) memory.delete(memory.keys().next().value as string);
}

function touch(key: string): CacheRecord | undefined {
  const record = memory.get(key);
  if (record) {
    memory.delete(key);
    memory.set(key, record);
  }
  return record;
}

// ---------------------------------------------------------------- kids filter

const kidsProfile = (() => {
  try {
    return activeProfileIsKids();
  } catch {
    return false;
  }
})();
const kidsSet = kidsProfile ? readKidsCategories() : null;
const filtered = new WeakMap<object, unknown[]>();

function forViewer(kind: string, data: unknown): unknown {
  if (!kidsProfile || !ROW_KINDS.has(kind) || !Array.isArray(data)) return data;
  let list = filtered.get(data);
  if (!list) {
    list = data.filter((row) => row && typeof row === 'object' && isKidsSafe(row as { category?: unknown }, kidsSet));
    filtered.set(data, list);
  }
  return list;
}

/** Rows of a kind as the active profile may see them: what screens get, whichever road loaded them. */
export function rowsForViewer<T>(kind: string, rows: T[]): T[] {
  return forViewer(kind, rows) as T[];
}

// ---------------------------------------------------------------- reads and writes

const hydrations = new Map<string, Promise<void>>();
let pruneScheduled = false;

/** Rows of an older folding folded again, in slices: a list may hold a million. */
async function refold(kind: string, data: unknown): Promise<unknown> {
  if (!ROW_KINDS.has(kind) || !Array.isArray(data)) return data;
  const slices = new Slicer();
  for (let i = 0; i < data.length; i++) {
    const row = data[i] as unknown;
    if (row && typeof row === 'object' && typeof (row as { norm?: unknown }).norm === 'string') {
      const r = row as { norm: string };
      r.norm = refoldSearchText(r.norm);
    }
    if ((i & 1023) === 1023 && slices.due) await slices.next();
  }
  return data;
}

const idleJobs = new Set<() => void>();

/** Runs the work when the page is idle (within 5 s), or half a second later without idle callbacks. */
function whenIdle(fn: () => void): void {
  const g = globalThis as {
    requestIdleCallback?: (f: () => void, o: { timeout: number }) => number;
    cancelIdleCallback?: (h: number) => void;
  };
  const run = () => {
    idleJobs.delete(cancel);
    fn();
  };
  let cancel: () => void;
  if (typeof g.requestIdleCallback === 'function') {
    const h = g.requestIdleCallback(run, { timeout: 5_000 });
    cancel = () => g.cancelIdleCallback?.(h);
  } else {
    const h = setTimeout(run, 500);
    cancel = () => clearTimeout(h);
  }
  idleJobs.add(cancel);
}

export async function hydrate(playlistId: string, kind: string): Promise<void> {
  if (!playlistId) return;
  const key = cacheKey(playlistId, kind);
  if (memory.has(key)) return;
  const running = hydrations.get(key);
  if (running) return running;
  const job = (async () => {
    const record = await idbGet(key);
    if (record && typeof record === 'object' && 'data' in record && !memory.has(key)) {
      const data = await refold(kind, record.data);
      // A write of the key while the rows were folded is the newer.
      if (!memory.has(key)) remember(key, { data, fetchedAt: record.fetchedAt, ttl: record.ttl });
    }
    if (!pruneScheduled) {
      pruneScheduled = true;
      whenIdle(() => void pruneStaleCache());
    }
  })().finally(() => hydrations.delete(key));
  hydrations.set(key, job);
  return job;
}

export function getCachedRaw<T = unknown>(playlistId: string, kind: string): CachedRead<T> | null {
  if (!playlistId) return null;
  const record = touch(cacheKey(playlistId, kind));
  if (!record) return null;
  const age = Date.now() - record.fetchedAt;
  return { data: record.data as T, fetchedAt: record.fetchedAt, age, stale: age > record.ttl };
}

export function getCached<T = unknown>(playlistId: string, kind: string): CachedRead<T> | null {
  const raw = getCachedRaw<T>(playlistId, kind);
  return raw ? { ...raw, data: forViewer(kind, raw.data) as T } : null;
}

export async function setCached(playlistId: string, kind: string, data: unknown, ttl: number): Promise<void> {
  if (!playlistId) return;
  const key = cacheKey(playlistId, kind);
  const record: CacheRecord = { data, fetchedAt: Date.now(), ttl };
  remember(key, record);
  try {
    await idbPut(key, record);
  } catch (e) {
    logger.warn('[nk:cache] IDB write failed:', e);
  }
}

const loads = new Map<string, Promise<CachedResult>>();
const revalidations = new Map<string, Promise<void>>();
const failedRevalidations = new Map<string, number>();

export function hasInflightFetch(playlistId: string, kind: string): boolean {
  return loads.has(cacheKey(playlistId, kind));
}

function revalidateInBackground(playlistId: string, kind: string, ttl: number, loader: () => Promise<unknown>): void {
  const key = cacheKey(playlistId, kind);
  if (revalidations.has(key)) return;
  const job = (async () => {
    try {
      const data = await loader();
      await setCached(playlistId, kind, data, ttl);
      failedRevalidations.delete(key);
      try {
        document.dispatchEvent(new CustomEvent(CACHE_REVALIDATED_EVENT, { detail: { entryId: playlistId, kind } }));
      } catch {
        // Nobody to tell.
      }
    } catch (e) {
      failedRevalidations.set(key, Date.now());
      logger.warn('[nk:cache] revalidate failed:', kind, e instanceof Error ? e.message : String(e));
    }
  })().finally(() => revalidations.delete(key));
  revalidations.set(key, job);
}

export async function cachedFetch<T = unknown>(
  playlistId: string,
  kind: string,
  ttl: number,
  loader: () => Promise<T>,
  options: { force?: boolean } = {},
): Promise<CachedResult<T>> {
  const key = cacheKey(playlistId, kind);
  if (!options.force) {
    await hydrate(playlistId, kind);
    const cached = getCached<T>(playlistId, kind);
    if (cached) {
      if (cached.stale) {
        const failedAt = failedRevalidations.get(key);
        if (failedAt === undefined || Date.now() - failedAt > REVALIDATE_BACKOFF_MS)
          revalidateInBackground(playlistId, kind, ttl, loader);
      }
      return { data: cached.data, fromCache: true, age: cached.age, stale: cached.stale };
    }
  }
  const loadKey = options.force ? `${key}:force` : key;
  let load = loads.get(loadKey);
  if (!load) {
    load = (async () => {
      const data = await loader();
      // The caller takes the rows once they are in memory, while the store writes them: a
      // large list takes seconds to write, and the screen waiting for it would wait as long.
      void setCached(playlistId, kind, data, ttl);
      return { data: forViewer(kind, data), fromCache: false, age: 0, stale: false };
    })().finally(() => loads.delete(loadKey));
    loads.set(loadKey, load);
  }
  return load as Promise<CachedResult<T>>;
}

// ---------------------------------------------------------------- removal

export function invalidate(playlistId: string, kind: string): Promise<void> {
  const key = cacheKey(playlistId, kind);
  memory.delete(key);
  return idbDelete(key).then(() => {});
}

export async function invalidatePrefix(playlistId: string, kindPrefix: string): Promise<void> {
  if (!playlistId || !kindPrefix) return;
  const prefix = cacheKey(playlistId, kindPrefix);
  for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
  await idbDeleteWhere(prefix);
}

let dependencyBuild: Promise<{ entryId: string; sourceEntryIds: string[] }[]> | null = null;

/** The composed playlists with the playlists they draw from; concurrent callers share one build. */
function customDependencyList(): Promise<{ entryId: string; sourceEntryIds: string[] }[]> {
  dependencyBuild ??= (async () => {
    const out: { entryId: string; sourceEntryIds: string[] }[] = [];
    for (const e of await getEntries()) {
      if (e.type !== 'custom') continue;
      try {
        out.push({ entryId: e._id, sourceEntryIds: collectSourceEntryIds(await loadCustomDoc(e._id)) });
      } catch (err) {
        logger.warn('[nk:cache] custom doc read failed for', e._id, err instanceof Error ? err.message : String(err));
      }
    }
    return out;
  })().finally(() => {
    dependencyBuild = null;
  });
  return dependencyBuild;
}

/** Drops the rows of the composed playlists drawn from this one, whose channels may have moved. */
export async function invalidateCustomDependents(playlistId: string): Promise<string[]> {
  try {
    const dependents = collectDependentCustomEntryIds(playlistId, await customDependencyList());
    for (const id of dependents) {
      await invalidate(id, 'm3u');
      try {
        document.dispatchEvent(new CustomEvent(CACHE_REVALIDATED_EVENT, { detail: { entryId: id, kind: 'm3u' } }));
      } catch {
        // Nobody to tell.
      }
    }
    return dependents;
  } catch (e) {
    logger.warn('[nk:cache] custom dependent invalidation failed:', e);
    return [];
  }
}

export function invalidateEntry(playlistId: string): void {
  const prefix = `${KEY_PREFIX}${playlistId}:`;
  for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
  void idbDeleteWhere(prefix).catch(() => {});
  void invalidateCustomDependents(playlistId).catch(() => {});
}

export function getNewestCacheTime(playlistId: string): number | null {
  const prefix = `${KEY_PREFIX}${playlistId}:`;
  let newest: number | null = null;
  for (const [k, r] of memory) if (k.startsWith(prefix) && (newest === null || r.fetchedAt > newest)) newest = r.fetchedAt;
  return newest;
}

/** Every stored record under the prefix as stored: a large list's rows stay packed. */
async function readAll(prefix: string): Promise<[string, CacheRecord | PackedRecord][]> {
  try {
    const db = await openDb();
    return await new Promise((resolve) => {
      const out: [string, CacheRecord | PackedRecord][] = [];
      const req = db.transaction(CACHE_STORE, 'readonly').objectStore(CACHE_STORE).openCursor();
      req.onsuccess = () => {
        const cursor = req.result;
        if (!cursor) return resolve(out);
        const k = String(cursor.key);
        if (k.startsWith(prefix)) out.push([k, cursor.value as CacheRecord | PackedRecord]);
        cursor.continue();
      };
      req.onerror = () => resolve(out);
    });
  } catch {
    return [];
  }
}

export async function getNewestCacheTimeAsync(playlistId: string): Promise<number | null> {
  if (!playlistId) return null;
  let newest: number | null = null;
  for (const [, r] of await readAll(`${KEY_PREFIX}${playlistId}:`))
    if (typeof r?.fetchedAt === 'number' && (newest === null || r.fetchedAt > newest)) newest = r.fetchedAt;
  return newest;
}

export async function getCacheSizeAsync(): Promise<number> {
  try {
    const estimate = await navigator.storage?.estimate?.();
    if (estimate && typeof estimate.usage === 'number') return estimate.usage;
  } catch {
    // Count the records instead.
  }
  let size = 0;
  for (const [k, r] of await readAll(KEY_PREFIX))
    size += k.length + (isPacked(r) ? r.pieces.reduce((n, p) => n + p.length, 0) : JSON.stringify(r).length);
  return size;
}

export async function clearAll(): Promise<number> {
  const count = (await idbKeys()).filter((k) => k.startsWith(KEY_PREFIX)).length;
  memory.clear();
  try {
    const db = await openDb();
    const tx = db.transaction(CACHE_STORE, 'readwrite');
    tx.objectStore(CACHE_STORE).clear();
    await done(tx).catch((e) => {
      logger.warn('[nk:cache] idbClearAll tx error', e);
      throw e;
    });
  } catch (e) {
    logger.warn('[nk:cache] idbClearAll threw', e);
  }
  const wipe = (s: Storage, alsoMeta: boolean) => {
    for (let i = s.length - 1; i >= 0; i--) {
      const k = s.key(i);
      if (k && (k.startsWith(KEY_PREFIX) || (alsoMeta && k === 'nk_cache_meta'))) s.removeItem(k);
    }
  };
  try {
    wipe(localStorage, true);
    wipe(sessionStorage, false);
  } catch {
    // Storage that cannot be written holds no cache either.
  }
  return count;
}

// ---------------------------------------------------------------- pruning

let pruned = false;

/** Drops detail records older than 7 days and every record older than 30, once a day. */
export async function pruneStaleCache(now: number = Date.now()): Promise<void> {
  if (pruned) return;
  pruned = true;
  try {
    const last = Number(localStorage.getItem(PRUNE_STAMP_KEY));
    if (Number.isFinite(last) && last > 0 && now - last < PRUNE_INTERVAL_MS) return;
  } catch {
    // Without the stamp, prune now.
  }
  try {
    const db = await openDb();
    const tx = db.transaction(CACHE_STORE, 'readwrite');
    const finished = done(tx).catch((e) => {
      logger.warn('[nk:cache] idbDeleteStale tx aborted', e);
      throw e;
    });
    const req = tx.objectStore(CACHE_STORE).index('fetchedAt').openKeyCursor(IDBKeyRange.upperBound(now - DETAIL_MAX_AGE_MS));
    const store = tx.objectStore(CACHE_STORE);
    req.onsuccess = () => {
      const cursor = req.result;
      if (!cursor) return;
      const key = String(cursor.primaryKey);
      const fetchedAt = Number(cursor.key);
      if (key.startsWith(KEY_PREFIX) && (isDetailKey(key) || fetchedAt < now - MAX_AGE_MS)) {
        store.delete(cursor.primaryKey);
        memory.delete(key);
      }
      cursor.continue();
    };
    await finished;
    localStorage.setItem(PRUNE_STAMP_KEY, String(now));
  } catch (e) {
    logger.warn('[nk:cache] prune sweep failed:', e);
  }
}

let legacyCleaned = false;

/** Once per page: cache records an old build kept in local storage go. */
export function cleanLegacyCacheKeys(): void {
  if (legacyCleaned) return;
  legacyCleaned = true;
  whenIdle(() => {
    try {
      if (sessionStorage.getItem(LEGACY_FLAG) === '1' || localStorage.getItem(LEGACY_FLAG) === '1') return;
      for (let i = localStorage.length - 1; i >= 0; i--) {
        const k = localStorage.key(i);
        if (k && (k.startsWith(KEY_PREFIX) || k === 'nk_cache_meta')) localStorage.removeItem(k);
      }
      localStorage.setItem(LEGACY_FLAG, '1');
      sessionStorage.setItem(LEGACY_FLAG, '1');
    } catch {
      // Tried again on the next page.
    }
  });
}

/** Forgets the memory side and the page-once flags (tests); the database stays. */
export function resetCacheForTests(): void {
  for (const cancel of idleJobs) cancel();
  idleJobs.clear();
  memory.clear();
  hydrations.clear();
  loads.clear();
  revalidations.clear();
  failedRevalidations.clear();
  writes.clear();
  pruneScheduled = false;
  pruned = false;
  legacyCleaned = false;
  if (dbPromise) void dbPromise.then((db) => db.close()).catch(() => {});
  dbPromise = null;
}
