// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { combineLabel, labelAudioTracks, labelSubtitleTracks, languageName, subtitleLanguageKey } from './track-labels';

describe('subtitle language key', () => {
  it.each([
    ['ara', 'ar'],
    ['Arabic', 'ar'],
    ['العربية', 'ar'],
    [' ar-EG ', 'ar'],
    ['eng', 'en'],
    ['en-US', 'en'],
    ['en_US', 'en'],
    ['en', 'en'],
    ['fre', 'fr'],
    ['fra', 'fr'],
    ['fr-CA', 'fr'],
    ['ger', 'de'],
    ['kur', 'kur'],
    ['', null],
    [null, null],
  ])('%s -> %s', (code, expected) => {
    expect(subtitleLanguageKey(code)).toBe(expected);
  });
});

describe('labels', () => {
  it.each([
    [null, 'Director', 'Director'],
    [null, '', null],
    ['English', '', 'English'],
    ['English', 'english', 'English'],
    ['English', 'English SDH', 'English SDH'],
    ['Portuguese', 'Portug', 'Portuguese'],
    ['English', 'Commentary', 'English (Commentary)'],
  ])('combine %s + %s', (language, name, expected) => {
    expect(combineLabel(language, name)).toBe(expected);
  });

  it('names languages in the interface locale, falling back to the code', () => {
    expect(languageName('fr', 'en')).toBe('French');
    expect(languageName('und', 'en')).toBeNull();
    expect(languageName('qqq', 'en')).toBe('qqq');
  });

  it('numbers repeated audio labels and falls back to the position', () => {
    const out = labelAudioTracks([
      { id: 1, language: 'en', active: true },
      { id: 2, language: 'en' },
      { id: 3 },
      { id: 4, language: 'ar', name: 'Arabic (dubbed)' },
    ]);
    expect(out.map((t) => t.label)).toEqual(['English', 'English 2', 'Audio 3', 'Arabic (dubbed)']);
    expect(out[0]).toEqual({ id: 1, label: 'English', language: 'en', active: true });
  });

  it('subtitle labels fall back to "Unknown" and keep their fields', () => {
    const out = labelSubtitleTracks([
      { trackId: 3, language: 'und', sampleCount: 10 },
      { trackId: 4, language: '', name: '' },
    ], 'en');
    expect(out).toEqual([
      { trackId: 3, language: 'und', sampleCount: 10, label: 'Unknown' },
      { trackId: 4, language: '', name: '', label: 'Unknown 2' },
    ]);
  });
});
