import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  kids: false,
  api: vi.fn(async (_path: string): Promise<unknown> => ({ matches: [] })),
  sent: [] as Array<{ id?: number; title: string; body?: string; schedule?: { at: Date } }>,
  cancelled: [] as number[][],
  granted: true,
  events: [] as string[],
}));
vi.mock('./kids', () => ({ activeProfileIsKids: () => fake.kids }));
vi.mock('./panel', () => ({ panelApi: fake.api }));
vi.mock('./events', () => ({ trackEvent: (name: string) => fake.events.push(name) }));
vi.mock('../desktop/plugins/notification', () => ({
  isPermissionGranted: async () => fake.granted,
  requestPermission: async () => (fake.granted ? 'granted' : 'denied'),
  sendNotification: async (n: (typeof fake.sent)[number]) => void fake.sent.push(n),
  cancel: async (ids: number[]) => void fake.cancelled.push(ids),
}));

import {
  cachedMatches, hasMatchReminder, loadMatches, matchesRefreshInterval, nextWatchableMatch, operatorDate,
  recordMatchWatch, reminderNotificationId, resetMatchesForTests, setMatchReminder, sortMatches, type Match,
} from './matches';

const NOW = Date.UTC(2026, 5, 15, 12);
const nowS = NOW / 1000;
const team = (id: string) => ({ id, name: `Team ${id}` });
const match = (id: string, status: string, kickoffIn: number, extra: Partial<Match> = {}): Match => ({
  id, status, kickoff: nowS + kickoffIn, home: team(`${id}h`), away: team(`${id}a`), league: { name: 'L' },
  channels: [{ streamId: 7, name: 'Sport 1' }], ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
  resetMatchesForTests();
  fake.kids = false;
  fake.api.mockReset();
  fake.api.mockResolvedValue({ matches: [] });
  fake.sent = [];
  fake.cancelled = [];
  fake.granted = true;
  fake.events = [];
});
afterEach(() => vi.useRealTimers());

describe('refresh interval', () => {
  it.each([
    ['an upcoming match 20 minutes away', [match('a', 'upcoming', 1200)], 120_000],
    ['a live match', [match('a', 'live', -600)], 120_000],
    ['only finished matches', [match('a', 'finished', -9000)], 900_000],
    ['the next kick-off 40 minutes away', [match('a', 'upcoming', 2400)], 900_000],
    ['nothing', [], 900_000],
  ])('%s', (_name, list, ms) => {
    expect(matchesRefreshInterval(list, NOW)).toBe(ms);
  });
});

describe('choosing a match', () => {
  it('sorts live, upcoming, finished; followed first; then kick-off', () => {
    const list = [match('f', 'finished', -9000), match('u2', 'upcoming', 900), match('u1', 'upcoming', 600), match('uf', 'upcoming', 1800), match('l', 'live', -60)];
    expect(sortMatches(list, new Set(['ufa'])).map((m) => m.id)).toEqual(['l', 'uf', 'u1', 'u2', 'f']);
  });

  it.each([
    ['skips a live match without channels', [match('l', 'live', -60, { channels: [] }), match('u', 'upcoming', 600)], [], 'u'],
    ['skips an upcoming match more than an hour away', [match('u', 'upcoming', 3700)], [], null],
    ['prefers live over upcoming', [match('u', 'upcoming', 600), match('l', 'live', -60)], [], 'l'],
    ['prefers a followed team of the same status', [match('a', 'live', -600), match('b', 'live', -60)], ['bh'], 'b'],
  ])('%s', (_name, list, followed, id) => {
    expect(nextWatchableMatch(list, new Set(followed), NOW)?.id ?? null).toBe(id);
  });
});

describe('loadMatches', () => {
  it('asks the operator for the Cairo day, caches it, and reuses it within the interval', async () => {
    vi.setSystemTime(Date.UTC(2026, 5, 15, 22, 30)); // already the 16th in Cairo
    fake.api.mockResolvedValue({ matches: [match('a', 'finished', -9000)] });
    const heard = vi.fn();
    document.addEventListener(EVENTS.matchesChanged, heard);
    expect(await loadMatches()).toHaveLength(1);
    expect(fake.api).toHaveBeenCalledWith('/matches?date=2026-06-16');
    expect(operatorDate()).toBe('2026-06-16');
    expect(heard).toHaveBeenCalledTimes(1);
    expect(await loadMatches()).toHaveLength(1);
    expect(fake.api).toHaveBeenCalledTimes(1);
    await loadMatches(true);
    expect(heard).toHaveBeenCalledTimes(1);
    document.removeEventListener(EVENTS.matchesChanged, heard);
  });

  it('keeps the cached list when the operator fails or answers without a list', async () => {
    fake.api.mockResolvedValueOnce({ matches: [match('a', 'live', 0)] });
    await loadMatches();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.api.mockRejectedValueOnce(Object.assign(new Error('x'), { status: 503 }));
    expect((await loadMatches(true))?.[0].id).toBe('a');
    fake.api.mockResolvedValueOnce({});
    expect((await loadMatches(true))?.[0].id).toBe('a');
  });

  it('never asks on a kids profile', async () => {
    fake.kids = true;
    expect(await loadMatches(true)).toBeNull();
    expect(cachedMatches()).toBeNull();
    expect(fake.api).not.toHaveBeenCalled();
  });
});

describe('reminders', () => {
  it('schedules no earlier than 5 s from now, and cancels the same id', async () => {
    const m = match('42', 'upcoming', 600);
    expect(await setMatchReminder(m, true)).toBe('set');
    expect(fake.sent[0].schedule!.at.getTime()).toBe(NOW + 5_000);
    expect(fake.sent[0].title).toBe('Team 42h – Team 42a');
    expect(fake.sent[0].body).toBe('Kick-off in 15 minutes on Sport 1');
    expect(hasMatchReminder('42')).toBe(true);
    expect(await setMatchReminder(m, false)).toBe('off');
    expect(fake.cancelled).toEqual([[fake.sent[0].id]]);
    expect(hasMatchReminder('42')).toBe(false);
  });

  it('reminds 15 minutes ahead of a later kick-off', async () => {
    await setMatchReminder(match('x', 'upcoming', 7200, { channels: [] }), true);
    expect(fake.sent[0].schedule!.at.getTime()).toBe(NOW + (7200 - 900) * 1000);
    expect(fake.sent[0].body).toBe('Kick-off in 15 minutes');
  });

  it('answers denied and stores nothing without permission', async () => {
    fake.granted = false;
    expect(await setMatchReminder(match('a', 'upcoming', 600), true)).toBe('denied');
    expect(localStorage.getItem('nk_match_reminders')).toBeNull();
  });

  it('hashes ids the 32-bit way, never 0', () => {
    let h = 0;
    for (const c of 'match:42') h = (h * 31 + c.charCodeAt(0)) | 0;
    expect(reminderNotificationId(42)).toBe(Math.abs(h));
    expect(reminderNotificationId('42')).toBe(reminderNotificationId(42));
  });

  it('counts a watch, and a reminder play when one is set', async () => {
    const m = match('9', 'upcoming', 600);
    recordMatchWatch(m);
    await setMatchReminder(m, true);
    recordMatchWatch(m);
    expect(fake.events).toEqual(['match_watch', 'match_watch', 'reminder_play']);
  });
});
