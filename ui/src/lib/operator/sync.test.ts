import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPrefsStore, normalizePlaylistPrefs } from './prefs';
import { applyOperatorProfiles, setActiveProfileId, setProfilesRemote, type OperatorRequest } from './profiles';
import { createProfileSync, mergeProgress, progressItems, type SyncDeps } from './sync';
import { logger } from '../shell/index';

type Call = [string, string, unknown];
let now = 1_700_000_000_000;

function setup(handler: (m: string, path: string, body: unknown) => unknown, over: Partial<SyncDeps> = {}) {
  const calls: Call[] = [];
  const request: OperatorRequest = async (m, path, o) => {
    calls.push([m, path, o?.body]);
    return handler(m, path, o?.body);
  };
  const prefs = createPrefsStore({ openStore: async () => null, now: () => now, retentionDays: () => 0, doc: document, win: window });
  const sync = createProfileSync({
    request,
    tempPins: { get: async () => null, set: async () => {}, delete: async () => {} },
    isPanelEntry: async () => true,
    activePlaylistId: async () => 'pl',
    prefs,
    reload: vi.fn(),
    now: () => now,
    ...over,
  });
  return { calls, prefs, sync };
}

/** Local mode with the default profile active and the named ones beside it. */
async function localProfiles(...names: { name: string; pin?: string }[]) {
  setProfilesRemote(false);
  localStorage.removeItem('nk_profiles');
  setActiveProfileId('main');
  const { createProfile } = await import('./profiles');
  for (const p of names) await createProfile(p);
}

const conflict = (updatedAt: string) => Object.assign(new Error('conflict'), { code: 'STATE_CONFLICT', status: 409, body: { current: { updatedAt } } });

beforeEach(() => {
  localStorage.clear();
  now = 1_700_000_000_000;
  vi.useFakeTimers();
  setProfilesRemote(true);
  applyOperatorProfiles([{ id: 'p1', name: 'A', avatarId: 'avatar-01', isKids: false, hasPin: false }]);
  setActiveProfileId('p1');
});
afterEach(() => vi.useRealTimers());

const puts = (calls: Call[]) => calls.filter(([m]) => m === 'PUT');
const baseRouting = (m: string, path: string) => {
  if (m === 'GET' && path === '/profiles') return [{ id: 'p1', name: 'A', avatarId: 'avatar-01', isKids: false, hasPin: false }];
  if (m === 'GET' && path.endsWith('/state')) return { state: null, updatedAt: 't0' };
  if (m === 'GET' && path.includes('/progress')) return { items: [], serverTime: 's1' };
  return { updatedAt: 't1' };
};

describe('state', () => {
  it('one PUT about 2.9 s after a toggle, not postponed by more toggles', async () => {
    const { calls, prefs, sync } = setup(baseRouting);
    await prefs.prefsReady();
    await sync.initProfileSync();
    prefs.toggleFavorite('pl', 'live', 1);
    await vi.advanceTimersByTimeAsync(1000);
    prefs.toggleFavorite('pl', 'live', 2);
    await vi.advanceTimersByTimeAsync(1800);
    expect(puts(calls)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(puts(calls)).toHaveLength(1);
    expect(puts(calls)[0][2]).toMatchObject({ baseUpdatedAt: 't0', state: { prefs: { favLive: [1, 2] } } });
    expect(localStorage.getItem('nk_profile_synced__p1')).toBe('t1');
  });

  it.each([
    ['one conflict is answered by one re-PUT on the operator base', 1, 2, 't9'],
    ['a second conflict is only logged', 2, 2, 't0'],
  ])('%s', async (_n, conflicts, putCount, marker) => {
    // Through the interface logger, the only road to the log file.
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    let left = conflicts;
    const { calls, prefs, sync } = setup((m, path) => {
      if (m === 'PUT') {
        if (left-- > 0) throw conflict('t8');
        return { updatedAt: 't9' };
      }
      return baseRouting(m, path);
    });
    await prefs.prefsReady();
    await sync.initProfileSync();
    localStorage.setItem('nk_profile_synced__p1', 't0');
    prefs.toggleFavorite('pl', 'vod', 5);
    await vi.advanceTimersByTimeAsync(3000);
    expect(puts(calls)).toHaveLength(putCount);
    expect((puts(calls)[1][2] as { baseUpdatedAt: string }).baseUpdatedAt).toBe('t8');
    expect(localStorage.getItem('nk_profile_synced__p1')).toBe(marker);
    expect(warn.mock.calls.some((c) => c[0] === '[nk:profiles] state upload failed:')).toBe(conflicts > 1);
  });
});

describe('failures', () => {
  // Only the interface logger reaches the log file; console alone never does.
  it.each([
    ['the state pull', (m: string, path: string) => m === 'GET' && path.endsWith('/state'), '[nk:profiles] sync unavailable:'],
    ['the profile list', (m: string, path: string) => m === 'GET' && path === '/profiles', '[nk:profiles] profile list refresh failed:'],
    ['the progress pull', (m: string, path: string) => m === 'GET' && path.includes('/progress'), '[nk:profiles] progress pull failed:'],
  ])('of %s are logged through the interface logger', async (_n, fails, text) => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const direct = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const { prefs, sync } = setup((m, path) => {
        if (fails(m, path)) throw Object.assign(new Error('unreachable'), { code: 'NETWORK' });
        return baseRouting(m, path);
      });
      await prefs.prefsReady();
      await sync.initProfileSync();
      await vi.advanceTimersByTimeAsync(0);
      expect(warn.mock.calls.map((c) => c[0])).toContain(text);
      expect(direct).not.toHaveBeenCalled();
    } finally {
      warn.mockRestore();
      direct.mockRestore();
    }
  });
});

describe("the page's first pull", () => {
  // The operator's copy arrives while (or after) the user changed something on the page.
  it.each([
    // [case, ms from the change to the answer (null: no change), favourites after, favourites put]
    ['a favourite given before the pull answered is kept and goes up', 1000, [1], [1]],
    ['a favourite given as the pull answered, not yet saved, is kept and goes up', 50, [1], [1]],
    ['without a change meanwhile the operator copy is taken', null, [9], null],
  ])('%s', async (_n, changeAhead, favLive, putFav) => {
    // The prefs' cookie copy outlives the other suites' local storage.
    for (const c of document.cookie.split(';')) document.cookie = `${c.split('=')[0].trim()}=; max-age=0; path=/`;
    let answer!: (v: unknown) => void;
    const { calls, prefs, sync } = setup((m, path) => {
      if (m === 'GET' && path.endsWith('/state')) return new Promise((r) => (answer = r));
      return baseRouting(m, path);
    });
    await prefs.prefsReady();
    const init = sync.initProfileSync();
    await vi.advanceTimersByTimeAsync(0);
    if (changeAhead !== null) {
      prefs.toggleFavorite('pl', 'live', 1);
      await vi.advanceTimersByTimeAsync(changeAhead);
    }
    answer({ state: { prefs: { favLive: [9] } }, updatedAt: 't5' });
    await init;
    await vi.advanceTimersByTimeAsync(3000);
    expect([...prefs.favoriteIds('pl', 'live')]).toEqual(favLive);
    const put = puts(calls).at(-1)?.[2] as { state: { prefs: { favLive: number[] } } } | undefined;
    expect(put ? put.state.prefs.favLive : null).toEqual(putFav);
  });
});

describe('progress', () => {
  it('a progress write alone goes up after 2 s with pushProgressSoon in batches 50/50/20; the state waits for the flush', async () => {
    const { calls, prefs, sync } = setup(baseRouting);
    await prefs.prefsReady();
    await sync.initProfileSync();
    for (let i = 0; i < 120; i++) {
      now += 1;
      prefs.setProgress('pl', i % 2 ? 'episode' : 'vod', String(i), 10, 100, i % 2 ? { seriesId: '9' } : undefined);
    }
    await vi.advanceTimersByTimeAsync(400);
    sync.pushProgressSoon();
    await vi.advanceTimersByTimeAsync(2000);
    const patches = calls.filter(([m]) => m === 'PATCH').map(([, , b]) => (b as { items: unknown[] }).items.length);
    expect(patches).toEqual([50, 50, 20]);
    expect(puts(calls)).toHaveLength(0);
    await sync.flushProfileSync();
    expect(puts(calls)).toHaveLength(1);
  });

  it('a 405 stops progress for the page and the state carries it instead', async () => {
    const { calls, prefs, sync } = setup((m, path) => {
      if (path.includes('/progress')) throw Object.assign(new Error('no'), { status: 405 });
      return baseRouting(m, path);
    });
    await prefs.prefsReady();
    await sync.initProfileSync();
    prefs.setProgress('pl', 'vod', '1', 10, 100);
    await vi.advanceTimersByTimeAsync(400);
    sync.pushProgressSoon();
    await vi.advanceTimersByTimeAsync(62_000);
    expect(calls.filter(([m]) => m === 'PATCH')).toHaveLength(0);
    expect(puts(calls)).toHaveLength(1);
  });

  it('the first pull on a new device adds nothing unknown; a later pull with since adds it', () => {
    const p = normalizePlaylistPrefs({ progVod: { '1': { position: 5, duration: 100, updatedAt: 1000, completed: false } } });
    const items = [
      { kind: 'movie', id: 1, position: 50, duration: 100, completed: false, updatedAt: new Date(2000).toISOString() },
      { kind: 'movie', id: 2, position: 7, duration: null, completed: false, updatedAt: new Date(2000).toISOString() },
      { kind: 'movie', id: 3, position: 7, duration: null, completed: false, updatedAt: 'garbage' },
    ];
    expect(mergeProgress(p, items, true)).toBe(true);
    expect(Object.keys(p.progVod)).toEqual(['1']);
    expect(p.progVod['1'].position).toBe(50);
    expect(mergeProgress(p, items, false)).toBe(true);
    expect(Object.keys(p.progVod).sort()).toEqual(['1', '2']);
    expect(mergeProgress(p, items.slice(0, 1), false)).toBe(false);
  });

  it('wire items: digits become numbers, seconds are rounded, unknown duration is null', () => {
    const p = normalizePlaylistPrefs({
      progEpisode: { '77': { position: 10.6, duration: 0, updatedAt: 5, completed: false, seriesId: '9' } },
      progVod: { abc: { position: 1, duration: 99.4, updatedAt: 1, completed: true } },
    });
    expect(progressItems(p, 0).items).toEqual([
      { kind: 'movie', id: 'abc', position: 1, duration: 99, completed: true, updatedAt: new Date(1).toISOString() },
      { kind: 'episode', id: 77, seriesId: 9, position: 11, duration: null, completed: false, updatedAt: new Date(5).toISOString() },
    ]);
    expect(progressItems(p, 1).latest).toBe(5);
  });
});

describe('profiles', () => {
  it('a list without the active profile makes the first active and reloads', async () => {
    const handler = (m: string, path: string) =>
      m === 'GET' && path === '/profiles' ? [{ id: 'q', name: 'Q', avatarId: 'avatar-02', isKids: false, hasPin: false }] : baseRouting(m, path);
    const s = setup(handler);
    await s.sync.initProfileSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(localStorage.getItem('nk_active_profile')).toBe('q');
  });

  it('moves local profiles to an operator without any, with a temporary PIN kept out of local storage', async () => {
    await localProfiles({ name: 'Dad', pin: '1234' });
    const created: unknown[] = [];
    let n = 0;
    const temps = new Map<string, string>();
    const { calls, sync } = setup(
      (m, path, body) => {
        if (m === 'GET' && path === '/profiles') return created;
        if (m === 'POST') {
          const b = body as Record<string, unknown>;
          const p = { id: `r${++n}`, name: b.name, avatarId: b.avatarId, isKids: b.isKids, hasPin: !!b.pin };
          created.push(p);
          return p;
        }
        return { updatedAt: 'u1' };
      },
      { tempPins: { get: async (id) => temps.get(id) ?? null, set: async (id, p) => void temps.set(id, p), delete: async () => {} } },
    );
    await sync.initProfileSync();
    expect(calls.filter(([m]) => m === 'POST')).toHaveLength(2);
    expect(localStorage.getItem('nk_profiles_mode')).toBe('remote');
    expect(localStorage.getItem('nk_active_profile')).toBe('r1');
    expect(temps.get('r2')).toMatch(/^\d{4}$/);
    expect(JSON.stringify({ ...localStorage })).not.toContain(`"${temps.get('r2')}"`);
    expect(JSON.parse(localStorage.getItem('nk_profile_pins')!)).toHaveProperty('r2');
    expect(localStorage.getItem('nk_profile_synced__r2')).toBe('u1');
  });
  // A page left in the middle of the move to the operator's profiles: the next page finishes
  // it instead of taking the operator's list, which holds only what the first page made.
  it.each([
    ['before the first profile’s state went up', false],
    ['after it went up, before its answer came', true],
  ])('a move cut off %s is finished by the next page', async (_when, stateWentUp) => {
    await localProfiles({ name: 'Dad' });
    localStorage.setItem('nk_video_quality', '720');
    const created: { id: string; name: unknown }[] = [];
    const states = new Set<string>();
    const posts: unknown[] = [];
    const page = (cutAtFirstPut: boolean) =>
      setup((m, path, body) => {
        if (m === 'GET' && path === '/profiles') return created.map((p) => ({ ...p, avatarId: 'avatar-01', isKids: false, hasPin: false }));
        if (m === 'POST') {
          posts.push((body as { name: unknown }).name);
          const p = { id: `r${created.length + 1}`, name: (body as { name: unknown }).name };
          created.push(p);
          return p;
        }
        if (m === 'PUT') {
          const id = path.split('/')[2];
          if (cutAtFirstPut) {
            if (stateWentUp) states.add(id);
            throw new Error('the page was left');
          }
          if (states.has(id)) throw Object.assign(new Error('conflict'), { code: 'STATE_CONFLICT', status: 409 });
          states.add(id);
          return { updatedAt: `u-${id}` };
        }
        return null;
      }).sync;
    await page(true).initProfileSync();
    expect(localStorage.getItem('nk_profiles_mode')).not.toBe('remote');
    await page(false).initProfileSync();
    // Every local profile was made once, the formerly active one is active, its data with it.
    expect(posts.sort()).toEqual(['Dad', 'Main'].sort());
    expect(localStorage.getItem('nk_profiles_mode')).toBe('remote');
    expect(localStorage.getItem('nk_active_profile')).toBe('r1');
    expect(localStorage.getItem('nk_video_quality__p_r1')).toBe('720');
    expect(states).toEqual(new Set(['r1', 'r2']));
    expect(localStorage.getItem('nk_profiles_move')).toBeNull();
  });
  it('a favourite given while the move runs follows the profile and goes up', async () => {
    for (const c of document.cookie.split(';')) document.cookie = `${c.split('=')[0].trim()}=; max-age=0; path=/`;
    await localProfiles();
    const created: { id: string; name: unknown }[] = [];
    let answerPut!: (v: unknown) => void;
    let putCount = 0;
    const { calls, prefs, sync } = setup((m, path, body) => {
      if (m === 'GET' && path === '/profiles') return created.map((p) => ({ ...p, avatarId: 'avatar-01', isKids: false, hasPin: false }));
      if (m === 'POST') {
        const p = { id: `r${created.length + 1}`, name: (body as { name: unknown }).name };
        created.push(p);
        return p;
      }
      // The first upload is answered late; the user stars a channel meanwhile.
      if (m === 'PUT' && ++putCount === 1) return new Promise((r) => (answerPut = r));
      return { updatedAt: 'u2' };
    });
    await prefs.prefsReady();
    const move = sync.initProfileSync();
    await vi.advanceTimersByTimeAsync(0);
    prefs.toggleFavorite('pl', 'live', 7);
    answerPut({ updatedAt: 'u1' });
    await vi.advanceTimersByTimeAsync(0);
    await move;
    expect(localStorage.getItem('nk_active_profile')).toBe('r1');
    expect(JSON.parse(localStorage.getItem('nk_prefs__p_r1')!).pl.favLive).toEqual([7]);
    const last = puts(calls).at(-1)!;
    expect(last[1]).toBe('/profiles/r1/state');
    expect((last[2] as { state: { prefs: { favLive: number[] } }; baseUpdatedAt: unknown }).state.prefs.favLive).toEqual([7]);
    expect((last[2] as { baseUpdatedAt: unknown }).baseUpdatedAt).toBe('u1');
    expect(localStorage.getItem('nk_profile_synced__r1')).toBe('u2');
  });
});
