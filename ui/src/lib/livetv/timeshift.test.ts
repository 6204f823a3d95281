// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  alignStart,
  clampToArchive,
  completeMinute,
  decideResume,
  decideSegmentEnd,
  formatBehindLive,
  inBuffered,
  isNearLiveNudge,
  liveEdgeLag,
  liveEdgeShare,
  nextSeekTarget,
  type ResumeFacts,
} from './timeshift';

const XTREAM = { granularitySeconds: 60, terminates: true };
const SECONDS_TERMINATING = { granularitySeconds: 1, terminates: true };
const OPEN = { granularitySeconds: 1, terminates: false };
const NOW = Date.UTC(2024, 5, 1, 12, 35, 30);
const DAY = 86_400_000;

describe('live edge lag per profile', () => {
  it.each([
    ['no profile', null, 45_000],
    ['minute-addressed, terminating (Xtream)', XTREAM, 115_000],
    ['second-addressed, terminating', SECONDS_TERMINATING, 55_000],
    ['open-ended', OPEN, 10_000],
    ['open-ended by the minute', { granularitySeconds: 60, terminates: false }, 10_000],
  ])('%s', (_n, profile, lag) => expect(liveEdgeLag(profile)).toBe(lag));
});

describe('clamping into the archive', () => {
  it.each([
    ['inside stays', NOW - 3_600_000, 3 * DAY, XTREAM, { kind: 'shifted', target: NOW - 3_600_000 }],
    ['too new goes to the newest addressable moment', NOW - 5_000, 3 * DAY, XTREAM, { kind: 'shifted', target: NOW - 115_000 }],
    ['too old goes to the oldest minute kept', NOW - 4 * DAY, 3 * DAY, XTREAM, { kind: 'shifted', target: NOW - 3 * DAY + 60_000 }],
    ['a window no wider than the lag is live', NOW - 60_000, 170_000, XTREAM, { kind: 'live' }],
  ])('%s', (_n, target, window, profile, want) => expect(clampToArchive(target, NOW, window, profile)).toEqual(want));
});

describe('minute-addressed starts', () => {
  const at = Date.UTC(2024, 5, 1, 12, 34, 20);
  it('12:34:20 mounts 12:34:00 and seeks 20 s in; by the second it mounts as asked', () => {
    expect(alignStart(at, 'minute')).toEqual({ mountedStart: Date.UTC(2024, 5, 1, 12, 34, 0), seekSeconds: 20 });
    expect(alignStart(at + 250, 'second')).toEqual({ mountedStart: at, seekSeconds: 0.25 });
  });
  it.each([
    ['a finished minute stays', at, NOW, at],
    // now 12:35:30: the minute 12:35 is unfinished, the target moves 31 s back (into 12:34)
    ['the unfinished minute moves back so it is complete', Date.UTC(2024, 5, 1, 12, 35, 10), NOW, Date.UTC(2024, 5, 1, 12, 35, 10) - 31_000],
  ])('%s', (_n, target, now, want) => expect(completeMinute(target, now)).toBe(want));
});

describe('seeks near the live edge while live', () => {
  it.each([
    ['Xtream, 100 s back: nothing', -100_000, true, XTREAM, true],
    ['Xtream, 120 s back: remount', -120_000, true, XTREAM, false],
    ['open-ended, 5 s back: nothing', -5_000, true, OPEN, true],
    ['open-ended, 60 s back: remount', -60_000, true, OPEN, false],
    ['no profile, 9 s: nothing', -9_000, true, null, true],
    ['during catch-up every seek counts', -1_000, false, XTREAM, false],
  ])('%s', (_n, delta, wasLive, profile, nudge) => expect(isNearLiveNudge(delta, wasLive, profile)).toBe(nudge));
});

describe('the next keyboard seek target', () => {
  it.each([
    ['one "j" while live on Xtream lands 116 s behind now', null, NOW, -10_000, XTREAM, NOW - 116_000],
    ['steps add to the pending target', NOW - 600_000, NOW - 300_000, -10_000, XTREAM, NOW - 610_000],
    ['forward past the newest moment is held back', null, NOW - 200_000, 10_000 * 20, XTREAM, NOW - 116_000],
    ['back past the archive start is held at its oldest minute', null, NOW - 3 * DAY, -10_000, XTREAM, NOW - 3 * DAY + 60_000],
  ])('%s', (_n, pending, base, delta, profile, want) => expect(nextSeekTarget(pending, base, delta, NOW, 3 * DAY, profile)).toBe(want));
});

describe('what a resume after a pause means', () => {
  const base: ResumeFacts = { pausedAt: NOW, now: NOW, bufferedEnd: null, wasLive: true, hasCatchup: true, profile: XTREAM };
  it.each([
    ['a short pause just goes on', { pausedAt: NOW - 9_000 }, 'native'],
    ['live with archive, 2 minutes: timeshift at the paused moment', { pausedAt: NOW - 120_000 }, 'reseek'],
    ['live with archive, under the lag: goes on', { pausedAt: NOW - 60_000 }, 'native'],
    ['live without archive, 2 minutes: live again', { pausedAt: NOW - 120_000, hasCatchup: false }, 'live'],
    ['live without archive, a minute: goes on', { pausedAt: NOW - 60_000, hasCatchup: false }, 'native'],
    ['replay, paused inside the buffer', { pausedAt: NOW - 120_000, wasLive: false, bufferedEnd: NOW - 100_000 }, 'native'],
    ['replay, paused past the buffer', { pausedAt: NOW - 120_000, wasLive: false, bufferedEnd: NOW - 130_000 }, 'reseek'],
    ['replay, nothing buffered', { pausedAt: NOW - 120_000, wasLive: false }, 'reseek'],
  ])('%s', (_n, facts, want) => expect(decideResume({ ...base, ...facts })).toBe(want));
});

describe('the end of an archive segment', () => {
  const programme = { start: NOW - 3_600_000, stop: NOW + 600_000 };
  const base = { segmentSeconds: 600, strikes: 0, current: NOW - 1_800_000, now: NOW, programme, profile: XTREAM };
  it.each([
    ['inside the programme: the rest of it, up to now', {}, { action: 'remount', stop: NOW, strikes: 0 }],
    ['a short segment counts a strike', { segmentSeconds: 10 }, { action: 'remount', stop: NOW, strikes: 1 }],
    ['the fourth short segment in a row: live', { segmentSeconds: 10, strikes: 3 }, { action: 'live', strikes: 0 }],
    ['a healthy segment clears the strikes', { strikes: 3 }, { action: 'remount', stop: NOW, strikes: 0 }],
    ['close to now: live', { current: NOW - 100_000 }, { action: 'live', strikes: 0 }],
    ['outside any programme: on up to now', { programme: null }, { action: 'remount', stop: NOW, strikes: 0 }],
    ['outside any programme, a tiny segment: live', { programme: null, segmentSeconds: 3 }, { action: 'live', strikes: 0 }],
    ['an ended programme stops at its end', { programme: { start: NOW - 7_200_000, stop: NOW - 600_000 }, current: NOW - 3_600_000 }, { action: 'remount', stop: NOW - 600_000, strikes: 0 }],
  ])('%s', (_n, facts, want) => expect(decideSegmentEnd({ ...base, ...facts })).toEqual(want));
});

describe('the chip and the live-edge marker', () => {
  it.each([
    [0, '0:00'],
    [59_999, '0:59'],
    [125_000, '2:05'],
    [3_600_000, '1:00:00'],
    [3_723_000, '1:02:03'],
  ])('%i ms behind reads %s', (ms, text) => expect(formatBehindLive(ms)).toBe(text));
  it.each([
    [NOW, NOW - 100, NOW + 100, 0.5],
    [NOW, NOW + 10, NOW + 100, 0],
    [NOW, NOW - 100, NOW - 10, 1],
    [NOW, NOW, NOW, 1],
  ])('share at %i of [%i, %i] is %d', (now, start, stop, share) => expect(liveEdgeShare(now, start, stop)).toBe(share));
  it('a position is in the buffer with a second to spare', () => {
    const ranges: Array<[number, number]> = [[10, 20], [40, 50]];
    expect([9, 21, 30, 39.5, 51.5].map((t) => inBuffered(ranges, t))).toEqual([true, true, false, true, false]);
  });
});
