/**
 * The extended M3U parser (the IPTV dialect with #EXTINF attributes). Lenient by design: it
 * never fails, skips what it does not know and accepts the attribute placements and
 * quoting that providers produce.
 *
 * Speed matters (playlists of a million entries arrive as one text), so the text is walked
 * line by line with indexOf instead of being split, an #EXTINF line is read in one pass
 * that notes its "=" signs and quotes, names are compared in place, and no regular
 * expression runs per attribute. The result is what a large playlist leaves in memory, so
 * it is kept small: values are slices of the text, recurring ones are kept once, and every
 * entry has the same shape.
 *
 * Not handled on purpose: attributes spread over several #EXTINF lines, line continuations,
 * and any encoding but the text as given (the caller decodes the bytes).
 */

export interface M3uEntry {
  name: string;
  logo: string | null;
  category: string | null;
  tvgId: string | null;
  tvgName: string | null;
  chno: number | null;
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  userAgent: string | null;
  referer: string | null;
  tvgType: string | null;
  isRadio: boolean;
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
  url: string;
}

export interface M3uResult {
  entries: M3uEntry[];
  epgUrl: string;
}

// ---------------------------------------------------------------- attributes

const NAME_CHARS = new Uint8Array(128);
for (let c = 0; c < 128; c++)
  NAME_CHARS[c] = +((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95 || c === 45);

/** A letter, digit, underscore or hyphen: what may not stand right before an attribute name. */
function isNameChar(c: number): boolean {
  return c < 128 && NAME_CHARS[c] === 1;
}

function isLetter(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90);
}

// The line being read, and where it starts and ends in the text. Searches run in a slice
// of the line, so that none can run past its end into the rest of a large playlist; the
// slice is cut only when a search needs it (most lines are read without one), and
// characters are read from the text itself, which costs half as much as reading them from
// a slice.
let lineSource = '';
let lineText: string | null = '';
let lineBase = 0;
let lineEnd = 0;

function setLine(text: string, start: number, end: number): void {
  lineSource = text;
  lineText = start === 0 && end === text.length ? text : null;
  lineBase = start;
  lineEnd = end;
}

function currentLine(): string {
  if (lineText === null) lineText = lineSource.slice(lineBase, lineEnd);
  return lineText;
}

/** The first `ch` at or after `pos` in the current line, in the text's positions; -1 for none. */
function find(ch: string, pos: number): number {
  const at = currentLine().indexOf(ch, pos - lineBase);
  return at < 0 ? -1 : at + lineBase;
}

// Where readValue found a value that is plain text (no escape to resolve): [plainFrom, plainTo).
let plainFrom = 0;
let plainTo = 0;

/**
 * The value that starts at `start`: a double-quoted value runs to the next unescaped quote
 * (a backslash before a quote or a backslash stands for that character; without its closing
 * quote it runs to `end`), any other to the first blank, tab or comma. A value that is a
 * stretch of the text as it stands is not cut: null, with the stretch in plainFrom and
 * plainTo; one with escapes resolved is returned.
 */
function readValue(text: string, start: number, end: number, slashFree: boolean): string | null {
  if (text.charCodeAt(start) === 34) {
    // Without a backslash before it, the closing quote is simply the next quote.
    const close = find('"', start + 1);
    if (close >= 0 && close < end) {
      const slash = slashFree ? -1 : find('\\', start + 1);
      if (slash < 0 || slash > close) return plain(start + 1, close);
    }
    let out = '';
    let run = start + 1;
    for (let i = run; i < end; i++) {
      const c = text.charCodeAt(i);
      if (c === 34) return run === start + 1 ? plain(run, i) : out + text.slice(run, i);
      if (c === 92) {
        const n = text.charCodeAt(i + 1);
        if (i + 1 < end && (n === 34 || n === 92)) {
          out += text.slice(run, i) + text[i + 1];
          i++;
          run = i + 1;
        }
      }
    }
    return run === start + 1 ? plain(run, end) : out + text.slice(run, end);
  }
  let i = start;
  for (; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c === 32 || c === 9 || c === 44) break;
  }
  return plain(start, i);
}

function plain(from: number, to: number): null {
  plainFrom = from;
  plainTo = to;
  return null;
}

function valueAt(text: string, start: number, end: number, slashFree = false): string {
  return readValue(text, start, end, slashFree) ?? text.slice(plainFrom, plainTo);
}

// The attributes the parser reads, by lower-case name.
const ATTRIBUTES = [
  'tvg-name', 'tvg-logo', 'group-title', 'tvg-id', 'channel-id', 'tvg-chno', 'channel-number', 'catchup',
  'catchup-type', 'catchup-days', 'catchup-source', 'catchup-correction', 'tvg-type', 'radio', 'timeshift',
  'tvg-rec', 'x-tvg-url', 'tvg-url', 'url-tvg',
] as const;
type Attribute = (typeof ATTRIBUTES)[number];
const ATTRIBUTE_INDEX = new Map<string, number>(ATTRIBUTES.map((a, i) => [a, i]));
const [
  TVG_NAME, TVG_LOGO, GROUP_TITLE, TVG_ID, CHANNEL_ID, TVG_CHNO, CHANNEL_NUMBER, CATCHUP, CATCHUP_TYPE,
  CATCHUP_DAYS, CATCHUP_SOURCE, CATCHUP_CORRECTION, TVG_TYPE, RADIO, TIMESHIFT, TVG_REC,
] = ATTRIBUTES.map((_, i) => i);
// The names are told apart walking back from their "=", on a trie of the names read from
// their last letter: each character of the run before the sign is read once, and the walk
// ends at the first one that no name has there. A character's code in the trie: a letter in
// either case (1-26), the hyphen (27), or another name character (28, which no name holds);
// 0 for a character that ends the run.
const NAME_CODE = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  if (c >= 97 && c <= 122) NAME_CODE[c] = c - 96;
  else if (c >= 65 && c <= 90) NAME_CODE[c] = c - 64;
  else if (c === 45) NAME_CODE[c] = 27;
  else if (isNameChar(c)) NAME_CODE[c] = 28;
}
const CODES = 32;
const ROOT = 1;
// NEXT[node * CODES + code]: the node after reading that character (0: no name goes on so;
// node 0 is no node). NAME_AT[node]: the name the node spells out, by place in ATTRIBUTES.
const { NEXT, NAME_AT } = (() => {
  const next: number[] = new Array<number>(2 * CODES).fill(0);
  const nameAt: number[] = [-1, -1];
  ATTRIBUTES.forEach((a, k) => {
    let node = ROOT;
    for (let j = a.length - 1; j >= 0; j--) {
      const slot = node * CODES + NAME_CODE[a.charCodeAt(j)];
      if (next[slot] === 0) {
        next[slot] = nameAt.length;
        nameAt.push(-1);
        next.push(...new Array<number>(CODES).fill(0));
      }
      node = next[slot];
    }
    nameAt[node] = k;
  });
  return { NEXT: Int16Array.from(next), NAME_AT: Int8Array.from(nameAt) };
})();

/**
 * The first value of each known attribute in the ranges of `text`, as a search for the name
 * would find it: an occurrence counts where the character before it is no name character
 * and "=" follows the name right away. Such an occurrence is exactly a maximal run of name
 * characters equal to the name and followed by "=", so one pass over the text finds the
 * first of every name at once. Quoted values are not skipped: a name inside one counts, as
 * it does for the search.
 */
class Attributes {
  private text = '';
  // Each value found, by place in ATTRIBUTES: the stretch of the text it is, cut only when
  // asked for (`from` -1: the value had escapes, and is in `values`).
  private from = new Int32Array(ATTRIBUTES.length);
  private to = new Int32Array(ATTRIBUTES.length);
  private values: string[] = ATTRIBUTES.map(() => '');
  // Which values this read has found, one bit per attribute: starting a read clears one
  // number instead of every value.
  private found = 0;
  // And which of the stretches were cut already (the value is then in `values` too).
  private cut = 0;
  // Whether the text read holds no backslash (then no quote in it is escaped).
  private slashFree = false;
  // The quotes of the range when the caller noted them all and none is escaped (else
  // quoteCount is -1): a quoted value then ends at the first of them after its opening one.
  private quotes: Int32Array = new Int32Array(0);
  private quoteCount = -1;
  private nextQuote = 0;

  /** Reads the range [from, to). */
  read(text: string, from: number, to: number): this {
    this.text = text;
    this.found = 0;
    this.cut = 0;
    return this.more(text, from, to);
  }

  /** Reads [from, to) too, after the range read (joined to it by a blank). */
  more(text: string, from: number, to: number): this {
    this.quoteCount = -1;
    this.slashFree = currentLine().indexOf('\\') < 0;
    for (let eq = from < to ? find('=', from) : -1; eq >= 0 && eq < to; eq = find('=', eq + 1)) this.name(text, from, eq, to);
    return this;
  }

  /**
   * Reads with the "=" positions a caller already found in [from, to): `eqs[0..count)`, in
   * order; and its double quotes, `quotes[0..quoteCount)` (-1 when not all were noted), and
   * whether the range holds a backslash.
   */
  readAt(
    text: string, eqs: Int32Array, count: number, from: number, to: number,
    quotes: Int32Array, quoteCount: number, slash: boolean,
  ): this {
    this.text = text;
    this.found = 0;
    this.cut = 0;
    this.slashFree = !slash;
    this.quotes = quotes;
    this.quoteCount = slash ? -1 : quoteCount;
    this.nextQuote = 0;
    for (let k = 0; k < count; k++) {
      const eq = eqs[k];
      if (eq >= from && eq < to) this.name(text, from, eq, to);
    }
    return this;
  }

  /**
   * The name that the "=" at `eq` ends: the run of name characters before it, back to the
   * range's start (which stands for the blank that joins a second range to the first).
   * That run is the only name the sign can end, so the text between the signs (long quoted
   * addresses) is never walked for names.
   */
  private name(text: string, from: number, eq: number, to: number): void {
    let node = ROOT;
    for (let i = eq; i > from; i--) {
      const c = text.charCodeAt(i - 1);
      const code = c < 128 ? NAME_CODE[c] : 0;
      if (code === 0) break;
      node = NEXT[node * CODES + code];
      // The run goes on as no name does.
      if (node === 0) return;
    }
    const at = NAME_AT[node];
    if (at < 0 || (this.found & (1 << at)) !== 0) return;
    this.found |= 1 << at;
    if (this.quoteCount >= 0 && text.charCodeAt(eq + 1) === 34) {
      // The "=" signs come in order, so the quotes before this one's are behind for good.
      let q = this.nextQuote;
      while (q < this.quoteCount && this.quotes[q] <= eq + 1) q++;
      this.nextQuote = q;
      if (q < this.quoteCount && this.quotes[q] < to) {
        this.from[at] = eq + 2;
        this.to[at] = this.quotes[q];
        return;
      }
    }
    const value = readValue(text, eq + 1, to, this.slashFree);
    if (value === null) {
      this.from[at] = plainFrom;
      this.to[at] = plainTo;
    } else {
      this.from[at] = -1;
      this.values[at] = value;
    }
  }

  /** Lets go of the text read last (its values are slices of it: they would keep it alive). */
  forget(): void {
    this.text = '';
    this.values.fill('');
  }

  get(name: Attribute): string {
    return this.at(ATTRIBUTE_INDEX.get(name)!);
  }

  /** The value by the attribute's place in ATTRIBUTES (the parser's own reads). */
  at(index: number): string {
    if ((this.found & (1 << index)) === 0) return '';
    const from = this.from[index];
    if (from < 0 || (this.cut & (1 << index)) !== 0) return this.values[index];
    // Cut once: a value asked for again is the same string.
    this.cut |= 1 << index;
    return (this.values[index] = this.text.slice(from, this.to[index]));
  }

  /** Whether the value by the attribute's place is there and not empty. */
  filled(index: number): boolean {
    if ((this.found & (1 << index)) === 0) return false;
    const from = this.from[index];
    return from < 0 ? this.values[index] !== '' : from < this.to[index];
  }

  /**
   * The value as numberOrNull reads it. A plain run of a few digits (channel numbers, days)
   * is read in the text, without cutting it out first.
   */
  numberAt(index: number): number | null {
    if ((this.found & (1 << index)) === 0) return null;
    const from = this.from[index];
    const to = this.to[index];
    if (from >= 0 && to > from && to - from <= 9) {
      let n = 0;
      let i = from;
      for (; i < to; i++) {
        const d = this.text.charCodeAt(i) - 48;
        if (d < 0 || d > 9) break;
        n = n * 10 + d;
      }
      if (i === to) return n;
    }
    return numberOrNull(this.at(index));
  }

  /**
   * Where [from, to) of the text read stops repeating the value as at() gives it, or holds an
   * "=", whichever comes first: `to` for a stretch that is the value and has no sign (an empty
   * one also when there is no value), else a place before which there is no sign.
   */
  plainRepeatEnd(index: number, from: number, to: number): number {
    if ((this.found & (1 << index)) === 0) return from;
    const at = this.from[index];
    // A value with escapes resolved is no stretch of the text: compared as it is.
    if (at < 0) return spells(this.text, from, to, this.values[index]) && !hasSign(this.text, from, to) ? to : from;
    // Compared within the text, which reads faster than the value cut from it.
    if (to - from !== this.to[index] - at) return from;
    for (let i = from; i < to; i++) {
      const c = this.text.charCodeAt(i);
      if (c === 61 || c !== this.text.charCodeAt(at + i - from)) return i;
    }
    return to;
  }

  /** The value as at() gives it, a value of that kind kept once per parse (see sharedRange). */
  sharedAt(index: number, kind: number): string {
    if ((this.found & (1 << index)) === 0) return '';
    const from = this.from[index];
    // While the pool is open, every text read is the playlist's.
    if (from >= 0) return sharedRange(this.text, from, this.to[index], kind, true);
    const value = this.values[index];
    return sharedRange(value, 0, value.length, kind, false);
  }
}

const scratch = new Attributes();

/** The value of one attribute (its name in lower case) in a line; "" when it has none. */
export function readM3uAttribute(line: string, name: string): string {
  setLine(line, 0, line.length);
  if (ATTRIBUTE_INDEX.has(name)) return new Attributes().read(line, 0, line.length).get(name as Attribute);
  // A name the parser does not read itself: the same rule, by search.
  const lower = line.toLowerCase();
  for (let at = lower.indexOf(name); at >= 0; at = lower.indexOf(name, at + 1)) {
    if ((at === 0 || !isNameChar(line.charCodeAt(at - 1))) && line.charCodeAt(at + name.length) === 61)
      return valueAt(line, at + name.length + 1, line.length);
  }
  return '';
}

const numberOrNull = (text: string): number | null => {
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

function timeshiftDaysOf(a: Attributes): number {
  const tsText = a.at(TIMESHIFT);
  const recText = a.at(TVG_REC);
  if (tsText === '' && recText === '') return 0;
  const ts = Number(tsText);
  if (ts > 0) return ts;
  const rec = Number(recText);
  return rec > 0 ? rec : 0;
}

// ---------------------------------------------------------------- #EXTINF

function lastCommaOutsideQuotes(text: string, from: number, to: number): number {
  let quoted = false;
  let last = -1;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c === 34 && text.charCodeAt(i - 1) !== 92) quoted = !quoted;
    else if (c === 44 && !quoted) last = i;
  }
  return last;
}

/** Whether [from, to) starts (after blanks) with "name=" (a letter, then letters, digits, _ or -). */
function startsWithAttribute(text: string, from: number, to: number): boolean {
  let i = from;
  while (i < to && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i++;
  if (i >= to || !isLetter(text.charCodeAt(i))) return false;
  i++;
  while (i < to && isNameChar(text.charCodeAt(i))) i++;
  while (i < to && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i++;
  return i < to && text.charCodeAt(i) === 61;
}

// A stray attribute token in a title: name=value, the value quoted or up to a blank or comma.
const ATTRIBUTE_TOKEN = /[A-Za-z][A-Za-z0-9_-]*="(?:[^"\\]|\\.)*"?|[A-Za-z][A-Za-z0-9_-]*=[^\s,]*/g;

/** The title in [from, end) of the text that holds an "=": without stray attribute tokens, trimmed. */
function cleanTitle(text: string, from: number, end: number): string {
  return text.slice(from, end).replace(ATTRIBUTE_TOKEN, '').replace(/ {2,}/g, ' ').trim();
}

/** Whether [from, end) of the text holds an "=". */
function hasSign(text: string, from: number, end: number): boolean {
  for (let i = from; i < end; i++) if (text.charCodeAt(i) === 61) return true;
  return false;
}

/** Whether [from, to) of the text holds what stands at `at` in it. */
function sameStretch(text: string, from: number, to: number, at: number): boolean {
  for (let i = from; i < to; i++) if (text.charCodeAt(i) !== text.charCodeAt(at + i - from)) return false;
  return true;
}

/** Whether [from, end) of the text spells `value`. */
function spells(text: string, from: number, end: number, value: string): boolean {
  if (end - from !== value.length) return false;
  for (let i = 0; i < value.length; i++) if (text.charCodeAt(from + i) !== value.charCodeAt(i)) return false;
  return true;
}

// Values that recur across a playlist (group titles, catch-up types and sources, option
// values) are kept once per parse: the entries of a large playlist would otherwise hold a
// string of their own for each, and all of them are kept together with the result. A
// playlist of mostly distinct values stops adding at POOL_LIMIT, so the pool stays small.
const POOL_LIMIT = 8192;
// An open-addressed table of the values kept, looked up by the text of a stretch in place:
// a value seen before is found without cutting it out of the text first. Its keys are
// dropped after each parse, so that no value keeps a playlist's text alive.
let poolKeys: (string | undefined)[] = [];
let poolHashes = new Int32Array(0);
// Where a key stands in the text being read (-1: elsewhere, or in an earlier piece of the
// playlist): a stretch of the text is compared with it there, which reads faster than the
// key cut from it.
let poolAt = new Int32Array(0);
let poolCount = 0;
let pooling = false;
// Which values are looked up: group titles, catch-up sources, the others (catch-up and
// tvg types, option values). A kind whose values mostly do not recur (a catch-up source
// that names each channel's own archive) is no longer looked up once a sample of it showed
// that: hashing and probing each would cost more than the copies it saves, none.
const GROUP_VALUES = 0;
const SOURCE_VALUES = 1;
const OTHER_VALUES = 2;
const lookups = new Int32Array(3);
const hits = new Int32Array(3);
// The sample: values of a kind looked up before judging it; a kind passes with a quarter found.
const SAMPLE = 1024;

function openPool(): void {
  poolKeys = new Array<string | undefined>(256).fill(undefined);
  poolHashes = new Int32Array(256);
  poolAt = new Int32Array(256);
  poolCount = 0;
  pooling = true;
  lookups.fill(0);
  hits.fill(0);
}

function closePool(): void {
  poolKeys = [];
  poolHashes = new Int32Array(0);
  poolAt = new Int32Array(0);
  poolCount = 0;
  pooling = false;
}

/** The pool of a parse that gives the page its turn between slices. */
interface PoolState {
  keys: (string | undefined)[];
  hashes: typeof poolHashes;
  at: typeof poolAt;
  count: number;
  lookups: Int32Array;
  hits: Int32Array;
}

/** Takes the open pool away (anything may run before the parse goes on, another parse too). */
function setPoolAside(): PoolState {
  const state = { keys: poolKeys, hashes: poolHashes, at: poolAt, count: poolCount, lookups: lookups.slice(), hits: hits.slice() };
  closePool();
  return state;
}

/** Opens the pool set aside again; `newText`: the parse goes on in another piece of text. */
function resumePool(state: PoolState, newText: boolean): void {
  poolKeys = state.keys;
  poolHashes = state.hashes;
  poolAt = state.at;
  poolCount = state.count;
  pooling = true;
  lookups.set(state.lookups);
  hits.set(state.hits);
  if (newText) poolAt.fill(-1);
}

// Every character of a value goes into its hash. Values that recur often differ only in the
// middle (a catch-up source per channel, its stream id inside the address): a hash of fewer
// characters would give thousands of them one slot chain, each lookup walking all of it.
function hashOf(text: string, from: number, to: number): number {
  let h = 0x811c9dc5;
  for (let i = from; i < to; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h;
}

/** Doubles the table once it is half full, until it holds POOL_LIMIT values. */
function growPool(): void {
  const keys = poolKeys;
  const hashes = poolHashes;
  const at = poolAt;
  const mask = keys.length * 2 - 1;
  poolKeys = new Array<string | undefined>(keys.length * 2).fill(undefined);
  poolHashes = new Int32Array(keys.length * 2);
  poolAt = new Int32Array(keys.length * 2);
  for (let k = 0; k < keys.length; k++) {
    const key = keys[k];
    if (key === undefined) continue;
    let slot = hashes[k] & mask;
    while (poolKeys[slot] !== undefined) slot = (slot + 1) & mask;
    poolKeys[slot] = key;
    poolHashes[slot] = hashes[k];
    poolAt[slot] = at[k];
  }
}

/**
 * The value [from, to) of the text, a value of that kind, as the pool keeps it (or cut,
 * when it keeps no more, or no more of that kind). `inText`: the text is the playlist's
 * own. The caller says so because the engine cannot be asked cheaply: until a function is
 * optimised, JavaScriptCore compares two strings by their characters even when they are the
 * same string, and a comparison with the whole playlist on every value made a first parse
 * (run before that) take ten times as long.
 */
function sharedRange(text: string, from: number, to: number, kind: number, inText: boolean): string {
  if (from === to) return '';
  if (!pooling) return text.slice(from, to);
  const looked = lookups[kind];
  if (looked >= SAMPLE && hits[kind] * 4 < looked) return text.slice(from, to);
  lookups[kind] = looked + 1;
  const h = hashOf(text, from, to);
  const mask = poolKeys.length - 1;
  let slot = h & mask;
  for (let key = poolKeys[slot]; key !== undefined; key = poolKeys[slot]) {
    if (poolHashes[slot] === h && key.length === to - from) {
      const at = poolAt[slot];
      if (inText && at >= 0 ? sameStretch(text, from, to, at) : spells(text, from, to, key)) {
        hits[kind]++;
        return key;
      }
    }
    slot = (slot + 1) & mask;
  }
  const value = text.slice(from, to);
  if (poolCount < POOL_LIMIT) {
    poolKeys[slot] = value;
    poolHashes[slot] = h;
    poolAt[slot] = inText ? from : -1;
    if (++poolCount * 2 > poolKeys.length && poolCount < POOL_LIMIT) growPool();
  }
  return value;
}

function shared(value: string): string {
  return sharedRange(value, 0, value.length, OTHER_VALUES, false);
}

function blankEntry(): M3uEntry {
  return new Entry('', null, null, null, null, null, null, null, null);
}

/**
 * An entry as the parser makes it. The fields most entries give are its own, set in the
 * constructor in one order (one shape for all of them); the ones few entries carry (the
 * stream options of #EXTVLCOPT and #KODIPROP, a catch-up correction, a tvg-type, radio)
 * read as null or false from the prototype until an entry gets its own. A large playlist's
 * entries are all kept together, and eight fields fewer on each is nearly a fifth of the
 * memory they keep, every page of which costs a fault to fill.
 */
class Entry implements M3uEntry {
  static readonly shapes: M3uEntry[] = [];
  declare name: string;
  declare logo: string | null;
  declare category: string | null;
  declare tvgId: string | null;
  declare tvgName: string | null;
  declare chno: number | null;
  declare catchup: string | null;
  declare catchupDays: number | null;
  declare catchupSource: string | null;
  declare url: string;
  declare catchupCorrection: number | null;
  declare tvgType: string | null;
  declare isRadio: boolean;
  declare userAgent: string | null;
  declare referer: string | null;
  declare manifestType: string | null;
  declare drmScheme: string | null;
  declare licenseKey: string | null;
  constructor(
    name: string,
    logo: string | null,
    category: string | null,
    tvgId: string | null,
    tvgName: string | null,
    chno: number | null,
    catchup: string | null,
    catchupDays: number | null,
    catchupSource: string | null,
  ) {
    this.name = name;
    this.logo = logo;
    this.category = category;
    this.tvgId = tvgId;
    this.tvgName = tvgName;
    this.chno = chno;
    this.catchup = catchup;
    this.catchupDays = catchupDays;
    this.catchupSource = catchupSource;
    this.url = '';
  }
}
// The fields few entries carry: the value an entry without one reads, and one it could hold.
const RARE_FIELDS = [
  ['catchupCorrection', null, 0], ['tvgType', null, ''], ['isRadio', false, true], ['userAgent', null, ''],
  ['referer', null, ''], ['manifestType', null, ''], ['drmScheme', null, ''], ['licenseKey', null, ''],
] as const;
// Not enumerable, like an absent field: a copy of an entry ({...e}) gives only what it has.
for (const [field, value] of RARE_FIELDS)
  Object.defineProperty(Entry.prototype, field, { value, writable: true, enumerable: false, configurable: true });

// Engines size the objects of a class by the fields its first instances come to have: had
// one of the first entries of a playlist taken a stream option, every entry after it would
// carry room for one field more. Made here, before any parse, the first instances settle
// the size at the fields that every entry has.
for (let i = 0; i < 10; i++) blankEntry();

// An engine forgets an object shape once no object has it, and drops the code compiled for
// it: once a playlist's entries were freed, the next parse (a refresh, the next playlist)
// would run unoptimised and compile its hot paths all over again, a tenth of its time at
// 100,000 entries. One entry of the common shape, and one with each rare field of its own,
// stay alive for that (held by the class: a module variable no function reads would not).
Entry.shapes.push(blankEntry());
for (const [field, , sample] of RARE_FIELDS) {
  const e = blankEntry();
  (e as unknown as Record<string, unknown>)[field] = sample;
  Entry.shapes.push(e);
}

const orNull = (text: string): string | null => (text === '' ? null : text);

// Where readExtinf notes the "=" signs of a line; a line with more is searched again.
const SIGNS = new Int32Array(48);
// And its double quotes; a line with more is read with searches.
const QUOTES = new Int32Array(96);

// The time-shift depth of the entry readExtinf made last (it is not part of the entry).
let lastShift = 0;

/** The entry of an #EXTINF line in [start, end) of the text; its time-shift depth in lastShift. */
function readExtinf(text: string, start: number, end: number): M3uEntry {
  setLine(text, start, end);
  // "#EXTINF", optional blanks and an optional colon.
  let i = start + 7;
  while (i < end && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i++;
  if (i < end && text.charCodeAt(i) === 58) i++;

  // One pass up to the split point: the first comma outside double quotes (an escaped quote
  // does not count), else the first comma at all; every "=" on the way is noted.
  let quoted = false;
  let firstComma = -1;
  let comma = -1;
  let signs = 0;
  let quotes = 0;
  let slash = false;
  for (let k = i; k < end; k++) {
    const c = text.charCodeAt(k);
    // Letters (and all but ASCII) come first: none of the four characters looked for.
    if (c > 92) continue;
    if (c === 34) {
      // A backslash before it was seen on the way, if there is one.
      if (!slash || text.charCodeAt(k - 1) !== 92) quoted = !quoted;
      if (quotes < QUOTES.length) QUOTES[quotes++] = k;
    } else if (c === 44) {
      if (firstComma < 0) firstComma = k;
      if (!quoted) {
        comma = k;
        break;
      }
    } else if (c === 61) {
      if (signs < SIGNS.length) SIGNS[signs++] = k;
    } else if (c === 92) {
      slash = true;
    }
  }
  if (comma < 0) comma = firstComma;

  // The attributes up to the comma. The signs seen cover them, unless there were more than
  // SIGNS holds, or the split fell back to the first comma (then they reach further, and are
  // limited by the range).
  const to = comma < 0 ? i : comma;
  const a =
    signs === SIGNS.length ? scratch.read(text, i, to) : scratch.readAt(text, SIGNS, signs, i, to, QUOTES, quotes === QUOTES.length ? -1 : quotes, slash);

  let title = '';
  // A title without "=" is only trimmed: its range, cut once it is known not to repeat the
  // tvg-name (most titles do, and are then not cut at all).
  let titleFrom = -1;
  let titleTo = -1;
  let repeatsName = false;
  if (comma < 0) {
    title = text.slice(i, end).trim();
  } else {
    titleFrom = comma + 1;
    titleTo = end;
    while (titleFrom < titleTo && isTrimSpace(text.charCodeAt(titleFrom))) titleFrom++;
    while (titleTo > titleFrom && isTrimSpace(text.charCodeAt(titleTo - 1))) titleTo--;
    // Whether the title holds an "=", and whether it repeats the tvg-name: one pass answers
    // both for a title that does (most do); the search for a sign goes on where it stopped.
    const p = a.plainRepeatEnd(TVG_NAME, titleFrom, titleTo);
    repeatsName = p === titleTo;
    if (!repeatsName && hasSign(text, p, titleTo)) {
      titleFrom = -1;
      if (startsWithAttribute(text, comma + 1, end)) {
        // The attributes go on after the comma, up to its last comma outside quotes.
        const last = lastCommaOutsideQuotes(text, comma + 1, end);
        a.more(text, comma + 1, last >= 0 ? last : end);
        if (last >= 0) title = text.slice(last + 1, end).trim();
      } else title = cleanTitle(text, comma + 1, end);
    }
  }

  const tvgName = a.at(TVG_NAME);
  const type = a.at(TVG_TYPE);
  const radio = a.at(RADIO);
  lastShift = timeshiftDaysOf(a);
  // A title that repeats the tvg-name is kept once.
  let name: string;
  if (titleFrom >= 0) name = repeatsName ? tvgName : text.slice(titleFrom, titleTo);
  else name = title === '' || title === tvgName ? tvgName : title;
  const e = new Entry(
    name,
    orNull(a.at(TVG_LOGO)),
    orNull(a.sharedAt(GROUP_TITLE, GROUP_VALUES)),
    orNull(a.at(TVG_ID) || a.at(CHANNEL_ID)),
    orNull(tvgName),
    a.filled(TVG_CHNO) ? a.numberAt(TVG_CHNO) : a.numberAt(CHANNEL_NUMBER),
    orNull(a.sharedAt(CATCHUP, OTHER_VALUES) || a.sharedAt(CATCHUP_TYPE, OTHER_VALUES)),
    a.numberAt(CATCHUP_DAYS),
    orNull(a.sharedAt(CATCHUP_SOURCE, SOURCE_VALUES)),
  );
  const correction = a.numberAt(CATCHUP_CORRECTION);
  if (correction !== null) e.catchupCorrection = correction;
  if (type !== '') e.tvgType = shared(type);
  if ((type !== '' && type.trim().toLowerCase() === 'radio') || (radio !== '' && radio.trim().toLowerCase() === 'true')) e.isRadio = true;
  return e;
}

/** The entry of one #EXTINF line, with its time-shift depth. */
export function parseExtinf(line: string): M3uEntry & { timeshift: number } {
  const e = readExtinf(line, 0, line.length);
  // Every field, those the entry reads from its prototype included.
  return {
    name: e.name, logo: e.logo, category: e.category, tvgId: e.tvgId, tvgName: e.tvgName, chno: e.chno,
    catchup: e.catchup, catchupDays: e.catchupDays, catchupSource: e.catchupSource, catchupCorrection: e.catchupCorrection,
    userAgent: e.userAgent, referer: e.referer, tvgType: e.tvgType, isRadio: e.isRadio, manifestType: e.manifestType,
    drmScheme: e.drmScheme, licenseKey: e.licenseKey, url: e.url, timeshift: lastShift,
  };
}

// ---------------------------------------------------------------- playlist

function startsWithUpper(text: string, at: number, end: number, prefix: string): boolean {
  if (end - at < prefix.length) return false;
  for (let i = 0; i < prefix.length; i++) {
    let c = text.charCodeAt(at + i);
    if (c >= 97 && c <= 122) c -= 32;
    if (c !== prefix.charCodeAt(i)) return false;
  }
  return true;
}

function hostEntry(url: string): M3uEntry {
  const e = blankEntry();
  try {
    e.name = new URL(url).hostname || url;
  } catch {
    e.name = url;
  }
  return e;
}

interface Header {
  epgUrl: string;
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  timeshift: number;
}

function blankHeader(): Header {
  return { epgUrl: '', catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null, timeshift: 0 };
}

function readHeader(text: string, start: number, end: number, h: Header): void {
  setLine(text, start, end);
  const a = new Attributes().read(text, start, end);
  const epg = a.get('x-tvg-url') || a.get('tvg-url') || a.get('url-tvg');
  if (epg) h.epgUrl = epg;
  const type = a.get('catchup') || a.get('catchup-type');
  if (type) h.catchup = type;
  const days = numberOrNull(a.get('catchup-days'));
  if (days !== null) h.catchupDays = days;
  const source = a.get('catchup-source');
  if (source) h.catchupSource = source;
  const correction = numberOrNull(a.get('catchup-correction'));
  if (correction !== null) h.catchupCorrection = correction;
  const shift = timeshiftDaysOf(a);
  if (shift > 0) h.timeshift = shift;
}

/** "#EXTVLCOPT:" and "#KODIPROP:" options of the pending entry. */
function applyOption(e: M3uEntry, body: string): void {
  const eq = body.indexOf('=');
  if (eq < 1) return;
  const key = body.slice(0, eq).trim().toLowerCase();
  const value = shared(body.slice(eq + 1).trim());
  if (!value) return;
  switch (key) {
    case 'http-user-agent':
      e.userAgent = value;
      break;
    case 'http-referrer':
    case 'http-referer':
      e.referer = value;
      break;
    case 'inputstream.adaptive.manifest_type':
      e.manifestType = value;
      break;
    case 'inputstream.adaptive.license_type':
      e.drmScheme = value;
      break;
    case 'inputstream.adaptive.license_key':
      e.licenseKey = value;
      break;
  }
}

/** Fills in what the entry leaves to its group line and the header, and its address. */
function complete(e: M3uEntry, ownShift: number, group: string | null, h: Header, url: string): M3uEntry {
  const shift = ownShift > 0 ? ownShift : h.timeshift;
  if (e.category === null) e.category = group;
  if (e.catchup === null) e.catchup = h.catchup;
  if (e.catchupDays === null) e.catchupDays = h.catchupDays;
  if (e.catchup === null && shift > 0) {
    e.catchup = 'shift';
    if (e.catchupDays === null) e.catchupDays = shift;
  }
  if (e.catchupSource === null) e.catchupSource = h.catchupSource;
  if (e.catchupCorrection === null && h.catchupCorrection !== null) e.catchupCorrection = h.catchupCorrection;
  e.url = url;
  return e;
}

/** What String.prototype.trim removes: ASCII controls and blanks, and the Unicode spaces. */
function isTrimSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

// Entries per block: an array of this many stays a regular heap object.
const BLOCK = 8192;

export function parseM3U(text: string): M3uResult {
  const src = typeof text === 'string' ? text : '';
  const h = blankHeader();
  const r = new Reading(h);
  openPool();
  try {
    r.pos = src.charCodeAt(0) === 0xfeff ? 1 : 0;
    while (r.pos < src.length) {
      readLines(src, r, r.pos + STRETCH);
      // The next call sets both anew.
      if (r.headerTo > 0) readHeader(src, r.headerFrom, r.headerTo, h);
    }
  } finally {
    closePool();
    // The last line and values read would otherwise keep the whole text alive.
    setLine('', 0, 0);
    scratch.forget();
  }
  return resultOf(r);
}

function resultOf(r: Reading): M3uResult {
  const blocks = r.blocks;
  return { entries: blocks.length === 1 ? blocks[0] : ([] as M3uEntry[]).concat(...blocks), epgUrl: r.h.epgUrl };
}

/** What a parse in slices needs of the page: when its slice is used up, and its turn. */
export interface M3uSlices {
  readonly due: boolean;
  next(): Promise<void>;
}

/**
 * What parseM3U gives for the text, read in slices that give the page its turn between
 * them. The text may come in pieces, as a download brings it (cut anywhere, even inside a
 * line): they are read in order as one text, never joined, which would copy all of it in
 * one go. Between slices anything may run, other parses too.
 */
export async function parseM3UInSlices(text: string | readonly string[], slices: M3uSlices): Promise<M3uResult> {
  const pieces = typeof text === 'string' ? [text] : Array.isArray(text) ? text : [];
  const h = blankHeader();
  const r = new Reading(h);
  openPool();
  let pool = setPoolAside();
  // The start of a line the last piece ended in, read with the next piece.
  let carry = '';
  try {
    for (let k = 0; k < pieces.length; k++) {
      const piece = typeof pieces[k] === 'string' ? pieces[k] : '';
      const src = carry === '' ? piece : carry + piece;
      const last = k === pieces.length - 1;
      // Lines that start before `stop` end in this text.
      const stop = last ? src.length : src.lastIndexOf('\n') + 1;
      r.pos = k === 0 && src.charCodeAt(0) === 0xfeff ? 1 : 0;
      resumePool(pool, true);
      try {
        while (r.pos < stop) {
          readLines(src, r, Math.min(r.pos + STRETCH, stop));
          if (r.headerTo > 0) readHeader(src, r.headerFrom, r.headerTo, h);
          if (slices.due && r.pos < stop) {
            pool = setPoolAside();
            await slices.next();
            resumePool(pool, false);
          }
        }
      } finally {
        pool = setPoolAside();
        setLine('', 0, 0);
        scratch.forget();
      }
      carry = last ? '' : src.slice(stop);
      if (slices.due) await slices.next();
    }
  } finally {
    closePool();
  }
  // The blocks joined in slices too: a million entries are copied in one go otherwise.
  const [entries, ...rest] = r.blocks;
  for (const block of rest) {
    for (let i = 0; i < block.length; i++) entries.push(block[i]);
    if (slices.due) await slices.next();
  }
  return { entries, epgUrl: h.epgUrl };
}

// The text is read in stretches of this many characters (each up to the end of its last
// line), a call of readLines each. The hot loop then runs in a function that is called often
// and keeps its compiled code from one call, and one parse, to the next: a loop that ran
// once per parse would start each parse slow, until compiled anew for that parse.
const STRETCH = 1 << 16;

/**
 * An empty block that holds objects from the start. An empty array literal starts out as
 * one for small integers and changes its kind at its first entry: the code compiled for the
 * blocks of one parse would then meet the next parse's first block in the kind it left
 * behind, and drop back to the interpreter there.
 */
function newBlock(): M3uEntry[] {
  const block = [Entry.shapes[0]];
  block.length = 0;
  return block;
}

/** Where a parse stands between two stretches of the text. */
class Reading {
  // Its shape outlives each parse's own, like the entries' (see Entry.shapes).
  static readonly kept = new Reading(blankHeader());
  pos = 0;
  // The entries gather in blocks that stay small (a growing array of a million would be
  // copied into ever larger new blocks, each faulted in afresh) and are joined once at the
  // end. Made with its first block in it, the list holds arrays from the start: made empty,
  // it would change its kind at its first block, under code compiled for the one it had.
  blocks: M3uEntry[][] = [newBlock()];
  pending: M3uEntry | null = null;
  pendingShift = 0;
  group: string | null = null;
  // A header line that ended the call, for the caller to read: [headerFrom, headerTo).
  // It stands first in the text, where the loop's compiled code would meet it before having
  // seen it once (its first parse ran it before the engine kept any record of the call), and
  // drop back to the interpreter for that, at the start of the next parse.
  headerFrom = 0;
  headerTo = 0;
  constructor(readonly h: Header) {}
}

/** The lines that start in [r.pos, stop) of the text, into `r`. */
function readLines(src: string, r: Reading, stop: number): void {
  const h = r.h;
  const blocks = r.blocks;
  let entries = blocks[blocks.length - 1];
  let pending = r.pending;
  let pendingShift = r.pendingShift;
  let group = r.group;
  let headerFrom = 0;
  let headerTo = 0;
  // The lines, trimmed, walked here rather than handed to a callback: the loop's state then
  // stays in locals instead of a closure's context, which a million lines would read and
  // write each time.
  let pos = r.pos;
  const len = src.length;
  while (pos < len && pos < stop) {
    let nl = src.indexOf('\n', pos);
    if (nl < 0) nl = len;
    let s = pos;
    let e = nl;
    pos = nl + 1;
    while (s < e && isTrimSpace(src.charCodeAt(s))) s++;
    while (e > s && isTrimSpace(src.charCodeAt(e - 1))) e--;
    if (s === e) continue;
    if (src.charCodeAt(s) === 35) {
      if (startsWithUpper(src, s, e, '#EXTINF')) {
        pending = readExtinf(src, s, e);
        pendingShift = lastShift;
      } else if (startsWithUpper(src, s, e, '#EXTM3U')) {
        headerFrom = s;
        headerTo = e;
        break;
      } else if (startsWithUpper(src, s, e, '#EXTGRP:')) group = orNull(shared(src.slice(s + 8, e).trim()));
      else if (startsWithUpper(src, s, e, '#EXTVLCOPT:')) {
        if (pending) applyOption(pending, src.slice(s + 11, e));
      } else if (startsWithUpper(src, s, e, '#KODIPROP:')) {
        if (pending) applyOption(pending, src.slice(s + 10, e));
      }
      continue;
    }
    let entry: M3uEntry | null = pending;
    if (!entry) {
      if (!startsWithUpper(src, s, e, 'HTTP://') && !startsWithUpper(src, s, e, 'HTTPS://')) continue;
      entry = hostEntry(src.slice(s, e));
      pendingShift = 0;
    }
    if (entries.length === BLOCK) {
      entries = newBlock();
      blocks.push(entries);
    }
    entries.push(complete(entry, pendingShift, group, h, src.slice(s, e)));
    pending = null;
    pendingShift = 0;
    group = null;
  }
  r.pos = pos;
  r.pending = pending;
  r.pendingShift = pendingShift;
  r.group = group;
  // Stored on every call: a store made only when a header ended the call would first run at
  // the start of the next parse, with no record of it yet, and drop that parse's compiled code.
  r.headerFrom = headerFrom;
  r.headerTo = headerTo;
}

// A line that starts, after the blanks String.prototype.trim removes (a byte-order mark among
// them), with one of the tags only a media playlist or a master playlist carries.
const HLS_TAG_LINE = /(?:^|\n)[^\S\n]*#EXT-X-(?:STREAM-INF|TARGETDURATION|MEDIA-SEQUENCE)/i;

export function isHlsManifestText(text: string): boolean {
  return typeof text === 'string' && HLS_TAG_LINE.test(text);
}
