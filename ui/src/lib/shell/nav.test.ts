import { EVENTS } from '../base/index';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { IDLE_LIMIT_MS, NO_IDLE_DELAY_MS, WARM_MIN_GAP_MS, WARM_RECHECK_MS, installCatalogWarming, installNavPending, type WarmClock } from './nav';

function fakeClock(withIdle: boolean) {
  let now = 1_000_000;
  const timeouts: Array<{ at: number; fn: () => void }> = [];
  const intervals: Array<{ every: number; fn: () => void }> = [];
  const idles: Array<{ fn: () => void; timeout: number }> = [];
  const clock: WarmClock = {
    now: () => now,
    setTimeout: (fn, ms) => timeouts.push({ at: now + ms, fn }),
    setInterval: (fn, every) => intervals.push({ every, fn }),
    requestIdle: withIdle ? (fn, o) => idles.push({ fn, timeout: o.timeout }) : undefined,
  };
  return {
    clock,
    idles,
    intervals,
    timeouts,
    advance(ms: number) {
      now += ms;
      const due = timeouts.filter((t) => t.at <= now);
      timeouts.splice(0, timeouts.length, ...timeouts.filter((t) => t.at > now));
      for (const t of due) t.fn();
    },
    tick() {
      for (const i of intervals) i.fn();
    },
  };
}

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('catalogue warm-up schedule', () => {
  beforeEach(() => {
    history.replaceState(null, '', '/');
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });

  it('warms when first idle, on account change, and on return at most every five minutes', () => {
    const c = fakeClock(true);
    const warmupActive = vi.fn(async () => {});
    installCatalogWarming(window, c.clock, { warmupActive });
    expect(c.idles.map((i) => i.timeout)).toEqual([IDLE_LIMIT_MS]);
    expect(c.intervals.map((i) => i.every)).toEqual([WARM_RECHECK_MS]);
    c.idles[0].fn();
    expect(warmupActive).toHaveBeenCalledTimes(1);

    document.dispatchEvent(new Event(EVENTS.activeChanged));
    expect(warmupActive).toHaveBeenCalledTimes(2);

    // Returning soon after the start changes nothing.
    c.advance(WARM_MIN_GAP_MS - 1);
    setVisibility('visible');
    expect(warmupActive).toHaveBeenCalledTimes(2);
    // Hidden pages are not warmed, even when it is time.
    c.advance(1);
    setVisibility('hidden');
    expect(warmupActive).toHaveBeenCalledTimes(2);
    setVisibility('visible');
    expect(warmupActive).toHaveBeenCalledTimes(3);
    // The half-hourly timer goes through the same gap check.
    c.tick();
    expect(warmupActive).toHaveBeenCalledTimes(3);
    c.advance(WARM_RECHECK_MS);
    c.tick();
    expect(warmupActive).toHaveBeenCalledTimes(4);
  });

  it('waits half a second where idle callbacks do not exist, and never warms on the sign-in page', () => {
    const c = fakeClock(false);
    const warmupActive = vi.fn(async () => {});
    installCatalogWarming(window, c.clock, { warmupActive });
    c.advance(NO_IDLE_DELAY_MS - 1);
    expect(warmupActive).not.toHaveBeenCalled();
    c.advance(1);
    expect(warmupActive).toHaveBeenCalledTimes(1);

    history.replaceState(null, '', '/login/');
    document.dispatchEvent(new Event(EVENTS.activeChanged));
    expect(warmupActive).toHaveBeenCalledTimes(1);
    history.replaceState(null, '', '/');
  });

  it('swallows a failing warm-up', async () => {
    const c = fakeClock(false);
    const warmupActive = vi.fn(async () => {
      throw new Error('no creds');
    });
    installCatalogWarming(window, c.clock, { warmupActive });
    c.advance(NO_IDLE_DELAY_MS);
    await Promise.resolve();
    expect(warmupActive).toHaveBeenCalledTimes(1);
  });
});

describe('pending navigation link', () => {
  let installed = false;
  beforeEach(() => {
    if (!installed) installNavPending(document);
    installed = true;
    document.body.innerHTML = `
      <a id="home" href="/" data-nav-link="rail" aria-current="page">Home</a>
      <a id="live" href="/livetv" data-nav-link="rail"><span>Live TV</span></a>
      <a id="my" href="/my" data-nav-link="tab">My</a>
      <a id="plain" href="/docs">Docs</a>`;
  });

  const pending = () => Array.from(document.querySelectorAll('[data-nav-pending]')).map((e) => e.id);
  const pointer = (type: string, el: Element, init: PointerEventInit = {}) =>
    el.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, ...init }));

  it.each([
    ['a primary press marks the link', {}, ['live']],
    ['Ctrl held does not', { ctrlKey: true }, []],
    ['Shift held does not', { shiftKey: true }, []],
    ['a secondary press does not', { button: 2 }, []],
  ])('%s', (_name, init, marked) => {
    pointer('pointerdown', document.querySelector('#live span')!, init);
    expect(pending()).toEqual(marked);
  });

  it('moves the mark, spares the current page, and clears on cancel', () => {
    pointer('pointerdown', document.getElementById('live')!);
    pointer('pointerdown', document.getElementById('my')!);
    expect(pending()).toEqual(['my']);
    pointer('pointerdown', document.getElementById('home')!);
    expect(pending()).toEqual([]);
    pointer('pointerdown', document.getElementById('my')!);
    pointer('pointercancel', document.getElementById('my')!);
    expect(pending()).toEqual([]);
  });

  it('clears when the pointer is released away from the pressed link', () => {
    const live = document.getElementById('live')!;
    pointer('pointerdown', live);
    document.elementFromPoint = () => live.querySelector('span');
    pointer('pointerup', live);
    expect(pending()).toEqual(['live']);
    document.elementFromPoint = () => document.getElementById('plain');
    pointer('pointerup', live);
    expect(pending()).toEqual([]);
  });

  it('marks a link followed from the keyboard', () => {
    document.getElementById('my')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 }));
    expect(pending()).toEqual(['my']);
    document.getElementById('live')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }));
    expect(pending()).toEqual(['my']);
  });
});
