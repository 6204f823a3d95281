// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DownloadRecord } from './downloads';
import { canResume, etaText, fmtTimeLeft, percentDone, summaryText } from './downloads-view';

const rec = (over: Partial<DownloadRecord>): DownloadRecord => ({
  id: 'movie-1',
  kind: 'movie',
  title: 'T',
  poster: null,
  seriesId: null,
  season: null,
  episode: null,
  extension: 'mp4',
  bytes: 0,
  total: 0,
  state: 'downloading',
  error: null,
  addedAt: 1,
  ...over,
});

describe('downloads page figures', () => {
  it.each<[number, string]>([
    [0.2, '1 sec'],
    [59, '59 sec'],
    [60, '1 min'],
    [61, '2 min'],
    [3_599, '1 hr'],
    [3_600, '1 hr'],
    [3_661, '1 hr 2 min'],
    [7_200, '2 hr'],
  ])('%s seconds left reads %s', (seconds, want) => {
    expect(fmtTimeLeft(seconds).replace(/\s/g, ' ')).toBe(want);
  });

  it('the time left is a sentence only once known', () => {
    expect(etaText(null)).toBeNull();
    expect(etaText(90)?.replace(/\s/g, ' ')).toBe('About 2 min left');
  });

  it.each<[Partial<DownloadRecord>, number | null]>([
    [{ bytes: 10, total: 0 }, null],
    [{ bytes: 999, total: 1000 }, 99],
    [{ bytes: 1200, total: 1000 }, 100],
  ])('percent of %o is %s', (over, want) => {
    expect(percentDone(rec(over))).toBe(want);
  });

  it('a stream that cannot be saved offers no resume; other failures and stops do', () => {
    expect(canResume(rec({ state: 'error', error: 'format' }))).toBe(false);
    expect(canResume(rec({ state: 'error', error: 'network' }))).toBe(true);
    expect(canResume(rec({ state: 'stopped' }))).toBe(true);
    expect(canResume(rec({ state: 'done' }))).toBe(false);
  });

  it('the summary counts ready titles, all bytes held and the free space when known', () => {
    const list = [rec({ state: 'done', bytes: 2 * 1024 ** 3 }), rec({ id: 'b', bytes: 512 * 1024 ** 2 })];
    expect(summaryText(list, null).replace(/\s/g, ' ')).toBe('1 ready to watch · 2.5 GB used');
    expect(summaryText([], 3 * 1024 ** 3).replace(/\s/g, ' ')).toBe('0 ready to watch · 0 kB used · 3 GB free');
  });
});
