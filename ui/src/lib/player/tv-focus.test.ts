import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const engine = vi.hoisted(() => ({ moves: [] as string[], moved: true, focusable: 0 }));
vi.mock('../shell/index', () => ({
  focusEngine: () => ({ move: (d: string) => (engine.moves.push(d), engine.moved) }),
  makeFocusable: () => void engine.focusable++,
}));

import { bindFullscreenFocusRestore, bindPlayerArrowNavigation, focusPlayerControls } from './tv-focus';

let full: Element | null = null;
const fullscreen = (el: Element | null) => {
  full = el;
  document.dispatchEvent(new Event('fullscreenchange'));
};

/** A detail page with the player's controls; every element has a size unless marked hidden. */
function page() {
  document.body.innerHTML = `
    <button id="movie-detail-play">Play</button>
    <div class="channel-row" data-now-playing><button class="play-btn">Row</button></div>
    <div id="player"><button class="shaka-play-button" data-gone>Big play</button>
      <div class="shaka-controls-button-panel"><button id="bar-play">Play</button><button id="cc">CC</button></div></div>`;
  return { player: document.getElementById('player')!, $: (id: string) => document.getElementById(id)! };
}

beforeEach(() => {
  engine.moves = [];
  engine.moved = true;
  document.documentElement.setAttribute('data-tv', '');
  Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => full });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const size = this.hasAttribute('data-gone') ? 0 : 10;
    return { width: size, height: size, x: 0, y: 0, top: 0, left: 0, right: size, bottom: size, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => {
  full = null;
  document.documentElement.removeAttribute('data-tv');
  vi.restoreAllMocks();
});

describe('the player\'s controls by keyboard and remote', () => {
  it.each([
    ['an arrow moves between the controls and stops there', { key: 'ArrowRight' }, true, ['right'], true],
    ['an arrow the engine cannot move on goes on to the page', { key: 'ArrowLeft' }, false, ['left'], false],
    ['an arrow with a modifier is the page\'s', { key: 'ArrowUp', shiftKey: true }, true, [], false],
    ['other keys are the page\'s', { key: 'Enter' }, true, [], false],
  ])('%s', (_what, init, moved, moves, stopped) => {
    const { player, $ } = page();
    engine.moved = moved;
    const unbind = bindPlayerArrowNavigation({ el: () => player });
    const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    $('cc').dispatchEvent(e);
    expect([engine.moves, e.defaultPrevented]).toEqual([moves, stopped]);
    unbind();
  });

  it('on a TV layout, a focus that is nowhere goes to the first visible play button', () => {
    const { player, $ } = page();
    focusPlayerControls(player);
    expect(document.activeElement).toBe($('bar-play'));
    $('movie-detail-play').focus();
    focusPlayerControls(player);
    expect(document.activeElement).toBe($('movie-detail-play'));
  });

  it('leaves the focus alone outside TV layouts', () => {
    document.documentElement.removeAttribute('data-tv');
    const { player } = page();
    focusPlayerControls(player);
    expect(document.activeElement).toBe(document.body);
  });

  it('full screen takes the focus to the controls and gives it back on leaving', () => {
    const { player, $ } = page();
    const unbind = bindFullscreenFocusRestore();
    expect(bindFullscreenFocusRestore()).toBe(unbind);
    $('movie-detail-play').focus();
    fullscreen(player);
    expect(document.activeElement).toBe($('bar-play'));
    fullscreen(null);
    expect(document.activeElement).toBe($('movie-detail-play'));
    unbind();
  });

  it('after full screen, a focus that was on a channel row goes to the fall-back target', () => {
    const { player } = page();
    const unbind = bindFullscreenFocusRestore();
    (document.querySelector('.channel-row .play-btn') as HTMLElement).focus();
    fullscreen(player);
    fullscreen(null);
    expect(document.activeElement?.id).toBe('movie-detail-play');
    unbind();
  });
});
