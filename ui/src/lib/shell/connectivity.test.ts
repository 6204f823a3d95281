import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RECONNECTED_EVENT, initConnectivityBanner, resetConnectivityBanner } from './connectivity';

const liveToasts = () =>
  Array.from(document.querySelectorAll('.nk-toast:not(.is-leaving)')).map((el) => el.querySelector('.nk-toast__title')?.textContent);

let warmupActive: ReturnType<typeof vi.fn>;
let reconnected = 0;
const onReconnected = () => (reconnected += 1);

function setOnline(value: boolean): void {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => value });
}

function goOffline(): void {
  setOnline(false);
  window.dispatchEvent(new Event('offline'));
}

async function goOnline(): Promise<void> {
  setOnline(true);
  window.dispatchEvent(new Event('online'));
  await vi.advanceTimersByTimeAsync(0);
}

function start(loadWarmup?: () => Promise<{ warmupActive: () => Promise<unknown> }>): void {
  initConnectivityBanner({ loadWarmup: loadWarmup ?? (async () => ({ warmupActive })) });
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
  warmupActive = vi.fn(async () => {});
  reconnected = 0;
  document.addEventListener(RECONNECTED_EVENT, onReconnected);
  setOnline(true);
});

afterEach(() => {
  resetConnectivityBanner();
  document.removeEventListener(RECONNECTED_EVENT, onReconnected);
  vi.useRealTimers();
  delete (navigator as { onLine?: unknown }).onLine;
});

describe('connectivity banner', () => {
  it('shows the offline toast at start when the page starts offline', () => {
    setOnline(false);
    start();
    expect(liveToasts()).toEqual(['You are offline']);
  });

  it('going offline twice shows one lasting toast; coming back dismisses it and fires once', async () => {
    start();
    expect(liveToasts()).toEqual([]);
    goOffline();
    goOffline();
    expect(liveToasts()).toEqual(['You are offline']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(liveToasts()).toEqual(['You are offline']);

    await goOnline();
    expect(liveToasts()).toEqual([]);
    expect(reconnected).toBe(1);
    expect(warmupActive).toHaveBeenCalledTimes(1);
    expect(warmupActive).toHaveBeenCalledWith();
  });

  it('a closed offline toast is not shown again during the same outage', () => {
    start();
    goOffline();
    document.querySelector<HTMLButtonElement>('.nk-toast__close')!.click();
    goOffline();
    expect(liveToasts()).toEqual([]);
  });

  it('a new outage after reconnecting shows the toast again', async () => {
    start();
    goOffline();
    await goOnline();
    goOffline();
    expect(liveToasts()).toEqual(['You are offline']);
  });

  it('a failed catalogue refresh shows "Still having trouble" for 4 seconds', async () => {
    warmupActive.mockRejectedValue(new Error('OTHER:boom'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    start();
    goOffline();
    await goOnline();
    expect(liveToasts()).toEqual(['Still having trouble']);
    expect(String(warn.mock.calls[0]?.[0])).toContain('[nk:connectivity] warmup after reconnect failed:');
    await vi.advanceTimersByTimeAsync(3999);
    expect(liveToasts()).toEqual(['Still having trouble']);
    await vi.advanceTimersByTimeAsync(1);
    expect(liveToasts()).toEqual([]);
  });

  it('a catalogue module that fails to load is logged and shows nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    start(() => Promise.reject(new Error('chunk missing')));
    goOffline();
    await goOnline();
    expect(reconnected).toBe(1);
    expect(liveToasts()).toEqual([]);
    expect(String(warn.mock.calls[0]?.[0])).toContain('[nk:connectivity] catalog module load failed after reconnect:');
  });

  it('is installed once: a second call adds no second watch', async () => {
    start();
    start();
    goOffline();
    await goOnline();
    expect(reconnected).toBe(1);
    expect(warmupActive).toHaveBeenCalledTimes(1);
  });
});
