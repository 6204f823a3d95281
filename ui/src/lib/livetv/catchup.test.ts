// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { CatchupController, type CatchupDeps, type ProgrammeSpan } from './catchup';
import type { CatchupSource } from './catchup-source';

const MIN = 60_000;
const H = 3_600_000;
const NOW = Date.UTC(2024, 5, 1, 14, 0, 0);
const XTREAM = { granularitySeconds: 60, terminates: true };

/** A media element as far as the controller reads it: a clock, a buffer, events. */
class FakeMedia extends EventTarget {
  currentTime = 0;
  duration = NaN;
  paused = true;
  seeking = false;
  readyState = 0;
  /** Plays on at `seconds` on the player's clock, and says so as a playing element does. */
  playsAt(seconds: number) {
    Object.assign(this, { paused: false, readyState: 4, currentTime: seconds });
    this.dispatchEvent(new Event('timeupdate'));
  }
  ranges: Array<[number, number]> = [];
  get buffered() {
    const r = this.ranges;
    return { length: r.length, start: (i: number) => r[i][0], end: (i: number) => r[i][1] };
  }
}

const channel = (over: Partial<LiveChannelRow> = {}): LiveChannelRow => ({ id: 7, name: 'Seven', category: '', logo: null, norm: 'seven', tvArchive: 1, tvArchiveDuration: 3, ...over });

function rig(options: { source?: (start: number) => CatchupSource | null; programmes?: ProgrammeSpan[]; channel?: LiveChannelRow } = {}) {
  const media = new FakeMedia();
  const player = { reset: vi.fn(), src: vi.fn(), play: vi.fn(async () => {}), getMediaElement: () => media };
  const c = options.channel ?? channel();
  const playback = {
    tuneToken: 0,
    startCounter: 0,
    pauseGuardUntil: 0,
    ctx: { streamId: c.id, name: c.name, isLive: true, started: true, phase: { name: 'playing' }, seq: 0 } as Record<string, unknown> | null,
    player,
    tune: vi.fn(async () => {}),
    resetPlayback: vi.fn(),
    mountLivePlayer: vi.fn(async () => player),
    handleStartFailure: vi.fn(),
    showFailurePanel: vi.fn(),
    cancelPlayRearm: vi.fn(),
  };
  const view = { toast: vi.fn(), removeFailurePanel: vi.fn(), leaveRadio: vi.fn(), showTuning: vi.fn(), hideOverlay: vi.fn(), hideBuffering: vi.fn(), liveBadge: vi.fn() };
  const chips: (string[] | null)[] = [];
  const programmes = options.programmes ?? [];
  const resolve = vi.fn(async (_c: LiveChannelRow, start: number) =>
    options.source ? options.source(start) : { src: `http://p.test/timeshift/${start}.ts`, kindHint: 'ts' as const, effectiveStartUtcMs: Math.floor(start / MIN) * MIN, profile: { ...XTREAM } },
  );
  const deps: CatchupDeps = {
    playback: playback as never,
    view: view as never,
    catchupView: { header: vi.fn(), chip: (l) => void chips.push(l), chipVisible: () => false, liveEdge: vi.fn(), formatTime: (ms) => new Date(ms).toISOString().slice(11, 19) },
    channel: (id) => (id === c.id ? c : null),
    currentId: () => c.id,
    resolveSource: resolve,
    programmeAt: (_c, at) => programmes.find((p) => p.start <= at && at < p.stop) ?? null,
    ensureToken: async () => null,
    pushRecent: vi.fn(),
    setCurrent: vi.fn(),
    loadSideGuide: vi.fn(),
    holdDownloads: vi.fn(),
    t: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k),
    now: () => Date.now(),
    log: { info: vi.fn(), warn: vi.fn() },
  };
  return { ctl: new CatchupController(deps), media, player, playback, view, resolve, chips, channel: c };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('starting a replay', () => {
  it('a programme plays on a timeline spanning it: mounted at the minute, sought to the asked second', async () => {
    const { ctl, player, playback, media } = rig();
    const start = NOW - 2 * H;
    const ok = await ctl.startCatchup(channel(), { startUtcMs: start + 34 * MIN + 20_000, stopUtcMs: start + H, timelineStartUtcMs: start, timelineStopUtcMs: start + H, title: 'Film' });
    expect(ok).toBe(true);
    expect(player.src).toHaveBeenCalledWith({ src: expect.stringContaining('/timeshift/'), type: 'video/mp2t', isLive: false, durationSeconds: 3600, timelineOffsetSeconds: 34 * 60 });
    expect(playback.ctx).toMatchObject({ isLive: false, nativeFallbackTried: true, seq: 1 });
    // An MPEG-TS archive cannot be sought ahead of what has arrived: the moment is set once
    // the stream reaches it.
    media.ranges = [[34 * 60, 34 * 60 + 2]];
    media.dispatchEvent(new Event('loadedmetadata'));
    expect(media.currentTime).toBe(0);
    media.ranges = [[34 * 60, 34 * 60 + 25]];
    media.dispatchEvent(new Event('progress'));
    expect(media.currentTime).toBe(34 * 60 + 20);
    media.currentTime = 34 * 60 + 22;
    media.dispatchEvent(new Event('progress'));
    expect(media.currentTime, 'set once').toBe(34 * 60 + 22);
    expect(ctl.state).toMatchObject({ kind: 'programme', title: 'Film', mountedStartUtcMs: start + 34 * MIN });
  });

  it('a channel without an archive says so and tunes live', async () => {
    const { ctl, view, playback } = rig();
    const plain = channel({ tvArchive: 0 });
    expect(await ctl.startCatchup(plain, { startUtcMs: NOW - H, stopUtcMs: NOW })).toBe(false);
    expect(view.toast).toHaveBeenCalledWith({ variant: 'error', title: 'catchup.notAvailable' });
    expect(playback.tune).toHaveBeenCalledWith(7, 'Seven', 'user');
  });

  it.each([
    ['programme', 'catchup.failed'],
    ['timeshift', 'timeshift.seekFailed'],
  ] as const)('no address for a %s: "%s", and the live channel left is tuned again', async (kind, key) => {
    const { ctl, view, playback } = rig({ source: () => null });
    expect(await ctl.startCatchup(channel(), { startUtcMs: NOW - H, stopUtcMs: NOW, kind })).toBe(false);
    expect(view.toast).toHaveBeenCalledWith({ variant: 'error', title: key });
    expect(playback.tune).toHaveBeenCalledWith(7, 'Seven', 'auto:catchup-failed');
    expect(ctl.state).toBeNull();
  });

  it('a start superseded by a tune while the address is found stops there', async () => {
    const { ctl, playback, player } = rig();
    const going = ctl.startCatchup(channel(), { startUtcMs: NOW - H, stopUtcMs: NOW });
    playback.tuneToken += 1;
    expect(await going).toBe(false);
    expect(player.src).not.toHaveBeenCalled();
  });
});

describe('continuing a replay', () => {
  // Each step: an automatic (a) or a user's (u) continuation, or a healthy period (h); what
  // the continuations offered answer, in order.
  it.each([
    ['two automatic continuations per healthy period', 'aaa', [true, true, false]],
    ["the user's retry always continues, and refills the budget", 'aauaa', [true, true, true, true, true]],
    ['healthy play refills the budget', 'aahaa', [true, true, true, true]],
  ])('%s', async (_what, steps, expected) => {
    const { ctl, playback } = rig();
    const start = NOW - 2 * H;
    await ctl.startCatchup(channel(), { startUtcMs: start, stopUtcMs: start + H, title: 'Film' });
    const answers: boolean[] = [];
    for (const step of steps) {
      if (step === 'h') ctl.refillContinuations();
      else answers.push(ctl.continueCatchup(playback.ctx as never, { automatic: step === 'a' }));
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(answers).toEqual(expected);
  });

  it('goes on from the playhead, not live, with a 22 s tuning plate', async () => {
    const { ctl, playback, media, resolve, view } = rig();
    const start = NOW - 2 * H;
    await ctl.startCatchup(channel(), { startUtcMs: start, stopUtcMs: start + H, timelineStartUtcMs: start, timelineStopUtcMs: start + H, title: 'Film' });
    media.playsAt(600);
    expect(ctl.continueCatchup(playback.ctx as never, { automatic: true })).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    // A continuation takes the address form that was playing without probing it again.
    expect(resolve).toHaveBeenLastCalledWith(expect.anything(), start + 600_000, start + H, null, true);
    expect(playback.tune).not.toHaveBeenCalled();
    expect(view.showTuning).toHaveBeenLastCalledWith(expect.anything(), 22_000);
    expect(playback.cancelPlayRearm).toHaveBeenCalledTimes(2);
  });

  it('keeps its place through a torn-down source and a continuation that never played', async () => {
    const { ctl, playback, media, resolve } = rig();
    const start = NOW - 2 * H;
    await ctl.startCatchup(channel(), { startUtcMs: start, stopUtcMs: start + H, timelineStartUtcMs: start, timelineStopUtcMs: start + H, title: 'Film' });
    media.playsAt(600);
    // The engine tore the broken source down: the element's clock reads 0 and plays nothing.
    Object.assign(media, { currentTime: 0, paused: true, readyState: 0 });
    media.dispatchEvent(new Event('timeupdate'));
    for (let i = 0; i < 2; i++) {
      expect(ctl.continueCatchup(playback.ctx as never, { automatic: true })).toBe(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(resolve.mock.calls.at(-1)?.[1], `continuation ${i + 1}`).toBe(start + 600_000);
    }
  });
});

describe('seeking while live on an Xtream channel', () => {
  it.each([
    ['100 s back does nothing', -100_000, false],
    ['120 s back remounts as timeshift', -120_000, true],
  ])('%s', async (_n, delta, remounts) => {
    const { ctl, resolve } = rig();
    await ctl.seekToAbsolute(NOW + delta);
    expect(resolve.mock.calls.length > 0).toBe(remounts);
    if (remounts) expect(ctl.state?.kind).toBe('timeshift');
  });

  it('a single "j" targets 116 s behind now and remounts once the keys rest', async () => {
    const { ctl, resolve, chips } = rig();
    expect(ctl.keySeek(-1)).toBe(true);
    expect(chips.at(-1)?.[0]).toContain('timeshift.seekingTo');
    await vi.advanceTimersByTimeAsync(800);
    expect(resolve).toHaveBeenCalledTimes(1);
    expect(resolve.mock.calls[0][1]).toBe(NOW - 116_000);
  });

  it('"l" while live with nothing pending does nothing', () => {
    const { ctl, resolve } = rig();
    expect(ctl.keySeek(1)).toBe(true);
    vi.advanceTimersByTime(1_000);
    expect(resolve).not.toHaveBeenCalled();
  });
});

describe('seeking during a replay', () => {
  async function replaying() {
    const r = rig();
    const start = NOW - 3 * H;
    await r.ctl.startCatchup(r.channel, { startUtcMs: start, stopUtcMs: start + H, title: 'Film' });
    r.resolve.mockClear();
    r.media.currentTime = 1_200;
    r.media.ranges = [[1_150, 1_260]];
    return { ...r, start };
  }

  it('three quick "j" seek once, 30 s before the playhead, 800 ms after the last press', async () => {
    const { ctl, resolve, start } = await replaying();
    ctl.keySeek(-1);
    await vi.advanceTimersByTimeAsync(300);
    ctl.keySeek(-1);
    await vi.advanceTimersByTimeAsync(300);
    ctl.keySeek(-1);
    await vi.advanceTimersByTimeAsync(799);
    expect(resolve).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    // 30 s before the playhead lies in the buffer: the player's own seek, no remount.
    expect(resolve).not.toHaveBeenCalled();
    expect(ctl.state?.startUtcMs).toBe(start);
  });

  it('a target in the buffer moves the player; outside it the programme remounts from there on the same timeline', async () => {
    const { ctl, resolve, media, start, player } = await replaying();
    await ctl.seekToAbsolute(start + 1_180_000);
    expect(media.currentTime).toBe(1_180);
    expect(resolve).not.toHaveBeenCalled();
    await ctl.seekToAbsolute(start + 2_400_000);
    expect(resolve).toHaveBeenCalledTimes(1);
    expect(ctl.state).toMatchObject({ kind: 'programme', startUtcMs: start + 2_400_000, timelineStartUtcMs: start, title: 'Film' });
    expect(player.src.mock.calls.at(-1)?.[0]).toMatchObject({ durationSeconds: 3600, timelineOffsetSeconds: 2400 });
  });

  it('the seeking interceptor remounts three times, then shows the failure panel', async () => {
    const { ctl, media, resolve, playback } = await replaying();
    for (let i = 0; i < 4; i++) {
      media.currentTime = 100 + i * 500;
      media.dispatchEvent(new Event('seeking'));
      await vi.advanceTimersByTimeAsync(1_600);
    }
    expect(resolve).toHaveBeenCalledTimes(3);
    expect(playback.showFailurePanel).toHaveBeenCalledTimes(1);
    expect(media.currentTime).toBe(1_259);
  });
});

describe('the end of a segment', () => {
  it('the same end twice goes back to live', async () => {
    const { ctl, media, playback, channel: c } = rig();
    const start = NOW - 3 * H;
    await ctl.startCatchup(c, { startUtcMs: start, stopUtcMs: start + H });
    media.duration = 600;
    media.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(0);
    expect(ctl.state?.startUtcMs).toBe(start + 600_000);
    expect(playback.tune).not.toHaveBeenCalled();
    // The remount's own segment ends at the same moment.
    media.duration = 600;
    media.dispatchEvent(new Event('ended'));
    expect(playback.tune).toHaveBeenCalledWith(c.id, c.name, 'user');
  });

  it.each([
    ['the next programme started long ago: it plays next', NOW - 2 * H, 'programme'],
    ['the next programme is too recent: live', NOW - 60_000, 'live'],
  ])('%s', async (_n, nextStart, want) => {
    const first = { start: nextStart - H, stop: nextStart, title: 'First' };
    const second = { start: nextStart, stop: nextStart + H, title: 'Second' };
    const { ctl, media, playback, channel: c } = rig({ programmes: [first, second] });
    await ctl.startCatchup(c, { startUtcMs: first.start, stopUtcMs: first.stop, title: 'First' });
    media.duration = 3_600;
    media.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(0);
    if (want === 'live') expect(playback.tune).toHaveBeenCalledWith(c.id, c.name, 'user');
    else expect(ctl.state).toMatchObject({ kind: 'programme', title: 'Second', startUtcMs: second.start });
  });
});

describe('resuming after a pause', () => {
  it.each([
    ['with archive, two minutes: timeshift at the paused moment', 1, 'reseek'],
    ['without archive, two minutes: live again', 0, 'live'],
  ])('%s', async (_n, archive, want) => {
    const { ctl, media, resolve, playback } = rig({ channel: channel({ tvArchive: archive }) });
    ctl.bindPauseResume(media as unknown as HTMLVideoElement);
    media.dispatchEvent(new Event('pause'));
    vi.setSystemTime(NOW + 120_000);
    media.dispatchEvent(new Event('play'));
    await vi.advanceTimersByTimeAsync(0);
    if (want === 'reseek') {
      expect(resolve).toHaveBeenCalledTimes(1);
      expect(resolve.mock.calls[0][1]).toBe(NOW);
    } else expect(playback.tune).toHaveBeenCalledWith(7, 'Seven', 'auto:resume');
  });
});

describe('resuming a live channel released after a long pause', () => {
  it.each([
    ['paused 5 min ago on a channel with an archive: a replay from the paused moment', channel(), 5 * MIN, true],
    ['paused 5 min ago without an archive: a fresh tune', channel({ tvArchive: 0 }), 5 * MIN, false],
    ['paused just past the release on an archive: live is near enough, a fresh tune', channel(), 30_000, false],
  ])('%s', async (_n, c, ago, replays) => {
    const { playback, resolve } = rig({ channel: c });
    const resume = (playback as unknown as { resumeFromRelease: (ctx: { streamId: number }, at: number) => boolean }).resumeFromRelease;
    expect(resume({ streamId: c.id }, NOW - ago)).toBe(replays);
    await vi.advanceTimersByTimeAsync(0);
    if (replays) expect(resolve.mock.calls[0][1]).toBeLessThanOrEqual(NOW - ago);
    else expect(resolve).not.toHaveBeenCalled();
  });
});
