import { afterEach, describe, expect, it } from 'vitest';
import PopupMenuView from './PopupMenu.svelte';
import { letGo, show } from '../../test/views';
import { moreMenuItems, placeMoreMenu } from './screen-view';

describe('the more menu items', () => {
  const base = { pip: false, radio: false, audioOnly: false, mono: false, streamTest: false };
  it.each<[string, Partial<typeof base>, string[]]>([
    ['the least: scale, audio only, mono', {}, ['scale', 'audio-only:false', 'mono:false']],
    ['all there is, settings on', { pip: true, audioOnly: true, mono: true, streamTest: true }, ['pip', 'scale', 'audio-only:true', 'mono:true', 'stream-test']],
    ['a radio channel has no audio-only switch', { radio: true }, ['scale', 'mono:false']],
  ])('%s', (_what, over, want) => {
    expect(moreMenuItems({ ...base, ...over }).map((i) => (i.checked === undefined ? i.id : `${i.id}:${i.checked}`))).toEqual(want);
  });

  it.each<[string, { left: number; right: number; bottom: number }, boolean, { left: number; top: number }]>([
    ['under the button, its end edge on the button', { left: 500, right: 540, bottom: 300 }, false, { left: 340, top: 304 }],
    ['right to left: its start edge on the button', { left: 500, right: 540, bottom: 300 }, true, { left: 500, top: 304 }],
    ['near the window corner: kept 8 px inside', { left: 10, right: 50, bottom: 700 }, false, { left: 8, top: 492 }],
  ])('%s', (_what, button, rtl, want) => {
    expect(placeMoreMenu(button, { width: 200, height: 100 }, { width: 800, height: 600 }, rtl)).toEqual(want);
  });
});

describe('a popup menu', () => {
  afterEach(letGo);

  function open(log: string[]) {
    const anchor = document.createElement('button');
    const outside = document.createElement('p');
    const list = document.createElement('div');
    document.body.append(anchor, outside, list);
    const close = () => {
      log.push('close');
      shown.view.destroy();
    };
    const shown = show(PopupMenuView, {
      id: 'current-more-menu',
      className: 'nk-popup-list',
      items: [
        { id: 'scale', text: 'Scale', run: () => void log.push('scale') },
        { id: 'mono', text: 'Mono', checked: true, run: () => void log.push('mono') },
      ],
      label: 'More actions',
      place: () => ({ left: 12, top: 34 }),
      opener: anchor,
      returnFocus: () => anchor,
      scrollers: [list],
      close,
    });
    return { anchor, outside, list, el: document.getElementById('current-more-menu')! };
  }

  it('opens where it is placed, focuses its first item and says which settings are on', () => {
    const { el } = open([]);
    expect([el.style.left, el.style.top, document.activeElement?.textContent]).toEqual(['12px', '34px', 'Scale']);
    expect(Array.from(el.querySelectorAll('button'), (b) => [b.getAttribute('role'), b.getAttribute('aria-checked')])).toEqual([
      ['menuitem', null],
      ['menuitemcheckbox', 'true'],
    ]);
  });

  it.each<[string, (m: ReturnType<typeof open>) => void, string[], boolean]>([
    ['an item: closes, then acts', (m) => m.el.querySelectorAll('button')[1].click(), ['close', 'mono'], false],
    ['Escape: closes and gives the focus back', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), ['close'], true],
    ['a press elsewhere closes', (m) => m.outside.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })), ['close'], false],
    ['a press on its own button leaves it to the button', (m) => m.anchor.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })), [], false],
    ['scrolling the list under it closes it', (m) => m.list.dispatchEvent(new Event('scroll')), ['close'], false],
  ])('%s', (_what, act, want, anchorFocused) => {
    const log: string[] = [];
    const m = open(log);
    act(m);
    expect(log).toEqual(want);
    expect(document.activeElement === m.anchor).toBe(anchorFocused);
  });
});
