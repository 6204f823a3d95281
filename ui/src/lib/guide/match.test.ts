// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { EpgData } from './data';
import { buildNameIndex, lookupNameIndex, normalizeChannelName } from './names';

const overrides = new Map<string, string>();
let guide: EpgData | null = null;
vi.mock('../operator/prefs', () => ({ channelEpgId: (pl: string, id: number) => overrides.get(`${pl}:${id}`) ?? '' }));
vi.mock('./data', () => ({ getEpgData: () => guide }));
const { epgMatchKind, listEpgChannels, resolveEpgChannelId } = await import('./match');

describe('normalizeChannelName', () => {
  it.each([
    ['City One HD', 'cityone'],
    ['city one', 'cityone'],
    ['Sport+ FHD', 'sport+'],
    ['Metro 1 HD1', 'metro1'],
    ['HDTV Plus', 'hdtvplus'],
    ['Télé-Québec_HD', 'telequebec'],
    ['News.h.264 (UHD)', 'news'],
    ['HD SD 4K', ''],
    ['الجزيرة HD', 'الجزيرة'],
    ['', ''],
  ])('%j -> %j', (name, key) => expect(normalizeChannelName(name)).toBe(key));
});

describe('name index', () => {
  const index = buildNameIndex(new Map([['news24.a', 'News 24'], ['news24.b', 'NEWS 24 HD'], ['one', 'One'], ['one.dup', 'One'.toLowerCase()]]));
  it.each([
    ['news 24', ''],
    ['ONE hd', ''],
    ['unknown', ''],
    ['', ''],
  ])('an ambiguous or unknown name matches nothing: %j', (name, id) => expect(lookupNameIndex(name, index)).toBe(id));
  it('a unique name matches its channel', () => {
    expect(lookupNameIndex('City One HD', buildNameIndex(new Map([['c1', 'city one']])))).toBe('c1');
  });
});

describe('resolveEpgChannelId and epgMatchKind', () => {
  const p = (title: string) => [{ start: 0, stop: 1, title, desc: '' }];
  beforeEach(() => {
    overrides.clear();
    const names = new Map([['known.tv', 'Known'], ['other.tv', 'Film Max']]);
    guide = {
      programmes: new Map([['known.tv', p('a')], ['other.tv', p('b'), ], ['zed', p('c')]]),
      channelNames: names,
      nameIndex: buildNameIndex(names),
      fetchedAt: Date.now(),
      offsetMin: 0,
      offsetIsAuto: true,
    };
  });
  it.each([
    ['a known tvg-id wins over a name match', { id: 1, name: 'Film Max', tvgId: 'KNOWN.tv' }, 'known.tv', 'tvg-id'],
    ['an unknown tvg-id falls to the name', { id: 2, name: 'Film Max HD', tvgId: 'nope' }, 'other.tv', 'name'],
    ['no match keeps the tvg-id', { id: 3, name: 'Nothing', tvgId: 'Nope' }, 'nope', 'none'],
    ['no tvg-id and no match', { id: 4, name: 'Nothing' }, '', 'none'],
  ])('%s', (_n, channel, id, kind) => {
    expect(resolveEpgChannelId(channel, 'pl')).toBe(id);
    expect(epgMatchKind(channel, 'pl')).toBe(kind);
  });
  it('an override wins even over an exact tvg-id, lower-cased', () => {
    overrides.set('pl:1', 'Other.TV');
    expect(resolveEpgChannelId({ id: 1, name: 'Known', tvgId: 'known.tv' }, 'pl')).toBe('other.tv');
    expect(epgMatchKind({ id: 1, name: 'Known', tvgId: 'known.tv' }, 'pl')).toBe('override');
  });
  it('before any guide, a tvg-id reports tvg-id and none otherwise', () => {
    guide = null;
    expect(epgMatchKind({ id: 1, name: 'x', tvgId: 'a' }, 'pl')).toBe('tvg-id');
    expect(epgMatchKind({ id: 1, name: 'x' }, 'pl')).toBe('none');
    expect(listEpgChannels('pl')).toEqual([]);
  });
  it('lists guide channels by name, ids standing in for missing names', () => {
    expect(listEpgChannels('pl').map((e) => e.name)).toEqual(['Film Max', 'Known', 'zed']);
  });
});
