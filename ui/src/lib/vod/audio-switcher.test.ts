import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlayerHandle, PlayerSource } from '../player/index';
import {
  bufferedRanges,
  createAudioSwitcher,
  discoverAudioTracks,
  isOutsideBuffered,
  needsAudioTranscode,
  remuxInput,
  remuxRequest,
  REMUX_SEEK_GUARD_MS,
  type AudioSwitcherOptions,
  type SwitcherDeps,
  type VodAudioTrack,
} from './audio-switcher';
import type { MkvSession, RemuxErrorEvent, RemuxRegistration } from './types';

function ranges(list: [number, number][]): TimeRanges {
  return { length: list.length, start: (i: number) => list[i][0], end: (i: number) => list[i][1] } as TimeRanges;
}

/** A player handle over a real video element whose clock and buffer the test sets. */
function fakeHandle() {
  const video = document.createElement('video');
  let time = 0;
  let buffered: [number, number][] = [];
  Object.defineProperty(video, 'currentTime', { configurable: true, get: () => time, set: (v: number) => (time = v) });
  Object.defineProperty(video, 'buffered', { configurable: true, get: () => ranges(buffered) });
  const mounts: PlayerSource[] = [];
  const handle = {
    src: vi.fn((s: PlayerSource) => void mounts.push(s)),
    play: vi.fn(() => Promise.reject(new Error('NotAllowedError'))),
    currentTime: (s?: number) => {
      if (s !== undefined) time = s;
      return time;
    },
    one: (name: string, fn: (e: Event) => void) => video.addEventListener(name, fn, { once: true }),
    getMediaElement: () => video,
  } as unknown as PlayerHandle;
  return {
    handle,
    video,
    mounts,
    at: (t: number) => (time = t),
    buffer: (list: [number, number][]) => (buffered = list),
    /** The viewer moves the playhead: the element reports `seeking`. */
    seek: (t: number) => {
      time = t;
      video.dispatchEvent(new Event('seeking'));
    },
  };
}

function fakeRemux() {
  const pending: { resolve: (r: RemuxRegistration | null) => void; request: unknown }[] = [];
  const errorHandlers = new Set<(e: RemuxErrorEvent) => void>();
  let n = 0;
  const released: string[] = [];
  const warnings: unknown[][] = [];
  const toasts: string[] = [];
  let now = 0;
  const deps: SwitcherDeps = {
    registerRemux: (request) => new Promise((resolve) => pending.push({ resolve, request })),
    unregisterRemux: async (id) => void released.push(String(id)),
    onRemuxError: (cb) => {
      errorHandlers.add(cb);
      return () => errorHandlers.delete(cb);
    },
    userAgent: () => 'SettingUA',
    warn: (...args) => void warnings.push(args),
    toastError: (title) => void toasts.push(title),
    now: () => now,
  };
  return {
    deps,
    pending,
    released,
    warnings,
    toasts,
    errorHandlers,
    tick: (ms: number) => (now += ms),
    /** Answers the oldest open registration. */
    answer: async (ok = true) => {
      const next = pending.shift()!;
      const id = `r${++n}`;
      next.resolve(ok ? { sessionId: id, playbackUrl: `http://127.0.0.1:5000/live/${id}` } : null);
      await Promise.resolve();
      await Promise.resolve();
      return id;
    },
    fail: (sessionId: string) => errorHandlers.forEach((h) => h({ sessionId, detail: 'OTHER:ffmpeg exited with exit code: 1' })),
  };
}

const TRACKS: VodAudioTrack[] = [
  { id: 'mkv:1', audioStreamIndex: 0, codec: 'A_AAC', language: 'en', name: null, isDefault: true },
  { id: 'mkv:2', audioStreamIndex: 1, codec: 'A_AC3', language: 'fr', name: 'Director', isDefault: false },
  { id: 'mkv:3', audioStreamIndex: 2, codec: 'A_MPEG/L3', language: 'de', name: null, isDefault: false },
];
const PROXIED = 'http://127.0.0.1:4000/s1/stream.mkv';
const SUBTITLES = { sourceUrl: 'https://cdn.example/A.mkv', mkvSession: { id: 'mkv' } };

function setup(over: Partial<AudioSwitcherOptions> = {}) {
  const player = fakeHandle();
  const remux = fakeRemux();
  const options: AudioSwitcherOptions = {
    handle: player.handle,
    tracks: TRACKS,
    originalSrc: PROXIED,
    originalMime: 'video/x-matroska',
    originalSubtitles: SUBTITLES,
    sourceUrl: 'https://cdn.example/A.mkv',
    remuxInputUrl: PROXIED,
    getKnownDurationSeconds: () => 5400,
    ...over,
  };
  const switcher = createAudioSwitcher(options, remux.deps);
  const changes = vi.fn();
  switcher.source.subscribe(changes);
  const active = () => switcher.source.list().find((x) => x.active)?.id ?? null;
  return { ...player, remux, switcher, changes, active };
}

describe('needsAudioTranscode', () => {
  it.each([
    ['AAC', false],
    ['A_AAC/MPEG4/LC', false],
    [' mp4a.40.2 ', false],
    ['a_mpeg/l3', false],
    ['MP3', false],
    ['A_AC3', true],
    ['A_EAC3', true],
    ['A_DTS', true],
    ['A_OPUS', true],
    ['A_MPEG/L2', true],
    ['', true],
    ['   ', true],
    [null, true],
  ])('%s → %s', (codec, expected) => {
    expect(needsAudioTranscode(codec)).toBe(expected);
  });
});

describe('buffered ranges', () => {
  const buffered = [
    { start: 0, end: 30 },
    { start: 100, end: 160 },
  ];
  it.each([
    [31.5, false],
    [32, false],
    [32.5, true],
    [99, false],
    [98.9, true],
    [161.5, false],
    [162.5, true],
    [-1, false],
  ])('time %d outside is %s', (time, expected) => {
    expect(isOutsideBuffered(time, buffered)).toBe(expected);
  });

  it('with nothing buffered every time is outside; other margins apply when given', () => {
    expect(isOutsideBuffered(0, [])).toBe(true);
    expect(isOutsideBuffered(35, buffered, 0, 5)).toBe(false);
    expect(isOutsideBuffered(99.5, buffered, 0, 0)).toBe(true);
  });

  it('reads the element time ranges in order', () => {
    expect(bufferedRanges(ranges([[0, 4], [10, 12]]))).toEqual([{ start: 0, end: 4 }, { start: 10, end: 12 }]);
    expect(bufferedRanges(null)).toEqual([]);
  });
});

describe('remux input and request', () => {
  it.each([
    [
      "a proxied title reads the range proxy's source name without headers",
      PROXIED,
      'https://u:p@cdn.example/A.mkv',
      'UA',
      { cleanUrl: 'http://127.0.0.1:4000/s1/source.mkv', userAgent: null, authorization: null },
    ],
    ['a proxied title without an extension', 'http://127.0.0.1:4000/s1/stream', '', '', { cleanUrl: 'http://127.0.0.1:4000/s1/source', userAgent: null, authorization: null }],
    [
      'a remote title goes without user information',
      null,
      'https://alice:s%40cret@cdn.example/A.mp4',
      'UA',
      { cleanUrl: 'https://cdn.example/A.mp4', userAgent: 'UA', authorization: `Basic ${btoa('alice:s@cret')}` },
    ],
    ['a plain remote title with no user agent', null, 'https://cdn.example/A.mp4', '', { cleanUrl: 'https://cdn.example/A.mp4', userAgent: null, authorization: null }],
  ])('%s', (_name, input, source, ua, expected) => {
    expect(remuxInput(input, source, ua)).toEqual(expected);
  });

  it('never asks for a start before zero and re-encodes only what the webview cannot decode', () => {
    expect(remuxRequest(TRACKS[1], 'u', -3, null, null)).toEqual({
      url: 'u',
      userAgent: null,
      authorization: null,
      audioStreamIndex: 1,
      startSeconds: 0,
      transcodeAudio: true,
    });
    expect(remuxRequest(TRACKS[2], 'u', 61.25, 'UA', 'Basic x')).toMatchObject({ startSeconds: 61.25, transcodeAudio: false, audioStreamIndex: 2 });
  });
});

describe('discoverAudioTracks', () => {
  const session = (audio: unknown[]) => ({ audioTracks: () => Promise.resolve(audio) }) as unknown as MkvSession;

  it('numbers Matroska tracks by position; without default flags the first one is the default', async () => {
    const got = await discoverAudioTracks(
      session([
        { number: 2, codec: 'A_AAC', language: 'en', name: null },
        { number: 5, codec: 'A_AC3', language: null, name: 'Commentary' },
      ]),
      'x',
    );
    expect(got).toEqual([
      { id: 'mkv:2', audioStreamIndex: 0, codec: 'A_AAC', language: 'en', name: null, isDefault: true },
      { id: 'mkv:5', audioStreamIndex: 1, codec: 'A_AC3', language: null, name: 'Commentary', isDefault: false },
    ]);
    const flagged = await discoverAudioTracks(
      session([
        { number: 2, codec: 'A_AAC', language: 'en', name: null, default: false },
        { number: 5, codec: 'A_AC3', language: 'fr', name: null, default: true },
      ]),
      'x',
    );
    expect(flagged.map((t) => t.isDefault)).toEqual([false, true]);
  });

  it('without a Matroska session reads the MP4 track list', async () => {
    const list = vi.fn(async () => [
      { trackId: 2, index: 0, language: 'en', codec: 'mp4a.40.2' },
      { trackId: 3, index: 1, language: '', codec: 'ac-3' },
    ]);
    const signal = new AbortController().signal;
    const got = await discoverAudioTracks(null, 'https://cdn.example/A.mp4', signal, list);
    expect(list).toHaveBeenCalledWith('https://cdn.example/A.mp4', { signal });
    expect(got).toEqual([
      { id: 'mp4:2', audioStreamIndex: 0, codec: 'mp4a.40.2', language: 'en', name: null, isDefault: true },
      { id: 'mp4:3', audioStreamIndex: 1, codec: 'ac-3', language: null, name: null, isDefault: false },
    ]);
  });

  it('a failure gives no tracks and a warning; an abort gives no tracks quietly', async () => {
    const warn = vi.fn();
    const failing = { audioTracks: () => Promise.reject(new Error('boom')) } as unknown as MkvSession;
    expect(await discoverAudioTracks(failing, 'x', null, undefined, warn)).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[nk:vod-audio-switch] audio track discovery failed:', expect.any(Error));
    warn.mockClear();
    const controller = new AbortController();
    const never = { audioTracks: () => new Promise(() => {}) } as unknown as MkvSession;
    const found = discoverAudioTracks(never, 'x', controller.signal, undefined, warn);
    controller.abort();
    expect(await found).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('createAudioSwitcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('offers its tracks to the player at once, and an empty list once disposed', () => {
    const player = fakeHandle();
    const offered = vi.fn();
    (player.handle as { setAudioTracks?: unknown }).setAudioTracks = offered;
    const remux = fakeRemux();
    const switcher = createAudioSwitcher(
      { handle: player.handle, tracks: TRACKS, originalSrc: PROXIED, sourceUrl: PROXIED, remuxInputUrl: PROXIED, getKnownDurationSeconds: () => undefined },
      remux.deps,
    );
    expect(offered).toHaveBeenCalledWith(switcher.source);
    const seen: number[] = [];
    switcher.source.subscribe(() => seen.push(switcher.source.list().length));
    switcher.dispose();
    expect(seen).toEqual([0]);
  });

  it('lists the tracks labelled, the default one active', () => {
    const { switcher } = setup();
    expect(switcher.source.list()).toEqual([
      { id: 'mkv:1', label: 'English', language: 'en', active: true },
      { id: 'mkv:2', label: 'French (Director)', language: 'fr', active: false },
      { id: 'mkv:3', label: 'German', language: 'de', active: false },
    ]);
  });

  it('another track mounts the remux from the current position as an offset timeline', async () => {
    const { switcher, remux, mounts, at, active, changes } = setup({ userAgent: null, remuxInputUrl: null, sourceUrl: 'https://u:p@cdn.example/A.mkv' });
    at(61.5);
    switcher.source.select('mkv:2');
    expect(active()).toBe('mkv:2');
    expect(changes).toHaveBeenCalledTimes(1);
    expect(remux.pending[0].request).toEqual({
      url: 'https://cdn.example/A.mkv',
      userAgent: 'SettingUA',
      authorization: `Basic ${btoa('u:p')}`,
      audioStreamIndex: 1,
      startSeconds: 61.5,
      transcodeAudio: true,
    });
    expect(mounts).toEqual([]);
    await remux.answer();
    expect(mounts).toEqual([
      {
        src: 'http://127.0.0.1:5000/live/r1',
        type: 'video/mp2t',
        isLive: false,
        durationSeconds: 5400,
        timelineOffsetSeconds: 61.5,
        subtitles: SUBTITLES,
        audio: switcher.source,
      },
    ]);
  });

  it('a refused registration stays on the current mount and restores the active track', async () => {
    const { switcher, remux, mounts, active, changes } = setup();
    switcher.source.select('mkv:2');
    await remux.answer(false);
    expect(mounts).toEqual([]);
    expect(active()).toBe('mkv:1');
    expect(changes).toHaveBeenCalledTimes(2);
    expect(remux.warnings.map((w) => w[0])).toContain('[nk:vod-audio-switch] register_vod_audio_remux failed, staying on the current mount');
  });

  it('selecting the active track again does nothing', async () => {
    const { switcher, remux, changes } = setup();
    switcher.source.select('mkv:1');
    switcher.source.select('mkv:9');
    expect(remux.pending).toHaveLength(0);
    switcher.source.select('mkv:2');
    switcher.source.select('mkv:2');
    expect(remux.pending).toHaveLength(1);
    expect(changes).toHaveBeenCalledTimes(1);
  });

  it('of two quick selections only the second mounts; the first registration is released', async () => {
    const { switcher, remux, mounts, active } = setup();
    switcher.source.select('mkv:2');
    switcher.source.select('mkv:3');
    const first = await remux.answer();
    expect(remux.released).toEqual([first]);
    expect(mounts).toEqual([]);
    await remux.answer();
    expect(mounts.map((m) => m.src)).toEqual(['http://127.0.0.1:5000/live/r2']);
    expect(active()).toBe('mkv:3');
  });

  it('the default track while a remux plays mounts the original at the current time and releases the remux', async () => {
    const { switcher, remux, mounts, at, video, active } = setup();
    switcher.source.select('mkv:2');
    const id = await remux.answer();
    at(300);
    switcher.source.select('mkv:1');
    expect(active()).toBe('mkv:1');
    expect(remux.released).toEqual([id]);
    expect(mounts[1]).toEqual({
      src: PROXIED,
      type: 'video/x-matroska',
      isLive: false,
      durationSeconds: 5400,
      subtitles: SUBTITLES,
      audio: switcher.source,
    });
    at(0);
    video.dispatchEvent(new Event('loadedmetadata'));
    expect(video.currentTime).toBe(300);
    video.dispatchEvent(new Event('error'));
    expect(remux.warnings.map((w) => w[0])).toContain('[nk:vod-audio-switch] fallback remount to the original audio also failed, giving up');
  });

  it('a return near the start does not seek, and a later mount does not take the return\'s seek', async () => {
    const { switcher, remux, at, video } = setup();
    switcher.source.select('mkv:2');
    await remux.answer();
    at(0.4);
    switcher.source.select('mkv:1');
    at(0);
    video.dispatchEvent(new Event('loadedmetadata'));
    expect(video.currentTime).toBe(0);

    at(200);
    switcher.source.select('mkv:2');
    await remux.answer();
    at(100);
    switcher.source.select('mkv:1');
    switcher.source.select('mkv:3');
    await remux.answer();
    at(5);
    video.dispatchEvent(new Event('loadedmetadata'));
    expect(video.currentTime).toBe(5);
  });

  it.each<[string, number, number, boolean]>([
    ['the first seek inside the guard is ignored even far away', REMUX_SEEK_GUARD_MS - 1, 900, false],
    ['the first seek after the guard 2.5 s past the buffer starts a new remux', REMUX_SEEK_GUARD_MS, 142.5, true],
    ['a seek 1.5 s past the buffer stays on the remux', REMUX_SEEK_GUARD_MS, 141.5, false],
    ['a seek back into the buffer stays on the remux', REMUX_SEEK_GUARD_MS, 110, false],
    ['a seek before the buffer starts a new remux', REMUX_SEEK_GUARD_MS, 50, true],
  ])('%s', async (_name, wait, to, remuxes) => {
    const { switcher, remux, seek, buffer, mounts } = setup();
    switcher.source.select('mkv:2');
    await remux.answer();
    buffer([[100, 140]]);
    remux.tick(wait);
    seek(to);
    expect(remux.pending.map((p) => (p.request as { startSeconds: number }).startSeconds)).toEqual(remuxes ? [to] : []);
    if (!remuxes) return;
    await remux.answer();
    expect(mounts.at(-1)).toMatchObject({ src: 'http://127.0.0.1:5000/live/r2', timelineOffsetSeconds: to });
  });

  it('a seek that the guard ignored disarms it: the next far seek remuxes', async () => {
    const { switcher, remux, seek, buffer } = setup();
    switcher.source.select('mkv:2');
    await remux.answer();
    buffer([[100, 140]]);
    seek(900);
    expect(remux.pending).toHaveLength(0);
    seek(800);
    expect(remux.pending).toHaveLength(1);
  });

  it('seeks on the original source are left to the player', async () => {
    const { switcher, remux, seek } = setup();
    switcher.source.select('mkv:2');
    await remux.answer();
    switcher.source.select('mkv:1');
    remux.tick(REMUX_SEEK_GUARD_MS);
    seek(900);
    expect(remux.pending).toHaveLength(0);
  });

  it('a remux failure returns to the original without releasing it; a stale one changes nothing', async () => {
    const { switcher, remux, mounts, at, active, changes } = setup();
    switcher.source.select('mkv:2');
    const first = await remux.answer();
    switcher.source.select('mkv:3');
    const second = await remux.answer();
    remux.fail(first);
    expect(mounts).toHaveLength(2);
    expect(remux.toasts).toEqual([]);
    changes.mockClear();
    at(77);
    remux.fail(second);
    expect(mounts.at(-1)).toMatchObject({ src: PROXIED });
    expect(active()).toBe('mkv:1');
    expect(changes).toHaveBeenCalled();
    expect(remux.toasts).toEqual(["Couldn't switch audio track - returned to the original audio"]);
    expect(remux.released).toEqual([]);
    expect(remux.warnings.find((w) => w[0] === '[nk:vod-audio-switch] remux session failed mid-play, falling back to the original audio:')?.[1]).toBe(
      'OTHER:ffmpeg exited with exit code: 1',
    );
    remux.fail(second);
    expect(mounts).toHaveLength(3);
  });

  it('dispose releases the remux once, ends the error subscription, and a registration answering later is released', async () => {
    const { switcher, remux, mounts, seek, changes } = setup();
    switcher.source.select('mkv:2');
    const id = await remux.answer();
    switcher.source.select('mkv:3');
    switcher.dispose();
    switcher.source.dispose();
    expect(remux.released).toEqual([id]);
    expect(remux.errorHandlers.size).toBe(0);
    const late = await remux.answer();
    expect(remux.released).toEqual([id, late]);
    expect(mounts).toHaveLength(1);
    changes.mockClear();
    switcher.source.select('mkv:1');
    remux.tick(REMUX_SEEK_GUARD_MS);
    seek(999);
    expect(remux.pending).toHaveLength(0);
    expect(changes).not.toHaveBeenCalled();
  });
});
