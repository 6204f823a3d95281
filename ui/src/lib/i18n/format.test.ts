import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../locales/en.json', async () => ({ default: (await import('../../test/catalogues')).EN }));
vi.mock('../../locales/fr.json', async () => ({ default: (await import('../../test/catalogues')).FR }));
vi.mock('../../locales/ar.json', async () => ({ default: (await import('../../test/catalogues')).AR }));

let i18n: typeof import('./index');

beforeEach(async () => {
  localStorage.clear();
  vi.stubGlobal('navigator', { languages: ['en'], language: 'en', userAgent: 'test' });
  vi.resetModules();
  i18n = await import('./index');
});

describe('plural categories', () => {
  // The fixture family "cat" names each category in its own message.
  it.each([
    ['en', 0, 'other'],
    ['en', 1, 'one'],
    ['en', 2, 'other'],
    ['fr', 0, 'one'],
    ['fr', 1, 'one'],
    ['fr', 2, 'other'],
    ['fr', 1_000_000, 'many'],
    ['ar', 0, 'zero'],
    ['ar', 1, 'one'],
    ['ar', 2, 'two'],
    ['ar', 3, 'few'],
    ['ar', 11, 'many'],
    ['ar', 100, 'other'],
  ])('%s: %d selects %s', async (code, count, category) => {
    await i18n.setLocale(code);
    expect(i18n.plural('cat', count)).toBe(category);
  });
});

describe('plural fallbacks', () => {
  it('uses the category form, then "other", then the base key', async () => {
    expect(i18n.plural('strip.itemCount', 1)).toBe('1 item');
    expect(i18n.plural('strip.itemCount', 0)).toBe('0 items');
    await i18n.setLocale('ar');
    expect(i18n.plural('strip.itemCount', 0)).toBe('لا عناصر');
    // The family has no "zero" in English or Arabic: "other" answers.
    expect(i18n.plural('settings.account.expires', 0, { date: '1/2' })).toBe('ينتهي 1/2 · 0 يوم');
    expect(i18n.plural('base.only', 5)).toBe('Base 5');
    expect(i18n.plural('no.family', 5)).toBe('no.family');
  });

  it('lets params override the count text while the number picks the category', () => {
    expect(i18n.plural('strip.itemCount', 1, { count: 'one' })).toBe('one item');
    expect(i18n.plural('strip.itemCount', 1000, { count: '1,000' })).toBe('1,000 items');
  });

  it('falls back to English forms for a language missing the family', async () => {
    await i18n.setLocale('fr');
    expect(i18n.plural('settings.account.expires', 1, { date: 'd' })).toBe('Expires d · 1 day left');
  });
});

describe('cachedForLocale', () => {
  it('makes one object per locale and purpose', async () => {
    const factory = vi.fn((code: string) => ({ code }));
    const a = i18n.cachedForLocale('test', factory);
    expect(i18n.cachedForLocale('test', factory)).toBe(a);
    await i18n.setLocale('fr');
    const b = i18n.cachedForLocale('test', factory);
    expect(b).toEqual({ code: 'fr' });
    expect(factory).toHaveBeenCalledTimes(2);
  });
});

describe('fmtBytes and fmtAge', () => {
  it.each([
    [0, '0 kB'],
    [-5, '0 kB'],
    [undefined, '0 kB'],
    [1536, '2 kB'],
    [5 * 1024 * 1024, '5 MB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
    [1.234567 * 1024 ** 3, '1.23 GB'],
  ])('%s bytes → %s', (bytes, want) => {
    expect(i18n.fmtBytes(bytes)).toBe(want);
  });

  it.each([
    [0, null],
    [1_000_000 - 30_000, 'now'],
    [1_000_000 + 5_000, 'now'],
    [1_000_000 - 5 * 60_000, '5 min. ago'],
    [1_000_000 - 3 * 3_600_000, '3 hr. ago'],
  ])('instant %d → %s', (instant, want) => {
    expect(i18n.fmtAge(instant, 1_000_000)).toBe(want);
  });
});

describe('fmtDateTime', () => {
  const instant = Date.UTC(2026, 0, 16, 16, 17);
  it.each([
    ['en', new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(instant)],
    ['fr', new Intl.DateTimeFormat('fr', { dateStyle: 'medium', timeStyle: 'short' }).format(instant)],
    ['ar', new Intl.DateTimeFormat('ar', { dateStyle: 'medium', timeStyle: 'short' }).format(instant)],
  ])('in %s, the active language', async (locale, want) => {
    await i18n.setLocale(locale);
    expect([i18n.fmtDateTime(instant), i18n.fmtDateTime(new Date(instant)), i18n.fmtDateTime(new Date(instant).toISOString())]).toEqual([want, want, want]);
  });

  it.each([[null], [undefined], [''], ['not a date'], [Number.NaN]])('%s gives nothing', (value) => {
    expect(i18n.fmtDateTime(value)).toBe('');
  });
});

describe('dates, numbers and durations in the active language', () => {
  // A local instant: the table holds whatever the machine's time zone is.
  const instant = new Date(2026, 2, 5, 14, 30);
  const plain = (s: string) => s.replace(/\s/g, ' ');

  it.each([
    ['en', 'Mar 5, 2026, 2:30 PM', 'Mar 5, 2026', '2:30 PM', 'Thu, Mar 5'],
    ['fr', '5 mars 2026, 14:30', '5 mars 2026', '14:30', 'jeu. 5 mars'],
    ['ar', '05\u200f/03\u200f/2026، 2:30 م', '05\u200f/03\u200f/2026', '2:30 م', 'الخميس، 5 مارس'],
  ])('%s: each shape of a date', async (locale, datetime, date, time, day) => {
    await i18n.setLocale(locale);
    expect([i18n.fmtDateTime(instant), i18n.fmtDateTime(instant, 'date'), i18n.fmtDateTime(instant, 'time'), i18n.fmtDateTime(instant, 'day')].map(plain)).toEqual([
      datetime,
      date,
      time,
      day,
    ]);
  });

  it('follows a language change rather than the first language it met', async () => {
    expect(i18n.fmtDateTime(instant, 'date')).toBe('Mar 5, 2026');
    await i18n.setLocale('fr');
    expect(i18n.fmtDateTime(instant, 'date')).toBe('5 mars 2026');
    expect(i18n.fmtDateTime('garbage', 'time')).toBe('');
  });

  it.each([
    ['en', ['1.0', '1.25', '0.5', '1,234.5'], ['1', '1,234']],
    ['fr', ['1,0', '1,25', '0,5', '1 234,5'], ['1', '1 234']],
    ['ar', ['1.0', '1.25', '0.5', '1,234.5'], ['1', '1,234']],
  ])('%s: numbers', async (locale, rates, counts) => {
    await i18n.setLocale(locale);
    expect([1, 1.25, 0.5, 1234.5].map((n) => plain(i18n.fmtNumber(n, 1)))).toEqual(rates.map(plain));
    expect([1, 1234].map((n) => plain(i18n.fmtNumber(n)))).toEqual(counts.map(plain));
    expect(i18n.fmtNumber(Number.NaN)).toBe('');
  });

  it.each([
    ['en', ['8 sec', '1 sec', '1 min', '48 min', '1 hr 52 min', '2 hr']],
    ['fr', ['8 s', '1 s', '1 min', '48 min', '1 h 52 min', '2 h']],
    ['ar', ['8 ث', '1 ث', '1 د', '48 د', '1 س 52 د', '2 س']],
  ])('%s: durations, seconds under a minute', async (locale, want) => {
    await i18n.setLocale(locale);
    expect([8, 0.4, 59.6, 48 * 60 + 10, 6720, 7200].map((s) => plain(i18n.fmtDuration(s)))).toEqual(want);
    expect([0, -3, Number.NaN, null, undefined].map((s) => i18n.fmtDuration(s))).toEqual(['', '', '', '', '']);
  });
});
