// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { foldSearchText, matchScore, mergeUniqueItems, normalizeSearchText, refoldSearchText } from './text';

describe('foldSearchText', () => {
  const cases: [string, unknown, string][] = [
    ['accents go, the hyphen is a blank', 'Café-Crème', 'cafe creme'],
    ['ampersand stays, brackets go', 'Tom & Jerry (1990)', 'tom & jerry 1990'],
    ['a row name with its category', 'Al-Jazeera (HD) News', 'al jazeera hd news'],
    ['alef with hamza, teh marbuta and short vowels', 'أَخْبَارُ الْقَاهِرَة', 'اخبار القاهره'],
    ['alef with hamza below, madda and wasla', 'إسلام آمنة ٱلنور', 'اسلام امنه النور'],
    ['alef maksura, yeh with hamza, Farsi yeh', 'مصطفى رئيس ی', 'مصطفي رييس ي'],
    ['waw with hamza and keheh', 'مؤمن کتاب', 'مومن كتاب'],
    ['tatweel', 'قنـــاة', 'قناه'],
    ['Arabic-Indic digits', '١٢٣', '123'],
    ['Extended Arabic-Indic digits', 'beIN ۴۵', 'bein 45'],
    ['quotes and apostrophes of every kind', `L'été "d’or" \`x´ ‘a’ “b” ‛c`, 'lete dor x a b c'],
    ['runs of separators become one blank', 'a|b__c--d..e,,f::g//h\\\\i،j؛k [l]', 'a b c d e f g h i j k l'],
    ['blanks collapse and trim', '  two \t\n words  ', 'two words'],
    ['compatibility forms decompose', 'ﬁlm ① Ｈ', 'film 1 h'],
    ['null', null, ''],
    ['undefined', undefined, ''],
    ['a number', 2024, '2024'],
  ];
  it.each(cases)('%s', (_what, input, want) => {
    expect(foldSearchText(input)).toBe(want);
    expect(normalizeSearchText(input as string)).toBe(want);
  });

  it('finds the spelling with or without hamza and vowels', () => {
    const row = foldSearchText('أحمد');
    expect(row).toBe(foldSearchText('احمد'));
    expect(row).toBe(foldSearchText('أَحْمَد'));
  });
});

describe('refoldSearchText', () => {
  it.each([
    ["l'ete", 'lete'],
    ['قناة ٣', 'قناه 3'],
    ['ٱلنور', 'النور'],
    ['a،b', 'a b'],
  ])('folds a key an older build stored (%s)', (stored, want) => expect(refoldSearchText(stored)).toBe(want));

  it('leaves current keys and the empty text alone', () => {
    const key = 'cafe creme 2024';
    expect(refoldSearchText(key)).toBe(key);
    expect(refoldSearchText('')).toBe('');
  });
});

describe('matchScore', () => {
  it.each([
    ['the batman', ['bat', 'the'], 100 - 4 + (100 - 0 + 25)],
    ['the batman', ['bat', 'robin'], 0],
    ['the batman', [], 0],
    ['', ['bat'], 0],
    [`${'x'.repeat(150)}bat`, ['bat'], 1],
  ])('%s with %j scores %i', (text, tokens, want) => expect(matchScore(text, tokens)).toBe(want));
});

describe('mergeUniqueItems', () => {
  it('keeps the first list and adds only new kind:id pairs in order', () => {
    const a = [{ kind: 'vod', id: 1 }, { kind: 'series', id: 1 }];
    const b = [{ kind: 'vod', id: 1 }, { kind: 'vod', id: 2 }, { kind: 'series', id: 1 }, { kind: 'vod', id: 2 }];
    expect(mergeUniqueItems(a, b)).toEqual([...a, { kind: 'vod', id: 2 }]);
  });
});
