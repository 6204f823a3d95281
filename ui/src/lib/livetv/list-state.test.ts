// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { FAVORITES_CAT } from './channels';
import { ChannelListState } from './list-state';

const row = (id: number, name: string, category = 'News'): LiveChannelRow => ({ id, name, category, logo: null, norm: name.toLowerCase() });
const ROWS = [row(1, 'Alpha News'), row(2, 'Beta Sport', 'Sport'), row(3, 'Alpine Sport', 'Sport'), row(4, 'Gamma News')];

function state(favourites = new Set<number>()) {
  const s = new ChannelListState({ favorites: () => favourites, recents: () => [], categoryAllowed: () => () => true });
  s.setChannels(ROWS);
  return s;
}
const ids = (s: ChannelListState) => s.visible.map((r) => r.id);

describe('the channel list state', () => {
  it('typing on searches what the last keystroke found and finds the same as a fresh search', () => {
    const s = state();
    s.refilter('al', 'default');
    expect(ids(s)).toEqual([1, 3]);
    s.refilter('alp', 'default', true);
    const typed = ids(s);
    s.refilter('', 'default');
    s.refilter('alp', 'default');
    expect([typed, ids(s)]).toEqual([[1, 3], [1, 3]]);
  });

  it.each<[string, (s: ChannelListState) => boolean, boolean]>([
    ['the first filter', (s) => s.refilter('', 'default').toTop, true],
    ['the same again (a favourite toggled)', (s) => (s.refilter('', 'default'), s.refilter('', 'default').toTop), false],
    ['a new search', (s) => (s.refilter('', 'default'), s.refilter('be', 'default', true).toTop), true],
    ['a new category', (s) => (s.refilter('', 'default'), (s.category = 'sport'), s.refilter('', 'default').toTop), true],
    ['another sort', (s) => (s.refilter('', 'default'), s.refilter('', 'az').toTop), false],
  ])('goes to the top of the list after %s: %s', (_what, act, want) => {
    expect(act(state())).toBe(want);
  });

  it.each<[string, number[], string, number | null]>([
    ['nothing tuned before', [2], '', null],
    ['the channel before, shown', [2, 4], '', 2],
    ['the channel before, filtered out', [2, 4], 'gam', null],
    ['the same channel twice keeps the one before it', [2, 4, 4], '', 2],
  ])('the recall key: %s', (_what, tunes, query, want) => {
    const s = state();
    for (const id of tunes) s.setCurrent(id);
    s.refilter(query, 'default');
    expect(s.recallTarget()).toBe(want);
  });

  it('tells which row stops being the current one, and nothing when the same is tuned again', () => {
    const s = state();
    expect([s.setCurrent(2), s.setCurrent(4), s.setCurrent(4)]).toEqual([null, 2, undefined]);
  });

  it('keeps the chip counts until told the favourites changed', () => {
    const favourites = new Set<number>();
    const s = state(favourites);
    expect(s.chipCounts().favorites).toBe(0);
    favourites.add(3);
    expect(s.chipCounts().favorites).toBe(0);
    s.countsChanged();
    expect(s.chipCounts().favorites).toBe(1);
    s.category = FAVORITES_CAT;
    s.refilter('', 'default');
    expect(ids(s)).toEqual([3]);
  });
});
