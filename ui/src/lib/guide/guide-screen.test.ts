// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LiveChannelRow, PlaylistEntry, XtreamCreds } from '../catalogue/index';
import type { EpgSourceStatus } from './data';
import { MAX_CHANNELS } from './grid';
import { GuideScreen, type GuideDeps, type GuideLoadResult, type GuideState } from './guide-screen';
import type { EpgProgramme } from './xmltv';

const NOW = Date.UTC(2024, 2, 1, 14, 10);
const H = 3_600_000;
const FAV = '__fav';
const REC = '__rec';

const channel = (id: number, name: string, category = 'News', tvgId: string | null = `g${id}`): LiveChannelRow => ({
  id,
  name,
  category,
  logo: null,
  norm: name.toLowerCase(),
  ...(tvgId ? { tvgId } : {}),
});
const programme = (title: string): EpgProgramme => ({ start: NOW - H, stop: NOW + H, title }) as EpgProgramme;
const guideOf = (rows: LiveChannelRow[]) => new Map(rows.filter((c) => c.tvgId).map((c) => [c.tvgId!, [programme(c.name)]]));
const CREDS: XtreamCreds = { host: 'http://provider.invalid', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' };
const ENTRY: PlaylistEntry = { _id: 'p1', addedAt: 0, type: 'xtream', title: 'Provider' };

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

interface Fake {
  deps: GuideDeps;
  picked: { active: string; favorites: Set<number>; recents: number[] };
  counts: { rerender: number; pseudo: number; destroyed: number; clears: number; fetches: number; loads: boolean[] };
}

/** A guide over two News channels, one Sport and one without a guide id, all answering. */
function fake(over: Partial<GuideDeps> = {}, channels = [channel(2, 'Beta'), channel(1, 'alpha'), channel(3, 'Gamma', 'Sport'), channel(4, 'NoGuide', 'News', null)]): Fake {
  const picked = { active: '', favorites: new Set<number>(), recents: [] as number[] };
  const counts = { rerender: 0, pseudo: 0, destroyed: 0, clears: 0, fetches: 0, loads: [] as boolean[] };
  const deps: GuideDeps = {
    now: () => NOW,
    messagesReady: async () => {},
    loadCreds: async () => CREDS,
    activeEntry: async () => ENTRY,
    isPanelEntry: () => false,
    prefsReady: async () => {},
    isM3u: () => false,
    cachedChannels: async () => channels,
    fetchChannels: async () => {
      counts.fetches++;
      return channels;
    },
    loadEpg: async (_id, _creds, force) => {
      counts.loads.push(force);
      return { programmes: guideOf(channels) };
    },
    epgSourceCount: async () => 1,
    clearEpgCache: async () => void counts.clears++,
    guideIdOf: (c) => c.tvgId ?? '',
    isOverridden: (_p, id) => id === 3,
    sortOf: () => 'az',
    picker: () => ({
      active: () => picked.active,
      keep: (rows) => {
        if (picked.active === FAV) return rows.filter((r) => picked.favorites.has(r.id));
        if (picked.active === REC) return picked.recents.map((id) => rows.find((r) => r.id === id)!).filter(Boolean);
        return picked.active ? rows.filter((r) => r.category === picked.active) : [...rows];
      },
      rerender: () => void counts.rerender++,
      refreshPseudoRows: () => void counts.pseudo++,
      destroy: () => void counts.destroyed++,
    }),
    categoryNames: { favorites: FAV, recents: REC },
    log: { info: () => {}, error: () => {} },
    ...over,
  };
  return { deps, picked, counts };
}

async function loaded(f: Fake): Promise<{ screen: GuideScreen; seen: GuideState[] }> {
  const screen = new GuideScreen(f.deps);
  const seen: GuideState[] = [];
  screen.subscribe((s) => seen.push(s));
  await screen.load();
  return { screen, seen };
}

const names = (s: GuideState) => s.shown.map((r) => r.channel.name);
const failing = (e: unknown) => async () => Promise.reject(e);
const sources = (...s: EpgSourceStatus['status'][]): EpgSourceStatus[] => s.map((status) => ({ url: 'http://guide.invalid', source: 'xtream-default', kind: 'primary', status, ...(status === 'error' ? { error: 'Failed to fetch' } : {}) }));

describe('what the guide shows after a load', () => {
  it.each<[string, Partial<GuideDeps>, string]>([
    ['no account signed in', { loadCreds: async () => null }, 'epg.noPlaylistSelected'],
    ['no active playlist', { activeEntry: async () => null }, 'epg.noPlaylistSelected'],
    ['an m3u playlist live TV never loaded', { isM3u: () => true, cachedChannels: async () => [] }, 'epg.openLivetvFirst'],
    ['no guide source configured', { loadEpg: async () => ({ programmes: null }), epgSourceCount: async () => 0 }, 'epg.noSourceConfigured'],
    ['every source answered nothing', { loadEpg: async () => ({ programmes: null, lastStatus: sources('ok') }) }, 'epg.providerGuideEmpty'],
    ['a guide of no programmes', { loadEpg: async () => ({ programmes: new Map() }) }, 'epg.noProgrammesMatched'],
    ['an operator guide of no programmes', { loadEpg: async () => ({ programmes: new Map() }), isPanelEntry: () => true }, 'epg.providerGuideEmpty'],
    ['programmes for no channel of the playlist', { loadEpg: async () => ({ programmes: new Map([['other', [programme('x')]]]) }), guideIdOf: () => '' }, 'epg.noChannelsMatchedHint'],
    ['an operator guide matching no channel', { loadEpg: async () => ({ programmes: new Map([['other', [programme('x')]]]) }), guideIdOf: () => '', isPanelEntry: () => true }, 'epg.providerGuideEmpty'],
  ])('%s', async (_name, over, key) => {
    const { screen } = await loaded(fake(over));
    expect(screen.state.status).toEqual({ kind: 'text', key });
  });

  it.each<[string, Partial<GuideDeps>, 'channels' | 'EPG']>([
    ['the channels cannot be fetched', { cachedChannels: async () => [], fetchChannels: failing(new Error('HTTP 502')) }, 'channels'],
    ['the guide download fails', { loadEpg: failing(new TypeError('Failed to fetch')) }, 'EPG'],
    ['no guide came and a source failed on the network', { loadEpg: async () => ({ programmes: null, lastStatus: sources('error') }) }, 'EPG'],
  ])('the provider error panel when %s, and its retry loads again', async (_name, over, what) => {
    const f = fake(over);
    const { screen } = await loaded(f);
    const status = screen.state.status;
    expect(status).toMatchObject({ kind: 'error', provider: 'Provider', what });
    f.deps.cachedChannels = async () => [channel(1, 'alpha')];
    f.deps.loadEpg = async () => ({ programmes: guideOf([channel(1, 'alpha')]) });
    await (status as Extract<typeof status, { kind: 'error' }>).retry();
    expect(screen.state.status.kind).toBe('grid');
  });

  it('draws the channels with a guide id in the sort order, with their match', async () => {
    const { screen, seen } = await loaded(fake());
    expect(names(screen.state)).toEqual(['alpha', 'Beta', 'Gamma']);
    expect(screen.state.shown.map((r) => [r.guideId, r.overridden])).toEqual([['g1', false], ['g2', false], ['g3', true]]);
    expect(screen.state.status).toEqual({ kind: 'grid' });
    // The page passes through the skeletons on its way.
    expect(seen.map((s) => s.status).filter((st, i, all) => st !== all[i - 1] && st.kind === 'skeleton')).toEqual([
      { kind: 'skeleton', key: 'epg.loadingSkeleton' },
      { kind: 'skeleton', key: 'epg.loadingFull' },
    ]);
  });

  it('fetches the channels from the provider only when the catalogue holds none', async () => {
    const cached = fake();
    await loaded(cached);
    expect(cached.counts.fetches).toBe(0);
    const empty = fake({ cachedChannels: async () => [] });
    const { screen } = await loaded(empty);
    expect(empty.counts.fetches).toBe(1);
    expect(names(screen.state)).toEqual(['alpha', 'Beta', 'Gamma']);
  });

  it('keeps at most the first channels a grid holds', async () => {
    const many = Array.from({ length: MAX_CHANNELS + 20 }, (_, i) => channel(i + 1, `C${String(i).padStart(3, '0')}`));
    const { screen } = await loaded(fake({}, many));
    expect(screen.state.shown).toHaveLength(MAX_CHANNELS);
  });

  it('writes no heading before the playlist preferences are read', async () => {
    const prefs = deferred<void>();
    const f = fake({ prefsReady: () => prefs.promise });
    f.picked.active = 'Sport';
    const screen = new GuideScreen(f.deps);
    const loading = screen.load();
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.state.headings).toBe(0);
    prefs.resolve();
    await loading;
    expect(screen.state.headings).toBeGreaterThan(0);
    expect(screen.state.activeCategory).toBe('Sport');
  });
});

describe('a load overtaken', () => {
  it('by a newer load draws nothing of its own', async () => {
    const first = deferred<GuideLoadResult>();
    const f = fake();
    let call = 0;
    f.deps.loadEpg = async () => (++call === 1 ? first.promise : { programmes: new Map([['g1', [programme('newer')]]]) });
    const screen = new GuideScreen(f.deps);
    const older = screen.load();
    await new Promise((r) => setTimeout(r, 0));
    await screen.load();
    const titles = () => [...screen.state.programmes.values()].flat().map((p) => p.title);
    expect(titles()).toEqual(['newer']);
    first.resolve({ programmes: new Map([['g2', [programme('older')]]]) });
    await older;
    expect(titles()).toEqual(['newer']);
  });

  it('by the page ending tells nobody and lets the picker go', async () => {
    const epg = deferred<GuideLoadResult>();
    const f = fake({ loadEpg: () => epg.promise });
    const screen = new GuideScreen(f.deps);
    const seen: GuideState[] = [];
    screen.subscribe((s) => seen.push(s));
    const loading = screen.load();
    await new Promise((r) => setTimeout(r, 0));
    screen.destroy();
    const count = seen.length;
    epg.resolve({ programmes: guideOf([channel(1, 'a')]) });
    await loading;
    expect(seen).toHaveLength(count);
    expect(f.counts.destroyed).toBe(1);
  });
});

describe('what the page reports to a drawn guide', () => {
  it.each<[string, (f: Fake, s: GuideScreen) => void, string[] | string]>([
    ['a category with channels', (f, s) => ((f.picked.active = 'Sport'), s.categoryChanged()), ['Gamma']],
    ['a category without guide', (f, s) => ((f.picked.active = 'Kids'), s.categoryChanged()), 'epg.noCategoryEpg'],
    ['favourites, none with a guide', (f, s) => ((f.picked.active = FAV), s.categoryChanged()), 'epg.noFavoritesEpg'],
    ['recents, none with a guide', (f, s) => ((f.picked.active = REC), s.categoryChanged()), 'epg.noRecentsEpg'],
    ['recents, in the order watched', (f, s) => ((f.picked.active = REC), (f.picked.recents = [3, 1, 2]), s.categoryChanged()), ['Gamma', 'alpha', 'Beta']],
    ['hidden categories of its playlist', (f, s) => ((f.picked.active = 'News'), s.channelsFilterChanged('p1')), ['alpha', 'Beta']],
    ['hidden categories of another playlist', (f, s) => ((f.picked.active = 'News'), s.channelsFilterChanged('p2')), ['alpha', 'Beta', 'Gamma']],
    ['a new favourite while favourites show', (f, s) => ((f.picked.active = FAV), s.categoryChanged(), f.picked.favorites.add(2), s.listChanged('p1', 'live')), ['Beta']],
    ['a film favourite while favourites show', (f, s) => ((f.picked.active = FAV), (f.picked.favorites = new Set([2])), s.listChanged('p1', 'vod')), ['alpha', 'Beta', 'Gamma']],
  ])('%s', async (_name, act, expected) => {
    const f = fake();
    const { screen } = await loaded(f);
    act(f, screen);
    if (typeof expected === 'string') expect(screen.state.status).toEqual({ kind: 'text', key: expected });
    else expect(names(screen.state)).toEqual(expected);
  });

  it('a change of playlist or of its guide offset loads again; the refresh downloads anew', async () => {
    const f = fake();
    const { screen } = await loaded(f);
    screen.offsetChanged('p2');
    screen.offsetChanged('p1');
    await new Promise((r) => setTimeout(r, 0));
    screen.activeChanged();
    await new Promise((r) => setTimeout(r, 0));
    await screen.refresh();
    expect(f.counts.loads).toEqual([false, false, false, true]);
    expect(f.counts.clears).toBe(1);
  });
});

describe('the day in view', () => {
  it('steps a day at a time, draws again, and comes back to now', async () => {
    const { screen } = await loaded(fake());
    const start = screen.state.windowStart;
    const draws = screen.state.draws;
    screen.shiftDay(-1);
    expect(screen.state.windowStart).toBe(start - 24 * H);
    expect(screen.state.draws).toBe(draws + 1);
    screen.goToNow();
    expect(screen.state.windowStart).toBe(start);
  });

  it('moves without a grid, drawing nothing', async () => {
    const { screen } = await loaded(fake({ loadCreds: async () => null }));
    screen.shiftDay(1);
    expect(screen.state.status.kind).toBe('text');
    expect(screen.state.draws).toBe(0);
  });

  it('a minute moves the time the cells are drawn against, only on a grid', async () => {
    let now = NOW;
    const { screen } = await loaded(fake({ now: () => now }));
    now += 60_000;
    screen.minute();
    expect(screen.state.now).toBe(now);
    const idle = new GuideScreen(fake({ now: () => now }).deps);
    now += 60_000;
    idle.minute();
    expect(idle.state.now).toBe(now - 60_000);
  });
});
