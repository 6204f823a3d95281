/**
 * Search text folding: one key per catalogue row (`norm`) and per query, so that a title is
 * found in its everyday spelling with or without accents, hamza forms, vowel marks or the
 * Arabic digits. The folding runs on every row of large catalogues and on every keystroke,
 * so it works with a few regular expressions over the whole text instead of per character.
 */

// U+0300..U+036F, the Latin combining marks left by NFKD.
const LATIN_MARKS = /[\u0300-\u036f]/g;
// Arabic short vowels and marks, superscript alef, tatweel.
const ARABIC_MARKS = /[\u064b-\u065f\u0670\u0640]/g;
const ALEF_FORMS = /[\u0623\u0625\u0622\u0671]/g;
const TEH_MARBUTA = /\u0629/g;
const YEH_FORMS = /[\u0649\u0626\u06cc]/g;
const WAW_HAMZA = /\u0624/g;
const KEHEH = /\u06a9/g;
const ARABIC_DIGITS = /[\u0660-\u0669\u06f0-\u06f9]/g;
const QUOTES = /['"`\u00b4\u2018\u2019\u201b\u201c\u201d]/g;
const SEPARATORS = /[|_\-()[\].,:/\\\u060c\u061b]+/g;
const BLANKS = /\s+/g;

// Characters an older folding left in a stored key: quotes, the alef wasla, Farsi yeh,
// keheh, either set of Arabic digits and the Arabic comma and semicolon.
const OLD_KEY_LEFTOVERS = /['"`\u00b4\u2018\u2019\u201b\u201c\u201d\u0671\u06cc\u06a9\u0660-\u0669\u06f0-\u06f9\u060c\u061b]/;
// Anything outside printable ASCII needs the full folding; plain ASCII takes a short road.
const NOT_PLAIN_ASCII = /[^\x20-\x7e]/;

const digit = (c: string) => String.fromCharCode(48 + (c.charCodeAt(0) & 0x0f));

function foldText(text: string): string {
  let s = text;
  if (NOT_PLAIN_ASCII.test(s)) {
    s = s.normalize('NFKD').replace(LATIN_MARKS, '');
    if (/[\u0600-\u06ff]/.test(s)) {
      s = s
        .replace(ARABIC_MARKS, '')
        .replace(ALEF_FORMS, '\u0627')
        .replace(TEH_MARBUTA, '\u0647')
        .replace(YEH_FORMS, '\u064a')
        .replace(WAW_HAMZA, '\u0648')
        .replace(KEHEH, '\u0643')
        .replace(ARABIC_DIGITS, digit);
    }
  }
  return s.toLowerCase().replace(QUOTES, '').replace(SEPARATORS, ' ').replace(BLANKS, ' ').trim();
}

/** The folded search key of any value; an empty or missing value gives "". */
export function foldSearchText(value: unknown): string {
  if (value === null || value === undefined) return '';
  const text = typeof value === 'string' ? value : String(value);
  return text === '' ? '' : foldText(text);
}

/** The same folding under the name the shell's pages know it by. */
export const normalizeSearchText = (value: string | null | undefined): string => foldSearchText(value);

/** A stored key folded again when it still holds characters an older folding kept. */
export function refoldSearchText(stored: string): string {
  if (!stored) return stored;
  return OLD_KEY_LEFTOVERS.test(stored) ? foldSearchText(stored) : stored;
}

/**
 * 0 unless every token is in the text; else, per token, 100 minus its first position
 * (capped at 99), plus 25 when the text starts with it.
 */
export function matchScore(text: string, tokens: readonly string[]): number {
  if (!text || tokens.length === 0) return 0;
  let score = 0;
  for (const token of tokens) {
    const at = text.indexOf(token);
    if (at < 0) return 0;
    score += 100 - (at > 99 ? 99 : at);
    if (at === 0) score += 25;
  }
  return score;
}

export interface KindAndId {
  kind?: unknown;
  id?: unknown;
}

/** The first list, then the items of the second whose kind and id are not there yet. */
export function mergeUniqueItems<T extends KindAndId>(first: readonly T[], second: readonly T[]): T[] {
  const seen = new Set(first.map((item) => `${String(item.kind)}:${String(item.id)}`));
  const out = first.slice();
  for (const item of second) {
    const key = `${String(item.kind)}:${String(item.id)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

/** The text without its trailing "/" characters. */
export function stripTrailingSlashes(text: string): string {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 47) end--;
  return end === text.length ? text : text.slice(0, end);
}
