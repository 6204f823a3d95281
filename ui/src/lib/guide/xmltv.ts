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

const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 11 || c === 0xa0 || c === 0xfeff;

function digits(text: string, at: number, n: number): number {
  let v = 0;
  for (let i = at; i < at + n; i++) {
    const d = text.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return -1;
    v = v * 10 + d;
  }
  return v;
}

// Set by readTime: whether the last time read carried an explicit offset.
let lastExplicit = false;

/**
 * One pass over an XMLTV time: 14 digits, then optionally spaces, a sign and 4 digits. Read
 * by hand because a guide holds hundreds of thousands of them.
 */
function readTime(raw: string | null | undefined): number {
  lastExplicit = false;
  const text = raw ?? '';
  let a = 0;
  let b = text.length;
  while (a < b && isSpace(text.charCodeAt(a))) a++;
  while (b > a && isSpace(text.charCodeAt(b - 1))) b--;
  if (b - a < 14) return 0;
  const y = digits(text, a, 4);
  const mo = digits(text, a + 4, 2);
  const d = digits(text, a + 6, 2);
  const h = digits(text, a + 8, 2);
  const mi = digits(text, a + 10, 2);
  const sec = digits(text, a + 12, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return 0;
  const utc = Date.UTC(y, mo - 1, d, h, mi, sec);
  if (!Number.isFinite(utc)) return 0;
  let i = a + 14;
  if (i === b) return utc;
  while (i < b && isSpace(text.charCodeAt(i))) i++;
  const sign = text.charCodeAt(i);
  if ((sign !== 43 && sign !== 45) || b - i !== 5) return 0;
  const oh = digits(text, i + 1, 2);
  const om = digits(text, i + 3, 2);
  if (oh < 0 || om < 0) return 0;
  lastExplicit = true;
  const minutes = oh * 60 + om;
  return sign === 43 ? utc - minutes * 60_000 : utc + minutes * 60_000;
}

/** Milliseconds since the epoch of a 14-digit XMLTV time, or 0 for anything else. */
export function parseXmltvTime(text: string | null | undefined): number {
  return readTime(text);
}

export function hasExplicitTimezone(text: string | null | undefined): boolean {
  readTime(text);
  return lastExplicit;
}

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
const REFERENCE = /&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos);/g;

/** One level of the five XML references and numeric ones; anything else stays as written. */
export function decodeEntities(text: string): string {
  if (text.indexOf('&') < 0) return text;
  return text.replace(REFERENCE, (whole, ref: string) => {
    if (ref[0] !== '#') return NAMED[ref];
    const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    if (!Number.isFinite(code) || code < 0 || code > 0x10ffff) return whole;
    try {
      return String.fromCodePoint(code);
    } catch {
      return whole;
    }
  });
}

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

interface Element {
  attrs: Record<string, string>;
  content: string;
}

// What `\s` of a regular expression matches: the attribute syntax is defined by it.
function isRegexSpace(c: number): boolean {
  return (
    c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

// Anything but white space, "=", "/" and ">" (quotes included) may be part of a name.
const isNameChar = (c: number) => c !== 61 && c !== 47 && c !== 62 && !isRegexSpace(c);

/**
 * Every `name = "value"` (or single-quoted) of a start tag's text, read in one pass. A name is
 * the whole run of name characters: a pair tried from inside a run would end where the run
 * ends and fail as the run failed, which a backtracking expression tries again for every
 * character of the run (a long run took seconds).
 */
export function readAttributes(text: string): Record<string, string> {
  const attrs: Record<string, string> = {};
  const n = text.length;
  // A quote mark searched for in vain is not searched for again: none comes later either.
  let noDouble = false;
  let noSingle = false;
  let i = 0;
  while (i < n) {
    if (!isNameChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    const nameStart = i;
    while (i < n && isNameChar(text.charCodeAt(i))) i++;
    let k = i;
    while (k < n && isRegexSpace(text.charCodeAt(k))) k++;
    if (text.charCodeAt(k) !== 61) continue;
    k++;
    while (k < n && isRegexSpace(text.charCodeAt(k))) k++;
    const quote = text.charCodeAt(k);
    if (quote === 34 ? noDouble : quote === 39 ? noSingle : true) continue;
    const close = text.indexOf(quote === 34 ? '"' : "'", k + 1);
    if (close < 0) {
      if (quote === 34) noDouble = true;
      else noSingle = true;
      continue;
    }
    attrs[text.slice(nameStart, i)] = decodeEntities(text.slice(k + 1, close));
    i = close + 1;
  }
  return attrs;
}

function isNameEnd(ch: string | undefined): boolean {
  return ch === '>' || ch === '/' || ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r';
}

/** Every element of that name in the text, in order; the scan ends at an unclosed one. */
function* elements(text: string, name: string, withAttributes = true): Generator<Element> {
  const open = `<${name}`;
  const close = `</${name}`;
  let i = 0;
  while (i < text.length) {
    const at = text.indexOf(open, i);
    if (at < 0) return;
    let j = at + open.length;
    if (!isNameEnd(text[j])) {
      i = j;
      continue;
    }
    // The tag ends at the first ">" outside a quoted value.
    while (j < text.length && text[j] !== '>') {
      const q = text[j];
      if (q === '"' || q === "'") {
        const end = text.indexOf(q, j + 1);
        j = end < 0 ? text.length : end + 1;
      } else j++;
    }
    const attrText = text.slice(at + open.length, j);
    const attrs = withAttributes ? readAttributes(attrText) : NO_ATTRIBUTES;
    if (attrText.trimEnd().endsWith('/')) {
      yield { attrs, content: '' };
      i = j + 1;
      continue;
    }
    let end = text.indexOf(close, j);
    while (end >= 0 && !(text[end + close.length] === '>' || /\s/.test(text[end + close.length] ?? ''))) {
      end = text.indexOf(close, end + close.length);
    }
    if (end < 0) {
      yield { attrs, content: text.slice(j + 1) };
      return;
    }
    yield { attrs, content: text.slice(j + 1, end) };
    i = end + close.length;
  }
}

const NO_ATTRIBUTES: Record<string, string> = Object.freeze({}) as Record<string, string>;

function firstElement(text: string, name: string): Element | null {
  for (const el of elements(text, name, false)) return el;
  return null;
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

/** The part both readers share: channel names, programmes in the window, the clean-up. */
export class GuideCollector {
  private readonly programmes = new Map<string, EpgProgramme[]>();
  private readonly names = new Map<string, string>();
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

  programme(
    attrs: { channel?: string | null; start?: string | null; stop?: string | null; catchupId?: string | null },
    title: string | null,
    desc: string | null,
  ): void {
    const channel = String(attrs.channel ?? '').toLowerCase();
    if (!channel) return;
    const start = readTime(attrs.start);
    if (attrs.start) {
      this.counted++;
      if (lastExplicit) this.explicit++;
    }
    const stop = readTime(attrs.stop);
    if (attrs.stop) {
      this.counted++;
      if (lastExplicit) this.explicit++;
    }
    if (!start || !stop || stop <= start || stop < this.from || start > this.until) return;
    const p: EpgProgramme = { start, stop, title: (title ?? '').trim() || 'Untitled', desc: (desc ?? '').trim() };
    if (attrs.catchupId !== null && attrs.catchupId !== undefined) p.catchupId = attrs.catchupId;
    const list = this.programmes.get(channel);
    if (list) list.push(p);
    else this.programmes.set(channel, [p]);
  }

  result(): XmltvResult {
    for (const [id, list] of this.programmes) {
      list.sort((a, b) => a.start - b.start);
      const kept: EpgProgramme[] = [];
      for (const p of list) if (kept.length === 0 || p.start >= kept[kept.length - 1].stop) kept.push(p);
      this.programmes.set(id, kept);
    }
    return {
      programmes: this.programmes,
      channelNames: this.names,
      hasExplicitTimezones: this.counted > 0 && this.explicit * 2 > this.counted,
    };
  }
}

/** The scanner: the worker's reader. */
export function parseXmltv(xml: string, now: number = Date.now()): XmltvResult {
  const text = stripComments(stripDeclarations(xml));
  if (!/<tv[\s>]/i.test(text)) throw new Error(NO_TV_ROOT);
  const out = new GuideCollector(now);
  for (const ch of elements(text, 'channel')) {
    const name = firstElement(ch.content, 'display-name');
    out.channel(ch.attrs.id, name ? elementText(name.content) : '');
  }
  for (const p of elements(text, 'programme')) {
    const title = firstElement(p.content, 'title');
    const desc = firstElement(p.content, 'desc');
    out.programme(
      { channel: p.attrs.channel, start: p.attrs.start, stop: p.attrs.stop, catchupId: p.attrs['catchup-id'] },
      title ? elementText(title.content) : '',
      desc ? elementText(desc.content) : '',
    );
  }
  return out.result();
}

/** The webview's XML parser: for pages without a worker, within its size bound. */
export function parseXmltvMainThread(xml: string, now: number = Date.now()): XmltvResult {
  if (xml.length > MAIN_THREAD_MAX_CHARS) {
    throw new Error(`EPG source too large to parse without a worker (${Math.round(xml.length / 1_048_576)} MB)`);
  }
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
  return out.result();
}
