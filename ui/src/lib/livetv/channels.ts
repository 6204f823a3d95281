/**
 * The channel list's pure half: scoring a search against the channels, the five sorts and the
 * filter that turns all channels into the visible ones. The page calls `filterChannels` on
 * every keystroke, so at 200,000 channels a key must fit in a frame of the webview: the work
 * that depends only on the list is done once per list (see `ListIndex`).
 */
import { categoryKey } from '../catalogue/index';
import type { LiveChannelRow } from '../catalogue/index';
import { foldSearchText } from '../base/index';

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
 * What a refilter needs of a list that stays the same from keystroke to keystroke, built once
 * per list: every channel's search text in one string (one `indexOf` over it finds a token's
 * next match anywhere, where a call per row costs ten times as much in the webview's engine),
 * each channel's category as a small number (a category test is one array read), how many
 * channels each category holds (the chips' counts without a pass over the rows), where each
 * id sits, the ids and channel numbers in order (a number query visits only those that start
 * with its digits), and per sort the rank of every channel. A keystroke then works on source
 * positions only: no row is looked up in a map and no comparator runs.
 */
interface ListIndex {
  /** The rows' `norm` texts, each followed by a line break. */
  text: string;
  /** Where each row's text starts in `text`; one more entry marks the end. */
  starts: Int32Array;
  catOf: Int32Array;
  /** Ids and channel numbers for the number bonus: NO_NUMBER, TEXT_NUMBER or the integer. */
  idNum: Float64Array;
  chNum: Float64Array;
  /** Rows whose id or channel number is compared as text. */
  textNumbers: Int32Array;
  /** The whole ids and channel numbers in ascending order. */
  numberOrders: [NumberOrder, NumberOrder];
  catKeys: string[];
  catCounts: Int32Array;
  /** Source positions of each id (more than one where a composed list repeats a channel). */
  byId: Map<number, number | number[]>;
  ranks: Map<Exclude<ChannelSort, 'default'>, { rank: Int32Array; order: Int32Array }>;
  /** Row to position, built only when a caller hands in rows this module did not answer. */
  at: Map<LiveChannelRow, number> | null;
  /**
   * A key's working arrays, one entry per channel, kept from key to key: allocating them anew
   * each time makes the engine collect every few keys, which costs more than a frame.
   */
  scratch: Scratch | null;
  /**
   * The last category's positions and the category filter they were read under: the first
   * key of each search starts from them, and reading them again costs a pass over every row.
   */
  base: { category: string; ok: Uint8Array; at: Int32Array } | null;
}

interface Scratch {
  score: Int32Array;
  held: Uint16Array;
  members: Uint8Array;
  hits: Int32Array;
  marked: Uint8Array;
}

function scratchOf(ix: ListIndex, n: number): Scratch {
  const s = (ix.scratch ??= { score: new Int32Array(n), held: new Uint16Array(n), members: new Uint8Array(n), hits: new Int32Array(n), marked: new Uint8Array(n) });
  s.score.fill(0);
  s.held.fill(0);
  s.members.fill(0);
  s.marked.fill(0);
  return s;
}

/** No channel number. */
const NO_NUMBER = -2;
/** A value that is no safe whole number: compared as text, as the row holds it. */
const TEXT_NUMBER = -1;

function wholeNumber(value: unknown): number {
  if (value === undefined || value === null) return NO_NUMBER;
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER ? value : TEXT_NUMBER;
}

/** Whole numbers in ascending order and the positions they belong to. */
interface NumberOrder {
  values: Float64Array;
  at: Int32Array;
}

function numberOrder(nums: Float64Array): NumberOrder {
  const n = nums.length;
  const ps: number[] = [];
  let max = 0;
  for (let p = 0; p < n; p++) {
    if (nums[p] < 0) continue;
    ps.push(p);
    if (nums[p] > max) max = nums[p];
  }
  const at = new Int32Array(ps.length);
  const values = new Float64Array(ps.length);
  if (max * n < Number.MAX_SAFE_INTEGER) {
    // Value and position in one number: a typed array sorts it natively.
    const keys = new Float64Array(ps.length);
    for (let i = 0; i < ps.length; i++) keys[i] = nums[ps[i]] * n + ps[i];
    keys.sort();
    for (let i = 0; i < keys.length; i++) at[i] = keys[i] % n;
  } else {
    ps.sort((a, b) => nums[a] - nums[b] || a - b);
    at.set(ps);
  }
  for (let i = 0; i < at.length; i++) values[i] = nums[at[i]];
  return { values, at };
}

/**
 * The positions of the numbers that start with the digits of q (at most 15, no leading zero):
 * the ranges [q, q], [10q, 10q + 9], [100q, 100q + 99] ... found by halving.
 */
function eachStartingWith(order: NumberOrder, q: number, visit: (p: number, exact: boolean) => void): void {
  const { values, at } = order;
  if (!values.length) return;
  const top = values[values.length - 1];
  for (let scale = 1; q * scale <= top && scale <= 1e15; scale *= 10) {
    const lo = q * scale;
    const hi = (q + 1) * scale - 1;
    let a = 0;
    let b = values.length;
    while (a < b) {
      const m = (a + b) >> 1;
      if (values[m] < lo) a = m + 1;
      else b = m;
    }
    for (let i = a; i < values.length && values[i] <= hi; i++) visit(at[i], values[i] === q);
    // No number but 0 itself starts with "0".
    if (q === 0) break;
  }
}

const indexes = new WeakMap<readonly LiveChannelRow[], ListIndex>();
/** The source positions of every list `filterChannels` answered, in the list's order. */
const answered = new WeakMap<readonly LiveChannelRow[], { all: readonly LiveChannelRow[]; at: Int32Array }>();

function indexOf(all: readonly LiveChannelRow[]): ListIndex {
  let ix = indexes.get(all);
  if (ix) return ix;
  const n = all.length;
  const starts = new Int32Array(n + 1);
  const texts: string[] = new Array(n);
  const catOf = new Int32Array(n);
  const idNum = new Float64Array(n);
  const chNum = new Float64Array(n);
  const catKeys: string[] = [];
  const numbers = new Map<string, number>();
  const byId = new Map<number, number | number[]>();
  const counts: number[] = [];
  let offset = 0;
  for (let p = 0; p < n; p++) {
    const r = all[p];
    // A token never holds a blank: a line break inside a text matches nothing either way.
    const norm = typeof r.norm === 'string' ? r.norm.replace(/\n/g, ' ') : '';
    texts[p] = norm;
    starts[p] = offset;
    offset += norm.length + 1;
    const key = categoryKey(r.category);
    let c = numbers.get(key);
    if (c === undefined) {
      c = catKeys.length;
      numbers.set(key, c);
      catKeys.push(key);
      counts.push(0);
    }
    catOf[p] = c;
    counts[c] += 1;
    idNum[p] = wholeNumber(r.id);
    chNum[p] = wholeNumber(r.chno);
    const seen = byId.get(r.id);
    if (seen === undefined) byId.set(r.id, p);
    else if (typeof seen === 'number') byId.set(r.id, [seen, p]);
    else seen.push(p);
  }
  starts[n] = offset;
  const textNumbers: number[] = [];
  for (let p = 0; p < n; p++) if (idNum[p] === TEXT_NUMBER || chNum[p] === TEXT_NUMBER) textNumbers.push(p);
  const text = n ? texts.join('\n') + '\n' : '';
  ix = { text, starts, catOf, idNum, chNum, textNumbers: Int32Array.from(textNumbers), numberOrders: [numberOrder(idNum), numberOrder(chNum)], catKeys, catCounts: Int32Array.from(counts), byId, ranks: new Map(), at: null, scratch: null, base: null };
  indexes.set(all, ix);
  return ix;
}

function positionsOfId(ix: ListIndex, id: number, out: number[]): void {
  const p = ix.byId.get(id);
  if (p === undefined) return;
  if (typeof p === 'number') out.push(p);
  else out.push(...p);
}

/** Which category numbers the user's hidden/allowed filter lets through: one call per category. */
function allowedCategories(ix: ListIndex, allowed: (key: string) => boolean): Uint8Array {
  const ok = new Uint8Array(ix.catKeys.length);
  for (let c = 0; c < ok.length; c++) ok[c] = allowed(ix.catKeys[c]) ? 1 : 0;
  return ok;
}

/** Rank of each source position under a sort, and the position at each rank; stable on source order. */
function rankFor(all: readonly LiveChannelRow[], ix: ListIndex, sort: Exclude<ChannelSort, 'default'>): { rank: Int32Array; order: Int32Array } {
  let ranked = ix.ranks.get(sort);
  if (ranked) return ranked;
  const keys = sort === 'number' ? null : all.map((r) => nameKey(r.name));
  const order = all.map((_, i) => i);
  const byName = (i: number, j: number) => collator.compare(keys![i], keys![j]);
  const cmp: Record<typeof sort, (i: number, j: number) => number> = {
    number: (i, j) => byNumberRow(all[i], all[j]),
    az: byName,
    za: (i, j) => byName(j, i),
    cataz: (i, j) => collator.compare(all[i].category ?? '', all[j].category ?? '') || byName(i, j),
  };
  order.sort((i, j) => cmp[sort](i, j) || i - j);
  const rank = new Int32Array(all.length);
  for (let k = 0; k < order.length; k++) rank[order[k]] = k;
  ranked = { rank, order: Int32Array.from(order) };
  ix.ranks.set(sort, ranked);
  return ranked;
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

/** Source positions of the active category's channels, in the order the list shows them. */
function basePositions(input: FilterInput, ix: ListIndex): Int32Array {
  const { all, category } = input;
  if (category === FAVORITES_CAT) {
    const out: number[] = [];
    for (const id of input.favorites) positionsOfId(ix, id, out);
    return Int32Array.from(out).sort();
  }
  if (category === RECENTS_CAT) {
    const out: number[] = [];
    const seen = new Set<number>();
    for (const id of input.recents) {
      if (seen.has(id)) continue;
      seen.add(id);
      positionsOfId(ix, id, out);
    }
    return Int32Array.from(out);
  }
  // A chosen category shows all its channels; none shows those of the allowed categories.
  const ok = category ? new Uint8Array(0) : allowedCategories(ix, input.categoryAllowed);
  const kept = ix.base;
  if (kept && kept.category === category && sameBytes(kept.ok, ok)) return kept.at;
  const n = all.length;
  const out = new Int32Array(n);
  let k = 0;
  const { catOf } = ix;
  if (category) {
    const c = ix.catKeys.indexOf(category);
    if (c >= 0) for (let p = 0; p < n; p++) if (catOf[p] === c) out[k++] = p;
  } else {
    for (let p = 0; p < n; p++) if (ok[catOf[p]]) out[k++] = p;
  }
  const at = out.slice(0, k);
  ix.base = { category, ok, at };
  return at;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The source positions of rows handed back in: known when this module answered them. */
function positionsOf(rows: readonly LiveChannelRow[], all: readonly LiveChannelRow[], ix: ListIndex): Int32Array {
  const known = answered.get(rows);
  if (known && known.all === all) return known.at;
  ix.at ??= new Map(all.map((r, i) => [r, i] as const));
  const out: number[] = [];
  for (const r of rows) {
    const p = ix.at.get(r);
    if (p !== undefined) out.push(p);
  }
  return Int32Array.from(out);
}

function rowsAt(all: readonly LiveChannelRow[], at: Int32Array): LiveChannelRow[] {
  const out = new Array<LiveChannelRow>(at.length);
  for (let k = 0; k < at.length; k++) out[k] = all[at[k]];
  answered.set(out, { all, at });
  return out;
}

export function baseChannels(input: FilterInput): LiveChannelRow[] {
  return rowsAt(input.all, basePositions(input, indexOf(input.all)));
}

/** The number bonus of a value: 1000 when it is the query, 500 when it starts with it. */
function textBonus(value: unknown, digits: string): number {
  if (value === undefined || value === null) return 0;
  const s = String(value);
  return s === digits ? 1000 : s !== '' && s.startsWith(digits) ? 500 : 0;
}

/**
 * Scores of the rows in `members` against the query, by source position; a row matches when
 * it `held` all `full` tokens (or a number bonus set it so). Each token is found by `indexOf`
 * over the list's one text, each search starting at the next row that can still match: a
 * token costs in proportion to the rows that hold it, and the text between the rows a
 * narrowed search keeps is never read.
 */
function scoreRows(all: readonly LiveChannelRow[], ix: ListIndex, q: ChannelQuery, work: Scratch, memberList: Int32Array): number {
  // `held`: how many tokens each row held so far; a row stays a match while it holds every one.
  const { score, held, members } = work;
  const { text, starts } = ix;
  const n = all.length;
  const tokens = q.tokens.length > 65_535 ? q.tokens.slice(0, 65_535) : q.tokens;
  for (let j = 0; j < tokens.length; j++) {
    const token = tokens[j];
    // A row that held every token so far; the rows between two of them are skipped unread.
    let p = 0;
    while (p < n && !(members[p] && held[p] === j)) p++;
    while (p < n) {
      const hit = text.indexOf(token, starts[p]);
      if (hit < 0) break;
      // No row from p up to the hit's holds the token: no token spans a line break.
      while (starts[p + 1] <= hit) p++;
      if (members[p] && held[p] === j) {
        held[p] = j + 1;
        const at = hit - starts[p];
        score[p] += 100 - (at > 99 ? 99 : at) + (at === 0 ? 25 : 0);
      }
      p++;
      while (p < n && !(members[p] && held[p] === j)) p++;
    }
  }
  const full = tokens.length;
  if (q.number !== null) {
    const digits = q.number;
    const bonusOf = (p: number, bonus: number) => {
      if (bonus > 0 && members[p] && (held[p] !== full || bonus > score[p])) {
        score[p] = bonus;
        held[p] = full;
      }
    };
    const byText = (p: number) => bonusOf(p, Math.max(textBonus(all[p].id, digits), textBonus(all[p].chno, digits)));
    // Beyond 15 digits a number is no longer exact, and a leading zero is no number's start.
    if (digits.length > 15 || (digits.length > 1 && digits[0] === '0')) {
      for (let i = 0; i < memberList.length; i++) byText(memberList[i]);
    } else {
      // Only the numbers that start with the digits are visited, not every row.
      const value = Number(digits);
      for (const order of ix.numberOrders) eachStartingWith(order, value, (p, exact) => bonusOf(p, exact ? 1000 : 500));
      for (let i = 0; i < ix.textNumbers.length; i++) byText(ix.textNumbers[i]);
    }
  }
  return full;
}

export function filterChannels(input: FilterInput): LiveChannelRow[] {
  const { all } = input;
  const ix = indexOf(all);
  const q = parseChannelQuery(input.query);
  const searching = hasQuery(q);
  const base = searching && input.within ? positionsOf(input.within, all, ix) : basePositions(input, ix);
  const n = all.length;
  const ranked = input.sort === 'default' ? null : rankFor(all, ix, input.sort);
  if (!searching) return rowsAt(all, ranked ? byRank(base, ranked, scratchOf(ix, n).marked) : base);
  const work = scratchOf(ix, n);
  const { score, held, members, hits } = work;
  for (let i = 0; i < base.length; i++) members[base[i]] = 1;
  const full = scoreRows(all, ix, q, work, base);
  // The matches in source order, then by rank under a sort, else by score (highest first,
  // source order among equals: a counting sort keeps the order it is given).
  let k = 0;
  let top = 0;
  for (let p = 0; p < n; p++) {
    if (held[p] !== full) continue;
    const s = score[p];
    if (s > 0) {
      hits[k++] = p;
      if (s > top) top = s;
    }
  }
  const found = hits.subarray(0, k);
  if (ranked) return rowsAt(all, byRank(found, ranked, work.marked));
  const counts = new Int32Array(top + 2);
  for (let i = 0; i < k; i++) counts[top - score[found[i]] + 1] += 1;
  for (let s = 1; s < counts.length; s++) counts[s] += counts[s - 1];
  const at = new Int32Array(k);
  for (let i = 0; i < k; i++) at[counts[top - score[found[i]]]++] = found[i];
  return rowsAt(all, at);
}

/** Positions in the order of a sort: marked by rank, then read off rank by rank. */
function byRank(positions: Int32Array, ranked: { rank: Int32Array; order: Int32Array }, marked: Uint8Array): Int32Array {
  const n = marked.length;
  for (let i = 0; i < positions.length; i++) marked[ranked.rank[positions[i]]] = 1;
  const out = new Int32Array(positions.length);
  let k = 0;
  for (let r = 0; r < n; r++) if (marked[r]) out[k++] = ranked.order[r];
  return out.subarray(0, k);
}

export interface ChipCounts {
  /** Channels whose category passes the user's hidden/allowed filter. */
  all: number;
  /** Favourites present in the list. */
  favorites: number;
}

/** The chips' counts from the list's category totals: no pass over the rows. */
export function chipCounts(all: readonly LiveChannelRow[], favorites: ReadonlySet<number>, categoryAllowed: (key: string) => boolean): ChipCounts {
  const ix = indexOf(all);
  const ok = allowedCategories(ix, categoryAllowed);
  let shown = 0;
  for (let c = 0; c < ok.length; c++) if (ok[c]) shown += ix.catCounts[c];
  const found: number[] = [];
  for (const id of favorites) positionsOfId(ix, id, found);
  return { all: shown, favorites: found.length };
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
