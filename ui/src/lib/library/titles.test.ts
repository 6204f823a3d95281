// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { categoryKey, type VodRow } from '../catalogue/index';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from './category-picker';
import { detailHref, similarTitles, sortTitles, titlesFor, toTitleSort } from './titles';

const row = (id: number, name: string, category: string, added: number): VodRow => ({
  id,
  name,
  category,
  added,
  logo: null,
  year: '',
  rating: '',
  duration: '',
  plot: '',
  norm: name.toLowerCase(),
});

const ALL = [
  row(1, 'Zeta', 'Action', 100),
  row(2, 'alpha', 'Drama', 300),
  row(3, 'Film 10', 'Action', 200),
  row(4, 'Film 9', 'Hidden', 200),
  row(5, 'بيت', 'Drama', 50),
  row(6, 'Beta', '', 0),
];
const ids = (rows: readonly { id: number }[]) => rows.map((r) => r.id);

describe('the titles a category shows', () => {
  const base = { all: ALL, favorites: new Set([6, 2, 99]), recents: [5, 99, 1], categoryAllowed: (k: string) => k !== 'Hidden' };
  it.each([
    ['all categories leave out the hidden ones', '', [1, 2, 3, 5, 6]],
    ['one category, even one hidden from the full list', 'Hidden', [4]],
    ['favourites, whatever their category', FAVORITES_CATEGORY, [2, 6]],
    ['recents in the order they were watched, unknown ids dropped', RECENTS_CATEGORY, [5, 1]],
    ['titles without a category are under the uncategorised key', categoryKey(''), [6]],
  ])('%s', (_what, category, want) => {
    expect(ids(titlesFor({ ...base, category }))).toEqual(want);
  });
});

describe('the order of the grid', () => {
  it.each([
    ['added: newest first, by name among the same second ("Film 9" before "Film 10")', 'added', '', [2, 4, 3, 1, 5, 6]],
    ['az: by name, ignoring case, numbers by value', 'az', '', [2, 6, 4, 3, 1, 5]],
    ['recents keep the order they were watched in', 'az', RECENTS_CATEGORY, [1, 2, 3, 4, 5, 6]],
  ] as const)('%s', (_what, sort, category, want) => {
    expect(ids(sortTitles(ALL, sort, category))).toEqual(want);
  });

  it('reads a stored order the menu does not offer as newest first', () => {
    expect([toTitleSort('az'), toTitleSort('added'), toTitleSort('default'), toTitleSort(null), toTitleSort('za')]).toEqual(['az', 'added', 'added', 'added', 'added']);
  });

  it('does not reorder the list it was given', () => {
    const copy = ALL.slice();
    sortTitles(ALL, 'az');
    expect(ALL).toEqual(copy);
  });
});

describe('more like this and the detail links', () => {
  it('offers the newest others of the same category, never the title itself', () => {
    expect(ids(similarTitles(ALL, ALL[0]))).toEqual([3]);
    expect(ids(similarTitles(ALL, ALL[1]))).toEqual([5]);
  });

  it('links films and series to their own pages', () => {
    expect(detailHref('movie', 7)).toBe('/movies/detail?id=7');
    expect(detailHref('series', 8, { episode: '31', autoplay: 1 })).toBe('/series/detail?id=8&episode=31&autoplay=1');
  });
});
