/**
 * Keeps the operator's own catalogue current through its delta service instead of reloading
 * the whole Xtream lists: the titles changed since the stored cursor are merged into the
 * cached rows, titles the account lost are dropped (at most every 12 hours), category renames
 * are followed into the rows and the viewer's category filters.
 */
import { foldSearchText, stripTrailingSlashes } from '../base/index';
import { panelApi } from '../operator/index';
import * as prefs from '../operator/index';
import { logger } from '../shell/index';
import { getCachedRaw, hydrate, invalidate, setCached } from './cache';
import { PANEL_SERVER_URL } from './playlists';
import { setArabicCategoryNames, upgradeBackdropUrl } from './rows';
import type { LiveChannelRow, PlaylistEntry, SeriesRow, VodRow } from './types';

export const PANEL_CATALOG_TTL_MS = 2_592_000_000;
export const PANEL_CATALOG_FULL_CURSOR = '1970-01-01T00:00:00.000Z|0';
export const PANEL_PAGE_SIZE = 500;
export const PANEL_MAX_PAGES = 200;
export const RECONCILE_INTERVAL_MS = 43_200_000;
export const RESTAMP_AGE_MS = 604_800_000;
const LOOK_BACK_MS = 86_400_000;
const SCHEMA_VERSION = '4';
const KIDS_CATEGORIES_KEY = 'nk_kids_categories';

export const CURSOR_KEY = 'nk_panel_cursor:';
export const RECONCILED_KEY = 'nk_panel_reconciled:';
export const SCHEMA_KEY = 'nk_panel_schema:';
export const CATEGORY_NAMES_KEY = 'nk_panel_category_names:';

const ENRICHED_FIELDS = [
  'backdrop', 'genres', 'plot', 'popularity', 'voteCount', 'seasonCount', 'lastEpisodeAt',
  'audioLangs', 'subLangs', 'ageRating', 'language',
] as const;

type Kind = 'live' | 'vod' | 'series';
const KINDS: readonly Kind[] = ['live', 'vod', 'series'];
type Row = LiveChannelRow | VodRow | SeriesRow;
type Rows = { live: LiveChannelRow[]; vod: VodRow[]; series: SeriesRow[] };
type Renames = Partial<Record<Kind, Map<string, string>>>;
type Raw = Record<string, unknown>;

export interface PanelSyncResult extends Rows {
  changed: boolean;
}

export function isPanelEntry(entry: PlaylistEntry | null | undefined): boolean {
  return !!entry && entry.type === 'xtream' && !!PANEL_SERVER_URL && stripTrailingSlashes(entry.serverUrl ?? '') === PANEL_SERVER_URL;
}

const isObject = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function readJson(key: string): unknown {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- categories

async function fetchPanelCategories(): Promise<Map<string, string> | null> {
  try {
    const answer = await panelApi('/categories');
    if (!isObject(answer)) throw new Error('no category lists');
    const all: Raw[] = [];
    const names = new Map<string, string>();
    for (const kind of KINDS) {
      for (const c of Array.isArray(answer[kind]) ? (answer[kind] as unknown[]) : []) {
        if (!isObject(c)) continue;
        all.push(c);
        names.set(`${kind}:${String(c.id)}`, String(c.name ?? ''));
      }
    }
    setArabicCategoryNames(all);
    if (all.some((c) => typeof c.isKids === 'boolean')) {
      const kids = all.filter((c) => c.isKids === true).map((c) => String(c.name ?? '').trim());
      localStorage.setItem(KIDS_CATEGORIES_KEY, JSON.stringify([...new Set(kids)]));
    }
    return names;
  } catch (e) {
    logger.warn('[nk:panel] categories fetch failed:', message(e));
    return null;
  }
}

/** Renames per kind (old name to new), or null when a name two categories shared was renamed. */
export function categoryRenames(stored: Record<string, unknown>, next: ReadonlyMap<string, string>): Renames | null {
  const out: Renames = {};
  for (const [key, name] of next) {
    const old = stored[key];
    if (typeof old !== 'string' || old === name) continue;
    const kind = key.slice(0, key.indexOf(':')) as Kind;
    const sharers = Object.entries(stored).filter(([k, v]) => k.startsWith(`${kind}:`) && v === old).length;
    if (sharers > 1) return null;
    (out[kind] ??= new Map()).set(old, name);
  }
  return out;
}

function rowNorm(kind: Kind, row: Row, category: string): string {
  const alt = Array.isArray(row.altNames) && row.altNames.length > 0 ? ` ${row.altNames.join(' ')}` : '';
  const year = kind === 'live' ? '' : ` ${(row as VodRow).year ?? ''}`;
  return foldSearchText(`${row.name}${alt} ${category}${year}`);
}

/** Relabels the rows of renamed categories in place; whether any row changed. */
export function applyCategoryRenames(rows: Rows, renames: Renames): boolean {
  let changed = false;
  for (const kind of KINDS) {
    const map = renames[kind];
    if (!map || map.size === 0) continue;
    const list = rows[kind] as Row[];
    for (let i = 0; i < list.length; i++) {
      const next = map.get(list[i].category);
      if (next === undefined) continue;
      list[i] = { ...list[i], category: next, norm: rowNorm(kind, list[i], next) } as Row;
      changed = true;
    }
  }
  return changed;
}

// ---------------------------------------------------------------- delta pages

export async function fetchDeltaPages(cursor: string): Promise<{ items: unknown[]; cursor: string } | null> {
  const items: unknown[] = [];
  let at = cursor;
  for (let page = 0; page < PANEL_MAX_PAGES; page++) {
    const answer = await panelApi(`/sync?cursor=${encodeURIComponent(at)}&limit=${PANEL_PAGE_SIZE}`);
    if (answer === null || answer === undefined) return null;
    const got = isObject(answer) && Array.isArray(answer.items) ? answer.items : [];
    items.push(...got);
    if (isObject(answer) && typeof answer.nextCursor === 'string' && answer.nextCursor) at = answer.nextCursor;
    if ((isObject(answer) && answer.done === true) || got.length === 0) break;
  }
  return { items, cursor: at };
}

const textOr = (v: unknown, d = ''): string => (v === null || v === undefined ? d : String(v));
const altNamesOf = (v: unknown): string[] => (Array.isArray(v) ? v.filter((n): n is string => typeof n === 'string' && n !== '') : []);
const namesFor = (item: Raw): string => [textOr(item.name), ...altNamesOf(item.altNames)].join(' ');

function toPanelLiveRow(item: Raw, names: ReadonlyMap<string, string>, existing?: LiveChannelRow): LiveChannelRow {
  const category = names.get(`live:${String(item.categoryId)}`) ?? '';
  const row: LiveChannelRow = {
    id: Number(item.id),
    name: textOr(item.name),
    category,
    logo: item.logo ? String(item.logo) : null,
    altNames: altNamesOf(item.altNames),
    norm: foldSearchText(`${namesFor(item)} ${category}`),
    tvArchive: item.catchupDays ? 1 : 0,
    tvArchiveDuration: Number(item.catchupDays) || 0,
  };
  if (item.epgId) row.tvgId = String(item.epgId);
  // The operator sends no channel numbers: the ones the provider gave stay.
  if (existing?.chno !== undefined) row.chno = existing.chno;
  return row;
}

function titleFields(kind: 'vod' | 'series', item: Raw, names: ReadonlyMap<string, string>) {
  const category = names.get(`${kind}:${String(item.categoryId)}`) ?? '';
  const year = item.year ? String(item.year) : '';
  return {
    id: Number(item.id),
    name: textOr(item.name),
    logo: item.logo ? String(item.logo) : null,
    year,
    rating: textOr(item.rating),
    category,
    plot: textOr(item.plot),
    backdrop: upgradeBackdropUrl(item.backdrop),
    genres: Array.isArray(item.genres) ? item.genres : [],
    popularity: (item.popularity as number | null | undefined) ?? null,
    voteCount: (item.voteCount as number | null | undefined) ?? null,
    ageRating: item.ageRating === undefined || item.ageRating === null ? null : String(item.ageRating),
    language: item.language === undefined ? null : item.language,
    audioLangs: item.audioLangs,
    subLangs: item.subLangs,
    added: Number(item.added) || 0,
    altNames: altNamesOf(item.altNames),
    norm: foldSearchText(`${namesFor(item)} ${category} ${year}`),
  };
}

function toPanelVodRow(item: Raw, names: ReadonlyMap<string, string>): VodRow {
  return { ...titleFields('vod', item, names), duration: item.durationSecs ? String(item.durationSecs) : '' };
}

function toPanelSeriesRow(item: Raw, names: ReadonlyMap<string, string>): SeriesRow {
  return {
    ...titleFields('series', item, names),
    seasonCount: (item.seasonCount as number | null | undefined) ?? null,
    lastEpisodeAt: (item.lastEpisodeAt as number | null | undefined) ?? null,
  };
}

// ---------------------------------------------------------------- entitlements

async function reconcileEntitlements(playlistId: string, rows: Rows): Promise<boolean> {
  const last = Number(localStorage.getItem(RECONCILED_KEY + playlistId));
  if (Number.isFinite(last) && last > 0 && Date.now() - last < RECONCILE_INTERVAL_MS) return false;
  const answer = await panelApi('/ids');
  // Ids are numbers per kind: a live channel and a film may share one, so a kind-tagged
  // answer ({live, vod, series} lists, or {kind, id} items) is compared kind by kind. A
  // bare number names every kind, as the plain list form gives no more.
  const any = new Set<number>();
  const perKind = new Map<Kind, Set<number>>();
  const add = (kind: Kind, id: unknown) => {
    if (!perKind.has(kind)) perKind.set(kind, new Set());
    perKind.get(kind)!.add(Number(id));
  };
  if (Array.isArray(answer)) {
    for (const v of answer) {
      if (isObject(v) && KINDS.includes(v.kind as Kind)) add(v.kind as Kind, v.id);
      else if (!isObject(v)) any.add(Number(v));
    }
  } else if (isObject(answer) && KINDS.some((k) => Array.isArray(answer[k]))) {
    for (const kind of KINDS) for (const id of Array.isArray(answer[kind]) ? (answer[kind] as unknown[]) : []) add(kind, id);
  } else {
    return false;
  }
  let dropped = 0;
  for (const kind of KINDS) {
    const keep = perKind.get(kind);
    const list = rows[kind] as Row[];
    const kept = list.filter((r) => any.has(r.id) || !!keep?.has(r.id));
    dropped += list.length - kept.length;
    (rows as Record<Kind, Row[]>)[kind] = kept;
  }
  try {
    localStorage.setItem(RECONCILED_KEY + playlistId, String(Date.now()));
  } catch (e) {
    logger.warn('[nk:panel] reconcile stamp write failed:', e);
  }
  if (dropped > 0) logger.info('[nk:panel] reconcile dropped', dropped, 'rows no longer entitled');
  return dropped > 0;
}

// ---------------------------------------------------------------- preferences

async function migrateCategoryPrefs(playlistId: string, renames: Renames): Promise<void> {
  await prefs.prefsReady();
  for (const kind of KINDS) {
    const map = renames[kind];
    if (!map || map.size === 0) continue;
    for (const target of kind === 'live' ? (['live', 'epg'] as const) : [kind]) {
      const hidden = prefs.hiddenCategories(playlistId, target) as Set<string>;
      for (const [old, next] of map) {
        if (!hidden.has(old)) continue;
        prefs.setCategoryHidden(playlistId, target, old, false);
        prefs.setCategoryHidden(playlistId, target, next, true);
      }
      const allowed = prefs.allowedCategories(playlistId, target) as Set<string>;
      if ([...allowed].some((n) => map.has(n))) {
        prefs.setAllowedCategories(playlistId, target, [...allowed].map((n) => map.get(n) ?? n));
      }
    }
  }
}

// ---------------------------------------------------------------- the sync

// A plain refill removes the key, so a missing one means rows without the enriched fields;
// only a value that cannot be read as a version is given the benefit of the doubt.
function schemaIsOld(playlistId: string): boolean {
  let schema: string | null;
  try {
    schema = localStorage.getItem(SCHEMA_KEY + playlistId);
  } catch {
    return false;
  }
  if (schema === null) return true;
  const version = Number(schema);
  return Number.isFinite(version) && version < Number(SCHEMA_VERSION);
}

/** One sync of the operator playlist's catalogue; null when it could not run. */
export async function syncPanelCatalog(playlistId: string): Promise<PanelSyncResult | null> {
  await Promise.all(KINDS.map((k) => hydrate(playlistId, k)));
  const cached = KINDS.map((k) => getCachedRaw<Row[]>(playlistId, k));
  if (cached.some((c) => !c || !Array.isArray(c.data))) return null;
  const rows: Rows = {
    live: [...(cached[0]!.data as LiveChannelRow[])],
    vod: [...(cached[1]!.data as VodRow[])],
    series: [...(cached[2]!.data as SeriesRow[])],
  };

  const names = await fetchPanelCategories();
  if (!names) return null;
  const storedNames = readJson(CATEGORY_NAMES_KEY + playlistId);
  const renames = categoryRenames(isObject(storedNames) ? storedNames : {}, names);
  if (!renames) logger.info('[nk:panel] a shared category name was renamed - paging the whole catalog');
  const wholeCatalogue = !renames || schemaIsOld(playlistId);
  const start = wholeCatalogue
    ? PANEL_CATALOG_FULL_CURSOR
    : localStorage.getItem(CURSOR_KEY + playlistId) || `${new Date(Date.now() - LOOK_BACK_MS).toISOString()}|0`;

  let pages: { items: unknown[]; cursor: string } | null;
  try {
    pages = await fetchDeltaPages(start);
  } catch (e) {
    logger.warn('[nk:panel] delta sync failed:', message(e));
    return null;
  }
  if (!pages) return null;

  const changedKinds = new Set<Kind>();
  if (renames && applyCategoryRenames(rows, renames)) {
    KINDS.forEach((k) => changedKinds.add(k));
    logger.info('[nk:panel] category renamed - relabelled its titles');
  }

  const positions = new Map<Kind, Map<number, number>>(
    KINDS.map((k) => [k, new Map((rows[k] as Row[]).map((r, i) => [r.id, i]))]),
  );
  let merged = 0;
  for (const item of pages.items) {
    if (!isObject(item) || !KINDS.includes(item.kind as Kind)) continue;
    const kind = item.kind as Kind;
    const list = rows[kind] as Row[];
    const at = positions.get(kind)!.get(Number(item.id));
    const existing = at === undefined ? undefined : list[at];
    const row =
      kind === 'live'
        ? toPanelLiveRow(item, names, existing as LiveChannelRow | undefined)
        : kind === 'vod'
          ? toPanelVodRow(item, names)
          : toPanelSeriesRow(item, names);
    if (at === undefined) {
      positions.get(kind)!.set(row.id, list.length);
      list.push(row);
    } else {
      list[at] = row;
    }
    if (kind === 'series') void invalidate(playlistId, `series_info_${row.id}`).catch(() => {});
    changedKinds.add(kind);
    merged++;
  }
  if (merged > 0) logger.info('[nk:panel] delta sync merged', merged);

  try {
    if (await reconcileEntitlements(playlistId, rows)) KINDS.forEach((k) => changedKinds.add(k));
  } catch (e) {
    logger.warn('[nk:panel] reconcile failed:', message(e));
  }
  try {
    localStorage.setItem(CURSOR_KEY + playlistId, pages.cursor);
  } catch (e) {
    logger.warn('[nk:panel] delta cursor write failed:', e);
  }
  if (renames && Object.keys(renames).length > 0) {
    try {
      await migrateCategoryPrefs(playlistId, renames);
    } catch (e) {
      logger.warn('[nk:panel] category prefs migration failed:', e);
    }
  }
  for (const kind of KINDS) {
    try {
      const present = [...new Set((rows[kind] as Row[]).map((r) => r.category))];
      if (prefs.pruneCategorySelections(playlistId, kind, present)) {
        logger.info(`[nk:panel] category filter for ${kind} no longer matched anything - cleared`);
      }
    } catch {
      // Preferences not loaded on this page: nothing to prune.
    }
  }
  if (names.size > 0) {
    try {
      localStorage.setItem(CATEGORY_NAMES_KEY + playlistId, JSON.stringify(Object.fromEntries(names)));
    } catch {
      // The next sync sees no renames; the rows it merges carry the new names anyway.
    }
  }
  if (wholeCatalogue) localStorage.setItem(SCHEMA_KEY + playlistId, SCHEMA_VERSION);

  const changed = changedKinds.size > 0;
  await Promise.all(
    KINDS.map(async (kind, i) => {
      if (changedKinds.has(kind)) return setCached(playlistId, kind, rows[kind], PANEL_CATALOG_TTL_MS);
      if (changed && cached[i]!.age > RESTAMP_AGE_MS) return setCached(playlistId, kind, rows[kind], PANEL_CATALOG_TTL_MS);
    }),
  );
  return { ...rows, changed };
}

// ---------------------------------------------------------------- plain refills

const isEnriched = (rows: readonly Row[]): boolean =>
  rows.length > 0 && rows.every((r) => isObject(r) && 'voteCount' in r && (r as Raw).language !== undefined);

const lacks = (field: string, v: unknown): boolean =>
  field === 'genres' ? !(Array.isArray(v) && v.length > 0) : v === null || v === undefined || v === '';

/** A plain Xtream reload of the operator playlist keeps the enriched fields the cache had. */
export function adoptXtreamRefill<R extends Row>(playlistId: string, kind: 'vod' | 'series', rows: R[]): R[] {
  const enriched = Array.isArray(rows) && isEnriched(rows);
  try {
    if (enriched) localStorage.setItem(SCHEMA_KEY + playlistId, SCHEMA_VERSION);
    else localStorage.removeItem(SCHEMA_KEY + playlistId);
  } catch {
    // The next sync pages from its cursor; the rows are right either way.
  }
  if (enriched || !Array.isArray(rows) || rows.length === 0) return rows;
  const cached = getCachedRaw<Row[]>(playlistId, kind)?.data;
  if (!Array.isArray(cached)) return rows;
  const byId = new Map(cached.map((r) => [Number(r.id), r as unknown as Raw]));
  return rows.map((row) => {
    const old = byId.get(Number(row.id));
    if (!old) return row;
    let out: Raw | null = null;
    for (const f of ENRICHED_FIELDS) {
      if (old[f] === undefined || !lacks(f, (row as unknown as Raw)[f])) continue;
      out ??= { ...(row as unknown as Raw) };
      out[f] = old[f];
    }
    return (out ?? row) as R;
  });
}
