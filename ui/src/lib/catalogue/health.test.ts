import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  answer: null as Record<string, unknown> | null,
  records: new Map<string, { data: unknown; fetchedAt: number }>(),
  stats: { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 },
  epg: null as { programmes: Map<string, unknown[]>; fetchedAt: number } | null,
  active: null as { _id: string } | null,
  ensureUserInfo: vi.fn(async (): Promise<unknown> => null),
  removeEntry: vi.fn(async () => {}),
  toasts: [] as string[],
}));

vi.mock('../shell/toasts', () => ({ toastError: (title: string) => fake.toasts.push(title) }));
vi.mock('../shell/dialogs', () => ({ confirmDialog: async () => true }));

vi.mock('./account', () => {
  const info = () => (fake.answer?.user_info ?? null) as Record<string, unknown> | null;
  return {
    ensureUserInfo: fake.ensureUserInfo,
    getCachedUserInfoSync: () => fake.answer,
    getMaxConnectionsSync: () => Number(info()?.max_connections ?? 0) || 0,
    getActiveConnectionsSync: () => Number(info()?.active_cons ?? 0) || 0,
    getExpirationMsSync: () => (info()?.exp_date ? Number(info()!.exp_date) * 1000 : null),
  };
});
vi.mock('./cache', () => ({
  getCached: (_id: string, kind: string) => {
    const r = fake.records.get(kind);
    return r ? { ...r, age: 0, stale: false } : null;
  },
  getNewestCacheTime: () => null,
}));
vi.mock('../net/fetch', () => ({ getProviderStats: () => ({ ...fake.stats }) }));
vi.mock('./above', async (original) => ({
  ...(await original<typeof import('./above')>()),
  getEpgData: () => fake.epg,
}));
vi.mock('./playlists', () => ({
  getActiveEntry: async () => fake.active,
  loadCreds: async () => ({ host: 'http://127.0.0.1', port: '', user: 'u', pass: 'p' }),
  removeEntry: fake.removeEntry,
  selectEntry: vi.fn(),
  xtreamCandidatesFor: () => [],
}));

import { healthRows, playlistHealthSnapshot, typeBadge } from './health';

const NOW = Date.UTC(2026, 5, 15, 12);
const DAY = 86_400_000;
const HOUR = 3_600_000;

function rowOf(label: string) {
  return healthRows(playlistHealthSnapshot('p1', NOW), NOW).find((r) => r.labelKey === `settings.health.${label}`);
}

beforeEach(() => {
  fake.answer = null;
  fake.records.clear();
  fake.stats = { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 };
  fake.epg = null;
  fake.active = null;
  fake.ensureUserInfo.mockReset().mockResolvedValue(null);
  fake.removeEntry.mockReset().mockResolvedValue(undefined);
  fake.toasts.length = 0;
});

describe('account state', () => {
  it.each([
    ['no answer', null, 'Unknown', 'neutral'],
    ['Active', { status: 'Active' }, 'Active', 'good'],
    ['Disabled', { status: 'Disabled' }, 'Inactive', 'warn'],
    ['no status', {}, 'Unknown', 'neutral'],
    ['active but past its expiry', { status: 'Active', exp_date: String((NOW - HOUR) / 1000) }, 'Expired', 'bad'],
  ])('%s', (_name, info, value, tone) => {
    fake.answer = info ? { user_info: info } : null;
    expect(rowOf('account')).toMatchObject({ value, tone });
  });
});

describe('connections', () => {
  it.each([
    ['2 of 2', { active_cons: '2', max_connections: '2' }, '2 / 2', 'warn'],
    ['1 of 2', { active_cons: 1, max_connections: 2 }, '1 / 2', 'good'],
    ['0 of 2 counts as known', { active_cons: '0', max_connections: '2' }, '0 / 2', 'good'],
    ['no active_cons', { max_connections: '2' }, '-', 'neutral'],
    ['no maximum', { active_cons: '1', max_connections: '0' }, '-', 'neutral'],
  ])('%s', (_name, info, value, tone) => {
    fake.answer = { user_info: { status: 'Active', ...info } };
    expect(rowOf('connections')).toMatchObject({ value, tone });
  });
});

describe('expiry', () => {
  it.each([
    ['5 days ahead', NOW + 5 * DAY, 'warn', /5 days left/],
    ['7 days ahead', NOW + 7 * DAY, 'warn', /7 days left/],
    ['30 days ahead', NOW + 30 * DAY, 'good', /30 days left/],
    ['later today', NOW + HOUR, 'warn', /0 days left/],
    ['yesterday', NOW - DAY, 'bad', /^Expired on /],
  ])('%s', (_name, expMs, tone, text) => {
    fake.answer = { user_info: { status: 'Active', exp_date: String(expMs / 1000) } };
    const row = rowOf('expiry')!;
    expect(row.tone).toBe(tone);
    expect(row.value).toMatch(text);
  });

  it('reads "-" without an expiry', () => {
    fake.answer = { user_info: { status: 'Active' } };
    expect(rowOf('expiry')).toMatchObject({ value: '-', tone: 'neutral' });
  });
});

describe('catalogue and guide', () => {
  it('counts rows, falls back to the m3u record for live and leaves the rest unloaded', () => {
    fake.records.set('m3u', { data: [1, 2, 3], fetchedAt: NOW - 2 * HOUR });
    fake.records.set('vod', { data: new Array(1500).fill(0), fetchedAt: NOW - 60_000 });
    fake.epg = { programmes: new Map([['a', [1]], ['b', []], ['c', [1, 2]]]), fetchedAt: NOW - HOUR };
    const live = rowOf('live')!;
    expect(live.tone).toBe('good');
    expect(live.value).toMatch(/^3 · /);
    expect(rowOf('vod')!.value).toMatch(/^1,500 · /);
    expect(rowOf('series')).toMatchObject({ value: '-', tone: 'neutral' });
    expect(rowOf('epg')!.value).toMatch(/^2 · /);
  });
});

describe('provider counters', () => {
  it.each([
    ['before any request', { successes: 0, failures: 0 }, '-', 'neutral', false],
    ['failing since its last success', { successes: 3, failures: 1, lastSuccessAt: NOW - HOUR, lastFailureAt: NOW - 60_000, lastError: 'GET http://h/player_api.php?username=bob&password=hunter2 failed' }, /^3 OK, 1 failed · last success/, 'warn', true],
    ['recovered after a failure', { successes: 3, failures: 1, lastSuccessAt: NOW - 60_000, lastFailureAt: NOW - HOUR, lastError: 'x' }, /^3 OK, 1 failed/, 'good', true],
    ['only failures', { successes: 0, failures: 0 + 2, lastFailureAt: NOW - 60_000, lastError: '' }, /^0 OK, 2 failed · last success -$/, 'warn', false],
  ])('%s', (_name, stats, value, tone, hasError) => {
    fake.stats = { ...fake.stats, ...stats };
    const row = rowOf('provider')!;
    expect(row.tone).toBe(tone);
    if (typeof value === 'string') expect(row.value).toBe(value);
    else expect(row.value).toMatch(value);
    expect(!!rowOf('lastError')).toBe(hasError);
  });

  it('masks the credentials of the last error', () => {
    fake.stats = { ...fake.stats, successes: 1, failures: 1, lastSuccessAt: 1, lastFailureAt: 2, lastError: 'GET http://h/player_api.php?username=bob&password=hunter2 failed' };
    const row = rowOf('lastError')!;
    expect(row.tone).toBe('bad');
    expect(row.value).not.toContain('hunter2');
  });
});

describe('badges', () => {
  it.each([
    ['xtream', 'NK'],
    ['local-m3u', 'FILE'],
    ['custom', 'CUST'],
    ['m3u', 'M3U'],
  ])('badge of %s', (type, badge) => {
    expect(typeBadge(type)).toBe(badge);
  });
});
