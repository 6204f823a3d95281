/**
 * The localisation runtime: language choice, catalogue loading, message lookup and the
 * translation of marked markup.
 *
 * English ships inside this module so that `t` answers synchronously from the first line
 * of interface code; French and Arabic are separate chunks loaded on first use.
 */
import en from '../../locales/en.json';
import {
  LOCALES,
  isRtlLocale,
  isSupportedLocale,
  type LocaleCode,
  type LocaleInfo,
} from './locales';
import { readKey, removeKey, writeKey } from '../base/index';

export type MessageCatalogue = Record<string, unknown>;
export type MessageParams = Record<string, unknown>;

export const LOCALE_EVENT = 'nk:locale-changed';

export const STORAGE_LOCALE = 'nk_locale';
export const STORAGE_MESSAGES = 'nk_locale_messages_v3';

const ENGLISH = en as MessageCatalogue;

const loaders: Record<LocaleCode, () => Promise<MessageCatalogue>> = {
  en: async () => ENGLISH,
  fr: () => import('../../locales/fr.json').then((m) => m.default as MessageCatalogue),
  ar: () => import('../../locales/ar.json').then((m) => m.default as MessageCatalogue),
};

const loaded = new Map<LocaleCode, MessageCatalogue>([['en', ENGLISH]]);
let activeCode: LocaleCode = 'en';
let activeCatalogue: MessageCatalogue = ENGLISH;
let startup: Promise<void> | undefined;

// ---------------------------------------------------------------- lookup

/** Only own text members count as messages; "_meta" and inherited names never do. */
function messageOf(catalogue: MessageCatalogue, key: string): string | undefined {
  if (!Object.prototype.hasOwnProperty.call(catalogue, key)) return undefined;
  const v = catalogue[key];
  return typeof v === 'string' ? v : undefined;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const LATIN = /[A-Za-z]/;
const FSI = '\u2068';
const PDI = '\u2069';

export function fillPlaceholders(template: string, params: MessageParams, rtl: boolean): string {
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    if (value === null || value === undefined) return whole;
    const text = String(value);
    // Latin titles, codes and names keep their own direction inside Arabic sentences.
    if (rtl && typeof value === 'string' && LATIN.test(text)) return FSI + text + PDI;
    return text;
  });
}

export function t(key: string, params?: MessageParams): string {
  const template = messageOf(activeCatalogue, key) ?? messageOf(ENGLISH, key) ?? key;
  if (!params) return template;
  return fillPlaceholders(template, params, isRtlLocale(activeCode));
}

export function getActiveLocale(): LocaleCode {
  return activeCode;
}

export function getAvailableLocales(): LocaleInfo[] {
  return LOCALES.map((l) => ({ code: l.code, name: l.name, nativeName: l.nativeName }));
}

// ---------------------------------------------------------------- detection

export function matchLocale(tag: string | null | undefined): LocaleCode | undefined {
  if (!tag) return undefined;
  const lower = String(tag).toLowerCase();
  if (isSupportedLocale(lower)) return lower;
  const primary = lower.split('-')[0];
  return isSupportedLocale(primary) ? primary : undefined;
}

function storedChoice(): LocaleCode | undefined {
  const v = readKey(STORAGE_LOCALE);
  return isSupportedLocale(v) ? v : undefined;
}

function preferredLanguages(): string[] {
  if (typeof navigator === 'undefined' || !navigator) return [];
  const list = navigator.languages;
  if (Array.isArray(list) && list.length > 0) return [...list];
  if (list && typeof list === 'object' && (list as readonly string[]).length > 0) {
    return Array.from(list as readonly string[]);
  }
  return [navigator.language ?? ''];
}

export function detectLocale(): LocaleCode {
  const stored = storedChoice();
  if (stored) return stored;
  if (typeof navigator === 'undefined' || !navigator) return 'en';
  for (const tag of preferredLanguages()) {
    const m = matchLocale(tag);
    if (m) return m;
  }
  return 'en';
}

// ---------------------------------------------------------------- markup

function hasDocument(): boolean {
  return typeof document !== 'undefined' && !!document;
}

export function applyI18nDOM(root?: Document | Element | DocumentFragment): void {
  if (!hasDocument()) return;
  const scope = root ?? document;
  const marked = scope.querySelectorAll('[data-i18n],[data-i18n-html],[data-i18n-attr]');
  for (const el of Array.from(marked)) {
    const textKey = el.getAttribute('data-i18n');
    if (textKey) el.textContent = t(textKey);
    // The catalogues are ours; this marker is used by the one message that carries markup.
    const htmlKey = el.getAttribute('data-i18n-html');
    if (htmlKey) el.innerHTML = t(htmlKey);
    const attrSpec = el.getAttribute('data-i18n-attr');
    if (attrSpec) {
      for (const [name, key] of parseAttrSpec(attrSpec)) el.setAttribute(name, t(key));
    }
  }
}

/** "aria-label:key.one; title:key.two" into [name, key] pairs, skipping incomplete pairs. */
export function parseAttrSpec(spec: string): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (const pair of spec.split(';')) {
    const pieces = pair.split(':');
    const name = (pieces[0] ?? '').trim();
    const key = (pieces[1] ?? '').trim();
    if (name && key) out.push([name, key]);
  }
  return out;
}

// ---------------------------------------------------------------- switching

interface CachedCatalogue {
  code: LocaleCode;
  messages: MessageCatalogue;
}

function readCache(): CachedCatalogue | undefined {
  const raw = readKey(STORAGE_MESSAGES);
  if (raw === null) return undefined;
  try {
    const rec = JSON.parse(raw) as Partial<CachedCatalogue> | null;
    if (
      rec &&
      typeof rec === 'object' &&
      isSupportedLocale(rec.code) &&
      rec.messages !== null &&
      typeof rec.messages === 'object' &&
      !Array.isArray(rec.messages)
    ) {
      return { code: rec.code, messages: rec.messages };
    }
  } catch {
    // An unreadable cache is as good as none.
  }
  return undefined;
}

function writeCache(code: LocaleCode, messages: MessageCatalogue): void {
  if (code === 'en') {
    removeKey(STORAGE_MESSAGES);
    return;
  }
  try {
    writeKey(STORAGE_MESSAGES, JSON.stringify({ code, messages }));
  } catch {
    // A catalogue that cannot be serialised stays uncached.
  }
}

export async function setLocale(code: string | null): Promise<void> {
  let target: LocaleCode;
  if (code === null) {
    removeKey(STORAGE_LOCALE);
    target = detectLocale();
  } else {
    target = isSupportedLocale(code) ? code : 'en';
  }

  const catalogue = await loaders[target]();
  loaded.set(target, catalogue);

  // Everything below runs in one go so that listeners never see a half-switched state.
  activeCode = target;
  activeCatalogue = catalogue;
  writeCache(target, catalogue);
  const hadChoice = storedChoice() !== undefined;
  if (!hadChoice && target === detectLocale()) {
    // Picking the system's own language keeps following the system.
    removeKey(STORAGE_LOCALE);
  } else {
    writeKey(STORAGE_LOCALE, target);
  }
  if (hasDocument()) {
    const root = document.documentElement;
    root.setAttribute('lang', target);
    root.setAttribute('dir', isRtlLocale(target) ? 'rtl' : 'ltr');
    applyI18nDOM(document);
    document.dispatchEvent(new CustomEvent(LOCALE_EVENT, { detail: { code: target } }));
  }
}

export function initI18n(): Promise<void> {
  if (startup) return startup;
  const cached = readCache();
  const detected = detectLocale();
  if (cached && cached.code === detected) {
    activeCode = cached.code;
    activeCatalogue = cached.messages;
  }
  startup = setLocale(detected);
  return startup;
}
