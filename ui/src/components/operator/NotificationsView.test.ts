import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({
  unread: [] as unknown[],
  all: [] as unknown[] | null,
  targets: new Map<string, string>(),
  warmed: 0,
  read: [] as unknown[],
  count: 0,
  down: false,
  hold: null as Promise<void> | null,
}));
vi.mock('../../lib/operator/kids', () => ({ activeProfileIsKids: () => false }));
vi.mock('../../lib/catalogue/index', () => ({ warmupActive: async () => void fake.warmed++ }));
vi.mock('../../lib/operator/requests', () => ({
  listNotifications: async (unreadOnly: boolean) => {
    if (fake.hold) await fake.hold;
    if (fake.down) throw new Error('down');
    if (unreadOnly) return fake.unread;
    if (fake.all === null) throw new Error('no');
    return fake.all;
  },
  markNotificationRead: (id: unknown) => fake.read.push(id),
  notificationTarget: async (id: string) => fake.targets.get(String(id)) ?? null,
  setUnreadCount: (n: number) => (fake.count = Math.max(0, n)),
  unreadCount: () => fake.count,
}));

import NotificationsView from './NotificationsView.svelte';

async function settle() {
  for (let i = 0; i < 6; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

const n1 = { id: 1, type: 'REQUEST_AVAILABLE', title: '<b>Film</b> arrived', data: { streamId: 77 } };
const n2 = { id: 2, type: 'REQUEST_REPLY', title: 'Reply' };

beforeEach(() => {
  fake.unread = [n1];
  fake.all = [n1, n2];
  fake.targets.clear();
  fake.warmed = 0;
  fake.read = [];
  fake.down = false;
  fake.hold = null;
});
afterEach(() => cleanup());

describe('NotificationsView', () => {
  it.each([
    ['answers', false, 'Notifications updated.'],
    ['is down', true, "Couldn't load notifications."],
  ])('a refresh while the operator %s shows it is busy, then says how it went', async (_name, down, said) => {
    const { container } = render(NotificationsView);
    await settle();
    const button = container.querySelector<HTMLButtonElement>('.nk-notif__refresh')!;
    const status = container.querySelector('[role="status"]')!;
    expect(status.textContent!.trim()).toBe('');
    let release = () => {};
    fake.hold = new Promise((r) => (release = r));
    fake.down = down;
    button.click();
    await settle();
    expect([button.disabled, button.getAttribute('aria-busy'), button.textContent!.trim()]).toEqual([true, 'true', 'Loading…']);
    release();
    fake.hold = null;
    await settle();
    expect([button.disabled, button.textContent!.trim(), status.textContent!.trim()]).toEqual([false, 'Refresh', said]);
    expect(container.querySelectorAll('.nk-notif__item')).toHaveLength(2);
  });


  it('dims read items, and a choice marks read, warms once for a missing title, then navigates', async () => {
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    const { container } = render(NotificationsView);
    await settle();
    const items = container.querySelectorAll('.nk-notif__item');
    expect(items).toHaveLength(2);
    expect(container.querySelector('b')).toBeNull();
    expect(items[1].classList.contains('nk-notif__item--read')).toBe(true);
    expect(fake.count).toBe(1);
    (items[0] as HTMLButtonElement).click();
    await settle();
    expect(fake.read).toEqual([1]);
    expect(fake.count).toBe(0);
    expect(fake.warmed).toBe(1);
    expect(assign).toHaveBeenCalledWith('/requests');
    (container.querySelectorAll('.nk-notif__item')[1] as HTMLButtonElement).click();
    await settle();
    expect(assign).toHaveBeenLastCalledWith('/requests?tab=mine');
  });

  it('shows the unread list when the full list fails', async () => {
    fake.all = null;
    const { container } = render(NotificationsView);
    await settle();
    expect(container.querySelectorAll('.nk-notif__item')).toHaveLength(1);
  });
});
