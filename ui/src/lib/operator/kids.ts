/**
 * The kids rules the catalogue needs: whether the active viewer profile is a kids profile,
 * and whether a title is safe for one (a kids category and an age rating below 13).
 */
import { activeProfileId, readKey } from '../base/index';

const KIDS_CATEGORIES_KEY = 'nk_kids_categories';
const KIDS_WORDS = /\b(kids?|children|cartoons?)\b/i;
const KIDS_WORDS_AR = ['أطفال', 'اطفال', 'كرتون', 'للأطفال'];

const RATING_AGES: Record<string, number> = {
  G: 0,
  'TV-Y': 0,
  'TV-G': 0,
  PG: 7,
  'TV-Y7': 7,
  'TV-Y7-FV': 7,
  'TV-PG': 7,
  'PG-13': 13,
  'TV-14': 14,
  R: 18,
  'NC-17': 18,
  'TV-MA': 18,
};

/** The age a rating text stands for, or null for a rating without one. */
export function ratingAge(rating: unknown): number | null {
  if (typeof rating !== 'string') return null;
  const age = RATING_AGES[rating.trim().toUpperCase()];
  return age === undefined ? null : age;
}

export function activeProfileIsKids(): boolean {
  try {
    const parsed = JSON.parse(readKey('nk_profiles') || 'null') as { profiles?: unknown } | null;
    const list = Array.isArray(parsed?.profiles) ? (parsed!.profiles as { id?: unknown; isKids?: unknown }[]) : [];
    const id = activeProfileId();
    return list.some((p) => p && p.id === id && p.isKids === true);
  } catch {
    return false;
  }
}

/** The operator's kids categories, or null when it named none. */
export function readKidsCategories(): Set<string> | null {
  try {
    const parsed = JSON.parse(readKey(KIDS_CATEGORIES_KEY) || 'null');
    return Array.isArray(parsed) ? new Set(parsed.filter((n): n is string => typeof n === 'string').map((n) => n.trim())) : null;
  } catch {
    return null;
  }
}

export function isKidsCategory(name: unknown, kids: Set<string> | null = readKidsCategories()): boolean {
  const n = typeof name === 'string' ? name.trim() : '';
  if (!n) return false;
  if (kids) return kids.has(n);
  return KIDS_WORDS.test(n) || KIDS_WORDS_AR.some((w) => n.includes(w));
}

export function isKidsSafe(
  title: { category?: unknown; ageRating?: unknown },
  kids: Set<string> | null = readKidsCategories(),
): boolean {
  return isKidsCategory(title.category, kids) && (ratingAge(title.ageRating) ?? 0) < 13;
}

/**
 * The kids filter of a list screen (the live TV channel list and its categories). It is
 * decided when made: a profile switch reloads the page, so a screen makes it once at start.
 * On a profile that is not a kids profile both lists pass unchanged (the same arrays).
 *
 *     const kids = kidsFilter();
 *     const shown = kids.categories(categories, (c) => c.name);
 *     const channels = kids.rows(rows);
 */
export interface KidsFilter {
  /** Whether the active profile is a kids profile. */
  readonly active: boolean;
  /** The rows a kids profile may see: in a kids category, rated below 13. */
  rows<T extends { category?: unknown; ageRating?: unknown }>(rows: readonly T[]): readonly T[];
  /** The categories a kids profile may see, each named by `name`. */
  categories<C>(categories: readonly C[], name: (category: C) => unknown): readonly C[];
}

export function kidsFilter(active: boolean = activeProfileIsKids(), kids: Set<string> | null = readKidsCategories()): KidsFilter {
  return {
    active,
    rows: (rows) => (active ? rows.filter((r) => !!r && isKidsSafe(r, kids)) : rows),
    categories: (categories, name) => (active ? categories.filter((c) => isKidsCategory(name(c), kids)) : categories),
  };
}
