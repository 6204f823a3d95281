import { describe, expect, it } from 'vitest';
import type { LiveChannelRow, SeriesRow, VodRow } from '../catalogue/index';
import { kidsFilter } from '../operator/index';
import { buildHubRows, greetingKey, hubTiles, pickHero, ratingOf, type HubInput, type ProgressItem } from './hub-rows';

const film = (id: number, name: string, o: Partial<VodRow> = {}): VodRow => ({
  id,
  name,
  logo: null,
  year: '2020',
  rating: '',
  duration: '',
  category: 'Drama',
  plot: '',
  added: id,
  norm: name.toLowerCase(),
  ...o,
});
const show = (id: number, name: string, o: Partial<SeriesRow> = {}): SeriesRow => ({
  id,
  name,
  logo: null,
  year: '2021',
  rating: '',
  category: 'Drama',
  plot: '',
  added: id,
  norm: name.toLowerCase(),
  ...o,
});
const channel = (id: number, name: string, category = 'News'): LiveChannelRow => ({ id, name, category, logo: null, norm: name.toLowerCase() });

const vodProgress = (id: number, position: number, duration: number, updatedAt: number, completed = false): ProgressItem => ({
  kind: 'vod',
  id: String(id),
  position,
  duration,
  updatedAt,
  completed,
});
const episodeProgress = (id: string, seriesId: number, position: number, duration: number, updatedAt: number, completed = false): ProgressItem => ({
  kind: 'episode',
  id,
  seriesId,
  season: 1,
  episodeNum: Number(id.slice(-1)),
  position,
  duration,
  updatedAt,
  completed,
});

// A small catalogue: two kids titles among grown-up ones, a hidden category, rated titles.
const VOD = [
  film(1, 'Old drama', { added: 100, rating: '6.1' }),
  film(2, 'New drama', { added: 500, rating: '8.0', voteCount: 10 }),
  film(3, 'Cartoon film', { added: 300, category: 'Kids', ageRating: 'G', rating: '8.0', voteCount: 900 }),
  film(4, 'Hidden thriller', { added: 900, category: 'Thriller', rating: '9.5' }),
  film(5, 'Teen kids film', { added: 200, category: 'Kids', ageRating: 'PG-13' }),
];
const SERIES = [show(10, 'Drama show', { added: 400, rating: '7.0' }), show(11, 'Kids show', { added: 50, category: 'Kids', ageRating: 'TV-Y' })];
const LIVE = [channel(20, 'News 24'), channel(21, 'Kids TV', 'Kids')];

const base = (o: Partial<HubInput> = {}): HubInput => ({
  live: LIVE,
  vod: VOD,
  series: SERIES,
  progress: [],
  favorites: { live: [], vod: [], series: [] },
  watchlist: { vod: {}, series: {} },
  categoryAllowed: { vod: (k) => k !== 'Thriller' },
  ...o,
});

const KIDS = kidsFilter(true, null);
const row = (input: HubInput, id: string) => buildHubRows(input).find((r) => r.id === id);
const shown = (input: HubInput, id: string) => row(input, id)?.cards.map((c) => `${c.kind}:${c.id}`) ?? null;

describe('the rows of the home page', () => {
  it.each<[string, Partial<HubInput>, string, string[] | null]>([
    [
      'continue watching: newest first, finished titles, false starts and near-ends left out',
      {
        progress: [
          vodProgress(1, 600, 6000, 10),
          vodProgress(2, 900, 6000, 30),
          vodProgress(3, 6000, 6000, 40, true),
          vodProgress(4, 5, 6000, 50),
          vodProgress(5, 5800, 6000, 60),
        ],
      },
      'continue',
      ['movie:2', 'movie:1'],
    ],
    [
      'continue watching: a series once, by its episode watched last, among the films',
      {
        progress: [
          episodeProgress('e1', 10, 300, 1200, 10),
          vodProgress(1, 600, 6000, 20),
          episodeProgress('e2', 10, 400, 1200, 30),
        ],
      },
      'continue',
      ['series:10', 'movie:1'],
    ],
    ['continue watching: a title gone from the catalogue is left out', { progress: [vodProgress(99, 600, 6000, 10)] }, 'continue', null],
    ['continue watching: nothing left part-way hides the row', { progress: [vodProgress(1, 6000, 6000, 10, true)] }, 'continue', null],
    [
      'favourite channels keep the viewer\'s order; unknown ids dropped',
      { favorites: { live: [21, 77, 20], vod: [], series: [] } },
      'fav-live',
      ['live:21', 'live:20'],
    ],
    ['favourite films, even from a hidden category', { favorites: { live: [], vod: [4, 1], series: [] } }, 'fav-vod', ['movie:4', 'movie:1']],
    [
      'My list: the title added last first',
      { watchlist: { vod: { '1': { ts: 5, name: '', logo: null }, '2': { ts: 9, name: '', logo: null } }, series: {} } },
      'watch-vod',
      ['movie:2', 'movie:1'],
    ],
    ['new films: newest first, hidden categories left out', {}, 'new-vod', ['movie:2', 'movie:3', 'movie:5', 'movie:1']],
    ['new series: newest first', {}, 'new-series', ['series:10', 'series:11']],
    [
      'top rated: by score, more votes first among equals, unrated and hidden left out',
      {},
      'top-rated',
      ['movie:3', 'movie:2', 'series:10', 'movie:1'],
    ],
    [
      'arrived requests: titles the operator says arrived, once each, unknown and other notices left out',
      {
        notifications: [
          { id: 'a', type: 'REQUEST_AVAILABLE', title: 'x', data: { streamId: 10 } },
          { id: 'b', type: 'REQUEST_REPLY', title: 'x', data: { streamId: 1 } },
          { id: 'c', type: 'REQUEST_AVAILABLE', title: 'x', data: { streamId: 404 } },
          { id: 'd', type: 'REQUEST_AVAILABLE', title: 'x', data: { streamId: '2' } },
          { id: 'e', type: 'REQUEST_AVAILABLE', title: 'x', data: { streamId: 10 } },
          { id: 'f', type: 'REQUEST_AVAILABLE', title: 'x' },
        ],
      },
      'arrived',
      ['series:10', 'movie:2'],
    ],
  ])('%s', (_what, input, id, want) => {
    expect(shown(base(input), id)).toEqual(want);
  });

  it('rows come in the page order, the empty ones left out', () => {
    const rows = buildHubRows(base({ favorites: { live: [], vod: [], series: [10] }, progress: [vodProgress(1, 600, 6000, 1)] }));
    expect(rows.map((r) => r.id)).toEqual(['continue', 'fav-series', 'new-vod', 'new-series', 'top-rated']);
    expect(buildHubRows(base({ live: [], vod: [], series: [] }))).toEqual([]);
  });

  it('each row is cut to the limit and its "view all" leads to the full page', () => {
    const many = Array.from({ length: 30 }, (_, i) => film(100 + i, `F${i}`));
    const rows = buildHubRows(base({ vod: many, series: [], limit: 7 }));
    expect(rows.find((r) => r.id === 'new-vod')?.cards).toHaveLength(7);
    expect(Object.fromEntries(buildHubRows(base({ favorites: { live: [20], vod: [], series: [] }, watchlist: { vod: { '1': { ts: 1, name: '', logo: null } }, series: {} } })).map((r) => [r.id, r.viewAll]))).toEqual({
      'fav-live': '/favorites',
      'watch-vod': '/watchlist',
      'new-vod': '/recently-added',
      'new-series': '/recently-added',
      'top-rated': '/top-rated',
    });
  });

  it('cards open their pages; a title left part-way resumes, an episode opens on itself', () => {
    const input = base({ progress: [vodProgress(2, 1500, 6000, 2), episodeProgress('e3', 10, 300, 1200, 1)], favorites: { live: [20], vod: [], series: [] } });
    const cont = row(input, 'continue')!.cards;
    expect(cont.map((c) => c.href)).toEqual(['/movies/detail?id=2&autoplay=1', '/series/detail?id=10&episode=e3&autoplay=1']);
    expect(cont.map((c) => [c.fraction, c.remainingS])).toEqual([
      [0.25, 4500],
      [0.25, 900],
    ]);
    expect(cont[1].episode).toEqual({ season: 1, number: 3 });
    expect(row(input, 'fav-live')!.cards[0].href).toBe('/livetv?channel=20');
    expect(row(input, 'new-series')!.cards[0].href).toBe('/series/detail?id=10');
  });
});

describe('a kids profile', () => {
  const everything = base({
    kids: KIDS,
    progress: [vodProgress(1, 600, 6000, 9), vodProgress(3, 600, 6000, 1), episodeProgress('e1', 10, 300, 1200, 5)],
    favorites: { live: [20, 21], vod: [1, 3, 5], series: [10, 11] },
    watchlist: { vod: { '2': { ts: 1, name: '', logo: null }, '3': { ts: 2, name: '', logo: null } }, series: {} },
    notifications: [
      { id: 'a', type: 'REQUEST_AVAILABLE', title: 'x', data: { streamId: 2 } },
      { id: 'b', type: 'REQUEST_AVAILABLE', title: 'x', data: { streamId: 11 } },
    ],
  });

  it.each([
    ['continue', ['movie:3']],
    ['arrived', ['series:11']],
    ['fav-live', ['live:21']],
    ['fav-vod', ['movie:3']],
    ['fav-series', ['series:11']],
    ['watch-vod', ['movie:3']],
    ['new-vod', ['movie:3']],
    ['new-series', ['series:11']],
    ['top-rated', ['movie:3']],
  ])('%s holds only what the kids rule lets through', (id, want) => {
    expect(shown(everything, id)).toEqual(want);
  });

  it('the hero and the tiles see the same', () => {
    expect(pickHero(everything)?.card.id).toBe(3);
    expect(pickHero(base({ kids: KIDS, progress: [vodProgress(1, 600, 6000, 9)] }))?.card).toMatchObject({ kind: 'movie', id: 3 });
    expect(hubTiles(everything).map((t) => t.count)).toEqual([1, 1, 1]);
  });
});

describe('the hero', () => {
  it.each<[string, Partial<HubInput>, { mode: string; id: number; href: string } | null]>([
    ['the title left part-way last', { progress: [vodProgress(1, 600, 6000, 9), episodeProgress('e2', 10, 300, 1200, 10)] }, { mode: 'resume', id: 10, href: '/series/detail?id=10&episode=e2&autoplay=1' }],
    ['else the newest film with a wide picture', { vod: [...VOD, film(6, 'Backdrop film', { added: 50, backdrop: 'https://img/b.jpg' })] }, { mode: 'featured', id: 6, href: '/movies/detail?id=6&autoplay=1' }],
    ['else the newest with a poster', { vod: [...VOD, film(7, 'Poster film', { added: 60, logo: 'https://img/p.jpg' })] }, { mode: 'featured', id: 7, href: '/movies/detail?id=7&autoplay=1' }],
    ['else the newest the viewer\'s categories let through', {}, { mode: 'featured', id: 2, href: '/movies/detail?id=2&autoplay=1' }],
    ['a finished title is not resumed', { progress: [vodProgress(1, 6000, 6000, 9, true)] }, { mode: 'featured', id: 2, href: '/movies/detail?id=2&autoplay=1' }],
    ['nothing without films', { vod: [], series: [] }, null],
  ])('%s', (_what, input, want) => {
    const hero = pickHero(base(input));
    expect(hero ? { mode: hero.mode, id: hero.card.id, href: hero.card.href } : null).toEqual(want);
  });

  it('the picture is the backdrop, else the poster; the facts skip what is missing', () => {
    const hero = pickHero(base({ vod: [film(1, 'A', { logo: 'https://p', backdrop: 'https://b', rating: '7.5', duration: '01:40:00' })] }))!;
    expect([hero.art, hero.meta]).toEqual(['https://b', ['2020', '★ 7.5', '01:40:00']]);
    expect(pickHero(base({ vod: [film(1, 'A', { logo: 'https://p', year: '' })] }))!).toMatchObject({ art: 'https://p', meta: [] });
  });
});

describe('the tiles and the greeting', () => {
  it('tiles count what the viewer sees and name the channel watched last that still exists', () => {
    const tiles = hubTiles(base({ recentLive: [{ id: 99, name: 'Gone', logo: null, ts: 3 }, { id: 20, name: 'stored', logo: null, ts: 2 }] }));
    expect(tiles).toEqual([
      { kind: 'live', href: '/livetv', count: 2, lastWatched: 'News 24' },
      { kind: 'vod', href: '/library', count: 5 },
      { kind: 'series', href: '/library/series', count: 2 },
    ]);
    expect(hubTiles(base({ live: [], series: [] })).map((t) => t.kind)).toEqual(['vod']);
  });

  it.each([
    [0, 'night'],
    [4, 'night'],
    [5, 'morning'],
    [11, 'morning'],
    [12, 'afternoon'],
    [17, 'afternoon'],
    [18, 'evening'],
    [21, 'evening'],
    [22, 'night'],
  ])('%i h greets with %s', (hour, part) => {
    expect(greetingKey(hour)).toBe(`hub.greeting.${part}`);
  });

  it.each([
    ['8.5', 8.5],
    ['7,2', 7.2],
    ['0', null],
    ['', null],
    ['n/a', null],
  ])('rating %j reads as %j', (rating, want) => {
    expect(ratingOf({ rating })).toBe(want);
  });
});
