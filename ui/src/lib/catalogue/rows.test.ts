import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { foldSearchText } from '../base/index';
import { setLocale } from '../i18n/index';
import { fmtBase } from './addresses';
import {
  buildApiUrl,
  categoryDisplayName,
  groupEpisodesBySeason,
  isLikelyM3USource,
  parseVodInfo,
  resetCategoryNamesForTests,
  setArabicCategoryNames,
  toCategoryMap,
  wordFolding,
  toLiveChannelRows,
  toSeriesRows,
  toVodRows,
} from './rows';

beforeEach(() => {
  vi.stubGlobal('__nkE', Object.freeze({ nkApi: '/player_api.php' }));
});
afterEach(() => {
  resetCategoryNamesForTests();
  localStorage.clear();
});

describe('fmtBase', () => {
  it.each([
    ['192.0.2.7:8080/', '80', 'http://192.0.2.7:8080'],
    ['192.0.2.7', '8080', 'http://192.0.2.7:8080'],
    ['HTTPS://tv.example//', '', 'HTTPS://tv.example'],
    ['http://tv.example/path', '81', 'http://tv.example/path:81'],
    ['http://tv.example:82/path', '81', 'http://tv.example:82/path'],
    ['', '80', ''],
  ])('%s with port %s', (host, port, want) => expect(fmtBase(host, port)).toBe(want));
});

describe('player API addresses', () => {
  const creds = { host: 'http://tv.example/', port: '', user: 'u s', pass: 'p&w' };
  it('names user, password, action, then the extra parameters in order', () => {
    expect(buildApiUrl(creds, 'get_vod_info', { vod_id: 42 })).toBe(
      'http://tv.example/player_api.php?username=u+s&password=p%26w&action=get_vod_info&vod_id=42',
    );
    expect(buildApiUrl(creds, '')).toBe('http://tv.example/player_api.php?username=u+s&password=p%26w');
  });

  it.each([
    ['http://m.example/list.m3u', 'user', '', false],
    ['http://m.example/list.m3u', '', '', true],
    ['nk-local://abc', 'x', 'y', true],
    ['nk-custom://abc', '', '', true],
    ['ftp://m.example/list.m3u', '', '', false],
    ['not an address', '', '', false],
  ])('isLikelyM3USource(%s, %j, %j) is %s', (host, user, pass, want) =>
    expect(isLikelyM3USource(host, user, pass)).toBe(want),
  );
});

describe('rows from Xtream answers', () => {
  it('live rows: category by the first named id, no chno for 0, no tvgId for an empty one', () => {
    const map = toCategoryMap([
      { category_id: 7, category_name: '' },
      { category_id: '9', category_name: ' Sport ' },
      { category_id: null, category_name: 'ignored' },
    ]);
    expect([...map]).toEqual([
      ['7', ''],
      ['9', 'Sport'],
    ]);
    const rows = toLiveChannelRows(
      [
        { stream_id: 1, name: 'Al-Jazeera (HD)', category_name: 'News', num: '0', epg_channel_id: '', tv_archive: '1' },
        { stream_id: '2', name: 'Match', category_ids: [7, 9], category_name: '', num: 5, epg_channel_id: 'm.tv' },
        { stream_id: 0, name: 'no id' },
        { stream_id: 3, name: '' },
        'not an object',
      ],
      map,
    );
    expect(rows).toEqual([
      { id: 1, name: 'Al-Jazeera (HD)', category: 'News', logo: null, norm: 'al jazeera hd news', tvArchive: 1, tvArchiveDuration: 0 },
      { id: 2, name: 'Match', category: 'Sport', logo: null, norm: 'match sport', tvArchive: 0, tvArchiveDuration: 0, tvgId: 'm.tv', chno: 5 },
    ]);
  });

  it('channel search keys are the whole text folded, however its words meet', () => {
    // [name, category]: what a step of the folding could carry across a space if it did.
    const cases: [string, string][] = [
      ['Al-Jazeera (HD)', 'News'],
      ['  two  spaces  ', '  around  '],
      ['trailing -', '- leading'],
      ["quote ' alone", '" quoted "'],
      ['ΟΔΟΣ', 'ΣΠΟΡ'],
      ['ΑΣ.Β', 'Σ'],
      ['Café crème', 'Télé'],
      ['e\u0301 mark', '\u0301starts with a mark'],
      ['الأخبار مسلسلات ٨ HD', 'أخبار'],
      ['tab\there', 'no\u00a0break'],
      ['ﻻ presentation', '①②'],
      ['İstanbul', 'ǅemal'],
      ['()', '[]'],
      ['Same', 'Same'],
      ['', ''],
    ];
    const rows = toLiveChannelRows(
      cases.map(([name, category], i) => ({ stream_id: i + 1, name: name || 'x', category_name: category })),
    );
    expect(rows.map((r) => r.norm)).toEqual(cases.map(([name, category]) => foldSearchText(`${name || 'x'} ${category.trim()}`)));
    // Twice over, so that the second round meets the words kept from the first, or not kept.
    for (const keep of [0, 3, undefined]) {
      const fold = wordFolding(keep);
      const texts = [...cases, ...cases].map(([name, category]) => `${name} ${category}`);
      expect(texts.map(fold), `keeping ${keep ?? 'the default number of'} words`).toEqual(texts.map(foldSearchText));
    }
  });

  it('film rows: rating fall-backs, base-strength name order, enrichment only with voteCount', () => {
    const rows = toVodRows(
      [
        { stream_id: 3, name: 'beta', rating: 0, rating_5based: 3.5 },
        { stream_id: 1, name: 'Alpha', category_id: 4, year: ' 1999 ' },
        { id: 2, title: 'alpha', voteCount: 12, plot: 'P', backdrop: 'https://i/t/p/w500/x.jpg', altNames: ['Zeta', '', 5] },
      ],
      new Map([['4', 'Drama']]),
    );
    expect(rows.map((r) => r.name.toLowerCase())).toEqual(['alpha', 'alpha', 'beta']);
    expect(rows[2].rating).toBe('3.5');
    const alpha = rows.find((r) => r.id === 1)!;
    expect([alpha.category, alpha.year, alpha.norm, 'voteCount' in alpha]).toEqual(['Drama', '1999', 'alpha drama 1999', false]);
    const enriched = rows.find((r) => r.id === 2)!;
    expect(enriched).toMatchObject({ plot: 'P', backdrop: 'https://i/t/p/w1280/x.jpg', altNames: ['Zeta'], voteCount: 12 });
    expect(enriched.norm).toBe('alpha zeta');
  });

  it('series rows: the first non-zero of last_modified, added and the release date', () => {
    const rows = toSeriesRows([
      { series_id: 1, name: 'A', last_modified: '0', added: '1700000000' },
      { series_id: 2, name: 'B', releaseDate: '2020-01-02' },
      { series_id: 3, name: 'C', voteCount: 1, seasonCount: 2 },
    ]);
    expect(rows.map((r) => r.added)).toEqual([1_700_000_000, Date.parse('2020-01-02') / 1000, 0]);
    expect(rows[2]).toMatchObject({ seasonCount: 2, lastEpisodeAt: null });
  });

  it('episodes group by season, a missing season under "1"', () => {
    expect(groupEpisodesBySeason([{ id: 1 }, { id: 2, season: 2 }, 'x'])).toEqual({ '1': [{ id: 1 }], '2': [{ id: 2, season: 2 }] });
    expect(groupEpisodesBySeason({ '1': { a: { id: 1 } }, '2': [{ id: 2 }, 3], '3': 'x' })).toEqual({
      '1': [{ id: 1 }],
      '2': [{ id: 2 }],
      '3': [],
    });
    expect(groupEpisodesBySeason(null)).toEqual({});
  });

  it('film details take movie_data, then info', () => {
    expect(parseVodInfo({ info: { a: 1 }, movie_data: { stream_url: 5, container_extension: null } })).toEqual({
      info: { a: 1 },
      movieData: { stream_url: '', container_extension: '' },
    });
    expect(parseVodInfo([1]).info).toEqual({});
  });
});

describe('category names', () => {
  it('the uncategorised key is the message; Arabic names only under Arabic', async () => {
    setArabicCategoryNames([{ name: 'News', nameAr: 'أخبار' }, { name: ' ', nameAr: 'x' }]);
    expect(JSON.parse(localStorage.getItem('nk_category_names_ar')!)).toEqual({ News: 'أخبار' });
    expect(categoryDisplayName('News')).toBe('News');
    await setLocale('fr');
    const fr = (await import('../../locales/fr.json')).default as unknown as Record<string, string>;
    expect(categoryDisplayName('__none__')).toBe(fr['list.uncategorized']);
    await setLocale('ar');
    expect(categoryDisplayName('News')).toBe('أخبار');
    expect(categoryDisplayName('Other')).toBe('Other');
    await setLocale('en');
  });
});
