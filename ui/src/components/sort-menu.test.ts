import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../lib/i18n/index';
import { bindSortMenus } from './sort-menu';

const MENU = (id: string) => `
  <div data-sort-menu id="${id}-root">
    <select id="${id}" data-sort-menu-select tabindex="-1" aria-hidden="true">
      <option value="added" data-i18n-key="sort.recentlyAdded" selected>Recently added</option>
      <option value="az" data-i18n-key="sort.az">A–Z</option>
    </select>
    <button type="button" id="${id}-button" data-sort-menu-button aria-expanded="false">
      <span id="${id}-value" data-sort-menu-value></span>
    </button>
    <div id="${id}-menu" data-sort-menu-panel role="listbox" hidden>
      <button type="button" role="option" data-value="added" data-i18n-key="sort.recentlyAdded"><span data-i18n="sort.recentlyAdded">Recently added</span></button>
      <button type="button" role="option" data-value="az" data-i18n-key="sort.az"><span data-i18n="sort.az">A–Z</span></button>
    </div>
  </div>`;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const key = (el: Element, k: string) =>
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

beforeEach(() => {
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    cb(0);
    return 0;
  });
  document.body.innerHTML = MENU('movie-sort') + MENU('other-sort') + '<button id="outside">x</button>';
  bindSortMenus();
});

describe('sort menu', () => {
  it('shows the select value and opens on the selected option', () => {
    expect($('movie-sort-value').textContent).toBe('Recently added');
    expect($('movie-sort-value').getAttribute('data-i18n')).toBe('sort.recentlyAdded');
    $('movie-sort-button').click();
    expect($('movie-sort-button').getAttribute('aria-expanded')).toBe('true');
    expect($('movie-sort-menu').hidden).toBe(false);
    expect(document.activeElement?.getAttribute('data-value')).toBe('added');
  });

  it('choosing A-Z by keyboard fires one change, closes and returns the focus; the current value fires none', () => {
    const changes: string[] = [];
    $('movie-sort').addEventListener('change', (e) => changes.push((e.target as HTMLSelectElement).value));
    key($('movie-sort-button'), 'Enter');
    key($('movie-sort-menu'), 'ArrowDown');
    expect(document.activeElement?.getAttribute('data-value')).toBe('az');
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    const seen = vi.fn();
    document.addEventListener('keydown', seen);
    $('movie-sort-menu').dispatchEvent(enter);
    document.removeEventListener('keydown', seen);
    expect(changes).toEqual(['az']);
    expect(enter.defaultPrevented).toBe(true);
    expect(seen).not.toHaveBeenCalled();
    expect($('movie-sort-menu').hidden).toBe(true);
    expect(document.activeElement).toBe($('movie-sort-button'));
    expect($('movie-sort-value').textContent).toBe('A–Z');

    key($('movie-sort-button'), ' ');
    key($('movie-sort-menu'), 'Enter');
    expect(changes).toEqual(['az']);
  });

  it.each([
    ['ArrowDown wraps to the first', 'End', 'ArrowDown', 'added'],
    ['ArrowUp wraps to the last', 'Home', 'ArrowUp', 'az'],
  ])('%s', (_name, first, then, focused) => {
    $('movie-sort-button').click();
    key($('movie-sort-menu'), first);
    key($('movie-sort-menu'), then);
    expect(document.activeElement?.getAttribute('data-value')).toBe(focused);
  });

  it.each([
    ['Escape', true],
    ['ArrowLeft', true],
    ['Tab', false],
  ])('%s closes the panel (focus back: %s)', (k, back) => {
    $('movie-sort-button').click();
    key($('movie-sort-menu'), k);
    expect($('movie-sort-menu').hidden).toBe(true);
    expect(document.activeElement === $('movie-sort-button')).toBe(back);
  });

  it('opening one menu closes the other, and a press elsewhere closes both', () => {
    $('movie-sort-button').click();
    $('other-sort-button').click();
    expect($('movie-sort-menu').hidden).toBe(true);
    expect($('other-sort-menu').hidden).toBe(false);
    $('outside').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect($('other-sort-menu').hidden).toBe(true);
  });

  it('follows a value set from code and fires nothing', () => {
    const change = vi.fn();
    $('movie-sort').addEventListener('change', change);
    $<HTMLSelectElement>('movie-sort').value = 'az';
    expect($('movie-sort-value').textContent).toBe('A–Z');
    expect($('movie-sort-menu').querySelector('[data-value="az"]')!.getAttribute('aria-selected')).toBe('true');
    expect(change).not.toHaveBeenCalled();
  });

  it('binds each menu once, also across page loads', () => {
    const change = vi.fn();
    $('movie-sort').addEventListener('change', change);
    bindSortMenus();
    document.dispatchEvent(new Event('astro:page-load'));
    $('movie-sort-button').click();
    ($('movie-sort-menu').querySelector('[data-value="az"]') as HTMLElement).click();
    expect(change).toHaveBeenCalledTimes(1);
  });

  it('after a language change shows the current choice in the new language', async () => {
    $<HTMLSelectElement>('movie-sort').value = 'added';
    await setLocale('fr');
    expect($('movie-sort-value').textContent).not.toBe('Recently added');
    expect($('movie-sort-value').textContent).toBe(
      $('movie-sort-menu').querySelector('[data-value="added"] span')!.textContent,
    );
    await setLocale('en');
  });
});
