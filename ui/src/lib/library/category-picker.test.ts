import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { allowedCategories, hiddenCategories, setAllowedCategories, setCategoryMode, setCategorySort } from '../operator/index';
import { createCategoryPicker, type CategoryPicker } from './category-picker';
import { stubModalDialogs } from '../../test/modal-dialogs';

const PL = 'pl-cats';
const MARKUP = '<img src=x onerror="window.__nkCatXss=1">';

/** The dialog as the page documents carry it, under the live screen's prefix. */
function mountDialog(): void {
  document.body.innerHTML = `
    <button id="category-picker-trigger"></button>
    <dialog id="category-picker-dialog">
      <button id="category-picker-close"></button>
      <input type="search" id="category-picker-search" />
      <button id="category-picker-sort-default" data-sort="default" aria-checked="true"></button>
      <button id="category-picker-sort-az" data-sort="az" aria-checked="false"></button>
      <button id="category-picker-sort-za" data-sort="za" aria-checked="false"></button>
      <button id="category-picker-mode-hide" data-mode="hide" aria-checked="true"></button>
      <button id="category-picker-mode-select" data-mode="select" aria-checked="false"></button>
      <div id="category-picker-select-actions" hidden>
        <button id="category-picker-show-selected" aria-pressed="false"></button>
        <button id="category-picker-select-all"></button>
        <button id="category-picker-select-clear"></button>
      </div>
      <div id="category-picker-list"></div>
      <p id="category-picker-list-status"></p>
    </dialog>`;
}

const items = [
  { category: 'Sport' },
  { category: 'News' },
  { category: 'Sport' },
  { category: 'Écologie' },
  { category: '' },
  { category: MARKUP },
];

let playlist = PL;
let picker: CategoryPicker;
let events: unknown[];
const record = (e: Event) => void events.push((e as CustomEvent).detail);

const $ = (id: string) => document.getElementById(`category-picker-${id}`) as HTMLElement;
const rows = () => Array.from($('list').querySelectorAll<HTMLElement>('.nk-category-picker__row'), (r) => r.dataset.category);
const rowOf = (key: string) => Array.from($('list').querySelectorAll<HTMLElement>('.nk-category-picker__row')).find((r) => r.dataset.category === key)!;
const status = () => $('list-status').textContent;
const search = (text: string) => {
  const box = $('search') as HTMLInputElement;
  box.value = text;
  box.dispatchEvent(new Event('input'));
};

beforeEach(() => {
  stubModalDialogs();
  localStorage.clear();
  mountDialog();
  playlist = PL;
  events = [];
  document.addEventListener('nk:cat-changed', record);
  setCategoryMode(PL, 'live', 'hide');
  setCategorySort(PL, 'live', 'default');
  setAllowedCategories(PL, 'live', []);
  picker = createCategoryPicker({
    kind: 'live',
    idPrefix: 'category-picker',
    activeCatStorageKey: 'nk_active_cat',
    activeCatChangedEvent: 'nk:cat-changed',
    getActivePlaylistId: () => playlist,
    getItems: () => items,
  });
  $('trigger').click();
});
afterEach(() => {
  picker.destroy();
  document.removeEventListener('nk:cat-changed', record);
  for (const key of hiddenCategories(PL, 'live')) rowOf(key)?.querySelector('input')?.click();
});

describe('the category picker', () => {
  it('lists all, the favourites, the recents, then the categories in source order with their counts, as text', () => {
    expect(($('dialog') as HTMLDialogElement).open).toBe(true);
    expect(rows()).toEqual(['', '__favorites__', '__recents__', 'Sport', 'News', 'Écologie', '__none__', MARKUP]);
    expect(rowOf('Sport').querySelector('.nk-category-picker__count')?.textContent).toBe('2');
    expect(rowOf(MARKUP).textContent).toContain(MARKUP);
    expect($('list').querySelectorAll('img')).toHaveLength(0);
    expect(status()).toBe('5 categories');
  });

  it('picking a category keeps it, tells the page and closes; a silent change tells nobody', () => {
    rowOf('News').querySelector('button')!.click();
    expect(picker.getActiveCat()).toBe('News');
    expect(localStorage.getItem('nk_active_cat')).toBe('News');
    expect(events).toEqual(['News']);
    expect(($('dialog') as HTMLDialogElement).open).toBe(false);
    picker.setActiveCat('__favorites__', { silent: true });
    expect(events).toEqual(['News']);
    expect(localStorage.getItem('nk_active_cat')).toBe('__favorites__');
  });

  it.each([
    ['az', ['Écologie', 'News', 'Sport', '__none__']],
    ['za', ['__none__', 'Sport', 'News', 'Écologie']],
    ['default', ['Sport', 'News', 'Écologie', '__none__']],
  ])('sorted %s, by the names shown', (sort, want) => {
    $(`sort-${sort}`).click();
    expect(rows().slice(3).filter((k) => k !== MARKUP)).toEqual(want);
    expect($(`sort-${sort}`).getAttribute('aria-checked')).toBe('true');
  });

  it('search folds accents and case, and says how many it shows', () => {
    search('ECOLO');
    expect(rows()).toEqual(['Écologie']);
    expect(status()).toBe('1 of 5 categories');
    search('sport');
    expect(rows()).toEqual(['Sport']);
  });

  it('hiding a category keeps it listed but lets it through no more', () => {
    rowOf('News').querySelector('input')!.click();
    expect(hiddenCategories(PL, 'live').has('News')).toBe(true);
    expect(picker.categoryPassesFilter('News')).toBe(false);
    expect(picker.categoryPassesFilter('Sport')).toBe(true);
    expect(rowOf('News').hasAttribute('data-hidden')).toBe(true);
    expect(status()).toBe('5 categories · 4 shown · 1 hidden');
  });

  it('choosing categories: none chosen lets all through; select all takes what the search shows; clear empties it', () => {
    $('mode-select').click();
    expect($('select-actions').hidden).toBe(false);
    expect(status()).toBe('Tick the categories you want to see.');
    expect(picker.categoryPassesFilter('News')).toBe(true);
    search('spor');
    $('select-all').click();
    expect([...allowedCategories(PL, 'live')]).toEqual(['Sport']);
    expect(picker.categoryPassesFilter('Écologie')).toBe(false);
    expect(status()).toBe('Only the ticked categories are shown.');
    search('');
    rowOf('__none__').querySelector('input')!.click();
    $('show-selected').click();
    expect(rows().slice(3)).toEqual(['Sport', '__none__']);
    rowOf('Sport').querySelector('input')!.click();
    expect([...allowedCategories(PL, 'live')]).toEqual(['__none__']);
    $('select-clear').click();
    expect(allowedCategories(PL, 'live').size).toBe(0);
  });

  it('without an active playlist it says so and lists nothing', () => {
    playlist = '';
    picker.rerender();
    expect(rows()).toEqual([]);
    expect(status()).toBe('No account activated.');
  });
});
