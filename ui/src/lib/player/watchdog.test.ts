// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CodecInfo, PlayerHandle } from './types';
import { hasStarted, startIsProgressing, watchStart } from './watchdog';

interface FakeState {
  played: number;
  paused: boolean;
  readyState: number;
  errorDetail: string | null;
  noElement?: boolean;
  time?: number;
}

function fakeHandle(s: FakeState): PlayerHandle {
  const video = {
    get played() {
      return { length: s.played };
    },
    get paused() {
      return s.paused;
    },
    get readyState() {
      return s.readyState;
    },
  };
  return {
    getMediaElement: () => (s.noElement ? undefined : video),
    currentTime: () => s.time ?? 0,
    codecInfo: (): CodecInfo => ({ videoCodec: null, audioCodec: null, errorDetail: s.errorDetail }),
  } as unknown as PlayerHandle;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('hasStarted', () => {
  it.each([
    [{ played: 1, paused: false, readyState: 1 }, true],
    [{ played: 0, paused: true, readyState: 2 }, true],
    [{ played: 0, paused: false, readyState: 4 }, false],
    [{ played: 0, paused: true, readyState: 1 }, false],
    [{ played: 0, paused: true, readyState: 0, noElement: true, time: 0.6 }, true],
    [{ played: 0, paused: true, readyState: 0, noElement: true, time: 0.5 }, false],
  ])('%j', (s, want) => {
    expect(hasStarted(fakeHandle({ errorDetail: null, ...s }))).toBe(want);
  });
});

describe('watchStart', () => {
  function arm(s: FakeState) {
    const calls: string[] = [];
    const cancel = watchStart(fakeHandle(s), { slow: () => calls.push('slow'), giveUp: () => calls.push('giveUp') });
    return { calls, cancel };
  }

  it('slow at 12 s, give-up 18 s later', () => {
    const s = { played: 0, paused: false, readyState: 0, errorDetail: null };
    const { calls } = arm(s);
    vi.advanceTimersByTime(11_999);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual(['slow']);
    vi.advanceTimersByTime(18_000);
    expect(calls).toEqual(['slow', 'giveUp']);
  });

  it('a playback that failed with a detail gives up at 12 s without slow', () => {
    const { calls } = arm({ played: 0, paused: false, readyState: 0, errorDetail: 'connection-limit' });
    vi.advanceTimersByTime(12_000);
    expect(calls).toEqual(['giveUp']);
  });

  it('a start in between ends the watch', () => {
    const s = { played: 0, paused: false, readyState: 0, errorDetail: null };
    const { calls } = arm(s);
    vi.advanceTimersByTime(13_000);
    s.played = 1;
    vi.advanceTimersByTime(20_000);
    expect(calls).toEqual(['slow']);
  });

  it('cancelling stops whichever timer waits', () => {
    const a = arm({ played: 0, paused: false, readyState: 0, errorDetail: null });
    a.cancel();
    vi.advanceTimersByTime(60_000);
    expect(a.calls).toEqual([]);
    const b = arm({ played: 0, paused: false, readyState: 0, errorDetail: null });
    vi.advanceTimersByTime(12_000);
    b.cancel();
    vi.advanceTimersByTime(60_000);
    expect(b.calls).toEqual(['slow']);
  });
});

describe('startIsProgressing', () => {
  it.each([
    [null, 5, 0, true, false],
    [null, null, 2, true, true],
    [null, undefined, 2, false, false],
    [null, 3, 2, false, true],
    [3, 4, 1, false, true],
    [4, 4, 1, true, false],
  ])('previous %s, current %s, %s left, default %s', (prev, cur, left, fallback, want) => {
    expect(startIsProgressing(prev, cur, left, fallback)).toBe(want);
  });
});
