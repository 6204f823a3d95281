// @vitest-environment node
import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createVodClient, CUES_EVENT, isProxyableMkvUrl, REMUX_ERROR_EVENT, TRACKS_EVENT, TRACKS_WAIT_MS, type VodClientDeps } from './client';

type Handler = (payload: unknown) => void;

/** A stand-in for the native bridge: answers are queued per command and released by the test. */
function fakeBridge() {
  const handlers = new Map<string, Set<Handler>>();
  const calls: [string, unknown][] = [];
  const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  const answers = new Map<string, unknown>();
  let listenGate: Promise<void> | null = null;
  const bridge = {
    calls,
    handlers,
    answers,
    /** Commands named here wait until `answer` releases them. */
    held: new Set<string>(),
    gateListen(p: Promise<void>) {
      listenGate = p;
    },
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push([cmd, args]);
      if (bridge.held.has(cmd)) {
        return new Promise((resolve, reject) => {
          const list = pending.get(cmd) ?? [];
          list.push({ resolve, reject });
          pending.set(cmd, list);
        });
      }
      const a = answers.get(cmd);
      if (a instanceof Error) throw a;
      return a ?? null;
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      if (listenGate) await listenGate;
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    }),
    emit(event: string, payload: unknown) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
    answer(cmd: string, value: unknown) {
      const next = pending.get(cmd)?.shift();
      if (!next) throw new Error(`no pending ${cmd}`);
      if (value instanceof Error) next.reject(value);
      else next.resolve(value);
    },
    listening: (event: string) => handlers.get(event)?.size ?? 0,
    count: (cmd: string) => calls.filter(([c]) => c === cmd).length,
  };
  return bridge;
}

function setup(over: Partial<VodClientDeps> = {}) {
  const bridge = fakeBridge();
  const warnings: unknown[][] = [];
  const notices: string[] = [];
  const events = new EventTarget();
  let ffmpeg = '';
  const deps: VodClientDeps = {
    desktop: true,
    invoke: bridge.invoke,
    listen: bridge.listen,
    userAgent: () => 'NkUA/1',
    ffmpegPath: () => ffmpeg,
    warn: (...args) => void warnings.push(args),
    warnCustomPathIgnored: (path) => void notices.push(path),
    events,
    ...over,
  };
  const client = createVodClient(deps);
  return {
    client,
    bridge,
    warnings,
    notices,
    setFfmpeg: (p: string) => (ffmpeg = p),
    settingsChanged: (key: string) => events.dispatchEvent(new CustomEvent(EVENTS.settingsChanged, { detail: { key } })),
    warned: (text: string) => warnings.some((w) => w[0] === text),
  };
}

const flush = () => new Promise<void>((r) => queueMicrotask(r)).then(() => Promise.resolve()).then(() => Promise.resolve());
async function settle() {
  for (let i = 0; i < 6; i++) await flush();
}

const TITLE = 'https://cdn.example/films/A.mkv';
const REGISTERED = { sessionId: 's1', proxyUrl: 'http://127.0.0.1:4000/s1/stream.mkv' };

describe('isProxyableMkvUrl', () => {
  it.each<[unknown, boolean]>([
    ['https://cdn.example/films/A.MKV?token=abc&x=.mp4', true],
    ['http://cdn.example/a/b.webm', true],
    ['http://cdn.example/a/b.WebM#t=10', true],
    ['https://cdn.example/play?file=A.mkv', false],
    ['ftp://cdn.example/films/A.mkv', false],
    ['https://cdn.example/films/A.mp4', false],
    ['https://cdn.example/films/A.mkv/', false],
    ['/films/A.mkv', false],
    ['not an address.mkv', false],
    [null, false],
    [42, false],
  ])('%s → %s', (url, expected) => {
    expect(isProxyableMkvUrl(url)).toBe(expected);
  });
});

describe('prepareVodPlayback', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['outside the desktop program', { desktop: false }, TITLE],
    ['for an address that is no Matroska file', {}, 'https://cdn.example/films/A.mp4'],
  ])('plays the address itself %s, without asking the backend', async (_name, over, url) => {
    const { client, bridge } = setup(over);
    expect(await client.prepareVodPlayback(url)).toEqual({ playbackUrl: url, mkvSession: null });
    expect(bridge.calls).toEqual([]);
    expect(bridge.listen).not.toHaveBeenCalled();
  });

  it('subscribes before registering and applies a track event that came before the answer', async () => {
    const { client, bridge } = setup();
    bridge.held.add('register_vod_proxy');
    const prepared = client.prepareVodPlayback(TITLE);
    await settle();
    expect(bridge.calls).toEqual([['register_vod_proxy', { url: TITLE, userAgent: 'NkUA/1' }]]);
    expect(bridge.listening(TRACKS_EVENT)).toBe(1);
    expect(bridge.listening(CUES_EVENT)).toBe(1);
    // Another title's report, then this one's, both before the id is known.
    bridge.emit(TRACKS_EVENT, { sessionId: 'other', tracks: [{ number: 9 }], audioTracks: [] });
    bridge.emit(TRACKS_EVENT, {
      sessionId: 's1',
      tracks: [{ number: 3, codec: 'S_TEXT/UTF8', language: 'fr', name: null }],
      audioTracks: [{ number: 1, codec: 'A_AAC', language: 'en', name: null, default: true }],
    });
    bridge.emit(CUES_EVENT, { sessionId: 's1', trackNumber: 3, cues: [{ startMs: 0, endMs: 900, text: 'Bonjour' }] });
    bridge.emit(CUES_EVENT, { sessionId: 'other', trackNumber: 3, cues: [{ startMs: 5, endMs: 6, text: 'x' }] });
    bridge.answer('register_vod_proxy', REGISTERED);
    const { playbackUrl, mkvSession } = await prepared;
    expect(playbackUrl).toBe(REGISTERED.proxyUrl);
    expect(await mkvSession!.tracks()).toEqual([{ number: 3, codec: 'S_TEXT/UTF8', language: 'fr', name: null }]);
    expect((await mkvSession!.audioTracks()).map((a) => a.number)).toEqual([1]);
    const got: unknown[] = [];
    mkvSession!.onCues((n, cues) => got.push([n, cues.map((c) => c.text)]));
    expect(got).toEqual([[3, ['Bonjour']]]);
  });

  it('without a track event the lists resolve empty after 20 s; a late event changes nothing', async () => {
    const { client, bridge } = setup();
    bridge.answers.set('register_vod_proxy', REGISTERED);
    const { mkvSession } = await client.prepareVodPlayback(TITLE);
    let tracks: unknown = 'open';
    void mkvSession!.tracks().then((t) => (tracks = t));
    await vi.advanceTimersByTimeAsync(TRACKS_WAIT_MS - 1);
    expect(tracks).toBe('open');
    await vi.advanceTimersByTimeAsync(1);
    expect(tracks).toEqual([]);
    bridge.emit(TRACKS_EVENT, { sessionId: 's1', tracks: [{ number: 3 }], audioTracks: [{ number: 1 }] });
    expect(await mkvSession!.tracks()).toEqual([]);
    expect(await mkvSession!.audioTracks()).toEqual([]);
  });

  it('a track event without lists counts as empty ones', async () => {
    const { client, bridge } = setup();
    bridge.answers.set('register_vod_proxy', REGISTERED);
    const { mkvSession } = await client.prepareVodPlayback(TITLE);
    bridge.emit(TRACKS_EVENT, { sessionId: 's1' });
    expect(await mkvSession!.tracks()).toEqual([]);
    expect(await mkvSession!.audioTracks()).toEqual([]);
  });

  it('a cue callback set after three batches gets them at once, then the new ones; a new callback replaces it', async () => {
    const { client, bridge } = setup();
    bridge.answers.set('register_vod_proxy', REGISTERED);
    const { mkvSession } = await client.prepareVodPlayback(TITLE);
    const batch = (n: number, text: string) => bridge.emit(CUES_EVENT, { sessionId: 's1', trackNumber: n, cues: [{ startMs: 1, endMs: 2, text }] });
    batch(3, 'a');
    batch(4, 'b');
    batch(3, 'c');
    bridge.emit(CUES_EVENT, { sessionId: 's1', trackNumber: 5 });
    const first: string[] = [];
    mkvSession!.onCues((n, cues) => first.push(`${n}:${cues.map((c) => c.text).join()}`));
    expect(first).toEqual(['3:a', '4:b', '3:c', '5:']);
    batch(4, 'd');
    expect(first).toEqual(['3:a', '4:b', '3:c', '5:', '4:d']);
    const second: string[] = [];
    mkvSession!.onCues((n, cues) => second.push(`${n}:${cues.map((c) => c.text).join()}`));
    batch(3, 'e');
    expect(second).toEqual(['3:a', '4:b', '3:c', '5:', '4:d', '3:e']);
    expect(first).toHaveLength(5);
  });

  it('stopping twice unregisters once, drops both subscriptions and delivers no more cues', async () => {
    const { client, bridge } = setup();
    bridge.answers.set('register_vod_proxy', REGISTERED);
    const { mkvSession } = await client.prepareVodPlayback(TITLE);
    const got: string[] = [];
    mkvSession!.onCues((_n, cues) => got.push(...cues.map((c) => c.text)));
    mkvSession!.stop();
    mkvSession!.stop();
    await settle();
    expect(bridge.calls.filter(([c]) => c === 'unregister_vod_proxy')).toEqual([['unregister_vod_proxy', { sessionId: 's1' }]]);
    expect(bridge.listening(TRACKS_EVENT) + bridge.listening(CUES_EVENT)).toBe(0);
    bridge.emit(CUES_EVENT, { sessionId: 's1', trackNumber: 3, cues: [{ startMs: 1, endMs: 2, text: 'late' }] });
    expect(got).toEqual([]);
  });

  it('two prepared titles do not see each other\'s events', async () => {
    const { client, bridge } = setup();
    bridge.answers.set('register_vod_proxy', REGISTERED);
    const a = await client.prepareVodPlayback(TITLE);
    bridge.answers.set('register_vod_proxy', { sessionId: 's2', proxyUrl: 'http://127.0.0.1:4000/s2/stream.webm' });
    const b = await client.prepareVodPlayback('https://cdn.example/B.webm');
    bridge.emit(TRACKS_EVENT, { sessionId: 's2', tracks: [{ number: 7 }], audioTracks: [] });
    expect(await b.mkvSession!.tracks()).toEqual([{ number: 7 }]);
    let aTracks: unknown = 'open';
    void a.mkvSession!.tracks().then((t) => (aTracks = t));
    await settle();
    expect(aTracks).toBe('open');
  });

  it.each<[string, unknown, boolean]>([
    ['an answer without proxyUrl', { sessionId: 's1' }, false],
    ['an empty session id', { sessionId: '', proxyUrl: 'http://127.0.0.1:1/x/stream.mkv' }, false],
    ['a refusal', new Error('OTHER:url must be http or https'), false],
  ])('%s falls back to the title address and leaves no subscription', async (_name, answer) => {
    const { client, bridge, warned } = setup();
    bridge.answers.set('register_vod_proxy', answer);
    expect(await client.prepareVodPlayback(TITLE)).toEqual({ playbackUrl: TITLE, mkvSession: null });
    expect(warned('[nk:vod-proxy] falling back to direct playback:')).toBe(true);
    expect(bridge.listening(TRACKS_EVENT) + bridge.listening(CUES_EVENT)).toBe(0);
    expect(bridge.count('unregister_vod_proxy')).toBe(0);
  });

  it('an empty user agent setting goes as null', async () => {
    const { client, bridge } = setup({ userAgent: () => '' });
    bridge.answers.set('register_vod_proxy', REGISTERED);
    await client.prepareVodPlayback(TITLE);
    expect(bridge.calls[0]).toEqual(['register_vod_proxy', { url: TITLE, userAgent: null }]);
  });
});

describe('isRemuxAvailable', () => {
  it('asks once, warns once per unusable custom path, and asks again when the ffmpeg path changes', async () => {
    const { client, bridge, notices, settingsChanged, setFfmpeg, warnings } = setup();
    setFfmpeg('/opt/broken/ffmpeg');
    bridge.answers.set('vod_audio_remux_available', { available: true, customPathIgnored: true });
    expect(await client.isRemuxAvailable()).toBe(true);
    expect(await client.isRemuxAvailable()).toBe(true);
    expect(bridge.calls).toEqual([['vod_audio_remux_available', { ffmpegPath: '/opt/broken/ffmpeg' }]]);
    expect(notices).toEqual(['/opt/broken/ffmpeg']);
    expect(warnings.filter((w) => w[0] === '[nk:vod-audio-proxy] custom ffmpeg path is not usable, using bundled ffmpeg instead')).toHaveLength(1);

    settingsChanged('userAgent');
    await client.isRemuxAvailable();
    expect(bridge.count('vod_audio_remux_available')).toBe(1);

    // The same path saved again is asked about and warned about again.
    settingsChanged('ffmpegPath');
    await client.isRemuxAvailable();
    expect(bridge.count('vod_audio_remux_available')).toBe(2);
    expect(notices).toEqual(['/opt/broken/ffmpeg', '/opt/broken/ffmpeg']);

    setFfmpeg('');
    settingsChanged('ffmpegPath');
    bridge.answers.set('vod_audio_remux_available', { available: false, customPathIgnored: true });
    expect(await client.isRemuxAvailable()).toBe(false);
    expect(bridge.calls.at(-1)).toEqual(['vod_audio_remux_available', { ffmpegPath: null }]);
    expect(notices).toHaveLength(2);
  });

  it('a failed check counts as unavailable until the setting changes', async () => {
    const { client, bridge, settingsChanged, warned } = setup();
    bridge.answers.set('vod_audio_remux_available', new Error('IPC:gone'));
    expect(await client.isRemuxAvailable()).toBe(false);
    bridge.answers.set('vod_audio_remux_available', { available: true, customPathIgnored: false });
    expect(await client.isRemuxAvailable()).toBe(false);
    expect(warned('[nk:vod-audio-proxy] availability check failed:')).toBe(true);
    settingsChanged('ffmpegPath');
    expect(await client.isRemuxAvailable()).toBe(true);
  });

  it.each<[unknown, boolean]>([
    [{ available: 'yes' }, false],
    [null, false],
    [{ available: true }, true],
  ])('answer %o reads as %s', async (answer, expected) => {
    const { client, bridge } = setup();
    bridge.answers.set('vod_audio_remux_available', answer);
    expect(await client.isRemuxAvailable()).toBe(expected);
  });

  it('outside the desktop program is false without a call', async () => {
    const { client, bridge } = setup({ desktop: false });
    expect(await client.isRemuxAvailable()).toBe(false);
    expect(await client.registerRemux({ url: TITLE, audioStreamIndex: 1, startSeconds: 0, transcodeAudio: false })).toBeNull();
    expect(client.onRemuxError(() => {})).toBeTypeOf('function');
    expect(bridge.calls).toEqual([]);
    expect(bridge.listen).not.toHaveBeenCalled();
  });
});

describe('registerRemux and unregisterRemux', () => {
  const request = { url: 'http://127.0.0.1:4000/s1/stream.mkv', audioStreamIndex: 1, startSeconds: 12.5, transcodeAudio: true };

  it('sends every member with nulls for what is absent and remembers the session', async () => {
    const { client, bridge, setFfmpeg } = setup();
    setFfmpeg('/usr/bin/ffmpeg');
    bridge.answers.set('register_vod_audio_remux', { sessionId: 'r1', playbackUrl: 'http://127.0.0.1:5000/live/r1', extra: 1 });
    expect(await client.registerRemux(request)).toEqual({ sessionId: 'r1', playbackUrl: 'http://127.0.0.1:5000/live/r1' });
    expect(bridge.calls).toEqual([
      ['register_vod_audio_remux', { ...request, userAgent: null, authorization: null, ffmpegPath: '/usr/bin/ffmpeg' }],
    ]);
    expect(client.currentRemuxSession()).toBe('r1');
  });

  it.each<[string, unknown]>([
    ['an answer without playbackUrl', { sessionId: 'r1' }],
    ['a refusal', new Error('NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found')],
  ])('%s gives null', async (_name, answer) => {
    const { client, bridge, warned } = setup();
    bridge.answers.set('register_vod_audio_remux', answer);
    expect(await client.registerRemux(request)).toBeNull();
    expect(warned('[nk:vod-audio-proxy] register_vod_audio_remux failed:')).toBe(true);
    expect(client.currentRemuxSession()).toBeNull();
  });

  it('without an argument releases the current session once; without one it does nothing', async () => {
    const { client, bridge } = setup();
    await client.unregisterRemux();
    expect(bridge.calls).toEqual([]);
    bridge.answers.set('register_vod_audio_remux', { sessionId: 'r1', playbackUrl: 'http://127.0.0.1:5000/live/r1' });
    await client.registerRemux(request);
    await client.unregisterRemux('stale');
    expect(client.currentRemuxSession()).toBe('r1');
    await client.unregisterRemux();
    await client.unregisterRemux();
    expect(bridge.calls.filter(([c]) => c === 'unregister_vod_audio_remux')).toEqual([
      ['unregister_vod_audio_remux', { sessionId: 'stale' }],
      ['unregister_vod_audio_remux', { sessionId: 'r1' }],
    ]);
  });

  it('a failed release never rejects', async () => {
    const { client, bridge, warned } = setup();
    bridge.answers.set('unregister_vod_audio_remux', new Error('IPC:gone'));
    await expect(client.unregisterRemux('r1')).resolves.toBeUndefined();
    expect(warned('[nk:vod-audio-proxy] unregister_vod_audio_remux failed:')).toBe(true);
  });
});

describe('onRemuxError', () => {
  it('passes payloads on until unsubscribed', async () => {
    const { client, bridge } = setup();
    const got: unknown[] = [];
    const off = client.onRemuxError((e) => got.push(e));
    await settle();
    bridge.emit(REMUX_ERROR_EVENT, { sessionId: 'r1', detail: 'TIMEOUT:no output from ffmpeg within 10s' });
    bridge.emit(REMUX_ERROR_EVENT, null);
    off();
    bridge.emit(REMUX_ERROR_EVENT, { sessionId: 'r2', detail: 'x' });
    expect(got).toEqual([{ sessionId: 'r1', detail: 'TIMEOUT:no output from ffmpeg within 10s' }]);
  });

  it('a subscription that completes after the unsubscribe is removed at once', async () => {
    const { client, bridge } = setup();
    let open!: () => void;
    bridge.gateListen(new Promise<void>((r) => (open = r)));
    const got: unknown[] = [];
    const off = client.onRemuxError((e) => got.push(e));
    off();
    open();
    await settle();
    expect(bridge.listening(REMUX_ERROR_EVENT)).toBe(0);
    bridge.emit(REMUX_ERROR_EVENT, { sessionId: 'r1', detail: 'x' });
    expect(got).toEqual([]);
  });
});
