// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { genreDisplayName } from './genres';

describe('genre names in the interface language', () => {
  it.each([
    ['Drama, Crime', 'fr', 'Drame, Policier'],
    ['Drama, Crime', 'ar', 'دراما، جريمة'],
    ['drama,  Science Fiction ', 'fr', 'Drame, Science-fiction'],
    ['Drama, Wuxia', 'ar', 'دراما، Wuxia'],
    ['Drama, Crime', 'en', 'Drama, Crime'],
    ['', 'fr', ''],
    [null, 'ar', ''],
  ])('%s in %s', (genres, locale, want) => {
    expect(genreDisplayName(genres, locale)).toBe(want);
  });
});
