/**
 * The rules of the library's list pages: which titles a ranking, a mood or a collection
 * shows and in which order, and the cards of the favourites and My list pages. Pure, so
 * that the views and their tests share them.
 */
import { categoryKey, type LiveChannelRow, type SeriesRow, type VodRow } from '../catalogue/index';
import { foldSearchText } from '../base/index';
import { isKidsCategory, readKidsCategories } from '../operator/index';
import type { ItemKind, ItemMeta, WatchEntry } from '../operator/index';
import type { TitleKind, TitleRow } from './titles';

/** A film or a series with the kind it is. */
export interface KindedTitle {
  kind: TitleKind;
  row: TitleRow;
}

export interface TitleLists {
  vod: readonly VodRow[];
  series: readonly SeriesRow[];
}

const kinded = (lists: TitleLists): KindedTitle[] => [
  ...lists.vod.map((row) => ({ kind: 'movie' as const, row })),
  ...lists.series.map((row) => ({ kind: 'series' as const, row })),
];

let collator: Intl.Collator | null = null;
const byName = (a: KindedTitle, b: KindedTitle) =>
  (collator ??= new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })).compare(a.row.name, b.row.name);

// ---------------------------------------------------------------- rankings

export type Ranking = 'recent' | 'top-rated';

export const toRanking = (value: unknown): Ranking => (value === 'top-rated' ? 'top-rated' : 'recent');

/** A provider's rating text as a number ("7.4", "7,4"); 0 for none or nonsense. */
export function ratingScore(rating: unknown): number {
  const n = typeof rating === 'number' ? rating : Number(String(rating ?? '').trim().replace(',', '.'));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

const votesOf = (row: TitleRow): number => (typeof row.voteCount === 'number' && row.voteCount > 0 ? row.voteCount : 0);

/**
 * Films and series for a ranking. "recent": those the catalogue dates, newest first; "top-rated":
 * those with a rating, best first, more votes first among equal scores. Titles the ranking
 * cannot place (no date, no rating) are left out rather than shown at random.
 */
export function rankTitles(lists: TitleLists, ranking: Ranking): KindedTitle[] {
  const all = kinded(lists);
  if (ranking === 'top-rated') {
    return all
      .filter((t) => ratingScore(t.row.rating) > 0)
      .sort((a, b) => ratingScore(b.row.rating) - ratingScore(a.row.rating) || votesOf(b.row) - votesOf(a.row) || byName(a, b));
  }
  const added = (t: KindedTitle) => Number(t.row.added) || 0;
  return all.filter((t) => added(t) > 0).sort((a, b) => added(b) - added(a) || byName(a, b));
}

/** The vote count a top-rated card shows, or null when the catalogue has none. */
export function votesOfTitle(row: TitleRow): number | null {
  const v = votesOf(row);
  return v > 0 ? v : null;
}

// ---------------------------------------------------------------- moods

export const MOOD_IDS = ['family', 'laugh', 'thrill', 'short', 'arabicClassics', 'animated', 'trueStories', 'turkish'] as const;
export type MoodId = (typeof MOOD_IDS)[number];

export const isMoodId = (id: unknown): id is MoodId => MOOD_IDS.includes(id as MoodId);

/** Films shorter than this fit "short on time". */
export const SHORT_FILM_MINUTES = 90;
/** Arabic films released before this year are the classics. */
export const CLASSICS_BEFORE_YEAR = 2000;

const folded = (words: string[]) => words.map((w) => foldSearchText(w)).filter(Boolean);

// Genre words in the three languages of the catalogues, matched inside folded genre and
// category names ("Comédie romantique", "أفلام كوميدية").
const GENRE_WORDS: Partial<Record<MoodId, string[]>> = {
  family: folded(['family', 'famille', 'familial', 'عائلي', 'عائلة']),
  laugh: folded(['comedy', 'comédie', 'comique', 'كوميدي', 'كوميديا']),
  thrill: folded(['thriller', 'action', 'crime', 'suspense', 'policier', 'horror', 'horreur', 'إثارة', 'اثارة', 'أكشن', 'اكشن', 'رعب', 'جريمة']),
  animated: folded(['animation', 'animated', 'anime', 'cartoon', 'dessin animé', 'dessins animés', 'رسوم متحركة', 'كرتون', 'أنمي', 'انمي']),
  trueStories: folded(['documentary', 'documentaire', 'biography', 'biographie', 'biopic', 'history', 'historique', 'true story', 'وثائقي', 'تاريخي', 'سيرة']),
};
const ARABIC_WORDS = folded(['arab', 'arabe', 'عربي', 'عربية']);
const TURKISH_WORDS = folded(['turkish', 'turc', 'turque', 'türk', 'turkiye', 'تركي', 'تركية']);
const ARABIC_LANGUAGES = new Set(['ar', 'ara', 'arabic', 'arabe']);
const TURKISH_LANGUAGES = new Set(['tr', 'tur', 'turkish', 'turc']);

/** Genre names of a row: the enrichment's list (texts or {name}), each split at commas. */
export function genreNames(row: { genres?: unknown; genre?: unknown }): string[] {
  const raw: unknown[] = Array.isArray(row.genres) ? row.genres : [];
  if (typeof row.genre === 'string') raw.push(row.genre);
  const out: string[] = [];
  for (const g of raw) {
    const name = typeof g === 'string' ? g : g && typeof g === 'object' ? (g as { name?: unknown }).name : null;
    if (typeof name === 'string') for (const part of name.split(/[,،]/)) if (part.trim()) out.push(part.trim());
  }
  return out;
}

/** Language codes or names of a row (the enrichment's original language, a country if any), lower-cased. */
function languagesOf(row: { language?: unknown; country?: unknown }): string[] {
  const out: string[] = [];
  for (const v of [row.language, row.country]) {
    for (const x of Array.isArray(v) ? v : [v]) if (typeof x === 'string' && x.trim()) out.push(x.trim().toLowerCase());
  }
  return out;
}

const hasWord = (texts: string[], words: string[]) => texts.some((s) => words.some((w) => s.includes(w)));

/**
 * A film's length in minutes from the catalogue's duration text: "01:25:00", "1:25", "85 min",
 * seconds or minutes as a number (a number above 400 can only be seconds); 0 when unknown.
 */
export function runtimeMinutes(duration: unknown): number {
  const s = String(duration ?? '').trim();
  if (!s) return 0;
  const clock = /^(\d+):(\d{2})(?::(\d{2}))?$/.exec(s);
  // Two parts are hours and minutes: a film is not a minute and some seconds long.
  if (clock) return Number(clock[1]) * 60 + Number(clock[2]) + Number(clock[3] ?? 0) / 60;
  const hm = /^(?:(\d+)\s*h)?\s*(?:(\d+)\s*m(?:in)?)?$/i.exec(s);
  if (hm && (hm[1] || hm[2])) return Number(hm[1] ?? 0) * 60 + Number(hm[2] ?? 0);
  const n = Number(s);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n > 400 ? n / 60 : n;
}

const yearOf = (row: TitleRow) => {
  const m = /\b(1[89]\d{2}|20\d{2})\b/.exec(String(row.year ?? ''));
  return m ? Number(m[1]) : 0;
};

/** Whether a title fits a mood; `kids` is the operator's kids categories (read once per list, not per title). */
export function fitsMood(mood: MoodId, t: KindedTitle, kids: Set<string> | null = null): boolean {
  const row = t.row as TitleRow & { genre?: unknown; country?: unknown };
  const genres = genreNames(row).map((g) => foldSearchText(g));
  const category = foldSearchText(row.category);
  const texts = category ? [...genres, category] : genres;
  switch (mood) {
    case 'short': {
      if (t.kind !== 'movie') return false;
      const mins = runtimeMinutes((row as VodRow).duration);
      return mins > 0 && mins < SHORT_FILM_MINUTES;
    }
    case 'arabicClassics': {
      if (t.kind !== 'movie') return false;
      const year = yearOf(row);
      const arabic = languagesOf(row).some((l) => ARABIC_LANGUAGES.has(l)) || hasWord(texts, ARABIC_WORDS);
      return arabic && year > 0 && year < CLASSICS_BEFORE_YEAR;
    }
    case 'turkish':
      return languagesOf(row).some((l) => TURKISH_LANGUAGES.has(l)) || hasWord(texts, TURKISH_WORDS);
    case 'family':
      return hasWord(texts, GENRE_WORDS.family!) || isKidsCategory(row.category, kids);
    default:
      return hasWord(texts, GENRE_WORDS[mood] ?? []);
  }
}

/** The titles of a mood, newest first; none for an id that names no mood. */
export function moodTitles(mood: unknown, lists: TitleLists): KindedTitle[] {
  if (!isMoodId(mood)) return [];
  const kids = mood === 'family' ? readKidsCategories() : null;
  return newestFirst(kinded(lists).filter((t) => fitsMood(mood, t, kids)));
}

/** Newest first by the catalogue's added time, then by name, as the library sorts. */
function newestFirst(list: KindedTitle[]): KindedTitle[] {
  const added = (t: KindedTitle) => Number(t.row.added) || 0;
  return list.slice().sort((a, b) => added(b) - added(a) || byName(a, b));
}

// ---------------------------------------------------------------- collections

export interface CollectionId {
  kind: TitleKind | null;
  category: string;
}

/** "vod:Name" and "series:Name" name a category of one kind; a bare name, that category in both. */
export function parseCollectionId(id: unknown): CollectionId | null {
  const s = typeof id === 'string' ? id.trim() : '';
  if (!s) return null;
  const m = /^(vod|movie|series):(.+)$/.exec(s);
  if (m) return { kind: m[1] === 'series' ? 'series' : 'movie', category: m[2].trim() };
  return { kind: null, category: s };
}

export function collectionHref(kind: TitleKind | null, category: string): string {
  const id = kind ? `${kind === 'movie' ? 'vod' : 'series'}:${category}` : category;
  return `/collection?${new URLSearchParams({ id })}`;
}

/** The titles of a collection's category, newest first. */
export function collectionTitles(id: CollectionId | null, lists: TitleLists): KindedTitle[] {
  if (!id || !id.category) return [];
  const key = categoryKey(id.category);
  return newestFirst(kinded(lists).filter((t) => (!id.kind || t.kind === id.kind) && categoryKey(t.row.category) === key));
}

// ---------------------------------------------------------------- favourites and My list

export type ListFilter = 'all' | ItemKind;

/** One card of the favourites or My list page. */
export interface SavedItem {
  kind: ItemKind;
  id: number;
  name: string;
  logo: string | null;
  /** The catalogue row when the account still has the title. */
  row: TitleRow | LiveChannelRow | null;
}

export interface SavedInput {
  live: readonly LiveChannelRow[];
  vod: readonly VodRow[];
  series: readonly SeriesRow[];
  /** Whether the active profile is a kids profile. */
  kids: boolean;
}

type SavedRow = { id: number; name: string; logo: string | null };

/**
 * The cards of saved ids, in the given order. A title the catalogue lists is shown from its
 * row. One it does not list is shown from the name stored with it only while that list has
 * not loaded yet and the viewer is not a kids profile: a kids profile sees only what its
 * filtered catalogue lets through, and a loaded list without the title means the package
 * no longer has it.
 */
class SavedCards {
  private readonly maps = new Map<ItemKind, Map<number, SavedRow>>();
  constructor(private readonly input: SavedInput) {}

  card(kind: ItemKind, id: number, meta: () => ItemMeta | null): SavedItem | null {
    let byId = this.maps.get(kind);
    if (!byId) {
      byId = new Map((this.input[kind] as readonly SavedRow[]).map((r) => [r.id, r] as const));
      this.maps.set(kind, byId);
    }
    const row = byId.get(id);
    if (row) return { kind, id, name: row.name, logo: row.logo ?? null, row: row as SavedItem['row'] };
    if (this.input.kids || byId.size > 0) return null;
    const m = meta();
    return m?.name ? { kind, id, name: m.name, logo: m.logo ?? null, row: null } : null;
  }
}

const present = (x: SavedItem | null): x is SavedItem => x !== null;

/** The favourites page: channels, then films, then series, each in the profile's order. */
export function favoriteCards(
  input: SavedInput,
  ordered: (kind: ItemKind) => readonly number[],
  meta: (kind: ItemKind, id: number) => ItemMeta | null,
): SavedItem[] {
  const cards = new SavedCards(input);
  return (['live', 'vod', 'series'] as const).flatMap((kind) => ordered(kind).map((id) => cards.card(kind, id, () => meta(kind, id))).filter(present));
}

/** My list: films and series, the latest saved first. */
export function watchlistCards(input: SavedInput, entries: (kind: 'vod' | 'series') => Record<string, WatchEntry>): SavedItem[] {
  const saved: { kind: 'vod' | 'series'; id: number; ts: number; entry: WatchEntry }[] = [];
  for (const kind of ['vod', 'series'] as const) {
    for (const [id, entry] of Object.entries(entries(kind))) {
      const n = Number(id);
      if (id !== '' && Number.isFinite(n)) saved.push({ kind, id: n, ts: Number(entry?.ts) || 0, entry });
    }
  }
  saved.sort((a, b) => b.ts - a.ts);
  const cards = new SavedCards(input);
  return saved.map((s) => cards.card(s.kind, s.id, () => s.entry)).filter(present);
}

export const filterSaved = (items: readonly SavedItem[], filter: ListFilter): SavedItem[] =>
  filter === 'all' ? items.slice() : items.filter((i) => i.kind === filter);
