import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({
  answer: null as Record<string, unknown> | null,
  active: null as { _id: string } | null,
  ensureUserInfo: vi.fn(async (): Promise<unknown> => null),
  removeEntry: vi.fn(async () => {}),
  selectEntry: vi.fn(async () => {}),
  toasts: [] as string[],
}));

vi.mock('../../lib/shell/toasts', () => ({ toastError: (title: string) => fake.toasts.push(title), toastSuccess: () => {} }));
vi.mock('../../lib/shell/dialogs', async (real) => ({ ...(await real<object>()), confirmDialog: async () => true }));
vi.mock('../../lib/catalogue/account', async (real) => ({
  ...(await real<object>()),
  ensureUserInfo: fake.ensureUserInfo,
  getCachedUserInfoSync: () => fake.answer,
  getMaxConnectionsSync: () => 0,
  getActiveConnectionsSync: () => 0,
  getExpirationMsSync: () => null,
}));
vi.mock('../../lib/catalogue/playlists', async (real) => ({
  ...(await real<object>()),
  getActiveEntry: async () => fake.active,
  loadCreds: async () => ({ host: 'http://127.0.0.1', port: '', user: 'u', pass: 'p' }),
  removeEntry: fake.removeEntry,
  selectEntry: fake.selectEntry,
  xtreamCandidatesFor: () => [],
}));

import PlaylistCard from './PlaylistCard.svelte';
import HealthPanel from './HealthPanel.svelte';
import { showHealthPanel } from './health-panel';

const entry = { _id: 'p1', addedAt: 0, type: 'xtream', title: '<img src=x onerror=alert(1)>', serverUrl: 'http://127.0.0.1' };
const UNREACHABLE = "Couldn't refresh - provider unreachable. Shown data may be stale.";

async function settle() {
  for (let i = 0; i < 5; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

beforeEach(() => {
  fake.answer = null;
  fake.active = null;
  fake.ensureUserInfo.mockReset().mockResolvedValue(null);
  fake.removeEntry.mockReset().mockResolvedValue(undefined);
  fake.selectEntry.mockReset().mockResolvedValue(undefined);
  fake.toasts.length = 0;
});
afterEach(() => cleanup());

const button = (c: Element, css: string) => c.querySelector<HTMLButtonElement>(css)!;

describe('the playlist card', () => {
  it('shows the title as text and opens and closes the health region', async () => {
    const { container } = render(PlaylistCard, { entry, isActive: true });
    const card = container.querySelector<HTMLElement>('.nk-pl-card')!;
    expect(card.classList.contains('nk-pl-card--compact')).toBe(true);
    expect(card.classList.contains('nk-pl-card--active')).toBe(true);
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector('.nk-pl-card__title')?.textContent).toBe(entry.title);
    expect(card.querySelector('.nk-pl-card__age')?.textContent).toBe('Not loaded yet');
    expect(card.querySelector('.nk-pl-badge')?.textContent).toBe('NK');
    // The shell's icons are drawn, as elements.
    expect(card.querySelector('.nk-pl-card__check svg path')).not.toBeNull();
    const toggle = button(card, '.nk-pl-card__toggle');
    const region = card.querySelector<HTMLElement>('#playlist-health-p1')!;
    expect(toggle.getAttribute('aria-controls')).toBe('playlist-health-p1');
    expect(region.hidden).toBe(true);
    toggle.click();
    await tick();
    expect(region.hidden).toBe(false);
    expect(region.querySelector('.nk-health')).not.toBeNull();
    expect(region.querySelector('[data-diagnostic-result]')?.hasAttribute('hidden')).toBe(true);
    expect(region.querySelector('.nk-pl-remove')).not.toBeNull();
    toggle.click();
    await tick();
    expect(region.hidden).toBe(true);
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
  });

  it('a pick selects the account, then says so', async () => {
    const onAfterSelect = vi.fn();
    const { container } = render(PlaylistCard, { entry, isActive: false, onAfterSelect });
    button(container, '.nk-pl-card__select').click();
    await settle();
    expect(fake.selectEntry).toHaveBeenCalledWith('p1');
    expect(onAfterSelect).toHaveBeenCalledTimes(1);
  });

  it('shown again, the panel reads the account again and keeps the diagnostic area', async () => {
    const { container } = render(PlaylistCard, { entry, isActive: true });
    const toggle = button(container, '.nk-pl-card__toggle');
    toggle.click();
    await tick();
    const area = container.querySelector('[data-diagnostic-result]');
    expect(container.querySelector('.nk-health__value')?.textContent).toBe('Unknown');
    toggle.click();
    fake.answer = { user_info: { status: 'Active' } };
    toggle.click();
    await tick();
    expect(container.querySelector('.nk-health__value')?.textContent).toBe('Active');
    expect(container.querySelector('[data-diagnostic-result]')).toBe(area);
  });

  it('a sign-out from a card that could not clear everything says what is left', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.removeEntry.mockRejectedValue(Object.assign(new Error('sign-out incomplete'), { failed: ['cache', 'cookies'] }));
    const onAfterRemove = vi.fn();
    const { container } = render(PlaylistCard, { entry, isActive: true, density: 'full', onAfterRemove });
    expect(container.querySelector('.nk-pl-card--full')).not.toBeNull();
    button(container, '.nk-pl-card__row .nk-pl-remove').click();
    await vi.waitFor(() => expect(fake.toasts).toEqual(["Signed out, but some data couldn't be cleared: cache, cookies. Try again."]));
    expect(onAfterRemove).not.toHaveBeenCalled();
  });

  it('a sign-out that went through says so to the list', async () => {
    const onAfterRemove = vi.fn();
    const { container } = render(PlaylistCard, { entry, isActive: true, density: 'full', onAfterRemove });
    button(container, '.nk-pl-remove').click();
    await vi.waitFor(() => expect(onAfterRemove).toHaveBeenCalledTimes(1));
    expect(fake.removeEntry).toHaveBeenCalledWith('p1');
  });
});

describe('the health panel', () => {
  it('the refresh of a card that is not the active one only draws again', async () => {
    fake.active = { _id: 'other' };
    const { container } = render(HealthPanel, { entry });
    const area = container.querySelector('[data-diagnostic-result]');
    button(container, '.nk-health__refresh').click();
    await tick();
    expect(button(container, '.nk-health__refresh').disabled).toBe(true);
    await vi.waitFor(() => expect(button(container, '.nk-health__refresh').disabled).toBe(false));
    expect(fake.ensureUserInfo).not.toHaveBeenCalled();
    expect(container.querySelector('[data-diagnostic-result]')).toBe(area);

    fake.active = { _id: 'p1' };
    button(container, '.nk-health__refresh').click();
    await vi.waitFor(() => expect(fake.ensureUserInfo).toHaveBeenCalledWith(expect.anything(), 'p1', { force: true }));
  });

  it.each([
    ['an unreachable provider (no account answer)', async () => null, [UNREACHABLE]],
    ['a throwing fetch', async () => Promise.reject(new Error('down')), [UNREACHABLE]],
    ['an account answer', async () => ({ user_info: { status: 'Active' } }), []],
  ])('the refresh of the active card after %s', async (_what, answer, toasts) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.active = { _id: 'p1' };
    fake.ensureUserInfo.mockImplementation(answer);
    const { container } = render(HealthPanel, { entry });
    const refresh = button(container, '.nk-health__refresh');
    refresh.click();
    await tick();
    expect(refresh.disabled).toBe(true);
    await vi.waitFor(() => expect(fake.ensureUserInfo).toHaveBeenCalled());
    await vi.waitFor(() => expect(button(container, '.nk-health__refresh').disabled).toBe(false));
    expect(fake.toasts).toEqual(toasts);
  });

  it('offers no diagnostic for a local file, and no account actions outside a compact card', () => {
    const { container } = render(HealthPanel, { entry: { ...entry, type: 'local-m3u' } });
    expect(container.querySelector('[data-diagnostic-result]')).toBeNull();
    expect(container.querySelector('.nk-health__diagnose')).toBeNull();
    expect(container.querySelector('.nk-pl-remove')).toBeNull();
  });

  it('a diagnostic that cannot start says why, as text, in its area', async () => {
    const { container } = render(HealthPanel, { entry: { ...entry, type: 'm3u', url: 'not a url <b>x</b>' } });
    const run = button(container, '.nk-health__diagnose');
    run.click();
    await tick();
    const area = container.querySelector<HTMLElement>('[data-diagnostic-result]')!;
    expect(area.hidden).toBe(false);
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    expect(area.textContent).not.toBe('');
    expect(area.querySelector('b')).toBeNull();
  });

  it('in a page box: one panel per box, read again when shown again', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    showHealthPanel(host, entry);
    await tick();
    const list = host.querySelector('.nk-health');
    expect(host.querySelector('.nk-health__value')?.textContent).toBe('Unknown');
    fake.answer = { user_info: { status: 'Active' } };
    showHealthPanel(host, entry);
    await tick();
    expect(host.querySelectorAll('.nk-health')).toHaveLength(1);
    expect(host.querySelector('.nk-health')).toBe(list);
    expect(host.querySelector('.nk-health__value')?.textContent).toBe('Active');
    host.textContent = 'No playlist selected';
    showHealthPanel(host, entry);
    await tick();
    expect(host.querySelectorAll('.nk-health')).toHaveLength(1);
    host.remove();
  });
});
