import { beforeEach, describe, expect, it, vi } from 'vitest';

const op = vi.hoisted(() => ({
  panelApi: vi.fn(),
  operator: true,
  profile: 'main',
  token: 'old',
  renewed: 'new',
}));

vi.mock('../operator/panel', () => ({
  panelApi: (...a: unknown[]) => op.panelApi(...a),
  forceRenewPlaybackToken: async () => op.renewed,
  readPlaybackToken: () => ({ token: op.token, expiresAt: 0, device: 'd' }),
}));
vi.mock('../base/storage', async (original) => ({
  ...(await original<typeof import('../base/storage')>()),
  activeProfileId: () => op.profile,
}));
vi.mock('../catalogue/panel-sync', () => ({ isPanelEntry: (e: unknown) => e === 'panel' }));
vi.mock('../catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../catalogue/playlists')>()),
  getActiveEntry: async () => (op.operator ? 'panel' : 'xtream') }));
vi.mock('../shell/index', async (original) => ({
  ...(await original<typeof import('../shell/index')>()),
  logger: { warn: vi.fn(), info: vi.fn(), error: vi.fn() },
}));
vi.mock('../base/index', async (original) => ({ ...(await original<typeof import('../base/index')>()), deviceId: () => 'dev-1' }));

import {
  DownloadBusyError,
  flushPlayReleases,
  isSignedPlayUrl,
  parseSignedPlay,
  playbackTokenRenewed,
  readExpiry,
  releasePlayUrl,
  requestSignedDownloadUrl,
  requestSignedPlayUrl,
  resetSignedPlayForTests,
} from './signed-play';

class HttpError extends Error {
  constructor(public status: number, public code?: string) {
    super(`HTTP ${status}`);
  }
}

const answer = (url: string, expiresInMs: number, extra: Record<string, unknown> = {}) => ({ url, expiresAt: Date.now() + expiresInMs, ...extra });
const queue = () => JSON.parse(localStorage.getItem('nk_play_releases') ?? '[]');

beforeEach(() => {
  resetSignedPlayForTests();
  localStorage.clear();
  op.panelApi.mockReset();
  op.operator = true;
  op.profile = 'main';
});

describe('the answer of /play', () => {
  it.each([
    ['seconds are read as milliseconds', 1_800_000_000, 1_800_000_000_000],
    ['milliseconds stay', 1_800_000_000_000, 1_800_000_000_000],
    ['a date text', '2027-01-15T00:00:00Z', Date.parse('2027-01-15T00:00:00Z')],
    ['anything else is 0', null, 0],
  ])('%s', (_name, v, expected) => {
    expect(readExpiry(v)).toBe(expected);
  });

  it.each([
    ['plain-http url is refused', { url: 'http://edge/a' }, null],
    ['plain-http fallback is dropped', { url: 'https://edge/a', fallback: 'http://edge2/a', edge: 'e1' }, { url: 'https://edge/a', fallback: null, expiresAt: 0, edge: 'e1', fallbackEdge: null }],
    ['no url', { fallback: 'https://x' }, null],
  ])('%s', (_name, body, expected) => {
    expect(parseSignedPlay(body)).toEqual(expected);
  });
});

describe('requesting signed addresses', () => {
  it.each([
    ['expires in 20 minutes: not reused', 20 * 60_000, undefined, 2],
    ['expires in 2 hours: reused', 2 * 3_600_000, undefined, 1],
    ['expires in 2 hours but the film is longer', 2 * 3_600_000, 3 * 3_600_000, 2],
  ])('%s', async (_name, expiresIn, minValidMs, calls) => {
    op.panelApi.mockImplementation(async () => answer('https://edge/a', expiresIn));
    await requestSignedPlayUrl('movie', 7);
    await requestSignedPlayUrl('movie', 7, { minValidMs });
    expect(op.panelApi).toHaveBeenCalledTimes(calls);
  });

  it('sends kind, numeric id, device, purpose and the remote profile', async () => {
    localStorage.setItem('nk_profiles_mode', 'remote');
    op.profile = 'kid2';
    op.panelApi.mockResolvedValue(answer('https://edge/a', 3_600_000));
    await requestSignedPlayUrl('episode', '42', { avoid: 'edge-3' });
    const [path, init] = op.panelApi.mock.calls[0];
    expect(path).toBe('/play');
    expect(JSON.parse(init.body)).toEqual({ kind: 'episode', id: 42, deviceId: 'dev-1', purpose: 'play', profileId: 'kid2', avoid: 'edge-3' });
  });

  it('two simultaneous requests make one network request', async () => {
    op.panelApi.mockResolvedValue(answer('https://edge/a', 3_600_000));
    const [a, b] = await Promise.all([requestSignedPlayUrl('live', 1), requestSignedPlayUrl('live', 1)]);
    expect(a).toEqual(b);
    expect(op.panelApi).toHaveBeenCalledTimes(1);
  });

  it('a 409 backs off for 10 minutes unless refresh or avoid is given', async () => {
    vi.useFakeTimers();
    try {
      op.panelApi.mockRejectedValue(new HttpError(409));
      expect(await requestSignedPlayUrl('movie', 9)).toBeNull();
      expect(await requestSignedPlayUrl('movie', 9)).toBeNull();
      expect(op.panelApi).toHaveBeenCalledTimes(1);
      await requestSignedPlayUrl('movie', 9, { refresh: true });
      expect(op.panelApi).toHaveBeenCalledTimes(2);
      vi.advanceTimersByTime(10 * 60_000 + 1);
      await requestSignedPlayUrl('movie', 9);
      expect(op.panelApi).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('playlists that are not the operator\'s never reach the service', async () => {
    op.operator = false;
    expect(await requestSignedPlayUrl('movie', 1)).toBeNull();
    expect(await requestSignedDownloadUrl('movie', 1)).toBeNull();
    expect(op.panelApi).not.toHaveBeenCalled();
  });

  it.each([
    ['download_busy', new HttpError(409, 'download_busy'), DownloadBusyError],
    ['another 409', new HttpError(409, 'other'), null],
    ['a 500 is rethrown', new HttpError(500), HttpError],
  ])('download: %s', async (_name, error, outcome) => {
    op.panelApi.mockRejectedValue(error);
    const result = requestSignedDownloadUrl('movie', 3);
    if (outcome === null) expect(await result).toBeNull();
    else await expect(result).rejects.toBeInstanceOf(outcome);
  });

  it('a renewed token counts only when it differs', async () => {
    op.renewed = 'old';
    expect(await playbackTokenRenewed()).toBe(false);
    op.renewed = 'fresh';
    expect(await playbackTokenRenewed()).toBe(true);
  });
});

describe('releases', () => {
  it('recognises signed addresses', async () => {
    op.panelApi.mockResolvedValue(answer('https://edge/a.m3u8', 3_600_000, { fallback: 'https://edge2/a.m3u8' }));
    await requestSignedPlayUrl('movie', 1);
    expect(isSignedPlayUrl('https://edge2/a.m3u8')).toBe(true);
    expect(isSignedPlayUrl('https://any/hls/x/index.m3u8?token=abc')).toBe(true);
    expect(isSignedPlayUrl('https://any/hls/x/index.m3u8')).toBe(false);
    expect(isSignedPlayUrl('https://any/live/u/p/1.ts?token=abc')).toBe(false);
  });

  it('queues at most the five newest, sends them in order and empties the queue even when sends fail', async () => {
    let release: () => void = () => {};
    op.panelApi.mockImplementation((path: string) =>
      path === '/play/release' ? new Promise<void>((_r, reject) => (release = () => reject(new Error('offline')))) : Promise.resolve(null),
    );
    for (let i = 1; i <= 6; i++) releasePlayUrl(`https://h/hls/${i}?token=t`);
    releasePlayUrl('https://not-signed/live/1.ts');
    expect(queue()).toEqual([2, 3, 4, 5, 6].map((i) => `https://h/hls/${i}?token=t`));
    const sent: string[] = [];
    op.panelApi.mockImplementation(async (_p: string, init: RequestInit) => {
      sent.push(JSON.parse(String(init.body)).url);
      throw new Error('offline');
    });
    release();
    await flushPlayReleases();
    expect(queue()).toEqual([]);
    expect(sent).toEqual([2, 3, 4, 5, 6].map((i) => `https://h/hls/${i}?token=t`));
  });

  it.each([
    ['after a flush of an empty queue', async () => flushPlayReleases()],
    ['after a flush that sent a release', async () => {
      releasePlayUrl('https://h/hls/0?token=t');
      await flushPlayReleases();
    }],
  ])('a release %s is sent by the next flush', async (_what, before) => {
    const sent: string[] = [];
    op.panelApi.mockImplementation(async (_p: string, init: RequestInit) => void sent.push(JSON.parse(String(init.body)).url));
    await before();
    sent.length = 0;
    releasePlayUrl('https://h/hls/1?token=t');
    await flushPlayReleases();
    expect([sent, queue()]).toEqual([['https://h/hls/1?token=t'], []]);
  });

  it('drops the cached address it releases', async () => {
    op.panelApi.mockResolvedValue(answer('https://edge/a.m3u8', 3_600_000));
    await requestSignedPlayUrl('movie', 1);
    releasePlayUrl('https://edge/a.m3u8');
    await flushPlayReleases();
    op.panelApi.mockResolvedValue(answer('https://edge/b.m3u8', 3_600_000));
    expect((await requestSignedPlayUrl('movie', 1))?.url).toBe('https://edge/b.m3u8');
  });
});
