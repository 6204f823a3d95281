export type LocaleCode = 'en' | 'fr' | 'ar';
export type Catalogue = Record<string, unknown>;
export type Catalogues = Record<LocaleCode, Catalogue>;
export type CatalogueTexts = Record<LocaleCode, string>;
export type Check = (cats: Catalogues) => string[];

export const LOCALE_CODES: LocaleCode[];
export const META: Record<LocaleCode, { name: string; nativeName: string; code: LocaleCode }>;
export const KEY_COUNT: number;
export const NAMESPACE_SIZES: Record<string, number>;
export const PLURAL_CATEGORIES: string[];
export const MISSING_CATEGORIES: Record<string, string[]>;
export const MARKUP_KEY: string;
export const MARKUP_ELEMENT: string;
export const EMPTY_KEYS: string[];
export const PADDED_KEYS: Record<string, { start: boolean; end: boolean }>;
export const PRODUCT_NAME: string;
export const PRODUCT_NAME_KEYS: string[];
export const SAME_AS_ENGLISH: Record<'fr' | 'ar', string[]>;
export const CHECKS: Record<string, Check>;
export const CATALOGUE_DIR: string;

export function placeholdersOf(text: string): Set<string>;
export function pluralPartsOf(key: string): { base: string; category: string } | null;
export function checkCatalogues(cats: Catalogues): string[];
export function topLevelKeys(text: string): string[];
export function checkCatalogueTexts(texts: CatalogueTexts): string[];
export function readCatalogueTexts(dir?: string): CatalogueTexts;
export function loadCatalogues(dir?: string): Catalogues;
