import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistEntry } from '../catalogue/index';
import { isPackedGuide, type EpgProgramme } from './xmltv';

const EDGE = 'http://op.example';
vi.hoisted(() => {
  (globalThis as { __nkE?: unknown }).__nkE = Object.freeze({ edge: 'http://op.example/', api: '/api/v1', nkEpg: '/xmltv.php' });
});

const entries: PlaylistEntry[] = [];
vi.mock('../catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../catalogue/playlists')>()),
  getEntries: async () => entries,
}));
// One try per fetch: the retry schedule is the provider module's own concern.
const fetchMock = vi.fn<(url: string, init: RequestInit) => Promise<Response>>();
vi.mock('../net/fetch', async (original) => ({
  ...(await original<typeof import('../net/fetch')>()),
  providerFetch: (url: string, init: RequestInit) => fetchMock(url, init),
  withRetry: (fn: () => Promise<unknown>) => fn(),
}));

const data = await import('./data');
const cache = await import('../catalogue/cache');

const H = 3_600_000;
const NOW = Date.UTC(2024, 2, 1, 12, 0, 0);
const creds = { host: 'http://prov.example:8080', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' };

function xmltvStamp(ms: number): string {
  return new Date(ms).toISOString().replace(/[-:T]/g, '').slice(0, 14);
}
/** A guide of `channels` channels, hourly from 6 hours back, shifted by `lateMs`. */
function guide(channels: number, lateMs = 0, zone = ''): string {
  const parts = ['<?xml version="1.0"?><tv>'];
  for (let c = 0; c < channels; c++) {
    parts.push(`<channel id="C${c}"><display-name>Channel ${c}</display-name></channel>`);
    for (let h = -6; h < 12; h++) {
      const start = NOW + h * H + lateMs;
      parts.push(`<programme channel="C${c}" start="${xmltvStamp(start)}${zone}" stop="${xmltvStamp(start + H)}${zone}"><title>P${h}</title></programme>`);
    }
  }
  parts.push('</tv>');
  return parts.join('');
}
/** One twenty-minute programme per channel around now, `lateMs` late. */
function sparse(channels: number, lateMs: number): string {
  const parts = ['<tv>'];
  for (let c = 0; c < channels; c++) {
    const start = NOW - 10 * 60_000 + lateMs;
    parts.push(`<programme channel="c${c}" start="${xmltvStamp(start)}" stop="${xmltvStamp(start + 20 * 60_000)}"><title>P0</title></programme>`);
  }
  return parts.join('') + '</tv>';
}

function answer(body: BodyInit | null, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(status === 304 ? null : body, { status, headers });
}

function entry(fields: Partial<PlaylistEntry>): PlaylistEntry {
  return { _id: 'pl', addedAt: 0, type: 'xtream', title: 'T', serverUrl: 'http://prov.example:8080', username: 'u', password: 'p', ...fields };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  globalThis.indexedDB = new IDBFactory();
  cache.resetCacheForTests();
  data.resetGuideDataForTests();
  localStorage.clear();
  entries.length = 0;
  fetchMock.mockReset();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('small pieces', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('fnv1aHex(%j) = %s', (text, hex) => expect(data.fnv1aHex(text)).toBe(hex));

  const list = (...spans: [number, number][]): EpgProgramme[] => spans.map(([a, b], i) => ({ start: a, stop: b, title: `p${i}`, desc: '' }));
  it.each([
    ['inside the second', 150, 'p1', 'p2'],
    ['between two', 250, null, 'p2'],
    ['before all', 50, null, 'p0'],
    ['after all', 500, null, null],
    ['at a start', 300, 'p2', null],
  ])('currentAndNext %s', (_n, at, current, next) => {
    const map = new Map([['x', list([100, 140], [140, 200], [300, 400])]]);
    const r = data.currentAndNext(map, 'X', at);
    expect([r.current?.title ?? null, r.next?.title ?? null]).toEqual([current, next]);
  });
});

describe('offset inference', () => {
  const late = (channels: number, lateMs: number, start = 0) => {
    const m = new Map<string, EpgProgramme[]>();
    for (let c = start; c < start + channels; c++) m.set(`c${c}`, [{ start: NOW - 10 * 60_000 + lateMs, stop: NOW + 10 * 60_000 + lateMs, title: '', desc: '' }]);
    return m;
  };
  const mixed = (a: number, aLate: number, b: number, bLate: number) => new Map([...late(a, aLate), ...late(b, bLate, 1000)]);
  it.each([
    ['two hours late everywhere', late(10, 2 * H), null, -120],
    ['on time', late(10, 0), null, 0],
    ['nothing', new Map(), null, 0],
    ['a tie goes to the smaller offset', mixed(3, -2 * H, 3, H), null, -60],
    ['equal sizes: the negative one', mixed(3, H, 3, -H), null, -60],
    ['the previous one kept against a lead of one', mixed(5, 1.5 * H, 4, 2 * H), -120, -120],
    ['a lead of two replaces it', mixed(6, 1.5 * H, 4, 2 * H), -120, -90],
    ['an off-grid previous loses to any count', late(1, 2 * H), -125, -120],
  ])('%s', (_n, guideMap, previous, offset) => expect(data.inferEpgOffset(guideMap, NOW, previous)).toBe(offset));

  it('samples the first fifty channels only', () => {
    const m = new Map([...late(50, 0), ...late(60, 2 * H, 100)]);
    expect(data.inferEpgOffset(m, NOW, null)).toBe(0);
  });
});

describe('sources', () => {
  it.each([
    [
      'an own guide and a repeated additional one',
      entry({ epgUrl: ' http://g.example/a.xml ', additionalEpgUrls: ['http://g.example/a.xml', 'http://g.example/b.xml'] }),
      [['http://g.example/a.xml', 'override', 'primary'], ['http://g.example/b.xml', 'additional', 'additional']],
    ],
    [
      "the operator's server without provider guides",
      entry({ serverUrl: `${EDGE}/`, disableProviderEpg: true, additionalEpgUrls: ['http://g.example/x.xml'] }),
      [['http://g.example/x.xml', 'additional', 'additional']],
    ],
    ["the operator's server", entry({ serverUrl: EDGE }), [[`${EDGE}/api/v1/xmltv.php?username=u&password=p`, 'panel-xmltv', 'primary']]],
    ['another Xtream server', entry({}), [['http://prov.example:8080/xmltv.php?username=u&password=p', 'xtream-default', 'primary']]],
  ])('%s', async (_n, e, expected) => {
    entries.push(e);
    const c = e.serverUrl?.startsWith(EDGE) ? { ...creds, host: EDGE } : creds;
    const list = await data.epgSourcesFor(c, 'pl');
    expect(list.map((s) => [s.url, s.source, s.kind])).toEqual(expected);
  });

  it('takes the M3U header guide for M3U playlists', async () => {
    entries.push(entry({ type: 'm3u', url: 'http://m.example/list.m3u' }));
    localStorage.setItem('nk_m3u_epg:pl', 'http://m.example/epg.xml.gz');
    const list = await data.epgSourcesFor({ ...creds, host: 'http://m.example/list.m3u', user: '', pass: '' }, 'pl');
    expect(list.map((s) => s.source)).toEqual(['m3u-header']);
  });
});

describe('loadEpg', () => {
  const statuses: unknown[] = [];
  const onStatus = (e: Event) => statuses.push((e as CustomEvent).detail);
  beforeEach(() => {
    statuses.length = 0;
    document.addEventListener('nk:epg-source-status', onStatus);
  });
  afterEach(() => document.removeEventListener('nk:epg-source-status', onStatus));

  it('downloads gzip by its magic bytes, revalidates with the ETag and reuses the parse on 304', async () => {
    entries.push(entry({}));
    fetchMock.mockResolvedValueOnce(answer(gzipSync(guide(3)), 200, { etag: '"v1"', 'content-type': 'text/plain' }));
    document.documentElement.setAttribute('data-epg-empty', '');
    const first = await data.loadEpg('pl', creds);
    expect(first?.programmes.get('c0')).toHaveLength(18);
    expect([localStorage.getItem('nk_epg_has_data'), document.documentElement.hasAttribute('data-epg-empty')]).toEqual(['1', false]);
    expect(first?.channelNames.get('c1')).toBe('Channel 1');
    expect(data.currentAndNext(first!.programmes, 'C0', NOW).current?.title).toBe('P0');

    fetchMock.mockResolvedValueOnce(answer(null, 304));
    const again = await data.loadEpg('pl', creds, { force: true });
    const headers = new Headers(fetchMock.mock.calls[1][1].headers);
    expect(headers.get('if-none-match')).toBe('"v1"');
    expect(again?.programmes.get('c2')).toHaveLength(18);
    expect(statuses.at(-1)).toMatchObject({ sources: [{ status: 'ok', cached: true, count: 54 }] });
  });

  it('stores the parse packed, and reads a parse stored as programme lists from the source again', async () => {
    entries.push(entry({}));
    const kind = data.PARSED_PREFIX + data.fnv1aHex('http://prov.example:8080/xmltv.php?username=u&password=p');
    const old: EpgProgramme = { start: NOW, stop: NOW + H, title: 'stale', desc: '' };
    await cache.setCached('pl', kind, { entries: [['c0', [old]]], channelNames: [], hasExplicitTimezones: false }, data.PARSED_TTL_MS);
    fetchMock.mockResolvedValueOnce(answer(guide(2)));
    const r = await data.loadEpg('pl', creds);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(data.currentAndNext(r!.programmes, 'c0', NOW).current?.title).toBe('P0');
    const stored = cache.getCachedRaw('pl', kind)?.data;
    expect(isPackedGuide(stored)).toBe(true);
    expect((stored as { channels: string[] }).channels).toEqual(['c0', 'c1']);
  });

  it('fetches again without validators when a 304 finds no parse, and fails on a second 304', async () => {
    entries.push(entry({}));
    localStorage.setItem('nk_epg_http:pl', JSON.stringify({ [data.fnv1aHex('http://prov.example:8080/xmltv.php?username=u&password=p')]: { etag: '"old"', lastModified: null } }));
    fetchMock.mockResolvedValueOnce(answer(null, 304)).mockResolvedValueOnce(answer(null, 304));
    expect(await data.loadEpg('pl', creds)).toBeNull();
    expect(new Headers(fetchMock.mock.calls[1][1].headers).has('if-none-match')).toBe(false);
    expect(statuses.at(-1)).toMatchObject({ sources: [{ status: 'error', error: '304 with no cached body and no fresh payload' }] });
  });

  it('infers a two-hour lateness, and a set offset reuses the stored parse without a download', async () => {
    entries.push(entry({}));
    fetchMock.mockResolvedValueOnce(answer(sparse(4, 2 * H)));
    const late = await data.loadEpg('pl', creds);
    expect([late?.offsetMin, late?.offsetIsAuto]).toEqual([-120, true]);
    expect(localStorage.getItem('nk_epg_offset_inferred:pl')).toBe('-120');
    expect(data.currentAndNext(late!.programmes, 'c0', NOW).current?.title).toBe('P0');
    expect(data.guideToSourceTime('pl', NOW)).toBe(NOW + 2 * H);

    data.setEpgOffsetSetting('pl', 60);
    const set = await data.loadEpg('pl', creds);
    expect([set?.offsetMin, set?.offsetIsAuto]).toEqual([60, false]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    // Unshifted in the store: one hour later than the raw guide, not one hour after the -120.
    expect(set!.programmes.get('c0')![0].start).toBe(NOW - 10 * 60_000 + 2 * H + H);
  });

  it('keeps no offset setting without a playlist', () => {
    data.setEpgOffsetSetting('', 60);
    expect([localStorage.length, data.epgOffsetSetting('')]).toEqual([0, 'auto']);
    localStorage.setItem('nk_epg_offset:pl', 'soon');
    expect(data.epgOffsetSetting('pl')).toBe('auto');
  });

  it('leaves guides with explicit zones alone and stores no inference', async () => {
    entries.push(entry({}));
    fetchMock.mockResolvedValueOnce(answer(guide(2, 0, ' +0000')));
    const r = await data.loadEpg('pl', creds);
    expect(r?.offsetMin).toBe(0);
    expect(localStorage.getItem('nk_epg_offset_inferred:pl')).toBeNull();
  });

  it('keeps the first source for a channel both define', async () => {
    entries.push(entry({ epgUrl: 'http://g.example/1.xml', additionalEpgUrls: ['http://g.example/2.xml'] }));
    const one = '<tv><programme channel="x" start="20240301110000" stop="20240301130000"><title>first</title></programme></tv>';
    const two =
      '<tv><programme channel="x" start="20240301100000" stop="20240301110000"><title>second</title></programme>' +
      '<programme channel="y" start="20240301110000" stop="20240301130000"><title>only</title></programme></tv>';
    fetchMock.mockImplementation(async (url) => answer(url.endsWith('1.xml') ? one : two));
    const r = await data.loadEpg('pl', creds);
    expect(r?.programmes.get('x')!.map((p) => p.title)).toEqual(['first']);
    expect(r?.programmes.get('y')!.map((p) => p.title)).toEqual(['only']);
  });

  it('with every source failing gives null and says which failed; a gzip bomb ends with a clear error', async () => {
    data.resetGuideDataForTests({ inflated: 1_000_000 });
    entries.push(entry({ epgUrl: 'http://g.example/bomb.xml.gz', additionalEpgUrls: ['http://g.example/gone.xml'] }));
    fetchMock.mockImplementation(async (url) => (url.includes('bomb') ? answer(gzipSync(Buffer.alloc(5_000_000, 32))) : answer('nope', 404)));
    expect(await data.loadEpg('pl', creds)).toBeNull();
    expect(statuses.at(-1)).toMatchObject({
      playlistId: 'pl',
      sources: [
        { source: 'override', status: 'error', error: 'Decompressed EPG larger than 1 MB, refused' },
        { source: 'additional', status: 'error', error: 'EPG 404 ' },
      ],
    });
  });

  it('without a source says so with an empty list', async () => {
    entries.push(entry({ serverUrl: EDGE, disableProviderEpg: true }));
    expect(await data.loadEpg('pl', { ...creds, host: EDGE })).toBeNull();
    expect(statuses).toEqual([{ playlistId: 'pl', sources: [] }]);
  });
});
