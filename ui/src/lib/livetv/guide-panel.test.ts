import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import { SideGuide, type SideGuideDeps } from './guide-panel';

const H = 3_600_000;
const NOW = Date.UTC(2024, 5, 1, 12, 30);
const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64');

const channels: Record<number, LiveChannelRow> = {
  1: { id: 1, name: 'One', category: '', logo: null, norm: 'one' },
  2: { id: 2, name: 'Two', category: '', logo: null, norm: 'two' },
  3: { id: 3, name: 'Three', category: '', logo: null, norm: 'three', tvArchive: 1, tvArchiveDuration: 7 },
  4: { id: 4, name: 'Four', category: '', logo: null, norm: 'four', url: 'http://m.test/4.ts' },
};

/** Listings of a channel around now, one an hour, the one on air titled as given. */
function listings(name: string, onAir: string, from = -2, to = 3) {
  const out = [];
  for (let h = from; h < to; h++) {
    const start = NOW - 0.5 * H + h * H;
    out.push({ title: b64(h === 0 ? onAir : `${name} ${h}`), description: b64(`about ${name}`), start_timestamp: start / 1000, stop_timestamp: (start + H) / 1000, has_archive: 1 });
  }
  return { epg_listings: out };
}

function rig(answer: (action: string, params: Record<string, string>) => Promise<unknown>) {
  const started: unknown[] = [];
  const deps: SideGuideDeps = {
    playlistId: () => 'pl',
    isOperator: () => false,
    channel: (id) => channels[id] ?? null,
    currentId: () => 1,
    catchup: () => null,
    now: () => Date.now(),
    xtreamFetch: async (action, params) => new Response(JSON.stringify(await answer(action, params)), { status: 200 }),
    nowNextRequest: async () => ({ items: [] }),
    startCatchup: (_c, req) => void started.push(req),
    tune: vi.fn(),
    plays: () => true,
    t: (k) => k,
    locale: () => 'en-GB',
    readStorage: (k) => (k === 'nk_epg_visible' ? 'true' : null),
    writeStorage: vi.fn(),
    log: { info: vi.fn(), warn: vi.fn() },
  };
  return { guide: new SideGuide(deps), started };
}

const shown = () => [...document.querySelectorAll('#epg-list [data-epg-idx] .nk-guide-entry__title')].map((e) => e.textContent);
const note = () => document.querySelector('#epg-list .nk-guide-panel__note')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  document.body.innerHTML = '<button id="guide-toggle" hidden></button><section id="epg" hidden><div id="epg-day-indicator"></div><div id="epg-list"></div></section>';
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('the side guide', () => {
  it('switching channels while a short guide loads never shows the old channel', async () => {
    const gates: Record<string, (v: unknown) => void> = {};
    const { guide } = rig((_a, p) => new Promise((r) => (gates[p.stream_id] = r)));
    guide.load(1);
    guide.load(2);
    expect(note()).toBe('epg.loading');
    gates['2'](listings('Two', 'Two on air'));
    await vi.waitFor(() => expect(shown()).toContain('Two on air'));
    gates['1'](listings('One', 'One on air'));
    await new Promise((r) => setTimeout(r, 10));
    expect(shown().some((t) => t?.startsWith('One'))).toBe(false);
  });

  it('titles like markup are text; the airing entry of the playing channel is marked; the panel opens with entries', async () => {
    const hostile = '<img src=x onerror="window.__nkPwned=1">';
    const { guide } = rig(async () => listings('One', hostile));
    guide.load(1);
    await vi.waitFor(() => expect(shown()).toContain(hostile));
    const list = document.getElementById('epg-list')!;
    expect(list.querySelectorAll('img, script')).toHaveLength(0);
    const playing = list.querySelector('[data-now-playing="true"]');
    expect(playing?.getAttribute('aria-current')).toBe('true');
    expect(playing?.querySelector('.nk-guide-entry__title')?.textContent).toBe(hostile);
    expect(document.getElementById('epg')!.hidden).toBe(false);
    expect(document.getElementById('guide-toggle')!.getAttribute('aria-expanded')).toBe('true');
  });

  it('an archive channel takes the full guide: past entries with the replay badge open the replay', async () => {
    const asked: string[] = [];
    const { guide, started } = rig(async (action) => {
      asked.push(action);
      return listings('Three', 'Now on three', -5, 3);
    });
    guide.load(3);
    await vi.waitFor(() => expect(shown()).toContain('Now on three'));
    expect(asked).toEqual(['get_simple_date_table']);
    const badges = document.querySelectorAll('#epg-list .nk-guide-entry__replay');
    expect(badges).toHaveLength(5);
    expect(document.querySelector('[data-epg-load-earlier]')).not.toBeNull();
    (document.querySelector('#epg-list [data-epg-idx="0"]') as HTMLElement).click();
    (document.querySelector('#programme-dialog [data-action="catchup"]') as HTMLElement).click();
    expect(started).toEqual([expect.objectContaining({ startUtcMs: NOW - 5.5 * H, stopUtcMs: NOW - 4.5 * H, title: 'Three -5', kind: 'programme' })]);
    document.getElementById('programme-dialog')?.remove();
  });

  it.each([
    ['no listings', { epg_listings: [] }, 'livetv.epgNone'],
    ['a failed answer', new Error('down'), 'livetv.epgFailed'],
  ])('a short guide with %s says so and hides the panel', async (_n, answer, key) => {
    const { guide } = rig(async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    guide.load(1);
    await vi.waitFor(() => expect(note()).toBe(key));
    expect(document.getElementById('epg')!.hidden).toBe(true);
    expect(document.getElementById('guide-toggle')!.hidden).toBe(true);
  });

  it('an M3U channel without a guide mapping says so', () => {
    const { guide } = rig(async () => ({}));
    guide.load(4);
    expect(note()).toBe('epg.sidePanelNoMapping');
  });
});
