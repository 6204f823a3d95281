import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';

// The real preferences store over the test page's local storage; only the active entry and
// the cached catalogue are stand-ins.
const fake = vi.hoisted(() => ({
  entry: { _id: 'p1' } as { _id: string } | null,
  cached: {} as Record<string, unknown[]>,
}));
vi.mock('../../lib/catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../../lib/catalogue/playlists')>()),
  getActiveEntry: async () => fake.entry }));
vi.mock('../../lib/catalogue/cache', () => ({
  getCached: (_pl: string, kind: string) => (kind in fake.cached ? { data: fake.cached[kind] } : null),
}));

import * as prefs from '../../lib/operator/prefs';
import FavoritesReorder from './FavoritesReorder.svelte';

async function settle() {
  for (let i = 0; i < 6; i++) {
    await tick();
    await Promise.resolve();
  }
}

const names = (c: HTMLElement, kind: string) =>
  [...c.querySelectorAll(`ol[data-kind="${kind}"] .reorder-row__name`)].map((n) => n.textContent);
const row = (c: HTMLElement, kind: string, i: number) => c.querySelectorAll<HTMLElement>(`ol[data-kind="${kind}"] .reorder-row`)[i];

async function mount(favs: Record<string, number[]>, props: Record<string, unknown> = {}) {
  await prefs.prefsReady();
  for (const [kind, ids] of Object.entries(favs)) for (const id of ids) prefs.toggleFavorite('p1', kind, id);
  const view = render(FavoritesReorder, props);
  await settle();
  return view.container as HTMLElement;
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  localStorage.clear();
  document.cookie.split(';').forEach((c) => (document.cookie = `${c.split('=')[0].trim()}=; max-age=0; path=/`));
  fake.entry = { _id: 'p1' };
  fake.cached = {
    live: [
      { id: 1, name: 'One', logo: 'https://img.example/1.png' },
      { id: 2, name: 'Two', logo: null },
      { id: 3, name: 'Three', logo: null },
    ],
    vod: [{ id: 10, name: 'Film', logo: null }],
  };
  // One store per page: start each case from nothing stored.
  await prefs.prefsReady();
  await prefs.replaceAllPrefs({});
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('FavoritesReorder', () => {
  it('counts into its target, names rows from meta, then catalogue, then kind and id, and remembers catalogue names', async () => {
    document.body.insertAdjacentHTML('beforeend', '<span id="count"></span>');
    fake.cached.m3u = [{ id: 123, name: 'Not used while live has rows', logo: null }];
    const c = await mount({ live: [1, 123], vod: [10] }, { countTarget: 'count' });
    expect(document.getElementById('count')!.textContent).toBe('3 favorites');
    expect(c.querySelector('.reorder__count')).toBeNull();
    expect(names(c, 'live')).toEqual(['One', 'Live TV 123']);
    expect(c.querySelector('ol[data-kind="live"] img')?.getAttribute('src')).toBe('https://img.example/1.png');
    expect(prefs.favoriteMeta('p1', 'live', 1)).toEqual({ name: 'One', logo: 'https://img.example/1.png' });
    expect(prefs.favoriteMeta('p1', 'live', 123)).toBeNull();
    // With the catalogue gone, the remembered name stays.
    fake.cached = {};
    document.dispatchEvent(new CustomEvent('nk:catalog-warmed'));
    await settle();
    expect(names(c, 'live')).toEqual(['One', 'Live TV 123']);
  });

  it('reads live names from the m3u rows when the live kind has none', async () => {
    fake.cached = { m3u: [{ id: 5, name: 'From m3u', logo: null }] };
    const c = await mount({ live: [5] });
    expect(names(c, 'live')).toEqual(['From m3u']);
  });

  it('shows the empty state and count without favourites or without an account', async () => {
    document.body.insertAdjacentHTML('beforeend', '<span id="count"></span>');
    fake.entry = null;
    const c = await mount({}, { countTarget: 'count' });
    expect(document.getElementById('count')!.textContent).toBe('No favorites yet');
    expect(c.querySelector('.reorder__empty')?.textContent).toMatch(/order them here/);
  });

  it.each([
    ['down on the first', 0, 'down', ['Two', 'One', 'Three']],
    ['up on the last', 2, 'up', ['One', 'Three', 'Two']],
    ['up on the first (disabled, ignored)', 0, 'up', ['One', 'Two', 'Three']],
    ['down on the last (disabled, ignored)', 2, 'down', ['One', 'Two', 'Three']],
  ])('moves with the arrow buttons: %s', async (_name, index, dir, order) => {
    const c = await mount({ live: [1, 2, 3] });
    const button = row(c, 'live', index).querySelector<HTMLButtonElement>(`.reorder-row__${dir}`)!;
    expect(button.disabled).toBe((index === 0 && dir === 'up') || (index === 2 && dir === 'down'));
    await fireEvent.click(button);
    await settle();
    expect(names(c, 'live')).toEqual(order);
    expect(prefs.orderedFavorites('p1', 'live')).toEqual(order.map((n) => ({ One: 1, Two: 2, Three: 3 })[n]));
  });

  it('marks the moved row as settling for 320 ms', async () => {
    const c = await mount({ live: [1, 2, 3] });
    await fireEvent.click(row(c, 'live', 0).querySelector<HTMLButtonElement>('.reorder-row__down')!);
    await settle();
    expect(row(c, 'live', 1).classList.contains('is-settling')).toBe(true);
    await vi.advanceTimersByTimeAsync(319);
    expect(row(c, 'live', 1).classList.contains('is-settling')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(c.querySelector('.is-settling')).toBeNull();
  });

  it('drops a row at another index of the same kind, and ignores other kinds and itself', async () => {
    const c = await mount({ live: [1, 2, 3], vod: [10] });
    const drag = async (from: HTMLElement, to: HTMLElement) => {
      await fireEvent.dragStart(from, { dataTransfer: new DataTransferStub() });
      await fireEvent.dragOver(to, { dataTransfer: new DataTransferStub() });
      await settle();
      const marked = to.classList.contains('is-drop-target');
      await fireEvent.drop(to, { dataTransfer: new DataTransferStub() });
      await settle();
      return marked;
    };
    const changes: unknown[] = [];
    document.addEventListener('nk:favorites-order-changed', (e) => changes.push((e as CustomEvent).detail));

    expect(await drag(row(c, 'live', 0), row(c, 'vod', 0))).toBe(false);
    expect(await drag(row(c, 'live', 1), row(c, 'live', 1))).toBe(false);
    expect(changes).toEqual([]);

    expect(await drag(row(c, 'live', 0), row(c, 'live', 2))).toBe(true);
    expect(names(c, 'live')).toEqual(['Two', 'Three', 'One']);
    expect(changes).toHaveLength(1);
    expect(c.querySelector('.is-drop-target, .is-dragging')).toBeNull();
  });

  it('keeps the order in the active profile\'s own preferences', async () => {
    localStorage.setItem('nk_active_profile', 'kid');
    const c = await mount({ live: [1, 2, 3] });
    await fireEvent.click(row(c, 'live', 2).querySelector<HTMLButtonElement>('.reorder-row__up')!);
    await prefs.flushPrefs();
    const stored = JSON.parse(localStorage.getItem('nk_prefs__p_kid')!);
    expect(stored.p1.favOrderLive).toEqual([1, 3, 2]);
    expect(localStorage.getItem('nk_prefs')).toBeNull();
  });
});

/** jsdom has no DataTransfer; the island only sets and reads these. */
class DataTransferStub {
  effectAllowed = 'all';
  dropEffect = 'none';
  private data = new Map<string, string>();
  setData(type: string, value: string) {
    this.data.set(type, value);
  }
  getData(type: string) {
    return this.data.get(type) ?? '';
  }
}
