/**
 * Today's sports fixtures from the operator: fetched and cached per operator day, the
 * viewer's followed teams, the hide-scores choice, match reminders as scheduled
 * notifications, and which match is worth showing next. Never fetched on a kids profile.
 */
import { readKey, writeKey } from '../base/index';
import { t } from '../i18n/index';
import { logger } from '../shell/index';
import { trackEvent } from './events';
import { activeProfileIsKids } from './kids';
import { panelApi } from './panel';
import { loadNotificationPlugin, type NotificationPlugin } from '../desktop/index';

export interface Team {
  id: string | number;
  name: string;
  logo?: string;
}

export interface Match {
  id: string | number;
  status: 'live' | 'upcoming' | 'finished' | string;
  kickoff: number;
  home: Team;
  away: Team;
  score?: { home: number; away: number };
  league: { name: string };
  channels: Array<{ streamId: string | number; name: string }>;
}

export const MATCHES_KEY = 'nk_matches';
export const FOLLOWED_KEY = 'nk_followed_teams';
export const HIDE_SCORES_KEY = 'nk_hide_scores';
export const REMINDERS_KEY = 'nk_match_reminders';
export const MATCHES_CHANGED_EVENT = 'nk:matches-changed';
export const MATCH_REMINDER_SET_EVENT = 'nk:match-reminder-set';
export const OPERATOR_ZONE = 'Africa/Cairo';

const FAST_MS = 120_000;
const SLOW_MS = 900_000;
const SOON_S = 1_800;
const WATCHABLE_AHEAD_S = 3_600;
const REMINDER_KEEP_S = 21_600;
const REMIND_BEFORE_S = 900;
const REMIND_FLOOR_MS = 5_000;

function readJson<T>(key: string, fallback: T): T {
  try {
    const raw = readKey(key);
    return raw === null ? fallback : ((JSON.parse(raw) as T) ?? fallback);
  } catch {
    return fallback;
  }
}

function writeJson(key: string, value: unknown): void {
  // Without storage the choice lives for this page only.
  writeKey(key, JSON.stringify(value));
}

const changed = () => document.dispatchEvent(new CustomEvent(MATCHES_CHANGED_EVENT));

export function operatorDate(now: Date = new Date()): string {
  return new Intl.DateTimeFormat('en-CA', { timeZone: OPERATOR_ZONE, year: 'numeric', month: '2-digit', day: '2-digit' }).format(now);
}

export function cachedMatches(): Match[] | null {
  if (activeProfileIsKids()) return null;
  const stored = readJson<{ date?: string; matches?: unknown } | null>(MATCHES_KEY, null);
  if (!stored || stored.date !== operatorDate() || !Array.isArray(stored.matches)) return null;
  return stored.matches as Match[];
}

export function matchesRefreshInterval(matches: Match[] | null | undefined, now: number = Date.now()): number {
  const nowS = now / 1000;
  const busy = (matches ?? []).some((m) => m.status === 'live' || (m.status === 'upcoming' && m.kickoff - nowS < SOON_S));
  return busy ? FAST_MS : SLOW_MS;
}

let inflight: Promise<Match[] | null> | null = null;
let lastAttempt = 0;

export async function loadMatches(force = false): Promise<Match[] | null> {
  if (activeProfileIsKids()) return null;
  const cached = cachedMatches();
  if (!force && cached && Date.now() - lastAttempt < matchesRefreshInterval(cached)) return cached;
  if (inflight) return inflight;
  inflight = (async () => {
    const date = operatorDate();
    try {
      const answer = (await panelApi(`/matches?date=${encodeURIComponent(date)}`)) as { matches?: unknown } | null;
      lastAttempt = Date.now();
      if (!answer || !Array.isArray(answer.matches)) return cached;
      const matches = answer.matches as Match[];
      writeJson(MATCHES_KEY, { date, matches });
      if (JSON.stringify(matches) !== JSON.stringify(cached)) changed();
      return matches;
    } catch (e) {
      lastAttempt = Date.now();
      logger.warn('[nk:matches] no answer:', (e as { status?: unknown })?.status ?? e);
      return cached;
    } finally {
      inflight = null;
    }
  })();
  return inflight;
}

export function followedTeams(): Set<string> {
  const list = readJson<unknown>(FOLLOWED_KEY, []);
  return new Set(Array.isArray(list) ? list.map(String) : []);
}

export function toggleFollowedTeam(teamId: string | number): boolean {
  const set = followedTeams();
  const id = String(teamId);
  const now = !set.has(id);
  if (now) set.add(id);
  else set.delete(id);
  writeJson(FOLLOWED_KEY, [...set]);
  changed();
  return now;
}

export function scoresHidden(): boolean {
  return readJson<unknown>(HIDE_SCORES_KEY, false) === true;
}

export function setScoresHidden(value: boolean): void {
  writeJson(HIDE_SCORES_KEY, value === true);
  changed();
}

const STATUS_ORDER: Record<string, number> = { live: 0, upcoming: 1, finished: 2 };
const isFollowed = (m: Match, followed: Set<string>) => followed.has(String(m.home?.id)) || followed.has(String(m.away?.id));

export function sortMatches(matches: Match[], followed: Set<string> = new Set()): Match[] {
  return matches.slice().sort((a, b) => {
    const byStatus = (STATUS_ORDER[a.status] ?? 3) - (STATUS_ORDER[b.status] ?? 3);
    if (byStatus) return byStatus;
    const byFollow = Number(isFollowed(b, followed)) - Number(isFollowed(a, followed));
    if (byFollow) return byFollow;
    return a.kickoff - b.kickoff;
  });
}

export function nextWatchableMatch(matches: Match[], followed: Set<string> = new Set(), now: number = Date.now()): Match | null {
  const nowS = now / 1000;
  const candidates = matches.filter(
    (m) => (m.channels?.length ?? 0) > 0 && (m.status === 'live' || (m.status === 'upcoming' && m.kickoff - nowS <= WATCHABLE_AHEAD_S)),
  );
  return sortMatches(candidates, followed)[0] ?? null;
}

// ---------------------------------------------------------------- reminders

function storedReminders(): Record<string, number> {
  const raw = readJson<unknown>(REMINDERS_KEY, {});
  return raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, number>) : {};
}

export function activeMatchReminders(now: number = Date.now()): Record<string, number> {
  const nowS = now / 1000;
  return Object.fromEntries(Object.entries(storedReminders()).filter(([, kickoff]) => typeof kickoff === 'number' && nowS - kickoff < REMINDER_KEEP_S));
}

export function hasMatchReminder(matchId: string | number): boolean {
  return String(matchId) in activeMatchReminders();
}

/** A 32-bit string hash of "match:{id}", as a positive notification id. */
export function reminderNotificationId(matchId: string | number): number {
  let h = 0;
  for (const ch of `match:${matchId}`) h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
  return Math.abs(h) || 1;
}

interface AndroidIntentBridge {
  canScheduleExactAlarms?: () => boolean;
  openExactAlarmSettings?: () => boolean | void;
}
const androidIntent = () => (globalThis as { AndroidIntent?: AndroidIntentBridge }).AndroidIntent;

let pendingReminder: Match | null = null;


async function loadPlugin(): Promise<NotificationPlugin | null> {
  try {
    return await loadNotificationPlugin();
  } catch {
    return null;
  }
}

function storeReminders(next: Record<string, number>): void {
  writeJson(REMINDERS_KEY, next);
}

export async function setMatchReminder(match: Match, on: boolean): Promise<'set' | 'off' | 'denied' | 'settings'> {
  const plugin = await loadPlugin();
  if (!plugin) return 'denied';
  const id = reminderNotificationId(match.id);
  if (!on) {
    try {
      await plugin.cancel([id]);
    } catch {
      // Already gone.
    }
    const next = activeMatchReminders();
    delete next[String(match.id)];
    storeReminders(next);
    changed();
    return 'off';
  }
  let granted = false;
  try {
    granted = await plugin.isPermissionGranted();
  } catch {
    granted = false;
  }
  if (!granted) {
    let answer: string = 'denied';
    try {
      answer = await plugin.requestPermission();
    } catch {
      answer = 'denied';
    }
    if (answer !== 'granted') return 'denied';
  }
  const bridge = androidIntent();
  if (bridge?.canScheduleExactAlarms && !bridge.canScheduleExactAlarms()) {
    pendingReminder = match;
    let opened = false;
    try {
      opened = typeof bridge.openExactAlarmSettings === 'function' && bridge.openExactAlarmSettings() !== false;
    } catch {
      opened = false;
    }
    if (opened) return 'settings';
    pendingReminder = null;
  }
  const first = match.channels?.[0];
  const at = new Date(Math.max(Date.now() + REMIND_FLOOR_MS, (match.kickoff - REMIND_BEFORE_S) * 1000));
  await plugin.sendNotification({
    id,
    title: `${match.home?.name ?? ''} – ${match.away?.name ?? ''}`,
    body: first ? t('matches.reminder.bodyOn', { channel: first.name }) : t('matches.reminder.body'),
    schedule: { at, allowWhileIdle: true },
  });
  storeReminders({ ...activeMatchReminders(), [String(match.id)]: match.kickoff });
  changed();
  return 'set';
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible' || !pendingReminder) return;
    const bridge = androidIntent();
    if (bridge?.canScheduleExactAlarms && !bridge.canScheduleExactAlarms()) return;
    const match = pendingReminder;
    pendingReminder = null;
    void setMatchReminder(match, true).then((r) => {
      if (r === 'set') document.dispatchEvent(new CustomEvent(MATCH_REMINDER_SET_EVENT, { detail: match }));
    });
  });
}

export function formatKickoff(match: Match, locale?: string): string {
  try {
    return new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' }).format(new Date(match.kickoff * 1000));
  } catch {
    return '';
  }
}

export function liveTvChannelHref(streamId: string | number): string {
  return `/livetv?channel=${encodeURIComponent(String(streamId))}`;
}

export function isHandheldPlatform(): boolean {
  const p = typeof document !== 'undefined' ? document.documentElement.getAttribute('data-platform') : null;
  return p === 'android' || p === 'ios';
}

/** The watch link's usage events, sent before the page navigates. */
export function recordMatchWatch(match: Match): void {
  trackEvent('match_watch', { matchId: String(match.id) });
  if (hasMatchReminder(match.id)) trackEvent('reminder_play');
}

/** Forgets the page's load state (tests). */
export function resetMatchesForTests(): void {
  inflight = null;
  lastAttempt = 0;
  pendingReminder = null;
}
