/**
 * Playlists that live on this device: a local M3U file's text and composed playlists (a
 * document that picks channels out of other playlists or names direct addresses). Both
 * texts sit in their own IndexedDB database, keyed by the playlist id, because a large
 * imported file would not fit the page's local storage.
 */
import { foldSearchText } from '../base/index';
import { logger } from '../shell/index';
import { LOCAL_M3U_SCHEME } from './rows';
import type { LiveChannelRow } from './types';

export const LOCAL_CONTENT_DB = 'nk_local_content';
export const LOCAL_CONTENT_STORE = 'entries';
export const LOCAL_CONTENT_MAX_BYTES = 26_214_400;

// ---------------------------------------------------------------- the store

let opening: Promise<IDBDatabase> | null = null;

function openLocalContentDb(): Promise<IDBDatabase> {
  if (opening) return opening;
  opening = new Promise<IDBDatabase>((resolve, reject) => {
    if (typeof indexedDB === 'undefined' || !indexedDB) {
      reject(new Error('IndexedDB unavailable'));
      return;
    }
    const req = indexedDB.open(LOCAL_CONTENT_DB, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(LOCAL_CONTENT_STORE)) req.result.createObjectStore(LOCAL_CONTENT_STORE);
    };
    req.onblocked = () => reject(new Error('IDB blocked'));
    req.onerror = () => reject(req.error ?? new Error('IDB open failed'));
    req.onsuccess = () => {
      const db = req.result;
      // Another page's deletion (sign-out) must not be blocked by this connection.
      db.onversionchange = () => {
        db.close();
        opening = null;
      };
      resolve(db);
    };
  });
  // A failed open is tried again by the next call.
  opening.catch(() => {
    opening = null;
  });
  return opening;
}

/** Bytes of the text in UTF-8, characters outside the Basic Multilingual Plane included. */
export function utf8ByteLength(text: string): number {
  if (typeof TextEncoder !== 'undefined') return new TextEncoder().encode(text).length;
  let n = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0) ?? 0;
    n += cp <= 0x7f ? 1 : cp <= 0x7ff ? 2 : cp <= 0xffff ? 3 : 4;
  }
  return n;
}

export async function setLocalContent(playlistId: string, text: string): Promise<boolean> {
  if (!playlistId) return false;
  const value = text ?? '';
  const size = utf8ByteLength(value);
  if (size > LOCAL_CONTENT_MAX_BYTES) {
    logger.warn('[nk:local-content] setLocalContent rejected oversize payload:', size, '>', LOCAL_CONTENT_MAX_BYTES);
    return false;
  }
  try {
    const db = await openLocalContentDb();
    return await new Promise<boolean>((resolve, reject) => {
      const tx = db.transaction(LOCAL_CONTENT_STORE, 'readwrite');
      tx.objectStore(LOCAL_CONTENT_STORE).put(value, playlistId);
      tx.oncomplete = () => resolve(true);
      tx.onerror = () => reject(tx.error ?? new Error('transaction failed'));
      tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
    });
  } catch (e) {
    logger.warn('[nk:local-content] setLocalContent failed:', e);
    return false;
  }
}

/** The stored text; empty when none, null when the store cannot be read. */
export async function getLocalContent(playlistId: string): Promise<string | null> {
  if (!playlistId) return '';
  try {
    const db = await openLocalContentDb();
    return await new Promise<string>((resolve, reject) => {
      const tx = db.transaction(LOCAL_CONTENT_STORE, 'readonly');
      const req = tx.objectStore(LOCAL_CONTENT_STORE).get(playlistId);
      req.onsuccess = () => resolve(typeof req.result === 'string' ? req.result : '');
      req.onerror = () => reject(req.error ?? new Error('read failed'));
    });
  } catch (e) {
    logger.warn('[nk:local-content] getLocalContent failed:', e);
    return null;
  }
}

/** Removes the whole store (signing out): imported texts are the subscriber's data too. */
export async function wipeLocalContent(): Promise<void> {
  const open = opening;
  opening = null;
  if (open) {
    try {
      (await open).close();
    } catch {
      // It never opened.
    }
  }
  if (typeof indexedDB === 'undefined' || !indexedDB) return;
  await new Promise<void>((resolve, reject) => {
    const req = indexedDB.deleteDatabase(LOCAL_CONTENT_DB);
    req.onsuccess = () => resolve();
    req.onerror = () => reject(req.error ?? new Error('delete failed'));
    // Another page still holds it open; its version-change handler lets go, and the
    // deletion completes then.
    req.onblocked = () => {};
  });
}

type PlaylistsArea = typeof import('./playlists');

/** The text of a local M3U playlist, moving an inline text of older versions into the store. */
export async function readLocalM3UContent(host: string): Promise<string> {
  if (typeof host !== 'string' || !host.startsWith(LOCAL_M3U_SCHEME)) return '';
  const id = host.slice(LOCAL_M3U_SCHEME.length);
  const stored = await getLocalContent(id);
  if (stored === null) throw new Error('local-m3u storage unavailable');
  if (stored) return stored;
  const playlists: PlaylistsArea = await import('./playlists');
  const entry = (await playlists.getEntries()).find((e) => e._id === id && e.type === 'local-m3u');
  const inline = typeof entry?.content === 'string' ? entry.content : '';
  if (!inline) return '';
  if (await setLocalContent(id, inline)) {
    try {
      // updateEntry drops an inline text of a local playlist from the stored entry.
      await playlists.updateEntry(id, {});
    } catch {
      // The text is in the store; the entry keeps its copy until the next change.
    }
  }
  return inline;
}

// ---------------------------------------------------------------- composed playlists

export interface CustomCatchup {
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
}

export type CustomSource =
  | { kind: 'xtream'; entryId: string; streamId: number }
  | { kind: 'm3u'; entryId: string; url: string; name: string }
  | {
      kind: 'direct';
      url: string;
      userAgent?: string;
      referer?: string;
      manifestType?: string;
      drmScheme?: string;
      licenseKey?: string;
    };

export interface CustomChannel {
  id: number;
  group: string;
  overrides?: { name?: string; logo?: string; tvgId?: string; chno?: number };
  sources: CustomSource[];
  catchup?: CustomCatchup;
}

export interface CustomPlaylistDoc {
  version: number;
  nextId: number;
  groups: string[];
  channels: CustomChannel[];
}

export type SourcePool =
  | { kind: 'xtream'; channels: LiveChannelRow[]; buildUrl: (streamId: number) => string }
  | { kind: 'm3u'; channels: LiveChannelRow[] };

export const emptyCustomDoc = (): CustomPlaylistDoc => ({ version: 1, nextId: 1, groups: [], channels: [] });

function isValidDoc(v: unknown): v is CustomPlaylistDoc {
  if (!v || typeof v !== 'object') return false;
  const d = v as Record<string, unknown>;
  return Array.isArray(d.groups) && Array.isArray(d.channels) && typeof d.nextId === 'number';
}

export async function loadCustomDoc(playlistId: string): Promise<CustomPlaylistDoc> {
  const text = await getLocalContent(playlistId);
  if (text === null) throw new Error('loadCustomDoc: storage read failed');
  if (!text) return emptyCustomDoc();
  try {
    const doc = JSON.parse(text) as unknown;
    return isValidDoc(doc) ? doc : emptyCustomDoc();
  } catch {
    return emptyCustomDoc();
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object';

/** The playlists a document draws from, each once, in order of first appearance. */
export function collectSourceEntryIds(doc: Pick<CustomPlaylistDoc, 'channels'>): string[] {
  const out = new Set<string>();
  for (const ch of Array.isArray(doc?.channels) ? doc.channels : []) {
    for (const s of Array.isArray(ch?.sources) ? (ch.sources as unknown[]) : []) {
      if (!isObject(s) || (s.kind !== 'xtream' && s.kind !== 'm3u')) continue;
      if (typeof s.entryId === 'string' && s.entryId) out.add(s.entryId);
    }
  }
  return [...out];
}

/** Every composed playlist that draws on `startId`, directly or through others, in walk order. */
export function collectDependentCustomEntryIds(
  startId: string,
  list: readonly { entryId: string; sourceEntryIds: readonly string[] }[],
): string[] {
  if (!startId) return [];
  const users = new Map<string, string[]>();
  for (const item of list) {
    if (!item?.entryId || !Array.isArray(item.sourceEntryIds)) continue;
    for (const src of item.sourceEntryIds) {
      if (!src) continue;
      const at = users.get(src) ?? [];
      at.push(item.entryId);
      users.set(src, at);
    }
  }
  const seen = new Set<string>([startId]);
  const out: string[] = [];
  const queue = [startId];
  while (queue.length > 0) {
    for (const user of users.get(queue.shift()!) ?? []) {
      if (seen.has(user)) continue;
      seen.add(user);
      out.push(user);
      queue.push(user);
    }
  }
  return out;
}

interface PoolIndex {
  byId: Map<number, LiveChannelRow>;
  byUrl: Map<string, LiveChannelRow>;
  /** A name two rows share maps to null: it names neither. */
  byName: Map<string, LiveChannelRow | null>;
}

function indexPool(pool: SourcePool): PoolIndex {
  const ix: PoolIndex = { byId: new Map(), byUrl: new Map(), byName: new Map() };
  for (const row of pool.channels ?? []) {
    if (!ix.byId.has(row.id)) ix.byId.set(row.id, row);
    if (row.url && !ix.byUrl.has(row.url)) ix.byUrl.set(row.url, row);
    if (row.name) ix.byName.set(row.name, ix.byName.has(row.name) ? null : row);
  }
  return ix;
}

const CATCHUP_NONE: Required<CustomCatchup> = { catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null };

function ownCatchup(ch: CustomChannel): Required<CustomCatchup> | null {
  if (!isObject(ch.catchup)) return null;
  const c = ch.catchup as CustomCatchup;
  return {
    catchup: c.catchup ?? null,
    catchupDays: c.catchupDays ?? null,
    catchupSource: c.catchupSource ?? null,
    catchupCorrection: c.catchupCorrection ?? null,
  };
}

const rowCatchup = (r: LiveChannelRow): Required<CustomCatchup> => ({
  catchup: r.catchup ?? null,
  catchupDays: r.catchupDays ?? null,
  catchupSource: r.catchupSource ?? null,
  catchupCorrection: r.catchupCorrection ?? null,
});

/** The rows of a composed playlist, drawn from its source playlists' rows. */
export function resolveCustomChannels(doc: CustomPlaylistDoc, pools: ReadonlyMap<string, SourcePool>): LiveChannelRow[] {
  const groups = Array.isArray(doc?.groups) ? doc.groups : [];
  const buckets = new Map<string, CustomChannel[]>(groups.map((g) => [g, []]));
  const tail: CustomChannel[] = [];
  for (const ch of Array.isArray(doc?.channels) ? doc.channels : []) {
    if (!isObject(ch)) continue;
    (buckets.get(ch.group) ?? tail).push(ch);
  }
  const indexes = new Map<string, PoolIndex>();
  const indexOf = (id: string, pool: SourcePool) => {
    let ix = indexes.get(id);
    if (!ix) indexes.set(id, (ix = indexPool(pool)));
    return ix;
  };

  const resolve = (ch: CustomChannel): LiveChannelRow => {
    const ov = isObject(ch.overrides) ? ch.overrides : {};
    const group = typeof ch.group === 'string' ? ch.group : '';
    const src = Array.isArray(ch.sources) ? (ch.sources[0] as unknown) : undefined;
    const base = (name: string, logo: string | null) => {
      const row: LiveChannelRow = { id: ch.id, name, category: group, logo, norm: foldSearchText(`${name} ${group}`) };
      return row;
    };
    const withOverrides = (row: LiveChannelRow, from: LiveChannelRow | null) => {
      const tvgId = ov.tvgId ?? from?.tvgId;
      const chno = ov.chno ?? from?.chno;
      if (tvgId !== undefined) row.tvgId = tvgId;
      if (chno !== undefined) row.chno = chno;
      return row;
    };
    const keySystem = (s: { userAgent?: unknown; referer?: unknown; manifestType?: unknown; drmScheme?: unknown; licenseKey?: unknown }) => ({
      userAgent: (s.userAgent as string | undefined) ?? null,
      referer: (s.referer as string | undefined) ?? null,
      manifestType: (s.manifestType as string | undefined) ?? null,
      drmScheme: (s.drmScheme as string | undefined) ?? null,
      licenseKey: (s.licenseKey as string | undefined) ?? null,
    });

    if (isObject(src)) {
      const pool = typeof src.entryId === 'string' ? pools.get(src.entryId) : undefined;
      let found: LiveChannelRow | undefined | null;
      if (src.kind === 'xtream' && pool?.kind === 'xtream') {
        found = indexOf(src.entryId as string, pool).byId.get(Number(src.streamId));
        if (found) {
          const row = withOverrides(base(ov.name ?? found.name ?? '', ov.logo ?? found.logo ?? null), found);
          const catchup =
            ownCatchup(ch) ??
            (found.tvArchive === 1
              ? { catchup: 'xc', catchupDays: found.tvArchiveDuration ?? null, catchupSource: null, catchupCorrection: null }
              : rowCatchup(found));
          return {
            ...row,
            url: pool.buildUrl(Number(src.streamId)),
            isRadio: false,
            ...catchup,
            tvArchive: found.tvArchive,
            tvArchiveDuration: found.tvArchiveDuration,
            ...keySystem(found),
          };
        }
      } else if (src.kind === 'm3u' && pool?.kind === 'm3u') {
        const ix = indexOf(src.entryId as string, pool);
        found = (typeof src.url === 'string' && ix.byUrl.get(src.url)) || (typeof src.name === 'string' ? ix.byName.get(src.name) : null);
        if (found) {
          const row = withOverrides(base(ov.name ?? found.name ?? '', ov.logo ?? found.logo ?? null), found);
          return { ...row, url: found.url, isRadio: !!found.isRadio, ...(ownCatchup(ch) ?? rowCatchup(found)), ...keySystem(found) };
        }
      } else if (src.kind === 'direct') {
        const row = withOverrides(base(ov.name ?? '', ov.logo ?? null), null);
        return { ...row, url: typeof src.url === 'string' ? src.url : '', isRadio: false, ...(ownCatchup(ch) ?? CATCHUP_NONE), ...keySystem(src) };
      }
    }
    const name = ov.name ?? (isObject(src) && src.kind === 'm3u' && typeof src.name === 'string' ? src.name : '');
    const row = withOverrides(base(name, ov.logo ?? null), null);
    return { ...row, url: '', isRadio: false, ...(ownCatchup(ch) ?? CATCHUP_NONE), unresolved: true };
  };

  return [...[...buckets.values()].flat(), ...tail].map(resolve);
}
