import { describe, expect, it } from 'vitest';
import { dropPendingLink, linkedReplay, readDeepLink, takeDeepLink, withPlaying } from './deep-link';

const BASE = 'app://localhost/livetv';

describe('the live TV link', () => {
  it.each([
    ['a link to a channel', `${BASE}?channel=7`, null, 'channel=7', '/livetv'],
    [
      'a replay range and the page’s own parameters',
      `${BASE}?sort=az&channel=7&cstart=10&cstop=20&ctitle=Le%20Match&cid=c1#top`,
      null,
      'channel=7&cstart=10&cstop=20&ctitle=Le+Match&cid=c1',
      '/livetv?sort=az#top',
    ],
    // After a reload the address is bare: the link comes back from the history entry.
    ['a link a reload kept', BASE, { nkPendingLink: 'channel=7&cstart=10&cstop=20' }, 'channel=7&cstart=10&cstop=20', '/livetv'],
    ['the address wins over a kept link', `${BASE}?channel=9`, { nkPendingLink: 'channel=7' }, 'channel=9', '/livetv'],
    ['no link', `${BASE}?sort=az`, null, null, null],
    ['a kept value that is no link', BASE, { nkPendingLink: 'cstart=1' }, null, null],
    ['a history state that is no object', BASE, 'nkPendingLink', null, null],
  ])('%s', (_what, href, state, params, address) => {
    const taken = takeDeepLink(href, state);
    expect(taken?.params.toString() ?? null).toBe(params);
    expect(taken?.address ?? null).toBe(address);
    expect(readDeepLink(href, state)?.get('channel') ?? null).toBe(taken?.params.get('channel') ?? null);
  });

  // The desktop shell loads the same history entry again after the page's process ended.
  it.each([
    ['a page loaded again: the channel that was playing', BASE, withPlaying({ scroll: 40 }, 12), true, 'channel=12'],
    ['an ordinary reload does not tune it by itself', BASE, withPlaying(null, 12), false, null],
    ['a link in the address wins', `${BASE}?channel=9`, withPlaying(null, 12), true, 'channel=9'],
    ['a kept link wins', BASE, { ...withPlaying(null, 12), nkPendingLink: 'channel=7' }, true, 'channel=7'],
    ['the channel tuned last is the one kept', BASE, withPlaying(withPlaying(null, 12), 13), true, 'channel=13'],
    ['nothing was playing', BASE, { scroll: 40 }, true, null],
  ])('%s', (_what, href, state, restarted, params) => {
    expect(takeDeepLink(href, state, restarted)?.params.toString() ?? null).toBe(params);
  });

  it('is kept in the history state beside what was there, until dropped', () => {
    const taken = takeDeepLink(`${BASE}?channel=3&cstart=1&cstop=2`, { scroll: 40 })!;
    expect(taken.state).toMatchObject({ scroll: 40 });
    // What a reload of the bare address reads back.
    expect(takeDeepLink(`app://localhost${taken.address}`, taken.state)?.params.toString()).toBe('channel=3&cstart=1&cstop=2');
    const dropped = dropPendingLink(taken.state);
    expect(dropped).toEqual({ scroll: 40 });
    expect(readDeepLink(`app://localhost${taken.address}`, dropped)).toBeNull();
    // Nothing kept: nothing to replace.
    expect(dropPendingLink(dropped)).toBeNull();
    expect(dropPendingLink(null)).toBeNull();
  });
});

describe('the replay a link asks for', () => {
  const H = 3_600_000;
  const DAY = 24 * H;
  const NOW = Date.UTC(2024, 5, 1, 12);
  const archive3 = { tvArchive: 1, tvArchiveDuration: 3 };
  const range = (start: number, stop: number) => new URLSearchParams({ channel: '7', cstart: String(start), cstop: String(stop), ctitle: 'Film', cid: 'c9' });
  it.each([
    ['a programme an hour ago on a channel with an archive', range(NOW - 2 * H, NOW - H), archive3, true],
    ['one that began inside the archive window', range(NOW - 3 * DAY + 60_000, NOW - 3 * DAY + H), archive3, true],
    ['one that began before the archive window', range(NOW - 3 * DAY - 60_000, NOW - 3 * DAY + H), archive3, false],
    ['one that has not begun', range(NOW + 60_000, NOW + H), archive3, false],
    ['a channel without an archive', range(NOW - 2 * H, NOW - H), { tvArchive: 0 }, false],
    ['a stop not after the start', range(NOW - H, NOW - H), archive3, false],
    ['a bare channel link', new URLSearchParams({ channel: '7' }), archive3, false],
    ['a range that is not a number', new URLSearchParams({ channel: '7', cstart: 'x', cstop: '5' }), archive3, false],
  ])('%s', (_what, params, channel, replays) => {
    const got = linkedReplay(params, channel, NOW);
    expect(got !== null).toBe(replays);
    if (got) expect(got).toEqual({ startUtcMs: Number(params.get('cstart')), stopUtcMs: Number(params.get('cstop')), title: 'Film', catchupId: 'c9' });
  });
});
