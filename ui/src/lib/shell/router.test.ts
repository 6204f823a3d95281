import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installI18nRouterHooks } from '../i18n/index';
import {
  RESTORE_LIMIT_MS,
  focusAfterSwapOnTv,
  installHistoryBackLinks,
  installShellRouterHooks,
  resetShellRouterHooksForTest,
  restoreScroll,
  saveScrollOffsets,
  type FrameClock,
} from './router';

/** A frame clock driven by hand: each `frame()` runs the pending callback and adds 16 ms. */
function manualClock() {
  let now = 0;
  let pending: (() => void) | null = null;
  const clock: FrameClock = {
    now: () => now,
    requestFrame: (cb) => {
      pending = cb;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
  };
  return {
    clock,
    frame() {
      const cb = pending;
      pending = null;
      now += 16;
      cb?.();
    },
    advance(ms: number) {
      now += ms;
    },
    get pending() {
      return pending !== null;
    },
  };
}

/**
 * happy-dom does not lay out: a scroll container here clamps its offset to a limit that
 * the test sets, the way a real one clamps to its content height.
 */
function scroller(limit: number): HTMLElement {
  const el = document.createElement('div');
  el.setAttribute('data-scroll-restore', '');
  let top = 0;
  Object.defineProperty(el, 'scrollTop', {
    get: () => top,
    set: (v: number) => {
      top = Math.max(0, Math.min(limit, v));
    },
    configurable: true,
  });
  document.body.append(el);
  return el;
}

beforeEach(() => {
  document.body.innerHTML = '';
  history.replaceState({ index: 0, scrollX: 0, scrollY: 0 }, '');
});
afterEach(() => {
  document.documentElement.removeAttribute('data-tv');
});

describe('scroll offsets', () => {
  it('stores every container offset in document order, keeping the router state', () => {
    const a = scroller(5000);
    const b = scroller(5000);
    a.scrollTop = 120;
    b.scrollTop = 40;
    saveScrollOffsets();
    expect(history.state).toEqual({ index: 0, scrollX: 0, scrollY: 0, nkScroll: [120, 40] });
  });

  it('leaves an entry without state alone', () => {
    history.replaceState(null, '');
    scroller(100).scrollTop = 50;
    saveScrollOffsets();
    expect(history.state).toBeNull();
  });

  it('puts containers back, with 0 where the stored list is shorter', () => {
    const a = scroller(5000);
    const b = scroller(5000);
    b.scrollTop = 300;
    history.replaceState({ index: 1, nkScroll: [700] }, '');
    const m = manualClock();
    restoreScroll(document, m.clock);
    m.frame();
    expect([a.scrollTop, b.scrollTop]).toEqual([700, 0]);
    expect(m.pending).toBe(false);
  });

  it('keeps trying while the content grows, and gives up after the limit', () => {
    let limit = 100;
    const el = document.createElement('div');
    el.setAttribute('data-scroll-restore', '');
    let top = 0;
    Object.defineProperty(el, 'scrollTop', {
      get: () => top,
      set: (v: number) => (top = Math.min(limit, v)),
    });
    document.body.append(el);
    history.replaceState({ index: 1, nkScroll: [900] }, '');
    const m = manualClock();
    restoreScroll(document, m.clock);
    m.frame();
    expect(el.scrollTop).toBe(100);
    expect(m.pending).toBe(true);
    limit = 2000; // the list has been filled in
    m.frame();
    expect(el.scrollTop).toBe(900);
    expect(m.pending).toBe(false);

    // A container that can never reach its target stops at the time limit.
    limit = 10;
    top = 0;
    restoreScroll(document, m.clock);
    m.advance(RESTORE_LIMIT_MS - 20);
    m.frame();
    expect(m.pending).toBe(true);
    m.frame();
    expect(m.pending).toBe(false);
  });

  it.each(['keydown', 'wheel', 'touchstart'])('yields to the user at the first %s', (type) => {
    let limit = 100;
    const el = scroller(0);
    Object.defineProperty(el, 'scrollTop', { get: () => 0, set: () => void limit });
    history.replaceState({ index: 1, nkScroll: [500] }, '');
    const m = manualClock();
    restoreScroll(document, m.clock);
    m.frame();
    expect(m.pending).toBe(true);
    window.dispatchEvent(new Event(type));
    expect(m.pending).toBe(false);
  });

  it('does nothing when the entry holds no offsets list', () => {
    const el = scroller(5000);
    el.scrollTop = 33;
    history.replaceState({ index: 1, nkScroll: 'x' }, '');
    const m = manualClock();
    restoreScroll(document, m.clock);
    expect(m.pending).toBe(false);
    expect(el.scrollTop).toBe(33);
  });
});

describe('router hooks', () => {
  beforeEach(() => resetShellRouterHooksForTest());

  function routerEvent(type: string, extra: Record<string, unknown> = {}): Event {
    const e = new Event(type);
    Object.assign(e, extra);
    document.dispatchEvent(e);
    return e;
  }

  it('saves offsets before a push but not before a traversal, and restores after a traversal', () => {
    const m = manualClock();
    installShellRouterHooks({ clock: m.clock });
    const el = scroller(5000);
    el.scrollTop = 250;
    routerEvent('astro:before-preparation', { navigationType: 'traverse' });
    expect(history.state.nkScroll).toBeUndefined();
    routerEvent('astro:before-preparation', { navigationType: 'push' });
    expect(history.state.nkScroll).toEqual([250]);

    // Back on that entry after a swap: the new container is put where the old one was.
    document.body.innerHTML = '';
    const fresh = scroller(5000);
    routerEvent('astro:before-swap', { navigationType: 'traverse' });
    routerEvent('astro:after-swap');
    m.frame();
    expect(fresh.scrollTop).toBe(250);
  });

  it('tells a page load after a swap from a full load', () => {
    const loads: boolean[] = [];
    installShellRouterHooks({ onPageLoad: (s) => loads.push(s) });
    routerEvent('astro:page-load');
    routerEvent('astro:before-swap', { navigationType: 'push' });
    routerEvent('astro:after-swap');
    routerEvent('astro:page-load');
    routerEvent('astro:page-load');
    expect(loads).toEqual([false, true, false]);
  });

  it('carries every document mark onto the incoming page and translates it', () => {
    installI18nRouterHooks();
    const root = document.documentElement;
    root.setAttribute('data-desktop-shell', '1');
    root.setAttribute('data-platform', 'linux');
    root.setAttribute('data-kids-profile', '');
    root.setAttribute('lang', 'fr');
    root.style.setProperty('--nk-font-scale', '1.25');
    const incoming = document.implementation.createHTMLDocument('next');
    incoming.documentElement.setAttribute('lang', 'en');
    incoming.body.innerHTML = '<h1 data-i18n="nav.home">x</h1>';
    routerEvent('astro:before-swap', { newDocument: incoming, navigationType: 'push' });
    const next = incoming.documentElement;
    expect(next.getAttribute('data-desktop-shell')).toBe('1');
    expect(next.getAttribute('data-platform')).toBe('linux');
    expect(next.hasAttribute('data-kids-profile')).toBe(true);
    expect(next.getAttribute('lang')).toBe('fr');
    expect(next.style.getPropertyValue('--nk-font-scale')).toBe('1.25');
    expect(incoming.querySelector('h1')!.textContent).toBe('Home');
    root.setAttribute('lang', 'en');
  });
});

describe('history-back links', () => {
  it.each([
    ['with history, the link goes back', 2, true],
    ['on the first entry of the load, the link is followed', 0, false],
  ])('%s', (_name, index, back) => {
    installHistoryBackLinks();
    history.replaceState({ index }, '');
    document.body.innerHTML = '<a href="/library" data-history-back><span>Movies</span></a>';
    const spy = vi.spyOn(history, 'back').mockImplementation(() => {});
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.querySelector('span')!.dispatchEvent(click);
    expect(spy).toHaveBeenCalledTimes(back ? 1 : 0);
    expect(click.defaultPrevented).toBe(back);
  });
});

describe('television focus after a swap', () => {
  function visible(el: HTMLElement, on = true) {
    el.getBoundingClientRect = () => ({ width: on ? 10 : 0, height: on ? 10 : 0 }) as DOMRect;
  }

  it.each([
    ['the visible autofocus element first', true, true, 'auto2'],
    ['the current navigation link without one', false, true, 'nav'],
    ['nothing on a non-television', true, false, null],
  ])('%s', (_name, withAuto, tv, expected) => {
    if (tv) document.documentElement.setAttribute('data-tv', '');
    document.body.innerHTML = `
      <a id="other" href="/" data-nav-link="rail">Home</a>
      <a id="nav" href="/my" data-nav-link="rail" aria-current="page">My</a>
      ${withAuto ? '<button id="auto1" data-autofocus>a</button><button id="auto2" data-autofocus>b</button>' : ''}`;
    for (const el of Array.from(document.querySelectorAll<HTMLElement>('a,button'))) visible(el);
    if (withAuto) visible(document.getElementById('auto1')!, false);
    (document.activeElement as HTMLElement | null)?.blur();
    focusAfterSwapOnTv();
    const focused = document.activeElement === document.body ? null : (document.activeElement?.id ?? null);
    expect(focused).toBe(expected);
  });

  it('keeps a focus that survived the swap', () => {
    document.documentElement.setAttribute('data-tv', '');
    document.body.innerHTML = '<button id="kept">k</button><button id="auto" data-autofocus>a</button>';
    visible(document.getElementById('auto')!);
    document.getElementById('kept')!.focus();
    focusAfterSwapOnTv();
    expect(document.activeElement?.id).toBe('kept');
  });
});
