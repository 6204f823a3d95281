import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class PanelError extends Error {
    constructor(readonly status: number) {
      super(`HTTP ${status}`);
    }
  }
  return { kids: false, answer: (): unknown => ({}), sent: [] as unknown[][], PanelError };
});
vi.mock('./kids', () => ({ activeProfileIsKids: () => fake.kids }));
vi.mock('../base/index', async (original) => ({ ...(await original<typeof import('../base/index')>()), deviceId: () => 'dev-1' }));
vi.mock('./panel', () => ({
  PanelError: fake.PanelError,
  panelApi: async (_path: string, init: RequestInit) => {
    fake.sent.push((JSON.parse(String(init.body)) as { events: unknown[] }).events);
    return fake.answer();
  },
}));

import { filterProps, resetEventsForTests, setEventsEnabled, trackEvent } from './events';

const queue = () => JSON.parse(localStorage.getItem('nk_events') || '[]') as Array<{ name: string; props?: unknown }>;
const MIN = 60_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 5, 15, 12));
  localStorage.clear();
  fake.kids = false;
  fake.sent = [];
  fake.answer = () => ({});
  resetEventsForTests();
});
afterEach(() => {
  resetEventsForTests();
  vi.useRealTimers();
  document.body.replaceChildren();
});

function fill(n: number) {
  for (let i = 0; i < n; i++) trackEvent('row_open', { n: i });
}

describe('filterProps', () => {
  it.each([
    [{ kind: 'two words & more' }, undefined],
    [{ n: 42, id: 'ch:12.a-b_c', bad: 'x y', inf: Infinity, o: {} }, { n: 42, id: 'ch:12.a-b_c' }],
    [{ long: 'a'.repeat(41) }, undefined],
    [undefined, undefined],
  ])('%j', (props, kept) => {
    expect(filterProps(props as Record<string, unknown>)).toEqual(kept);
  });
});

describe('trackEvent', () => {
  it('records with whole seconds, leaves out empty props, keeps the last 300', () => {
    trackEvent('mood_open', { mood: 'a b' });
    expect(queue()[0]).toEqual({ name: 'mood_open', at: Math.floor(Date.now() / 1000) });
    fill(320);
    expect(queue()).toHaveLength(300);
    expect(queue()[299]).toMatchObject({ props: { n: 319 } });
  });

  it('records nothing on a kids profile or when switched off, and switching off deletes the queue', () => {
    fake.kids = true;
    trackEvent('play_start');
    expect(localStorage.getItem('nk_events')).toBeNull();
    fake.kids = false;
    fill(3);
    setEventsEnabled(false);
    expect(localStorage.getItem('nk_events')).toBeNull();
    trackEvent('play_start');
    expect(localStorage.getItem('nk_events')).toBeNull();
  });
});

describe('flushing', () => {
  it('keeps everything through server errors and tries again five minutes later', async () => {
    fake.answer = () => {
      throw new fake.PanelError(500);
    };
    fill(120);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.sent).toHaveLength(1);
    expect(queue()).toHaveLength(120);
    await vi.advanceTimersByTimeAsync(5 * MIN - 1_000);
    expect(fake.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fake.sent).toHaveLength(2);
    expect(queue()).toHaveLength(120);
  });

  it('empties 120 events in three batches five minutes apart', async () => {
    fill(120);
    await vi.advanceTimersByTimeAsync(10_000);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(fake.sent.map((b) => b.length)).toEqual([50, 50, 20]);
    expect(queue()).toEqual([]);
  });

  it('drops a batch the operator refused with 400', async () => {
    fake.answer = () => {
      throw new fake.PanelError(400);
    };
    fill(10);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(queue()).toEqual([]);
  });

  it('puts the flush off while a video plays', async () => {
    const video = document.createElement('video');
    Object.defineProperty(video, 'paused', { value: false, configurable: true });
    document.body.append(video);
    fill(5);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.sent).toHaveLength(0);
    video.remove();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.sent).toHaveLength(1);
  });
});
