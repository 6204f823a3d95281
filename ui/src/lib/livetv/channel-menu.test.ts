// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LongPress, placeChannelMenu } from './channel-menu';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the long press', () => {
  // Each case: the moves made while held (ms after the press, x, y), when it is lifted, and
  // whether the menu opens.
  it.each([
    ['held 500 ms in place', [], 600, true],
    ['lifted at 499 ms', [], 499, false],
    ['a drift of 8 px still counts', [[200, 8, 0]], 600, true],
    ['a diagonal drift within 8 px counts', [[200, 5, 6]], 600, true],
    ['moving 9 px is a scroll, not a press', [[200, 9, 0]], 600, false],
    ['moving back after going too far does not bring it back', [[100, 20, 0], [200, 0, 0]], 600, false],
  ] as const)('%s', (_what, moves, liftAt, opens) => {
    const opened: [number, number][] = [];
    const press = new LongPress((x, y) => opened.push([x, y]));
    press.down(100, 100);
    let t = 0;
    for (const [at, dx, dy] of moves) {
      vi.advanceTimersByTime(at - t);
      t = at;
      press.move(100 + dx, 100 + dy);
    }
    vi.advanceTimersByTime(liftAt - t);
    press.cancel();
    vi.advanceTimersByTime(1_000);
    expect(opened).toEqual(opens ? [[100, 100]] : []);
    expect(press.fired).toBe(opens);
  });
});

describe('the menu placement', () => {
  const menu = { width: 200, height: 100 };
  const view = { width: 1000, height: 600 };
  const row = { left: 600, top: 300, width: 300, height: 60 };
  it.each([
    ['at the pointer', { x: 50, y: 40 }, row, false, { left: 50, top: 40 }],
    ['at the pointer, right to left', { x: 500, y: 40 }, row, true, { left: 300, top: 40 }],
    ['kept 8 px inside near the corner', { x: 990, y: 590 }, null, false, { left: 792, top: 492 }],
    ['beside the row without a pointer, kept inside', null, row, false, { left: 792, top: 300 }],
    ['before the row, right to left', null, row, true, { left: 400, top: 300 }],
    ['centred without either', null, null, false, { left: 400, top: 250 }],
  ] as const)('%s', (_what, at, r, rtl, expected) => {
    expect(placeChannelMenu(menu, view, at, r, rtl)).toEqual(expected);
  });
});
