import { beforeEach, describe, expect, it } from 'vitest';
import { foldSearchText } from '../base/index';
import { replaceAllPrefs, setCategoryHidden } from '../operator/index';
import { bestMatches, queryTokens, searchCatalogue } from './search-results';

const row = (id: number, name: string, category = 'Films') => ({ id, name, category, norm: foldSearchText(name), logo: null, year: '', rating: '', duration: '', plot: '', added: 0 });

describe('search across the catalogue', () => {
  beforeEach(async () => {
    await replaceAllPrefs({});
  });

  it('folds the query as the rows were folded (case, accents)', () => {
    expect(queryTokens('  Élan  VITAL ')).toEqual(['elan', 'vital']);
  });

  it('ranks a title that starts with the query above one that holds it later, list order among equals', () => {
    const rows = [row(1, 'The Matrix'), row(2, 'Matrix Reloaded'), row(3, 'Matrix'), row(4, 'Heat')];
    expect(bestMatches(rows, queryTokens('matrix')).map((r) => r.id)).toEqual([2, 3, 1]);
  });

  it('needs every word of the query', () => {
    const rows = [row(1, 'Night of the Hunter'), row(2, 'Night Moves')];
    expect(bestMatches(rows, queryTokens('night hunter')).map((r) => r.id)).toEqual([1]);
  });

  it('finds channels, films and series, leaving out the categories the user hid', () => {
    setCategoryHidden('pl-s', 'vod', 'Adult', true);
    const cat = {
      live: [row(10, 'Sport One', 'Sport')],
      vod: [row(20, 'Sport Story', 'Adult'), row(21, 'Sporting Life')],
      series: [row(30, 'Sportsmen')],
    };
    const r = searchCatalogue(cat as never, 'sport', 'pl-s');
    expect([r.live, r.vod, r.series].map((l) => l.map((x) => x.id))).toEqual([[10], [21], [30]]);
  });

  it('answers nothing for an empty query', () => {
    expect(searchCatalogue({ live: [row(1, 'a')], vod: [], series: [] } as never, '   ').live).toEqual([]);
  });
});
