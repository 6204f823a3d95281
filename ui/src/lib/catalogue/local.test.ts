// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { CustomChannel, CustomPlaylistDoc, SourcePool } from './local';
import type { LiveChannelRow } from './types';

type Local = typeof import('./local');
let local: Local;

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.resetModules();
  local = await import('./local');
});

describe('utf8ByteLength', () => {
  const cases: [string, string, number][] = [
    ['plain ASCII', 'abc', 3],
    ['two-byte letters', 'été', 5],
    ['Arabic', 'قناة', 8],
    ['three-byte symbols', '€€', 6],
    ['ten characters outside the BMP', '😀'.repeat(10), 40],
    ['empty', '', 0],
  ];
  it.each(cases)('%s', (_name, text, bytes) => {
    expect(local.utf8ByteLength(text)).toBe(bytes);
  });

  it.each(cases)('without an encoder: %s', (_name, text, bytes) => {
    vi.stubGlobal('TextEncoder', undefined);
    try {
      expect(local.utf8ByteLength(text)).toBe(bytes);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('the local content store', () => {
  it('stores exactly 25 MiB, counted in UTF-8 bytes, and refuses one byte more, keeping the text before', async () => {
    const max = local.LOCAL_CONTENT_MAX_BYTES;
    // The four-byte character makes a count in UTF-16 units (2) or code points (1) come out short.
    const fits = 'a'.repeat(max - 4) + '😀';
    const over = 'a'.repeat(max - 3) + '😀';
    expect(await local.setLocalContent('p1', 'before')).toBe(true);
    expect(await local.setLocalContent('p1', over)).toBe(false);
    expect(await local.getLocalContent('p1')).toBe('before');
    expect(await local.setLocalContent('p1', fits)).toBe(true);
    expect((await local.getLocalContent('p1'))?.length).toBe(fits.length);
  }, 60_000);

  it('answers empty for an unknown id and refuses an empty id', async () => {
    expect(await local.getLocalContent('nobody')).toBe('');
    expect(await local.setLocalContent('', 'x')).toBe(false);
  });

  it('reads null, and refuses writes, without IndexedDB; the readers turn that into errors', async () => {
    vi.stubGlobal('indexedDB', undefined);
    try {
      expect(await local.getLocalContent('p1')).toBeNull();
      expect(await local.setLocalContent('p1', 'x')).toBe(false);
      await expect(local.loadCustomDoc('p1')).rejects.toThrow('loadCustomDoc: storage read failed');
      await expect(local.readLocalM3UContent('nk-local://p1')).rejects.toThrow('local-m3u storage unavailable');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('signing out wipes every stored text', async () => {
    await local.setLocalContent('p1', '#EXTM3U');
    await local.wipeLocalContent();
    expect(await local.getLocalContent('p1')).toBe('');
  });

  it('reads a corrupt composed document as an empty one', async () => {
    for (const text of ['{not json', JSON.stringify({ groups: [], channels: [] }), '[]']) {
      await local.setLocalContent('c1', text);
      expect(await local.loadCustomDoc('c1')).toEqual(local.emptyCustomDoc());
    }
  });
});

describe('composed playlists', () => {
  const row = (id: number, name: string, extra: Partial<LiveChannelRow> = {}): LiveChannelRow => ({
    id, name, category: 'Src', logo: `logo-${id}`, norm: name.toLowerCase(), ...extra,
  });
  const pools = new Map<string, SourcePool>([
    ['x', {
      kind: 'xtream',
      channels: [row(10, 'News', { tvArchive: 1, tvArchiveDuration: 5, tvgId: 'news.fr' }), row(11, 'Sport', { userAgent: 'UA' })],
      buildUrl: (id) => `http://x/live/u/p/${id}.m3u8`,
    }],
    ['m', {
      kind: 'm3u',
      channels: [
        row(1, 'Alpha', { url: 'http://m/alpha' }),
        row(2, 'Twin', { url: 'http://m/twin-a' }),
        row(3, 'Twin', { url: 'http://m/twin-b' }),
        row(4, 'Radio One', { url: 'http://m/radio', isRadio: true, catchup: 'shift', catchupDays: 2 }),
      ],
    }],
  ]);
  const ch = (id: number, group: string, source: unknown, extra: Partial<CustomChannel> = {}): CustomChannel =>
    ({ id, group, sources: source === undefined ? [] : [source], ...extra }) as CustomChannel;
  const doc = (channels: CustomChannel[], groups = ['Main', 'Music']): CustomPlaylistDoc => ({ version: 1, nextId: 99, groups, channels });

  it.each([
    ['xtream with catch-up from the source archive', ch(1, 'Main', { kind: 'xtream', entryId: 'x', streamId: 10 }),
      { name: 'News', url: 'http://x/live/u/p/10.m3u8', catchup: 'xc', catchupDays: 5, tvgId: 'news.fr', logo: 'logo-10' }],
    ['xtream with its own catch-up and overrides', ch(2, 'Main', { kind: 'xtream', entryId: 'x', streamId: 10 }, {
      overrides: { name: 'Infos', logo: 'mine' }, catchup: { catchup: 'default', catchupDays: 1 } }),
      { name: 'Infos', logo: 'mine', catchup: 'default', catchupDays: 1 }],
    ['xtream stream gone', ch(3, 'Main', { kind: 'xtream', entryId: 'x', streamId: 999 }, { overrides: { name: 'Old' } }),
      { name: 'Old', url: '', unresolved: true, logo: null }],
    ['xtream id in an m3u pool', ch(4, 'Main', { kind: 'xtream', entryId: 'm', streamId: 1 }), { unresolved: true }],
    ['m3u by address', ch(5, 'Main', { kind: 'm3u', entryId: 'm', url: 'http://m/alpha', name: 'Renamed' }),
      { name: 'Alpha', url: 'http://m/alpha' }],
    ['m3u address moved, unique name', ch(6, 'Main', { kind: 'm3u', entryId: 'm', url: 'http://m/new', name: 'Radio One' }),
      { url: 'http://m/radio', isRadio: true, catchup: 'shift', catchupDays: 2 }],
    ['m3u address moved, name of two rows', ch(7, 'Main', { kind: 'm3u', entryId: 'm', url: 'http://m/new', name: 'Twin' }),
      { name: 'Twin', url: '', unresolved: true }],
    ['direct address', ch(8, 'Main', { kind: 'direct', url: 'http://d/s.mpd', manifestType: 'mpd', referer: 'http://d/' }),
      { name: '', url: 'http://d/s.mpd', manifestType: 'mpd', referer: 'http://d/', logo: null, catchup: null }],
    ['no source', ch(9, 'Main', undefined, { overrides: { name: 'Empty' } }), { name: 'Empty', unresolved: true }],
    ['unknown kind', ch(10, 'Main', { kind: 'ftp', url: 'ftp://x' }), { unresolved: true }],
    ['unknown source playlist', ch(11, 'Main', { kind: 'xtream', entryId: 'gone', streamId: 10 }), { unresolved: true }],
  ])('%s', (_name, channel, expected) => {
    const [out] = local.resolveCustomChannels(doc([channel]), pools);
    expect(out).toMatchObject({ id: channel.id, category: 'Main', ...expected });
    if (!('unresolved' in expected)) expect(out.unresolved).toBeUndefined();
  });

  it('orders channels by the listed groups, unlisted groups last, each in document order', () => {
    const direct = { kind: 'direct', url: 'http://d' };
    const rows = local.resolveCustomChannels(
      doc([ch(1, 'Other', direct), ch(2, 'Music', direct), ch(3, 'Main', direct), ch(4, 'Music', direct), ch(5, 'Zed', direct)]),
      pools,
    );
    expect(rows.map((r) => r.id)).toEqual([3, 2, 4, 1, 5]);
  });

  it('collects the source playlists once each, in order of first use', () => {
    expect(local.collectSourceEntryIds(doc([
      ch(1, 'Main', { kind: 'm3u', entryId: 'm', url: '', name: '' }),
      ch(2, 'Main', { kind: 'direct', url: 'http://d' }),
      ch(3, 'Main', { kind: 'xtream', entryId: 'x', streamId: 1 }),
      ch(4, 'Main', { kind: 'xtream', entryId: 'm', streamId: 1 }),
      ch(5, 'Main', { kind: 'xtream', entryId: '', streamId: 1 }),
      ch(6, 'Main', 'not an object'),
    ]))).toEqual(['m', 'x']);
  });

  it.each([
    ['a chain', 'A', [{ entryId: 'B', sourceEntryIds: ['A'] }, { entryId: 'C', sourceEntryIds: ['B'] }], ['B', 'C']],
    ['a cycle between two composed playlists', 'A',
      [{ entryId: 'B', sourceEntryIds: ['A', 'C'] }, { entryId: 'C', sourceEntryIds: ['B'] }], ['B', 'C']],
    ['a cycle back to the start', 'B', [{ entryId: 'B', sourceEntryIds: ['C'] }, { entryId: 'C', sourceEntryIds: ['B'] }], ['C']],
    ['breadth first', 'A', [
      { entryId: 'D', sourceEntryIds: ['B'] }, { entryId: 'B', sourceEntryIds: ['A'] }, { entryId: 'C', sourceEntryIds: ['A'] },
    ], ['B', 'C', 'D']],
    ['no dependents', 'Z', [{ entryId: 'B', sourceEntryIds: ['A'] }], []],
    ['an empty start', '', [{ entryId: 'B', sourceEntryIds: [''] }], []],
  ])('dependents of %s', (_name, start, list, expected) => {
    expect(local.collectDependentCustomEntryIds(start, list)).toEqual(expected);
  });
});
