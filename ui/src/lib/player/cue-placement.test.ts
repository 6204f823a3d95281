import { describe, expect, it } from 'vitest';
import { bindCuePlacement, cuePlacement, type Box } from './cue-placement';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
// The film page's player at 1300 x 850: a 640 x 360 picture, shaka-player's bar over its
// bottom 69 px and its centre button in the middle.
const picture = box(295, 128, 935, 488);
const bar = box(301, 419, 929, 488);
const centre = box(573, 266, 657, 350);

describe('cue placement over the controls', () => {
  it.each([
    ['controls gone: the usual line', { picture, bar: null, centre: null }, { limit: null, maxFontPx: null }],
    // 419 - 8 = 411 px, 283 px below the picture's top of 360.
    ['controls shown: above the bar, two lines fit under the centre button', { picture, bar, centre }, { limit: 78.6, maxFontPx: 17 }],
    ['a bar without a centre button: lifted, any size', { picture, bar, centre: null }, { limit: 78.6, maxFontPx: null }],
    // The usual line, 93 % (462.8 px), is already clear of the bar.
    ['a bar below the usual line: the line stays', { picture, bar: box(301, 480, 929, 540), centre }, { limit: 93, maxFontPx: 33 }],
    ['a player too small for both: the smallest size read', { picture: box(0, 0, 320, 180), bar: box(0, 120, 320, 180), centre: box(140, 60, 180, 100) }, { limit: 62.2, maxFontPx: 11 }],
    ['a centre button below the line: no cap', { picture, bar, centre: box(573, 400, 657, 430) }, { limit: 78.6, maxFontPx: null }],
  ])('%s', (_name, view, want) => {
    expect(cuePlacement(view, 93)).toEqual(want);
  });

  it('follows the controls coming and going, and undoes itself', async () => {
    const container = document.createElement('div');
    container.innerHTML = `<video></video><div class="shaka-controls-container"><div class="shaka-big-buttons-container"><button></button></div><div class="shaka-bottom-controls"></div></div>`;
    document.body.append(container);
    const video = container.querySelector('video')!;
    const rects = new Map<Element, Box>([
      [video, picture],
      [container.querySelector('.shaka-bottom-controls')!, bar],
      [container.querySelector('button')!, centre],
    ]);
    for (const [el, r] of rects) {
      el.getBoundingClientRect = () => ({ ...r, x: r.left, y: r.top, width: r.right - r.left, height: r.bottom - r.top, toJSON: () => r });
      el.getClientRects = () => [el.getBoundingClientRect()] as unknown as DOMRectList;
    }
    const lifts: (number | null)[] = [];
    const undo = bindCuePlacement(container, video, () => 93, (l) => lifts.push(l));
    const controls = container.querySelector('.shaka-controls-container')!;
    controls.setAttribute('shown', 'true');
    await Promise.resolve();
    expect(container.style.getPropertyValue('--nk-cue-max')).toBe('17px');
    controls.setAttribute('shown', 'false');
    await Promise.resolve();
    expect(lifts).toEqual([null, 78.6, null]);
    expect(container.style.getPropertyValue('--nk-cue-max')).toBe('');
    controls.setAttribute('shown', 'true');
    await Promise.resolve();
    undo();
    controls.setAttribute('shown', 'false');
    await Promise.resolve();
    expect(lifts).toEqual([null, 78.6, null, 78.6]);
    expect(container.style.getPropertyValue('--nk-cue-max')).toBe('');
    container.remove();
  });
});
