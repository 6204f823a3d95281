import { sendWarming } from '../../test/warming-events';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  COUNT_ANIMATION_MS, HIDE_DELAY_MS, SHOW_DELAY_MS, createWarmingIndicator, easeOut, progressOf, readoutOf,
  type IndicatorView, type KindView, type WarmingKind,
} from './warming-indicator';

const send = sendWarming;
const done = (kind: string, count?: number) => send('warming-progress', { kind, status: 'done', count });
const failed = (kind: string) => send('warming-progress', { kind, status: 'error', error: 'HTTP:502' });

let last: IndicatorView;
let detach: () => void;
let retry: ReturnType<typeof vi.fn<(kind: WarmingKind) => Promise<void>>>;
let reduced = false;

function mount() {
  const ind = createWarmingIndicator({
    onChange: (v) => (last = v),
    retry: (k) => retry(k),
    reducedMotion: () => reduced,
    frame: (fn) => void setTimeout(fn, 16),
    now: () => Date.now(),
  });
  last = ind.view();
  detach = ind.attach(document);
  return ind;
}
const kind = (k: WarmingKind) => last.kinds.find((x) => x.kind === k)!;

beforeEach(() => {
  vi.useFakeTimers();
  reduced = false;
  retry = vi.fn(async () => {});
});
afterEach(() => {
  detach?.();
  vi.useRealTimers();
});

describe('when the strip shows and hides', () => {
  it('never shows a warm-up that ends cleanly within 150 ms', () => {
    mount();
    send('warming-start');
    vi.advanceTimersByTime(SHOW_DELAY_MS - 1);
    ['live', 'vod', 'series'].forEach((k) => done(k, 5));
    send('warmed', { errors: {} });
    vi.advanceTimersByTime(5_000);
    expect(last.visible).toBe(false);
  });

  it('shows at 150 ms and hides 420 ms after a clean finish', () => {
    mount();
    send('warming-start');
    vi.advanceTimersByTime(SHOW_DELAY_MS - 1);
    expect(last.visible).toBe(false);
    vi.advanceTimersByTime(1);
    expect(last.visible).toBe(true);
    ['live', 'vod', 'series'].forEach((k) => done(k, 5));
    send('warmed', { errors: {} });
    vi.advanceTimersByTime(HIDE_DELAY_MS - 1);
    expect(last.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(last.visible).toBe(false);
  });

  it('shows at once, and stays, when a fast warm-up failed a kind', () => {
    mount();
    send('warming-start');
    done('live', 1);
    failed('vod');
    done('series', 1);
    send('warmed', { errors: { vod: 'HTTP:502' } });
    expect(last.visible).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect([last.visible, kind('vod').status]).toEqual([true, 'error']);
  });

  it('a retry that hears nothing back falls back to error; a good one hides the strip 420 ms later', async () => {
    const ind = mount();
    send('warming-start');
    done('live', 1);
    failed('vod');
    done('series', 1);
    send('warmed', { errors: { vod: 'x' } });
    await ind.retry('vod');
    expect([retry.mock.calls[0][0], kind('vod').status, last.visible]).toEqual(['vod', 'error', true]);

    retry.mockImplementationOnce(async () => {
      done('vod', 3);
    });
    await ind.retry('vod');
    expect(kind('vod').status).toBe('done');
    vi.advanceTimersByTime(HIDE_DELAY_MS);
    expect(last.visible).toBe(false);
  });

  it('a retry that throws leaves the kind in error', async () => {
    const ind = mount();
    send('warming-start');
    failed('live');
    retry.mockRejectedValueOnce(new Error('boom'));
    await ind.retry('live');
    expect(kind('live').status).toBe('error');
  });

  it('a new start resets every kind, also while the strip is visible', () => {
    mount();
    send('warming-start');
    vi.advanceTimersByTime(SHOW_DELAY_MS);
    failed('live');
    send('warming-bytes', { kind: 'vod', bytes: 10, total: 100 });
    send('warming-start');
    expect(last.kinds.map((k) => [k.status, k.bytes, k.total])).toEqual([['pending', 0, 0], ['pending', 0, 0], ['pending', 0, 0]]);
  });

  it('ignores events without a kind or for another kind', () => {
    mount();
    send('warming-start');
    send('warming-progress', { status: 'done', count: 3 });
    send('warming-bytes', { kind: 'epg', bytes: 5 });
    expect(last.kinds.every((k) => k.status === 'pending' && k.bytes === 0)).toBe(true);
  });
});

describe('the row count', () => {
  it('runs to the target over 720 ms on the ease-out curve, exactly there at the end', () => {
    mount();
    send('warming-start');
    done('live', 10_000);
    vi.advanceTimersByTime(COUNT_ANIMATION_MS / 2);
    const mid = kind('live').shown;
    // Half way in time is well past half way in count (1 - 2^-5 of it, less a frame).
    expect(mid).toBeGreaterThan(9_000);
    expect(mid).toBeLessThan(10_000);
    vi.advanceTimersByTime(COUNT_ANIMATION_MS);
    expect(kind('live').shown).toBe(10_000);
    expect(easeOut(1)).toBe(1);
  });

  it.each([
    ['reduced motion', true, 250, 250],
    ['a target of 0', false, 0, 0],
    ['no count', false, undefined, 0],
  ])('shows the target at once with %s', (_name, motionOff, count, shown) => {
    reduced = motionOff;
    mount();
    send('warming-start');
    done('series', count);
    expect([kind('series').status, kind('series').shown]).toEqual(['done', shown]);
  });
});

describe('readouts and the bar', () => {
  const k = (over: Partial<KindView>): KindView => ({ kind: 'live', status: 'pending', target: 0, shown: 0, bytes: 0, total: 0, ...over });
  it.each([
    ['a done kind: its grouped row count', k({ status: 'done', shown: 12_345 }), 'en', '12,345'],
    ['grouped the French way', k({ status: 'done', shown: 12_345 }), 'fr', '12\u202f345'],
    ['an error', k({ status: 'error', bytes: 5 }), 'en', '!'],
    ['a percentage, rounded down', k({ bytes: 456, total: 1_000 }), 'en', '45%'],
    ['never 100% before done', k({ bytes: 1_000, total: 1_000 }), 'en', '99%'],
    ['kilobytes without a size', k({ bytes: 524_288 }), 'en', '512 KB'],
    ['megabytes with one decimal', k({ bytes: 3_565_158 }), 'en', '3.4 MB'],
    ['nothing yet', k({}), 'en', null],
  ])('%s', (_name, view, locale, text) => {
    expect(readoutOf(view, locale)).toBe(text);
  });

  it.each([
    ['nothing yet', [k({}), k({}), k({})], 0],
    ['one settled, one half way', [k({ status: 'done' }), k({ bytes: 50, total: 100 }), k({ bytes: 9 })], 0.5],
    ['bytes past the size count a third at most', [k({ bytes: 300, total: 100 }), k({}), k({})], 1 / 3],
    ['all settled', [k({ status: 'done' }), k({ status: 'error' }), k({ status: 'done' })], 1],
  ])('progress: %s', (_name, kinds, p) => {
    expect(progressOf(kinds)).toBeCloseTo(p, 10);
  });

  it('keeps the last usable size when a bytes event has none', () => {
    mount();
    send('warming-start');
    send('warming-bytes', { kind: 'vod', bytes: 10, total: 1_000 });
    send('warming-bytes', { kind: 'vod', bytes: 'x', total: 0 });
    expect([kind('vod').bytes, kind('vod').total]).toEqual([0, 1_000]);
  });
});
