export {
  t,
  setLocale,
  initI18n,
  matchLocale,
  detectLocale,
  getActiveLocale,
  getAvailableLocales,
  applyI18nDOM,
  LOCALE_EVENT,
  STORAGE_LOCALE,
  STORAGE_MESSAGES,
} from './runtime';
export type { MessageCatalogue, MessageParams } from './runtime';
export { plural, cachedForLocale, fmtBytes, fmtAge, fmtDateTime, fmtNumber, fmtDuration, type DateTimeShape } from './format';
export { headLocaleStep, HEAD_LOCALE_SCRIPT } from './head';
export { KNOWN_LOCALES, RTL_LOCALES, isRtlLocale, type LocaleCode, type LocaleInfo } from './locales';
// LocalePicker.svelte is imported by the pages directly: re-exporting it here would pull
// the component runtime into every module that only needs `t`.
export { installI18nRouterHooks, carryRootAttributes } from './router';
export { nativeNameOf } from './locales';
