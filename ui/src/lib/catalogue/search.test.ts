// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { matchScore } from '../base/index';
import { SearchIndex, searchIndexFor } from './search';
import type { SearchHits } from './search';

const plain = (h: SearchHits) => ({ rows: [...h.rows], scores: [...h.scores] });

// What the index must answer: matchScore on every row.
function scan(norms: readonly (string | null | undefined)[], tokens: readonly string[]) {
  const rows: number[] = [];
  const scores: number[] = [];
  norms.forEach((n, i) => {
    const s = matchScore(n ?? '', tokens);
    if (s > 0) {
      rows.push(i);
      scores.push(s);
    }
  });
  return { rows, scores };
}

describe('SearchIndex', () => {
  // Where a search of the joined keys could answer otherwise than a scan of each row.
  const cases: [string, (string | null | undefined)[], string[]][] = [
    ['a token across two rows is no match', ['ab', 'cd', 'abcd'], ['bc']],
    ['the first and the last row', ['canal', 'x', 'y', 'canal'], ['canal']],
    ['neighbouring rows all match', ['aa', 'aa', 'aa'], ['a']],
    ['the first position in a row counts, not a later one', ['xxcanal canal', 'canal'], ['canal']],
    ['a position past 99 is capped', [`${'x'.repeat(150)}bat`, 'bat'], ['bat']],
    ['one character: at the start, further in, past 99, twice', ['bx', 'xb', `${'x'.repeat(120)}b`, 'xbxb', 'x'], ['b']],
    ['one character nobody holds', ['abc', 'def'], ['z']],
    ['a one-character token beside a longer one', ['a bc', 'bc', 'a', 'bca'], ['a', 'bc']],
    ['a pair that is there, but not in one row with the rest', ['ab', 'cd', 'abd', 'abcd'], ['abc', 'd']],
    ['a token found, another one nowhere', ['canal plus', 'canal'], ['canal', 'zzz']],
    ['the longest token is searched, every token must be there', ['sport news', 'sport', 'news one sport'], ['news', 'sport']],
    ['the longest token found where another is missing', ['sport', 'sport one', 'one'], ['sport', 'one']],
    ['a repeated token counts twice', ['canal plus', 'plus'], ['canal', 'canal']],
    ['empty and missing keys', ['', null, undefined, 'a', ''], ['a']],
    ['an empty token matches every key that is there', ['a', '', 'b'], ['']],
    ['a token with a line break is looked for per row', ['a\nb', 'a', 'b'], ['a\nb']],
    ['a key holding a line break', ['x\ny', 'y'], ['y']],
    ['no row matches', ['abc', 'def'], ['zz']],
    ['Arabic keys beside Latin ones', ['قناه الجزيره 1 hd', 'max plus 2', 'الاخبار 3'], ['ال']],
    ['a character far past Latin and Arabic', ['中文台', 'x中', 'abc'], ['中']],
    ['two such characters, and a surrogate pair', ['中文台', '😀 tv', 'x😀'], ['😀']],
    ['a query character no key holds, far past the others', ['abc'], ['中文']],
    ['no tokens', ['abc'], []],
    ['no rows', [], ['a']],
  ];
  it.each(cases)('%s', (_what, norms, tokens) => {
    expect(plain(new SearchIndex(norms).match(tokens))).toEqual(scan(norms, tokens));
  });

  it('answers as the scan on seeded random keys and queries', () => {
    let seed = 7;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed / 2 ** 32;
    };
    // A small alphabet, so tokens land often, at row starts, twice in a row, and across rows.
    const word = (max: number) =>
      Array.from({ length: Math.floor(rnd() * max) }, () => 'ab c\n'[Math.floor(rnd() * 5)]).join('');
    for (let round = 0; round < 200; round++) {
      const norms = Array.from({ length: 1 + Math.floor(rnd() * 30) }, () => word(8));
      const index = new SearchIndex(norms);
      const tokens = Array.from({ length: 1 + Math.floor(rnd() * 3) }, () => word(4).replace(/\n/g, ''));
      expect(plain(index.match(tokens)), JSON.stringify({ norms, tokens })).toEqual(scan(norms, tokens));
    }
  });

  it('narrows within the hits of the query it extends', () => {
    const norms = ['canal plus', 'canal sport', 'sport', 'canal+ sport'];
    const index = new SearchIndex(norms);
    const first = index.match(['canal']);
    expect([...first.rows]).toEqual([0, 1, 3]);
    expect(plain(index.match(['canal', 'sp'], first.rows))).toEqual(scan(norms, ['canal', 'sp']));
    expect(plain(index.match(['sport'], [1, 2]))).toEqual({ rows: [1, 2], scores: [94, 125] });
  });

  it('builds once per list of rows', () => {
    const rows = [{ norm: 'a' }, { norm: 'b' }];
    expect(searchIndexFor(rows)).toBe(searchIndexFor(rows));
    expect([...searchIndexFor(rows).match(['b']).rows]).toEqual([1]);
    expect(searchIndexFor([...rows])).not.toBe(searchIndexFor(rows));
  });
});
