import '@testing-library/svelte/vitest';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const opened = vi.hoisted(() => [] as Record<string, unknown>[]);
vi.mock('../../lib/guide/dialog', () => ({ openProgrammeDialog: (input: Record<string, unknown>) => opened.push(input) }));

import GuideView from './GuideView.svelte';
import { GuideScreen, MAX_CHANNELS, type EpgProgramme, type GuideDeps } from '../../lib/guide/index';
import type { LiveChannelRow } from '../../lib/catalogue/index';

const H = 3_600_000;
const NOW = Date.now();
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const channel = (id: number, name = `C${String(id).padStart(3, '0')}`): LiveChannelRow => ({ id, name, category: 'News', logo: null, norm: name.toLowerCase(), tvgId: `g${id}`, tvArchive: 1, tvArchiveDuration: 3 });

function deps(channels: LiveChannelRow[], over: Partial<GuideDeps> = {}): GuideDeps {
  const programmes = new Map<string, EpgProgramme[]>(
    channels.map((c) => [
      `g${c.id}`,
      [
        { start: NOW - 2 * H, stop: NOW - 20 * 60_000, title: `${c.name} earlier`, desc: '' },
        { start: NOW - 20 * 60_000, stop: NOW + H, title: c.id === 1 ? `<script>x</script>${HOSTILE}` : `${c.name} now`, desc: '' },
      ],
    ]),
  );
  return {
    now: () => NOW,
    messagesReady: async () => {},
    loadCreds: async () => ({ host: 'http://provider.invalid', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' }),
    activeEntry: async () => ({ _id: 'p1', addedAt: 0, type: 'xtream', title: HOSTILE }),
    isPanelEntry: () => false,
    prefsReady: async () => {},
    isM3u: () => false,
    cachedChannels: async () => channels,
    fetchChannels: async () => channels,
    loadEpg: async () => ({ programmes }),
    epgSourceCount: async () => 1,
    clearEpgCache: async () => {},
    guideIdOf: (c) => c.tvgId ?? '',
    isOverridden: () => false,
    sortOf: () => 'default',
    picker: () => ({ active: () => '', keep: (rows) => [...rows], rerender: () => {}, refreshPseudoRows: () => {}, destroy: () => {} }),
    categoryNames: { favorites: '__fav', recents: '__rec' },
    log: { info: () => {}, error: () => {} },
    ...over,
  };
}

async function settle() {
  for (let i = 0; i < 6; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

async function view(d: GuideDeps) {
  const stops: number[] = [];
  const open = () => {
    const screen = new GuideScreen(d);
    void screen.load();
    return { screen, stop: () => void stops.push(1) };
  };
  const result = render(GuideView, { open });
  await settle();
  return { ...result, stops };
}

afterEach(() => {
  cleanup();
  opened.length = 0;
});

const q = (c: HTMLElement, css: string) => Array.from(c.querySelectorAll<HTMLElement>(css));

describe('the guide grid', () => {
  it('draws only the rows in view, with the note of a full grid, and lets go on unmount', async () => {
    const { container, stops, unmount } = await view(deps(Array.from({ length: MAX_CHANNELS + 5 }, (_, i) => channel(i + 1))));
    const status = container.querySelector<HTMLElement>('#epg-status')!;
    expect(status.hidden).toBe(true);
    expect(container.querySelector<HTMLElement>('#epg-grid')!.hidden).toBe(false);
    const rows = q(container, '#epg-body .epg-row');
    expect(rows.length).toBeGreaterThan(4);
    expect(rows.length).toBeLessThan(40);
    expect(rows.map((r) => Number(r.dataset.row))).toEqual(rows.map((_, i) => i));
    expect(container.querySelector<HTMLElement>('#epg-body')!.style.height).toBe(`${MAX_CHANNELS * 64 + 32}px`);
    expect(container.querySelector('.epg-showing-first')).not.toBeNull();
    expect(q(container, '#epg-time-header-inner .epg-time')).toHaveLength(49);
    expect(container.querySelector('#epg-body [data-now-line]')).not.toBeNull();
    unmount();
    expect(stops).toEqual([1]);
  });

  it('shows provider names and titles as text, the title last in its box', async () => {
    const { container } = await view(deps([channel(1, HOSTILE), channel(2)]));
    expect(q(container, '#epg-body img, #epg-body script')).toHaveLength(0);
    expect(container.querySelector('.epg-row[data-row="0"] .epg-channel__name')!.textContent).toBe(HOSTILE);
    const live = container.querySelector<HTMLElement>('.epg-row[data-row="0"] .epg-cell-live')!;
    const title = live.querySelector('.epg-cell__title')!;
    expect(title.lastChild?.nodeType).toBe(Node.TEXT_NODE);
    expect((title.lastChild as Text).data).toBe(`<script>x</script>${HOSTILE}`);
    // The past programme of an archive channel is marked for replay.
    const past = container.querySelector<HTMLElement>('.epg-row[data-row="0"] .epg-cell-past')!;
    expect(past.classList.contains('epg-cell-replay')).toBe(true);
    expect(past.querySelector('.epg-cell-replay-dot')).not.toBeNull();
    expect(parseFloat(live.style.left)).toBeGreaterThan(parseFloat(past.style.left));
  });

  it('a cell opens its programme; the arrow keys move to the next row', async () => {
    const { container } = await view(deps([channel(1), channel(2), channel(3)]));
    const cell = container.querySelector<HTMLElement>('.epg-row[data-row="1"] .epg-cell-live')!;
    await fireEvent.click(cell);
    expect(opened).toMatchObject([{ title: 'C002 now', channelId: 2, onWatchFromStart: expect.any(Function) }]);
    cell.focus();
    await fireEvent.keyDown(cell, { key: 'ArrowDown' });
    await settle();
    expect((document.activeElement as HTMLElement).closest('.epg-row')?.getAttribute('data-row')).toBe('2');
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect((document.activeElement as HTMLElement).closest('.epg-row')?.getAttribute('data-row')).toBe('2');
  });

  it.each<[string, Partial<GuideDeps>, string]>([
    ['a sentence', { loadCreds: async () => null }, 'p.epg-status-text'],
    ['the provider error panel', { loadEpg: async () => Promise.reject(new Error('HTTP 502')) }, '.provider-error'],
  ])('says %s instead of a grid', async (_name, over, css) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = await view(deps([channel(1)], over));
    const status = container.querySelector<HTMLElement>('#epg-status')!;
    expect(status.hidden).toBe(false);
    expect(status.hasAttribute('aria-busy')).toBe(false);
    expect(container.querySelector<HTMLElement>('#epg-grid')!.hidden).toBe(true);
    expect(status.querySelector(css)).not.toBeNull();
    expect(q(status, 'img, script')).toHaveLength(0);
  });

  it('the loading skeleton is busy', async () => {
    const { container } = await view(deps([channel(1)], { loadEpg: () => new Promise(() => {}) }));
    const status = container.querySelector<HTMLElement>('#epg-status')!;
    expect(status.getAttribute('aria-busy')).toBe('true');
    expect(q(status, '.epg-sk-row').length).toBeGreaterThanOrEqual(12);
  });
});
