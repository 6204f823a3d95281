import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { SeriesRow, VodRow } from '../../lib/catalogue/index';

const fake = vi.hoisted(() => ({
  vod: [] as unknown[],
  series: [] as unknown[],
  loads: 0,
}));
// The catalogue as the cache and loaders would give it for the account "p1".
vi.mock('../../lib/library/search-results', () => ({
  loadCatalogue: async (onRows: (cat: unknown, pl: string) => void) => {
    fake.loads++;
    onRows({ live: [], vod: fake.vod, series: fake.series }, 'p1');
  },
}));

import HubStrips from './HubStrips.svelte';
import HubHero from './HubHero.svelte';
import { getProgress, markCompleted, prefsReady, replaceAllPrefs, setProgress } from '../../lib/operator/index';
import { resetHubForTests, timeLeft } from '../../lib/library/index';

const film = (id: number, name: string, added: number): VodRow => ({
  id, name, added, logo: null, year: '2020', rating: '', duration: '', category: 'Drama', plot: '', norm: name.toLowerCase(),
});
const show = (id: number, name: string): SeriesRow => ({
  id, name, added: 1, logo: null, year: '2021', rating: '', category: 'Drama', plot: '', norm: name.toLowerCase(),
});

async function settle() {
  for (let i = 0; i < 6; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

const rowIds = (root: ParentNode) => [...root.querySelectorAll<HTMLElement>('.hub-strip')].map((s) => s.dataset.row);
const cardsOf = (root: ParentNode, row: string) =>
  [...root.querySelectorAll<HTMLElement>(`.hub-strip[data-row="${row}"] .hub-card`)].map((c) => `${c.dataset.kind}:${c.dataset.id}`);

beforeEach(async () => {
  fake.vod = [film(1, '<img src=x onerror=alert(1)>Night', 10), film(2, 'Day', 20)];
  fake.series = [show(10, 'Show')];
  fake.loads = 0;
  resetHubForTests();
  await prefsReady();
  await replaceAllPrefs({});
});
afterEach(() => cleanup());

describe('the home rows on a page', () => {
  it('a film left part-way is in continue watching, shown as text, and its remove takes it out', async () => {
    setProgress('p1', 'vod', '1', 600, 6000, { name: 'Night', logo: null });
    const { container } = render(HubStrips);
    await settle();
    expect(rowIds(container)).toEqual(['continue', 'new-vod', 'new-series']);
    expect(cardsOf(container, 'continue')).toEqual(['movie:1']);
    const link = container.querySelector<HTMLAnchorElement>('.hub-strip[data-row="continue"] a')!;
    expect(link.getAttribute('href')).toBe('/movies/detail?id=1&autoplay=1');
    expect(container.querySelector('img[src="x"]')).toBeNull();
    expect(link.querySelector('.nk-poster-card__title')!.textContent).toBe('<img src=x onerror=alert(1)>Night');
    container.querySelector<HTMLButtonElement>('.hub-card__remove')!.click();
    await settle();
    expect(rowIds(container)).toEqual(['new-vod', 'new-series']);
    expect(getProgress('p1', 'vod', '1')).toBeNull();
  });

  it('finishing a title while the page shows it takes it out of the row', async () => {
    setProgress('p1', 'vod', '2', 600, 6000);
    const { container } = render(HubStrips);
    await settle();
    expect(cardsOf(container, 'continue')).toEqual(['movie:2']);
    markCompleted('p1', 'vod', '2');
    await settle();
    expect(rowIds(container)).not.toContain('continue');
  });

  it('removing a series takes all its unfinished episodes, not just the one shown, and keeps the finished ones', async () => {
    // Each write a second after the one before, so that "watched last" is well defined.
    let clock = Date.UTC(2026, 0, 1);
    vi.spyOn(Date, 'now').mockImplementation(() => (clock += 1000));
    setProgress('p1', 'episode', 'e1', 100, 1200, { seriesId: 10, season: 1, episodeNum: 1 });
    markCompleted('p1', 'episode', 'e0', { seriesId: 10, season: 1, episodeNum: 0 });
    setProgress('p1', 'episode', 'e2', 300, 1200, { seriesId: 10, season: 1, episodeNum: 2 });
    const { container } = render(HubStrips);
    await settle();
    expect(cardsOf(container, 'continue')).toEqual(['series:10']);
    expect(container.querySelector('.hub-strip[data-row="continue"] a')!.getAttribute('href')).toBe('/series/detail?id=10&episode=e2&autoplay=1');
    container.querySelector<HTMLButtonElement>('.hub-card__remove')!.click();
    await settle();
    expect(rowIds(container)).not.toContain('continue');
    expect([getProgress('p1', 'episode', 'e1'), getProgress('p1', 'episode', 'e2')]).toEqual([null, null]);
    expect(getProgress('p1', 'episode', 'e0')?.completed).toBe(true);
  });

  it('the hero and the rows of one page share one load; the personal page shows continue watching alone', async () => {
    setProgress('p1', 'vod', '2', 600, 6000);
    const hero = render(HubHero);
    const strips = render(HubStrips);
    const mine = render(HubStrips, { props: { rows: ['continue'], tiles: false } });
    await settle();
    expect(fake.loads).toBe(1);
    expect(hero.container.querySelector('.hub-hero__title')!.textContent).toBe('Day');
    expect(hero.container.querySelector('.hub-hero__play')!.getAttribute('href')).toBe('/movies/detail?id=2&autoplay=1');
    expect(hero.container.querySelector('.hub-hero__more')!.getAttribute('href')).toBe('/movies/detail?id=2');
    // No channels: the live TV door is left out.
    expect([...strips.container.querySelectorAll<HTMLElement>('.hub-tile')].map((a) => a.dataset.kind)).toEqual(['vod', 'series']);
    expect(rowIds(mine.container)).toEqual(['continue']);
    expect(mine.container.querySelector('.hub-tile')).toBeNull();
  });
});

describe('across pages of the router', () => {
  it('the next page loads afresh, with titles that arrived meanwhile', async () => {
    const before = render(HubStrips);
    await settle();
    expect(cardsOf(before.container, 'new-vod')).toEqual(['movie:2', 'movie:1']);
    // The router leaves the page without the component being told.
    document.dispatchEvent(new Event('astro:before-swap'));
    fake.vod = [...fake.vod, film(3, 'Later', 30)];
    const after = render(HubStrips);
    await settle();
    expect(fake.loads).toBe(2);
    expect(cardsOf(after.container, 'new-vod')).toEqual(['movie:3', 'movie:2', 'movie:1']);
  });
});

describe('time left', () => {
  it.each([
    [30, '1 min left'],
    [60, '1 min left'],
    [61, '2 min left'],
    [45 * 60, '45 min left'],
    [3600, '1 hr left'],
    [3600 + 5 * 60, '1 hr 5 min left'],
    [Number.NaN, '1 min left'],
  ])('%f s reads %j', (seconds, want) => {
    expect(timeLeft(seconds)).toBe(want);
  });
});
