import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../locales/en.json', async () => ({ default: (await import('../../test/catalogues')).EN }));
vi.mock('../../locales/fr.json', async () => ({ default: (await import('../../test/catalogues')).FR }));
vi.mock('../../locales/ar.json', async () => ({ default: (await import('../../test/catalogues')).AR }));

let i18n: typeof import('./index');

function swapEvent(newDocument: Document) {
  return Object.assign(new Event('astro:before-swap'), { newDocument });
}

beforeEach(async () => {
  localStorage.clear();
  vi.stubGlobal('navigator', { languages: ['en'], language: 'en', userAgent: 'test' });
  document.body.innerHTML = '';
  vi.resetModules();
  i18n = await import('./index');
});

describe('router hooks', () => {
  it('give the incoming page the current attributes and language before it is shown', async () => {
    await i18n.setLocale('ar');
    document.documentElement.setAttribute('data-perf-mode', 'on');
    i18n.installI18nRouterHooks();
    i18n.installI18nRouterHooks(); // once per full load

    const next = document.implementation.createHTMLDocument('next');
    next.documentElement.setAttribute('lang', 'en');
    next.body.innerHTML = '<button data-i18n="common.cancel">Cancel</button>';
    const spy = vi.spyOn(next.body.querySelector('button')!, 'textContent', 'set');
    document.dispatchEvent(swapEvent(next));

    expect(next.documentElement.getAttribute('lang')).toBe('ar');
    expect(next.documentElement.getAttribute('dir')).toBe('rtl');
    expect(next.documentElement.getAttribute('data-perf-mode')).toBe('on');
    expect(next.body.querySelector('button')!.textContent).toBe('إلغاء');
    expect(spy).toHaveBeenCalledTimes(1);
    document.documentElement.removeAttribute('data-perf-mode');
  });

  it('translate the whole page on a first load that no swap preceded', async () => {
    await i18n.setLocale('fr');
    i18n.installI18nRouterHooks();
    document.body.innerHTML = '<b data-i18n="common.cancel">Cancel</b>';
    document.dispatchEvent(new Event('astro:page-load'));
    expect(document.querySelector('b')!.textContent).toBe('Annuler');
  });
});
