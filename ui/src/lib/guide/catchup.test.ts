// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  archiveDays,
  buildCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupProfile,
  expandCatchupTemplate,
  hasCatchup,
  isReplayable,
  parseXtreamLiveUrl,
  timeshiftMinutes,
  xtreamServerOffsetMs,
  type CatchupTimes,
} from './catchup';

// Local-time placeholders read the zone; these cases run in UTC.
let zone: string | undefined;
beforeEach(() => {
  zone = process.env.TZ;
  process.env.TZ = 'UTC';
});
afterEach(() => {
  process.env.TZ = zone;
});

const H = 3_600_000;
const START = Date.UTC(2024, 2, 1, 20, 0, 0);
const S = START / 1000;

describe('replay window', () => {
  const day = 86_400_000;
  it.each([
    ['archive flag as text', { tvArchive: '1' }, true, 7],
    ['archive flag 0', { tvArchive: 0, tvArchiveDuration: 3 }, false, 3],
    ['catch-up mode', { catchup: 'default', catchupDays: 2 }, true, 2],
    ['template only', { catchupSource: '?utc={utc}' }, true, 7],
    ['blank mode', { catchup: '  ' }, false, 7],
    ['archive days win over catch-up days', { tvArchive: 1, tvArchiveDuration: 3, catchupDays: 5 }, true, 3],
  ])('%s', (_n, channel, has, days) => {
    expect(hasCatchup(channel)).toBe(has);
    expect(archiveDays(channel)).toBe(days);
  });

  it.each([
    ['started an hour ago', -H, true],
    ['starts now', 0, false],
    ['starts later', H, false],
    ['started just within three days', -3 * day, true],
    ['started more than three days ago', -3 * day - 1, false],
  ])('isReplayable: %s', (_n, delta, expected) => {
    const now = START + 5 * H;
    expect(isReplayable({ tvArchive: 1, tvArchiveDuration: 3 }, now + delta, now)).toBe(expected);
  });
});

describe('Xtream timeshift', () => {
  it.each([
    [START, START + H, START + 10 * 60_000, 10],
    [START, START + H, START + 2 * H, 60],
    [START, START, START, 1],
  ])('timeshiftMinutes(%i, %i, %i) = %i', (a, b, now, m) => expect(timeshiftMinutes(a, b, now)).toBe(m));

  const request = {
    baseUrl: 'http://srv.example:8080/',
    username: 'us er',
    password: 'p/w',
    streamId: 77,
    startUtcMs: Date.UTC(2024, 2, 1, 19, 0),
    serverOffsetMs: H,
    durationMinutes: 60,
    extension: '.ts',
  };
  it.each([
    ['rest', 'http://srv.example:8080/timeshift/us%20er/p%2Fw/60/2024-03-01:20-00/77.ts'],
    ['php', 'http://srv.example:8080/streaming/timeshift.php?username=us%20er&password=p%2Fw&stream=77&start=2024-03-01%3A20-00&duration=60'],
  ])('the %s form with a server offset', (form, url) => expect(buildXtreamTimeshiftUrl({ ...request, form })).toBe(url));

  it('takes the catch-up correction off the start', () => {
    expect(buildXtreamTimeshiftUrl({ ...request, form: 'rest', catchupCorrectionMs: 2 * H })).toContain('/2024-03-01:18-00/');
  });

  it.each([
    ['server clock two hours seven minutes ahead', { time_now: '2024-03-01 21:07:00', timestamp_now: Date.UTC(2024, 2, 1, 19) / 1000 }, 2 * H],
    ['T separator and text stamp', { time_now: '2024-03-01T18:00:00', timestamp_now: String(Date.UTC(2024, 2, 1, 19) / 1000) }, -H],
    ['unreadable time falls through to the zone', { time_now: 'soon', timestamp_now: 1, timezone: 'Asia/Kolkata' }, 5.5 * H],
    ['zone at UTC', { timezone: 'Europe/London' }, 0],
    ['unknown zone', { timezone: 'Mars/Olympus' }, 0],
    ['nothing', null, 0],
  ])('xtreamServerOffsetMs: %s', (_n, info, ms) => expect(xtreamServerOffsetMs(info, Date.UTC(2024, 0, 10))).toBe(ms));

  it.each([
    ['http://h.example:8080/live/u/p/123.m3u8', { baseUrl: 'http://h.example:8080', username: 'u', password: 'p', streamId: '123', extension: 'm3u8' }],
    ['http://h.example/u/p/123.ts?token=1', { baseUrl: 'http://h.example', username: 'u', password: 'p', streamId: '123', extension: 'ts' }],
    ['https://h.example/live/u/p/123', { baseUrl: 'https://h.example', username: 'u', password: 'p', streamId: '123', extension: 'ts' }],
    ['http://h.example/u/123.ts', null],
    ['not an address', null],
  ])('parseXtreamLiveUrl(%s)', (url, expected) => expect(parseXtreamLiveUrl(url)).toEqual(expected));
});

describe('M3U catch-up addresses', () => {
  const ended: CatchupTimes = { startUtcMs: START, stopUtcMs: START + 90 * 60_000, nowUtcMs: START + 3 * H };
  const airing: CatchupTimes = { startUtcMs: START, stopUtcMs: START + H, nowUtcMs: START + 20 * 60_000 };
  const url = 'http://cdn.example/ch/1/index.m3u8';
  it.each([
    ['no address', { catchup: 'default' }, ended, null],
    ['default without template', { url, catchup: 'default' }, ended, `${url}?utc=${S}&lutc=${S + 3 * 3600}`],
    ['empty mode with template', { url, catchupSource: 'http://arc.example/{utc}/{duration:60}' }, ended, `http://arc.example/${S}/90`],
    ['append with template', { url, catchup: 'append', catchupSource: '?s={utc}&e={utcend}' }, ended, `${url}?s=${S}&e=${S + 5400}`],
    ['append without template', { url: 'http://x.example/a?k=1', catchup: 'append' }, ended, `http://x.example/a?k=1&utc=${S}&lutc=${S + 3 * 3600}`],
    ['shift', { url, catchup: 'shift', catchupSource: 'ignored' }, ended, `${url}?utc=${S}&lutc=${S + 3 * 3600}`],
    ['timeshift counts as shift', { url, catchup: 'TimeShift' }, ended, `${url}?utc=${S}&lutc=${S + 3 * 3600}`],
    ['xc', { url, catchup: 'xc' }, ended, null],
    ['vod without template or id', { url, catchup: 'vod' }, ended, null],
    ['vod with catchup id', { url, catchup: 'vod' }, { ...ended, catchupId: 'http://v.example/9' }, 'http://v.example/9'],
    ['unknown mode without template', { url, catchup: 'weird' }, ended, null],
    ['unknown mode with template', { url, catchup: 'weird', catchupSource: 'x{offset:60}' }, ended, 'x180'],
    ['flussonic index', { url, catchup: 'flussonic' }, airing, 'http://cdn.example/ch/1/timeshift_rel-1200.m3u8'],
    ['flussonic named playlist', { url: 'http://cdn.example/ch/mono.m3u8?t=1', catchup: 'fs' }, airing, 'http://cdn.example/ch/mono-timeshift_rel-1200.m3u8?t=1'],
    ['flussonic mpegts', { url: 'http://cdn.example/ch/mpegts', catchup: 'flussonic-hls' }, airing, `http://cdn.example/ch/timeshift_abs-${S}.ts`],
    ['flussonic-ts other name', { url: 'http://cdn.example/ch/video', catchup: 'flussonic-ts' }, airing, `http://cdn.example/ch/timeshift_abs-${S}.ts`],
    ['flussonic other name', { url: 'http://cdn.example/ch/video?q=1', catchup: 'flussonic' }, airing, 'http://cdn.example/ch/timeshift_rel-1200.m3u8?q=1'],
    ['flussonic without a path', { url: 'http://cdn.example/', catchup: 'flussonic' }, airing, null],
  ])('%s', (_n, channel, times, expected) => expect(buildCatchupUrl(channel, times)).toBe(expected));

  it.each([
    ['end is now while it airs', '{utcend}|{duration}|${duration}', airing, `${S + 1200}|1200|1200`],
    ['a playseek key keeps the end', '?playseek={utc}-{utcend}&d={duration}', airing, `?playseek=${S}-${S + 3600}&d=3600`],
    ['tvdr key, any case', 'x?a=1&TVDR={duration}', airing, 'x?a=1&TVDR=3600'],
    ['a key named like it is not one', '?xplayseek={duration}', airing, '?xplayseek=1200'],
    ['offset and now', '${offset}|{offset:60}|{lutc}|${now}|${timestamp}', airing, `1200|20|${S + 1200}|${S + 1200}|${S + 1200}`],
    ['start placeholders', '{utc}|${start}|${end}', ended, `${S}|${S}|${S + 5400}`],
    ['(b) and (e) formats', '${(b)yyyy-MM-dd HH:mm:ss}/${(e)yy M d H m s}', ended, '2024-03-01 20:00:00/24 3 1 21 30 0'],
    ['utc formats', '{utc:Y/m/d H:M:S}|${start:YmdHMS}|{utcend:HM}|${end:H}|{lutc:H}', ended, '2024/03/01 20:00:00|20240301200000|2130|21|23'],
    ['a "$" before a brace form is not the brace form', '${utc:H}', ended, '${utc:H}'],
    ['date fields', '{Y}{m}{d}-{H}{M}{S}', ended, '20240301-200000'],
    ['catchup id', '/a/{catchup-id}', { ...ended, catchupId: 'p 1' }, '/a/p 1'],
    ['correction hours move begin and end', '{utc}|{utcend}', { ...ended, catchupCorrectionHours: 1 }, `${S - 3600}|${S + 5400 - 3600}`],
  ])('template: %s', (_n, template, times, expected) => expect(expandCatchupTemplate(template, times)).toBe(expected));

  it.each([
    [{ catchup: 'xc' }, 60, true],
    [{ catchup: 'flussonic-ts' }, 1, false],
    [{ catchup: 'vod' }, 1, true],
    [{ catchup: 'timeshift' }, 1, false],
    [{ catchupSource: '?playseek={utc}-{utcend}' }, 1, false],
    [{ catchupSource: '?from={utc}&to={utcend:YmdHMS}' }, 1, true],
    [{ catchupSource: '?from={utc}&len={duration:60}' }, 1, true],
    [{ catchupSource: '?b=${(e)HH}' }, 1, true],
    [{ catchupSource: '?from={utc}' }, 1, false],
    [{ catchup: 'default' }, 1, false],
  ])('catchupProfile(%j)', (channel, granularitySeconds, terminates) =>
    expect(catchupProfile(channel)).toEqual({ granularitySeconds, terminates }),
  );
});
