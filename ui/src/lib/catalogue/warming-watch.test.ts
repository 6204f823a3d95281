import { sendWarming } from '../../test/warming-events';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HIDE_DELAY_MS, SHOW_DELAY_MS, type IndicatorView } from './warming-indicator';
import { watchWarming, type WarmingWatch } from './warming-watch';

const send = sendWarming;
const deps = { retry: async () => {}, reducedMotion: () => true };

type Step = ['start'] | ['done' | 'error', string] | ['warmed', Record<string, string>?] | ['wait', number];
function play(steps: Step[]) {
  for (const s of steps) {
    if (s[0] === 'start') send('warming-start');
    else if (s[0] === 'done') send('warming-progress', { kind: s[1], status: 'done', count: 7 });
    else if (s[0] === 'error') send('warming-progress', { kind: s[1], status: 'error', error: 'HTTP:502' });
    else if (s[0] === 'warmed') send('warmed', { errors: s[1] ?? {} });
    else if (s[0] === 'wait') vi.advanceTimersByTime(s[1]);
  }
}
const statuses = (v: IndicatorView) => v.kinds.map((k) => `${k.kind}:${k.status}`).join(' ');

let watch: WarmingWatch | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  watch?.end();
  watch = null;
  vi.useRealTimers();
});

describe('a strip that wakes after the warm-up began', () => {
  // What the island shows when it wakes, given what the page heard before (the watch runs
  // from page load; the island's own time to wake is the last wait).
  it.each<[string, Step[], boolean, string]>([
    ['a warm-up still running', [['start'], ['wait', 40], ['done', 'live'], ['wait', 900]], true, 'live:done vod:pending series:pending'],
    ['one not yet 150 ms old', [['start'], ['wait', SHOW_DELAY_MS - 1]], false, 'live:pending vod:pending series:pending'],
    ['one that ended cleanly within 150 ms', [['start'], ['done', 'live'], ['done', 'vod'], ['done', 'series'], ['warmed'], ['wait', 2_000]], false, 'live:done vod:done series:done'],
    ['one that showed and ended cleanly', [['start'], ['wait', 500], ['done', 'live'], ['done', 'vod'], ['done', 'series'], ['warmed'], ['wait', HIDE_DELAY_MS]], false, 'live:done vod:done series:done'],
    ['one that failed a kind', [['start'], ['done', 'live'], ['error', 'vod'], ['done', 'series'], ['warmed', { vod: 'HTTP:502' }], ['wait', 5_000]], true, 'live:done vod:error series:done'],
    ['no warm-up at all', [['wait', 5_000]], false, 'live:pending vod:pending series:pending'],
  ])('shows %s as the page heard it', (_what, steps, visible, kinds) => {
    watch = watchWarming(document, deps);
    play(steps);
    const view = watchWarming(document, deps).indicator.view();
    expect([view.visible, statuses(view)]).toEqual([visible, kinds]);
  });

  it('follows on from there: the finish it hears later hides the strip 420 ms after', () => {
    watch = watchWarming(document, deps);
    play([['start'], ['wait', 1_000]]);
    const seen: boolean[] = [];
    watch.follow((v) => seen.push(v.visible));
    play([['done', 'live'], ['done', 'vod'], ['done', 'series'], ['warmed'], ['wait', HIDE_DELAY_MS - 1]]);
    expect(seen.at(-1)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(seen.at(-1)).toBe(false);
  });

  it('ends with its island: no listener and no timer is left, and the next watch starts afresh', () => {
    watch = watchWarming(document, deps);
    const seen: IndicatorView[] = [];
    watch.follow((v) => seen.push(v));
    send('warming-start');
    watch.end();
    vi.advanceTimersByTime(SHOW_DELAY_MS);
    send('warming-progress', { kind: 'live', status: 'done', count: 1 });
    expect(seen.map((v) => v.visible)).toEqual([false]);
    const next = watchWarming(document, deps);
    expect(next).not.toBe(watch);
    expect(statuses(next.indicator.view())).toBe('live:pending vod:pending series:pending');
    watch = next;
  });
});
