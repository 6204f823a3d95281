import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../locales/en.json', async () => ({ default: (await import('../../test/catalogues')).EN }));
vi.mock('../../locales/fr.json', async () => ({ default: (await import('../../test/catalogues')).FR }));
vi.mock('../../locales/ar.json', async () => ({ default: (await import('../../test/catalogues')).AR }));

type I18n = typeof import('./index');
let i18n: I18n;
let listeners: AbortController;

function prefer(languages: string[] | undefined, language = '') {
  vi.stubGlobal('navigator', { languages, language, userAgent: 'test' });
}

beforeEach(async () => {
  localStorage.clear();
  document.documentElement.removeAttribute('lang');
  document.documentElement.removeAttribute('dir');
  document.body.innerHTML = '';
  prefer(['en-US']);
  vi.resetModules();
  i18n = await import('./index');
  listeners = new AbortController();
});

afterEach(() => listeners.abort());

const FSI = '\u2068';
const PDI = '\u2069';

describe('matchLocale', () => {
  it.each([
    ['fr', 'fr'],
    ['FR', 'fr'],
    ['fr-CA', 'fr'],
    ['fr_CA', undefined],
    ['ar-EG', 'ar'],
    ['AR', 'ar'],
    ['en-GB', 'en'],
    ['pt-BR', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('%s gives %s', (tag, want) => {
    expect(i18n.matchLocale(tag)).toBe(want);
  });
});

describe('detectLocale', () => {
  it.each([
    { stored: null, languages: ['fr-CA', 'en-US'], want: 'fr' },
    { stored: null, languages: ['pt-BR', 'AR'], want: 'ar' },
    { stored: null, languages: ['pt-BR'], want: 'en' },
    { stored: null, languages: [], language: 'ar-MA', want: 'ar' },
    { stored: null, languages: undefined, language: '', want: 'en' },
    { stored: 'ar', languages: ['fr'], want: 'ar' },
    { stored: 'de', languages: ['fr'], want: 'fr' },
  ])('stored $stored, system $languages → $want', ({ stored, languages, language, want }) => {
    if (stored) localStorage.setItem('nk_locale', stored);
    prefer(languages, language);
    expect(i18n.detectLocale()).toBe(want);
  });

  it('treats unreadable storage as no stored choice', () => {
    prefer(['fr']);
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(i18n.detectLocale()).toBe('fr');
  });
});

describe('t', () => {
  it('falls back from the active catalogue to English to the key', async () => {
    await i18n.setLocale('fr');
    expect(i18n.t('strip.resumeAria')).toBe('Reprendre {name}');
    expect(i18n.t('only.en')).toBe('Only English'); // null in French counts as missing
    expect(i18n.t('no.such.key')).toBe('no.such.key');
    expect(i18n.t('channel.identityId')).toBe(''); // empty is a message
    expect(i18n.t('_meta')).toBe('_meta');
    expect(i18n.t('constructor')).toBe('constructor');
  });

  it.each([
    [undefined, 'Resume {name}'],
    [{}, 'Resume {name}'],
    [{ name: null }, 'Resume {name}'],
    [{ name: undefined }, 'Resume {name}'],
    [{ name: 'Dune' }, 'Resume Dune'],
    [{ name: 0 }, 'Resume 0'],
    [{ name: '$& $1' }, 'Resume $& $1'],
  ])('placeholders with params %j', (params, want) => {
    expect(i18n.t('strip.resumeAria', params as Record<string, unknown>)).toBe(want);
  });

  it('fills several placeholders and leaves the ones without values', () => {
    expect(i18n.t('pair', { a: 'x' })).toBe('x and {b}');
  });

  it.each([
    ['ar', 'Dune', `استئناف ${FSI}Dune${PDI}`],
    ['ar', 'beIN 1 HD', `استئناف ${FSI}beIN 1 HD${PDI}`],
    ['ar', 'الجزيرة', 'استئناف الجزيرة'],
    ['ar', 42, 'استئناف 42'],
    ['ar', '٤٢', 'استئناف ٤٢'],
    ['fr', 'Dune', 'Reprendre Dune'],
    ['en', 'Dune', 'Resume Dune'],
  ])('in %s the value %j is inserted as %j', async (code, name, want) => {
    await i18n.setLocale(code);
    expect(i18n.t('strip.resumeAria', { name })).toBe(want);
  });
});

describe('setLocale', () => {
  it('switches state, cache, attributes and markup before announcing the change', async () => {
    document.body.innerHTML = '<button data-i18n="common.cancel">Cancel</button>';
    const seen: unknown[] = [];
    document.addEventListener(i18n.LOCALE_EVENT, (e) => {
      seen.push({
        detail: (e as CustomEvent).detail,
        bubbles: e.bubbles,
        dir: document.documentElement.dir,
        text: document.querySelector('button')!.textContent,
      });
    }, { signal: listeners.signal });
    await i18n.setLocale('ar');
    expect(i18n.getActiveLocale()).toBe('ar');
    expect(document.documentElement.lang).toBe('ar');
    expect(seen).toEqual([{ detail: { code: 'ar' }, bubbles: false, dir: 'rtl', text: 'إلغاء' }]);
    const cache = JSON.parse(localStorage.getItem('nk_locale_messages_v3')!);
    expect(cache.code).toBe('ar');
    expect(cache.messages['common.cancel']).toBe('إلغاء');
    expect(localStorage.getItem('nk_locale')).toBe('ar');

    await i18n.setLocale('en');
    expect(localStorage.getItem('nk_locale_messages_v3')).toBeNull();
    expect(document.documentElement.dir).toBe('ltr');
  });

  it.each([
    { system: ['fr-FR'], stored: null, pick: 'fr', storedAfter: null },
    { system: ['fr-FR'], stored: null, pick: 'en', storedAfter: 'en' },
    { system: ['fr-FR'], stored: 'ar', pick: 'fr', storedAfter: 'fr' },
    { system: ['fr-FR'], stored: 'ar', pick: null, storedAfter: null },
    { system: ['en'], stored: null, pick: 'xx', storedAfter: null },
  ])('system $system, stored $stored, pick $pick → stored $storedAfter', async ({ system, stored, pick, storedAfter }) => {
    prefer(system);
    if (stored) localStorage.setItem('nk_locale', stored);
    await i18n.setLocale(pick);
    expect(localStorage.getItem('nk_locale')).toBe(storedAfter);
  });

  it('picking the system option returns to the detected language', async () => {
    prefer(['ar']);
    await i18n.setLocale('fr');
    expect(i18n.getActiveLocale()).toBe('fr');
    await i18n.setLocale(null);
    expect(i18n.getActiveLocale()).toBe('ar');
    expect(localStorage.getItem('nk_locale')).toBeNull();
  });

  it('an unsupported code selects English', async () => {
    await i18n.setLocale('fr');
    await i18n.setLocale('de');
    expect(i18n.getActiveLocale()).toBe('en');
  });

  it('keeps working when storage refuses writes', async () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await expect(i18n.setLocale('ar')).resolves.toBeUndefined();
    expect(i18n.getActiveLocale()).toBe('ar');
  });
});

describe('initI18n', () => {
  it('adopts a matching cached catalogue at once and is memoised', async () => {
    prefer(['fr-FR']);
    localStorage.setItem('nk_locale_messages_v3', JSON.stringify({ code: 'fr', messages: { 'common.cancel': 'Annuler (cache)' } }));
    const p = i18n.initI18n();
    expect(i18n.getActiveLocale()).toBe('fr');
    expect(i18n.t('common.cancel')).toBe('Annuler (cache)');
    expect(i18n.initI18n()).toBe(p);
    await p;
    expect(i18n.t('common.cancel')).toBe('Annuler');
  });

  it.each([
    ['a cache for another language', JSON.stringify({ code: 'fr', messages: { 'common.cancel': 'x' } })],
    ['a cache that does not parse', '{nope'],
    ['a cache without messages', JSON.stringify({ code: 'ar' })],
    ['a cache for an unknown code', JSON.stringify({ code: 'de', messages: {} })],
  ])('ignores %s', async (_, raw) => {
    prefer(['ar']);
    localStorage.setItem('nk_locale_messages_v3', raw);
    const p = i18n.initI18n();
    expect(i18n.getActiveLocale()).toBe('en');
    await p;
    expect(i18n.getActiveLocale()).toBe('ar');
  });
});

describe('applyI18nDOM', () => {
  it('fills text, markup and attributes of descendants only', async () => {
    document.body.innerHTML = `
      <section id="root" data-i18n="common.cancel">
        <span data-i18n="no.such.key">old</span>
        <span data-i18n="strip.resumeAria">old</span>
        <p data-i18n-html="markup.msg"></p>
        <input data-i18n-attr=" placeholder : common.cancel ;aria-label:settings.language.label:extra; title: ; :x" />
      </section>`;
    i18n.applyI18nDOM(document.getElementById('root')!);
    const root = document.getElementById('root')!;
    expect(root.firstChild?.nodeType).toBe(Node.TEXT_NODE); // root itself untouched
    const spans = root.querySelectorAll('span');
    expect(spans[0].textContent).toBe('no.such.key');
    expect(spans[1].textContent).toBe('Resume {name}');
    expect(root.querySelector('p code')?.textContent).toBe('--safe');
    const input = root.querySelector('input')!;
    expect(input.getAttribute('placeholder')).toBe('Cancel');
    expect(input.getAttribute('aria-label')).toBe('Language');
    expect(input.hasAttribute('title')).toBe(false);
  });
});

describe('catalogue loading failure', () => {
  it('rejects before anything changes and keeps the start-up promise settled', async () => {
    vi.doMock('../../locales/ar.json', () => {
      throw new Error('chunk failed');
    });
    try {
      vi.resetModules();
      i18n = await import('./index');
      prefer(['ar']);
      localStorage.setItem('nk_locale', 'fr');
      await i18n.setLocale('fr');
      await expect(i18n.setLocale('ar')).rejects.toThrow();
      expect(i18n.getActiveLocale()).toBe('fr');
      expect(document.documentElement.lang).toBe('fr');
      expect(localStorage.getItem('nk_locale')).toBe('fr');

      // Start-up with the failing chunk: one settled (rejected) promise, returned every time.
      localStorage.removeItem('nk_locale');
      vi.resetModules();
      i18n = await import('./index');
      const p = i18n.initI18n();
      await expect(p).rejects.toThrow();
      expect(i18n.initI18n()).toBe(p);
    } finally {
      vi.doMock('../../locales/ar.json', async () => ({ default: (await import('../../test/catalogues')).AR }));
    }
  });
});

describe('getAvailableLocales', () => {
  it('lists the three languages in order, as a fresh list each time', () => {
    const a = i18n.getAvailableLocales();
    expect(a.map((l) => `${l.code}:${l.nativeName}`)).toEqual(['en:English', 'fr:Français', 'ar:العربية']);
    a.pop();
    expect(i18n.getAvailableLocales()).toHaveLength(3);
  });
});
