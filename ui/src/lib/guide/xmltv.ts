/**
 * XMLTV documents to per-channel programme lists. Two readers share every rule but the
 * reading of the markup: the scanner (run in the guide worker) walks the text with searches
 * and never builds a tree, so memory stays near the document's size; the main-thread form
 * uses the webview's XML parser and is capped, because it blocks the page while it runs.
 * No entity declared by a document is ever expanded: such documents are refused outright.
 */

export interface EpgProgramme {
  start: number;
  stop: number;
  title: string;
  desc: string;
  catchupId?: string;
}

export interface XmltvResult {
  programmes: Map<string, EpgProgramme[]>;
  channelNames: Map<string, string>;
  hasExplicitTimezones: boolean;
}

export const FORBIDDEN_DECLARATION = 'XMLTV contains forbidden DOCTYPE/ENTITY declaration';
export const NO_TV_ROOT = 'XMLTV parse error: no <tv> root element';
export const MAIN_THREAD_MAX_CHARS = 8_388_608;

/** Whether a failure says that the guide's document itself could not be read. */
export function isUnreadableXmltv(message: string | undefined): boolean {
  return !!message && (message.startsWith('XMLTV ') || message.startsWith('EPG source too large to parse'));
}
export const WINDOW_BACK_MS = 604_800_000;
export const WINDOW_AHEAD_MS = 129_600_000;

// The blanks around a time: the ASCII ones by table, so that the test stays small in every
// loop it is inlined into.
const TIME_SPACE = new Uint8Array(128);
for (const c of [32, 9, 10, 13, 12, 11]) TIME_SPACE[c] = 1;
const isSpace = (c: number) => (c < 128 ? TIME_SPACE[c] === 1 : c === 0xa0 || c === 0xfeff);

// Set by readTime: whether the last time read carried an explicit offset.
let lastExplicit = false;
let lastDay = -1;
let lastDayMs = 0;

/**
 * One pass over an XMLTV time: 14 digits, then optionally spaces, a sign and 4 digits. Read
 * by hand because a guide holds hundreds of thousands of them.
 */
function readTime(raw: string | null | undefined): number {
  const text = raw ?? '';
  return readTimeIn(text, 0, text.length);
}

/** readTime of [from, to) of the text: the scanner reads times where they stand. */
function readTimeIn(text: string, from: number, to: number): number {
  lastExplicit = false;
  let a = from;
  let b = to;
  while (a < b && isSpace(text.charCodeAt(a))) a++;
  while (b > a && isSpace(text.charCodeAt(b - 1))) b--;
  if (b - a < 14) return 0;
  // The date's 8 digits and the clock's 6 in one loop: a loop per field, inlined four times,
  // made the compiled reading of a time several times larger.
  let day = 0;
  let clock = 0;
  for (let k = 0; k < 14; k++) {
    const d = text.charCodeAt(a + k) - 48;
    if (d < 0 || d > 9) return 0;
    if (k < 8) day = day * 10 + d;
    else clock = clock * 10 + d;
  }
  // A guide's times fall on few days: each day's start is asked of the calendar once.
  if (day !== lastDay) {
    lastDay = day;
    lastDayMs = Date.UTC(Math.floor(day / 10_000), (Math.floor(day / 100) % 100) - 1, day % 100);
  }
  const utc = lastDayMs + Math.floor(clock / 10_000) * 3_600_000 + (Math.floor(clock / 100) % 100) * 60_000 + (clock % 100) * 1000;
  if (!Number.isFinite(utc)) return 0;
  let i = a + 14;
  if (i === b) return utc;
  while (i < b && isSpace(text.charCodeAt(i))) i++;
  const sign = text.charCodeAt(i);
  if ((sign !== 43 && sign !== 45) || b - i !== 5) return 0;
  let offset = 0;
  for (let k = i + 1; k < b; k++) {
    const d = text.charCodeAt(k) - 48;
    if (d < 0 || d > 9) return 0;
    offset = offset * 10 + d;
  }
  lastExplicit = true;
  const minutes = Math.floor(offset / 100) * 60 + (offset % 100);
  return sign === 43 ? utc - minutes * 60_000 : utc + minutes * 60_000;
}

/**
 * readTimeIn of a stretch; with `references`, of the stretch with its references decoded. A
 * time is read as written first: one holding a reference cannot read as a time, so only a
 * failed reading looks for one.
 */
function timeOf(text: string, from: number, to: number, references: boolean): number {
  const ms = readTimeIn(text, from, to);
  if (ms !== 0 || !references) return ms;
  for (let i = from; i < to; i++) {
    if (text.charCodeAt(i) === 38) {
      const value = decodeEntities(text.slice(from, to));
      return readTimeIn(value, 0, value.length);
    }
  }
  return 0;
}

/** Milliseconds since the epoch of a 14-digit XMLTV time, or 0 for anything else. */
export function parseXmltvTime(text: string | null | undefined): number {
  return readTime(text);
}

export function hasExplicitTimezone(text: string | null | undefined): boolean {
  readTime(text);
  return lastExplicit;
}

/**
 * One level of the five XML references and numeric ones; anything else stays as written.
 * Read by hand: a guide holds hundreds of thousands of titles with "&amp;" in them, and a
 * replace calling back per reference cost more than the rest of a title's reading.
 */
export function decodeEntities(text: string): string {
  let amp = text.indexOf('&');
  if (amp < 0) return text;
  let out = '';
  let run = 0;
  const n = text.length;
  while (amp >= 0) {
    const end = referenceEnd(text, amp + 1, n);
    if (end < 0) {
      amp = text.indexOf('&', amp + 1);
      continue;
    }
    out += text.slice(run, amp) + referenced;
    run = end;
    amp = text.indexOf('&', end);
  }
  return run === 0 ? text : out + text.slice(run);
}

// Set by referenceEnd: what the reference it read stands for.
let referenced = '';

/**
 * Where the reference whose name starts at `at` (after its "&") ends, past its ";"; -1 when
 * the text there is no reference that decodes (a code point past U+10FFFF stays as written).
 */
function referenceEnd(text: string, at: number, n: number): number {
  const c = text.charCodeAt(at);
  if (c === 35) {
    let i = at + 1;
    const hex = text.charCodeAt(i) === 120 || text.charCodeAt(i) === 88;
    if (hex) i++;
    const from = i;
    let code = 0;
    for (; i < n; i++) {
      const d = text.charCodeAt(i);
      let v: number;
      if (d >= 48 && d <= 57) v = d - 48;
      else if (hex && ((d >= 97 && d <= 102) || (d >= 65 && d <= 70))) v = (d | 32) - 87;
      else break;
      // Past the last code point it only has to stay there.
      if (code <= 0x10ffff) code = code * (hex ? 16 : 10) + v;
    }
    if (i === from || text.charCodeAt(i) !== 59 || code > 0x10ffff) return -1;
    referenced = String.fromCodePoint(code);
    return i + 1;
  }
  const named = c === 97 ? (text.startsWith('amp;', at) ? 0 : text.startsWith('apos;', at) ? 4 : -1) : c === 108 ? (text.startsWith('lt;', at) ? 1 : -1)
    : c === 103 ? (text.startsWith('gt;', at) ? 2 : -1) : c === 113 ? (text.startsWith('quot;', at) ? 3 : -1) : -1;
  if (named < 0) return -1;
  referenced = NAMED_VALUES[named];
  return at + NAMED_LENGTHS[named];
}

// amp, lt, gt, quot, apos: what each stands for, and the length of its name with the ";".
const NAMED_VALUES = ['&', '<', '>', '"', "'"];
const NAMED_LENGTHS = [4, 3, 3, 5, 5];

/**
 * The document without its one plain DOCTYPE line; refused when any declaration is left (an
 * internal subset, a second DOCTYPE, an ENTITY), so no entity can ever be expanded.
 */
export function stripDeclarations(xml: string): string {
  let text = xml;
  const at = text.search(/<!DOCTYPE/i);
  if (at >= 0) {
    const end = text.indexOf('>', at);
    const decl = end < 0 ? text.slice(at) : text.slice(at, end + 1);
    if (!decl.includes('[')) text = text.slice(0, at) + (end < 0 ? '' : text.slice(end + 1));
  }
  if (/<!DOCTYPE|<!ENTITY/i.test(text)) throw new Error(FORBIDDEN_DECLARATION);
  return text;
}

/** Comments out, up to the end when one is never closed; CDATA sections pass untouched. */
export function stripComments(text: string): string {
  if (text.indexOf('<!--') < 0) return text;
  const out: string[] = [];
  let i = 0;
  // Searched again only once passed: searching it from every comment made a document of many
  // comments and no CDATA quadratic.
  let cdata = text.indexOf('<![CDATA[');
  for (;;) {
    const comment = text.indexOf('<!--', i);
    if (comment < 0) break;
    if (cdata >= 0 && cdata < i) cdata = text.indexOf('<![CDATA[', i);
    if (cdata >= 0 && cdata < comment) {
      const close = text.indexOf(']]>', cdata + 9);
      const end = close < 0 ? text.length : close + 3;
      out.push(text.slice(i, end));
      i = end;
      continue;
    }
    out.push(text.slice(i, comment));
    const close = text.indexOf('-->', comment + 4);
    i = close < 0 ? text.length : close + 3;
  }
  out.push(text.slice(i));
  return out.join('');
}

// What `\s` of a regular expression matches: the attribute syntax is defined by it. The
// ASCII blanks by table: the test is inlined into every loop that skips blanks, and the whole
// list of comparisons in each of them made the compiled scanner large, which the engine then
// spent much memory and time compiling. The spaces past ASCII are asked of a function of
// their own, which runs only for such characters.
const ASCII_REGEX_SPACE = new Uint8Array(128);
for (let c = 0; c < 128; c++) ASCII_REGEX_SPACE[c] = +(c === 32 || (c >= 9 && c <= 13));
const isRegexSpace = (c: number) => (c < 128 ? ASCII_REGEX_SPACE[c] === 1 : isWideRegexSpace(c));

function isWideRegexSpace(c: number): boolean {
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

// Anything but white space, "=", "/" and ">" (quotes included) may be part of a name.
const ASCII_NAME_CHAR = new Uint8Array(128);
for (let c = 0; c < 128; c++) ASCII_NAME_CHAR[c] = +(c !== 61 && c !== 47 && c !== 62 && !isRegexSpace(c));
const isNameChar = (c: number) => (c < 128 ? ASCII_NAME_CHAR[c] === 1 : !isRegexSpace(c));

type AttributeSink = (text: string, nameFrom: number, nameTo: number, valueFrom: number, valueTo: number) => void;

/**
 * Every `name = "value"` (or single-quoted) of the start tag's text in [from, to), read in one
 * pass and handed to `take` as positions (the value's references not yet decoded). A name is
 * the whole run of name characters: a pair tried from inside a run would end where the run
 * ends and fail as the run failed, which a backtracking expression tries again for every
 * character of the run (a long run took seconds). Read in place, because the scanner reads a
 * guide's every programme tag and needs only a few of its values.
 */
function scanAttributes(text: string, from: number, to: number, take: AttributeSink): void {
  // A quote mark searched for in vain is not searched for again: none comes later either.
  let noDouble = false;
  let noSingle = false;
  let i = from;
  while (i < to) {
    if (!isNameChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    const nameStart = i;
    while (i < to && isNameChar(text.charCodeAt(i))) i++;
    let k = i;
    while (k < to && isRegexSpace(text.charCodeAt(k))) k++;
    if (k >= to || text.charCodeAt(k) !== 61) continue;
    k++;
    while (k < to && isRegexSpace(text.charCodeAt(k))) k++;
    const quote = k < to ? text.charCodeAt(k) : -1;
    if (quote === 34 ? noDouble : quote === 39 ? noSingle : true) continue;
    // Searched up to the tag's end only: a search of the document for a quote that is not
    // there would read all the rest of it, for every tag.
    let close = -1;
    for (let q = k + 1; q < to; q++) {
      if (text.charCodeAt(q) === quote) {
        close = q;
        break;
      }
    }
    if (close < 0) {
      if (quote === 34) noDouble = true;
      else noSingle = true;
      continue;
    }
    take(text, nameStart, i, k + 1, close);
    i = close + 1;
  }
}

/** Every attribute of a start tag's text, references decoded; of a repeated name the last. */
export function readAttributes(text: string): Record<string, string> {
  const attrs: Record<string, string> = {};
  scanAttributes(text, 0, text.length, (t, nf, nt, vf, vt) => {
    attrs[t.slice(nf, nt)] = decodeEntities(t.slice(vf, vt));
  });
  return attrs;
}

const isNameEnd = (c: number) => c === 62 || c === 47 || c === 32 || c === 9 || c === 10 || c === 13;

// Set by nextElement: the element it found, as stretches of the text: its start tag's
// attributes [tagFrom, tagTo) and its content [contentFrom, contentTo).
let tagFrom = 0;
let tagTo = 0;
let contentFrom = 0;
let contentTo = 0;

/**
 * Where one string next stands in a text, for searches that start from places that mostly
 * move on: a place found (or a search in vain) answers every later search that starts
 * before it, and a search that starts further back reads only the stretch it has not read.
 * The scanner reads each programme's title and description where they stand in the document
 * this way: cutting each programme's content out to search in it cost more than its reading.
 */
class Ahead {
  // The last search started at `from` and found `at` (-1: nowhere after it); -2: none yet.
  private from = 0;
  private at = -2;

  constructor(readonly pattern: string) {}

  find(text: string, from: number): number {
    const at = this.at;
    if (at !== -2) {
      if (from >= this.from) {
        if (at < 0 || from <= at) return at;
      } else {
        const gap = text.slice(from, this.from + this.pattern.length - 1).indexOf(this.pattern);
        this.from = from;
        if (gap >= 0) this.at = from + gap;
        return this.at;
      }
    }
    this.from = from;
    return (this.at = text.indexOf(this.pattern, from));
  }
}

/** The searches for one element's start and end tags. */
interface ElementSearch {
  open: Ahead;
  close: Ahead;
}

const elementSearch = (name: string): ElementSearch => ({ open: new Ahead(`<${name}`), close: new Ahead(`</${name}`) });

/**
 * The next element that `search` looks for within [from, to) of the text: where the search
 * goes on after it, or -1 when there is none. An unclosed one runs to `to`, where the search
 * then ends. What lies past `to` never counts, and no search reads past what one before it
 * read already: an element that a guide never gives (a description, say) costs no reading of
 * the rest of the document for every programme.
 */
function nextElement(text: string, from: number, to: number, search: ElementSearch): number {
  const openLength = search.open.pattern.length;
  const closeLength = search.close.pattern.length;
  let i = from;
  while (i < to) {
    const at = search.open.find(text, i);
    if (at < 0 || at + openLength > to) return -1;
    let j = at + openLength;
    if (j >= to || !isNameEnd(text.charCodeAt(j))) {
      i = j;
      continue;
    }
    // The tag ends at the first ">" outside a quoted value; a quote left open runs to `to`.
    while (j < to) {
      const q = text.charCodeAt(j);
      if (q === 62) break;
      j++;
      if (q === 34 || q === 39) {
        while (j < to && text.charCodeAt(j) !== q) j++;
        if (j < to) j++;
      }
    }
    tagFrom = at + openLength;
    tagTo = j;
    let last = j - 1;
    while (last >= tagFrom && isRegexSpace(text.charCodeAt(last))) last--;
    if (last >= tagFrom && text.charCodeAt(last) === 47) {
      contentFrom = contentTo = j;
      return j + 1;
    }
    let end = j < to ? search.close.find(text, j) : -1;
    for (;;) {
      if (end < 0 || end + closeLength > to) {
        end = -1;
        break;
      }
      const k = end + closeLength;
      const c = k < to ? text.charCodeAt(k) : -1;
      if (c === 62 || (c >= 0 && isRegexSpace(c))) break;
      end = search.close.find(text, k);
    }
    if (end < 0) {
      contentFrom = Math.min(j + 1, to);
      contentTo = to;
      return to;
    }
    contentFrom = j + 1;
    contentTo = end;
    return end + closeLength;
  }
  return -1;
}

/** The text of the first element of that name in the text, or null when there is none. */
function firstElementText(text: string, name: string): string | null {
  if (nextElement(text, 0, text.length, elementSearch(name)) < 0) return null;
  return contentFrom < contentTo ? elementText(text.slice(contentFrom, contentTo)) : '';
}

/** Text content: CDATA literally, comments and tags removed, references decoded once. */
export function elementText(content: string): string {
  if (content.indexOf('<') < 0) return decodeEntities(content);
  const out: string[] = [];
  let i = 0;
  const plain = (s: string) => decodeEntities(s.replace(/<!--[\s\S]*?(?:-->|$)/g, '').replace(/<[^>]*>?/g, ''));
  for (;;) {
    const at = content.indexOf('<![CDATA[', i);
    if (at < 0) break;
    out.push(plain(content.slice(i, at)));
    const close = content.indexOf(']]>', at + 9);
    out.push(content.slice(at + 9, close < 0 ? content.length : close));
    i = close < 0 ? content.length : close + 3;
  }
  out.push(plain(content.slice(i)));
  return out.join('');
}

/**
 * A guide as the worker hands it to the page: numbers in typed arrays and every text in one
 * string, so that the answer is moved, not copied object by object (copying a large guide's
 * programmes into the page and back took longer than reading them). Programme `p` belongs
 * to the first channel whose `ends` entry is past `p`; its start and stop are `times[2p]`
 * and `times[2p + 1]`, and `spans[4p .. 4p + 3]` are where in `strings` its title starts,
 * its title ends (its description starts), its description ends (its catch-up id starts)
 * and its catch-up id ends, NO_CATCHUP_ID when it has none.
 */
export interface PackedGuide {
  channels: string[];
  ends: Uint32Array;
  times: Float64Array;
  spans: Uint32Array;
  strings: string;
  channelNames: [string, string][];
  hasExplicitTimezones: boolean;
}

export const NO_CATCHUP_ID = 0xffffffff;

/** The buffers a packed guide's typed arrays stand in, for moving it to another thread. */
export function packedBuffers(g: PackedGuide): ArrayBuffer[] {
  return [g.ends.buffer as ArrayBuffer, g.times.buffer as ArrayBuffer, g.spans.buffer as ArrayBuffer];
}

/** A packed guide's programme lists, made anew on every call (callers may shift their times). */
export function unpackGuide(g: PackedGuide): XmltvResult {
  const programmes = new Map<string, EpgProgramme[]>();
  const { ends, times, spans, strings } = g;
  let p = 0;
  for (let c = 0; c < g.channels.length; c++) {
    const end = ends[c];
    const list: EpgProgramme[] = [];
    for (; p < end; p++) {
      const s = p * 4;
      const item: EpgProgramme = {
        start: times[2 * p],
        stop: times[2 * p + 1],
        title: strings.slice(spans[s], spans[s + 1]),
        desc: strings.slice(spans[s + 1], spans[s + 2]),
      };
      if (spans[s + 3] !== NO_CATCHUP_ID) item.catchupId = strings.slice(spans[s + 2], spans[s + 3]);
      list.push(item);
    }
    programmes.set(g.channels[c], list);
  }
  return { programmes, channelNames: new Map(g.channelNames), hasExplicitTimezones: g.hasExplicitTimezones };
}

/** Whether a value is a packed guide whose parts agree (a stored copy may be from anywhere). */
export function isPackedGuide(v: unknown): v is PackedGuide {
  if (!v || typeof v !== 'object') return false;
  const g = v as PackedGuide;
  if (!Array.isArray(g.channels) || !(g.ends instanceof Uint32Array) || !(g.times instanceof Float64Array)) return false;
  if (!(g.spans instanceof Uint32Array) || typeof g.strings !== 'string' || !Array.isArray(g.channelNames)) return false;
  const count = g.times.length / 2;
  if (g.ends.length !== g.channels.length || g.spans.length !== count * 4) return false;
  let before = 0;
  for (const end of g.ends) {
    if (end < before || end > count) return false;
    before = end;
  }
  if (before !== count) return false;
  for (let s = 0; s < g.spans.length; s += 4) {
    const last = g.spans[s + 3] === NO_CATCHUP_ID ? g.spans[s + 2] : g.spans[s + 3];
    if (g.spans[s] > g.spans[s + 1] || g.spans[s + 1] > g.spans[s + 2] || g.spans[s + 2] > last || last > g.strings.length) return false;
  }
  return true;
}

/** The part both readers share: channel names, programmes in the window, the clean-up. */
export class GuideCollector {
  private readonly names = new Map<string, string>();
  private readonly keys: string[] = [];
  private readonly index = new Map<string, number>();
  // Per programme in the window, in the document's order: its channel's number, its start
  // and stop, and where its texts lie in the pieces (typed, at half the memory of lists).
  private count = 0;
  private channelOf = new Uint32Array(1024);
  private times = new Float64Array(2 * 1024);
  private spans = new Uint32Array(4 * 1024);
  private readonly pieces: string[] = [];
  private length = 0;
  // Programmes of one channel mostly follow each other: its id is lowered and looked up once.
  private lastRaw: string | null = null;
  private lastKey = '';
  private lastNumber = -1;
  private pendingKey = '';
  private pendingStart = 0;
  private pendingStop = 0;
  private counted = 0;
  private explicit = 0;
  private readonly from: number;
  private readonly until: number;

  constructor(now: number) {
    this.from = now - WINDOW_BACK_MS;
    this.until = now + WINDOW_AHEAD_MS;
  }

  channel(id: string | null | undefined, name: string | null | undefined): void {
    const key = String(id ?? '').toLowerCase();
    const text = String(name ?? '').trim();
    if (key && text) this.names.set(key, text);
  }

  /**
   * Counts a programme's times; true when it lies in the window, and then `add` must follow
   * with its texts (a programme outside the window needs none of them read).
   */
  accept(channel: string | null | undefined, start: string | null | undefined, stop: string | null | undefined): boolean {
    const a = start ?? '';
    const b = stop ?? '';
    return this.acceptIn(channel, a, 0, a.length, b, 0, b.length, false);
  }

  /**
   * accept, with the start in [startFrom, startTo) of startText and the stop likewise; with
   * `references`, a stretch is a value as written, its references not yet decoded.
   */
  acceptIn(
    channel: string | null | undefined,
    startText: string, startFrom: number, startTo: number,
    stopText: string, stopFrom: number, stopTo: number,
    references: boolean,
  ): boolean {
    const raw = String(channel ?? '');
    if (raw !== this.lastRaw) {
      this.lastRaw = raw;
      this.lastKey = raw.toLowerCase();
      this.lastNumber = -1;
    }
    const key = this.lastKey;
    if (!key) return false;
    const from = timeOf(startText, startFrom, startTo, references);
    if (startTo > startFrom) {
      this.counted++;
      if (lastExplicit) this.explicit++;
    }
    const until = timeOf(stopText, stopFrom, stopTo, references);
    if (stopTo > stopFrom) {
      this.counted++;
      if (lastExplicit) this.explicit++;
    }
    if (!from || !until || until <= from || until < this.from || from > this.until) return false;
    this.pendingKey = key;
    this.pendingStart = from;
    this.pendingStop = until;
    return true;
  }

  /** The texts of the programme `accept` took. */
  add(title: string | null, desc: string | null, catchupId: string | null | undefined): void {
    const s = 4 * this.begin();
    const t = (title ?? '').trim() || 'Untitled';
    const d = (desc ?? '').trim();
    this.spans[s] = this.length;
    this.piece(t);
    this.spans[s + 1] = this.length;
    if (d) this.piece(d);
    this.spans[s + 2] = this.length;
    this.end(s, catchupId);
  }

  /**
   * add, with the title's and the description's content as stretches of `src` as written
   * ([from, to), from -1 for none). Most are put in as they stand, or in a few pieces around
   * their references, so that no string is made for each only to be copied into the packed
   * strings (they were most of what a parse left for the collector). `references` searches
   * src for the "&" of a reference.
   */
  addWritten(
    src: string, titleFrom: number, titleTo: number, descFrom: number, descTo: number, catchupId: string | undefined,
    references: Ahead,
  ): void {
    const s = 4 * this.begin();
    this.spans[s] = this.length;
    if (!this.written(src, titleFrom, titleTo, references)) this.piece('Untitled');
    this.spans[s + 1] = this.length;
    this.written(src, descFrom, descTo, references);
    this.spans[s + 2] = this.length;
    this.end(s, catchupId);
  }

  /** The text content of [from, to) of src, trimmed, put in; whether there was any. */
  private written(src: string, from: number, to: number, references: Ahead): boolean {
    if (from < 0 || from >= to) return false;
    let a = from;
    let b = to;
    while (a < b && isRegexSpace(src.charCodeAt(a))) a++;
    while (b > a && isRegexSpace(src.charCodeAt(b - 1))) b--;
    if (a === b) return false;
    const markup = src.indexOf('<', from);
    // Markup, or a reference at either end (it may stand for a blank that the trim removes):
    // read as a whole.
    if ((markup >= 0 && markup < to) || src.charCodeAt(a) === 38 || src.charCodeAt(b - 1) === 59) {
      const text = elementText(src.slice(from, to)).trim();
      if (text) this.piece(text);
      return text !== '';
    }
    // The first and the last character stay as they are: the text is not empty, nor is
    // there anything to trim after decoding.
    let run = a;
    for (let amp = references.find(src, a); amp >= 0 && amp < b; ) {
      const end = referenceEnd(src, amp + 1, b);
      if (end < 0) {
        amp = references.find(src, amp + 1);
        continue;
      }
      if (amp > run) this.piece(src.slice(run, amp));
      this.piece(referenced);
      run = end;
      amp = references.find(src, end);
    }
    if (b > run) this.piece(src.slice(run, b));
    return true;
  }

  private piece(text: string): void {
    this.pieces.push(text);
    this.length += text.length;
  }

  /** A new programme's number, with its channel and times (those `accept` took). */
  private begin(): number {
    const key = this.pendingKey;
    let number = key === this.lastKey ? this.lastNumber : -1;
    if (number < 0) {
      number = this.index.get(key) ?? -1;
      if (number < 0) {
        number = this.keys.length;
        this.index.set(key, number);
        this.keys.push(key);
      }
      if (key === this.lastKey) this.lastNumber = number;
    }
    const p = this.count++;
    if (p === this.channelOf.length) this.grow();
    this.channelOf[p] = number;
    this.times[2 * p] = this.pendingStart;
    this.times[2 * p + 1] = this.pendingStop;
    return p;
  }

  private end(s: number, catchupId: string | null | undefined): void {
    if (catchupId !== null && catchupId !== undefined) {
      this.piece(catchupId);
      this.spans[s + 3] = this.length;
    } else this.spans[s + 3] = NO_CATCHUP_ID;
  }

  private grow(): void {
    const more = <T extends Uint32Array | Float64Array>(a: T): T => {
      const b = new (a.constructor as new (n: number) => T)(a.length * 2);
      b.set(a);
      return b;
    };
    this.channelOf = more(this.channelOf);
    this.times = more(this.times);
    this.spans = more(this.spans);
  }

  programme(
    attrs: { channel?: string | null; start?: string | null; stop?: string | null; catchupId?: string | null },
    title: string | null,
    desc: string | null,
  ): void {
    if (this.accept(attrs.channel, attrs.start, attrs.stop)) this.add(title, desc, attrs.catchupId);
  }

  /** Each channel's programmes by start, a later one overlapping the one kept before it left out. */
  pack(): PackedGuide {
    const count = this.count;
    const channels = this.keys.length;
    const times = this.times;
    // Grouped by channel, each group in the document's order (a stable sort keeps that order
    // among programmes that start together).
    const firsts = new Uint32Array(channels + 1);
    for (let p = 0; p < count; p++) firsts[this.channelOf[p] + 1]++;
    for (let c = 0; c < channels; c++) firsts[c + 1] += firsts[c];
    const fill = firsts.slice(0, channels);
    const order = new Uint32Array(count);
    for (let p = 0; p < count; p++) order[fill[this.channelOf[p]]++] = p;

    const ends = new Uint32Array(channels);
    let packedTimes = new Float64Array(2 * count);
    let packedSpans = new Uint32Array(4 * count);
    let kept = 0;
    for (let c = 0; c < channels; c++) {
      const a = firsts[c];
      const b = firsts[c + 1];
      for (let i = a + 1; i < b; i++) {
        if (times[2 * order[i]] < times[2 * order[i - 1]]) {
          const sorted = Array.from(order.subarray(a, b)).sort((x, y) => times[2 * x] - times[2 * y]);
          order.set(sorted, a);
          break;
        }
      }
      let stop = 0;
      for (let i = a; i < b; i++) {
        const p = order[i];
        if (i > a && times[2 * p] < stop) continue;
        stop = times[2 * p + 1];
        packedTimes[2 * kept] = times[2 * p];
        packedTimes[2 * kept + 1] = stop;
        for (let s = 0; s < 4; s++) packedSpans[4 * kept + s] = this.spans[4 * p + s];
        kept++;
      }
      ends[c] = kept;
    }
    if (kept < count) {
      packedTimes = packedTimes.slice(0, 2 * kept);
      packedSpans = packedSpans.slice(0, 4 * kept);
    }
    return {
      channels: this.keys,
      ends,
      times: packedTimes,
      spans: packedSpans,
      strings: this.pieces.join(''),
      channelNames: [...this.names],
      hasExplicitTimezones: this.counted > 0 && this.explicit * 2 > this.counted,
    };
  }

}

// Set by takeChannelAttribute and takeProgrammeAttribute: the values the scanner uses.
let attrId: string | undefined;
// The channel as written: [channelFrom, channelTo), channelFrom -1 when there is none.
let channelFrom = -1;
let channelTo = -1;
let attrCatchupId: string | undefined;
// The start and the stop as stretches of the document, as written.
let startFrom = 0;
let startTo = 0;
let stopFrom = 0;
let stopTo = 0;

function takeChannelAttribute(text: string, nf: number, nt: number, vf: number, vt: number): void {
  if (nt - nf === 2 && text.startsWith('id', nf)) attrId = decodeEntities(text.slice(vf, vt));
}

function takeProgrammeAttribute(text: string, nf: number, nt: number, vf: number, vt: number): void {
  const n = nt - nf;
  if (n === 7 && text.startsWith('channel', nf)) {
    channelFrom = vf;
    channelTo = vt;
  }
  else if (n === 5 && text.startsWith('start', nf)) {
    startFrom = vf;
    startTo = vt;
  } else if (n === 4 && text.startsWith('stop', nf)) {
    stopFrom = vf;
    stopTo = vt;
  } else if (n === 10 && text.startsWith('catchup-id', nf)) attrCatchupId = decodeEntities(text.slice(vf, vt));
}

/**
 * Where the scanner starts reading, and the text it reads: the document itself where taking
 * its DOCTYPE line out cannot change what is read (only an XML declaration and blanks before
 * it, no comment after it), so that a large guide is not copied once more; else the document
 * with its declarations and comments taken out.
 */
function readable(xml: string): { text: string; from: number } {
  const at = xml.search(/<!DOCTYPE/i);
  const end = at < 0 ? -1 : xml.indexOf('>', at);
  if (at >= 0 && end >= 0 && !xml.slice(at, end).includes('[') && /^\s*(<\?xml[^<>]*\?>\s*)?$/.test(xml.slice(0, at))) {
    const rest = /<!DOCTYPE|<!ENTITY|<!--/gi;
    rest.lastIndex = end + 1;
    const found = rest.exec(xml);
    if (!found) return { text: xml, from: end + 1 };
    if (found[0] !== '<!--') throw new Error(FORBIDDEN_DECLARATION);
  }
  return { text: stripComments(stripDeclarations(xml)), from: 0 };
}

/** Whether the `length` characters at `a` and at `b` of the text are the same. */
function sameStretch(text: string, a: number, b: number, length: number): boolean {
  for (let k = 0; k < length; k++) if (text.charCodeAt(a + k) !== text.charCodeAt(b + k)) return false;
  return true;
}

/** The scanner, the worker's reader, in the form the worker hands over. */
export function scanXmltv(xml: string, now: number = Date.now()): PackedGuide {
  const { text, from } = readable(xml);
  const tv = /<tv[\s>]/gi;
  tv.lastIndex = from;
  if (!tv.test(text)) throw new Error(NO_TV_ROOT);
  const out = new GuideCollector(now);
  const to = text.length;
  const channels = elementSearch('channel');
  for (let i = from; ; ) {
    attrId = undefined;
    i = nextElement(text, i, to, channels);
    if (i < 0) break;
    scanAttributes(text, tagFrom, tagTo, takeChannelAttribute);
    const id = attrId;
    out.channel(id, firstElementText(text.slice(contentFrom, contentTo), 'display-name') ?? '');
  }
  const programmes = elementSearch('programme');
  const titles = elementSearch('title');
  const descs = elementSearch('desc');
  const references = new Ahead('&');
  let channel: string | undefined;
  let channelAt = -1;
  let channelLength = -1;
  for (let i = from; ; ) {
    attrCatchupId = undefined;
    channelFrom = channelTo = -1;
    startFrom = startTo = stopFrom = stopTo = 0;
    i = nextElement(text, i, to, programmes);
    if (i < 0) break;
    scanAttributes(text, tagFrom, tagTo, takeProgrammeAttribute);
    // A channel written as the programme before wrote it is that programme's: most follow
    // their channel's other programmes, and a string made for each would only be compared.
    if (channelFrom < 0) {
      channel = undefined;
      channelLength = -1;
    } else if (channelTo - channelFrom !== channelLength || !sameStretch(text, channelFrom, channelAt, channelLength)) {
      channel = decodeEntities(text.slice(channelFrom, channelTo));
      channelAt = channelFrom;
      channelLength = channelTo - channelFrom;
    }
    if (!out.acceptIn(channel, text, startFrom, startTo, text, stopFrom, stopTo, true)) continue;
    const catchupId = attrCatchupId;
    const bodyFrom = contentFrom;
    const bodyTo = contentTo;
    let titleFrom = -1;
    let titleTo = -1;
    if (nextElement(text, bodyFrom, bodyTo, titles) >= 0) {
      titleFrom = contentFrom;
      titleTo = contentTo;
    }
    const hasDesc = nextElement(text, bodyFrom, bodyTo, descs) >= 0;
    out.addWritten(text, titleFrom, titleTo, hasDesc ? contentFrom : -1, contentTo, catchupId, references);
  }
  return out.pack();
}

/** The scanner's reading as programme lists. */
export function parseXmltv(xml: string, now: number = Date.now()): XmltvResult {
  return unpackGuide(scanXmltv(xml, now));
}

export const tooLargeForThePage = (size: number) => `EPG source too large to parse without a worker (${Math.round(size / 1_048_576)} MB)`;

/** The webview's XML parser: for pages without a worker, within its size bound. */
export function parseXmltvMainThread(xml: string, now: number = Date.now()): XmltvResult {
  return unpackGuide(readXmltvMainThread(xml, now));
}

/** The webview's XML parser's reading in the packed form. */
export function readXmltvMainThread(xml: string, now: number = Date.now()): PackedGuide {
  if (xml.length > MAIN_THREAD_MAX_CHARS) throw new Error(tooLargeForThePage(xml.length));
  const text = stripDeclarations(xml);
  const doc = new DOMParser().parseFromString(text, 'text/xml');
  const error = doc.getElementsByTagName('parsererror')[0];
  if (error) throw new Error(`XMLTV parse error: ${(error.textContent ?? '').slice(0, 200)}`);
  const out = new GuideCollector(now);
  for (const ch of Array.from(doc.getElementsByTagName('channel'))) {
    out.channel(ch.getAttribute('id'), ch.getElementsByTagName('display-name')[0]?.textContent ?? '');
  }
  for (const p of Array.from(doc.getElementsByTagName('programme'))) {
    out.programme(
      {
        channel: p.getAttribute('channel'),
        start: p.getAttribute('start'),
        stop: p.getAttribute('stop'),
        catchupId: p.getAttribute('catchup-id'),
      },
      p.getElementsByTagName('title')[0]?.textContent ?? '',
      p.getElementsByTagName('desc')[0]?.textContent ?? '',
    );
  }
  return out.pack();
}
