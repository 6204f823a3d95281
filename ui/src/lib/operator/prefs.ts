/**
 * The viewer's per-playlist preferences of the active profile: favourites, recents, watch
 * progress, watchlist, category choices, guide mapping, picture scale and list order.
 *
 * One in-memory map is authoritative for the page; writes are coalesced and land in three
 * copies (the key-value store file, local storage and, when small enough, a cookie) so that
 * whichever survives a crash or a profile wipe still holds the viewer's state.
 */
import { isDesktopShell, loadStorePlugin } from '../desktop/index';
import { logger, getProgressRetentionDays, VIDEO_SCALE_MODES, type VideoScaleMode } from '../shell/index';
import { profileScopedKey } from '../base/index';

export type ItemKind = 'live' | 'vod' | 'series';
export type CategoryKind = ItemKind | 'epg';
export type CategoryMode = 'hide' | 'select';
export type CategorySort = 'default' | 'az' | 'za';
export type ProgressKind = 'vod' | 'episode';

export interface ItemMeta {
  name: string;
  logo: string | null;
}
export interface RecentItem extends ItemMeta {
  id: unknown;
  ts: number;
}
export interface WatchEntry extends ItemMeta {
  ts: number;
}
export interface ProgressEntry {
  position: number;
  duration: number;
  updatedAt: number;
  completed: boolean;
  [extra: string]: unknown;
}
export interface ViewSort {
  vod: string | null;
  series: string | null;
  live: string | null;
}

/** Stored form of one playlist's preferences. */
export interface PlaylistPrefs {
  favLive: number[];
  favVod: number[];
  favSeries: number[];
  favMetaLive: Record<string, ItemMeta>;
  favMetaVod: Record<string, ItemMeta>;
  favMetaSeries: Record<string, ItemMeta>;
  recLive: RecentItem[];
  recVod: RecentItem[];
  recSeries: RecentItem[];
  progVod: Record<string, ProgressEntry>;
  progEpisode: Record<string, ProgressEntry>;
  hiddenLive: string[];
  hiddenVod: string[];
  hiddenSeries: string[];
  hiddenEpg: string[];
  allowedLive: string[];
  allowedVod: string[];
  allowedSeries: string[];
  allowedEpg: string[];
  catModeLive: CategoryMode;
  catModeVod: CategoryMode;
  catModeSeries: CategoryMode;
  catModeEpg: CategoryMode;
  catSortLive: CategorySort;
  catSortVod: CategorySort;
  catSortSeries: CategorySort;
  catSortEpg: CategorySort;
  syncEpgWithLive: boolean;
  channelEpgMap: Record<string, string>;
  favOrderLive: number[];
  favOrderVod: number[];
  favOrderSeries: number[];
  watchVod: Record<string, WatchEntry>;
  watchSeries: Record<string, WatchEntry>;
  viewSort: ViewSort;
  videoScaleLive: Record<string, VideoScaleMode>;
  videoScaleVod: Record<string, VideoScaleMode>;
  videoScaleSeries: Record<string, VideoScaleMode>;
}

export const PREFS_KEY = 'nk_prefs';
export const PREFS_STORE_FILE = '.xtream.creds.json';
export const MAX_RECENTS = 30;
export const MAX_PROGRESS = 200;
export const COMPLETED_FRACTION = 0.95;
export const PROGRESS_EVENT_STEP_S = 5;
export const SAVE_DEBOUNCE_MS = 400;
export const COOKIE_MAX_CHARS = 3800;
const COOKIE_DAYS = 365;
const DAY_MS = 86_400_000;

/** In memory the id lists are sets; everything else is the stored form. */
interface Live {
  fav: Record<ItemKind, Set<number>>;
  hidden: Record<CategoryKind, Set<string>>;
  allowed: Record<CategoryKind, Set<string>>;
  rest: PlaylistPrefs;
}

/** The part of the key-value store this module uses. */
export interface PrefsKvStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<unknown>;
  save(): Promise<void>;
}

export interface PrefsDeps {
  /** Opens the store file; null outside the application. */
  openStore(): Promise<PrefsKvStore | null>;
  now(): number;
  retentionDays(): number;
  doc: Document;
  win: Window;
}

export type PersistListener = (info: { background: boolean; progressOnly: boolean }) => void;
/** Told at the change itself, before the debounced save: { progressOnly } of that change. */
export type ChangeListener = (info: { progressOnly: boolean }) => void;

const ITEM_SUFFIX: Record<ItemKind, 'Live' | 'Vod' | 'Series'> = { live: 'Live', vod: 'Vod', series: 'Series' };
const CAT_SUFFIX: Record<CategoryKind, 'Live' | 'Vod' | 'Series' | 'Epg'> = { ...ITEM_SUFFIX, epg: 'Epg' };
const ITEM_KINDS: ItemKind[] = ['live', 'vod', 'series'];
const CAT_KINDS: CategoryKind[] = ['live', 'vod', 'series', 'epg'];
const VIEW_SORTS: Record<keyof ViewSort, readonly string[]> = {
  vod: ['default', 'added', 'az'],
  series: ['default', 'added', 'az'],
  live: ['default', 'number', 'az', 'za', 'cataz'],
};
const VIEW_DEFAULT: Record<keyof ViewSort, string> = { vod: 'added', series: 'added', live: 'default' };

const itemKind = (k: unknown): ItemKind => (k === 'vod' || k === 'series' ? k : 'live');
const catKind = (k: unknown): CategoryKind => (k === 'vod' || k === 'series' || k === 'epg' ? k : 'live');
const progKey = (k: unknown): 'progVod' | 'progEpisode' => (k === 'episode' ? 'progEpisode' : 'progVod');

/** A finite number from a number or a non-empty text, else null. */
export function toFiniteId(id: unknown): number | null {
  if (typeof id === 'number') return Number.isFinite(id) ? id : null;
  if (typeof id === 'string' && id.trim() !== '') {
    const n = Number(id);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};
const idList = (v: unknown): number[] =>
  Array.isArray(v) ? v.map(toFiniteId).filter((n): n is number => n !== null) : [];
const textList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x) => typeof x === 'string' || typeof x === 'number').map(String) : [];
const objOf = <T>(v: unknown, each: (x: unknown) => T | null): Record<string, T> => {
  const out: Record<string, T> = {};
  if (isObj(v)) for (const [k, x] of Object.entries(v)) { const y = each(x); if (y !== null) out[k] = y; }
  return out;
};
const meta = (x: unknown): ItemMeta | null =>
  isObj(x) ? { name: typeof x.name === 'string' ? x.name : '', logo: typeof x.logo === 'string' ? x.logo : null } : null;
const progress = (x: unknown): ProgressEntry | null =>
  isObj(x)
    ? { ...x, position: num(x.position), duration: num(x.duration), updatedAt: num(x.updatedAt), completed: x.completed === true }
    : null;
const watch = (x: unknown): WatchEntry | null => {
  const m = meta(x);
  return m && isObj(x) ? { ts: num(x.ts), ...m } : null;
};
const scale = (x: unknown): VideoScaleMode | null =>
  (VIDEO_SCALE_MODES as readonly unknown[]).includes(x) ? (x as VideoScaleMode) : null;
const mode = (v: unknown): CategoryMode => (v === 'select' ? 'select' : 'hide');
const sort = (v: unknown): CategorySort => (v === 'az' || v === 'za' ? v : 'default');
const viewSortOf = (v: unknown): ViewSort => {
  const o = isObj(v) ? v : {};
  const pick = (k: keyof ViewSort) => (VIEW_SORTS[k].includes(o[k] as string) ? (o[k] as string) : null);
  return { vod: pick('vod'), series: pick('series'), live: pick('live') };
};

/** Any stored value (or nothing) as a complete record with defaults where members are missing or malformed. */
export function normalizePlaylistPrefs(raw: unknown): PlaylistPrefs {
  const o = isObj(raw) ? raw : {};
  const p = {} as PlaylistPrefs;
  for (const k of ITEM_KINDS) {
    const s = ITEM_SUFFIX[k];
    p[`fav${s}`] = idList(o[`fav${s}`]);
    p[`favMeta${s}`] = objOf(o[`favMeta${s}`], meta);
    p[`rec${s}`] = (Array.isArray(o[`rec${s}`]) ? (o[`rec${s}`] as unknown[]) : [])
      .filter(isObj)
      .map((r) => ({ id: r.id, name: typeof r.name === 'string' ? r.name : '', logo: typeof r.logo === 'string' ? r.logo : null, ts: num(r.ts) }))
      .slice(0, MAX_RECENTS);
    p[`favOrder${s}`] = idList(o[`favOrder${s}`]);
    p[`videoScale${s}`] = objOf(o[`videoScale${s}`], scale);
  }
  for (const k of CAT_KINDS) {
    const s = CAT_SUFFIX[k];
    p[`hidden${s}`] = textList(o[`hidden${s}`]);
    p[`allowed${s}`] = textList(o[`allowed${s}`]);
    p[`catMode${s}`] = mode(o[`catMode${s}`]);
    p[`catSort${s}`] = sort(o[`catSort${s}`]);
  }
  p.progVod = objOf(o.progVod, progress);
  p.progEpisode = objOf(o.progEpisode, progress);
  p.syncEpgWithLive = o.syncEpgWithLive !== false;
  p.channelEpgMap = objOf(o.channelEpgMap, (x) => (typeof x === 'string' && x.trim() ? x : null));
  p.watchVod = objOf(o.watchVod, watch);
  p.watchSeries = objOf(o.watchSeries, watch);
  p.viewSort = viewSortOf(o.viewSort);
  return p;
}

function toLive(p: PlaylistPrefs): Live {
  const fav = {} as Live['fav'];
  const hidden = {} as Live['hidden'];
  const allowed = {} as Live['allowed'];
  for (const k of ITEM_KINDS) fav[k] = new Set(p[`fav${ITEM_SUFFIX[k]}`]);
  for (const k of CAT_KINDS) {
    hidden[k] = new Set(p[`hidden${CAT_SUFFIX[k]}`]);
    allowed[k] = new Set(p[`allowed${CAT_SUFFIX[k]}`]);
  }
  return { fav, hidden, allowed, rest: p };
}

function toStored(l: Live): PlaylistPrefs {
  const p: PlaylistPrefs = structuredClone(l.rest);
  for (const k of ITEM_KINDS) p[`fav${ITEM_SUFFIX[k]}`] = [...l.fav[k]];
  for (const k of CAT_KINDS) {
    p[`hidden${CAT_SUFFIX[k]}`] = [...l.hidden[k]];
    p[`allowed${CAT_SUFFIX[k]}`] = [...l.allowed[k]];
  }
  return p;
}

function readCookie(doc: Document, name: string): string | null {
  const prefix = `${encodeURIComponent(name)}=`;
  for (const part of doc.cookie.split(';')) {
    const c = part.trim();
    if (c.startsWith(prefix)) {
      try {
        return decodeURIComponent(c.slice(prefix.length));
      } catch {
        return null;
      }
    }
  }
  return null;
}

function writeCookie(doc: Document, name: string, value: string | null): void {
  const n = encodeURIComponent(name);
  doc.cookie =
    value === null
      ? `${n}=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT`
      : `${n}=${encodeURIComponent(value)}; path=/; max-age=${COOKIE_DAYS * 86_400}; SameSite=Lax`;
}

const parseObject = (text: string | null | undefined): Record<string, unknown> | null => {
  if (!text) return null;
  try {
    const v = JSON.parse(text);
    return isObj(v) ? v : null;
  } catch {
    return null;
  }
};

export function createPrefsStore(deps: PrefsDeps) {
  const { doc, win } = deps;
  const map = new Map<string, Live>();
  let ready: Promise<void> | null = null;
  let storePromise: Promise<PrefsKvStore | null> | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pendingBackground = true;
  let pendingProgressOnly = true;
  let listener: PersistListener | null = null;
  let changeListener: ChangeListener | null = null;

  const key = () => profileScopedKey(PREFS_KEY);

  function kv(): Promise<PrefsKvStore | null> {
    storePromise ??= deps.openStore().catch((err) => {
      logger.error('[nk:prefs] plugin-store unavailable, falling back to localStorage:', err);
      return null;
    });
    return storePromise;
  }

  async function load(): Promise<void> {
    const k = key();
    let data: Record<string, unknown> | null = null;
    try {
      data = parseObject(win.localStorage.getItem(k)) ?? parseObject(readCookie(doc, k));
    } catch {
      data = null;
    }
    if (!data) {
      const store = await kv();
      if (store) {
        try {
          const v = await store.get(k);
          data = isObj(v) ? v : typeof v === 'string' ? parseObject(v) : null;
        } catch (err) {
          logger.error('[nk:prefs] plugin-store read failed:', err);
        }
      }
    }
    map.clear();
    if (data) for (const [id, v] of Object.entries(data)) if (isObj(v)) map.set(id, toLive(normalizePlaylistPrefs(v)));
  }

  function prefsReady(): Promise<void> {
    ready ??= load();
    return ready;
  }

  function allPrefs(): Record<string, PlaylistPrefs> {
    const out: Record<string, PlaylistPrefs> = {};
    for (const [id, l] of map) out[id] = toStored(l);
    return out;
  }

  async function write(): Promise<void> {
    const k = key();
    const stored = allPrefs();
    const text = JSON.stringify(stored);
    // The copies the page writes itself go first: a page left while the store file's write
    // is under way (a save flushed at pagehide) never sees that write end, and the next page
    // reads local storage first.
    try {
      win.localStorage.setItem(k, text);
      writeCookie(doc, k, text.length <= COOKIE_MAX_CHARS ? text : null);
    } catch (err) {
      logger.error('[nk:prefs] localStorage/cookie write failed:', err);
    }
    const store = await kv();
    if (store) {
      try {
        await store.set(k, stored);
        await store.save();
      } catch (err) {
        logger.error('[nk:prefs] plugin-store write failed:', err);
      }
    }
  }

  async function fire(notify: boolean): Promise<void> {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const info = { background: pendingBackground, progressOnly: pendingProgressOnly };
    pendingBackground = true;
    pendingProgressOnly = true;
    try {
      await write();
    } catch (err) {
      logger.error('[nk:prefs] failed to persist preferences:', err);
    }
    if (notify && listener) {
      try {
        listener(info);
      } catch (err) {
        logger.error('[nk:prefs] failed to persist preferences:', err);
      }
    }
  }

  function schedule(background = false, progressOnly = false): void {
    if (!background) pendingBackground = false;
    if (!progressOnly) pendingProgressOnly = false;
    if (timer === null) timer = setTimeout(() => void fire(true), SAVE_DEBOUNCE_MS);
    changeListener?.({ progressOnly });
  }

  const flushNow = () => {
    if (timer !== null) void fire(true);
  };
  win.addEventListener('pagehide', flushNow);
  doc.addEventListener('astro:before-swap', flushNow);

  function emit(name: string, detail: Record<string, unknown>): void {
    doc.dispatchEvent(new CustomEvent(name, { detail }));
  }

  const validPlaylist = (pl: unknown): pl is string | number => (typeof pl === 'string' && pl !== '') || typeof pl === 'number';
  const peek = (pl: unknown): Live | undefined => (validPlaylist(pl) ? map.get(String(pl)) : undefined);
  function rec(pl: string | number): Live {
    const id = String(pl);
    let l = map.get(id);
    if (!l) {
      l = toLive(normalizePlaylistPrefs(null));
      map.set(id, l);
    }
    return l;
  }
  const missing = (v: unknown) => v === undefined || v === null || v === '';

  // ---- favourites ----
  const favoriteIds = (pl: unknown, kind: unknown): Set<number> => new Set(peek(pl)?.fav[itemKind(kind)] ?? []);
  function isFavorite(pl: unknown, kind: unknown, id: unknown): boolean {
    const n = toFiniteId(id);
    return n !== null && !!peek(pl)?.fav[itemKind(kind)].has(n);
  }
  function toggleFavorite(pl: unknown, kind: unknown, id: unknown, m?: Partial<ItemMeta>): boolean {
    const n = toFiniteId(id);
    if (!validPlaylist(pl) || n === null) return false;
    const k = itemKind(kind);
    const l = rec(pl);
    const metas = l.rest[`favMeta${ITEM_SUFFIX[k]}`];
    let isFav: boolean;
    if (l.fav[k].has(n)) {
      l.fav[k].delete(n);
      delete metas[String(n)];
      isFav = false;
    } else {
      l.fav[k].add(n);
      if (m && (typeof m.name === 'string' || m.logo !== undefined)) {
        const old = metas[String(n)];
        metas[String(n)] = {
          name: m.name ?? old?.name ?? '',
          logo: m.logo !== undefined ? m.logo : (old?.logo ?? null),
        };
      }
      isFav = true;
    }
    schedule();
    emit('nk:favorites-changed', { playlistId: pl, kind: k, id: n, isFav });
    return isFav;
  }
  function updateFavoriteMeta(pl: unknown, kind: unknown, id: unknown, m: Partial<ItemMeta>): void {
    const n = toFiniteId(id);
    const l = peek(pl);
    const k = itemKind(kind);
    if (!l || n === null || !l.fav[k].has(n) || !m) return;
    const metas = l.rest[`favMeta${ITEM_SUFFIX[k]}`];
    const old = metas[String(n)];
    const next = { name: m.name ?? old?.name ?? '', logo: m.logo !== undefined ? m.logo : (old?.logo ?? null) };
    if (old && old.name === next.name && old.logo === next.logo) return;
    metas[String(n)] = next;
    schedule();
  }
  function favoriteMeta(pl: unknown, kind: unknown, id: unknown): ItemMeta | null {
    const n = toFiniteId(id);
    const m = n === null ? undefined : peek(pl)?.rest[`favMeta${ITEM_SUFFIX[itemKind(kind)]}`][String(n)];
    return m ? { ...m } : null;
  }
  function orderedFavorites(pl: unknown, kind: unknown): number[] {
    const l = peek(pl);
    if (!l) return [];
    const k = itemKind(kind);
    const set = l.fav[k];
    const out: number[] = [];
    const seen = new Set<number>();
    for (const n of l.rest[`favOrder${ITEM_SUFFIX[k]}`]) if (set.has(n) && !seen.has(n)) { seen.add(n); out.push(n); }
    for (const n of set) if (!seen.has(n)) out.push(n);
    return out;
  }
  function setFavoriteOrder(pl: unknown, kind: unknown, ids: unknown[]): void {
    if (!validPlaylist(pl) || !Array.isArray(ids)) return;
    const k = itemKind(kind);
    const l = rec(pl);
    const seen = new Set<number>();
    for (const id of ids) {
      const n = toFiniteId(id);
      if (n !== null && l.fav[k].has(n)) seen.add(n);
    }
    l.rest[`favOrder${ITEM_SUFFIX[k]}`] = [...seen];
    schedule();
    emit('nk:favorites-order-changed', { playlistId: pl, kind: k });
  }
  function moveFavorite(pl: unknown, kind: unknown, id: unknown, direction: number): number[] {
    const n = toFiniteId(id);
    if ((direction !== -1 && direction !== 1) || !validPlaylist(pl) || n === null) return [];
    const list = orderedFavorites(pl, kind);
    const i = list.indexOf(n);
    const j = i + direction;
    if (i < 0 || j < 0 || j >= list.length) return list;
    [list[i], list[j]] = [list[j], list[i]];
    setFavoriteOrder(pl, kind, list);
    return list;
  }
  const playlistFavorites = (pl: unknown) =>
    ITEM_KINDS.flatMap((kind) => orderedFavorites(pl, kind).map((id) => ({ kind, id })));
  const allFavorites = () =>
    [...map.keys()].flatMap((playlistId) => playlistFavorites(playlistId).map((f) => ({ playlistId, ...f })));

  // ---- watchlist ----
  const watchKey = (kind: unknown) => (kind === 'vod' ? 'watchVod' : kind === 'series' ? 'watchSeries' : null);
  function watchlistItems(pl: unknown, kind: unknown): Record<string, WatchEntry> {
    const wk = watchKey(kind);
    return wk ? structuredClone(peek(pl)?.rest[wk] ?? {}) : {};
  }
  function isOnWatchlist(pl: unknown, kind: unknown, id: unknown): boolean {
    const wk = watchKey(kind);
    const n = toFiniteId(id);
    return !!wk && n !== null && !!peek(pl)?.rest[wk][String(n)];
  }
  function toggleWatchlist(pl: unknown, kind: unknown, id: unknown, m?: Partial<ItemMeta>): boolean {
    const wk = watchKey(kind);
    const n = toFiniteId(id);
    if (!wk || n === null || !validPlaylist(pl)) return false;
    const w = rec(pl).rest[wk];
    const on = !w[String(n)];
    if (on) w[String(n)] = { ts: deps.now(), name: m?.name ?? '', logo: m?.logo ?? null };
    else delete w[String(n)];
    schedule();
    emit('nk:watchlist-changed', { playlistId: pl, kind, id: n, onWatchlist: on });
    return on;
  }
  function updateWatchlistMeta(pl: unknown, kind: unknown, id: unknown, m: Partial<ItemMeta>): void {
    const wk = watchKey(kind);
    const n = toFiniteId(id);
    const e = wk && n !== null ? peek(pl)?.rest[wk][String(n)] : undefined;
    if (!e || !m) return;
    const name = m.name ?? e.name;
    const logo = m.logo !== undefined ? m.logo : e.logo;
    if (name === e.name && logo === e.logo) return;
    e.name = name;
    e.logo = logo;
    schedule();
  }
  function allWatchlist() {
    const out: { playlistId: string; kind: 'vod' | 'series'; id: number; ts: number; name: string; logo: string | null }[] = [];
    for (const [playlistId, l] of map)
      for (const kind of ['vod', 'series'] as const)
        for (const [id, e] of Object.entries(l.rest[kind === 'vod' ? 'watchVod' : 'watchSeries']))
          out.push({ playlistId, kind, id: Number(id), ts: e.ts, name: e.name, logo: e.logo });
    return out.sort((a, b) => b.ts - a.ts);
  }

  // ---- recents ----
  const recentItems = (pl: unknown, kind: unknown): RecentItem[] =>
    structuredClone(peek(pl)?.rest[`rec${ITEM_SUFFIX[itemKind(kind)]}`] ?? []);
  function pushRecent(pl: unknown, kind: unknown, id: unknown, name?: string, logo: string | null = null): void {
    if (!validPlaylist(pl) || missing(id)) return;
    const k = itemKind(kind);
    const l = rec(pl);
    const key = `rec${ITEM_SUFFIX[k]}` as const;
    const list = l.rest[key];
    const now = deps.now();
    if (list[0] && list[0].id === id) {
      list[0].ts = now;
      if (name !== undefined) list[0].name = name;
      if (logo !== null) list[0].logo = logo;
    } else {
      l.rest[key] = [{ id, name: name ?? '', logo: logo ?? null, ts: now }, ...list.filter((r) => r.id !== id)].slice(0, MAX_RECENTS);
    }
    schedule(true, false);
    emit('nk:recents-changed', { playlistId: pl, kind: k });
  }
  function removeRecent(pl: unknown, kind: unknown, id: unknown): void {
    const l = peek(pl);
    if (!l || missing(id)) return;
    const k = itemKind(kind);
    const key = `rec${ITEM_SUFFIX[k]}` as const;
    l.rest[key] = l.rest[key].filter((r) => r.id !== id);
    schedule(true, false);
    emit('nk:recents-changed', { playlistId: pl, kind: k });
  }

  // ---- progress ----
  function pruneProgress(m: Record<string, ProgressEntry>): void {
    const days = deps.retentionDays();
    if (days > 0) {
      const cutoff = deps.now() - days * DAY_MS;
      for (const [id, e] of Object.entries(m)) if (e.updatedAt < cutoff) delete m[id];
    }
    const ids = Object.keys(m);
    if (ids.length > MAX_PROGRESS) {
      ids.sort((a, b) => m[a].updatedAt - m[b].updatedAt);
      for (const id of ids.slice(0, ids.length - MAX_PROGRESS)) delete m[id];
    }
  }
  function getProgress(pl: unknown, kind: unknown, id: unknown): ProgressEntry | null {
    const e = missing(id) ? undefined : peek(pl)?.rest[progKey(kind)][String(id)];
    return e ? { ...e } : null;
  }
  const isCompleted = (pl: unknown, kind: unknown, id: unknown) => getProgress(pl, kind, id)?.completed === true;
  function progressFraction(pl: unknown, kind: unknown, id: unknown): number {
    const e = getProgress(pl, kind, id);
    if (!e) return 0;
    if (e.completed) return 1;
    if (!(e.duration > 0)) return 0;
    return Math.min(1, Math.max(0, e.position / e.duration));
  }
  function setProgress(pl: unknown, kind: unknown, id: unknown, position: unknown, duration: unknown, extra?: Record<string, unknown>): void {
    if (!validPlaylist(pl) || missing(id)) return;
    const pos = num(position);
    const dur = num(duration);
    const m = rec(pl).rest[progKey(kind)];
    const old = m[String(id)];
    const completed = !!old?.completed || (dur > 0 && pos / dur >= COMPLETED_FRACTION);
    const entry: ProgressEntry = {
      ...(old ?? {}),
      ...(extra ?? {}),
      position: pos,
      duration: dur > 0 ? dur : (old?.duration ?? 0),
      updatedAt: deps.now(),
      completed,
    };
    m[String(id)] = entry;
    pruneProgress(m);
    schedule(true, true);
    if (!old || (completed && !old.completed) || Math.abs(pos - old.position) >= PROGRESS_EVENT_STEP_S)
      emit('nk:progress-changed', { playlistId: pl, kind, id, completed, position: entry.position, duration: entry.duration });
  }
  function markCompleted(pl: unknown, kind: unknown, id: unknown, extra?: Record<string, unknown>): void {
    if (!validPlaylist(pl) || missing(id)) return;
    const m = rec(pl).rest[progKey(kind)];
    const old = m[String(id)];
    const hasExtra = !!extra && Object.keys(extra).length > 0;
    if (old?.completed && !hasExtra) return;
    const xd = num(extra?.duration);
    const duration = xd > 0 ? xd : (old?.duration ?? 0);
    const position = duration > 0 ? duration : (old?.position ?? 0);
    m[String(id)] = { ...(old ?? {}), ...(extra ?? {}), duration, position, updatedAt: deps.now(), completed: true };
    pruneProgress(m);
    schedule();
    emit('nk:progress-changed', { playlistId: pl, kind, id, completed: true, position, duration });
  }
  function clearProgress(pl: unknown, kind: unknown, id: unknown): void {
    const l = peek(pl);
    if (!l || missing(id)) return;
    const m = l.rest[progKey(kind)];
    if (!(String(id) in m)) return;
    delete m[String(id)];
    schedule();
    emit('nk:progress-changed', { playlistId: pl, kind, id, removed: true });
  }
  function inProgressItems(pl: unknown, limit = 6) {
    const l = peek(pl);
    if (!l) return [];
    const out: (ProgressEntry & { kind: ProgressKind; id: string })[] = [];
    for (const kind of ['vod', 'episode'] as const)
      for (const [id, e] of Object.entries(l.rest[progKey(kind)]))
        if (!e.completed && e.position > 0) out.push({ ...e, kind, id });
    return out.sort((a, b) => b.updatedAt - a.updatedAt).slice(0, limit);
  }
  function seriesProgress(pl: unknown, seriesId: unknown) {
    const sid = toFiniteId(seriesId);
    const l = peek(pl);
    if (!l || sid === null) return null;
    let watchedCount = 0;
    let last: [string, ProgressEntry] | null = null;
    for (const [id, e] of Object.entries(l.rest.progEpisode)) {
      if (toFiniteId(e.seriesId) !== sid) continue;
      if (e.completed || e.position > 1) watchedCount++;
      if (!last || e.updatedAt > last[1].updatedAt) last = [id, e];
    }
    if (!last) return null;
    return {
      watchedCount,
      lastWatched: { ...last[1] },
      lastEpisodeId: last[0],
      lastSeason: (last[1].season as unknown) ?? null,
      lastEpisodeNum: (last[1].episodeNum as unknown) ?? null,
    };
  }
  function seriesLastWatched(pl: unknown): Map<number, number> {
    const out = new Map<number, number>();
    for (const e of Object.values(peek(pl)?.rest.progEpisode ?? {})) {
      const sid = toFiniteId(e.seriesId);
      if (sid !== null && e.updatedAt > (out.get(sid) ?? -Infinity)) out.set(sid, e.updatedAt);
    }
    return out;
  }

  // ---- categories, guide, scale, sorting ----
  const hiddenCategories = (pl: unknown, kind: unknown) => new Set(peek(pl)?.hidden[catKind(kind)] ?? []);
  const allowedCategories = (pl: unknown, kind: unknown) => new Set(peek(pl)?.allowed[catKind(kind)] ?? []);
  function setInSet(which: 'hidden' | 'allowed', pl: unknown, kind: unknown, categoryId: unknown, flag: boolean): void {
    if (!validPlaylist(pl) || missing(categoryId)) return;
    const k = catKind(kind);
    const set = rec(pl)[which][k];
    const id = String(categoryId);
    if (set.has(id) === !!flag) return;
    if (flag) set.add(id);
    else set.delete(id);
    schedule();
    emit(`nk:${which}-categories-changed`, { playlistId: pl, kind: k, categoryId: id, [which]: !!flag });
  }
  const setCategoryHidden = (pl: unknown, kind: unknown, c: unknown, f: boolean) => setInSet('hidden', pl, kind, c, f);
  const setCategoryAllowed = (pl: unknown, kind: unknown, c: unknown, f: boolean) => setInSet('allowed', pl, kind, c, f);
  function setAllowedCategories(pl: unknown, kind: unknown, ids: unknown[]): void {
    if (!validPlaylist(pl)) return;
    const k = catKind(kind);
    rec(pl).allowed[k] = new Set(textList(ids));
    schedule();
    emit('nk:allowed-categories-changed', { playlistId: pl, kind: k });
  }
  function pruneCategorySelections(pl: unknown, kind: unknown, existing: unknown[]): boolean {
    const l = peek(pl);
    if (!l || !Array.isArray(existing) || existing.length === 0) return false;
    const k = catKind(kind);
    const now = new Set(existing.map(String));
    let cleared = false;
    for (const which of ['allowed', 'hidden'] as const) {
      const set = l[which][k];
      if (set.size > 0 && ![...set].some((id) => now.has(id))) {
        l[which][k] = new Set();
        cleared = true;
      }
    }
    if (cleared) {
      schedule();
      emit('nk:allowed-categories-changed', { playlistId: pl, kind: k });
      emit('nk:hidden-categories-changed', { playlistId: pl, kind: k });
    }
    return cleared;
  }
  const categoryMode = (pl: unknown, kind: unknown): CategoryMode => peek(pl)?.rest[`catMode${CAT_SUFFIX[catKind(kind)]}`] ?? 'hide';
  function setCategoryMode(pl: unknown, kind: unknown, m: unknown): void {
    if (!validPlaylist(pl)) return;
    const k = catKind(kind);
    const next = mode(m);
    const l = rec(pl);
    if (l.rest[`catMode${CAT_SUFFIX[k]}`] === next) return;
    l.rest[`catMode${CAT_SUFFIX[k]}`] = next;
    schedule();
    emit('nk:category-mode-changed', { playlistId: pl, kind: k, mode: next });
  }
  const categorySort = (pl: unknown, kind: unknown): CategorySort => peek(pl)?.rest[`catSort${CAT_SUFFIX[catKind(kind)]}`] ?? 'default';
  function setCategorySort(pl: unknown, kind: unknown, m: unknown): void {
    if (!validPlaylist(pl)) return;
    const k = catKind(kind);
    const next = sort(m);
    const l = rec(pl);
    if (l.rest[`catSort${CAT_SUFFIX[k]}`] === next) return;
    l.rest[`catSort${CAT_SUFFIX[k]}`] = next;
    schedule();
    emit('nk:category-sort-changed', { playlistId: pl, kind: k, mode: next });
  }
  const epgSyncedWithLive = (pl: unknown): boolean => peek(pl)?.rest.syncEpgWithLive ?? true;
  function setEpgSyncWithLive(pl: unknown, flag: unknown): void {
    if (!validPlaylist(pl)) return;
    const on = flag !== false;
    const l = rec(pl);
    if (l.rest.syncEpgWithLive === on) return;
    l.rest.syncEpgWithLive = on;
    schedule();
    emit('nk:epg-sync-changed', { playlistId: pl, on });
  }
  const epgCategorySource = (pl: unknown): 'live' | 'epg' => (epgSyncedWithLive(pl) ? 'live' : 'epg');
  const channelEpgMap = (pl: unknown): Record<string, string> => ({ ...(peek(pl)?.rest.channelEpgMap ?? {}) });
  const channelEpgId = (pl: unknown, channelId: unknown): string =>
    missing(channelId) ? '' : (peek(pl)?.rest.channelEpgMap[String(channelId)] ?? '');
  function setChannelEpgId(pl: unknown, channelId: unknown, tvgId: unknown): void {
    const cid = toFiniteId(channelId);
    if (!validPlaylist(pl) || cid === null) return;
    const next = typeof tvgId === 'string' ? tvgId.trim() : '';
    const m = rec(pl).rest.channelEpgMap;
    if ((m[String(cid)] ?? '') === next) return;
    if (next) m[String(cid)] = next;
    else delete m[String(cid)];
    schedule();
    emit('nk:channel-epg-changed', { playlistId: pl, channelId: cid, tvgId: next });
  }
  const clearChannelEpgId = (pl: unknown, channelId: unknown) => setChannelEpgId(pl, channelId, '');
  const itemVideoScale = (pl: unknown, kind: unknown, itemId: unknown): VideoScaleMode | null =>
    missing(itemId) ? null : (peek(pl)?.rest[`videoScale${ITEM_SUFFIX[itemKind(kind)]}`][String(itemId)] ?? null);
  function setItemVideoScale(pl: unknown, kind: unknown, itemId: unknown, m: unknown): void {
    const n = toFiniteId(itemId);
    if (!validPlaylist(pl) || n === null) return;
    const k = itemKind(kind);
    const scales = rec(pl).rest[`videoScale${ITEM_SUFFIX[k]}`];
    const next = scale(m);
    if ((scales[String(n)] ?? null) === next) return;
    if (next) scales[String(n)] = next;
    else delete scales[String(n)];
    schedule();
    emit('nk:channel-video-scale-changed', { playlistId: pl, kind: k, itemId: n, mode: next });
  }
  function clearItemVideoScales(pl: unknown, kind: unknown): void {
    const l = peek(pl);
    const k = itemKind(kind);
    const key = `videoScale${ITEM_SUFFIX[k]}` as const;
    if (!l || Object.keys(l.rest[key]).length === 0) return;
    l.rest[key] = {};
    schedule();
    emit('nk:channel-video-scale-changed', { playlistId: pl, kind: k, itemId: null, mode: null });
  }
  function viewSort(pl: unknown, kind: unknown): string {
    const k = itemKind(kind);
    return peek(pl)?.rest.viewSort[k] ?? VIEW_DEFAULT[k];
  }
  function setViewSort(pl: unknown, kind: unknown, m: unknown): void {
    if (!validPlaylist(pl)) return;
    const k = itemKind(kind);
    const next = VIEW_SORTS[k].includes(m as string) ? (m as string) : 'default';
    const vs = rec(pl).rest.viewSort;
    if (vs[k] === next) return;
    vs[k] = next;
    schedule();
    emit('nk:view-prefs-changed', { playlistId: pl, kind: k, mode: next });
  }

  // ---- lifecycle ----
  async function flushPrefs(): Promise<void> {
    if (timer !== null) await fire(false);
  }
  function onPrefsPersisted(fn: PersistListener): void {
    listener = fn;
  }
  function onPrefsChanged(fn: ChangeListener): void {
    changeListener = fn;
  }
  async function replaceAllPrefs(value: unknown): Promise<void> {
    map.clear();
    if (isObj(value)) for (const [id, v] of Object.entries(value)) if (isObj(v)) map.set(id, toLive(normalizePlaylistPrefs(v)));
    try {
      await write();
    } catch (err) {
      logger.error('[nk:prefs] failed to persist preferences:', err);
    }
  }
  async function deleteProfilePrefs(profileId: string): Promise<void> {
    const k = profileScopedKey(PREFS_KEY, profileId);
    try {
      win.localStorage.removeItem(k);
      writeCookie(doc, k, null);
    } catch {
      // storage refused: nothing of this profile is left to remove there
    }
    const store = await kv();
    if (!store) return;
    try {
      await store.delete(k);
      await store.save();
    } catch (err) {
      logger.warn('[nk:prefs] could not delete profile preferences:', err);
    }
  }

  return {
    prefsReady, flushPrefs, deleteProfilePrefs, onPrefsPersisted, onPrefsChanged, allPrefs, replaceAllPrefs,
    favoriteIds, isFavorite, toggleFavorite, updateFavoriteMeta, favoriteMeta, orderedFavorites,
    setFavoriteOrder, moveFavorite, playlistFavorites, allFavorites,
    watchlistItems, isOnWatchlist, toggleWatchlist, updateWatchlistMeta, allWatchlist,
    recentItems, pushRecent, removeRecent,
    getProgress, isCompleted, progressFraction, setProgress, markCompleted, clearProgress,
    inProgressItems, seriesProgress, seriesLastWatched,
    hiddenCategories, allowedCategories, setCategoryHidden, setCategoryAllowed, setAllowedCategories,
    pruneCategorySelections, categoryMode, setCategoryMode, categorySort, setCategorySort,
    epgSyncedWithLive, setEpgSyncWithLive, epgCategorySource, channelEpgMap, channelEpgId,
    setChannelEpgId, clearChannelEpgId, itemVideoScale, setItemVideoScale, clearItemVideoScales,
    viewSort, setViewSort,
  };
}

export type PrefsStore = ReturnType<typeof createPrefsStore>;

async function openDesktopStore(): Promise<PrefsKvStore | null> {
  if (!isDesktopShell()) return null;
  const { load } = await loadStorePlugin();
  return load(PREFS_STORE_FILE);
}

let instance: PrefsStore | null = null;
/** The page's one preferences store, made on first use so that importing costs nothing. */
export function prefs(): PrefsStore {
  instance ??= createPrefsStore({
    openStore: openDesktopStore,
    now: () => Date.now(),
    retentionDays: getProgressRetentionDays,
    doc: document,
    win: window,
  });
  return instance;
}

const bound = <K extends keyof PrefsStore>(k: K): PrefsStore[K] =>
  ((...args: unknown[]) => (prefs()[k] as (...a: unknown[]) => unknown)(...args)) as PrefsStore[K];

export const prefsReady = bound('prefsReady');
export const flushPrefs = bound('flushPrefs');
export const deleteProfilePrefs = bound('deleteProfilePrefs');
export const onPrefsPersisted = bound('onPrefsPersisted');
export const onPrefsChanged = bound('onPrefsChanged');
export const allPrefs = bound('allPrefs');
export const replaceAllPrefs = bound('replaceAllPrefs');
export const favoriteIds = bound('favoriteIds');
export const isFavorite = bound('isFavorite');
export const toggleFavorite = bound('toggleFavorite');
export const updateFavoriteMeta = bound('updateFavoriteMeta');
export const favoriteMeta = bound('favoriteMeta');
export const orderedFavorites = bound('orderedFavorites');
export const setFavoriteOrder = bound('setFavoriteOrder');
export const moveFavorite = bound('moveFavorite');
export const playlistFavorites = bound('playlistFavorites');
export const allFavorites = bound('allFavorites');
export const watchlistItems = bound('watchlistItems');
export const isOnWatchlist = bound('isOnWatchlist');
export const toggleWatchlist = bound('toggleWatchlist');
export const updateWatchlistMeta = bound('updateWatchlistMeta');
export const allWatchlist = bound('allWatchlist');
export const recentItems = bound('recentItems');
export const pushRecent = bound('pushRecent');
export const removeRecent = bound('removeRecent');
export const getProgress = bound('getProgress');
export const isCompleted = bound('isCompleted');
export const progressFraction = bound('progressFraction');
export const setProgress = bound('setProgress');
export const markCompleted = bound('markCompleted');
export const clearProgress = bound('clearProgress');
export const inProgressItems = bound('inProgressItems');
export const seriesProgress = bound('seriesProgress');
export const seriesLastWatched = bound('seriesLastWatched');
export const hiddenCategories = bound('hiddenCategories');
export const allowedCategories = bound('allowedCategories');
export const setCategoryHidden = bound('setCategoryHidden');
export const setCategoryAllowed = bound('setCategoryAllowed');
export const setAllowedCategories = bound('setAllowedCategories');
export const pruneCategorySelections = bound('pruneCategorySelections');
export const categoryMode = bound('categoryMode');
export const setCategoryMode = bound('setCategoryMode');
export const categorySort = bound('categorySort');
export const setCategorySort = bound('setCategorySort');
export const epgSyncedWithLive = bound('epgSyncedWithLive');
export const setEpgSyncWithLive = bound('setEpgSyncWithLive');
export const epgCategorySource = bound('epgCategorySource');
export const channelEpgMap = bound('channelEpgMap');
export const channelEpgId = bound('channelEpgId');
export const setChannelEpgId = bound('setChannelEpgId');
export const clearChannelEpgId = bound('clearChannelEpgId');
export const itemVideoScale = bound('itemVideoScale');
export const setItemVideoScale = bound('setItemVideoScale');
export const clearItemVideoScales = bound('clearItemVideoScales');
export const viewSort = bound('viewSort');
export const setViewSort = bound('setViewSort');
