import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  SCALE_ATTR,
  SCALE_DIALOG_ID,
  SCALE_STYLE_ID,
  createVideoScaler,
  normalizeScaleMode,
  openVideoScaleDialog,
  ratioBox,
  videoScaleLabelKey,
} from './video-scale';

describe('ratioBox', () => {
  it.each([
    ['4:3 in 1920 × 1080', 1920, 1080, 4 / 3, { left: 240, top: 0, width: 1440, height: 1080 }],
    ['16:9 in 1000 × 1000', 1000, 1000, 16 / 9, { left: 0, top: 218.75, width: 1000, height: 562.5 }],
    ['16:9 in exactly 16:9', 1600, 900, 16 / 9, { left: 0, top: 0, width: 1600, height: 900 }],
    ['a zero height', 800, 0, 16 / 9, { left: 0, top: 0, width: 800, height: 0 }],
    ['a size that is not a number', Number.NaN, 600, 4 / 3, { left: 0, top: 0, width: 0, height: 600 }],
  ])('%s', (_what, w, h, r, want) => {
    expect(ratioBox(w, h, r)).toEqual(want);
  });
});

describe('mode names', () => {
  it.each([
    ['fit', 'fit', 'stream.scale.fit'],
    ['fill', 'fill', 'stream.scale.fill'],
    ['zoom', 'zoom', 'stream.scale.zoom'],
    ['16:9', '16:9', 'stream.scale.ratio169'],
    ['4:3', '4:3', 'stream.scale.ratio43'],
    ['stretch', 'fit', 'stream.scale.ratio43'],
    [null, 'fit', 'stream.scale.ratio43'],
  ])('%s normalises to %s and is labelled %s', (mode, normal, key) => {
    expect(normalizeScaleMode(mode)).toBe(normal);
    expect(videoScaleLabelKey(mode)).toBe(key);
  });
});

describe('createVideoScaler', () => {
  let box: HTMLElement;
  let observed: Element[];
  let disconnects: number;
  beforeEach(() => {
    observed = [];
    disconnects = 0;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe = (e: Element) => void observed.push(e);
        unobserve = () => {};
        disconnect = () => void disconnects++;
      },
    );
    box = document.createElement('div');
    box.appendChild(document.createElement('video'));
    Object.defineProperty(box, 'clientWidth', { value: 1920, configurable: true });
    Object.defineProperty(box, 'clientHeight', { value: 1080, configurable: true });
    document.body.appendChild(box);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    box.remove();
    document.getElementById(SCALE_STYLE_ID)?.remove();
  });

  const props = () => ['left', 'top', 'width', 'height'].map((p) => box.style.getPropertyValue(`--nk-video-scale-${p}`));

  it.each([
    ['fit', null],
    ['fill', 'fill'],
    ['zoom', 'zoom'],
    ['16:9', 'ratio'],
    ['4:3', 'ratio'],
    ['sideways', null],
  ])('%s sets the container attribute to %s', (mode, attr) => {
    const scaler = createVideoScaler(() => box);
    scaler.apply(mode);
    expect(box.getAttribute(SCALE_ATTR)).toBe(attr);
    expect(document.querySelectorAll(`#${SCALE_STYLE_ID}`)).toHaveLength(1);
  });

  it('a ratio keeps a box in pixels; back to fit clears it and stops following the size', () => {
    const scaler = createVideoScaler(() => box);
    scaler.apply('4:3');
    expect(props()).toEqual(['240px', '0px', '1440px', '1080px']);
    expect(observed).toEqual([box]);
    scaler.apply('fit');
    expect(box.hasAttribute(SCALE_ATTR)).toBe(false);
    expect(props()).toEqual(['', '', '', '']);
    expect(disconnects).toBe(1);
    // A window resize after that measures nothing.
    Object.defineProperty(box, 'clientWidth', { value: 1000, configurable: true });
    window.dispatchEvent(new Event('resize'));
    expect(props()).toEqual(['', '', '', '']);
  });

  it('without a container nothing happens', () => {
    const scaler = createVideoScaler(() => null);
    expect(() => scaler.apply('zoom')).not.toThrow();
    expect(() => scaler.dispose()).not.toThrow();
  });
});

describe('openVideoScaleDialog', () => {
  beforeEach(() => {
    // jsdom has no modal dialogs: the open attribute stands for them. Spies, not assignments:
    // the prototype is happy-dom's own and outlives this file.
    vi.spyOn(HTMLDialogElement.prototype, 'showModal').mockImplementation(function (this: HTMLDialogElement) {
      this.setAttribute('open', '');
    });
    vi.spyOn(HTMLDialogElement.prototype, 'close').mockImplementation(function (this: HTMLDialogElement) {
      this.removeAttribute('open');
      this.dispatchEvent(new Event('close'));
    });
  });
  afterEach(() => document.getElementById(SCALE_DIALOG_ID)?.remove());

  const dialog = () => document.getElementById(SCALE_DIALOG_ID) as HTMLDialogElement;
  const button = (mode: string) => dialog().querySelector<HTMLElement>(`[data-role="mode-btn"][data-mode="${mode}"]`)!;

  it('marks the current mode, previews each other mode once, and answers the clicked one', async () => {
    const previews: string[] = [];
    const answer = openVideoScaleDialog({ currentMode: 'zoom', onPreview: (m) => void previews.push(m), applyAllDefault: true });
    expect(dialog().open).toBe(true);
    expect(Array.from(dialog().querySelectorAll('[data-role="mode-btn"]'), (b) => [b.getAttribute('data-mode'), b.getAttribute('aria-checked')])).toEqual([
      ['fit', 'false'],
      ['fill', 'false'],
      ['zoom', 'true'],
      ['16:9', 'false'],
      ['4:3', 'false'],
    ]);
    for (const m of ['zoom', 'fill', 'fill', '4:3']) button(m).dispatchEvent(new Event('focus'));
    button('4:3').dispatchEvent(new Event('pointerenter'));
    expect(previews).toEqual(['fill', '4:3']);
    button('4:3').click();
    expect(await answer).toEqual({ mode: '4:3', applyToAll: true });
    expect(dialog().open).toBe(false);
  });

  it.each([
    ['the close button', () => dialog().querySelector<HTMLElement>('[data-role="close"]')!.click()],
    ['the backdrop', () => dialog().dispatchEvent(new MouseEvent('click', { bubbles: true }))],
    ['Escape', () => dialog().close()],
  ])('closing by %s answers null', async (_what, close) => {
    const answer = openVideoScaleDialog({ currentMode: 'fit' });
    close();
    expect(await answer).toBeNull();
  });

  it('opening again answers the first one null; the switch starts as asked', async () => {
    const first = openVideoScaleDialog({ currentMode: 'fit', applyAllDefault: true });
    const second = openVideoScaleDialog({ currentMode: 'fill', applyAllLabelKey: 'stream.scale.applyAllDefault' });
    expect(await first).toBeNull();
    expect(document.querySelectorAll(`#${SCALE_DIALOG_ID}`)).toHaveLength(1);
    expect(dialog().querySelector<HTMLInputElement>('[data-role="apply-all"]')!.checked).toBe(false);
    button('fill').click();
    expect(await second).toEqual({ mode: 'fill', applyToAll: false });
  });
});
