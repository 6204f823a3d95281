// @vitest-environment node
import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import type { CodecInfo, PlayerHandle, PlayerSource } from '../player/index';
import type { FailurePanel, LiveDeps, LiveView, ToastRequest } from './context';
import { LivePlayback } from './playback';

/** The media element as far as the screen reads it; tests move its clock and counters. */
class FakeMedia extends EventTarget {
  /** The playback clock runs with the fake time while playing, unless frozen. */
  frozen = false;
  private at = 0;
  private since: number | null = null;
  private _paused = true;
  get currentTime() {
    return this.since === null || this.frozen ? this.at : this.at + (Date.now() - this.since) / 1000;
  }
  set currentTime(v: number) {
    this.at = v;
    if (this.since !== null) this.since = Date.now();
  }
  get paused() {
    return this._paused;
  }
  set paused(v: boolean) {
    if (v && this.since !== null) this.at = this.currentTime;
    this.since = v ? null : Date.now();
    this._paused = v;
  }
  ended = false;
  muted = false;
  volume = 1;
  readyState = 0;
  videoWidth = 0;
  videoHeight = 0;
  frames = 0;
  dropped = 0;
  audioBytes: number | undefined = undefined;
  get webkitAudioDecodedByteCount() {
    return this.audioBytes;
  }
  getVideoPlaybackQuality() {
    return { totalVideoFrames: this.frames, droppedVideoFrames: this.dropped };
  }
  pause() {
    this.paused = true;
  }
  removeAttribute() {}
  load() {}
}

class FakePlayer {
  media = new FakeMedia();
  sources: PlayerSource[] = [];
  codec: CodecInfo = { videoCodec: null, audioCodec: null, errorDetail: null };
  bufferedEnd: number | null = null;
  resets = 0;
  handle: PlayerHandle;
  constructor() {
    const m = this.media;
    this.handle = {
      src: (s) => void this.sources.push(s),
      play: () => Promise.resolve(),
      pause: () => m.pause(),
      paused: () => m.paused,
      muted: () => m.muted,
      reset: () => void this.resets++,
      dispose: () => Promise.resolve(),
      duration: () => Infinity,
      currentTime: () => m.currentTime,
      on: (n, l) => m.addEventListener(n, l),
      off: (n, l) => m.removeEventListener(n, l),
      one: (n, l) => m.addEventListener(n, l, { once: true }),
      el: () => m as unknown as HTMLElement,
      error: () => null,
      requestFullscreen: () => {},
      codecInfo: () => this.codec,
      getMediaElement: () => m as unknown as HTMLVideoElement,
      manifestLoaded: () => false,
      bufferedVideoEnd: () => this.bufferedEnd,
      subtitleDelay: () => null,
    };
  }
  /** The stream starts: picture, sound, the clock running. */
  startPlaying() {
    Object.assign(this.media, { paused: false, readyState: 4, videoWidth: 640, videoHeight: 360, frames: 300, audioBytes: 4096 });
    this.media.dispatchEvent(new Event('playing'));
  }
  emit(name: string) {
    this.media.dispatchEvent(new Event(name));
  }
  get lastSrc() {
    return this.sources.at(-1)?.src;
  }
}

function channel(id: number, over: Partial<LiveChannelRow> = {}): LiveChannelRow {
  return { id, name: `Channel ${id}`, category: 'News', logo: null, norm: `channel ${id}`, url: `http://provider.test/live/${id}.ts`, ...over };
}

interface Harness {
  live: LivePlayback;
  player: FakePlayer;
  panels: (FailurePanel | null)[];
  toasts: ToastRequest[];
  tunes: string[];
  registered: string[];
  unregistered: (string | null | undefined)[];
  remembered: Set<string>;
  recents: number[];
  deps: LiveDeps;
  setRegister(fn: (url: string) => Promise<{ sessionId: string; localUrl: string } | null>): void;
  panel(): FailurePanel | null;
  /** Texts put in place of the failure panel's reason. */
  reasons: string[];
  diagnosed: string[];
  dismissed: number;
}

function harness(channels: LiveChannelRow[], over: Partial<LiveDeps> = {}): Harness {
  const player = new FakePlayer();
  const panels: (FailurePanel | null)[] = [];
  const toasts: ToastRequest[] = [];
  const tunes: string[] = [];
  const registered: string[] = [];
  const unregistered: (string | null | undefined)[] = [];
  const remembered = new Set<string>();
  const recents: number[] = [];
  let register = async (_url: string): Promise<{ sessionId: string; localUrl: string } | null> => {
    const id = `s${registered.length - 1}`;
    return { sessionId: id, localUrl: `http://127.0.0.1:5000/live/${id}` };
  };
  let radio = false;
  const reasons: string[] = [];
  const diagnosed: string[] = [];
  const counts = { dismissed: 0 };
  const view: LiveView = {
    showTuning: () => {},
    headerState: () => {},
    hideOverlay: () => {},
    showBuffering: () => {},
    hideBuffering: () => {},
    liveBadge: () => {},
    showFailurePanel: (p) => void panels.push(p),
    removeFailurePanel: () => void (panels.length && panels.at(-1) !== null && panels.push(null)),
    showReleasePanel: (name, resume) => void panels.push({ title: 'release', reason: 'livetv.resume', channelName: name, buttons: [{ label: 'livetv.resume', primary: true, run: resume }] }),
    toast: (r) => {
      toasts.push(r);
      return () => void counts.dismissed++;
    },
    setOffline: () => {},
    enterRadio: () => void (radio = true),
    leaveRadio: () => void (radio = false),
    inRadio: () => radio,
    closeMoreMenu: () => {},
    pageVisible: () => true,
    replaceFailureReason: (text) => void reasons.push(text),
  };
  const byId = new Map(channels.map((c) => [c.id, c]));
  const deps: LiveDeps = {
    view,
    channel: (id) => byId.get(id) ?? null,
    playlistId: () => 'p1',
    isOperator: () => true,
    isOperatorHost: (url) => new URL(url).hostname === 'provider.test',
    resolveSource: async (c) => ({ url: c.url ?? '', signed: false }),
    mountPlayer: async () => player.handle,
    transcoder: {
      registerTranscode: async (url) => {
        registered.push(url);
        return register(url);
      },
      unregisterTranscode: async (id) => void unregistered.push(id),
      rememberTranscodeChannel: (_p, id) => void remembered.add(String(id)),
      forgetTranscodeChannel: (_p, id) => void remembered.delete(String(id)),
      channelNeedsTranscode: (_p, id) => remembered.has(String(id)),
    },
    transcoderAvailable: () => true,
    autoTranscode: () => true,
    userAgent: () => null,
    audioOnly: () => false,
    pushRecent: (c) => void recents.push(c.id),
    holdDownloads: () => {},
    releaseDownloadHold: () => {},
    online: () => true,
    deviceHevc: () => false,
    publishPresence: () => {},
    dropPlayCredential: () => {},
    releasePlayAddress: () => {},
    maxConnections: () => 0,
    canInstallHevc: () => false,
    ensureHevcDecodable: async () => false,
    log: {
      info: (line: unknown, fields?: { reason?: string }) => {
        if (line === '[nk:livetv] tune' && fields?.reason) tunes.push(fields.reason);
      },
      warn: () => {},
    },
    ...over,
    diagnose: (url) => {
      diagnosed.push(url);
      return over.diagnose ? over.diagnose(url) : Promise.resolve({ verdict: 'unknown', reason: '' });
    },
  };
  const live = new LivePlayback(deps);
  return {
    live,
    player,
    panels,
    toasts,
    tunes,
    registered,
    unregistered,
    remembered,
    recents,
    deps,
    setRegister: (fn) => void (register = fn),
    panel: () => panels.at(-1) ?? null,
    reasons,
    diagnosed,
    get dismissed() {
      return counts.dismissed;
    },
  };
}

/** A 403 whose text reports a geographic block, as the player's give-up detail. */
const GEO_BLOCKED = 'shaka:network:1001 ["http://provider.test/live/5.ts",403,"Geo-Blocked",{},1]';

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  (globalThis as { MediaSource?: unknown }).MediaSource = { isTypeSupported: (t: string) => /avc1/.test(t) };
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { MediaSource?: unknown }).MediaSource;
});

describe('a channel that never plays', () => {
  it('waits while buffering grows, re-tunes once, gives up, retries twice, then stops', async () => {
    const h = harness([channel(1)]);
    await h.live.tune(1, 'Channel 1');
    // The buffer grows at the first two expiries: two extensions, 36 s in all.
    h.player.bufferedEnd = 1;
    await advance(12_000);
    h.player.bufferedEnd = 2;
    await advance(12_000);
    expect(h.tunes).toEqual(['user']);
    await advance(12_000);
    // The one re-tune allowed before playing comes 2 s later.
    await advance(1_999);
    expect(h.tunes).toEqual(['user']);
    await advance(1);
    expect(h.tunes).toEqual(['user', 'auto:start-timeout']);
    // The second start (nothing buffered) times out at 12 s: not responding.
    h.player.bufferedEnd = null;
    await advance(12_000);
    expect(h.panel()?.title).toBe('livetv.notResponding.title');
    await advance(15_000);
    expect(h.tunes.at(-1)).toBe('auto:give-up-retry');
    // Each retry gets its own start time-out, its one re-tune, and gives up again.
    await advance(12_000 + 2_000 + 12_000);
    expect(h.panel()?.title).toBe('livetv.notResponding.title');
    await advance(30_000);
    expect(h.tunes.filter((r) => r === 'auto:give-up-retry')).toHaveLength(2);
    await advance(12_000 + 2_000 + 12_000 + 120_000);
    expect(h.tunes.filter((r) => r === 'auto:give-up-retry')).toHaveLength(2);
    expect(h.panel()?.title).toBe('livetv.notResponding.title');
  });
});

describe('a picture that freezes without a stall event', () => {
  it('is re-tuned after two stuck heartbeats, with growing delays, and then given up', async () => {
    const h = harness([channel(2)]);
    await h.live.tune(2, 'Channel 2');
    h.player.startPlaying();
    h.player.media.frozen = true;
    // Ticks at 5, 10, 15 s: the second and third see the same time.
    await advance(15_000);
    await advance(2_000);
    expect(h.tunes).toEqual(['user', 'auto:progress-watch']);
    h.player.startPlaying();
    await advance(15_000 + 4_000);
    expect(h.tunes).toEqual(['user', 'auto:progress-watch', 'auto:progress-watch']);
    h.player.startPlaying();
    await advance(15_000);
    expect(h.panel()?.title).toBe('livetv.notResponding.title');
  });

  it('leaves a picture whose clock moves alone', async () => {
    const h = harness([channel(2)]);
    await h.live.tune(2, 'Channel 2');
    h.player.startPlaying();
    await advance(50_000);
    expect(h.tunes).toEqual(['user']);
  });
});

describe('the start of a tune', () => {
  it('is told once per tune, not at every later "playing"', async () => {
    const started: number[] = [];
    const h = harness([channel(2), channel(3)], { onStarted: (id) => void started.push(id) });
    await h.live.tune(2, 'Channel 2');
    expect(started).toEqual([]);
    h.player.startPlaying();
    h.player.emit('waiting');
    h.player.emit('playing');
    expect(started).toEqual([2]);
    await h.live.tune(3, 'Channel 3');
    h.player.startPlaying();
    expect(started).toEqual([2, 3]);
  });
});

describe('stalls', () => {
  it('a stall that lasts 30 s re-tunes; playing in time cancels it', async () => {
    const h = harness([channel(3)]);
    await h.live.tune(3, 'Channel 3');
    h.player.startPlaying();
    h.player.media.readyState = 1;
    h.player.emit('waiting');
    await advance(29_000);
    h.player.media.readyState = 4;
    h.player.emit('playing');
    await advance(5_000);
    expect(h.tunes).toEqual(['user']);
    h.player.media.readyState = 1;
    h.player.emit('stalled');
    await advance(30_000 + 2_000);
    expect(h.tunes).toEqual(['user', 'auto:stall-sentinel']);
  });

  it.each([
    ['carries on from the playhead', true, null],
    ['without a way on, says it cannot play', false, 'stream.error.cantPlay'],
  ])('a stalled replay %s', async (_n, carries, reason) => {
    const continued: number[] = [];
    const h = harness([channel(3)], { continueReplay: (ctx) => (continued.push(ctx.streamId), carries) });
    await h.live.tune(3, 'Channel 3');
    h.player.startPlaying();
    h.live.ctx!.isLive = false;
    h.player.emit('stalled');
    await advance(30_000 + 2_000);
    expect(continued).toEqual([3]);
    expect(h.tunes).toEqual(['user']);
    expect(h.toasts.at(-1)?.title ?? null).toBe(reason);
  });
});

describe('a refused first play', () => {
  it.each([
    ['the media is ready before the refusal arrives: plays at once', 4, 2, 2],
    // The play was aborted by the new source, which has its metadata: a paused element may
    // wait for ever before its "canplay".
    ['it has its metadata: asked again at once, and on "canplay"', 1, 2, 3],
    ['it has nothing yet: plays on its next "canplay"', 0, 1, 2],
  ])('%s', async (_n, readyState, playsBeforeCanplay, playsAfter) => {
    const h = harness([channel(3)]);
    let plays = 0;
    h.player.handle.play = () => {
      plays += 1;
      return plays === 1 ? Promise.reject(new DOMException('aborted', 'AbortError')) : Promise.resolve();
    };
    h.player.media.readyState = readyState;
    await h.live.tune(3, 'Channel 3');
    await advance(0);
    expect(plays).toBe(playsBeforeCanplay);
    h.player.emit('canplay');
    expect(plays).toBe(playsAfter);
  });
});

describe('a play the replaced source aborted', () => {
  // The first play is refused, and so is the one on "canplay": the engine put a new source in
  // place. The element then sits paused with its data loaded; the new source's metadata plays it.
  it.each([
    ['AbortError', 'AbortError', 3],
    ['a second abort is asked again too', 'AbortError,AbortError', 4],
    ['a refusal of autoplay is not an abort', 'NotAllowedError', 2],
  ])('%s', async (_n, refusals, expected) => {
    const h = harness([channel(3)]);
    const refused = ['AbortError', ...refusals.split(',')];
    let plays = 0;
    h.player.handle.play = () => {
      const name = refused[plays++];
      return name ? Promise.reject(new DOMException('refused', name)) : Promise.resolve();
    };
    await h.live.tune(3, 'Channel 3');
    await advance(0);
    h.player.emit('canplay');
    for (let i = 0; i < 3; i++) {
      await advance(0);
      h.player.media.readyState = 0;
      h.player.emit('loadedmetadata');
    }
    await advance(0);
    expect(plays).toBe(expected);
  });
});

describe('token refusals', () => {
  it('the first reopens with a fresh credential, a second within five minutes gives up', async () => {
    const dropped: boolean[] = [];
    const h = harness([channel(4)], { dropPlayCredential: (_c, signed) => void dropped.push(signed) });
    await h.live.tune(4, 'Channel 4');
    h.player.emit(EVENTS.playTokenExpired);
    await advance(0);
    expect(h.tunes).toEqual(['user', 'auto:token']);
    expect(dropped).toEqual([false]);
    h.player.startPlaying();
    await advance(60_000);
    h.player.emit(EVENTS.playTokenExpired);
    await advance(0);
    expect(h.tunes).toEqual(['user', 'auto:token']);
    expect(h.panel()?.title).toBe('livetv.notResponding.title');
  });
});

describe('a 403 that names no reason', () => {
  const forbidden = (url: string) => `shaka:network:1001 ["${url}",403,"Forbidden",{},1]`;
  it.each([
    ["from the operator's host: the token is renewed once and the channel tuned again", true, 'http://provider.test/live/5.ts', ['user', 'auto:token'], [false]],
    ['from another host: no renewal', true, 'http://cdn.elsewhere.test/5.ts', ['user'], []],
    ['on a playlist that is not the operator\'s: no renewal', false, 'http://provider.test/live/5.ts', ['user'], []],
  ])('%s', async (_what, operator, url, tunes, dropped) => {
    const drops: boolean[] = [];
    const h = harness([channel(5)], { isOperator: () => operator, dropPlayCredential: (_c, signed) => void drops.push(signed) });
    await h.live.tune(5, 'Channel 5');
    h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: forbidden(url) };
    h.player.emit('error');
    await advance(0);
    expect([h.tunes, drops]).toEqual([tunes, dropped]);
  });

  it('a second one after the renewal goes the usual way to the failure panel', async () => {
    const h = harness([channel(5)]);
    await h.live.tune(5, 'Channel 5');
    h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: forbidden('http://provider.test/live/5.ts') };
    h.player.emit('error');
    await advance(0);
    for (let i = 0; i < 2; i++) {
      h.player.emit('error');
      await advance(1_500);
    }
    expect(h.tunes).toEqual(['user', 'auto:token']);
    expect(h.panel()?.title).toBe('stream.error.cantPlayTitle');
  });
});

describe('start failures', () => {
  it('a denial that offers no retry shows its message without the retry button', async () => {
    const h = harness([channel(5)]);
    await h.live.tune(5, 'Channel 5');
    h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: GEO_BLOCKED };
    h.player.emit('error');
    const p = h.panel();
    expect(p?.reason).toBe('detail.denied.geoBlocked');
    expect(p?.buttons.map((b) => b.label)).toEqual([]);
  });

  it('the first player error remounts the same source once after 1.5 s, the second fails', async () => {
    const h = harness([channel(6)]);
    await h.live.tune(6, 'Channel 6');
    h.player.codec = { videoCodec: 'avc1.64001f', audioCodec: 'mp4a.40.2', errorDetail: 'shaka:media:3016' };
    h.player.emit('error');
    await advance(1_500);
    expect(h.player.sources.map((s) => s.src)).toEqual([channel(6).url, channel(6).url]);
    h.player.emit('error');
    expect(h.panel()?.reason).toBe('stream.error.checkConnection');
    expect(h.panel()?.buttons.map((b) => [b.label, b.primary])).toEqual([['common.retry', true]]);
  });

  it('a connection limit waits 4 s after the tune and names the account maximum', async () => {
    const h = harness([channel(7)], { maxConnections: () => 2 });
    await h.live.tune(7, 'Channel 7');
    await advance(1_000);
    h.player.emit(EVENTS.connectionLimit);
    await advance(2_999);
    expect(h.panel()).toBeNull();
    await advance(1);
    expect([h.panel()?.reason, h.panel()?.reasonParams]).toEqual(['detail.error.connectionLimitN', { max: 2 }]);
  });
});

describe('the automatic stream diagnostic', () => {
  const summary = (verdict: string, reason: string) => async () => ({ verdict, reason });

  it.each([
    ['a failing stream names its fault on the panel', 'fail', 'The server answered 404', ['The server answered 404']],
    ['a warning takes the panel too', 'warn', 'The first segment failed', ['The first segment failed']],
    ['a stream that looks fine leaves the panel as it is', 'ok', 'The stream answers', []],
    ['no reason, nothing to show', 'fail', '', []],
  ])('%s', async (_what, verdict, reason, expected) => {
    const h = harness([channel(8)], { diagnose: summary(verdict, reason) });
    await h.live.tune(8, 'Channel 8');
    h.live.handleStartFailure(h.live.ctx!);
    await advance(0);
    expect(h.panel()?.reason).toBe('stream.error.checkConnection');
    expect(h.reasons).toEqual(expected);
  });

  it('a panel with a known reason keeps it', async () => {
    const h = harness([channel(8)], { diagnose: summary('fail', 'The server answered 404') });
    await h.live.tune(8, 'Channel 8');
    h.live.showFailurePanel(h.live.ctx!, { reason: 'livetv.notResponding.body' });
    await h.live.runAutoDiagnostic(h.live.ctx!, null);
    expect([h.diagnosed.length, h.reasons]).toEqual([1, []]);
  });

  it('a started channel: the reason replaces the toast just shown', async () => {
    const h = harness([channel(8)], { diagnose: summary('fail', 'The server answered 404') });
    await h.live.tune(8, 'Channel 8');
    h.player.startPlaying();
    h.live.handleStartFailure(h.live.ctx!);
    await advance(0);
    expect(h.dismissed).toBe(1);
    expect(h.toasts.map((t) => [t.title, t.rawDescription ?? t.description, t.duration])).toEqual([
      ['stream.error.cantPlay', 'stream.error.checkConnection', undefined],
      ['stream.error.cantPlay', 'The server answered 404', 8_000],
    ]);
  });

  it('skips a stream whose codecs the player knows, dismissing the toast', async () => {
    const h = harness([channel(8)], { diagnose: summary('fail', 'x') });
    await h.live.tune(8, 'Channel 8');
    h.player.startPlaying();
    h.player.codec = { videoCodec: 'avc1.64001f', audioCodec: 'mp4a.40.2', errorDetail: null };
    h.live.handleStartFailure(h.live.ctx!);
    await advance(0);
    expect([h.diagnosed, h.dismissed, h.toasts.length]).toEqual([[], 1, 1]);
  });

  it('a channel played through the transcoder is diagnosed at the provider\'s address', async () => {
    const h = harness([channel(8)], { diagnose: summary('fail', 'x') });
    h.live.fixRequests.add(8);
    await h.live.tune(8, 'Channel 8');
    expect(h.live.ctx?.audioProxied).toBe(true);
    h.live.handleStartFailure(h.live.ctx!);
    await advance(0);
    expect(h.diagnosed).toEqual([channel(8).url]);
  });

  it('runs at most once per 30 s for a channel, and not for a connection limit', async () => {
    const h = harness([channel(8), channel(9)], { diagnose: summary('fail', 'x') });
    for (const wait of [0, 29_999, 1]) {
      await advance(wait);
      await h.live.tune(8, 'Channel 8', 'auto:start-timeout');
      h.live.handleStartFailure(h.live.ctx!);
      await advance(0);
    }
    expect(h.diagnosed).toEqual([channel(8).url, channel(8).url]);
    await h.live.tune(9, 'Channel 9');
    h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: 'connection-limit' };
    h.live.handleStartFailure(h.live.ctx!);
    await advance(0);
    expect(h.diagnosed).toHaveLength(2);
  });
});

describe('a replay in trouble', () => {
  // Each path offers the trouble to the replay first; when it carries on, nothing tunes live.
  it.each([
    ['Retry on the failure panel', false, (h: Harness) => {
      h.live.handleStartFailure(h.live.ctx!);
      h.panel()!.buttons.find((b) => b.label === 'common.retry')!.run();
    }],
    ['the first player error', true, async (h: Harness) => {
      h.player.emit('error');
      await advance(1_500);
    }],
    ['a refused playback token', true, async (h: Harness) => {
      h.player.emit(EVENTS.playTokenExpired);
      await advance(0);
    }],
    ['coming back online after a failure', true, (h: Harness) => {
      h.live.ctx!.phase = { name: 'failed', cause: 'stream' };
      h.live.onReconnected();
    }],
  ])('%s continues the replay', async (_what, automatic, act) => {
    const offers: boolean[] = [];
    const h = harness([channel(3)], { continueReplay: (_ctx, auto) => offers.push(auto) > 0 });
    await h.live.tune(3, 'Channel 3');
    await act(h);
    expect([offers, h.tunes]).toEqual([[automatic], ['user']]);
  });

  it('healthy play for 30 s refills its budget', async () => {
    let refills = 0;
    const h = harness([channel(3)], { onHealthy: () => void refills++ });
    await h.live.tune(3, 'Channel 3');
    h.player.startPlaying();
    await advance(29_999);
    expect(refills).toBe(0);
    await advance(1);
    expect(refills).toBe(1);
  });
});

describe('the audio transcoder', () => {
  const ac3 = { videoCodec: 'avc1.64001f', audioCodec: 'ac-3', errorDetail: 'unsupported-audio' };

  it('undecodable audio switches to the transcoder, which is remembered once it plays', async () => {
    const h = harness([channel(10)]);
    await h.live.tune(10, 'Channel 10');
    h.player.codec = ac3;
    h.player.emit('error');
    await advance(1_500);
    h.player.emit('error');
    await advance(0);
    expect(h.toasts.map((t) => t.title)).toContain('stream.audioFix.fixing');
    expect(h.tunes).toEqual(['user', 'auto:audio-fix']);
    expect(h.registered).toEqual([channel(10).url]);
    expect(h.player.sources.at(-1), JSON.stringify(h.player.sources)).toMatchObject({ src: 'http://127.0.0.1:5000/live/s0', type: 'video/mp2t', drm: null });
    h.player.startPlaying();
    expect(h.remembered.has('10')).toBe(true);
    // Later tunes of the channel go through the transcoder by themselves.
    await h.live.tune(10, 'Channel 10');
    expect(h.registered).toHaveLength(2);
  });

  it('a transcoder error mid-play falls back to the direct stream once and never again on the page', async () => {
    const h = harness([channel(11)]);
    h.remembered.add('11');
    await h.live.tune(11, 'Channel 11');
    h.player.startPlaying();
    h.live.handleTranscoderError({ sessionId: 'other', detail: 'x' });
    expect(h.tunes).toEqual(['user']);
    h.live.handleTranscoderError({ sessionId: 's0', detail: 'ffmpeg exited (code 1)' });
    await advance(0);
    expect(h.toasts.map((t) => [t.title, t.duration])).toContainEqual(['stream.audioFix.fallback', 7_000]);
    expect(h.tunes).toEqual(['user', 'auto:proxy-error-fallback']);
    expect(h.player.lastSrc).toBe(channel(11).url);
    await h.live.tune(11, 'Channel 11');
    expect(h.registered).toHaveLength(1);
  });

  it('three transcoder stalls in a row put the channel on the direct stream', async () => {
    const h = harness([channel(12)]);
    h.remembered.add('12');
    await h.live.tune(12, 'Channel 12');
    for (let i = 0; i < 3; i++) {
      h.player.startPlaying();
      h.player.media.readyState = 1;
      h.player.emit('stalled');
      await advance(30_000);
    }
    expect(h.tunes).toEqual(['user', 'auto:proxy-stall-retune', 'auto:proxy-stall-retune', 'auto:proxy-stall-retune']);
    expect(h.registered).toHaveLength(3);
    expect(h.player.lastSrc).toBe(channel(12).url);
  });

  it('a failed registration plays the channel directly and disables the transcoder for it', async () => {
    const h = harness([channel(13)]);
    h.remembered.add('13');
    h.setRegister(async () => null);
    await h.live.tune(13, 'Channel 13');
    expect(h.player.lastSrc).toBe(channel(13).url);
    expect(h.live.transcoderOff.has(13)).toBe(true);
  });

  it('an HLS channel with AC-3 never goes to the transcoder and its panel offers no audio fix', async () => {
    const hls = channel(14, { url: 'http://provider.test/live/14.m3u8?token=1' });
    const h = harness([hls]);
    await h.live.tune(14, 'Channel 14');
    h.player.codec = ac3;
    h.player.emit('error');
    await advance(1_500);
    h.player.emit('error');
    await advance(0);
    expect(h.registered).toEqual([]);
    expect(h.panel()?.reason).toBe('stream.failure.audioUnsupported');
    expect(h.panel()?.buttons.map((b) => b.label)).toEqual(['common.retry']);
  });

  it('a quick second tune unregisters the first one\'s late registration', async () => {
    const h = harness([channel(15), channel(16)]);
    h.remembered.add('15');
    let release!: (v: { sessionId: string; localUrl: string }) => void;
    h.setRegister(() => new Promise((r) => (release = r)));
    const first = h.live.tune(15, 'Channel 15');
    await advance(0);
    await h.live.tune(16, 'Channel 16');
    release({ sessionId: 'late', localUrl: 'http://127.0.0.1:5000/live/late' });
    await first;
    expect(h.unregistered).toContain('late');
    expect(h.player.sources.map((s) => s.src)).toEqual([channel(16).url]);
  });

  it('silent audio with video decoding starts the fix, or offers it when the automatic setting is off', async () => {
    for (const auto of [true, false]) {
      const h = harness([channel(17)], { autoTranscode: () => auto });
      await h.live.tune(17, 'Channel 17');
      h.player.codec = { videoCodec: 'avc1.64001f', audioCodec: 'ac-3', errorDetail: null };
      h.player.startPlaying();
      h.player.media.audioBytes = 0;
      await advance(5_000);
      if (auto) {
        expect(h.tunes).toEqual(['user', 'auto:audio-fix']);
      } else {
        expect(h.tunes).toEqual(['user']);
        const t = h.toasts.at(-1);
        expect([t?.title, t?.duration, t?.action?.label]).toEqual(['stream.failure.audioUnsupportedFixable', 12_000, 'stream.audioFix.action']);
      }
    }
  });
});

describe('tune', () => {
  it('adds a channel to recents after 10 s of play, once', async () => {
    const h = harness([channel(20)]);
    await h.live.tune(20, 'Channel 20');
    h.player.startPlaying();
    await advance(9_000);
    expect(h.recents).toEqual([]);
    h.player.emit('playing');
    await advance(1_000);
    await advance(20_000);
    expect(h.recents).toEqual([20]);
  });

  it.each<[string, Partial<LiveChannelRow>, boolean, number]>([
    ['a first tune mounts the player while its address is asked for', {}, false, 1],
    ['a radio start mounts it only once the address is there', { isRadio: true }, false, 0],
    ['a later tune keeps the player it has', {}, true, 1],
  ])('%s', async (_n, over, tunedBefore, mountsMeanwhile) => {
    let answer: (v: { url: string; signed: boolean }) => void = () => {};
    let mounts = 0;
    const h = harness([channel(26, over), channel(27, over)], {
      mountPlayer: async () => (mounts++, h.player.handle),
    });
    if (tunedBefore) await h.live.tune(27, 'Channel 27');
    const before = mounts;
    h.deps.resolveSource = (c) => new Promise((resolve) => (answer = resolve)).then(() => ({ url: c.url ?? '', signed: false }));
    const tuned = h.live.tune(26, 'Channel 26');
    await advance(0);
    expect(mounts - before).toBe(tunedBefore ? 0 : mountsMeanwhile);
    answer({ url: '', signed: false });
    await tuned;
    expect([mounts - before, h.player.sources.at(-1)?.src]).toEqual([tunedBefore ? 0 : 1, 'http://provider.test/live/26.ts']);
  });

  it.each<[string, string, string | null]>([
    ['an rtmp address is refused naming its scheme', 'rtmp://x.test/live', 'stream.error.schemeUnsupported'],
    ['an http address plays', 'http://x.test/live.ts', null],
  ])('%s', async (_n, url, toast) => {
    const h = harness([channel(21, { url })]);
    await h.live.tune(21, 'Channel 21');
    expect(h.toasts[0]?.title ?? null).toBe(toast);
    if (toast) expect(h.toasts[0].titleParams).toEqual({ scheme: 'rtmp' });
    expect(h.player.sources).toHaveLength(toast ? 0 : 1);
  });

  it('offline: a user tune only toasts; an automatic re-tune goes ahead', async () => {
    const h = harness([channel(22)], { online: () => false });
    await h.live.tune(22, 'Channel 22');
    expect(h.toasts.map((t) => t.title)).toEqual(['stream.offline.title']);
    expect(h.player.sources).toHaveLength(0);
    await h.live.tune(22, 'Channel 22', 'auto:start-timeout');
    expect(h.player.sources).toHaveLength(1);
  });

  it('pausing for 20 s releases the connection and play resumes live', async () => {
    const released: number[] = [];
    const h = harness([channel(23)], { releaseDownloadHold: () => void released.push(1) });
    await h.live.tune(23, 'Channel 23');
    h.player.startPlaying();
    await advance(1_000);
    h.player.media.paused = true;
    h.player.emit('pause');
    await advance(20_000);
    expect(released).toEqual([1]);
    expect(h.panel()?.title).toBe('release');
    h.player.emit('play');
    await advance(0);
    expect(h.tunes).toEqual(['user', 'auto:resume']);
  });

  it("the release panel's resume hands the paused moment to the replay, which takes it up instead of a tune", async () => {
    const h = harness([channel(25)]);
    const asked: number[] = [];
    h.live.resumeFromRelease = (_ctx, at) => (asked.push(at), true);
    await h.live.tune(25, 'Channel 25');
    h.player.startPlaying();
    await advance(1_000);
    const pausedAt = Date.now();
    h.player.media.paused = true;
    h.player.emit('pause');
    await advance(20_000);
    h.panel()!.buttons[0].run();
    await advance(0);
    expect(asked).toEqual([pausedAt]);
    expect(h.tunes).toEqual(['user']);
    expect(h.panel()).toBeFalsy();
  });

  it('coming back online re-tunes a failed channel but leaves a healthy one alone', async () => {
    const h = harness([channel(24)]);
    await h.live.tune(24, 'Channel 24');
    h.player.startPlaying();
    h.live.onReconnected();
    expect(h.tunes).toEqual(['user']);
    h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: GEO_BLOCKED };
    h.player.emit('error');
    h.live.onReconnected();
    await advance(0);
    expect(h.tunes).toEqual(['user', 'reconnect']);
  });
});

describe('the signed address given back', () => {
  const signedA = 'https://edge.test/hls/30/index.m3u8?token=a';
  const signedB = 'https://edge.test/hls/31/index.m3u8?token=b';
  const sources: Record<number, { url: string; signed: boolean }> = {
    30: { url: signedA, signed: true },
    31: { url: signedB, signed: true },
    32: { url: 'http://provider.test/live/32.ts', signed: false },
  };
  const harnessOf = (out: string[], over: Partial<LiveDeps> = {}) =>
    harness([channel(30), channel(31), channel(32)], {
      resolveSource: async (c) => sources[c.id],
      releasePlayAddress: (address) => void out.push(address),
      ...over,
    });

  it.each([
    ['the page goes: the signed address', [30], [signedA]],
    ['a zap to another signed channel: the first one, as it is replaced', [30, 31], [signedA]],
    ['a zap to a channel of the playlist: the signed one', [30, 32], [signedA]],
    ['the same channel tuned again onto the same address: kept', [30, 30], []],
    ["the playlist's own address: nothing to give back", [32, 31], []],
  ])('%s', async (what, tunes, released) => {
    const out: string[] = [];
    const h = harnessOf(out);
    for (const id of tunes) await h.live.tune(id, `Channel ${id}`);
    if (what.startsWith('the page goes')) h.live.stop();
    expect(out).toEqual(released);
  });

  it('played through the transcoder: the signed address, not the local one', async () => {
    const out: string[] = [];
    const signedTs = 'https://edge.test/live/30.ts?token=t';
    const h = harnessOf(out, { resolveSource: async () => ({ url: signedTs, signed: true }) });
    h.remembered.add('30');
    await h.live.tune(30, 'Channel 30');
    expect(h.live.ctx?.audioProxied).toBe(true);
    h.live.stop();
    expect(out).toEqual([signedTs]);
  });
});

describe('the download hold', () => {
  it('is taken at the tune, renewed while the stream advances, and released when the page goes', async () => {
    const holds: (number | 'release')[] = [];
    const h = harness([channel(30)], { holdDownloads: (s) => void holds.push(s), releaseDownloadHold: () => void holds.push('release') });
    await h.live.tune(30, 'Channel 30');
    expect(holds).toEqual([20]);
    // Before the first picture the clock's ticks do not renew it.
    h.player.emit('timeupdate');
    expect(holds).toEqual([20]);
    h.player.startPlaying();
    h.player.emit('timeupdate');
    h.player.emit('timeupdate');
    expect(holds).toEqual([20, 20, 20]);
    h.live.stop();
    expect(holds).toEqual([20, 20, 20, 'release']);
  });
});

describe('the phase of a tune', () => {
  const phaseOf = (h: Harness) => h.live.ctx?.phase;
  // Each path drives the real events and reads the phase the tune ends in.
  it.each<[string, (h: Harness) => Promise<void> | void, unknown]>([
    ['asked for, nothing yet', () => {}, { name: 'tuning' }],
    ['the first picture', (h) => h.player.startPlaying(), { name: 'playing' }],
    ['a stall of 30 s: a re-tune on its way', async (h) => {
      h.player.startPlaying();
      h.player.emit('waiting');
      await advance(30_000);
    }, { name: 'retrying' }],
    ['a stream that cannot play', (h) => {
      h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: GEO_BLOCKED };
      h.player.emit('error');
    }, { name: 'failed', cause: 'stream' }],
    ['no free connection', async (h) => {
      h.player.emit(EVENTS.connectionLimit);
      await advance(4_000);
    }, { name: 'failed', cause: 'connection-limit' }],
    ['a second refused token within five minutes', async (h) => {
      h.player.emit(EVENTS.playTokenExpired);
      await advance(0);
      h.player.startPlaying();
      h.player.emit(EVENTS.playTokenExpired);
    }, { name: 'gave-up' }],
    ['paused for 20 s', async (h) => {
      h.player.startPlaying();
      await advance(1_000);
      h.player.media.paused = true;
      h.player.emit('pause');
      await advance(20_000);
    }, { name: 'released', pausedAt: Date.UTC(2026, 0, 1) + 1_000 }],
    ['a picture that plays again after its failure', (h) => {
      h.player.codec = { videoCodec: null, audioCodec: null, errorDetail: GEO_BLOCKED };
      h.player.emit('error');
      h.player.startPlaying();
    }, { name: 'playing' }],
  ])('%s', async (_what, act, want) => {
    vi.setSystemTime(Date.UTC(2026, 0, 1));
    const h = harness([channel(40)]);
    await h.live.tune(40, 'Channel 40');
    await act(h);
    expect(phaseOf(h)).toEqual(want);
  });

  // What each phase lets happen next: these are the checks the flags used to make.
  it.each<[string, (h: Harness) => Promise<void> | void, string[]]>([
    ['a connection limit waits for the user when the network comes back', async (h) => {
      h.player.emit(EVENTS.connectionLimit);
      await advance(4_000);
    }, ['user']],
    ['a channel given up on is tuned again when the network comes back', (h) => h.live.giveUpChannel(h.live.ctx!), ['user', 'reconnect']],
    ['a picture that never decodes is tuned again when the network comes back', async (h) => {
      h.player.startPlaying();
      Object.assign(h.player.media, { frames: 0 });
      await advance(4_000 * 3);
    }, ['user', 'reconnect']],
  ])('%s', async (_what, act, tunes) => {
    const h = harness([channel(41)]);
    await h.live.tune(41, 'Channel 41');
    await act(h);
    h.live.onReconnected();
    await advance(0);
    expect(h.tunes).toEqual(tunes);
  });

  it('a released channel ignores player errors until it is resumed', async () => {
    const h = harness([channel(42)]);
    await h.live.tune(42, 'Channel 42');
    h.player.startPlaying();
    await advance(1_000);
    h.player.media.paused = true;
    h.player.emit('pause');
    await advance(20_000);
    h.player.emit('error');
    await advance(1_500);
    expect([h.player.sources.length, h.panel()?.title]).toEqual([1, 'release']);
    h.player.emit('play');
    await advance(0);
    expect([h.tunes, phaseOf(h)?.name]).toEqual([['user', 'auto:resume'], 'tuning']);
  });
});
