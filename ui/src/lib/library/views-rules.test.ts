import { describe, expect, it } from 'vitest';
import type { LiveChannelRow, SeriesRow, VodRow } from '../catalogue/index';
import {
  collectionHref,
  collectionTitles,
  favoriteCards,
  fitsMood,
  moodTitles,
  parseCollectionId,
  rankTitles,
  runtimeMinutes,
  watchlistCards,
  type MoodId,
} from './views-rules';

const film = (id: number, name: string, extra: Partial<VodRow> = {}): VodRow => ({
  id, name, logo: null, year: '', rating: '', duration: '', category: '', plot: '', added: 0, norm: '', ...extra,
});
const show = (id: number, name: string, extra: Partial<SeriesRow> = {}): SeriesRow => ({
  id, name, logo: null, year: '', rating: '', category: '', plot: '', added: 0, norm: '', ...extra,
});
const channel = (id: number, name: string): LiveChannelRow => ({ id, name, category: '', logo: null, norm: '' });
const names = (list: readonly { row: { name: string } }[] | readonly { name: string }[]) =>
  list.map((x) => ('row' in x ? x.row.name : x.name));

describe('the rankings', () => {
  const vod = [
    film(1, 'Old', { added: 100, rating: '6.0', voteCount: 10 }),
    film(2, 'Newest', { added: 900, rating: '8.1', voteCount: 5 }),
    film(3, 'Undated unrated', { added: 0, rating: '' }),
    film(4, 'Same score, more votes', { added: 500, rating: '8,1', voteCount: 400 }),
    film(5, 'Zero rating', { added: 300, rating: '0' }),
  ];
  const series = [show(10, 'Series mid', { added: 600, rating: '7' }), show(11, 'Alpha tie', { added: 900, rating: 'n/a' })];

  it.each([
    ['recent: newest first over both kinds, name among equal times, undated left out', 'recent', ['Alpha tie', 'Newest', 'Series mid', 'Same score, more votes', 'Zero rating', 'Old']],
    ['top rated: by score, then votes (a comma decimal counts), unrated left out', 'top-rated', ['Same score, more votes', 'Newest', 'Series mid', 'Old']],
  ] as const)('%s', (_what, ranking, want) => {
    expect(names(rankTitles({ vod, series }, ranking))).toEqual(want);
  });
});

describe('runtime of a catalogue duration', () => {
  it.each([
    ['01:25:00', 85],
    ['1:40', 100],
    ['85 min', 85],
    ['1h 30m', 90],
    ['95', 95],
    ['5400', 90],
    ['', 0],
    ['soon', 0],
    ['-3', 0],
  ])('%s is %s minutes', (text, want) => {
    expect(runtimeMinutes(text)).toBeCloseTo(want, 5);
  });
});

describe('which titles fit a mood', () => {
  const f = (extra: Partial<VodRow>) => ({ kind: 'movie' as const, row: film(1, 'x', extra) });
  const s = (extra: Partial<SeriesRow>) => ({ kind: 'series' as const, row: show(1, 'x', extra) });
  it.each<[string, MoodId, ReturnType<typeof f> | ReturnType<typeof s>, boolean]>([
    ['a comedy genre', 'laugh', f({ genres: ['Comedy', 'Romance'] }), true],
    ['a French comedy genre, accents folded', 'laugh', f({ genres: ['Comédie'] }), true],
    ['an Arabic comedy category', 'laugh', s({ category: 'مسلسلات كوميدية' }), true],
    ['genres as {name} objects and comma lists', 'thrill', f({ genres: [{ name: 'Drama, Thriller' }] }), true],
    ['a drama is no laugh', 'laugh', f({ genres: ['Drama'], category: 'Movies' }), false],
    ['a kids category is family', 'family', f({ category: 'Kids 4' }), true],
    ['an animation genre', 'animated', f({ genres: ['Animation'] }), true],
    ['a documentary category is a true story', 'trueStories', s({ category: 'Documentary 6' }), true],
    ['a film under 90 minutes is short', 'short', f({ duration: '01:25:00' }), true],
    ['a film of exactly 90 minutes is not', 'short', f({ duration: '90' }), false],
    ['a film without a known length is not short', 'short', f({ duration: '' }), false],
    ['a series is never a short film', 'short', s({}), false],
    ['an old Arabic-language film is a classic', 'arabicClassics', f({ language: 'ar', year: '1975' }), true],
    ['an old film of an Arabic films category is a classic', 'arabicClassics', f({ category: 'أفلام عربية 3', year: '1988' }), true],
    ['a recent Arabic film is not a classic', 'arabicClassics', f({ language: 'ar', year: '2015' }), false],
    ['an undated Arabic film is not a classic', 'arabicClassics', f({ language: 'ar' }), false],
    ['an old French film is not an Arabic classic', 'arabicClassics', f({ language: 'fr', year: '1970' }), false],
    ['a Turkish-language series', 'turkish', s({ language: 'tr' }), true],
    ['a Turkish series category', 'turkish', s({ category: 'Séries turques' }), true],
    ['the language code alone decides, not a word that contains it', 'turkish', s({ language: 'tra' }), false],
  ])('%s', (_what, mood, title, want) => {
    expect(fitsMood(mood, title)).toBe(want);
  });

  it("family follows the operator's kids categories when it names them, over the words", () => {
    const lists = { vod: [film(1, 'Youth', { category: 'Jeunesse 2' }), film(2, 'Kids word', { category: 'Kids 4' })], series: [] };
    try {
      expect(names(moodTitles('family', lists))).toEqual(['Kids word']);
      localStorage.setItem('nk_kids_categories', JSON.stringify(['Jeunesse 2']));
      expect(names(moodTitles('family', lists))).toEqual(['Youth']);
    } finally {
      localStorage.removeItem('nk_kids_categories');
    }
  });

  it('an id that names no mood shows nothing, even a prototype member', () => {
    const lists = { vod: [film(1, 'Comedy film', { genres: ['Comedy'] })], series: [] };
    expect(moodTitles('laugh', lists)).toHaveLength(1);
    for (const id of ['nope', 'constructor', '', null]) expect(moodTitles(id, lists)).toEqual([]);
  });
});

describe('collections', () => {
  const lists = {
    vod: [film(1, 'Film old', { category: 'Action', added: 1 }), film(2, 'Film new', { category: 'Action', added: 5 }), film(3, 'Other', { category: 'Drama' })],
    series: [show(4, 'Action show', { category: 'Action', added: 3 })],
  };
  it.each([
    ['a category of films only', 'vod:Action', ['Film new', 'Film old']],
    ['a category of series only', 'series:Action', ['Action show']],
    ['a bare name: the category in both kinds, newest first', 'Action', ['Film new', 'Action show', 'Film old']],
    ['an unknown category', 'vod:Nope', []],
    ['no id', '', []],
  ])('%s', (_what, id, want) => {
    expect(names(collectionTitles(parseCollectionId(id), lists))).toEqual(want);
  });

  it('a category name with separators survives the address', () => {
    const href = collectionHref('movie', 'Action & Co: 2?');
    expect(parseCollectionId(new URL(href, 'app://localhost').searchParams.get('id'))).toEqual({ kind: 'movie', category: 'Action & Co: 2?' });
  });
});

describe('the favourites and My list cards', () => {
  const meta = (name: string) => ({ name, logo: null });
  const ordered = { live: [101], vod: [3, 1, 77], series: [9] } as Record<string, number[]>;
  const metas: Record<string, string> = { 'vod:77': 'Gone film', 'series:9': 'Stored series' };
  const favs = (input: Parameters<typeof favoriteCards>[0]) =>
    favoriteCards(input, (k) => ordered[k] ?? [], (k, id) => (metas[`${k}:${id}`] ? meta(metas[`${k}:${id}`]) : null));

  it('channels, films, series, each in the profile order, from the catalogue rows', () => {
    const cards = favs({ live: [channel(101, 'Chan')], vod: [film(1, 'One'), film(3, 'Three')], series: [show(9, 'Nine')], kids: false });
    expect(cards.map((c) => `${c.kind}:${c.name}`)).toEqual(['live:Chan', 'vod:Three', 'vod:One', 'series:Nine']);
  });

  it.each([
    ['a loaded list without the title drops it (it left the package); a list not loaded keeps its stored name', { vod: [film(1, 'One')], series: [] as SeriesRow[], kids: false }, ['vod:One', 'series:Stored series']],
    ['before a list loads, a title shows from its stored name', { vod: [] as VodRow[], series: [] as SeriesRow[], kids: false }, ['vod:Gone film', 'series:Stored series']],
    ['a kids profile never sees a title its catalogue left out', { vod: [] as VodRow[], series: [] as SeriesRow[], kids: true }, []],
  ])('%s', (_what, input, want) => {
    const cards = favs({ live: [], ...input });
    expect(cards.filter((c) => c.kind !== 'live').map((c) => `${c.kind}:${c.name}`)).toEqual(want);
  });

  it('My list: the latest saved first across films and series', () => {
    const entries = {
      vod: { '1': { ts: 10, ...meta('a') }, '2': { ts: 30, ...meta('b') } },
      series: { '9': { ts: 20, ...meta('c') }, bogus: { ts: 99, ...meta('x') } },
    };
    const cards = watchlistCards({ live: [], vod: [film(1, 'One'), film(2, 'Two')], series: [show(9, 'Nine')], kids: false }, (k) => entries[k]);
    expect(cards.map((c) => c.name)).toEqual(['Two', 'Nine', 'One']);
  });
});
