import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SeriesRow, VodRow } from '../catalogue/index';

const net = vi.hoisted(() => ({
  entry: { _id: 'op', type: 'xtream', title: 'Operator', serverUrl: 'https://op.example' } as Record<string, unknown> | null,
  panel: true,
  creds: { host: 'https://op.example', port: '', user: 'app', pass: 'pt_secret&x=1', liveContainer: 'ts', playbackHost: '' },
}));

vi.mock('../operator/index', async (orig) => ({
  ...(await orig<typeof import('../operator/index')>()),
  PANEL_API_BASE: 'https://op.example/api/v1',
  endpoint: (key: string) => (key === 'people' ? '/people' : ''),
}));
vi.mock('../catalogue/index', async (orig) => ({
  ...(await orig<typeof import('../catalogue/index')>()),
  getActiveEntry: async () => net.entry,
  isPanelEntry: () => net.panel,
  loadCreds: async () => net.creds,
}));

import { lookupPerson, parsePerson, readPersonParams, titlesForIds, titlesWithCast } from './person';
import { PersonPage, realPersonDeps, type PersonPageDeps } from './person-page';
import type { Catalogue } from './search-results';

const film = (id: number, name: string, extra: Record<string, unknown> = {}): VodRow =>
  ({ id, name, logo: null, year: '', rating: '', duration: '', category: '', plot: '', added: 0, norm: '', ...extra }) as VodRow;
const show = (id: number, name: string, extra: Record<string, unknown> = {}): SeriesRow =>
  ({ id, name, logo: null, year: '', rating: '', category: '', plot: '', added: 0, norm: '', ...extra }) as SeriesRow;

describe('the person look-up', () => {
  it('asks the operator with the account and the id, every value encoded', async () => {
    const asked: string[] = [];
    const fetcher = (async (url: string) => {
      asked.push(url);
      return new Response(JSON.stringify({ data: { name: 'Ann', movies: [1] } }), { status: 200 });
    }) as never;
    await lookupPerson({ id: '', name: 'Ann & Co' }, { user: 'app', pass: 'pt_secret&x=1' }, fetcher);
    const url = new URL(asked[0]);
    expect(url.origin + url.pathname).toBe('https://op.example/api/v1/people');
    expect([...url.searchParams]).toEqual([
      ['username', 'app'],
      ['password', 'pt_secret&x=1'],
      ['id', 'Ann & Co'],
    ]);
  });

  it.each([
    ['404: nobody by that id', 404, '{}', null],
    ['an answer that is no person', 200, '{"data":[]}', null],
  ])('%s', async (_what, status, body, want) => {
    const fetcher = (async () => new Response(body, { status })) as never;
    expect(await lookupPerson({ id: '7', name: '' }, { user: 'u', pass: 'p' }, fetcher)).toBe(want);
  });

  it('a server failure is an error, not "nobody"', async () => {
    const fetcher = (async () => new Response('{}', { status: 503 })) as never;
    await expect(lookupPerson({ id: '7', name: '' }, { user: 'u', pass: 'p' }, fetcher)).rejects.toThrow();
  });

  it.each([
    ['the data member, ids as numbers, texts and {id}', { data: { name: ' Ann ', biography: 'Bio', photo: 'https://img/p.jpg', movies: [3, '4', { id: 5 }, 'x', 3], series: [9] } },
      { name: 'Ann', biography: 'Bio', photo: 'https://img/p.jpg', movieIds: [3, 4, 5], seriesIds: [9] }],
    ['a photo that is no web address is dropped', { name: 'Ann', photo: 'javascript:alert(1)' }, { name: 'Ann', biography: '', photo: null, movieIds: [], seriesIds: [] }],
  ])('%s', (_what, answer, want) => {
    expect(parsePerson(answer)).toEqual(want);
  });

  it('the page parameters lose control characters and are bounded', () => {
    const p = readPersonParams(`?id=12&name=${encodeURIComponent('Ann\u0000\nActor' + 'x'.repeat(500))}`);
    expect(p.id).toBe('12');
    expect(p.name.startsWith('AnnActor')).toBe(true);
    expect(p.name.length).toBeLessThanOrEqual(200);
  });
});

describe("the person's titles", () => {
  const vod = [film(1, 'One', { cast: 'Ann Actor, Bob' }), film(2, 'Two', { cast: ['Zoé Star'] }), film(3, 'Three')];
  const series = [show(9, 'Nine', { cast: [{ name: 'ann actor' }] })];

  it("the operator's ids in its order; titles the package lacks are left out", () => {
    const record = { name: 'Ann', biography: '', photo: null, movieIds: [3, 77, 1], seriesIds: [9, 8] };
    const got = titlesForIds(record, vod, series);
    expect([got.movies.map((r) => r.id), got.series.map((r) => r.id)]).toEqual([[3, 1], [9]]);
  });

  it.each([
    ['case aside', 'ANN ACTOR', [1], [9]],
    ['accents aside', 'Zoe Star', [2], []],
    ['a part of a name is not the person', 'Ann', [], []],
    ['no name finds nobody', '', [], []],
  ])('without an answer, the cast lists: %s', (_what, name, movies, shows) => {
    const got = titlesWithCast(name, vod, series);
    expect([got.movies.map((r) => r.id), got.series.map((r) => r.id)]).toEqual([movies, shows]);
  });
});

describe('the person page', () => {
  const MARKUP = '<img src=x onerror="window.__nkPersonXss=1">';
  const catalogue: Catalogue = { live: [], vod: [film(1, 'One'), film(2, MARKUP)], series: [show(9, 'Nine')] };

  function mount(): void {
    document.body.innerHTML = `
      <img id="person-photo" alt="" aria-hidden="true" />
      <h1 id="person-name" dir="auto">-</h1><p id="person-count"></p>
      <p id="person-bio" dir="auto" hidden></p>
      <p id="person-status" data-i18n="detail.loading">Loading…</p>
      <section id="person-movies-section" hidden><div id="person-movies"></div></section>
      <section id="person-series-section" hidden><div id="person-series"></div></section>`;
  }
  const deps = (over: Partial<PersonPageDeps>): PersonPageDeps => ({
    account: async () => ({ user: 'u', pass: 'p' }),
    lookup: async () => null,
    load: async (onRows) => onRows(catalogue, 'op'),
    ...over,
  });
  const $ = (id: string) => document.getElementById(id)!;
  const cards = (id: string) => Array.from($(id).querySelectorAll('a')).map((a) => a.dataset.id);

  beforeEach(() => {
    mount();
    net.panel = true;
  });

  it("the operator's answer: name, biography and photo as text, the package's titles, the count", async () => {
    const page = new PersonPage(`?id=p1&name=Q`, deps({
      lookup: async () => ({ name: MARKUP, biography: `${MARKUP} bio`, photo: 'https://img/p.jpg', movieIds: [2, 1, 55], seriesIds: [9] }),
    }));
    await page.load();
    expect($('person-name').textContent).toBe(MARKUP);
    expect($('person-name').children).toHaveLength(0);
    expect([$('person-bio').textContent, $('person-bio').hidden]).toEqual([`${MARKUP} bio`, false]);
    expect(($('person-photo') as HTMLImageElement).src).toBe('https://img/p.jpg');
    expect([cards('person-movies'), cards('person-series')]).toEqual([['2', '1'], ['9']]);
    expect([$('person-movies-section').hidden, $('person-series-section').hidden]).toEqual([false, false]);
    expect($('person-count').textContent).toBe('3 titles in your package');
    expect((window as { __nkPersonXss?: number }).__nkPersonXss).toBeUndefined();
    expect($('person-status').hasAttribute('data-i18n')).toBe(false);
  });

  it.each([
    ['a name the package has nothing for', '?name=Nobody', 'person.empty', 'Nobody', '0 titles in your package'],
    ['no name and an operator that knows nobody', '?id=42', 'person.error', '-', '0 titles in your package'],
  ])('%s: the status says so, without its translation mark', async (_what, search, key, name, count) => {
    await new PersonPage(search, deps({})).load();
    const status = $('person-status');
    expect(status.hasAttribute('data-i18n')).toBe(false);
    expect(status.textContent).toBe((await import('../i18n/index')).t(key));
    expect([$('person-name').textContent, $('person-count').textContent]).toEqual([name, count]);
    expect($('person-movies-section').hidden).toBe(true);
  });

  it('a failed look-up falls back on the name and the cast lists', async () => {
    const withCast: Catalogue = { live: [], vod: [film(1, 'One', { cast: 'Ann Actor' })], series: [] };
    await new PersonPage('?id=p1&name=Ann%20Actor', deps({
      lookup: async () => { throw new Error('people 503'); },
      load: async (onRows) => onRows(withCast, 'op'),
    })).load();
    expect([$('person-name').textContent, cards('person-movies')]).toEqual(['Ann Actor', ['1']]);
  });

  it("another provider's account is never sent to the operator", async () => {
    net.panel = false;
    expect(await realPersonDeps.account()).toBeNull();
    net.panel = true;
    expect(await realPersonDeps.account()).toEqual({ user: 'app', pass: 'pt_secret&x=1' });
  });
});
