import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hapticFeedback, hapticsSupported, initHaptics, resetHaptics } from './haptics';

let vibrate: ReturnType<typeof vi.fn>;

interface Host {
  bridge?: boolean;
  vibrate?: boolean;
  touchPoints?: number;
  coarse?: boolean;
}

function host({ bridge = false, vibrate: canVibrate = false, touchPoints = 0, coarse = false }: Host): void {
  vibrate = vi.fn(() => true);
  if (bridge) vi.stubGlobal('AndroidHaptics', { perform: vi.fn() });
  Object.defineProperty(navigator, 'vibrate', { configurable: true, value: canVibrate ? vibrate : undefined });
  Object.defineProperty(navigator, 'maxTouchPoints', { configurable: true, value: touchPoints });
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('coarse') && coarse, media: q }));
}

function pointer(type: 'pointerdown' | 'pointerup', pointerType: string): void {
  const e = new Event(type, { bubbles: true });
  Object.defineProperty(e, 'pointerType', { value: pointerType });
  document.body.dispatchEvent(e);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  resetHaptics();
  vi.useRealTimers();
  delete (navigator as { vibrate?: unknown }).vibrate;
  localStorage.clear();
});

describe('hapticsSupported', () => {
  it.each([
    ['a desktop without touch (this program)', { vibrate: false }, false],
    ['a desktop browser with vibration but no touch', { vibrate: true }, false],
    ['a phone with vibration and touch points', { vibrate: true, touchPoints: 5 }, true],
    ['a tablet with a coarse pointer', { vibrate: true, coarse: true }, true],
    ['a touch screen without vibration', { touchPoints: 5 }, false],
    ['the Android haptics bridge', { bridge: true }, true],
  ] as const)('%s: %s', (_name, h, expected) => {
    host(h);
    expect(hapticsSupported()).toBe(expected);
  });
});

describe('hapticFeedback', () => {
  it('does nothing on the desktop', () => {
    host({ vibrate: true });
    hapticFeedback('confirm');
    expect(vibrate).not.toHaveBeenCalled();
  });

  it.each([
    ['confirm', 20],
    ['tick', 10],
    ['other', 10],
  ])('vibrates %s for %i ms on a touch device', (kind, ms) => {
    host({ vibrate: true, touchPoints: 1 });
    hapticFeedback(kind);
    expect(vibrate).toHaveBeenCalledWith(ms);
  });

  it('does nothing when switched off', () => {
    host({ vibrate: true, touchPoints: 1 });
    localStorage.setItem('nk_haptics', '0');
    hapticFeedback('confirm');
    expect(vibrate).not.toHaveBeenCalled();
  });

  it('prefers the bridge, and falls back to vibration when it throws', () => {
    host({ bridge: true, vibrate: true, touchPoints: 1 });
    const b = (globalThis as unknown as { AndroidHaptics: { perform: ReturnType<typeof vi.fn> } }).AndroidHaptics;
    hapticFeedback('confirm');
    expect(b.perform).toHaveBeenCalledWith('confirm');
    expect(vibrate).not.toHaveBeenCalled();
    b.perform.mockImplementation(() => {
      throw new Error('gone');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    hapticFeedback('confirm');
    expect(vibrate).toHaveBeenCalledWith(20);
    expect(String(warn.mock.calls[0]?.[0])).toContain('[nk:haptics] AndroidHaptics.perform failed');
  });
});

describe('haptic triggers', () => {
  beforeEach(() => {
    host({ vibrate: true, touchPoints: 5 });
    initHaptics();
  });

  it.each([
    ['a touch on a favourite', 'touch', EVENTS.favoritesChanged, { isFav: true }, [20]],
    ['a touch adding to the watchlist', 'touch', EVENTS.watchlistChanged, { onWatchlist: true }, [10]],
    ['a mouse click on a favourite', 'mouse', EVENTS.favoritesChanged, { isFav: true }, undefined],
    ['a touch removing a favourite', 'touch', EVENTS.favoritesChanged, { isFav: false }, undefined],
  ])('%s', (_name, pointerType, event, detail, expected) => {
    pointer('pointerdown', pointerType);
    document.dispatchEvent(new CustomEvent(event, { detail }));
    if (expected) expect(vibrate).toHaveBeenCalledWith(...expected);
    else expect(vibrate).not.toHaveBeenCalled();
  });

  it('a touch more than 200 ms before the change does not count', () => {
    pointer('pointerup', 'touch');
    vi.advanceTimersByTime(200);
    document.dispatchEvent(new CustomEvent(EVENTS.favoritesChanged, { detail: { isFav: true } }));
    expect(vibrate).not.toHaveBeenCalled();
  });
});
