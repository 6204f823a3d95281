import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAD_LOCALE_SCRIPT, headLocaleStep } from './head';

function prefer(languages: string[] | undefined, language = '') {
  vi.stubGlobal('navigator', { languages, language, userAgent: 'test' });
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('lang');
  root.removeAttribute('dir');
  document.body.innerHTML = '';
});

afterEach(() => {
  // Ends the observer a test left running.
  document.dispatchEvent(new Event('DOMContentLoaded'));
});

describe('language resolution before the first paint', () => {
  it.each([
    { stored: 'ar', languages: ['fr'], lang: 'ar', dir: 'rtl' },
    { stored: 'xx', languages: ['fr-CA', 'en-US'], lang: 'fr', dir: 'ltr' },
    { stored: null, languages: ['pt-BR', 'AR'], lang: 'ar', dir: 'rtl' },
    { stored: null, languages: ['pt-BR'], lang: null, dir: null },
    { stored: null, languages: [], language: '', lang: null, dir: null },
    { stored: null, languages: undefined, language: 'en-GB', lang: 'en', dir: 'ltr' },
  ])('stored $stored, system $languages → lang $lang dir $dir', ({ stored, languages, language, lang, dir }) => {
    if (stored) localStorage.setItem('nk_locale', stored);
    prefer(languages, language);
    headLocaleStep();
    expect(root.getAttribute('lang')).toBe(lang);
    expect(root.getAttribute('dir')).toBe(dir);
  });
});

describe('pre-paint translation from the cache', () => {
  const cache = (code: string, messages: Record<string, unknown>) =>
    localStorage.setItem('nk_locale_messages_v3', JSON.stringify({ code, messages }));

  it('translates elements added after it runs, with cached messages only', async () => {
    prefer(['ar']);
    cache('ar', { 'common.cancel': 'إلغاء', 'x.title': 'عنوان', 'x.null': null });
    localStorage.setItem('nk_locale_messages_v1', 'old');
    localStorage.setItem('nk_locale_messages_v2', 'old');
    headLocaleStep();
    expect(localStorage.getItem('nk_locale_messages_v1')).toBeNull();
    expect(localStorage.getItem('nk_locale_messages_v2')).toBeNull();

    const section = document.createElement('section');
    section.innerHTML = `
      <button data-i18n="common.cancel">Cancel</button>
      <span data-i18n="not.cached">As written</span>
      <span data-i18n="x.null">Null stays</span>
      <img data-i18n-attr="alt:x.title;title:not.cached" title="keep" />`;
    section.setAttribute('data-i18n-attr', 'aria-label:x.title');
    document.body.appendChild(section);
    await Promise.resolve();

    expect(section.getAttribute('aria-label')).toBe('عنوان');
    expect(section.querySelector('button')!.textContent).toBe('إلغاء');
    const spans = section.querySelectorAll('span');
    expect(spans[0].textContent).toBe('As written');
    expect(spans[1].textContent).toBe('Null stays');
    const img = section.querySelector('img')!;
    expect(img.getAttribute('alt')).toBe('عنوان');
    expect(img.getAttribute('title')).toBe('keep');
  });

  it.each([
    ['a cache for another language', () => cache('fr', { 'common.cancel': 'Annuler' })],
    ['a cache that does not parse', () => localStorage.setItem('nk_locale_messages_v3', '{')],
  ])('ignores %s', async (_, setUp) => {
    prefer(['ar']);
    setUp();
    headLocaleStep();
    expect(root.getAttribute('dir')).toBe('rtl');
    document.body.innerHTML = '<b data-i18n="common.cancel">Cancel</b>';
    await Promise.resolve();
    expect(document.querySelector('b')!.textContent).toBe('Cancel');
  });

  it('stops translating at DOMContentLoaded', async () => {
    prefer(['fr']);
    cache('fr', { 'common.cancel': 'Annuler' });
    headLocaleStep();
    document.dispatchEvent(new Event('DOMContentLoaded'));
    document.body.innerHTML = '<b data-i18n="common.cancel">Cancel</b>';
    await Promise.resolve();
    expect(document.querySelector('b')!.textContent).toBe('Cancel');
  });

  it('survives storage that cannot be reached', () => {
    prefer(['ar']);
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(() => headLocaleStep()).not.toThrow();
    expect(root.getAttribute('dir')).toBe('rtl');
  });
});

describe('the inline script text', () => {
  it('runs on its own, without any module around it', () => {
    prefer(['ar']);
    new Function(HEAD_LOCALE_SCRIPT)();
    expect(root.getAttribute('lang')).toBe('ar');
  });
});
