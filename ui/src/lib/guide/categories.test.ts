import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { hiddenCategories, setCategoryHidden, setCategoryMode, setEpgSyncWithLive } from '../operator/index';
import { channelsOfChoice, createGuideCategoryPicker, type CategoryChoice } from './categories';
import type { CategoryPicker } from '../library/index';
import { stubModalDialogs } from '../../test/modal-dialogs';

const PL = 'pl-guide-cats';

/** The guide's dialog as its page document carries it, with the follow-live-TV checkbox. */
function mountDialog(): void {
  const id = (n: string) => `epg-category-picker-${n}`;
  document.body.innerHTML = `
    <button id="${id('trigger')}"></button>
    <dialog id="${id('dialog')}">
      <button id="${id('close')}"></button>
      <input type="search" id="${id('search')}" />
      <label id="${id('sync')}"><input type="checkbox" id="${id('sync-input')}" checked /></label>
      <button id="${id('mode-hide')}" data-mode="hide"></button>
      <button id="${id('mode-select')}" data-mode="select"></button>
      <div id="${id('list')}"></div>
      <p id="${id('list-status')}"></p>
    </dialog>`;
}

const row = (id: number, category: string): LiveChannelRow => ({ id, name: `C${id}`, category, logo: null, norm: '' });
const channels = [row(1, 'Sport'), row(2, 'News'), row(3, 'Sport'), row(4, ''), row(5, 'Kids')];

const $ = (n: string) => document.getElementById(`epg-category-picker-${n}`) as HTMLElement;
const rowOf = (key: string) =>
  Array.from($('list').querySelectorAll<HTMLElement>('.nk-category-picker__row')).find((r) => r.dataset.category === key)!;
const open = () => $('trigger').click();

let pickers: CategoryPicker[] = [];
const create = () => {
  const p = createGuideCategoryPicker(() => PL, () => channels);
  pickers.push(p);
  return p;
};
let events: unknown[] = [];
const record = (e: Event) => void events.push((e as CustomEvent).detail);

beforeEach(() => {
  stubModalDialogs();
  localStorage.clear();
  mountDialog();
  events = [];
  document.addEventListener('nk:epg-cat-changed', record);
  setEpgSyncWithLive(PL, true);
  for (const kind of ['live', 'epg'] as const) {
    setCategoryMode(PL, kind, 'hide');
    for (const key of hiddenCategories(PL, kind)) setCategoryHidden(PL, kind, key, false);
  }
});
afterEach(() => {
  for (const p of pickers.splice(0)) p.destroy();
  document.removeEventListener('nk:epg-cat-changed', record);
});

describe('the guide category picker', () => {
  it('keeps the pick under the active profile\'s key; another profile starts from its own', () => {
    const main = create();
    open();
    rowOf('News').querySelector('button')!.click();
    expect(events).toEqual(['News']);
    expect(localStorage.getItem('nk_epg_active_cat')).toBe('News');
    expect(create().getActiveCat()).toBe('News');

    localStorage.setItem('nk_active_profile', 'kid1');
    const other = create();
    expect(other.getActiveCat()).toBe('');
    other.setActiveCat('__favorites__');
    expect(localStorage.getItem('nk_epg_active_cat__p_kid1')).toBe('__favorites__');
    expect(localStorage.getItem('nk_epg_active_cat')).toBe('News');
    expect(main.getActiveCat()).toBe('News');
    // The live screen's own choice is a key of its own.
    expect(localStorage.getItem('nk_active_cat')).toBeNull();
  });

  it('starts from all channels over the map of choices per playlist that earlier builds kept', () => {
    localStorage.setItem('nk_epg_active_cat', JSON.stringify({ [PL]: 'News' }));
    expect(create().getActiveCat()).toBe('');
    expect(localStorage.getItem('nk_epg_active_cat')).toBeNull();
    expect(events).toEqual([]);
    localStorage.setItem('nk_epg_active_cat', '{VIP} Sport');
    expect(create().getActiveCat()).toBe('{VIP} Sport');
  });

  it('follows the live screen\'s hidden categories while synced, and its own once unticked', () => {
    const picker = create();
    open();
    expect(($('sync-input') as HTMLInputElement).checked).toBe(true);
    rowOf('News').querySelector('input')!.click();
    expect(hiddenCategories(PL, 'live').has('News')).toBe(true);
    expect(hiddenCategories(PL, 'epg').has('News')).toBe(false);
    expect(picker.categoryPassesFilter('News')).toBe(false);

    const sync = $('sync-input') as HTMLInputElement;
    sync.checked = false;
    sync.dispatchEvent(new Event('change'));
    expect(picker.categoryPassesFilter('News')).toBe(true);
    // The open dialog now shows and edits the guide's own choices.
    expect(rowOf('News').querySelector('input')!.checked).toBe(true);
    rowOf('Kids').querySelector('input')!.click();
    expect(hiddenCategories(PL, 'epg').has('Kids')).toBe(true);
    expect(hiddenCategories(PL, 'live').has('Kids')).toBe(false);
    expect(picker.categoryPassesFilter('Kids')).toBe(false);
    setCategoryHidden(PL, 'live', 'News', false);
  });
});

describe('the channels a choice keeps', () => {
  const choice = (active: string, over: Partial<CategoryChoice> = {}): CategoryChoice => ({
    active,
    favorites: new Set([5, 2, 99]),
    recents: [3, 99, 1],
    passes: (key) => key !== 'Kids',
    ...over,
  });
  it.each([
    ['all, through the hidden filter', choice(''), [1, 2, 3, 4]],
    ['all, nothing hidden', choice('', { passes: () => true }), [1, 2, 3, 4, 5]],
    ['one category', choice('Sport'), [1, 3]],
    ['a hidden category picked outright', choice('Kids'), [5]],
    ['the uncategorised', choice('__none__'), [4]],
    ['the favourites, in list order', choice('__favorites__'), [2, 5]],
    ['the recents, newest first', choice('__recents__'), [3, 1]],
    ['a category this playlist lacks', choice('Cinema'), []],
  ])('%s', (_name, c, ids) => {
    expect(channelsOfChoice(channels, c).map((r) => r.id)).toEqual(ids);
  });
});
