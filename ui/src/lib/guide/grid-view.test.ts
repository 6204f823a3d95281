// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { CHANNEL_PX, TRACK_PX } from './grid';
import { channelLine, headingTexts, nowLineLeft, nowScrollLeft, programmeCells, programmeDialogInput, rulerLabels, skeletonRows } from './grid-view';
import type { EpgProgramme } from './xmltv';

const at = (h: number, m = 0) => Date.UTC(2024, 2, 1, h, m);
const H = 3_600_000;
const DAY = 24 * H;
const W = at(12);
const archive: LiveChannelRow = { id: 7, name: 'Archive', category: 'News', logo: null, norm: 'archive', tvArchive: 1, tvArchiveDuration: 3 };
const plain: LiveChannelRow = { id: 8, name: 'Plain', category: 'News', logo: null, norm: 'plain', tvgId: 'plain.tv' };
const p = (start: number, stop: number, title = 'Show', desc?: string): EpgProgramme => ({ start, stop, title, ...(desc ? { desc } : {}) }) as EpgProgramme;

describe('the ruler and the now line', () => {
  it('marks every half hour of the day, the full hours as such', () => {
    const labels = rulerLabels(W);
    expect(labels).toHaveLength(49);
    expect(labels.at(-1)!.left).toBe(TRACK_PX);
    expect(labels.slice(0, 3).map((l) => [l.left, l.hour])).toEqual([[0, new Date(W).getMinutes() === 0], [100, new Date(W + H / 2).getMinutes() === 0], [200, new Date(W + H).getMinutes() === 0]]);
  });

  it.each([
    ['at the window start', W, CHANNEL_PX],
    ['an hour and a half in', W + 1.5 * H, CHANNEL_PX + 300],
    ['before the window', W - 60_000, null],
    ['after the day', W + DAY + 60_000, null],
  ])('now %s', (_name, now, left) => expect(nowLineLeft(now, W)).toBe(left));

  it.each([
    ['now a third of the way into a wide view', W + 3 * H, 1500, CHANNEL_PX + 600 - 500],
    ['at least 120 px from the column in a narrow one', W + 3 * H, 300, CHANNEL_PX + 600 - 120],
    ['never before the start', W, 1500, 0],
  ])('the scroll to now: %s', (_name, now, width, left) => expect(nowScrollLeft(now, W, width)).toBe(left));
});

describe("a channel's column and cells", () => {
  it.each([
    ['an operator playlist names the category', archive, 'g', true, false, { sub: 'News', override: false }],
    ['a mapping the user set', plain, 'other.tv', false, true, { sub: '↪ other.tv', override: true }],
    ['the matched guide id', plain, 'plain.tv', false, false, { sub: 'plain.tv', override: false }],
    ['no match falls back to the playlist id', plain, '', false, false, { sub: 'plain.tv', override: false }],
  ])('%s', (_name, channel, guideId, panel, overridden, line) => expect(channelLine(channel, guideId, panel, overridden)).toEqual(line));

  it('marks past, live and replayable programmes and skips those outside the day', () => {
    const now = W + 2 * H;
    const list = [p(W - 2 * H, W - H), p(W, W + H, 'Past', 'About it'), p(W + 90 * 60_000, W + 3 * H, 'Live'), p(W + 3 * H, W + 4 * H, 'Later'), p(W + DAY, W + DAY + H)];
    const marks = (ch: LiveChannelRow) => programmeCells(ch, list, W, now).map((c) => [c.programme.title, c.past, c.live, c.replay]);
    expect(marks(archive)).toEqual([['Past', true, false, true], ['Live', false, true, false], ['Later', false, false, false]]);
    expect(marks(plain).map((m) => m[3])).toEqual([false, false, false]);
    const [past] = programmeCells(archive, list, W, now);
    expect([past.left, past.width]).toEqual([0, 200]);
    expect(past.tooltip).toBe(`${past.range} · Past\n\nAbout it`);
  });

  it('a replay goes beyond the archive no further than its days', () => {
    const now = W + 2 * H;
    const old = p(now - 4 * DAY, now - 4 * DAY + H);
    expect(programmeCells(archive, [old], now - 4 * DAY - H, now)[0].replay).toBe(false);
  });
});

describe("a programme's dialog", () => {
  const now = W + 2 * H;
  const hand = () => {};
  it.each([
    ['a past one in the archive replays', archive, p(W, W + H), ['onCatchup']],
    ['the airing one starts over', archive, p(W + H, W + 3 * H), ['onWatchFromStart']],
    ['one to come offers neither', archive, p(W + 3 * H, W + 4 * H), []],
    ['without an archive neither', plain, p(W, W + H), []],
  ])('%s', (_name, channel, programme, actions) => {
    const input = programmeDialogInput(channel, programme, now, hand);
    expect(Object.keys(input).filter((k) => k.startsWith('on'))).toEqual(actions);
    expect(input).toMatchObject({ title: programme.title, channelName: channel.name, channelId: channel.id });
  });
});

describe('the heading', () => {
  const names = { favorites: '__fav', recents: '__rec' };
  it.each([
    ['all channels keep the markup keys', '', { title: 'epg.subtitleAll', label: 'list.allCategories' }],
    ['a category names it, with no keys', 'sport', null],
    ['favourites', '__fav', null],
  ])('%s', (_name, active, keys) => {
    const h = headingTexts(active, names, (k) => `<${k}>`);
    expect(h.keys).toEqual(keys);
    if (active === 'sport') expect(h.label).toBe('<sport>');
    if (active) expect(h.title).toContain(h.label);
  });
});

it('the skeleton fills the height asked and never has fewer than twelve rows', () => {
  expect(skeletonRows(0)).toHaveLength(12);
  expect(skeletonRows(64 * 20)).toHaveLength(24);
  expect(skeletonRows(64 * 20).every((r) => r.length >= 2)).toBe(true);
});
