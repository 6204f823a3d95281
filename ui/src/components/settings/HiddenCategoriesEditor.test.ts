import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({
  hidden: { live: new Set<string>(), vod: new Set<string>(), series: new Set<string>() } as Record<string, Set<string>>,
  unhidden: [] as unknown[][],
}));
vi.mock('../../lib/catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../../lib/catalogue/playlists')>()),
  getActiveEntry: async () => ({ _id: 'p1' }) }));
vi.mock('../../lib/catalogue/rows', async (original) => ({
  ...(await original<typeof import('../../lib/catalogue/rows')>()),
  categoryDisplayName: (k: string) => k.toUpperCase() }));
vi.mock('../../lib/operator/prefs', () => ({
  prefsReady: async () => {},
  hiddenCategories: (_pl: string, kind: string) => fake.hidden[kind],
  setCategoryHidden: (...args: unknown[]) => fake.unhidden.push(args),
}));

import HiddenCategoriesEditor from './HiddenCategoriesEditor.svelte';

async function settle() {
  for (let i = 0; i < 4; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

beforeEach(() => {
  for (const k of Object.keys(fake.hidden)) fake.hidden[k] = new Set();
  fake.unhidden = [];
});
afterEach(() => cleanup());

describe('HiddenCategoriesEditor', () => {
  it('counts into the target, sorts ignoring case and accents, and unhides on a click', async () => {
    document.body.insertAdjacentHTML('beforeend', '<span id="count"></span>');
    const { container } = render(HiddenCategoriesEditor, { countTarget: 'count' });
    await settle();
    expect(document.getElementById('count')?.textContent).toBe('Nothing hidden');
    fake.hidden.vod = new Set(['zeta', 'Émile', 'alpha']);
    document.dispatchEvent(new CustomEvent('nk:hidden-categories-changed'));
    await settle();
    expect(document.getElementById('count')?.textContent).toBe('3 hidden');
    const names = [...container.querySelectorAll('.hidden-cats__name')].map((n) => n.textContent);
    expect(names).toEqual(['ALPHA', 'ÉMILE', 'ZETA']);
    container.querySelector<HTMLButtonElement>('.hidden-cats__chip')!.click();
    expect(fake.unhidden).toEqual([['p1', 'vod', 'alpha', false]]);
  });
});
