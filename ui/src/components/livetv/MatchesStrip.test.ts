import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({ kids: false, api: vi.fn(), events: [] as string[] }));
vi.mock('../../lib/operator/kids', () => ({ activeProfileIsKids: () => fake.kids }));
vi.mock('../../lib/operator/panel', () => ({ panelApi: fake.api }));
vi.mock('../../lib/operator/events', () => ({ trackEvent: (n: string) => fake.events.push(n) }));

import MatchesStrip from './MatchesStrip.svelte';
import { resetMatchesForTests } from '../../lib/operator/index';

const nowS = Math.floor(Date.now() / 1000);
const list = [
  { id: 1, status: 'finished', kickoff: nowS - 9000, home: { id: 'h1', name: 'Reds' }, away: { id: 'a1', name: 'Blues' }, score: { home: 2, away: 1 }, league: { name: 'Cup' }, channels: [] },
  { id: 2, status: 'live', kickoff: nowS - 600, home: { id: 'h2', name: '<b>Lions</b>' }, away: { id: 'a2', name: 'Tigers' }, score: { home: 0, away: 0 }, league: { name: 'League' }, channels: [{ streamId: 'x y', name: 'Sport 1' }] },
];

async function settle() {
  for (let i = 0; i < 5; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

beforeEach(() => {
  localStorage.clear();
  resetMatchesForTests();
  fake.kids = false;
  fake.events = [];
  fake.api.mockReset();
  fake.api.mockResolvedValue({ matches: list });
});
afterEach(() => cleanup());

describe('MatchesStrip', () => {
  it('lists live first, follows teams, hides scores, links the channel and shows no bell on the desktop', async () => {
    const { container } = render(MatchesStrip);
    await settle();
    const cards = container.querySelectorAll('.ms-card');
    expect(cards).toHaveLength(2);
    expect(cards[0].classList.contains('ms-card--live')).toBe(true);
    expect(container.querySelector('b')).toBeNull();
    expect(cards[0].querySelector('.ms-team__name')?.textContent).toBe('<b>Lions</b>');
    expect(container.querySelector('.ms-bell')).toBeNull();
    expect(container.querySelectorAll('.ms-score')).toHaveLength(4);

    container.querySelector<HTMLButtonElement>('.ms-hide')!.click();
    await settle();
    expect(container.querySelectorAll('.ms-score')).toHaveLength(0);

    container.querySelectorAll<HTMLButtonElement>('.ms-card')[1].querySelector<HTMLButtonElement>('.ms-team')!.click();
    await settle();
    expect(container.querySelectorAll('.ms-star')).toHaveLength(1);

    const watch = container.querySelector<HTMLAnchorElement>('.ms-watch')!;
    expect(watch.getAttribute('href')).toBe('/livetv?channel=x%20y');
    watch.addEventListener('click', (e) => e.preventDefault());
    watch.click();
    expect(fake.events).toEqual(['match_watch']);
  });

  it('shows nothing and asks nothing on a kids profile', async () => {
    fake.kids = true;
    const { container } = render(MatchesStrip);
    await settle();
    expect(container.querySelector('.ms')).toBeNull();
    expect(fake.api).not.toHaveBeenCalled();
  });
});
