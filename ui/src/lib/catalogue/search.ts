/**
 * Catalogue search over the rows' folded keys, the same answer as `matchScore` on every
 * row, fast enough for a keystroke over hundreds of thousands of rows.
 *
 * Calling `indexOf` on every row costs more than a frame at that size, so the index,
 * built once per list, keeps two kinds of lists of rows:
 * - per character, the rows that hold it and its first position there: a one-letter
 *   query (the first keystroke, and the one with the most hits) is answered from these
 *   alone, without looking at any text;
 * - per pair of neighbouring characters (hashed onto a fixed number of lists), the rows
 *   that hold it: a longer query scores only the rows of its rarest pair.
 * A pair that shares its list with another only brings rows in that `matchScore` then
 * turns down, so the answer never changes.
 */
import { matchScore } from '../base/index';

export interface SearchHits {
  /** Positions of the matching rows, ascending. */
  rows: Int32Array;
  /** The `matchScore` of each, in the same order (always above 0). */
  scores: Int32Array;
}

const PAIR_LISTS = 1 << 14;

/** A copy of `a` with room for `size` entries, the new ones set to `fill`. */
function grown(a: Int32Array, size: number, fill: number): Int32Array {
  const out = new Int32Array(size).fill(fill);
  out.set(a);
  return out;
}

function pairList(a: number, b: number): number {
  return (Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca6b)) >>> 18;
}

const NO_ROWS = new Int32Array(0);

/** Rows of `a` that are also in `b`; both ascending. */
function intersect(a: Int32Array, b: Int32Array): Int32Array {
  const out = new Int32Array(Math.min(a.length, b.length));
  let n = 0;
  for (let i = 0, j = 0; i < a.length && j < b.length; ) {
    if (a[i] < b[j]) i++;
    else if (a[i] > b[j]) j++;
    else {
      out[n++] = a[i];
      i++;
      j++;
    }
  }
  return out.subarray(0, n);
}

export class SearchIndex {
  private readonly keys: string[];
  /** Each character's slot in the lists below, -1 for one no key holds. */
  private readonly charSlot: Int32Array;
  // Lists of rows, back to back: list k is rows[start[k]] up to rows[start[k + 1]].
  private readonly charStart: Int32Array;
  private readonly charRows: Int32Array;
  /** The character's first position in each row of its list, capped at 99 as the score caps it. */
  private readonly charAt: Uint8Array;
  private readonly pairStart: Int32Array;
  private readonly pairRows: Int32Array;

  constructor(norms: readonly (string | null | undefined)[]) {
    const n = norms.length;
    const keys = (this.keys = new Array<string>(n));
    for (let r = 0; r < n; r++) {
      const key = norms[r];
      keys[r] = typeof key === 'string' ? key : '';
    }
    // Sized by the highest character met (Latin and Arabic keys stay small), the slots
    // counted as they come.
    let charSlot: Int32Array = new Int32Array(0x800).fill(-1);
    // The last row a character or a pair was seen in: each counts once per row, a
    // character at its first position.
    let charSeen: Int32Array = new Int32Array(charSlot.length);
    const pairSeen = new Int32Array(PAIR_LISTS);
    const charCount: number[] = [];
    let slots = 0;
    const pairCount = new Int32Array(PAIR_LISTS);
    charSeen.fill(-1);
    pairSeen.fill(-1);
    for (let r = 0; r < n; r++) {
      const s = keys[r];
      let prev = -1;
      for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (c >= charSlot.length) {
          const size = Math.min(0x10000, 2 ** Math.ceil(Math.log2(c + 1)));
          charSlot = grown(charSlot, size, -1);
          charSeen = grown(charSeen, size, -1);
        }
        if (charSeen[c] !== r) {
          charSeen[c] = r;
          if (charSlot[c] < 0) {
            charSlot[c] = slots++;
            charCount.push(0);
          }
          charCount[charSlot[c]]++;
        }
        if (prev >= 0) {
          const p = pairList(prev, c);
          if (pairSeen[p] !== r) {
            pairSeen[p] = r;
            pairCount[p]++;
          }
        }
        prev = c;
      }
    }
    const starts = (counts: ArrayLike<number>) => {
      const start = new Int32Array(counts.length + 1);
      for (let k = 0; k < counts.length; k++) start[k + 1] = start[k] + counts[k];
      return start;
    };
    this.charSlot = charSlot;
    const charStart = (this.charStart = starts(charCount));
    const pairStart = (this.pairStart = starts(pairCount));
    const charRows = (this.charRows = new Int32Array(charStart[slots]));
    const charAt = (this.charAt = new Uint8Array(charRows.length));
    const pairRows = (this.pairRows = new Int32Array(pairStart[PAIR_LISTS]));
    const charNext = charStart.slice(0, -1);
    const pairNext = pairStart.slice(0, -1);
    charSeen.fill(-1);
    pairSeen.fill(-1);
    for (let r = 0; r < n; r++) {
      const s = keys[r];
      let prev = -1;
      for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (charSeen[c] !== r) {
          charSeen[c] = r;
          const at = charNext[charSlot[c]]++;
          charRows[at] = r;
          charAt[at] = i > 99 ? 99 : i;
        }
        if (prev >= 0) {
          const p = pairList(prev, c);
          if (pairSeen[p] !== r) {
            pairSeen[p] = r;
            pairRows[pairNext[p]++] = r;
          }
        }
        prev = c;
      }
    }
  }

  get size(): number {
    return this.keys.length;
  }

  /**
   * The rows whose score is above 0 against `tokens`. With `within` (ascending row
   * positions, the hits of a query this one narrows) only those rows are looked at.
   */
  match(tokens: readonly string[], within?: ArrayLike<number> | null): SearchHits {
    if (tokens.length === 0) return { rows: NO_ROWS, scores: NO_ROWS };
    if (within) return this.score(within instanceof Int32Array ? within : Int32Array.from(within), tokens);
    if (tokens.length === 1 && tokens[0].length === 1) return this.oneCharacter(tokens[0].charCodeAt(0));
    // The lists every row holding all the tokens is in, shortest first.
    const lists: Int32Array[] = [];
    for (const t of tokens) {
      // An empty token is found at 0 in every key that has a character: score them all.
      if (t === '') return this.score(this.everyRow(), tokens);
      if (t.length === 1) lists.push(this.charList(t.charCodeAt(0)));
      for (let i = 1; i < t.length; i++) {
        const p = pairList(t.charCodeAt(i - 1), t.charCodeAt(i));
        lists.push(this.pairRows.subarray(this.pairStart[p], this.pairStart[p + 1]));
      }
    }
    lists.sort((a, b) => a.length - b.length);
    let rows = lists[0];
    // Joining a list costs a pass over it: worth it while it is not much longer than
    // what is left to score.
    for (let k = 1; k < lists.length && rows.length > 0 && lists[k].length <= 4 * rows.length; k++)
      rows = intersect(rows, lists[k]);
    return this.score(rows, tokens);
  }

  private charList(c: number): Int32Array {
    const slot = c < this.charSlot.length ? this.charSlot[c] : -1;
    return slot < 0 ? NO_ROWS : this.charRows.subarray(this.charStart[slot], this.charStart[slot + 1]);
  }

  // A one-character query: its rows and positions are in its list already.
  private oneCharacter(c: number): SearchHits {
    const slot = c < this.charSlot.length ? this.charSlot[c] : -1;
    if (slot < 0) return { rows: NO_ROWS, scores: NO_ROWS };
    const from = this.charStart[slot];
    const to = this.charStart[slot + 1];
    const scores = new Int32Array(to - from);
    for (let k = from; k < to; k++) {
      const at = this.charAt[k];
      scores[k - from] = at === 0 ? 125 : 100 - at;
    }
    return { rows: this.charRows.slice(from, to), scores };
  }

  private everyRow(): Int32Array {
    const rows = new Int32Array(this.keys.length);
    for (let r = 0; r < rows.length; r++) rows[r] = r;
    return rows;
  }

  /** `matchScore` on the rows given. */
  private score(rows: Int32Array, tokens: readonly string[]): SearchHits {
    const outRows = new Int32Array(rows.length);
    const outScores = new Int32Array(rows.length);
    let n = 0;
    for (let k = 0; k < rows.length; k++) {
      const r = rows[k];
      const score = matchScore(this.keys[r], tokens);
      if (score > 0) {
        outRows[n] = r;
        outScores[n++] = score;
      }
    }
    return { rows: outRows.subarray(0, n), scores: outScores.subarray(0, n) };
  }
}

const indexes = new WeakMap<readonly { norm?: string | null }[], SearchIndex>();

/** The index of a list of rows by their `norm`, built once per list. */
export function searchIndexFor(rows: readonly { norm?: string | null }[]): SearchIndex {
  let index = indexes.get(rows);
  if (!index || index.size !== rows.length) {
    index = new SearchIndex(rows.map((r) => r.norm));
    indexes.set(rows, index);
  }
  return index;
}
