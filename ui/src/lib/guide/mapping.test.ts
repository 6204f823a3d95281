// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { passesFilter, rankGuideChannels, type MapFilter } from './mapping';
import type { EpgMatchKind } from './match';

describe('mapping list filter', () => {
  const kinds: EpgMatchKind[] = ['override', 'name', 'tvg-id', 'none'];
  it.each<[MapFilter, EpgMatchKind[]]>([
    ['all', ['override', 'name', 'tvg-id', 'none']],
    // A channel matched only by name is the user's to check: listed with the overridden ones.
    ['overridden', ['override', 'name']],
    ['auto', ['tvg-id']],
    ['unmapped', ['none']],
  ])('%s keeps %j', (filter, kept) => expect(kinds.filter((k) => passesFilter(k, filter))).toEqual(kept));
});

describe('guide channel picker ranking', () => {
  const list = [
    { tvgId: 'bbc.one', name: 'BBC One', count: 400 },
    { tvgId: 'news24', name: 'Daily News', count: 3 },
    { tvgId: 'news.world', name: 'News World', count: 150 },
    { tvgId: 'sport', name: 'Sport Télé', count: 200 },
    { tvgId: 'news24.hd', name: 'News24 HD', count: 400 },
  ];
  it.each([
    ['an exact id first even with few programmes', 'news24', ['news24', 'news24.hd']],
    ['prefix before contained, then by count', 'new', ['news24.hd', 'news.world', 'news24']],
    ['every term must match', 'news world', ['news.world']],
    ['accents folded', 'tele', ['sport']],
    ['nothing matches', 'zzz', []],
    ['no terms: by programme count up to 200, ties in list order', '', ['bbc.one', 'sport', 'news24.hd', 'news.world', 'news24']],
  ])('%s', (_n, query, ids) => expect(rankGuideChannels(list, query).map((e) => e.tvgId)).toEqual(ids));
});
