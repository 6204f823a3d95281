import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n/index';
import { fillHero, heroFacts } from './detail-fill';

const plain = (s: string | null | undefined) => (s ?? '').replace(/\s/g, ' ');

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '<h1 id="movie-detail-title"></h1><p id="movie-detail-meta"></p><dl id="movie-detail-facts"></dl>';
});

describe("a film's line of facts in the interface language", () => {
  // An 8-second clip, a film of 1 h 52 and one of 48 min, all rated 7.1 by the provider.
  it.each([
    ['en', ['2019', '8 sec', 'Drama', '★ 7.1'], '1 hr 52 min', '48 min'],
    ['fr', ['2019', '8 s', 'Drame', '★ 7,1'], '1 h 52 min', '48 min'],
    ['ar', ['2019', '8 ث', 'دراما', '★ 7.1'], '1 س 52 د', '48 د'],
  ])('%s', async (locale, clip, long, short) => {
    await setLocale(locale);
    const facts = (secs: number) => heroFacts({ name: 'Clip', releasedate: '2019-05-01', duration_secs: secs, genre: 'Drama', rating: '7.1' }, null, 'movie');
    const h = facts(8);
    fillHero('movie-detail', h);
    const meta = document.getElementById('movie-detail-meta')!;
    // Each fact is its own isolated run, so a right-to-left line keeps them in this order.
    expect([...meta.querySelectorAll('bdi')].map((b) => plain(b.textContent))).toEqual(clip);
    expect(plain(meta.textContent)).toBe(clip.join(' · '));
    expect(h.meta.join('|')).not.toMatch(/\b0 /);
    expect(plain(facts(6720).meta[1])).toBe(long);
    expect(plain(facts(48 * 60).meta[1])).toBe(short);
  });

  it('keeps a rating that is not a plain number as the provider wrote it', async () => {
    await setLocale('fr');
    expect(heroFacts({ name: 'X', rating: '7.1/10' }, null, 'movie').meta).toEqual(['★ 7.1/10']);
    expect(heroFacts({ name: 'X', duration_secs: 0 }, null, 'movie').meta).toEqual([]);
  });
});
