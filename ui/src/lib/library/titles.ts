/**
 * The title lists of the library pages: which films or series a category shows, in which
 * order, and the addresses a card opens. Pure, so that the pages and the search share it.
 */
import { categoryKey } from '../catalogue/index';
import type { SeriesRow, VodRow } from '../catalogue/index';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from './category-picker';

export type TitleKind = 'movie' | 'series';
export type TitleRow = VodRow | SeriesRow;
export type TitleSort = 'added' | 'az';

export const TITLE_SORTS: readonly TitleSort[] = ['added', 'az'];

/**
 * A stored or chosen order. The menu offers two; anything else (the store's "default"
 * among them) reads as the library's own default, newest first.
 */
export function toTitleSort(value: unknown): TitleSort {
  return TITLE_SORTS.includes(value as TitleSort) ? (value as TitleSort) : 'added';
}

export interface TitleFilterInput<T extends Pick<TitleRow, 'id' | 'category'>> {
  all: readonly T[];
  category: string;
  favorites: ReadonlySet<number>;
  /** Recent title ids, newest first. */
  recents: readonly number[];
  /** Whether the user's hidden or chosen categories let a category through. */
  categoryAllowed: (key: string) => boolean;
}

/**
 * The rows of the active category (titles here, channels on the live screen): the favourites, the recents (newest first), one
 * category, or every title whose category the user did not hide.
 */
export function titlesFor<T extends Pick<TitleRow, 'id' | 'category'>>(input: TitleFilterInput<T>): T[] {
  const { all, category } = input;
  if (category === FAVORITES_CATEGORY) return all.filter((r) => input.favorites.has(r.id));
  if (category === RECENTS_CATEGORY) {
    const byId = new Map(all.map((r) => [r.id, r] as const));
    const out: T[] = [];
    for (const id of input.recents) {
      const row = byId.get(id);
      if (row) out.push(row);
    }
    return out;
  }
  if (category) return all.filter((r) => categoryKey(r.category) === category);
  return all.filter((r) => input.categoryAllowed(categoryKey(r.category)));
}

let collator: Intl.Collator | null = null;
const byName = (a: TitleRow, b: TitleRow) => (collator ??= new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })).compare(a.name, b.name);

/**
 * The rows in the chosen order. "added": newest first, by name among titles added at the
 * same second; "az": by name. The recents keep their own order, which is the point of
 * that list.
 */
export function sortTitles<T extends TitleRow>(rows: readonly T[], sort: TitleSort, category = ''): T[] {
  if (category === RECENTS_CATEGORY) return rows.slice();
  if (sort === 'az') return rows.slice().sort(byName);
  return rows.slice().sort((a, b) => (Number(b.added) || 0) - (Number(a.added) || 0) || byName(a, b));
}

/** The detail page of a title. */
export function detailHref(kind: TitleKind, id: number | string, extra: Record<string, string | number> = {}): string {
  const q = new URLSearchParams({ id: String(id) });
  for (const [k, v] of Object.entries(extra)) q.set(k, String(v));
  return `${kind === 'movie' ? '/movies/detail' : '/series/detail'}?${q}`;
}

/**
 * Other titles of the same category for "more like this": the newest first, the title
 * itself left out.
 */
export function similarTitles<T extends TitleRow>(all: readonly T[], of: { id: number; category?: unknown }, limit = 24): T[] {
  const key = categoryKey(of.category);
  const same = all.filter((r) => r.id !== of.id && categoryKey(r.category) === key);
  return sortTitles(same, 'added').slice(0, limit);
}
