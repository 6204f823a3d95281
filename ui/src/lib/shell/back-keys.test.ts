import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { backKeyOf, installBackKeys } from './back-keys';
import { trapFocus } from './focus';
import { installHistoryBackLinks } from './router';

// A detail page's hero: the back link, the player's menu (closed), Play and a text field.
const PAGE = `
  <main>
    <a id="back" href="/library" data-history-back><span>Movies</span></a>
    <div class="shaka-overflow-menu shaka-hidden" role="menu"><button id="in-menu">Quality</button></div>
    <button id="play">Play</button>
    <input id="field" type="search">
    <select id="pick"><option>a</option></select>
  </main>`;

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.activeElement ?? document.body): KeyboardEvent {
  const evt = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(evt);
  return evt;
}

const $ = (id: string) => document.getElementById(id) as HTMLElement;
let back: ReturnType<typeof vi.spyOn>;

beforeAll(() => {
  installHistoryBackLinks();
  installBackKeys();
});

function page(historyIndex = 1): void {
  document.body.innerHTML = PAGE;
  history.replaceState({ index: historyIndex }, '');
  back = vi.spyOn(history, 'back').mockImplementation(() => {});
  $('play').focus();
}

afterEach(() => {
  vi.restoreAllMocks();
  trapFocus(null);
  document.body.innerHTML = '';
});

describe('back keys', () => {
  it.each<[string, KeyboardEventInit, string | null]>([
    ['Escape', {}, 'escape'],
    ['Backspace', {}, 'backspace'],
    ['ArrowLeft', { altKey: true }, 'alt-left'],
    ['BrowserBack', {}, 'remote'],
    ['GoBack', {}, 'remote'],
    ['ArrowLeft', {}, null],
    ['Escape', { ctrlKey: true }, null],
    ['Backspace', { shiftKey: true }, null],
    ['ArrowLeft', { altKey: true, shiftKey: true }, null],
  ])('%s %j is %s', (key, init, expected) => {
    expect(backKeyOf(new KeyboardEvent('keydown', { key, ...init }))).toBe(expected);
  });

  it.each<[string, KeyboardEventInit]>([
    ['Escape', {}],
    ['Backspace', {}],
    ['ArrowLeft', { altKey: true }],
    ['BrowserBack', { keyCode: 166 }],
  ])('%s on a detail page goes one step back', (key, init) => {
    page();
    const evt = press(key, init);
    expect(back).toHaveBeenCalledTimes(1);
    expect(evt.defaultPrevented).toBe(true);
  });

  it('on the first page of the load, the key follows the back link to its page', () => {
    page(0);
    const followed = vi.fn((e: Event) => e.preventDefault());
    $('back').addEventListener('click', followed);
    press('Escape');
    expect(back).not.toHaveBeenCalled();
    expect(followed).toHaveBeenCalledTimes(1);
  });

  it.each<[string, () => Element, string]>([
    ['Backspace in a text field deletes', () => $('field'), 'Backspace'],
    ['Escape in a text field is the field\'s', () => $('field'), 'Escape'],
    ['Escape on a select is the select\'s', () => $('pick'), 'Escape'],
  ])('%s', (_name, target, key) => {
    page();
    press(key, {}, target());
    expect(back).not.toHaveBeenCalled();
  });

  it('the remote\'s Back goes back from a text field too', () => {
    page();
    press('BrowserBack', {}, $('field'));
    expect(back).toHaveBeenCalledTimes(1);
  });

  it.each<[string, () => void]>([
    ['an open dialog', () => document.body.insertAdjacentHTML('beforeend', '<dialog open><button>OK</button></dialog>')],
    ['an open player menu', () => document.querySelector('.shaka-overflow-menu')!.classList.remove('shaka-hidden')],
    ['the profile panel\'s trap', () => trapFocus($('play'))],
    ['a handler that took the key', () => $('play').addEventListener('keydown', (e) => e.preventDefault())],
  ])('Escape leaves the page alone under %s', (_name, open) => {
    page();
    // happy-dom lays nothing out: what is not hidden counts as shown.
    for (const el of Array.from(document.querySelectorAll<HTMLElement>('[role], dialog'))) el.getClientRects = () => [{} as DOMRect] as unknown as DOMRectList;
    open();
    press('Escape');
    expect(back).not.toHaveBeenCalled();
  });

  it('a page without a back link keeps its keys', () => {
    document.body.innerHTML = '<main><button id="play">Play</button></main>';
    back = vi.spyOn(history, 'back').mockImplementation(() => {});
    const evt = press('Escape', {}, $('play'));
    expect(back).not.toHaveBeenCalled();
    expect(evt.defaultPrevented).toBe(false);
  });
});
