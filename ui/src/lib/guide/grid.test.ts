// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { cellGeometry, keyTarget, nearestSpan, rowScrollTop, shiftWindow, unloadedGuideText, visibleRows, windowStartFor } from './grid';
import type { EpgSourceStatus } from './data';
import { PARSE_TIMED_OUT } from './worker-client';
import { NO_TV_ROOT } from './xmltv';

const at = (h: number, m = 0) => Date.UTC(2024, 2, 1, h, m);
const H = 3_600_000;
const DAY = 24 * H;

describe('guide grid geometry', () => {
  it.each([
    [at(14, 10), at(13, 30)],
    [at(14, 40), at(14, 0)],
    [at(14, 30), at(14, 0)],
  ])('window start at %i is %i', (now, start) => expect(windowStartFor(now)).toBe(start));

  it('day steps stop at twelve hours ahead and at the hour seven days back', () => {
    const now = at(14, 10);
    let w = windowStartFor(now);
    for (let i = 0; i < 5; i++) w = shiftWindow(w, 1, now);
    expect(w).toBe(now + 12 * H);
    for (let i = 0; i < 12; i++) w = shiftWindow(w, -1, now);
    expect(w).toBe(at(14) - 7 * DAY);
  });

  const w = at(0);
  it.each([
    ['inside', { start: at(1), stop: at(2) }, { left: 200, width: 200 }],
    ['across the end', { start: at(23, 50), stop: at(24, 40) }, { left: 4800 - 200 / 6, width: 200 / 6 }],
    ['across the start', { start: at(0) - H, stop: at(0, 30) }, { left: 0, width: 100 }],
    ['thirty seconds', { start: at(5), stop: at(5) + 30_000 }, { left: 1000, width: 2 }],
    ['before the window', { start: at(0) - H, stop: at(0) }, null],
    ['after the window', { start: at(24), stop: at(25) }, null],
  ])('cell %s', (_n, p, g) => {
    const r = cellGeometry(p, w);
    if (g === null) expect(r).toBeNull();
    else {
      expect(r!.left).toBeCloseTo(g.left);
      expect(r!.width).toBeCloseTo(g.width);
    }
  });

  it.each([
    [0, 640, 200, [0, 14]],
    [6400, 640, 200, [96, 114]],
    [0, 640, 5, [0, 5]],
  ])('rows in view at %i over %i of %i', (top, height, count, range) => expect(visibleRows(top, height, count)).toEqual(range));

  it.each([
    ['PageDown', 0, 200, 9],
    ['PageUp', 3, 200, 0],
    ['ArrowDown', 0, 200, 1],
    ['ArrowUp', 0, 200, null],
    ['ArrowDown', 199, 200, null],
    ['Home', 50, 200, 0],
    ['End', 50, 200, 199],
    ['End', 199, 200, null],
    ['ArrowLeft', 5, 200, null],
  ])('%s from row %i of %i goes to %j', (key, row, count, target) => expect(keyTarget(key, row, count, 640)).toBe(target));

  // A 640 px box: 600 px of rows under the ruler, a row kept 128 px clear of either edge.
  it.each([
    ['a row in the middle stays', 5, 0, null],
    ['a row near the top edge', 1, 0, 0],
    ['a row above the view', 10, 2000, 552],
    ['a row near the bottom edge', 8, 0, 104],
    ['a row far below', 100, 0, 5992],
  ])('%s', (_name, row, top, expected) => expect(rowScrollTop(row, top, 640)).toBe(expected));

  it.each([
    ['inside the second', 150, 1],
    ['between, nearer the first', 105, 0],
    ['past the last', 900, 2],
    ['before the first', -50, 0],
  ])('the cell nearest a point %s', (_name, centre, index) =>
    expect(nearestSpan(centre, [{ left: 0, right: 100 }, { left: 120, right: 200 }, { left: 200, right: 400 }])).toBe(index));

  it('no cell to be near', () => expect(nearestSpan(10, [])).toBe(-1));
});

describe('a guide that did not load', () => {
  const source = (status: 'ok' | 'error', error?: string): EpgSourceStatus => ({
    url: 'http://guide.invalid/xmltv.php',
    source: 'xtream-default',
    kind: 'primary',
    status,
    ...(error ? { error } : {}),
  });
  it.each([
    ['no report', undefined, null],
    ['no source', [], null],
    ['every source answered', [source('ok')], 'epg.providerGuideEmpty'],
    ['the worker ran out of time', [source('error', PARSE_TIMED_OUT)], 'epg.unreadable'],
    ['no tv root, and a document refused', [source('error', NO_TV_ROOT), source('error', 'XMLTV contains forbidden DOCTYPE/ENTITY declaration')], 'epg.unreadable'],
    ['one unreadable, one unreachable', [source('error', PARSE_TIMED_OUT), source('error', 'HTTP 502')], null],
    ['a network failure', [source('error', 'Failed to fetch')], null],
  ])('%s', (_name, last, text) => expect(unloadedGuideText(last as EpgSourceStatus[] | undefined)).toBe(text));
});
