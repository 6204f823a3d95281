// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { visibleRange, rowHeightFor, skeletonCount } from '../base/index';
import { Zapper, type ZapHost } from './zap';

function host(ids: number[], current: number | null = null) {
  const log = { focused: [] as number[], tuned: [] as [number, string][], numbers: [] as number[], digits: [] as string[] };
  const h: ZapHost = {
    visibleIds: () => ids,
    currentId: () => current,
    focus: (id) => void log.focused.push(id),
    tune: (id, reason) => void log.tuned.push([id, reason]),
    showDigits: (t) => void log.digits.push(t),
    commitNumber: (v) => void log.numbers.push(v),
  };
  return { zapper: new Zapper(h), log };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('zapBy', () => {
  it('three quick steps focus each row but tune only the last, 450 ms later, wrapping at the end', () => {
    const { zapper, log } = host([1, 2, 3], 2);
    zapper.zapBy(1, 'user');
    vi.advanceTimersByTime(300);
    zapper.zapBy(1, 'user');
    vi.advanceTimersByTime(300);
    zapper.zapBy(1, 'user');
    vi.advanceTimersByTime(449);
    expect(log.tuned).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(log.focused).toEqual([3, 1, 2]);
    expect(log.tuned).toEqual([[2, 'user']]);
  });

  it.each<[string, number | null, 1 | -1, number]>([
    ['nothing playing, forward: the first row', null, 1, 10],
    ['nothing playing, back: the last row', null, -1, 30],
    ['back from the first wraps to the last', 10, -1, 30],
    ['a current channel outside the list starts over', 99, 1, 10],
  ])('%s', (_n, current, delta, expected) => {
    const { zapper, log } = host([10, 20, 30], current);
    zapper.zapBy(delta, 'channel-key');
    vi.advanceTimersByTime(450);
    expect(log.tuned).toEqual([[expected, 'channel-key']]);
  });
});

describe('number entry', () => {
  it('keeps four digits and jumps 1.1 s after the last', () => {
    const { zapper, log } = host([]);
    for (const d of '12345') zapper.digit(d);
    expect(log.digits.at(-1)).toBe('1234');
    vi.advanceTimersByTime(1_099);
    expect(log.numbers).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(log.numbers).toEqual([1234]);
    expect(log.digits.at(-1)).toBe('');
  });

  it.each<[string, string, (z: Zapper) => void, number[]]>([
    ['Enter commits at once', '7', (z) => z.commitDigits(), [7]],
    ['Escape cancels', '42', (z) => z.cancelDigits(), []],
    ['zero is ignored', '00', (z) => z.commitDigits(), []],
  ])('%s', (_n, typed, then, expected) => {
    const { zapper, log } = host([]);
    for (const d of typed) zapper.digit(d);
    then(zapper);
    vi.advanceTimersByTime(5_000);
    expect(log.numbers).toEqual(expected);
  });
});

describe('virtual list geometry', () => {
  it.each<[number, number, number, number, number, [number, number]]>([
    [0, 600, 68, 50_000, 6, [0, 15]],
    [68 * 1000, 600, 68, 50_000, 6, [994, 1015]],
    [68 * 49_995, 600, 68, 50_000, 2, [49_993, 50_000]],
    [0, 600, 68, 0, 6, [0, 0]],
    [-50, 600, 68, 3, 6, [0, 3]],
  ])('scrollTop %s view %s row %s count %s overscan %s', (top, view, row, count, over, [start, end]) => {
    expect(visibleRange(top, view, row, count, over)).toEqual({ start, end });
  });

  it.each<[number, boolean, number]>([
    [16, false, 68],
    [16, true, 62],
    [10, true, 52],
    [Number.NaN, false, 68],
  ])('row height for %s px, compact %s', (font, compact, expected) => expect(rowHeightFor(font, compact)).toBe(expected));

  it('skeleton fills the window and never drops below 14 rows', () => {
    expect(skeletonCount(100, 300, 68)).toBe(14);
    expect(skeletonCount(1400, 900, 68)).toBe(25);
  });
});
