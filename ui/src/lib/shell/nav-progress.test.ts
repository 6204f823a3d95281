import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_SHOWN_MS, SHOW_DELAY_MS, createNavProgress, installNavProgressHooks } from './nav-progress';

let bar: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="nk-nav-progress"></div>';
  bar = document.getElementById('nk-nav-progress')!;
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const shown = () => document.getElementById('nk-nav-progress')!.hasAttribute('data-active');

describe('navigation progress bar', () => {
  it.each([
    ['a swap faster than the delay shows nothing', SHOW_DELAY_MS - 1, false],
    ['a swap slower than the delay shows the bar', SHOW_DELAY_MS, true],
    ['a stalled navigation still shows it just before the limit', MAX_SHOWN_MS - 1, true],
    ['the bar never stays past the limit', MAX_SHOWN_MS, false],
  ])('%s', (_name, elapsed, visible) => {
    const p = createNavProgress();
    p.start();
    vi.advanceTimersByTime(elapsed);
    expect(shown()).toBe(visible);
  });

  it('stopping before the delay cancels the pending show', () => {
    const p = createNavProgress();
    p.start();
    vi.advanceTimersByTime(100);
    p.stop();
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(false);
  });

  it('a restart hides the bar and begins the delay again', () => {
    const p = createNavProgress();
    p.start();
    vi.advanceTimersByTime(9_000);
    expect(shown()).toBe(true);
    p.start();
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(2_000);
    // The first navigation's limit must not cut the second one short.
    expect(shown()).toBe(true);
    vi.advanceTimersByTime(MAX_SHOWN_MS - 2_000);
    expect(shown()).toBe(false);
  });

  it('marks the bar that exists when the delay ends, after the body was swapped', () => {
    const p = createNavProgress();
    p.start();
    document.body.innerHTML = '<div id="nk-nav-progress"></div>';
    vi.advanceTimersByTime(SHOW_DELAY_MS);
    expect(shown()).toBe(true);
    expect(bar.hasAttribute('data-active')).toBe(false);
  });

  it('follows the router events and page show', () => {
    const p = createNavProgress();
    installNavProgressHooks(p);
    document.dispatchEvent(new Event('astro:before-preparation'));
    vi.advanceTimersByTime(SHOW_DELAY_MS);
    expect(shown()).toBe(true);
    document.dispatchEvent(new Event('astro:after-swap'));
    expect(shown()).toBe(false);
    document.dispatchEvent(new Event('astro:before-preparation'));
    vi.advanceTimersByTime(SHOW_DELAY_MS);
    window.dispatchEvent(new Event('pageshow'));
    expect(shown()).toBe(false);
  });
});
