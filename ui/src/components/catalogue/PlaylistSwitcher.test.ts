import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({
  entries: [] as Array<{ _id: string; type: string; title: string; addedAt: number }>,
  activeId: null as string | null,
  refreshActive: vi.fn(async () => {}),
  toastError: vi.fn(),
  toastSuccess: vi.fn(),
}));

vi.mock('../../lib/catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../../lib/catalogue/playlists')>()),
 
  getEntries: async () => fake.entries,
  getActiveEntry: async () => fake.entries.find((e) => e._id === fake.activeId) ?? null,
  refreshActive: fake.refreshActive,
  selectEntry: async (id: string) => {
    fake.activeId = id;
  },
  removeEntry: vi.fn(),
  loadCreds: vi.fn(),
  xtreamCandidatesFor: () => [],
}));
vi.mock('../../lib/catalogue/cache', () => ({ hydrate: async () => {}, getCached: () => null, getNewestCacheTime: () => null }));
vi.mock('../../lib/shell/toasts', () => ({ toastError: fake.toastError, toastSuccess: fake.toastSuccess }));

import PlaylistSwitcher from './PlaylistSwitcher.svelte';

function screen(wide: boolean) {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: wide, media: q, addEventListener() {}, removeEventListener() {} }));
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

beforeEach(() => {
  fake.entries = [
    { _id: 'a', type: 'xtream', title: 'Home <b>TV</b>', addedAt: 0 },
    { _id: 'b', type: 'm3u', title: 'Spare', addedAt: 0 },
  ];
  fake.activeId = 'a';
  fake.refreshActive.mockReset();
  fake.toastError.mockReset();
  fake.toastSuccess.mockReset();
});
afterEach(() => cleanup());

describe('PlaylistSwitcher', () => {
  it('shows the active account, and "No account" without one', async () => {
    screen(true);
    const { container } = render(PlaylistSwitcher);
    await settle();
    expect(container.querySelector('.ps-badge')?.textContent).toBe('NK');
    expect(container.querySelector('.ps-title')?.textContent).toBe('Home <b>TV</b>');
    cleanup();
    fake.activeId = null;
    const next = render(PlaylistSwitcher).container;
    await settle();
    expect(next.querySelector('.ps-badge')?.textContent).toBe('-');
    expect(next.querySelector('.ps-title')?.textContent).toBe('No account');
  });

  it('opens a popover of cards on a wide screen and closes on Escape and on a pick', async () => {
    screen(true);
    const { container } = render(PlaylistSwitcher);
    await settle();
    const trigger = container.querySelector<HTMLButtonElement>('.ps-trigger')!;
    trigger.click();
    await settle();
    const root = container.querySelector('.ps')!;
    expect(root.getAttribute('data-open')).toBe('true');
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    const cards = container.querySelectorAll('.nk-pl-card');
    expect(cards).toHaveLength(2);
    expect(cards[0].classList.contains('nk-pl-card--active')).toBe(true);
    expect(container.querySelector('b')).toBeNull();

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(root.getAttribute('data-open')).toBe('false');

    trigger.click();
    await settle();
    container.querySelector<HTMLButtonElement>('.nk-pl-card__select[data-id="b"]')!.click();
    await settle();
    expect(root.getAttribute('data-open')).toBe('false');
    expect(container.querySelector('.ps-badge')?.textContent).toBe('M3U');
    expect(container.querySelector('.ps-title')?.textContent).toBe('Spare');
  });

  it('goes to the settings page on a narrow screen', async () => {
    screen(false);
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    const { container } = render(PlaylistSwitcher);
    await settle();
    container.querySelector<HTMLButtonElement>('.ps-trigger')!.click();
    await settle();
    expect(assign).toHaveBeenCalledWith('/settings');
    expect(container.querySelector('.ps')?.getAttribute('data-open')).toBe('false');
  });

  it('names the reason when the refresh fails', async () => {
    screen(true);
    fake.refreshActive.mockRejectedValueOnce(new Error('Refresh failed for all kinds'));
    const { container } = render(PlaylistSwitcher);
    await settle();
    container.querySelector<HTMLButtonElement>('.ps-trigger')!.click();
    await settle();
    container.querySelector<HTMLButtonElement>('.ps-refresh')!.click();
    await settle();
    expect(fake.toastError).toHaveBeenCalledWith("Couldn't refresh the account", { description: 'Refresh failed for all kinds', duration: 6000 });
    expect(container.querySelector('.ps')?.getAttribute('data-open')).toBe('false');
  });

  it('says what to do when there is no account', async () => {
    screen(true);
    fake.entries = [];
    fake.activeId = null;
    const { container } = render(PlaylistSwitcher);
    await settle();
    container.querySelector<HTMLButtonElement>('.ps-trigger')!.click();
    await settle();
    expect(container.querySelector('.ps-list')?.textContent).toBe('Enter your activation code to start watching.');
    expect(container.querySelector('.ps-refresh')).toBeNull();
  });
});
