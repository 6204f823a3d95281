import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { buildNameIndex } from './names';

const overrides = new Map<string, string>();
const rows: LiveChannelRow[] = [
  { id: 1, name: 'Known One', category: 'News', logo: null, tvgId: 'known.tv', norm: '' },
  { id: 2, name: 'Film Max HD', category: 'Movies', logo: null, norm: '' },
  { id: 3, name: '<img src=x onerror="window.__mapPwned=1">', category: 'Kids', logo: 'javascript:alert(1)', norm: '' },
];
vi.mock('../catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../catalogue/playlists')>()),
 
  getActiveEntry: async () => ({ _id: 'pl', type: 'xtream', title: 'T' }),
  entryToCreds: () => ({ host: 'http://p.example', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' }),
}));
vi.mock('../catalogue/cache', () => ({ hydrate: async () => {}, getCached: () => ({ data: rows }) }));
vi.mock('../operator/prefs', () => {
  const set = (pl: string, id: number, tvg: string) => {
    if (tvg) overrides.set(`${pl}:${id}`, tvg);
    else overrides.delete(`${pl}:${id}`);
    document.dispatchEvent(new CustomEvent('nk:channel-epg-changed', { detail: { playlistId: pl, channelId: id } }));
  };
  return {
    channelEpgId: (pl: string, id: number) => overrides.get(`${pl}:${id}`) ?? '',
    setChannelEpgId: vi.fn(set),
    clearChannelEpgId: vi.fn((pl: string, id: number) => set(pl, id, '')),
  };
});
const names = new Map([['known.tv', 'Known One'], ['film.max', 'Film Max'], ['kids.tv', 'Kids Channel']]);
vi.mock('./data', () => ({
  getEpgData: () => ({
    programmes: new Map([['known.tv', [{}]], ['film.max', [{}, {}]], ['kids.tv', [{}]]]),
    channelNames: names,
    nameIndex: buildNameIndex(names),
    fetchedAt: 1,
    offsetMin: 0,
    offsetIsAuto: true,
  }),
}));
const prefs = await import('../operator/prefs');
const { initMappingDialogs } = await import('./mapping');

const PAGE = `
  <button id="epg-map-open"></button>
  <dialog id="epg-map-dialog"><button id="epg-map-close"></button><input id="epg-map-search">
    <div id="epg-map-filter"><button data-filter="all"></button><button data-filter="unmapped"></button>
      <button data-filter="auto"></button><button data-filter="overridden"></button></div>
    <div id="epg-map-list"></div><p id="epg-map-status"></p></dialog>
  <dialog id="epg-pick-dialog"><button id="epg-pick-close"></button><input id="epg-pick-search"><p id="epg-pick-current"></p>
    <button id="epg-pick-clear"></button><div id="epg-pick-list"></div><p id="epg-pick-status"></p></dialog>`;

const frame = () => new Promise((r) => setTimeout(r, 40));
const listed = () =>
  [...document.querySelectorAll<HTMLElement>('#epg-map-list [data-channel-id]')].map((r) => [
    r.dataset.channelId,
    r.querySelector('.epg-map-chip')!.textContent,
  ]);

let stop: () => void;
beforeEach(async () => {
  overrides.clear();
  document.body.innerHTML = PAGE;
  stop = initMappingDialogs();
  document.getElementById('epg-map-open')!.click();
  await frame();
});
afterEach(() => stop());

describe('channel mapping dialogs', () => {
  it('lists every channel with how it is matched, names as text', () => {
    expect(listed()).toEqual([
      ['1', 'Automatic'],
      ['2', 'Automatic (by name)'],
      ['3', 'No guide'],
    ]);
    expect(document.querySelectorAll('#epg-map-list img')).toHaveLength(0);
    expect(document.querySelector('[data-channel-id="3"] .epg-map-row__name')!.textContent).toBe(rows[2].name);
    expect(document.querySelector('[data-channel-id="2"] .epg-map-row__byname')!.textContent).toBe(' ↪ film.max');
  });

  it('filters by match state', () => {
    const pick = (f: string) => {
      document.querySelector<HTMLElement>(`[data-filter="${f}"]`)!.click();
      return listed().map(([id]) => id);
    };
    expect(pick('overridden')).toEqual(['2']);
    expect(pick('auto')).toEqual(['1']);
    expect(pick('unmapped')).toEqual(['3']);
  });

  it('a choice in the picker is stored as the override and marks the row', async () => {
    document.querySelector<HTMLElement>('[data-channel-id="3"]')!.click();
    const search = document.getElementById('epg-pick-search') as HTMLInputElement;
    expect(search.value).toBe(rows[2].name);
    expect((document.getElementById('epg-pick-clear') as HTMLButtonElement).disabled).toBe(true);
    search.value = 'kids';
    search.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 120));
    const choices = [...document.querySelectorAll<HTMLElement>('#epg-pick-list [data-tvg-id]')].map((b) => b.dataset.tvgId);
    expect(choices).toEqual(['kids.tv']);
    document.querySelector<HTMLElement>('#epg-pick-list [data-tvg-id="kids.tv"]')!.click();
    expect(prefs.setChannelEpgId).toHaveBeenCalledWith('pl', 3, 'kids.tv');
    const row = document.querySelector<HTMLElement>('[data-channel-id="3"]')!;
    expect(row.dataset.justChanged).toBe('true');
    expect(row.querySelector('.epg-map-row__override')!.textContent).toBe(' ↪ kids.tv');

    row.click();
    expect((document.getElementById('epg-pick-clear') as HTMLButtonElement).disabled).toBe(false);
    document.getElementById('epg-pick-clear')!.click();
    expect(prefs.clearChannelEpgId).toHaveBeenCalledWith('pl', 3);
    expect(overrides.size).toBe(0);
  });
});
