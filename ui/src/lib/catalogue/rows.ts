/**
 * The vocabulary of the catalogue: the player API address, the M3U-or-Xtream test, the three
 * row types and the rules that turn provider answers into them, the detail parsers, and
 * category names. Everything here is pure data handling; the rows' `norm` is the folded
 * search key.
 */
import { t, getActiveLocale } from '../i18n/index';
import { endpoint } from '../operator/index';
import { foldSearchText, readKey, writeKey } from '../base/index';
import { fmtBase } from './addresses';
import type { Enrichment, LiveChannelRow, SeriesRow, VodRow, XtreamCreds } from './types';

export const LOCAL_M3U_SCHEME = 'nk-local://';
export const CUSTOM_PLAYLIST_SCHEME = 'nk-custom://';
const UNCATEGORISED_KEY = '__none__';
const ARABIC_NAMES_KEY = 'nk_category_names_ar';

export function buildApiUrl(
  creds: Pick<XtreamCreds, 'host' | 'port' | 'user' | 'pass'>,
  action: string,
  extra: Record<string, unknown> = {},
): string {
  const q = new URLSearchParams();
  q.set('username', creds.user ?? '');
  q.set('password', creds.pass ?? '');
  if (action) q.set('action', action);
  // set() keeps a repeated name at its first place with the last value.
  for (const [name, value] of Object.entries(extra)) q.set(name, value === null || value === undefined ? '' : String(value));
  return `${fmtBase(creds.host, creds.port)}${endpoint('nkApi')}?${q.toString()}`;
}

export const isLocalM3UHost = (host: unknown): boolean => typeof host === 'string' && host.startsWith(LOCAL_M3U_SCHEME);
export const isCustomHost = (host: unknown): boolean => typeof host === 'string' && host.startsWith(CUSTOM_PLAYLIST_SCHEME);

export function isLikelyM3USource(host: unknown, user: unknown, pass: unknown): boolean {
  if (isLocalM3UHost(host) || isCustomHost(host)) return true;
  if (typeof host !== 'string') return false;
  try {
    const u = new URL(host);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
  } catch {
    return false;
  }
  return !user && !pass;
}

// ---------------------------------------------------------------- helpers

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));
const num = (v: unknown): number => {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
};
const numOr0 = (v: unknown): number => {
  const n = num(v);
  return Number.isFinite(n) ? n : 0;
};
/** The first of the values that is truthy, as text; "" when none is. */
const firstTruthy = (...values: unknown[]): string => {
  for (const v of values) if (v) return String(v);
  return '';
};

function listOf(answer: unknown, member: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (isObject(answer) && Array.isArray(answer[member])) return answer[member] as unknown[];
  return [];
}

export function toCategoryMap(answer: unknown): Map<string, string> {
  const map = new Map<string, string>();
  for (const c of listOf(answer, 'categories')) {
    if (!isObject(c) || c.category_id === null || c.category_id === undefined) continue;
    map.set(String(c.category_id), text(c.category_name).trim());
  }
  return map;
}

function categoryIds(el: Raw): unknown[] {
  if (Array.isArray(el.category_ids) && el.category_ids.length > 0) return el.category_ids;
  return el.category_id === null || el.category_id === undefined ? [] : [el.category_id];
}

function categoryOf(el: Raw, map: Map<string, string>, firstNamed: boolean): string {
  const own = text(el.category_name).trim();
  if (own || map.size === 0) return own;
  const ids = categoryIds(el);
  if (firstNamed) {
    for (const id of ids) {
      const name = map.get(String(id));
      if (name) return name;
    }
    return '';
  }
  return ids.length > 0 ? text(map.get(String(ids[0]))) : '';
}

export function upgradeBackdropUrl(url: unknown): string | null {
  if (!url) return null;
  return String(url).replace('/t/p/w500/', '/t/p/w1280/');
}

const numOrNull = (v: unknown): number | null => {
  const n = num(v);
  return Number.isFinite(n) ? n : null;
};

export function extractEnrichment(el: Raw): Enrichment | null {
  if (!('voteCount' in el)) return null;
  return {
    plot: text(el.plot),
    backdrop: upgradeBackdropUrl(el.backdrop),
    genres: Array.isArray(el.genres) ? el.genres : [],
    popularity: numOrNull(el.popularity),
    voteCount: numOrNull(el.voteCount),
    audioLangs: el.audioLangs,
    subLangs: el.subLangs,
    ageRating: el.ageRating === null || el.ageRating === undefined || el.ageRating === '' ? null : String(el.ageRating),
    language: el.language,
    altNames: Array.isArray(el.altNames) ? el.altNames.filter((n): n is string => typeof n === 'string' && n !== '') : [],
  };
}

const byName = new Intl.Collator('en', { sensitivity: 'base' });
const sortByName = <T extends { name: string }>(rows: T[]): T[] => rows.sort((a, b) => byName.compare(a.name, b.name));

function titleNorm(name: string, altNames: string[] | undefined, category: string, year: string): string {
  const names = altNames && altNames.length > 0 ? `${name} ${altNames.join(' ')}` : name;
  return foldSearchText(`${names} ${category} ${year}`);
}

const WORDS_KEPT = 100_000;

/**
 * A folding of search keys that folds each word once and keeps what it gave: no step of the
 * folding reaches across a space, so a text folds to its words' foldings joined by one space,
 * and a catalogue's rows repeat their words (the categories, "HD", the names' parts). Folded
 * whole, the keys of 200,000 live channels took most of the time their rows took to build.
 */
export function wordFolding(keep = WORDS_KEPT): (text: string) => string {
  const folded = new Map<string, string>();
  return (text) => {
    const out: string[] = [];
    for (const word of text.split(' ')) {
      if (!word) continue;
      let f = folded.get(word);
      if (f === undefined) {
        f = foldSearchText(word);
        // Words past the first so many are folded each time: a list of unique names would
        // keep every number in them for nothing.
        if (folded.size < keep) folded.set(word, f);
      }
      if (f) out.push(f);
    }
    // Joined, not added one to the next: the key is one string then, not a chain of pieces
    // that the first search would have to put together.
    return out.length === 1 ? out[0] : out.join(' ');
  };
}

// ---------------------------------------------------------------- rows

/** The row of one channel of a player API answer, or null for one without a name or id. */
function liveRow(el: unknown, map: Map<string, string>, fold: (text: string) => string): LiveChannelRow | null {
  if (!isObject(el)) return null;
  const name = text(el.name);
  const id = num(el.stream_id);
  if (!name || !id || !Number.isFinite(id)) return null;
  const category = categoryOf(el, map, true);
  const row: LiveChannelRow = {
    id,
    name,
    category,
    logo: el.stream_icon ? String(el.stream_icon) : null,
    norm: fold(`${name} ${category}`),
    tvArchive: numOr0(el.tv_archive),
    tvArchiveDuration: numOr0(el.tv_archive_duration),
  };
  const tvgId = text(el.epg_channel_id);
  if (tvgId) row.tvgId = tvgId;
  const chno = num(el.num);
  if (Number.isFinite(chno) && chno !== 0) row.chno = chno;
  return row;
}

export function toLiveChannelRows(answer: unknown, map: Map<string, string> = new Map()): LiveChannelRow[] {
  const rows: LiveChannelRow[] = [];
  const fold = wordFolding();
  for (const el of Array.isArray(answer) ? answer : []) {
    const row = liveRow(el, map, fold);
    if (row) rows.push(row);
  }
  return rows;
}

export function toVodRows(answer: unknown, map: Map<string, string> = new Map()): VodRow[] {
  const rows: VodRow[] = [];
  for (const el of Array.isArray(answer) ? answer : []) {
    if (!isObject(el)) continue;
    const name = text(el.name || el.title);
    const id = num(el.stream_id ?? el.id);
    if (!name || !id || !Number.isFinite(id)) continue;
    const category = categoryOf(el, map, false);
    const year = text(el.year || el.releaseDate).trim();
    const row: VodRow = {
      id,
      name,
      logo: el.stream_icon ? String(el.stream_icon) : el.cover ? String(el.cover) : null,
      year,
      rating: firstTruthy(el.rating, el.rating_5based, el.vote_average),
      duration: firstTruthy(el.duration, el.runtime, el.duration_secs),
      category,
      plot: '',
      added: numOr0(el.added),
      norm: '',
    };
    const extra = extractEnrichment(el);
    if (extra) Object.assign(row, extra);
    row.norm = titleNorm(name, extra?.altNames, category, year);
    rows.push(row);
  }
  return sortByName(rows);
}

export function toSeriesRows(answer: unknown, map: Map<string, string> = new Map()): SeriesRow[] {
  const rows: SeriesRow[] = [];
  for (const el of Array.isArray(answer) ? answer : []) {
    if (!isObject(el)) continue;
    const name = text(el.name || el.title);
    const id = num(el.series_id ?? el.id);
    if (!name || !id || !Number.isFinite(id)) continue;
    const category = categoryOf(el, map, false);
    const year = text(el.year || el.releaseDate || el.release_date).trim();
    let added = numOr0(el.last_modified) || numOr0(el.added);
    if (!added && el.releaseDate) {
      const ms = Date.parse(String(el.releaseDate));
      if (Number.isFinite(ms)) added = Math.floor(ms / 1000);
    }
    const row: SeriesRow = {
      id,
      name,
      logo: el.cover ? String(el.cover) : el.stream_icon ? String(el.stream_icon) : null,
      year,
      rating: firstTruthy(el.rating, el.rating_5based),
      category,
      plot: text(el.plot),
      added,
      norm: '',
    };
    const extra = extractEnrichment(el);
    if (extra) {
      Object.assign(row, extra);
      row.seasonCount = numOrNull(el.seasonCount);
      row.lastEpisodeAt = numOrNull(el.lastEpisodeAt);
    }
    row.norm = titleNorm(name, extra?.altNames, category, year);
    rows.push(row);
  }
  return sortByName(rows);
}

// ---------------------------------------------------------------- details

export interface VodInfo {
  info: Raw;
  movieData: Raw & { stream_url: string; container_extension: string };
}

export function parseVodInfo(answer: unknown): VodInfo {
  const a = isObject(answer) ? answer : {};
  const movie = isObject(a.movie_data) ? a.movie_data : isObject(a.info) ? a.info : a;
  const info = isObject(a.info) ? a.info : isObject(a.movie_data) ? a.movie_data : {};
  return {
    info,
    movieData: {
      ...movie,
      stream_url: typeof movie.stream_url === 'string' ? movie.stream_url : '',
      container_extension: movie.container_extension === null || movie.container_extension === undefined ? '' : String(movie.container_extension),
    },
  };
}

export function groupEpisodesBySeason(episodes: unknown): Record<string, Raw[]> {
  const out: Record<string, Raw[]> = {};
  if (episodes === null || typeof episodes !== 'object') return out;
  if (Array.isArray(episodes)) {
    for (const ep of episodes) {
      if (!isObject(ep)) continue;
      const key = ep.season === null || ep.season === undefined ? '1' : String(ep.season);
      (out[key] ??= []).push(ep);
    }
    return out;
  }
  for (const [key, value] of Object.entries(episodes as Raw)) {
    if (Array.isArray(value)) out[key] = value.filter(isObject);
    else if (isObject(value)) out[key] = Object.values(value).filter(isObject);
    else out[key] = [];
  }
  return out;
}

export interface SeriesInfo {
  info: Raw;
  episodesByKey: Record<string, Raw[]>;
}

export function parseSeriesInfo(answer: unknown): SeriesInfo {
  const a = isObject(answer) ? answer : {};
  return { info: isObject(a.info) ? a.info : {}, episodesByKey: groupEpisodesBySeason(a.episodes) };
}

// ---------------------------------------------------------------- categories

export function categoryKey(category: unknown): string {
  const c = text(category).trim();
  return c || UNCATEGORISED_KEY;
}

let arabicNames: Record<string, string> | null = null;

function readArabicNames(): Record<string, string> {
  if (arabicNames) return arabicNames;
  try {
    const parsed = JSON.parse(readKey(ARABIC_NAMES_KEY) || '{}') as unknown;
    arabicNames = isObject(parsed) ? (parsed as Record<string, string>) : {};
  } catch {
    arabicNames = {};
  }
  return arabicNames;
}

export function setArabicCategoryNames(list: readonly { name?: unknown; nameAr?: unknown }[]): void {
  const map: Record<string, string> = {};
  for (const item of list ?? []) {
    const name = text(item?.name).trim();
    const ar = text(item?.nameAr).trim();
    if (name && ar) map[name] = ar;
  }
  arabicNames = map;
  // Without storage the memory copy serves this page.
  writeKey(ARABIC_NAMES_KEY, JSON.stringify(map));
}

export function categoryDisplayName(key: string): string {
  if (!key) return '';
  if (key === UNCATEGORISED_KEY) return t('list.uncategorized');
  let locale = '';
  try {
    locale = getActiveLocale();
  } catch {
    locale = '';
  }
  if (locale !== 'ar') return key;
  const ar = readArabicNames()[key];
  return typeof ar === 'string' && ar ? ar : key;
}

export function debounce<A extends unknown[]>(fn: (...args: A) => void, wait = 180): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return (...args: A) => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn(...args);
    }, wait);
  };
}

/** Forgets the memory copy of the Arabic names (tests). */
export function resetCategoryNamesForTests(): void {
  arabicNames = null;
}
