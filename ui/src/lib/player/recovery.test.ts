// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { denialVerdict } from './denial';
import { PlaybackRecovery, type ActiveVariant, type RecoveryHost } from './recovery';
import { providePlayerServices, resetPlayerServices } from '../base/index';

const ADDRESS = 'https://edge1.example/live/u/p/7.m3u8';

function badStatus(status: number, text = '', headers: Record<string, string> = {}, severity = 2, requestType = 0) {
  return { category: 1, code: 1001, severity, data: [ADDRESS, status, text, headers, requestType] };
}
const noStatus = (severity = 2) => ({ category: 1, code: 1002, severity, data: [ADDRESS, {}, 1] });
const mediaError = () => ({ category: 3, code: 3016, severity: 1, data: [] });

/** A player as the recovery sees it, recording what the recovery asks of it. */
function fakePlayer(init: Partial<{ played: boolean; signed: boolean; playhead: number; online: boolean; variant: ActiveVariant | null; languages: string[] }> = {}) {
  const state = { played: false, signed: false, playhead: 0, online: true, variant: null as ActiveVariant | null, languages: [] as string[], ...init };
  const video = new EventTarget() as unknown as HTMLVideoElement;
  const seen: string[] = [];
  for (const name of ['error', 'nk:connection-limit', 'nk:play-token-expired']) {
    video.addEventListener(name, (e) => seen.push(name === 'nk:play-token-expired' ? `${name} ${JSON.stringify((e as CustomEvent).detail)}` : name));
  }
  let address: string | null = ADDRESS;
  const calls: string[] = [];
  const host: RecoveryHost = {
    video,
    currentAddress: () => address,
    hasPlayed: () => state.played,
    isSigned: () => state.signed,
    failReport: (detail) => calls.push(`report ${detail}`),
    setErrorDetail: (detail) => calls.push(`detail ${detail}`),
    rememberPosition: () => calls.push('remember'),
    switchToFallback: (a) => {
      address = a;
      calls.push(`fallback ${a}`);
    },
    retryStreaming: () => calls.push('retryStreaming'),
    playhead: () => state.playhead,
    activeVariant: () => state.variant,
    audioLanguages: () => state.languages,
    selectAudioLanguage: (l) => void calls.push(`audio ${l}`),
    variantsOffered: () => ['hvc1/ac-3'],
    liftQualityCeiling: () => calls.push('lift'),
    p2pActive: () => false,
    abandonP2p: () => calls.push('abandon'),
    online: () => state.online,
  };
  const recovery = new PlaybackRecovery(host);
  recovery.beginSource(false, null);
  recovery.beforeLoad();
  return { recovery, state, seen, calls, host, setAddress: (a: string | null) => (address = a) };
}

function retryEvent(error: unknown) {
  const e = { error, cancelled: false, preventDefault: () => (e.cancelled = true) };
  return e;
}

beforeEach(() => {
  vi.useFakeTimers();
  providePlayerServices({ denyHeader: () => 'X-Pelu-Deny' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  resetPlayerServices();
});

describe('access denials', () => {
  it('a geo block gives up with the shaka text, which the screen turns into its message', () => {
    const p = fakePlayer();
    p.recovery.handleError(badStatus(403, '', { 'x-pelu-deny': ' Geo_Blocked ' }), { duringLoad: true });
    expect(p.seen).toEqual(['error']);
    const detail = p.calls.find((c) => c.startsWith('detail '))!.slice('detail '.length);
    expect(detail.startsWith('shaka:network:1001 ')).toBe(true);
    expect(denialVerdict(detail)).toEqual({ key: 'detail.denied.geoBlocked', retry: false });
    // one give-up per address
    p.recovery.handleError(badStatus(403, 'account banned'), { duringLoad: false });
    expect(p.seen).toEqual(['error']);
  });

  it('a bare 401 asks once for a token; a second refusal within 5 minutes gives up', () => {
    const p = fakePlayer();
    p.recovery.handleError(badStatus(401), { duringLoad: true });
    p.recovery.handleError(badStatus(401), { duringLoad: true });
    expect(p.seen).toEqual(['nk:play-token-expired {"signed":false}']);
    // the screen plays the renewed address as the same viewing
    vi.advanceTimersByTime(60_000);
    p.recovery.beginSource(true, null);
    p.recovery.beforeLoad();
    p.recovery.handleError(badStatus(401), { duringLoad: true });
    expect(p.seen).toEqual(['nk:play-token-expired {"signed":false}', 'error']);
  });

  it('a new viewing asks again instead of giving up', () => {
    const p = fakePlayer({ signed: true });
    p.recovery.handleError(badStatus(403, '', { 'x-pelu-deny': 'token_expired' }), { duringLoad: true });
    p.recovery.beginSource(false, null);
    p.recovery.beforeLoad();
    p.recovery.handleError(badStatus(401), { duringLoad: true });
    expect(p.seen).toEqual(['nk:play-token-expired {"signed":true}', 'nk:play-token-expired {"signed":true}']);
  });

  it('max connections before the first frame: retries go on, the second raises the event once, the failure gives up', () => {
    const p = fakePlayer();
    const refusal = badStatus(403, 'Max Connections reached', {}, 1);
    const first = retryEvent(refusal);
    p.recovery.onRetry(first);
    expect(p.seen).toEqual([]);
    const second = retryEvent(refusal);
    p.recovery.onRetry(second);
    p.recovery.onRetry(retryEvent(refusal));
    expect([first.cancelled, second.cancelled]).toEqual([false, false]);
    expect(p.seen).toEqual(['nk:connection-limit']);
    p.recovery.handleError(badStatus(403, 'Max Connections reached', {}, 2), { duringLoad: true });
    expect(p.seen).toEqual(['nk:connection-limit', 'error']);
    expect(p.calls).toContain('report connection-limit');
  });

  it.each([
    ['ignored after the first frame when recoverable', { played: true }, 1, []],
    ['given up when critical', { played: true }, 2, ['nk:connection-limit', 'error']],
    ['given up on a signed address', { played: true, signed: true }, 1, ['nk:connection-limit', 'error']],
  ])('the same refusal %s', (_what, init, severity, want) => {
    const p = fakePlayer(init);
    p.recovery.handleError(badStatus(403, 'too many connections', {}, severity), { duringLoad: false });
    expect(p.seen).toEqual(want);
  });

  it.each([
    ['any denial on a signed address', true, 'max connections', true],
    ['token words on an unsigned one', false, 'token invalid or expired', true],
    ['a limit on an unsigned one', false, 'ip connection limit', false],
    ['a plain 403 on an unsigned one', false, 'nope', false],
  ])('retries cancelled: %s', (_what, signed, text, cancelled) => {
    const p = fakePlayer({ signed });
    const e = retryEvent(badStatus(403, text, {}, 1));
    p.recovery.onRetry(e);
    expect(e.cancelled).toBe(cancelled);
  });

  it('a retry without a denial is left alone', () => {
    const p = fakePlayer({ signed: true });
    const e = retryEvent(badStatus(503, 'busy', {}, 1));
    p.recovery.onRetry(e);
    expect(e.cancelled).toBe(false);
  });
});

describe('unreachable mid-play', () => {
  it('plays the buffer and retries every 5 s, then gives up after 90 s with the network up', () => {
    const p = fakePlayer({ played: true });
    p.recovery.handleError(noStatus(), { duringLoad: false });
    vi.advanceTimersByTime(15_000);
    expect(p.calls.filter((c) => c === 'retryStreaming')).toHaveLength(3);
    p.recovery.handleError(noStatus(), { duringLoad: false });
    expect(p.seen).toEqual([]);
    vi.advanceTimersByTime(76_000);
    p.recovery.handleError(noStatus(), { duringLoad: false });
    expect(p.seen).toEqual(['error']);
    const n = p.calls.filter((c) => c === 'retryStreaming').length;
    vi.advanceTimersByTime(30_000);
    expect(p.calls.filter((c) => c === 'retryStreaming')).toHaveLength(n);
  });

  it('offline restarts the budget; an appended segment ends the loop', () => {
    const p = fakePlayer({ played: true });
    p.recovery.handleError(noStatus(), { duringLoad: false });
    p.state.online = false;
    vi.advanceTimersByTime(100_000);
    p.state.online = true;
    vi.advanceTimersByTime(5_000);
    p.recovery.handleError(noStatus(), { duringLoad: false });
    expect(p.seen).toEqual([]);
    p.recovery.onSegmentAppended();
    const n = p.calls.filter((c) => c === 'retryStreaming').length;
    vi.advanceTimersByTime(20_000);
    expect(p.calls.filter((c) => c === 'retryStreaming')).toHaveLength(n);
  });

  it('during a load the same error gives up at once', () => {
    const p = fakePlayer({ played: true });
    p.recovery.handleError(noStatus(), { duringLoad: true });
    expect(p.seen).toEqual(['error']);
  });
});

describe('fallback edge', () => {
  it('a 503 after the first frame continues on the fallback once; its failure gives up', () => {
    const p = fakePlayer({ played: true, playhead: 42.4 });
    p.recovery.beginSource(false, 'https://edge2.example/live/u/p/7.m3u8');
    p.recovery.handleError(badStatus(503), { duringLoad: false });
    expect(p.calls).toEqual(['remember', 'fallback https://edge2.example/live/u/p/7.m3u8']);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('continuing on the fallback edge at t=42s'));
    p.recovery.handleError(badStatus(503), { duringLoad: false });
    expect(p.seen).toEqual([]);
    vi.advanceTimersByTime(91_000);
    p.recovery.handleError(badStatus(503), { duringLoad: false });
    expect(p.seen).toEqual(['error']);
  });

  it('a 404 does not switch edges', () => {
    const p = fakePlayer({ played: true });
    p.recovery.beginSource(false, 'https://edge2.example/x.m3u8');
    p.recovery.handleError(badStatus(404), { duringLoad: false });
    expect(p.seen).toEqual(['error']);
  });
});

describe('media errors', () => {
  it('the second error switches to the next audio language; none left gives up', () => {
    const p = fakePlayer({ variant: { videoCodec: 'avc1.64001f', audioCodec: 'ac-3', language: 'fr' }, languages: ['fr', 'en'] });
    p.recovery.handleError(mediaError(), { duringLoad: false });
    expect(p.calls).toEqual([]);
    p.recovery.handleError(mediaError(), { duringLoad: false });
    expect(p.calls).toEqual(['audio en']);
    p.state.variant = { videoCodec: 'avc1.64001f', audioCodec: 'ec-3', language: 'en' };
    p.recovery.handleError(mediaError(), { duringLoad: false });
    p.recovery.handleError(mediaError(), { duringLoad: false });
    expect(p.seen).toEqual(['error']);
    expect(p.calls).toContain('detail unsupported-audio');
  });

  it.each([
    ['HEVC that will not start', { variant: { videoCodec: 'hvc1.1.6.L93.B0', audioCodec: 'mp4a.40.2', language: null } }, ['error'], 'detail unsupported-format'],
    ['past half a second the count starts again', { playhead: 3, languages: ['fr'] }, [], null],
  ])('%s', (_what, init, seen, detail) => {
    const p = fakePlayer(init);
    p.recovery.handleError(mediaError(), { duringLoad: false });
    p.recovery.handleError(mediaError(), { duringLoad: false });
    expect(p.seen).toEqual(seen);
    if (detail) expect(p.calls).toContain(detail);
  });
});

describe('other errors', () => {
  it.each([
    ['no decodable variant', { category: 4, code: 4032, severity: 2 }, ['error'], ['report unsupported-format', 'detail unsupported-format']],
    ['the quality ceiling left nothing', { category: 4, code: 4012, severity: 2 }, [], ['lift']],
    ['a recoverable network error is only logged', noStatus(1), [], []],
  ])('%s', (_what, err, seen, calls) => {
    const p = fakePlayer();
    p.recovery.handleError(err, { duringLoad: false });
    expect(p.seen).toEqual(seen);
    expect(p.calls).toEqual(calls);
  });

  it('an internal exception after the first frame is ignored, not before', () => {
    const p = fakePlayer({ played: true });
    p.recovery.handleError(new TypeError('x is undefined'), { duringLoad: false });
    expect(p.seen).toEqual([]);
    const q = fakePlayer();
    q.recovery.handleError(new TypeError('x is undefined'), { duringLoad: false });
    expect(q.seen).toEqual(['error']);
  });

  it('nothing happens without a current address', () => {
    const p = fakePlayer();
    p.setAddress(null);
    p.recovery.handleError(badStatus(401), { duringLoad: true });
    p.recovery.giveUp('x');
    expect(p.seen).toEqual([]);
  });
});
