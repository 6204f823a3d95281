import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SPLASH_DONE_ATTR, resetSplash, startSplash, whenSplashDone } from './splash';

const root = document.documentElement;
const splash = () => document.getElementById('nk-app-splash');
let clock = 0;
const since = () => clock;

function advance(ms: number): void {
  clock += ms;
  vi.advanceTimersByTime(ms);
}

function reducedMotion(on: boolean): void {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: on && q.includes('reduced-motion'), media: q }));
}

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  localStorage.clear();
  sessionStorage.clear();
  root.removeAttribute(SPLASH_DONE_ATTR);
  root.removeAttribute('data-perf-mode');
  document.body.innerHTML = '<div id="nk-app-splash" class="nk-app-splash"></div>';
  reducedMotion(false);
  window.history.replaceState(null, '', '/');
});

afterEach(() => {
  resetSplash();
  vi.useRealTimers();
  root.removeAttribute(SPLASH_DONE_ATTR);
});

describe('splash step', () => {
  it.each([
    // name, arrange, ms since navigation at start, when it is gone, fades
    ['the very first launch', () => {}, 200, 1350 + 600, true],
    ['a later launch', () => localStorage.setItem('nk_splash_seen', '1'), 200, 200 + 600, true],
    ['reduced motion', () => reducedMotion(true), 100, 300, false],
    ['performance mode', () => root.setAttribute('data-perf-mode', 'on'), 100, 300, false],
    ['reduced motion, late page', () => reducedMotion(true), 900, 900, false],
  ])('%s: gone at %i ms', (_name, arrange, startAt, goneAt, fades) => {
    arrange();
    clock = startAt;
    startSplash({ sinceNavigationStart: since });
    let sawHiding = false;
    while (clock < goneAt - 1) {
      advance(1);
      if (splash()?.getAttribute('data-hiding') === 'true') sawHiding = true;
    }
    expect(splash()).not.toBeNull();
    advance(1);
    expect(splash()).toBeNull();
    expect(sawHiding).toBe(fades);
    expect(root.hasAttribute(SPLASH_DONE_ATTR)).toBe(true);
    expect(sessionStorage.getItem('nk_splash_done')).toBe('1');
    expect(localStorage.getItem('nk_splash_seen')).toBe('1');
  });

  it('the end of the fade finishes it before the fallback', () => {
    localStorage.setItem('nk_splash_seen', '1');
    startSplash({ sinceNavigationStart: since });
    advance(0);
    const el = splash()!;
    expect(el.getAttribute('data-hiding')).toBe('true');
    el.dispatchEvent(new Event('transitionend'));
    expect(splash()).toBeNull();
    advance(1000);
    expect(root.hasAttribute(SPLASH_DONE_ATTR)).toBe(true);
  });

  it('waits for the document to finish loading', () => {
    localStorage.setItem('nk_splash_seen', '1');
    Object.defineProperty(document, 'readyState', { configurable: true, get: () => 'interactive' });
    try {
      startSplash({ sinceNavigationStart: since });
      advance(5000);
      expect(splash()?.hasAttribute('data-hiding')).toBe(false);
      window.dispatchEvent(new Event('load'));
      advance(600);
      expect(splash()).toBeNull();
    } finally {
      delete (document as { readyState?: unknown }).readyState;
    }
  });

  it('with "splash-hold" in the address the splash never leaves', () => {
    root.setAttribute(SPLASH_DONE_ATTR, '');
    window.history.replaceState(null, '', '/?splash-hold=1');
    startSplash({ sinceNavigationStart: since });
    advance(20_000);
    expect(root.hasAttribute(SPLASH_DONE_ATTR)).toBe(false);
    expect(splash()).not.toBeNull();
  });

  it('does nothing when this run already dismissed it', () => {
    root.setAttribute(SPLASH_DONE_ATTR, '');
    startSplash({ sinceNavigationStart: since });
    advance(5000);
    expect(splash()).not.toBeNull();
    expect(localStorage.getItem('nk_splash_seen')).toBeNull();
  });

  it('still finishes when storage refuses writes', () => {
    reducedMotion(true);
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    startSplash({ sinceNavigationStart: since });
    advance(300);
    expect(splash()).toBeNull();
    expect(root.hasAttribute(SPLASH_DONE_ATTR)).toBe(true);
    set.mockRestore();
  });
});

describe('whenSplashDone', () => {
  beforeEach(() => {
    // Keep the splash step out of these: an earlier step of this page ran already.
    root.setAttribute('data-perf-mode', 'on');
    document.body.innerHTML = '';
    startSplash({ sinceNavigationStart: since });
  });

  it('calls back once when the mark is set 2 s later, and not again at 6 s', async () => {
    const cb = vi.fn();
    const p = whenSplashDone(cb);
    await vi.advanceTimersByTimeAsync(2000);
    expect(cb).not.toHaveBeenCalled();
    root.setAttribute(SPLASH_DONE_ATTR, '');
    await vi.advanceTimersByTimeAsync(0);
    expect(cb).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(cb).toHaveBeenCalledTimes(1);
    await expect(p).resolves.toBeUndefined();
  });

  it('gives up waiting after 6 s', async () => {
    const cb = vi.fn();
    whenSplashDone(cb);
    await vi.advanceTimersByTimeAsync(5999);
    expect(cb).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(cb).toHaveBeenCalledTimes(1);
  });

  it('calls back at once when the splash is already done', () => {
    root.setAttribute(SPLASH_DONE_ATTR, '');
    const cb = vi.fn();
    whenSplashDone(cb);
    expect(cb).toHaveBeenCalledTimes(1);
  });
});
