/** The languages the interface speaks, in the order the picker lists them. */

export type LocaleCode = 'en' | 'fr' | 'ar';

export interface LocaleInfo {
  code: LocaleCode;
  name: string;
  nativeName: string;
}

export const LOCALES: readonly Readonly<LocaleInfo>[] = Object.freeze([
  Object.freeze({ code: 'en', name: 'English', nativeName: 'English' }),
  Object.freeze({ code: 'fr', name: 'French', nativeName: 'Français' }),
  Object.freeze({ code: 'ar', name: 'Arabic', nativeName: 'العربية' }),
] as const);

export const KNOWN_LOCALES: readonly LocaleCode[] = Object.freeze(['en', 'fr', 'ar'] as const);
export const RTL_LOCALES: readonly LocaleCode[] = Object.freeze(['ar'] as const);

export function isSupportedLocale(code: unknown): code is LocaleCode {
  return typeof code === 'string' && (KNOWN_LOCALES as readonly string[]).includes(code);
}

export function isRtlLocale(code: string): boolean {
  return (RTL_LOCALES as readonly string[]).includes(code);
}

export function nativeNameOf(code: string): string | undefined {
  return LOCALES.find((l) => l.code === code)?.nativeName;
}
