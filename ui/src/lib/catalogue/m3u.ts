/**
 * The extended M3U parser (the IPTV dialect with #EXTINF attributes). Lenient by design: it
 * never fails, skips what it does not know and accepts the attribute placements and
 * quoting that providers produce.
 *
 * Speed matters (playlists of a million entries arrive as one text), so the text is walked
 * line by line with indexOf instead of being split, every attribute is looked up in one
 * lower-cased copy of the line, and no regular expression runs per attribute.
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

/** A letter, digit, underscore or hyphen: what may not stand right before an attribute name. */
function isNameChar(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95 || c === 45;
}

function isLetter(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90);
}

/**
 * The line together with its lower-case copy for the name search. Lower-casing can change
 * the length of some characters (U+0130), and then positions would not line up: such a line
 * is searched by comparing characters instead.
 */
interface AttrLine {
  line: string;
  lower: string | null;
}

function attrLine(line: string): AttrLine {
  const lower = line.toLowerCase();
  return { line, lower: lower.length === line.length ? lower : null };
}

function findName(l: AttrLine, name: string, from: number): number {
  if (l.lower !== null) return l.lower.indexOf(name, from);
  const { line } = l;
  outer: for (let i = from; i + name.length <= line.length; i++) {
    for (let j = 0; j < name.length; j++) {
      let c = line.charCodeAt(i + j);
      if (c >= 65 && c <= 90) c += 32;
      if (c !== name.charCodeAt(j)) continue outer;
    }
    return i;
  }
  return -1;
}

/** The value of one attribute (its name in lower case); "" when the line has none. */
export function readM3uAttribute(source: AttrLine | string, name: string): string {
  const l = typeof source === 'string' ? attrLine(source) : source;
  const { line } = l;
  let at = findName(l, name, 0);
  while (at >= 0) {
    const end = at + name.length;
    if ((at === 0 || !isNameChar(line.charCodeAt(at - 1))) && line.charCodeAt(end) === 61) return valueAt(line, end + 1);
    at = findName(l, name, at + 1);
  }
  return '';
}

function valueAt(line: string, start: number): string {
  if (line.charCodeAt(start) === 34) {
    let out = '';
    let i = start + 1;
    let run = i;
    for (; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 92) {
        const n = line.charCodeAt(i + 1);
        if (n === 34 || n === 92) {
          out += line.slice(run, i) + line[i + 1];
          i++;
          run = i + 1;
        }
      } else if (c === 34) {
        return out + line.slice(run, i);
      }
    }
    return out + line.slice(run);
  }
  let i = start;
  for (; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c === 32 || c === 9 || c === 44) break;
  }
  return line.slice(start, i);
}

const numberOrNull = (text: string): number | null => {
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

function timeshiftDaysOf(l: AttrLine): number {
  const ts = Number(readM3uAttribute(l, 'timeshift'));
  if (ts > 0) return ts;
  const rec = Number(readM3uAttribute(l, 'tvg-rec'));
  return rec > 0 ? rec : 0;
}

// ---------------------------------------------------------------- #EXTINF

/** The first comma outside double quotes (a backslash-escaped quote does not count), else the first comma. */
function splitComma(text: string, from = 0): number {
  let quoted = false;
  for (let i = from; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 34 && text.charCodeAt(i - 1) !== 92) quoted = !quoted;
    else if (c === 44 && !quoted) return i;
  }
  return text.indexOf(',', from);
}

function lastCommaOutsideQuotes(text: string): number {
  let quoted = false;
  let last = -1;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 34 && text.charCodeAt(i - 1) !== 92) quoted = !quoted;
    else if (c === 44 && !quoted) last = i;
  }
  return last;
}

/** Whether the text starts (after blanks) with "name=" (a letter, then letters, digits, _ or -). */
function startsWithAttribute(text: string): boolean {
  let i = 0;
  while (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9) i++;
  if (!isLetter(text.charCodeAt(i))) return false;
  i++;
  while (i < text.length && isNameChar(text.charCodeAt(i))) i++;
  while (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9) i++;
  return text.charCodeAt(i) === 61;
}

// A stray attribute token in a title: name=value, the value quoted or up to a blank or comma.
const ATTRIBUTE_TOKEN = /[A-Za-z][A-Za-z0-9_-]*="(?:[^"\\]|\\.)*"?|[A-Za-z][A-Za-z0-9_-]*=[^\s,]*/g;

function cleanTitle(tail: string): string {
  if (tail.indexOf('=') < 0) return tail.trim();
  return tail.replace(ATTRIBUTE_TOKEN, '').replace(/ {2,}/g, ' ').trim();
}

interface Pending extends M3uEntry {
  timeshift: number;
}

function blankEntry(): Pending {
  return {
    name: '',
    logo: null,
    category: null,
    tvgId: null,
    tvgName: null,
    chno: null,
    catchup: null,
    catchupDays: null,
    catchupSource: null,
    catchupCorrection: null,
    userAgent: null,
    referer: null,
    tvgType: null,
    isRadio: false,
    manifestType: null,
    drmScheme: null,
    licenseKey: null,
    url: '',
    timeshift: 0,
  };
}

const orNull = (text: string): string | null => (text === '' ? null : text);

export function parseExtinf(line: string): Pending {
  // "#EXTINF", optional blanks and an optional colon.
  let i = 7;
  while (line.charCodeAt(i) === 32 || line.charCodeAt(i) === 9) i++;
  if (line.charCodeAt(i) === 58) i++;
  const rest = line.slice(i);

  let attrs = '';
  let title = '';
  const comma = splitComma(rest);
  if (comma < 0) {
    title = rest.trim();
  } else {
    const head = rest.slice(0, comma);
    const tail = rest.slice(comma + 1);
    if (startsWithAttribute(tail)) {
      const last = lastCommaOutsideQuotes(tail);
      if (last >= 0) {
        attrs = `${head} ${tail.slice(0, last)}`;
        title = tail.slice(last + 1).trim();
      } else {
        attrs = `${head} ${tail}`;
      }
    } else {
      attrs = head;
      title = cleanTitle(tail);
    }
  }

  const e = blankEntry();
  if (attrs.indexOf('=') < 0) {
    e.name = title;
    return e;
  }
  const l = attrLine(attrs);
  const tvgName = readM3uAttribute(l, 'tvg-name');
  e.name = title || tvgName;
  e.tvgName = orNull(tvgName);
  e.logo = orNull(readM3uAttribute(l, 'tvg-logo'));
  e.category = orNull(readM3uAttribute(l, 'group-title'));
  e.tvgId = orNull(readM3uAttribute(l, 'tvg-id') || readM3uAttribute(l, 'channel-id'));
  e.chno = numberOrNull(readM3uAttribute(l, 'tvg-chno') || readM3uAttribute(l, 'channel-number'));
  const lower = l.lower ?? attrs.toLowerCase();
  if (lower.indexOf('catchup') >= 0) {
    e.catchup = orNull(readM3uAttribute(l, 'catchup') || readM3uAttribute(l, 'catchup-type'));
    e.catchupDays = numberOrNull(readM3uAttribute(l, 'catchup-days'));
    e.catchupSource = orNull(readM3uAttribute(l, 'catchup-source'));
    e.catchupCorrection = numberOrNull(readM3uAttribute(l, 'catchup-correction'));
  }
  const type = readM3uAttribute(l, 'tvg-type');
  e.tvgType = orNull(type);
  e.isRadio = type.trim().toLowerCase() === 'radio' || readM3uAttribute(l, 'radio').trim().toLowerCase() === 'true';
  if (lower.indexOf('timeshift') >= 0 || lower.indexOf('tvg-rec') >= 0) e.timeshift = timeshiftDaysOf(l);
  return e;
}

// ---------------------------------------------------------------- playlist

function startsWithUpper(line: string, prefix: string): boolean {
  if (line.length < prefix.length) return false;
  for (let i = 0; i < prefix.length; i++) {
    let c = line.charCodeAt(i);
    if (c >= 97 && c <= 122) c -= 32;
    if (c !== prefix.charCodeAt(i)) return false;
  }
  return true;
}

function isHttpAddress(line: string): boolean {
  return startsWithUpper(line, 'HTTP://') || startsWithUpper(line, 'HTTPS://');
}

function hostEntry(url: string): Pending {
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

function readHeader(line: string, h: Header): void {
  const l = attrLine(line);
  const epg = readM3uAttribute(l, 'x-tvg-url') || readM3uAttribute(l, 'tvg-url') || readM3uAttribute(l, 'url-tvg');
  if (epg) h.epgUrl = epg;
  const type = readM3uAttribute(l, 'catchup') || readM3uAttribute(l, 'catchup-type');
  if (type) h.catchup = type;
  const days = numberOrNull(readM3uAttribute(l, 'catchup-days'));
  if (days !== null) h.catchupDays = days;
  const source = readM3uAttribute(l, 'catchup-source');
  if (source) h.catchupSource = source;
  const correction = numberOrNull(readM3uAttribute(l, 'catchup-correction'));
  if (correction !== null) h.catchupCorrection = correction;
  const shift = timeshiftDaysOf(l);
  if (shift > 0) h.timeshift = shift;
}

/** "#EXTVLCOPT:" and "#KODIPROP:" options of the pending entry. */
function applyOption(e: Pending, body: string): void {
  const eq = body.indexOf('=');
  if (eq < 1) return;
  const key = body.slice(0, eq).trim().toLowerCase();
  const value = body.slice(eq + 1).trim();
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

function complete(e: Pending, group: string | null, h: Header, url: string): M3uEntry {
  const shift = e.timeshift > 0 ? e.timeshift : h.timeshift;
  let catchup = e.catchup ?? h.catchup;
  let catchupDays = e.catchupDays ?? h.catchupDays;
  if (catchup === null && shift > 0) {
    catchup = 'shift';
    catchupDays ??= shift;
  }
  return {
    name: e.name,
    logo: e.logo,
    category: e.category ?? group,
    tvgId: e.tvgId,
    tvgName: e.tvgName,
    chno: e.chno,
    catchup,
    catchupDays,
    catchupSource: e.catchupSource ?? h.catchupSource,
    catchupCorrection: e.catchupCorrection ?? h.catchupCorrection,
    userAgent: e.userAgent,
    referer: e.referer,
    tvgType: e.tvgType,
    isRadio: e.isRadio,
    manifestType: e.manifestType,
    drmScheme: e.drmScheme,
    licenseKey: e.licenseKey,
    url,
  };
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

function trimmedSlice(text: string, start: number, end: number): string {
  while (start < end && isTrimSpace(text.charCodeAt(start))) start++;
  while (end > start && isTrimSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

export function parseM3U(text: string): M3uResult {
  const src = typeof text === 'string' ? text : '';
  const h: Header = { epgUrl: '', catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null, timeshift: 0 };
  const entries: M3uEntry[] = [];
  let pending: Pending | null = null;
  let group: string | null = null;

  let pos = src.charCodeAt(0) === 0xfeff ? 1 : 0;
  const len = src.length;
  while (pos < len) {
    let nl = src.indexOf('\n', pos);
    if (nl < 0) nl = len;
    const line = trimmedSlice(src, pos, nl);
    pos = nl + 1;
    if (line === '') continue;

    if (line.charCodeAt(0) === 35) {
      if (startsWithUpper(line, '#EXTINF')) pending = parseExtinf(line);
      else if (startsWithUpper(line, '#EXTM3U')) readHeader(line, h);
      else if (startsWithUpper(line, '#EXTGRP:')) group = orNull(line.slice(8).trim());
      else if (startsWithUpper(line, '#EXTVLCOPT:')) {
        if (pending) applyOption(pending, line.slice(11));
      } else if (startsWithUpper(line, '#KODIPROP:')) {
        if (pending) applyOption(pending, line.slice(10));
      }
      continue;
    }

    let e = pending;
    if (!e) {
      if (!isHttpAddress(line)) continue;
      e = hostEntry(line);
    }
    entries.push(complete(e, group, h, line));
    pending = null;
    group = null;
  }
  return { entries, epgUrl: h.epgUrl };
}

const HLS_TAGS = ['#EXT-X-STREAM-INF', '#EXT-X-TARGETDURATION', '#EXT-X-MEDIA-SEQUENCE'];

export function isHlsManifestText(text: string): boolean {
  const src = typeof text === 'string' ? text : '';
  let pos = src.charCodeAt(0) === 0xfeff ? 1 : 0;
  while (pos < src.length) {
    let nl = src.indexOf('\n', pos);
    if (nl < 0) nl = src.length;
    const line = trimmedSlice(src, pos, nl);
    pos = nl + 1;
    if (line.charCodeAt(0) === 35 && HLS_TAGS.some((tag) => startsWithUpper(line, tag))) return true;
  }
  return false;
}
