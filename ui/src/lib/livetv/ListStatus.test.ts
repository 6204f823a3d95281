import { afterEach, describe, expect, it } from 'vitest';
import { FAVORITES_CAT, RECENTS_CAT } from './channels';
import ListStatusView from './ListStatus.svelte';
import { letGo, show } from '../../test/views';
import { listStatus, type StatusView } from './screen-view';

const t = (key: string, params?: Record<string, string | number>) => (params ? `${key} ${JSON.stringify(params)}` : key);
const plural = (key: string, count: number, params?: Record<string, string | number>) => `${key}#${count}${params ? ` ${JSON.stringify(params)}` : ''}`;

describe('the list status line', () => {
  const f = (over: Partial<Parameters<typeof listStatus>[0]>) => ({ shown: 3, all: 10, query: '', searching: false, category: '', ...over });
  it.each<[string, Partial<Parameters<typeof listStatus>[0]>, StatusView]>([
    ['a list as it is: nothing to say', {}, { kind: 'none' }],
    ['a search: how many it shows of all', { query: 'ne', searching: true }, { kind: 'text', text: 'livetv.channelsShown#10 {"shown":3}' }],
    ['a search that finds nothing in all channels: clear it', { shown: 0, query: ' zz ', searching: true }, { kind: 'no-match', text: 'livetv.noMatch {"query":"zz"}', clear: 'search.clear', allCategories: null }],
    ['the same in a category: search them all too', { shown: 0, query: 'zz', searching: true, category: 'news' }, { kind: 'no-match', text: 'livetv.noMatch {"query":"zz"}', clear: 'search.clear', allCategories: 'livetv.searchAllCategories' }],
    ['no favourites yet', { shown: 0, category: FAVORITES_CAT }, { kind: 'text', text: 'livetv.favoritesEmpty' }],
    ['nothing watched yet', { shown: 0, category: RECENTS_CAT }, { kind: 'text', text: 'livetv.recentsEmpty' }],
    ['an empty list', { shown: 0, all: 0 }, { kind: 'text', text: 'livetv.channelCount#0' }],
  ])('%s', (_what, over, want) => {
    expect(listStatus(f(over), t, plural)).toEqual(want);
  });

  afterEach(letGo);

  it('offers what a search that found nothing can do, and changes in place', () => {
    const log: string[] = [];
    const { view: shown, box: line } = show(ListStatusView, {
      view: listStatus(f({ shown: 0, query: '<b>x</b>', searching: true, category: 'news' }), t, plural),
      clearSearch: () => void log.push('clear'),
      allCategories: () => void log.push('all'),
    });
    const buttons = Array.from(line.querySelectorAll('button'));
    expect([line.querySelector('span')!.textContent, line.querySelectorAll('b').length, buttons.map((b) => b.textContent)]).toEqual([
      'livetv.noMatch {"query":"<b>x</b>"}',
      0,
      ['search.clear', 'livetv.searchAllCategories'],
    ]);
    buttons.forEach((b) => b.click());
    shown.set({ view: { kind: 'text', text: 'Loading channels' } });
    expect([log, line.textContent?.trim(), line.querySelectorAll('button').length]).toEqual([['clear', 'all'], 'Loading channels', 0]);
  });
});
