#!/usr/bin/env node
// Consistency checks for the three message catalogues (en.json, fr.json, ar.json).
//
// Runs on its own with plain Node (`node src/locales/check-catalogues.mjs [dir]`,
// exit status 1 and one line per problem when something is wrong) and is also
// imported by catalogues.test.ts. It reads the JSON files itself so that it does
// not depend on the i18n runtime that consumes them.

import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const LOCALE_CODES = ['en', 'fr', 'ar'];

export const META = {
  en: { name: 'English', nativeName: 'English', code: 'en' },
  fr: { name: 'French', nativeName: 'Français', code: 'fr' },
  ar: { name: 'Arabic', nativeName: 'العربية', code: 'ar' },
};

export const KEY_COUNT = 1338;

/** Keys per namespace, in catalogue order. */
export const NAMESPACE_SIZES = {
  common: 16, nav: 17, library: 1, detail: 70, requests: 33, report: 15, settings: 279,
  notifications: 4, reels: 33, toast: 1, tray: 2, playlist: 14, welcome: 4, hub: 33, sidebar: 6,
  strip: 19, page: 18, topRated: 8, login: 33, downloads: 78, backup: 2, epg: 58, list: 62,
  sort: 8, channel: 2, movies: 9, series: 43, search: 17, favorites: 11, watchlist: 7, kind: 8,
  recentlyAdded: 5, livetv: 56, person: 10, providerError: 25, programme: 7, catchup: 5,
  timeshift: 3, stream: 41, expiration: 4, keyboardHelp: 23, streamTest: 50, hevc: 19,
  rendering: 6, aria: 7, catalog: 3, diagnostic: 21, whatsNew: 3, update: 6, docs: 2, editor: 1,
  player: 15, profiles: 55, app: 4, collections: 16, my: 5, mood: 18, kids: 2, matches: 15,
};

export const PLURAL_CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other'];

/** Categories a family deliberately lacks; `plural` falls back to "other" for them. */
export const MISSING_CATEGORIES = { 'settings.account.expires': ['zero'] };

/** The one message rendered as markup, and the element every translation must keep. */
export const MARKUP_KEY = 'settings.rendering.escapeHatches';
export const MARKUP_ELEMENT =
  '<code class="font-mono text-[0.7rem] px-1 py-0.5 rounded bg-surface-2 border border-line/60">--safe-rendering</code>';

/** Messages that are empty on purpose, in every language. */
export const EMPTY_KEYS = ['channel.identityId'];

/** Messages joined to neighbouring text: the blank on each named side belongs to them. */
export const PADDED_KEYS = {
  'page.search.subPress': { start: true, end: true },
  'page.search.subSuffix': { start: true, end: false },
  'login.status.expiresOn': { start: true, end: false },
};

/** The configured identity: the catalogues name the product as the program does. */
export const PRODUCT_NAME = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../config/app.json'), 'utf8'),
).productName;
export const PRODUCT_NAME_KEYS = [
  'sidebar.brandHome',
  'tray.notice.body',
  'settings.about.title',
  'update.required.body',
  'docs.frameTitle',
  'downloads.error.unavailable',
];

/**
 * Translations that may read exactly like the English text. Texts without any
 * letter outside their placeholders ("16:9", "/") are exempt without being listed.
 */
export const SAME_AS_ENGLISH = {
  fr: [
    'common.notifications',
    'nav.notifications',
    'notifications.title',
    'detail.fact.genre',
    'collections.films',
    'collections.films.one',
    'collections.films.two',
    'collections.films.few',
    'collections.films.other',
  ],
  ar: [],
};

/** Templates carrying at least one placeholder, per language (Arabic states some numbers in words). */
export const TEMPLATES_WITH_PLACEHOLDERS = { en: 260, fr: 260, ar: 236 };

/** Every placeholder name the catalogues use, over all three languages. */
export const PLACEHOLDER_NAMES = [
  'active', 'age', 'body', 'busy', 'bw', 'bytes', 'cast', 'category', 'channel', 'codec', 'count', 'current',
  'date', 'days', 'detection', 'dir', 'duration', 'e', 'episode', 'error', 'fail', 'height', 'hidden', 'id',
  'kbd', 'label', 'lang', 'langs', 'm', 'max', 'minutes', 'mode', 'n', 'name', 'noun', 'number', 'offset', 'ok',
  'percent', 'picked', 'playlist', 'provider', 'query', 'rating', 'ready', 'reason', 'remaining', 'res', 's',
  'scheme', 'season', 'seconds', 'shown', 'size', 'source', 'status', 'team', 'time', 'title', 'total', 'tvgId',
  'value', 'version', 'visible', 'what', 'when', 'year',
];

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function placeholdersOf(text) {
  return new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]));
}

/** Splits "a.b.c.few" into its family base and category, or null outside a family. */
export function pluralPartsOf(key) {
  const at = key.lastIndexOf('.');
  const last = key.slice(at + 1);
  return at > 0 && PLURAL_CATEGORIES.includes(last) ? { base: key.slice(0, at), category: last } : null;
}

function messageKeys(catalogue) {
  return Object.keys(catalogue).filter((k) => k !== '_meta');
}

function checkMeta(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    const cat = cats[code];
    const first = Object.keys(cat)[0];
    if (first !== '_meta') problems.push(`${code}: the first member is "${first}", not "_meta"`);
    const meta = cat._meta;
    const want = META[code];
    if (!meta || typeof meta !== 'object') {
      problems.push(`${code}: "_meta" is missing`);
      continue;
    }
    const fields = Object.keys(meta).sort().join(',');
    if (fields !== 'code,name,nativeName') problems.push(`${code}: "_meta" has the fields ${fields}`);
    for (const field of ['name', 'nativeName', 'code']) {
      if (meta[field] !== want[field]) {
        problems.push(`${code}: _meta.${field} is ${JSON.stringify(meta[field])}, expected ${JSON.stringify(want[field])}`);
      }
    }
  }
  return problems;
}

function checkValueTypes(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    for (const key of messageKeys(cats[code])) {
      if (typeof cats[code][key] !== 'string') problems.push(`${code}: ${key} is not a text`);
    }
  }
  return problems;
}

function checkKeySets(cats) {
  const problems = [];
  const reference = new Set(messageKeys(cats.en));
  if (reference.size !== KEY_COUNT) problems.push(`en: ${reference.size} keys, expected ${KEY_COUNT}`);
  for (const code of LOCALE_CODES.slice(1)) {
    const keys = new Set(messageKeys(cats[code]));
    const missing = [...reference].filter((k) => !keys.has(k));
    const extra = [...keys].filter((k) => !reference.has(k));
    if (missing.length) problems.push(`${code}: missing ${missing.length} key(s): ${missing.join(', ')}`);
    if (extra.length) problems.push(`${code}: ${extra.length} key(s) not in English: ${extra.join(', ')}`);
  }
  return problems;
}

function checkNamespaces(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    const sizes = {};
    for (const key of messageKeys(cats[code])) {
      const ns = key.split('.')[0];
      sizes[ns] = (sizes[ns] ?? 0) + 1;
    }
    for (const [ns, size] of Object.entries(NAMESPACE_SIZES)) {
      if ((sizes[ns] ?? 0) !== size) problems.push(`${code}: namespace ${ns} has ${sizes[ns] ?? 0} keys, expected ${size}`);
    }
    for (const ns of Object.keys(sizes)) {
      if (!(ns in NAMESPACE_SIZES)) problems.push(`${code}: unexpected namespace ${ns}`);
    }
  }
  return problems;
}

function checkPlaceholderSyntax(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text !== 'string') continue;
      if (/[{}]/.test(text.replace(PLACEHOLDER, ''))) problems.push(`${code}: ${key} has a malformed placeholder: ${JSON.stringify(text)}`);
    }
  }
  return problems;
}

/** Placeholders a language may leave out of a message because it states the value in words. */
function droppable(code, key) {
  const plural = pluralPartsOf(key);
  if (code === 'ar' && plural && ['zero', 'one', 'two'].includes(plural.category)) return new Set(['count', 'n']);
  if (code === 'en' && key === 'settings.account.expires.one') return new Set(['count']);
  return new Set();
}

function checkPlaceholders(cats) {
  const problems = [];
  for (const key of messageKeys(cats.en)) {
    const sets = {};
    const expected = new Set();
    for (const code of LOCALE_CODES) {
      const text = cats[code][key];
      sets[code] = typeof text === 'string' ? placeholdersOf(text) : new Set();
      for (const name of sets[code]) expected.add(name);
    }
    for (const code of LOCALE_CODES) {
      if (typeof cats[code][key] !== 'string') continue;
      const allowed = droppable(code, key);
      const missing = [...expected].filter((name) => !sets[code].has(name) && !allowed.has(name));
      if (missing.length) {
        const others = LOCALE_CODES.filter((c) => c !== code && missing.some((m) => sets[c].has(m)));
        problems.push(`${code}: ${key} lacks {${missing.join('}, {')}} used by ${others.join(' and ')}`);
      }
    }
  }
  return problems;
}

/**
 * The inventory of placeholders: a template that silently lost its value still passes the
 * per-key comparison when every language lost it alike, so the totals are held here.
 */
function checkPlaceholderInventory(cats) {
  const problems = [];
  const used = new Set();
  for (const code of LOCALE_CODES) {
    let carrying = 0;
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text !== 'string') continue;
      const names = placeholdersOf(text);
      if (names.size > 0) carrying++;
      for (const name of names) used.add(name);
    }
    const want = TEMPLATES_WITH_PLACEHOLDERS[code];
    if (carrying !== want) problems.push(`${code}: ${carrying} templates carry a placeholder, expected ${want}`);
  }
  const known = new Set(PLACEHOLDER_NAMES);
  const missing = PLACEHOLDER_NAMES.filter((name) => !used.has(name));
  const unknown = [...used].filter((name) => !known.has(name)).sort();
  if (missing.length) problems.push(`no template uses the placeholder(s) {${missing.join('}, {')}}`);
  if (unknown.length) problems.push(`unknown placeholder name(s) {${unknown.join('}, {')}}`);
  return problems;
}

function checkPlurals(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    const keys = new Set(messageKeys(cats[code]));
    const families = new Set();
    for (const key of keys) {
      const parts = pluralPartsOf(key);
      if (parts) families.add(parts.base);
    }
    const spoken = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    for (const base of families) {
      const lacking = MISSING_CATEGORIES[base] ?? [];
      for (const category of PLURAL_CATEGORIES) {
        if (lacking.includes(category)) continue;
        if (!keys.has(`${base}.${category}`)) {
          const why = spoken.includes(category) ? `, which ${code} plural rules select` : '';
          problems.push(`${code}: plural family ${base} lacks "${category}"${why}`);
        }
      }
      for (const category of spoken) {
        if (lacking.includes(category) && !keys.has(`${base}.other`)) {
          problems.push(`${code}: plural family ${base} lacks "${category}" and the "other" it falls back to`);
        }
      }
    }
  }
  return problems;
}

function checkEmpty(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text !== 'string') continue;
      const mustBeEmpty = EMPTY_KEYS.includes(key);
      if (mustBeEmpty && text !== '') problems.push(`${code}: ${key} must be empty, is ${JSON.stringify(text)}`);
      if (!mustBeEmpty && text.trim() === '') problems.push(`${code}: ${key} is empty`);
    }
  }
  return problems;
}

function checkBlanks(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text !== 'string' || text === '') continue;
      const pad = PADDED_KEYS[key] ?? { start: false, end: false };
      const lead = text.length - text.trimStart().length;
      const trail = text.length - text.trimEnd().length;
      const leadOk = pad.start ? lead === 1 && text[0] === ' ' : lead === 0;
      const trailOk = pad.end ? trail === 1 && text.at(-1) === ' ' : trail === 0;
      if (!leadOk || !trailOk) {
        const want = pad.start || pad.end ? 'exactly one blank where it joins its neighbours' : 'no blank at either end';
        problems.push(`${code}: ${key} should have ${want}: ${JSON.stringify(text)}`);
      }
    }
  }
  return problems;
}

function checkMarkup(cats) {
  const problems = [];
  const tag = /<\/?[A-Za-z][^>]*>/;
  for (const code of LOCALE_CODES) {
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text !== 'string') continue;
      if (key === MARKUP_KEY) {
        const rest = text.split(MARKUP_ELEMENT);
        if (rest.length !== 2) problems.push(`${code}: ${key} must hold the element ${MARKUP_ELEMENT} exactly once`);
        else if (rest.some((part) => tag.test(part))) problems.push(`${code}: ${key} has markup besides its code element`);
      } else if (tag.test(text)) {
        problems.push(`${code}: ${key} contains markup but is inserted as plain text: ${JSON.stringify(text)}`);
      }
    }
  }
  return problems;
}

function checkProductName(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    for (const key of PRODUCT_NAME_KEYS) {
      const text = cats[code][key];
      if (typeof text === 'string' && !text.includes(PRODUCT_NAME)) problems.push(`${code}: ${key} must name the product "${PRODUCT_NAME}"`);
    }
    const my = cats[code]['nav.my'];
    if (typeof my === 'string' && !my.includes('Pelu')) problems.push(`${code}: nav.my must contain the product word "Pelu"`);
  }
  return problems;
}

// The runtime isolates Latin values itself; direction marks typed into a template
// are invisible in review and fight with those isolates.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;

function checkDirectionControls(cats) {
  const problems = [];
  for (const code of LOCALE_CODES) {
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text === 'string' && DIRECTION_CONTROLS.test(text)) problems.push(`${code}: ${key} contains a direction control character`);
    }
  }
  return problems;
}

/*
 * The shipped Arabic face (IBM Plex Sans Arabic) draws a kasratan that is not carried by a
 * shadda together with its whole word below the line ("جارٍ" drops under its neighbours);
 * such words are written without it ("جاري").
 */
const LONE_KASRATAN = /\u064D(?!\u0651)/;

function checkArabicFace(cats) {
  const problems = [];
  for (const key of messageKeys(cats.ar)) {
    const text = cats.ar[key];
    if (typeof text === 'string' && LONE_KASRATAN.test(text)) {
      problems.push(`ar: ${key} has a kasratan without shadda, which the Arabic face draws off the line: ${JSON.stringify(text)}`);
    }
  }
  return problems;
}

function hasWords(text) {
  return /\p{L}/u.test(text.replace(PLACEHOLDER, ''));
}

function checkTranslated(cats) {
  const problems = [];
  for (const code of LOCALE_CODES.slice(1)) {
    const allowed = new Set(SAME_AS_ENGLISH[code] ?? []);
    for (const key of messageKeys(cats[code])) {
      const text = cats[code][key];
      if (typeof text !== 'string' || text !== cats.en[key] || allowed.has(key) || EMPTY_KEYS.includes(key)) continue;
      if (hasWords(text)) problems.push(`${code}: ${key} is still the English text ${JSON.stringify(text)}`);
    }
  }
  return problems;
}

export const CHECKS = {
  meta: checkMeta,
  valueTypes: checkValueTypes,
  keySets: checkKeySets,
  namespaces: checkNamespaces,
  placeholderSyntax: checkPlaceholderSyntax,
  placeholders: checkPlaceholders,
  placeholderInventory: checkPlaceholderInventory,
  plurals: checkPlurals,
  empty: checkEmpty,
  blanks: checkBlanks,
  markup: checkMarkup,
  productName: checkProductName,
  directionControls: checkDirectionControls,
  arabicFace: checkArabicFace,
  translated: checkTranslated,
};

/** Every problem found in parsed catalogues ({en, fr, ar}); an empty list means all is well. */
export function checkCatalogues(cats) {
  return Object.values(CHECKS).flatMap((check) => check(cats));
}

/** Top-level member names of a JSON object text, in order, duplicates included. */
export function topLevelKeys(text) {
  const keys = [];
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '{' || ch === '[') depth++;
    else if (ch === '}' || ch === ']') depth--;
    else if (ch === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      if (depth === 1) {
        let k = j + 1;
        while (/\s/.test(text[k] ?? '')) k++;
        if (text[k] === ':') keys.push(JSON.parse(text.slice(i, j + 1)));
      }
      i = j;
    }
  }
  return keys;
}

/** Checks the raw file texts ({en, fr, ar}): they parse, hold no duplicate member, and pass checkCatalogues. */
export function checkCatalogueTexts(texts) {
  const problems = [];
  const cats = {};
  for (const code of LOCALE_CODES) {
    try {
      cats[code] = JSON.parse(texts[code]);
    } catch (error) {
      problems.push(`${code}: not valid JSON (${error.message})`);
      continue;
    }
    if (!cats[code] || typeof cats[code] !== 'object' || Array.isArray(cats[code])) {
      problems.push(`${code}: not a JSON object`);
      delete cats[code];
      continue;
    }
    const seen = new Set();
    for (const key of topLevelKeys(texts[code])) {
      if (seen.has(key)) problems.push(`${code}: ${key} appears more than once`);
      seen.add(key);
    }
  }
  if (problems.length) return problems;
  return checkCatalogues(cats);
}

export const CATALOGUE_DIR = dirname(fileURLToPath(import.meta.url));

export function readCatalogueTexts(dir = CATALOGUE_DIR) {
  return Object.fromEntries(LOCALE_CODES.map((code) => [code, readFileSync(join(dir, `${code}.json`), 'utf8')]));
}

export function loadCatalogues(dir = CATALOGUE_DIR) {
  const texts = readCatalogueTexts(dir);
  return Object.fromEntries(LOCALE_CODES.map((code) => [code, JSON.parse(texts[code])]));
}

function main(argv) {
  const dir = argv[0] ? resolve(argv[0]) : CATALOGUE_DIR;
  let problems;
  try {
    problems = checkCatalogueTexts(readCatalogueTexts(dir));
  } catch (error) {
    problems = [`cannot read the catalogues in ${dir}: ${error.message}`];
  }
  if (problems.length) {
    console.error(`${problems.length} problem(s) in the message catalogues:`);
    for (const p of problems) console.error(`- ${p}`);
    return 1;
  }
  console.log(`catalogues OK: ${KEY_COUNT} keys in ${LOCALE_CODES.join(', ')}`);
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
