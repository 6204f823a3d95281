import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for mpegts.js: it records every player created and lets a test raise its events.
const fake = vi.hoisted(() => {
  const Events = { ERROR: 'error', MEDIA_INFO: 'media_info', LOADING_COMPLETE: 'loading_complete' };
  const ErrorTypes = { NETWORK_ERROR: 'NetworkError', MEDIA_ERROR: 'MediaError' };
  const ErrorDetails = { MEDIA_FORMAT_UNSUPPORTED: 'FormatUnsupported' };
  // As mpegts.js's transmuxer does: each segment goes on from a microtask, and destroy drops
  // the emitter those microtasks call.
  class FakeTransmuxer {
    _emitter: { emit(...a: unknown[]): unknown } | null = { emit: () => true };
    _controller: unknown = null;
    queueSegment() {
      return Promise.resolve().then(() => this._emitter!.emit('media_segment'));
    }
  }
  class FakePlayer {
    handlers = new Map<string, (...a: unknown[]) => void>();
    calls: string[] = [];
    // Where this version of mpegts.js keeps its media source.
    _player_engine: {
      _mse_controller: { _mediaSource: unknown };
      _transmuxer: FakeTransmuxer | null;
      load(): void;
    } = {
      _mse_controller: { _mediaSource: null },
      _transmuxer: new FakeTransmuxer(),
      // As mpegts.js's engine does: its load makes the transmuxer's controller.
      load() {
        if (this._transmuxer) this._transmuxer._controller = state.makeController?.() ?? null;
      },
    };
    constructor(
      readonly source: Record<string, unknown>,
      readonly config: Record<string, unknown> | undefined,
    ) {}
    on(name: string, fn: (...a: unknown[]) => void) {
      this.handlers.set(name, fn);
    }
    emit(name: string, ...a: unknown[]) {
      this.handlers.get(name)?.(...a);
    }
    attachMediaElement() {
      this.calls.push('attach');
    }
    load() {
      this.calls.push('load');
      this._player_engine.load();
    }
    play() {
      this.calls.push('play');
      return Promise.reject(new Error('not allowed'));
    }
    unload() {
      this.calls.push('unload');
      throw new Error('already unloaded');
    }
    detachMediaElement() {
      this.calls.push('detach');
    }
    destroy() {
      this.calls.push('destroy');
      const t = this._player_engine._transmuxer;
      this._player_engine._transmuxer = null;
      if (t) t._emitter = null;
    }
  }
  const state = { supported: true, shell: true, players: [] as FakePlayer[], makeController: null as (() => unknown) | null };
  const mpegts = {
    isSupported: () => state.supported,
    createPlayer: (source: Record<string, unknown>, config?: Record<string, unknown>) => {
      const p = new FakePlayer(source, config);
      state.players.push(p);
      return p;
    },
    Events,
    ErrorTypes,
    ErrorDetails,
    BaseLoader: class {},
    LoaderStatus: {},
    LoaderErrors: {},
  };
  return { state, mpegts };
});
vi.mock('./modules', () => ({ loadMpegts: async () => fake.mpegts }));
vi.mock('../desktop/index', () => ({ isDesktopShell: () => fake.state.shell, loadHttpPlugin: async () => ({}) }));
vi.mock('../shell/index', () => ({ logger: { warn: vi.fn(), error: vi.fn(), info: vi.fn() }, userAgentSetting: () => '' }));

import { DURATION_POLL_MS, DURATION_POLLS, LEAVING_GRACE_MS, mountMpegtsPlayer, shiftSourceBuffer, type MpegtsMountArgs } from './mpegts-engine';
import { LEAVING_WINDOW_MS, resetPageLeaving } from './page-leaving';
// @ts-expect-error the library's own remuxer, which ships without types
import MP4Remuxer from 'mpegts.js/src/remux/mp4-remuxer.js';

const video = {} as HTMLVideoElement;

function mount(over: Partial<MpegtsMountArgs> = {}) {
  const onError = vi.fn();
  const onMediaInfo = vi.fn();
  const done = mountMpegtsPlayer({ video, url: 'http://h/live/1.ts', isLive: true, onError, onMediaInfo, ...over });
  return { done, onError, onMediaInfo };
}

const last = () => fake.state.players[fake.state.players.length - 1];
const netError = () => last().emit('error', 'NetworkError', 'HttpStatusCodeInvalid', { msg: 'HTTP 502' });

beforeEach(() => {
  resetPageLeaving();
  fake.state.makeController = null;
  fake.state.players = [];
  fake.state.supported = true;
  fake.state.shell = true;
});
afterEach(() => vi.useRealTimers());

describe('MPEG-TS engine mount', () => {
  it('is null where mpegts.js cannot play', async () => {
    fake.state.supported = false;
    expect(await mount().done).toBeNull();
    expect(fake.state.players).toHaveLength(0);
  });

  it('attaches, loads and plays; a refused play is left to the player', async () => {
    expect(await mount().done).not.toBeNull();
    expect(last().calls).toEqual(['attach', 'load', 'play']);
  });

  it.each([
    ['a live channel', { isLive: true, durationSeconds: 60 }, { type: 'mpegts', isLive: true, url: 'http://h/live/1.ts' }, undefined],
    [
      'an on-demand loopback stream',
      { url: 'http://127.0.0.1:9/s.ts', isLive: false, durationSeconds: 5399.6 },
      { type: 'mpegts', isLive: false, url: 'http://127.0.0.1:9/s.ts', duration: 5399600 },
      { lazyLoad: false },
    ],
    ['an on-demand remote stream', { isLive: false, durationSeconds: 0 }, { type: 'mpegts', isLive: false, url: 'http://h/live/1.ts' }, undefined],
  ])('%s: its data source and configuration', async (_name, args, source, config) => {
    await mount(args).done;
    expect(last().source).toEqual(source);
    expect(last().config).toEqual(config);
  });

  it('credentials inside the desktop program: the host loader from the first request, then no second retry', async () => {
    const { done, onError } = mount({ url: 'http://u:p@h/live/1.ts' });
    await done;
    expect(last().source.url).toBe('http://h/live/1.ts');
    expect(last().config).toMatchObject({ headers: { Authorization: `Basic ${btoa('u:p')}` } });
    expect(last().config?.customLoader).toBeTypeOf('function');
    netError();
    expect(fake.state.players).toHaveLength(1);
    expect(onError).toHaveBeenCalledWith('HttpStatusCodeInvalid: HTTP 502');
  });

  it.each([
    ['inside the desktop program one network error is retried through the host loader', true, 2],
    ['outside it a network error ends the instance', false, 1],
  ])('%s', async (_name, shell, players) => {
    fake.state.shell = shell;
    const { done, onError } = mount();
    await done;
    expect(last().config).toBeUndefined();
    netError();
    expect(fake.state.players).toHaveLength(players);
    if (players === 2) {
      expect(fake.state.players[0].calls).toEqual(['attach', 'load', 'play', 'unload', 'detach', 'destroy']);
      expect(last().config?.customLoader).toBeTypeOf('function');
      expect(onError).not.toHaveBeenCalled();
      netError();
      expect(fake.state.players).toHaveLength(2);
    }
    expect(onError).toHaveBeenCalledTimes(1);
  });

  // A live stream's request made before the engine was ready: the engine's page loader takes
  // it over, and whatever ends the engine before then ends the request too.
  it.each<[string, Partial<MpegtsMountArgs>, boolean, 'page' | 'host' | 'none', boolean]>([
    ['the page loader takes it over', {}, true, 'page', false],
    ['credentials go through the host loader: it is ended at once', { url: 'http://u:p@h/live/1.ts' }, true, 'host', true],
    ['where mpegts.js cannot play it is ended', {}, false, 'none', true],
  ])('a head start: %s', async (_name, over, supported, loader, endedAtMount) => {
    fake.state.supported = supported;
    const head = { url: 'http://h/live/1.ts', take: vi.fn(() => null), abort: vi.fn() };
    const instance = await mount({ ...over, headStart: head }).done;
    expect(head.abort).toHaveBeenCalledTimes(endedAtMount ? 1 : 0);
    if (loader === 'none') {
      expect(fake.state.players).toHaveLength(0);
      return;
    }
    expect(last().config?.customLoader).toBeTypeOf('function');
    instance!.destroy();
    expect(head.abort).toHaveBeenCalled();
  });

  // A navigation stops the page's loads before the page goes: the stream's fetch fails under
  // a page that is leaving, and a start through the host loader would be a second one.
  it.each([
    ['a network error on a leaving page starts nothing while the page goes', 'NetworkError', 'leave', LEAVING_GRACE_MS - 1, 1, 0],
    ['a leaving page that stays after all retries through the host loader', 'NetworkError', 'leave', LEAVING_GRACE_MS, 2, 0],
    ['a player destroyed while the page goes neither retries nor reports', 'NetworkError', 'leave-destroy', LEAVING_GRACE_MS, 1, 0],
    ['a media error on a leaving page is the stream\'s own', 'MediaError', 'leave', 0, 1, 1],
    ['a mark from a navigation called off long ago holds nothing back', 'NetworkError', 'left-long-ago', 0, 2, 0],
    ['a page shown again holds nothing back', 'NetworkError', 'leave-shown', 0, 2, 0],
  ])('%s', async (_name, kind, how, wait, players, errors) => {
    vi.useFakeTimers();
    const { done, onError } = mount();
    const instance = await done;
    window.dispatchEvent(new Event('beforeunload'));
    if (how === 'left-long-ago') vi.advanceTimersByTime(LEAVING_WINDOW_MS);
    if (how === 'leave-shown') window.dispatchEvent(new Event('pageshow'));
    last().emit('error', kind, 'Exception', { msg: 'Load failed' });
    if (how === 'leave-destroy') instance!.destroy();
    vi.advanceTimersByTime(wait);
    expect(fake.state.players).toHaveLength(players);
    expect(onError).toHaveBeenCalledTimes(errors);
  });

  it.each([
    ['with a message', ['MediaError', 'FormatUnsupported', { msg: 'no PAT' }], 'FormatUnsupported: no PAT'],
    ['without one, the detail', ['MediaError', 'FormatUnsupported', {}], 'FormatUnsupported'],
    ['without a detail, the kind', ['MediaError', '', undefined], 'MediaError'],
  ])('an error text %s', async (_name, event, text) => {
    const { done, onError } = mount();
    await done;
    last().emit('error', ...event);
    expect(onError).toHaveBeenCalledWith(text);
  });

  it('a stream that ends before any media is a format error, not a silent wait', async () => {
    const { done, onError } = mount();
    await done;
    last().emit('loading_complete');
    expect(onError).toHaveBeenCalledWith('FormatUnsupported: the stream ended before any media');
  });

  it('names the codecs it found; nothing reaches the player after destroy', async () => {
    const { done, onError, onMediaInfo } = mount();
    const instance = await done;
    last().emit('media_info', { videoCodec: 'avc1.64001f', audioCodec: 'ac-3' });
    last().emit('media_info', {});
    expect(onMediaInfo.mock.calls).toEqual([[{ videoCodec: 'avc1.64001f', audioCodec: 'ac-3' }]]);
    const p = last();
    instance!.destroy();
    expect(p.calls.slice(-3)).toEqual(['unload', 'detach', 'destroy']);
    p.emit('error', 'MediaError', 'FormatUnsupported', {});
    p.emit('media_info', { videoCodec: 'x' });
    expect(onError).not.toHaveBeenCalled();
    expect(onMediaInfo).toHaveBeenCalledTimes(1);
  });

  it('a segment still on its way when the player is torn down is dropped, not thrown', async () => {
    const { done } = mount();
    const instance = await done;
    const late = last()._player_engine._transmuxer!.queueSegment();
    instance!.destroy();
    await expect(late).resolves.toBe(false);
  });
});

describe('duration override', () => {
  function mediaSource(duration: number, { open = true, updating = false } = {}) {
    return { duration, readyState: open ? 'open' : 'closed', sourceBuffers: [{ updating }] };
  }

  it.each([
    ['a short media source gets the full span', mediaSource(100), 5400],
    ['one within a second of it is left alone', mediaSource(5399.5), 5399.5],
    ['an unknown length gets the span', mediaSource(NaN), 5400],
  ])('%s', async (_name, ms, want) => {
    vi.useFakeTimers();
    const { done } = mount({ isLive: false, durationSeconds: 5400 });
    await done;
    last()._player_engine._mse_controller._mediaSource = ms;
    last().emit('media_info', { videoCodec: 'avc1' });
    await vi.advanceTimersByTimeAsync(DURATION_POLL_MS);
    expect(ms.duration).toBe(want);
  });

  it('waits while a buffer updates or the source is not open, and gives up after its budget', async () => {
    vi.useFakeTimers();
    const { done } = mount({ isLive: false, durationSeconds: 5400 });
    await done;
    const ms = mediaSource(100, { updating: true });
    last().emit('media_info', { videoCodec: 'avc1' });
    await vi.advanceTimersByTimeAsync(DURATION_POLL_MS * 3);
    last()._player_engine._mse_controller._mediaSource = ms;
    await vi.advanceTimersByTimeAsync(DURATION_POLL_MS * 3);
    expect(ms.duration).toBe(100);
    ms.sourceBuffers[0].updating = false;
    await vi.advanceTimersByTimeAsync(DURATION_POLL_MS);
    expect(ms.duration).toBe(5400);

    // A second stream whose media source never opens: the budget runs out and nothing is set.
    const again = mount({ isLive: false, durationSeconds: 5400 });
    await again.done;
    const closed = mediaSource(100, { open: false });
    last()._player_engine._mse_controller._mediaSource = closed;
    last().emit('media_info', { videoCodec: 'avc1' });
    await vi.advanceTimersByTimeAsync(DURATION_POLL_MS * (DURATION_POLLS + 2));
    closed.readyState = 'open';
    await vi.advanceTimersByTimeAsync(DURATION_POLL_MS * 3);
    expect(closed.duration).toBe(100);
  });
});

describe('timeline offset', () => {
  class Buffer {
    real = 0;
    get timestampOffset() {
      return this.real;
    }
    set timestampOffset(v: number) {
      this.real = v;
    }
  }

  it('media placed at t lands at t + offset; the offset reads back as written', () => {
    const sb = new Buffer();
    shiftSourceBuffer(sb as unknown as SourceBuffer, 600);
    expect(sb.real).toBe(600);
    expect(sb.timestampOffset).toBe(0);
    sb.timestampOffset = 5;
    expect(sb.real).toBe(605);
    expect(sb.timestampOffset).toBe(5);
  });

  it('wraps every source buffer the media source adds once it is found', async () => {
    vi.useFakeTimers();
    const { done } = mount({ isLive: false, timelineOffsetSeconds: 600, url: 'http://127.0.0.1:9/s.ts' });
    await done;
    const added: Buffer[] = [];
    const ms = {
      addSourceBuffer: () => {
        const b = new Buffer();
        added.push(b);
        return b;
      },
    };
    await vi.advanceTimersByTimeAsync(100);
    last()._player_engine._mse_controller._mediaSource = ms;
    await vi.advanceTimersByTimeAsync(50);
    (ms.addSourceBuffer as () => Buffer)();
    (ms.addSourceBuffer as () => Buffer)();
    expect(added.map((b) => b.real)).toEqual([600, 600]);
  });

  it('live streams are not shifted', async () => {
    vi.useFakeTimers();
    const { done } = mount({ isLive: true, timelineOffsetSeconds: 600 });
    await done;
    const ms = { addSourceBuffer: vi.fn(() => new Buffer()) };
    last()._player_engine._mse_controller._mediaSource = ms;
    await vi.advanceTimersByTimeAsync(100);
    expect((ms.addSourceBuffer as () => Buffer)().real).toBe(0);
  });
});


describe('where a live timeline starts', () => {
  // A stream joined at an arbitrary packet, as mpegts.js's demuxer hands it to the remuxer:
  // audio from 150 ms before the first picture (a keyframe), 90 s into the stream's clock.
  const CLOCK = 90_000;
  const AAC_MS = 1024 / 48;
  function join(picture: boolean) {
    const video = { type: 'video', id: 1, sequenceNumber: 0, samples: [] as unknown[], length: 0 };
    for (let i = 0; picture && i < 10; i++) {
      const at = CLOCK + 150 + i * 40;
      video.samples.push({ units: [{ type: i === 0 ? 5 : 1, data: new Uint8Array(10) }], length: 10, isKeyframe: i === 0, dts: at, pts: at, cts: 0 });
      video.length += 10;
    }
    const audio = { type: 'audio', id: 2, sequenceNumber: 0, samples: [] as unknown[], length: 0 };
    for (let i = 0; i < 20; i++) {
      const at = CLOCK + i * AAC_MS;
      audio.samples.push({ unit: new Uint8Array(8), length: 8, dts: at, pts: at });
      audio.length += 8;
    }
    return { audio, video };
  }
  const VIDEO_META = {
    type: 'video', id: 1, timescale: 1000, duration: 0, codecWidth: 64, codecHeight: 64, presentWidth: 64, presentHeight: 64,
    profile: 'Baseline', level: '3.0', bitDepth: 8, chromaFormat: 420, sarRatio: { width: 1, height: 1 },
    frameRate: { fixed: true, fps: 25, fps_num: 25000, fps_den: 1000 }, refSampleDuration: 40, codec: 'avc1.42c01e',
    avcc: new Uint8Array([1, 66, 192, 30, 255, 225, 0, 0, 1, 0, 0]),
  };
  const AUDIO_META = {
    type: 'audio', id: 2, timescale: 1000, duration: 0, audioSampleRate: 48000, channelCount: 2,
    codec: 'mp4a.40.2', originalCodec: 'mp4a.40.2', config: [17, 144], refSampleDuration: AAC_MS,
  };

  interface Remuxer {
    _onInitSegment: unknown;
    _onMediaSegment: unknown;
    bindDataSource(producer: Record<string, unknown>): unknown;
    remux(audio: unknown, video: unknown): void;
  }

  // Where each track's first media segment begins (ms on the timeline), after the mounted
  // engine's controller met the stream's first bytes with mpegts.js's own remuxer.
  async function firstSegments(isLive: boolean, picture: boolean) {
    const controller = {
      _remuxer: null as Remuxer | null,
      _setupTSDemuxerRemuxer(_probe: unknown) {
        this._remuxer = new MP4Remuxer({ isLive }) as Remuxer;
      },
    };
    fake.state.makeController = () => controller;
    await mount({ isLive }).done;
    controller._setupTSDemuxerRemuxer({});
    const remuxer = controller._remuxer!;
    const begins: Record<string, number> = {};
    remuxer._onInitSegment = () => {};
    remuxer._onMediaSegment = (type: string, segment: { info: { beginDts: number } }) => (begins[type] ??= segment.info.beginDts);
    const demuxer: Record<string, (...a: unknown[]) => void> = {};
    remuxer.bindDataSource(demuxer);
    if (picture) demuxer.onTrackMetadata('video', VIDEO_META);
    demuxer.onTrackMetadata('audio', AUDIO_META);
    const { audio, video } = join(picture);
    demuxer.onDataAvailable(audio, video);
    return begins;
  }

  // Where each begins, from and to (ms); the audio after the picture starts with its next frame.
  it.each([
    // The audio before the picture goes; the picture at 0, where the playhead waits.
    ['a live join starts at its first picture', true, true, { video: [0, 0], audio: [0, AAC_MS] }],
    // As mpegts.js has it: the picture 150 ms into a timeline the playhead cannot leave.
    ['an on-demand stream keeps the library\'s start', false, true, { video: [150, 150], audio: [0, 0] }],
    ['a live stream without pictures starts at its audio', true, false, { audio: [0, 0] }],
  ])('%s', async (_name, isLive, picture, begins) => {
    const got = await firstSegments(isLive, picture);
    expect(Object.keys(got).sort()).toEqual(Object.keys(begins).sort());
    for (const [type, [from, to]] of Object.entries(begins)) {
      expect(got[type]).toBeGreaterThanOrEqual(from - 0.5);
      expect(got[type]).toBeLessThanOrEqual(to + 0.5);
    }
  });
});
