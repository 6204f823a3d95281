import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { itemVideoScale, setItemVideoScale } from '../operator/index';
import type { VideoScaleChoice } from '../player/index';
import { setDefaultVideoScale } from '../shell/index';
import type { ToastRequest } from './context';
import { LiveScale } from './scale';

const ATTR = 'data-nk-video-scale';
let wrap: HTMLElement;
let current: number | null;
let toasts: ToastRequest[];
let live: LiveScale;
let answer: (VideoScaleChoice | null) | ((preview: (m: never) => void) => VideoScaleChoice | null);

beforeEach(() => {
  localStorage.clear();
  wrap = document.createElement('div');
  document.body.appendChild(wrap);
  current = 7;
  toasts = [];
  answer = null;
  live = new LiveScale({
    container: () => wrap,
    playlistId: () => 'pl-scale',
    currentId: () => current,
    toast: (r) => void toasts.push(r),
    openDialog: async (o) => (typeof answer === 'function' ? answer(o.onPreview as (m: never) => void) : answer),
  });
});
afterEach(() => {
  live.dispose();
  wrap.remove();
  setItemVideoScale('pl-scale', 'live', 7, 'fit');
  setItemVideoScale('pl-scale', 'live', 8, 'fit');
});

describe('the live picture scale', () => {
  it("the channel's own mode wins over the default, which follows its setting", () => {
    setDefaultVideoScale('zoom');
    live.apply();
    expect(wrap.getAttribute(ATTR)).toBe('zoom');
    setItemVideoScale('pl-scale', 'live', 7, 'fill');
    expect(wrap.getAttribute(ATTR)).toBe('fill');
    current = 9;
    setDefaultVideoScale('fit');
    expect(wrap.hasAttribute(ATTR)).toBe(false);
  });

  it("another channel's change leaves the picture alone", () => {
    live.apply();
    setItemVideoScale('pl-scale', 'live', 8, 'zoom');
    expect(wrap.hasAttribute(ATTR)).toBe(false);
  });

  it.each<[string, VideoScaleChoice | null, string | null, string | null, number]>([
    ['a choice for the channel is kept for it', { mode: 'fill', applyToAll: false }, 'fill', 'fill', 0],
    ['a choice for all becomes the default and drops the channels\' own', { mode: '16:9', applyToAll: true }, null, 'ratio', 1],
    ['closing without a choice keeps what was stored', null, 'zoom', 'zoom', 0],
  ])('%s', async (_what, choice, stored, attr, toastCount) => {
    setItemVideoScale('pl-scale', 'live', 7, 'zoom');
    setItemVideoScale('pl-scale', 'live', 8, 'zoom');
    answer = (preview) => {
      // The preview shows on the picture while the dialog is open.
      preview('4:3' as never);
      expect(wrap.getAttribute(ATTR)).toBe('ratio');
      return choice;
    };
    await live.choose();
    expect(itemVideoScale('pl-scale', 'live', 7)).toBe(stored);
    expect(wrap.getAttribute(ATTR)).toBe(attr);
    expect(toasts).toHaveLength(toastCount);
    if (choice?.applyToAll) {
      expect(itemVideoScale('pl-scale', 'live', 8)).toBeNull();
      expect(toasts[0]).toMatchObject({ title: 'stream.scale.toastAllChannels', titleParams: { mode: '16:9' }, duration: 2_200 });
    }
  });

  it('the scale button goes fit, zoom, fill and round again; a ratio mode goes back to fit', () => {
    const labels = [live.cycle(), live.cycle(), live.cycle()];
    expect(labels).toEqual(['Zoom', 'Stretch', 'Fit (original)']);
    expect(itemVideoScale('pl-scale', 'live', 7)).toBe('fit');
    setItemVideoScale('pl-scale', 'live', 7, '4:3');
    expect(live.cycle()).toBe('Fit (original)');
    current = null;
    expect(live.cycle()).toBeUndefined();
  });
});
