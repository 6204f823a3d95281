import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  MAIN_SECTION_SELECTOR,
  firstUsableControl,
  focusEngine,
  installChoiceEnter,
  isInsideFocusContainer,
  isTextEntryField,
  makeFocusable,
  resetSpatialNavigationSchedule,
  scheduleSpatialNavigation,
  startSpatialNavigation,
  stopSpatialNavigation,
  trapFocus,
} from './focus';

// happy-dom does no layout: give each element of the fixture a box, as a browser would.
function place(el: Element, x: number, y: number, w = 100, h = 40): void {
  const rect = { x, y, left: x, top: y, width: w, height: h, right: x + w, bottom: y + h, toJSON: () => ({}) };
  Object.defineProperties(el, {
    offsetWidth: { configurable: true, get: () => w },
    offsetHeight: { configurable: true, get: () => h },
    offsetParent: { configurable: true, get: () => document.body },
    getBoundingClientRect: { configurable: true, value: () => rect },
    getClientRects: { configurable: true, value: () => [rect] },
  });
}

function hide(el: Element): void {
  Object.defineProperties(el, {
    offsetWidth: { configurable: true, get: () => 0 },
    offsetHeight: { configurable: true, get: () => 0 },
    offsetParent: { configurable: true, get: () => null },
    getClientRects: { configurable: true, value: () => [] },
  });
}

const $ = (id: string) => document.getElementById(id) as HTMLElement;

function setFullscreen(el: Element | null): void {
  Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => el });
}

const KEY_CODES: Record<string, number> = { ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Enter: 13 };

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.activeElement ?? document.body) {
  const evt = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  Object.defineProperty(evt, 'keyCode', { value: KEY_CODES[key] ?? 0 });
  target.dispatchEvent(evt);
  return evt;
}

function buildPage(): void {
  document.body.innerHTML = `
    <button id="top">Top</button>
    <input id="search" type="search" value="abc">
    <button id="below">Below</button>
    <details><summary id="more">More</summary></details>
    <div id="player">
      <button id="gone">Hidden</button>
      <button id="off" disabled>Off</button>
      <button id="play">Play</button>
      <button id="next">Next</button>
    </div>
    <button id="behind">Behind</button>
    <dialog id="dlg"><button id="dlg-ok">OK</button></dialog>
  `;
  place($('top'), 0, 0);
  place($('search'), 0, 60, 200);
  place($('below'), 0, 120);
  place($('more'), 0, 180);
  place($('player'), 0, 280, 400, 100);
  hide($('gone'));
  place($('off'), 0, 300);
  place($('play'), 120, 300);
  place($('next'), 240, 300);
  place($('behind'), 0, 420);
  place($('dlg-ok'), 0, 300);
}

beforeEach(() => {
  buildPage();
});

afterEach(() => {
  stopSpatialNavigation();
  resetSpatialNavigationSchedule();
  setFullscreen(null);
  (document.activeElement as HTMLElement | null)?.blur?.();
  document.body.innerHTML = '';
});

describe('element tests', () => {
  it.each([
    ['<textarea></textarea>', true],
    ['<input>', true],
    ['<input type="search">', true],
    ['<input type="NUMBER">', true],
    ['<input type="week">', true],
    ['<input type="checkbox">', false],
    ['<input type="range">', false],
    ['<div contenteditable="true"></div>', true],
    ['<button></button>', false],
  ])('%s is a text-entry field: %s', (html, expected) => {
    document.body.innerHTML = html;
    expect(isTextEntryField(document.body.firstElementChild)).toBe(expected);
  });

  it('first usable control skips unrendered and disabled ones', () => {
    expect(firstUsableControl($('player'))?.id).toBe('play');
  });

  it.each([
    ['no container', null, null, 'behind', true],
    ['full screen, inside', 'player', null, 'play', true],
    ['full screen, outside', 'player', null, 'behind', false],
    ['full screen, inside an open dialog', 'player', null, 'dlg-ok', true],
    ['trap, outside', null, 'player', 'top', false],
    ['trap, inside', null, 'player', 'next', true],
    ['full screen wins over the trap', 'player', 'dlg', 'next', true],
  ])('containment: %s', (_name, fs, trap, id, expected) => {
    $('dlg').setAttribute('open', '');
    setFullscreen(fs ? $(fs) : null);
    trapFocus(trap ? $(trap) : null);
    expect(isInsideFocusContainer($(id))).toBe(expected);
  });

  it('a closed dialog does not open a way out of the container', () => {
    setFullscreen($('player'));
    expect(isInsideFocusContainer($('dlg-ok'))).toBe(false);
  });
});

describe('engine additions', () => {
  it('starts once, adds the main section and makes non-native elements focusable', async () => {
    const a = startSpatialNavigation();
    const b = startSpatialNavigation();
    const engine = await a;
    expect(await b).toBe(engine);
    expect(engine).toBeDefined();
    expect(() => engine!.add('main', { selector: MAIN_SECTION_SELECTOR })).toThrow();
    expect($('more').getAttribute('tabindex')).toBe('-1');
    expect($('top').hasAttribute('tabindex')).toBe(false);

    document.body.insertAdjacentHTML('beforeend', '<summary id="later">Later</summary>');
    makeFocusable();
    expect($('later').getAttribute('tabindex')).toBe('-1');
  });

  it('moves the focus with the arrow keys', async () => {
    await startSpatialNavigation();
    $('top').focus();
    const evt = press('ArrowDown');
    expect(evt.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('search');
  });

  it.each([
    ['ArrowLeft', 'search', false],
    ['ArrowRight', 'search', false],
    ['ArrowDown', 'below', true],
    ['ArrowUp', 'top', true],
  ])('in a search field %s leaves the focus on %s (handled: %s)', async (key, expected, handled) => {
    await startSpatialNavigation();
    $('search').focus();
    const evt = press(key);
    expect(document.activeElement?.id).toBe(expected);
    expect(evt.defaultPrevented).toBe(handled);
  });

  it.each(['shiftKey', 'altKey', 'ctrlKey', 'metaKey'] as const)('ignores arrow keys with %s', async (mod) => {
    await startSpatialNavigation();
    $('top').focus();
    const evt = press('ArrowDown', { [mod]: true });
    expect(evt.defaultPrevented).toBe(false);
    expect(document.activeElement?.id).toBe('top');
  });

  it('keeps the focus inside a full-screen player', async () => {
    await startSpatialNavigation();
    setFullscreen($('player'));
    $('play').focus();
    press('ArrowDown');
    expect(document.activeElement?.id).toBe('play');
    press('ArrowRight');
    expect(document.activeElement?.id).toBe('next');
  });

  it('lets the arrow keys reach an open dialog from a full-screen player', async () => {
    await startSpatialNavigation();
    $('dlg').setAttribute('open', '');
    place($('dlg-ok'), 120, 500);
    setFullscreen($('player'));
    $('play').focus();
    press('ArrowDown');
    expect(document.activeElement?.id).toBe('dlg-ok');
  });

  it('with nothing focused, an arrow key goes to the container first control and is consumed', async () => {
    await startSpatialNavigation();
    trapFocus($('player'));
    // The library alone would move on from the last focused element, and find nothing below.
    $('next').focus();
    $('next').blur();
    const evt = press('ArrowDown', {}, document.body);
    expect(document.activeElement?.id).toBe('play');
    expect(evt.defaultPrevented).toBe(true);
  });

  it('focus() without arguments also takes the container first', async () => {
    const engine = (await startSpatialNavigation())!;
    $('top').focus();
    $('top').blur();
    setFullscreen($('player'));
    expect(engine.focus()).toBe(true);
    expect(document.activeElement?.id).toBe('play');
  });

  it('with nothing focused and no container, an arrow key focuses an element of the page', async () => {
    await startSpatialNavigation();
    const evt = press('ArrowDown', {}, document.body);
    expect(evt.defaultPrevented).toBe(true);
    expect(document.activeElement).not.toBe(document.body);
  });

  // A page's rail comes first in the document; its content is what the first key is for.
  function withRail(): void {
    document.body.insertAdjacentHTML('afterbegin', '<aside><a id="brand" href="/">Pelu</a></aside>');
    place($('brand'), 0, 0);
    const main = document.createElement('main');
    main.append(...Array.from(document.body.children).filter((el) => el.tagName !== 'ASIDE'));
    document.body.append(main);
  }

  it.each<[string, string | null, string]>([
    ['the marked element, before the rest of the page', 'below', 'below'],
    ['else the main region first control, not the rail', null, 'top'],
    ['a hidden mark counts for nothing', 'gone', 'top'],
  ])('with nothing focused and no container, an arrow key goes to %s', async (_name, marked, expected) => {
    withRail();
    if (marked) $(marked).setAttribute('data-autofocus', '');
    await startSpatialNavigation();
    const evt = press('ArrowDown', {}, document.body);
    expect(evt.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe(expected);
  });

  it('the first arrow before the engine runs also goes where the page starts', async () => {
    withRail();
    $('play').setAttribute('data-autofocus', '');
    scheduleSpatialNavigation();
    press('ArrowDown', {}, document.body);
    await vi.waitFor(() => expect(document.activeElement?.id).toBe('play'), { timeout: 1000 });
  });

  it('trap is an operation of the engine and can be cleared', async () => {
    const engine = (await startSpatialNavigation())!;
    engine.trap($('player'));
    $('next').focus();
    press('ArrowDown');
    expect(document.activeElement?.id).toBe('next');
    engine.trap(null);
    press('ArrowDown');
    expect(document.activeElement?.id).toBe('behind');
  });

  it('a paused engine neither moves nor takes the container step', async () => {
    const engine = (await startSpatialNavigation())!;
    trapFocus($('player'));
    engine.pause();
    const evt = press('ArrowDown', {}, document.body);
    expect(evt.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(document.body);
    engine.resume();
  });
});

describe('engine start on the load event', () => {
  const pointer = (coarse: boolean) =>
    Object.defineProperty(window, 'matchMedia', {
      configurable: true,
      value: (q: string) => ({ matches: coarse && q.includes('coarse'), media: q, addEventListener() {}, removeEventListener() {} }),
    });

  it.each<[string, boolean, boolean, number | null]>([
    ['at the first idle moment, within 2 s', false, true, 2000],
    ['after 500 ms where idle callbacks do not exist', false, false, 500],
    ['never by itself on a touch screen', true, true, null],
  ])('starts %s', async (_name, coarse, idleCallbacks, due) => {
    pointer(coarse);
    const idle = vi.fn((cb: () => void, o?: { timeout: number }) => setTimeout(cb, o?.timeout ?? 0));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const own = Object.getOwnPropertyDescriptor(window, 'requestIdleCallback');
    Object.defineProperty(window, 'requestIdleCallback', { configurable: true, writable: true, value: idleCallbacks ? idle : undefined });
    try {
      scheduleSpatialNavigation();
      scheduleSpatialNavigation();
      expect(focusEngine()).toBeUndefined();
      if (idleCallbacks && due !== null) expect(idle).toHaveBeenCalledWith(expect.any(Function), { timeout: due });
      await vi.advanceTimersByTimeAsync((due ?? 5000) - 1);
      expect(focusEngine()).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      vi.useRealTimers();
      await vi.waitFor(() => expect(focusEngine() !== undefined).toBe(due !== null), { timeout: 1000 });
    } finally {
      vi.useRealTimers();
      delete (window as { matchMedia?: unknown }).matchMedia;
      if (own) Object.defineProperty(window, 'requestIdleCallback', own);
      else delete (window as { requestIdleCallback?: unknown }).requestIdleCallback;
    }
  });

  it('the first arrow key starts the engine and focuses instead of scrolling', async () => {
    Object.defineProperty(window, 'matchMedia', {
      configurable: true,
      value: (q: string) => ({ matches: q.includes('coarse'), media: q, addEventListener() {}, removeEventListener() {} }),
    });
    try {
      scheduleSpatialNavigation();
      expect(focusEngine()).toBeUndefined();
      const evt = press('ArrowDown', {}, document.body);
      expect(evt.defaultPrevented).toBe(true);
      await startSpatialNavigation();
      await Promise.resolve();
      expect(focusEngine()).toBeDefined();
      expect(document.activeElement).not.toBe(document.body);
      // Once only: a later key is the engine's alone.
      const before = document.activeElement;
      press('ArrowLeft', {}, before!);
      expect(document.activeElement).toBe(before);
    } finally {
      delete (window as { matchMedia?: unknown }).matchMedia;
    }
  });
});

describe('Enter on choices', () => {
  it.each([
    ['checkbox', true],
    ['radio', true],
    ['text', false],
  ])('Enter on an input of type %s clicks it: %s', (type, clicks) => {
    installChoiceEnter();
    document.body.innerHTML = `<form><input id="c" type="${type}"></form>`;
    const input = $('c') as HTMLInputElement;
    let clicked = 0;
    input.addEventListener('click', () => (clicked += 1));
    const evt = press('Enter', {}, input);
    expect(clicked).toBe(clicks ? 1 : 0);
    expect(evt.defaultPrevented).toBe(clicks);
    if (type === 'checkbox') expect(input.checked).toBe(true);
  });
});
