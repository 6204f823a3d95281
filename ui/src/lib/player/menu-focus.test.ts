import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindMenuFocusReturn } from './menu-focus';

// The overlay as shaka builds it: a bar with the overflow button and a captions button of
// its own, the overflow menu with an entry that opens a submenu, and the submenu.
const PLAYER = `
  <div id="player">
    <div class="shaka-controls-button-panel">
      <button id="play">Play</button>
      <button id="captions">Captions</button>
      <button id="overflow" class="shaka-overflow-menu-button">More</button>
    </div>
    <div class="shaka-overflow-menu shaka-hidden" role="menu"><button id="quality-entry">Quality</button></div>
    <div id="quality" class="shaka-settings-menu shaka-hidden" role="menu"><button id="hd">1080p</button></div>
    <div id="subs" class="shaka-settings-menu shaka-hidden" role="menu"><button id="en">English</button></div>
  </div>`;

const $ = (id: string) => document.getElementById(id) as HTMLElement;
const open = (el: Element) => el.classList.remove('shaka-hidden');

// shaka's own window listener: Escape closes every menu, and the focused item goes with it.
const shakaEscape = (e: KeyboardEvent) => {
  if (e.key !== 'Escape') return;
  for (const m of Array.from(document.querySelectorAll('.shaka-overflow-menu, .shaka-settings-menu'))) m.classList.add('shaka-hidden');
  (document.activeElement as HTMLElement | null)?.blur();
};

let unbind: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = PLAYER;
  // happy-dom lays nothing out: every element counts as drawn unless hidden.
  for (const el of Array.from(document.querySelectorAll<HTMLElement>('button'))) el.getClientRects = () => [{} as DOMRect] as unknown as DOMRectList;
  unbind = bindMenuFocusReturn($('player'));
  window.addEventListener('keydown', shakaEscape);
});

afterEach(() => {
  unbind();
  window.removeEventListener('keydown', shakaEscape);
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function escape(): void {
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  vi.runAllTimers();
}

describe('Escape in the player menus', () => {
  it.each<[string, string, string[], string]>([
    ['the overflow menu', 'overflow', ['.shaka-overflow-menu'], 'quality-entry'],
    ['a submenu opened from the overflow menu', 'overflow', ['#quality'], 'hd'],
    ['a menu of a button on the bar', 'captions', ['#subs'], 'en'],
  ])('%s gives the focus back to its opener', (_name, opener, menus, item) => {
    $(opener).click();
    if (menus[0] === '#quality') $('quality-entry').click();
    for (const m of menus) open(document.querySelector(m)!);
    $(item).focus();
    escape();
    expect(document.activeElement?.id).toBe(opener);
  });

  it('leaves the focus alone with no menu open', () => {
    $('play').focus();
    escape();
    expect(document.activeElement).toBe(document.body);
  });
});
