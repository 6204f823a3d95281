// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveCatchupSource, variantKey, variantOrder, type CatchupSourceEnv } from './catchup-source';

let zone: string | undefined;
beforeEach(() => {
  zone = process.env.TZ;
  process.env.TZ = 'UTC';
});
afterEach(() => {
  process.env.TZ = zone;
});

const NOW = Date.UTC(2024, 5, 1, 12, 0, 0);
const START = Date.UTC(2024, 5, 1, 10, 0, 20);
const STOP = Date.UTC(2024, 5, 1, 11, 0, 0);

/** A provider that answers `ok` (status per address) and an environment around it. */
function env(answer: (url: string, init: { headers?: Record<string, string> }) => number | Error, extra: Partial<CatchupSourceEnv> = {}) {
  const store = new Map<string, string>();
  const asked: { url: string; range: string | null }[] = [];
  const e: CatchupSourceEnv = {
    now: () => NOW,
    serverInfo: () => ({ timezone: 'UTC' }),
    fetchAccount: async () => null,
    userInfo: () => null,
    fetch: async (url, init) => {
      asked.push({ url, range: init.headers?.Range ?? null });
      const r = answer(url, init);
      if (r instanceof Error) throw r;
      return new Response(r === 204 ? null : 'xx', { status: r });
    },
    readStorage: (k) => store.get(k) ?? null,
    writeStorage: (k, v) => void store.set(k, v),
    canAbort: true,
    log: { info: vi.fn(), warn: vi.fn() },
    ...extra,
  };
  return { e, store, asked };
}

const CREDS = { base: 'http://prov.test:8080', user: 'u', pass: 'p' };
const XTREAM_CHANNEL = { id: 42, tvArchive: 1, tvArchiveDuration: 3 };
const request = (channel: object, creds = CREDS) => ({ playlistId: 'pl', creds, channel: channel as never, startUtcMs: START, stopUtcMs: STOP });
const shape = (url: string) => (url.includes('/timeshift/') ? `rest/${url.split('.').pop()}` : 'legacy');

describe('the order of Xtream address forms', () => {
  it.each([
    ['formats not stated', undefined, null, ['rest/m3u8', 'legacy/m3u8', 'rest/ts', 'legacy/ts']],
    ['"M3U8" allowed, any case', ['TS', 'M3U8'], null, ['rest/m3u8', 'legacy/m3u8', 'rest/ts', 'legacy/ts']],
    ['only ts', ['ts'], null, ['rest/ts', 'legacy/ts']],
    ['the remembered form first', undefined, { form: 'legacy', extension: 'ts' }, ['legacy/ts', 'rest/m3u8', 'legacy/m3u8', 'rest/ts']],
    ['a remembered form the account no longer allows is skipped', ['ts'], { form: 'rest', extension: 'm3u8' }, ['rest/ts', 'legacy/ts']],
  ] as const)('%s', (_n, formats, remembered, want) => {
    expect(variantOrder(formats, remembered).map((v) => `${v.form}/${v.extension}`)).toEqual(want);
  });
});

describe('finding an Xtream archive address', () => {
  it('a ts-only provider: probes rest/ts then legacy/ts with a two-byte range, remembers the 206, tries it first next time', async () => {
    const { e, store, asked } = env((url) => (url.includes('timeshift.php') ? 206 : 404), { userInfo: () => ({ allowed_output_formats: ['ts'] }) });
    const first = await resolveCatchupSource(e, request(XTREAM_CHANNEL));
    expect(asked.map((a) => [shape(a.url), a.range])).toEqual([
      ['rest/ts', 'bytes=0-1'],
      ['legacy', 'bytes=0-1'],
    ]);
    expect(first).toMatchObject({ kindHint: 'ts', effectiveStartUtcMs: Date.UTC(2024, 5, 1, 10, 0, 0), profile: { granularitySeconds: 60, terminates: true } });
    expect(first?.src).toContain('stream=42&start=2024-06-01%3A10-00&duration=60');
    expect(JSON.parse(store.get(variantKey('pl'))!)).toEqual({ form: 'legacy', extension: 'ts' });
    asked.length = 0;
    await resolveCatchupSource(e, request(XTREAM_CHANNEL));
    expect(asked.map((a) => shape(a.url))).toEqual(['legacy']);
  });

  it.each([
    ['a continuation takes the remembered form without a probe, in the blip that broke the replay', true, []],
    ['a fresh start probes it', false, ['legacy']],
  ])('%s', async (_n, continuing, probed) => {
    const { e, store, asked } = env(() => new Error('network gone'), { userInfo: () => ({ allowed_output_formats: ['ts'] }) });
    store.set(variantKey('pl'), JSON.stringify({ form: 'legacy', extension: 'ts' }));
    const found = await resolveCatchupSource(e, { ...request(XTREAM_CHANNEL), continuing });
    expect(asked.map((a) => shape(a.url)).slice(0, probed.length)).toEqual(probed);
    expect(found ? shape(found.src) : null).toBe(continuing ? 'legacy' : null);
  });

  it('an m3u8 answer is probed without a range and plays as HLS; the server clock offset moves the stamp', async () => {
    const { e, asked } = env(() => 200, { serverInfo: () => ({ timezone: 'Europe/Paris' }) });
    const found = await resolveCatchupSource(e, request(XTREAM_CHANNEL));
    expect(asked).toEqual([{ url: found!.src, range: null }]);
    expect(found).toMatchObject({ kindHint: 'hls' });
    expect(found!.src).toBe('http://prov.test:8080/timeshift/u/p/60/2024-06-01:12-00/42.m3u8');
  });

  it('every form failing (refusals, errors) gives none and says so', async () => {
    const { e, store } = env((url) => (url.includes('m3u8') ? 403 : new Error('reset')));
    expect(await resolveCatchupSource(e, request(XTREAM_CHANNEL))).toBeNull();
    expect(e.log.warn).toHaveBeenCalledWith('[nk:catchup] all timeshift variants failed', { playlistId: 'pl', streamId: '42' });
    expect(store.size).toBe(0);
  });

  it('a catch-up mode "xc" takes the account from the channel address', async () => {
    const { e } = env(() => 200);
    const found = await resolveCatchupSource(e, request({ id: 7, catchup: 'xc', url: 'http://other.test/live/a%40b/pw/77.ts' }, null as never));
    expect(found!.src).toBe('http://other.test/timeshift/a%40b/pw/60/2024-06-01:10-00/77.m3u8');
  });

  it.each([
    ['no account', { id: 1, tvArchive: 1 }, null],
    ['an account without a password', { id: 1, tvArchive: 1 }, { ...CREDS, pass: '' }],
    ['an "xc" channel whose address is not an Xtream one', { id: 1, catchup: 'xc', url: 'http://x.test/stream.m3u8' }, CREDS],
  ])('%s gives none', async (_n, channel, creds) => {
    const { e, asked } = env(() => 200);
    expect(await resolveCatchupSource(e, request(channel, creds as never))).toBeNull();
    expect(asked).toEqual([]);
  });
});

describe('M3U catch-up addresses', () => {
  it.each([
    ['a template ending in .m3u8 plays as HLS from the exact second', { id: 3, url: 'http://m.test/live/3.m3u8', catchup: 'default', catchupSource: 'http://m.test/arch/{utc}/index.M3U8?x=1' }, 'hls', `http://m.test/arch/${START / 1000}/index.M3U8?x=1`, { granularitySeconds: 1, terminates: false }],
    ['shift mode plays on into live as ts', { id: 3, url: 'http://m.test/live/3.ts', catchup: 'shift' }, 'ts', `http://m.test/live/3.ts?utc=${START / 1000}&lutc=${NOW / 1000}`, { granularitySeconds: 1, terminates: false }],
  ])('%s', async (_n, channel, hint, src, profile) => {
    const { e, asked } = env(() => 200);
    const found = await resolveCatchupSource(e, request(channel));
    expect(found).toEqual({ src, kindHint: hint, effectiveStartUtcMs: START, profile });
    expect(asked).toEqual([]);
  });
  it('a vod mode without template or catch-up id gives none', async () => {
    const { e } = env(() => 200);
    expect(await resolveCatchupSource(e, request({ id: 3, url: 'http://m.test/live/3.ts', catchup: 'vod' }))).toBeNull();
  });
});
