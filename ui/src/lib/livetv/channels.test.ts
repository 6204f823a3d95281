// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { foldSearchText, matchScore } from '../base/index';
import { CHANNEL_SORTS, FAVORITES_CAT, RECENTS_CAT, channelForNumber, chipCounts, filterChannels, monogram, queryNarrows, type FilterInput } from './channels';

function row(id: number, name: string, category = 'News', chno?: number): LiveChannelRow {
  return { id, name, category, logo: null, chno, norm: foldSearchText(`${name} ${category}`) };
}

const ALL = [
  row(7, 'Sport 1010', 'Sports', 7),
  row(101, 'Alpha', 'News', 5),
  row(3, 'Channel 101 Extra', 'Movies', 1015),
  row(1012, 'Zeta News', 'News', 12),
  row(4, '#1 Beta', 'Kids'),
];

function input(over: Partial<FilterInput>): FilterInput {
  return {
    all: ALL,
    category: '',
    query: '',
    sort: 'default',
    favorites: new Set(),
    recents: [],
    categoryAllowed: () => true,
    ...over,
  };
}

const ids = (rows: LiveChannelRow[]) => rows.map((r) => r.id);

describe('filterChannels', () => {
  it.each<[string, Partial<FilterInput>, number[]]>([
    // Exact number first (1000), then those whose id or number start with it (500), then text.
    ['a number query ranks exact, prefix, then text', { query: '101' }, [101, 3, 1012, 7]],
    ['text search needs every token', { query: 'zeta news' }, [1012]],
    ['text search ranks the earlier match higher', { query: 'news' }, [1012, 101]],
    ['no match', { query: 'nothing here' }, []],
    ['source order without a query', {}, [7, 101, 3, 1012, 4]],
    ['by number, channels without one last', { sort: 'number' }, [101, 7, 1012, 3, 4]],
    ['a to z ignores leading symbols', { sort: 'az' }, [101, 4, 3, 7, 1012]],
    ['z to a', { sort: 'za' }, [1012, 7, 3, 4, 101]],
    ['category then name', { sort: 'cataz' }, [4, 3, 101, 1012, 7]],
    ['a category key', { category: 'News' }, [101, 1012]],
    ['favourites in source order', { category: FAVORITES_CAT, favorites: new Set([1012, 7]) }, [7, 1012]],
    ['recents newest first, unknown ids skipped', { category: RECENTS_CAT, recents: [4, 999, 101] }, [4, 101]],
    ['hidden categories leave the full list', { categoryAllowed: (k) => k !== 'News' }, [7, 3, 4]],
    ['a sort applies to search results too', { query: 'news', sort: 'za' }, [1012, 101]],
  ])('%s', (_name, over, expected) => {
    expect(ids(filterChannels(input(over)))).toEqual(expected);
  });

  it('stays in step at 50,000 channels', () => {
    const big = Array.from({ length: 50_000 }, (_, i) => row(i + 1, `Channel ${i + 1}`, `Group ${i % 40}`, i + 1));
    const out = filterChannels(input({ all: big, query: '4999' }));
    expect(out[0].id).toBe(4999);
    // Then the ten whose number starts with it, then text matches (14999, 24999, ...).
    expect(ids(out.slice(1, 11))).toEqual([49990, 49991, 49992, 49993, 49994, 49995, 49996, 49997, 49998, 49999]);
    expect(out[11].id).toBe(14999);
  });
});

describe('filterChannels against a row-by-row search', () => {
  // Names in three scripts, channels with and without a number, a repeated id and a name with
  // a line break: what the list's one search text and its number orders must not change.
  const words = ['Sport', 'News', 'Cinéma', 'الأخبار', 'Kids', 'One', 'Music'];
  const cats = ['News', 'Sports', '', 'أفلام'];
  const list: LiveChannelRow[] = Array.from({ length: 600 }, (_, i) => {
    const name = `${words[i % 7]} ${words[(i * 3) % 7]} ${i % 13 === 0 ? '\n' : ''}${i}`;
    // One channel number is no whole number: it is compared as text.
    return row(i === 599 ? 7 : i + 1, name, cats[i % 4], i === 301 ? 12.5 : i % 5 === 0 ? undefined : 1000 - i);
  });
  // The rule itself, one row at a time: every token must occur; a number query adds 1000 for
  // the id or number itself, 500 for one that starts with it; highest first, then source order.
  function reference(rows: readonly LiveChannelRow[], query: string): number[] {
    const tokens = foldSearchText(query).split(' ').filter(Boolean);
    const digits = /^\d+$/.test(query.trim()) ? query.trim() : null;
    const scored = rows.map((r, i) => {
      let score = matchScore(r.norm ?? '', tokens);
      for (const v of digits ? [r.id, r.chno] : []) {
        const t = v === undefined || v === null ? '' : String(v);
        if (t === digits) score = Math.max(score, 1000);
        else if (t && t.startsWith(digits!)) score = Math.max(score, 500);
      }
      return { r, i, score };
    });
    return scored.filter((x) => x.score > 0).sort((a, b) => b.score - a.score || a.i - b.i).map((x) => x.r.id);
  }
  const queries = ['s', 'sp', 'news one', 'new 1', '1', '12', '599', '01', '0', '7', 'cinema', 'الاخبار', 'zz', '  one  '];

  it.each(queries)('the default order for %j', (query) => {
    expect(ids(filterChannels(input({ all: list, query })))).toEqual(reference(list, query));
    const news = list.filter((r) => r.category === 'News');
    expect(ids(filterChannels(input({ all: list, query, category: 'News' })))).toEqual(reference(news, query));
  });

  it.each(CHANNEL_SORTS.filter((s) => s !== 'default'))('a %s sort orders the same matches as the whole list', (sort) => {
    const order = filterChannels(input({ all: list, sort }));
    for (const query of queries) {
      const matched = new Set(filterChannels(input({ all: list, query })));
      expect(matched.size, query).toBe(reference(list, query).length);
      expect(filterChannels(input({ all: list, query, sort })), query).toEqual(order.filter((r) => matched.has(r)));
    }
  });

  it('narrows rows it did not answer itself', () => {
    const within = list.filter((r) => r.id % 2 === 0);
    expect(ids(filterChannels(input({ all: list, query: 'one', within })))).toEqual(reference(within, 'one'));
  });

  it('counts the chips from the category totals', () => {
    const favorites = new Set([7, 8, 12345]);
    // Id 7 is on two rows; 12345 is on none.
    expect(chipCounts(list, favorites, (k) => k !== 'News')).toEqual({ all: 450, favorites: 3 });
  });
});

describe('typing on narrows the last result', () => {
  // Each step searches only what the step before found; it must find what a full scan does.
  it.each<[string, string[]]>([
    ['a word typed letter by letter', ['n', 'ne', 'new', 'news']],
    ['a number typed digit by digit', ['1', '10', '101']],
    ['a second word', ['channel', 'channel 1', 'channel 10']],
    ['recents in their own order', ['e', 'ex']],
  ])('%s', (_n, steps) => {
    const over: Partial<FilterInput> = _n.startsWith('recents') ? { category: RECENTS_CAT, recents: [3, 1012, 101, 4] } : {};
    let previous: { query: string; rows: LiveChannelRow[] } | null = null;
    for (const query of steps) {
      const within = previous && queryNarrows(previous.query, query) ? previous.rows : null;
      const narrowed = filterChannels(input({ ...over, query, within }));
      expect(ids(narrowed), query).toEqual(ids(filterChannels(input({ ...over, query }))));
      previous = { query, rows: narrowed };
    }
  });

  it.each<[string, string, boolean]>([
    ['new', 'news', true],
    ['news', 'new', false],
    ['', 'a', false],
    ['channel', 'channel 1', true],
    ['1', '12', true],
    ['  ab', 'ab c', true],
  ])('%s then %s', (p, n, expected) => expect(queryNarrows(p, n)).toBe(expected));
});

describe('channelForNumber', () => {
  const unnumbered = [row(10, 'A'), row(20, 'B'), row(30, 'C')];
  it.each<[string, LiveChannelRow[], number, number | null]>([
    ['by channel number', ALL, 12, 1012],
    ['a number nobody carries', ALL, 2, null],
    ['by position without numbers', unnumbered, 3, 30],
    ['past the end', unnumbered, 4, null],
    ['below 1', unnumbered, 0, null],
  ])('%s', (_n, list, value, expected) => {
    expect(channelForNumber(list, value)?.id ?? null).toBe(expected);
  });
});

describe('monogram', () => {
  it.each([
    ['BBC One', 'B'],
    ['  #1 news', '1'],
    ['\u0627\u0644\u062c\u0632\u064a\u0631\u0629', '\u062c'],
    ['***', ''],
  ])('%s', (name, expected) => expect(monogram(name)).toBe(expected));
});

describe('one list filtered under changing categories', () => {
  // The same list keeps what it read of the last category between keys; every change of
  // category or of the hidden categories must show what a list seen for the first time shows.
  it('shows each step what a fresh list does', () => {
    const hide = (...keys: string[]) => (key: string) => !keys.includes(key);
    const steps: Partial<FilterInput>[] = [
      {},
      { query: 'e' },
      { categoryAllowed: hide('News') },
      { categoryAllowed: hide('News'), query: 'e' },
      { categoryAllowed: hide('Kids', 'Sports') },
      { category: 'News' },
      { category: 'News', query: 'z' },
      { category: 'Movies' },
      { category: 'nothing such' },
      {},
    ];
    for (const step of steps) {
      const shown = ids(filterChannels(input(step)));
      expect(shown, JSON.stringify({ ...step, categoryAllowed: String(step.categoryAllowed) })).toEqual(ids(filterChannels(input({ ...step, all: [...ALL] }))));
    }
    expect(ids(filterChannels(input({ categoryAllowed: hide('News') })))).toEqual([7, 3, 4]);
  });
});
