/**
 * The channel list's pure half: scoring a search against a channel, the five sorts and the
 * filter that turns all channels into the visible ones. The page calls `filterChannels` on
 * every refilter, so at tens of thousands of channels it must stay one pass plus one sort.
 */
import { categoryKey } from '../catalogue/index';
import type { LiveChannelRow } from '../catalogue/index';
import { titlesFor } from '../library/titles';
import { foldSearchText, matchScore } from '../operator/index';

export const FAVORITES_CAT = '__favorites__';
export const RECENTS_CAT = '__recents__';

export type ChannelSort = 'default' | 'number' | 'az' | 'za' | 'cataz';
export const CHANNEL_SORTS: readonly ChannelSort[] = ['default', 'number', 'az', 'za', 'cataz'];

export interface ChannelQuery {
  tokens: string[];
  /** The trimmed text when it is digits only, else null. */
  number: string | null;
}

export function parseChannelQuery(text: string): ChannelQuery {
  const folded = foldSearchText(text);
  const tokens = folded ? folded.split(' ').filter(Boolean) : [];
  const trimmed = (text ?? '').trim();
  return { tokens, number: /^\d+$/.test(trimmed) ? trimmed : null };
}

export function hasQuery(q: ChannelQuery): boolean {
  return q.tokens.length > 0 || q.number !== null;
}

/**
 * The text score, raised for a number query: the channel whose id or number is the query
 * comes first (1000), those whose id or number starts with it next (500).
 */
export function channelScore(row: LiveChannelRow, q: ChannelQuery): number {
  let score = q.tokens.length ? matchScore(row.norm ?? '', q.tokens) : 0;
  if (q.number !== null) {
    const id = String(row.id);
    const no = row.chno !== undefined && row.chno !== null ? String(row.chno) : '';
    if (id === q.number || no === q.number) score = Math.max(score, 1000);
    else if (id.startsWith(q.number) || (no && no.startsWith(q.number))) score = Math.max(score, 500);
  }
  return score;
}

/** Names compare without their leading non-letters ("#1 News" sorts as "News"). */
function nameKey(name: string): string {
  return (name ?? '').replace(/^[^\p{L}]+/u, '');
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', ignorePunctuation: true, numeric: true });

function byNumberRow(a: LiveChannelRow, b: LiveChannelRow): number {
  const x = a.chno;
  const y = b.chno;
  const hx = typeof x === 'number' && Number.isFinite(x);
  const hy = typeof y === 'number' && Number.isFinite(y);
  if (hx && hy) return (x as number) - (y as number);
  return hx === hy ? 0 : hx ? -1 : 1;
}

/**
 * The rank of every channel of a list under a sort, computed once per list and sort: a
 * keystroke then only orders its matches by these numbers, never by names again.
 */
const ranks = new WeakMap<readonly LiveChannelRow[], Map<ChannelSort, Map<LiveChannelRow, number>>>();

function rankFor(all: readonly LiveChannelRow[], sort: Exclude<ChannelSort, 'default'>): Map<LiveChannelRow, number> {
  let bySort = ranks.get(all);
  if (!bySort) {
    bySort = new Map();
    ranks.set(all, bySort);
  }
  let rank = bySort.get(sort);
  if (rank) return rank;
  const keys = sort === 'number' ? null : all.map((r) => nameKey(r.name));
  const order = all.map((_, i) => i);
  const byName = (i: number, j: number) => collator.compare(keys![i], keys![j]);
  const cmp: Record<typeof sort, (i: number, j: number) => number> = {
    number: (i, j) => byNumberRow(all[i], all[j]),
    az: byName,
    za: (i, j) => byName(j, i),
    cataz: (i, j) => collator.compare(all[i].category ?? '', all[j].category ?? '') || byName(i, j),
  };
  // Stable on source order for equal keys.
  order.sort((i, j) => cmp[sort](i, j) || i - j);
  rank = new Map();
  for (let k = 0; k < order.length; k++) rank.set(all[order[k]], k);
  bySort.set(sort, rank);
  return rank;
}

export interface FilterInput {
  all: readonly LiveChannelRow[];
  /** "", a category key, FAVORITES_CAT or RECENTS_CAT. */
  category: string;
  query: string;
  sort: ChannelSort;
  favorites: ReadonlySet<number>;
  /** Recent channel ids, newest first. */
  recents: readonly number[];
  /** Whether a category passes the user's hidden/allowed filters (no active category). */
  categoryAllowed: (key: string) => boolean;
  /**
   * Rows known to hold every match: the result of a query this one extends, under the same
   * list and filters (typing on narrows what the last keystroke found).
   */
  within?: readonly LiveChannelRow[] | null;
}

/** Whether every match of `next` is also a match of `previous` (typing on, or a new token). */
export function queryNarrows(previous: string, next: string): boolean {
  const p = (previous ?? '').trim();
  return p !== '' && (next ?? '').trimStart().startsWith(p);
}

const sourceIndexes = new WeakMap<readonly LiveChannelRow[], Map<LiveChannelRow, number>>();

function sourceIndex(all: readonly LiveChannelRow[]): Map<LiveChannelRow, number> {
  let m = sourceIndexes.get(all);
  if (!m) {
    m = new Map(all.map((r, i) => [r, i] as const));
    sourceIndexes.set(all, m);
  }
  return m;
}

export function baseChannels(input: FilterInput): LiveChannelRow[] {
  return titlesFor(input);
}

export function filterChannels(input: FilterInput): LiveChannelRow[] {
  const q = parseChannelQuery(input.query);
  const searching = hasQuery(q);
  const base = searching && input.within ? input.within : baseChannels(input);
  let rows: readonly LiveChannelRow[] = base;
  let scores: number[] | null = null;
  if (searching) {
    const hits: LiveChannelRow[] = [];
    scores = [];
    for (const row of base) {
      const score = channelScore(row, q);
      if (score > 0) {
        hits.push(row);
        scores.push(score);
      }
    }
    rows = hits;
  }
  if (input.sort !== 'default') {
    const rank = rankFor(input.all, input.sort);
    return [...rows].sort((a, b) => rank.get(a)! - rank.get(b)!);
  }
  if (!scores) return [...rows];
  // Highest score first, source order among equals.
  const at = sourceIndex(input.all);
  const order = rows.map((_, i) => i);
  const sc = scores;
  order.sort((i, j) => sc[j] - sc[i] || at.get(rows[i])! - at.get(rows[j])!);
  return order.map((i) => rows[i]);
}

/** Normalises a stored or chosen sort value. */
export function toChannelSort(value: unknown): ChannelSort {
  return CHANNEL_SORTS.includes(value as ChannelSort) ? (value as ChannelSort) : 'default';
}

/**
 * The target of a typed channel number: the row whose channel number equals it, or, when no
 * channel carries a number, the row at that position (1-based). Below 1: none.
 */
export function channelForNumber(all: readonly LiveChannelRow[], value: number): LiveChannelRow | null {
  if (!Number.isFinite(value) || value < 1) return null;
  const numbered = all.some((r) => typeof r.chno === 'number' && Number.isFinite(r.chno));
  if (numbered) return all.find((r) => r.chno === value) ?? null;
  return all[value - 1] ?? null;
}

/**
 * The letter of a channel's monogram: the first letter or digit of the name once leading
 * symbols and a leading Arabic article before a letter are gone, upper-cased.
 */
export function monogram(name: string): string {
  let s = (name ?? '').replace(/^[^\p{L}\p{N}]+/u, '');
  if (/^\u0627\u0644\p{L}/u.test(s)) s = s.slice(2);
  const m = s.match(/[\p{L}\p{N}]/u);
  return m ? m[0].toUpperCase() : '';
}
