/**
 * What the home page and the personal page show, decided from data the program already
 * holds: the viewer catalogue, the profile's preferences and the operator's unread
 * notifications. Pure, so the rules (what goes in a row, in which order, what a kids
 * profile may see) are tested without a page.
 */
import { categoryKey, type LiveChannelRow, type SeriesRow, type VodRow } from '../catalogue/index';
import { kidsFilter, type KidsFilter } from '../operator/index';
import type { ProgressEntry, ProgressKind, RecentItem, WatchEntry, OperatorNotification } from '../operator/index';
import { posterAtSize } from './poster-card';
import { detailHref, sortTitles, type TitleKind } from './titles';
import { resumePosition } from './watch-rules';

/** Cards per row; the "view all" pages hold the rest. */
export const ROW_LIMIT = 20;

export type HubRowId =
  | 'continue'
  | 'arrived'
  | 'fav-live'
  | 'fav-vod'
  | 'fav-series'
  | 'watch-vod'
  | 'watch-series'
  | 'new-vod'
  | 'new-series'
  | 'top-rated';

/** The rows in the order the home page shows them. */
export const HUB_ROW_ORDER: readonly HubRowId[] = [
  'continue',
  'arrived',
  'fav-live',
  'fav-vod',
  'fav-series',
  'watch-vod',
  'watch-series',
  'new-vod',
  'new-series',
  'top-rated',
];

export interface HubCard {
  kind: TitleKind | 'live';
  id: number;
  name: string;
  image: string | null;
  year: string;
  href: string;
  /** Continue watching: how far along (0..1, 0 when the length is unknown) and what is left. */
  fraction?: number;
  remainingS?: number;
  /** Continue watching: the progress record the card stands for. */
  progress?: { kind: ProgressKind; id: string; seriesId?: number };
  /** An episode's season and number. */
  episode?: { season: number; number: number };
  /** Arrived requests: the notification the card came from. */
  notificationId?: string | number;
}

export interface HubRow {
  id: HubRowId;
  titleKey: string;
  viewAll: string | null;
  cards: HubCard[];
}

export type ProgressItem = ProgressEntry & { kind: ProgressKind; id: string };

export interface HubInput {
  live: readonly LiveChannelRow[];
  vod: readonly VodRow[];
  series: readonly SeriesRow[];
  /** Every progress record of the profile, any order. */
  progress: readonly ProgressItem[];
  favorites: { live: readonly number[]; vod: readonly number[]; series: readonly number[] };
  watchlist: { vod: Record<string, WatchEntry>; series: Record<string, WatchEntry> };
  /** Channels watched last, newest first. */
  recentLive?: readonly RecentItem[];
  /** The operator's unread notifications. */
  notifications?: readonly OperatorNotification[];
  /** Whether the viewer's hidden or chosen categories let a category through. */
  categoryAllowed?: { vod?: (key: string) => boolean; series?: (key: string) => boolean };
  /** The kids rule of the active profile; none for a profile that is not a kids one. */
  kids?: KidsFilter;
  limit?: number;
}

const TITLE_KEYS: Record<HubRowId, string> = {
  continue: 'hub.strip.continueWatching',
  arrived: 'requests.arrived',
  'fav-live': 'hub.strip.favorites.live',
  'fav-vod': 'hub.strip.favorites.vod',
  'fav-series': 'hub.strip.favorites.series',
  'watch-vod': 'hub.strip.watchlist.vod',
  'watch-series': 'hub.strip.watchlist.series',
  'new-vod': 'hub.strip.recentlyAdded.vod',
  'new-series': 'hub.strip.recentlyAdded.series',
  'top-rated': 'strip.topRated',
};

const VIEW_ALL: Record<HubRowId, string | null> = {
  continue: null,
  arrived: '/notifications',
  'fav-live': '/favorites',
  'fav-vod': '/favorites',
  'fav-series': '/favorites',
  'watch-vod': '/watchlist',
  'watch-series': '/watchlist',
  'new-vod': '/recently-added',
  'new-series': '/recently-added',
  'top-rated': '/top-rated',
};

interface Lists {
  live: readonly LiveChannelRow[];
  vod: readonly VodRow[];
  series: readonly SeriesRow[];
  liveById: Map<number, LiveChannelRow>;
  vodById: Map<number, VodRow>;
  seriesById: Map<number, SeriesRow>;
}

const byId = <T extends { id: number }>(rows: readonly T[]) => new Map(rows.map((r) => [Number(r.id), r] as const));

/** The catalogue as the active profile may see it: a kids profile never gets more than its rule lets through. */
function viewerLists(input: HubInput): Lists {
  const kids = input.kids ?? kidsFilter(false);
  const live = kids.rows(input.live);
  const vod = kids.rows(input.vod);
  const series = kids.rows(input.series);
  return { live, vod, series, liveById: byId(live), vodById: byId(vod), seriesById: byId(series) };
}

const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

function titleCard(kind: TitleKind, row: VodRow | SeriesRow, extra: Record<string, string | number> = {}): HubCard {
  return {
    kind,
    id: Number(row.id),
    name: text(row.name),
    image: row.logo ?? null,
    year: text(row.year),
    href: detailHref(kind, row.id, extra),
  };
}

function channelCard(row: LiveChannelRow): HubCard {
  return {
    kind: 'live',
    id: Number(row.id),
    name: text(row.name),
    image: row.logo ?? null,
    year: '',
    href: `/livetv?channel=${encodeURIComponent(String(row.id))}`,
  };
}

const finite = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};

/**
 * Titles left part-way, the one touched last first: a film once, a series once (its
 * episode watched last). Finished titles, false starts and titles the viewer may not
 * see are left out.
 */
export function continueWatching(input: HubInput, lists: Lists = viewerLists(input)): HubCard[] {
  const entries = input.progress.filter((e) => resumePosition(e) !== null).sort((a, b) => b.updatedAt - a.updatedAt);
  const seen = new Set<string>();
  const out: HubCard[] = [];
  for (const e of entries) {
    let card: HubCard | null = null;
    if (e.kind === 'vod') {
      const row = lists.vodById.get(Number(e.id));
      if (!row || seen.has(`vod:${row.id}`)) continue;
      seen.add(`vod:${row.id}`);
      card = { ...titleCard('movie', row, { autoplay: 1 }), progress: { kind: 'vod', id: e.id } };
    } else {
      const sid = finite(e.seriesId);
      const row = sid === null ? undefined : lists.seriesById.get(sid);
      if (!row || seen.has(`series:${row.id}`)) continue;
      seen.add(`series:${row.id}`);
      card = { ...titleCard('series', row, { episode: e.id, autoplay: 1 }), progress: { kind: 'episode', id: e.id, seriesId: Number(row.id) } };
      const season = finite(e.season);
      const number = finite(e.episodeNum);
      if (season !== null && number !== null) card.episode = { season, number };
    }
    const duration = e.duration > 0 ? e.duration : 0;
    card.fraction = duration > 0 ? Math.min(1, e.position / duration) : 0;
    if (duration > 0) card.remainingS = Math.max(0, duration - e.position);
    out.push(card);
  }
  return out;
}

function favoritesOf<T extends { id: number }>(ids: readonly number[], rows: Map<number, T>): T[] {
  const out: T[] = [];
  for (const id of ids) {
    const row = rows.get(Number(id));
    if (row) out.push(row);
  }
  return out;
}

function watchlistOf<T extends { id: number }>(entries: Record<string, WatchEntry>, rows: Map<number, T>): T[] {
  return Object.entries(entries)
    .sort((a, b) => b[1].ts - a[1].ts)
    .map(([id]) => rows.get(Number(id)))
    .filter((r): r is T => !!r);
}

const allowedBy = (fn: ((key: string) => boolean) | undefined) => (row: { category?: unknown }) => !fn || fn(categoryKey(row.category));

/** The score a provider gives a title, or null for an unrated one. */
export function ratingOf(row: { rating?: unknown }): number | null {
  const n = Number.parseFloat(text(row.rating).replace(',', '.'));
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** Films and series with a score, best first; more votes first among equal scores, then newest. */
export function topRated(vod: readonly VodRow[], series: readonly SeriesRow[]): HubCard[] {
  const rated = [
    ...vod.map((row) => ({ kind: 'movie' as const, row })),
    ...series.map((row) => ({ kind: 'series' as const, row })),
  ]
    .map((x) => ({ ...x, score: ratingOf(x.row) }))
    .filter((x): x is typeof x & { score: number } => x.score !== null);
  rated.sort(
    (a, b) =>
      b.score - a.score ||
      (Number(b.row.voteCount) || 0) - (Number(a.row.voteCount) || 0) ||
      (Number(b.row.added) || 0) - (Number(a.row.added) || 0),
  );
  return rated.map((x) => titleCard(x.kind, x.row));
}

/** Requested titles the operator says have arrived, once each, as cards of titles the viewer may open. */
export function arrivedRequests(notifications: readonly OperatorNotification[], lists: Lists): HubCard[] {
  const out: HubCard[] = [];
  const seen = new Set<string>();
  for (const n of notifications) {
    if (n?.type !== 'REQUEST_AVAILABLE') continue;
    const id = finite(n.data?.streamId);
    if (id === null) continue;
    const film = lists.vodById.get(id);
    const series = film ? undefined : lists.seriesById.get(id);
    const row = film ?? series;
    if (!row) continue;
    const key = `${film ? 'vod' : 'series'}:${id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ ...titleCard(film ? 'movie' : 'series', row), notificationId: n.id });
  }
  return out;
}

/** Every row with something in it, in the page's order. */
export function buildHubRows(input: HubInput): HubRow[] {
  const lists = viewerLists(input);
  const limit = input.limit ?? ROW_LIMIT;
  const allowVod = allowedBy(input.categoryAllowed?.vod);
  const allowSeries = allowedBy(input.categoryAllowed?.series);
  const cards: Record<HubRowId, () => HubCard[]> = {
    continue: () => continueWatching(input, lists),
    arrived: () => arrivedRequests(input.notifications ?? [], lists),
    'fav-live': () => favoritesOf(input.favorites.live, lists.liveById).map(channelCard),
    'fav-vod': () => favoritesOf(input.favorites.vod, lists.vodById).map((r) => titleCard('movie', r)),
    'fav-series': () => favoritesOf(input.favorites.series, lists.seriesById).map((r) => titleCard('series', r)),
    'watch-vod': () => watchlistOf(input.watchlist.vod, lists.vodById).map((r) => titleCard('movie', r)),
    'watch-series': () => watchlistOf(input.watchlist.series, lists.seriesById).map((r) => titleCard('series', r)),
    'new-vod': () => sortTitles(lists.vod.filter(allowVod), 'added').slice(0, limit).map((r) => titleCard('movie', r)),
    'new-series': () => sortTitles(lists.series.filter(allowSeries), 'added').slice(0, limit).map((r) => titleCard('series', r)),
    'top-rated': () => topRated(lists.vod.filter(allowVod), lists.series.filter(allowSeries)),
  };
  const rows: HubRow[] = [];
  for (const id of HUB_ROW_ORDER) {
    const list = cards[id]().slice(0, limit);
    if (list.length) rows.push({ id, titleKey: TITLE_KEYS[id], viewAll: VIEW_ALL[id], cards: list });
  }
  return rows;
}

// ---------------------------------------------------------------- hero and tiles

export interface HubHeroPick {
  mode: 'resume' | 'featured';
  card: HubCard;
  /** The wide picture behind the hero: the title's backdrop, else its poster. */
  art: string | null;
  plot: string;
  meta: string[];
}

function heroFrom(mode: HubHeroPick['mode'], card: HubCard, row: VodRow | SeriesRow): HubHeroPick {
  const meta = [text(row.year), ratingOf(row) !== null ? `★ ${ratingOf(row)}` : '', 'duration' in row ? text(row.duration) : ''].filter(Boolean);
  return { mode, card, art: row.backdrop || row.logo || null, plot: text(row.plot), meta };
}

/**
 * The one title of the hero: what the viewer left part-way last, else the newest film the
 * viewer's categories let through, one with a wide picture first.
 */
export function pickHero(input: HubInput): HubHeroPick | null {
  const lists = viewerLists(input);
  const resume = continueWatching(input, lists)[0];
  if (resume) {
    const row = resume.kind === 'movie' ? lists.vodById.get(resume.id) : lists.seriesById.get(resume.id);
    if (row) return heroFrom('resume', resume, row);
  }
  const films = sortTitles(lists.vod.filter(allowedBy(input.categoryAllowed?.vod)), 'added');
  const pick = films.find((r) => r.backdrop) ?? films.find((r) => r.logo) ?? films[0];
  return pick ? heroFrom('featured', titleCard('movie', pick, { autoplay: 1 }), pick) : null;
}

export interface HubTile {
  kind: 'live' | 'vod' | 'series';
  href: string;
  count: number;
  /** The channel watched last, for the live TV tile. */
  lastWatched?: string;
}

/** The doors of the home page to live TV, films and series, each with what is behind it; an empty one is left out. */
export function hubTiles(input: HubInput): HubTile[] {
  const lists = viewerLists(input);
  const last = (input.recentLive ?? []).map((r) => lists.liveById.get(Number(r.id))).find((r) => !!r);
  const tiles: HubTile[] = [
    { kind: 'live', href: '/livetv', count: lists.live.length, ...(last ? { lastWatched: text(last.name) } : {}) },
    { kind: 'vod', href: '/library', count: lists.vod.length },
    { kind: 'series', href: '/library/series', count: lists.series.length },
  ];
  return tiles.filter((tile) => tile.count > 0);
}

/** A picture address the page may load (web addresses only, film-database ones at the size step), else null. */
export function webImage(url: string | null | undefined, size = 'w342'): string | null {
  const src = posterAtSize(typeof url === 'string' ? url.trim() : null, size);
  return src && /^https?:\/\//i.test(src) ? src : null;
}

/** The greeting for an hour of the day (0-23). */
export function greetingKey(hour: number): string {
  if (hour >= 5 && hour < 12) return 'hub.greeting.morning';
  if (hour >= 12 && hour < 18) return 'hub.greeting.afternoon';
  if (hour >= 18 && hour < 22) return 'hub.greeting.evening';
  return 'hub.greeting.night';
}
