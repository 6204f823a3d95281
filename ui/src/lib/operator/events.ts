/**
 * Anonymous usage counts: each event is queued in local storage and sent to the operator in
 * batches, at most once every five minutes, only while the window is visible and nothing
 * plays. Nothing is recorded on a kids profile or when the viewer switched the feature off.
 * Props keep only numbers and short plain tokens, so no name or title text leaves the device.
 */
import { readKey, writeKey } from '../base/index';
import { logger } from '../shell/index';
import { deviceId } from '../base/index';
import { activeProfileIsKids } from './kids';
import { PanelError, panelApi } from './panel';

export const EVENTS_KEY = 'nk_events';
export const EVENTS_OFF_KEY = 'nk_events_off';
export const EVENTS_SENT_KEY = 'nk_events_sent';
export const QUEUE_LIMIT = 300;
export const BATCH_SIZE = 50;
export const FLUSH_SPACING_MS = 300_000;
export const FLUSH_FLOOR_MS = 10_000;

export type UsageEventName =
  | 'request_sent'
  | 'tonight_tap'
  | 'match_watch'
  | 'reminder_set'
  | 'reminder_play'
  | 'row_open'
  | 'new_episode_tap'
  | 'mood_open'
  | 'reel_full_play'
  | 'search_request'
  | 'search_play'
  | 'download_start'
  | 'play_start'
  | 'play_complete'
  | 'still_watching_stop';

export interface UsageEvent {
  name: string;
  at: number;
  props?: Record<string, string | number>;
}

const TOKEN = /^[A-Za-z0-9_:.-]{1,40}$/;

export function filterProps(props: Record<string, unknown> | null | undefined): Record<string, string | number> | undefined {
  if (!props) return undefined;
  const out: Record<string, string | number> = {};
  for (const [k, v] of Object.entries(props)) {
    if ((typeof v === 'number' && Number.isFinite(v)) || (typeof v === 'string' && TOKEN.test(v))) out[k] = v;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function readQueue(): UsageEvent[] {
  try {
    const parsed = JSON.parse(readKey(EVENTS_KEY) || '[]') as unknown;
    return Array.isArray(parsed) ? (parsed as UsageEvent[]) : [];
  } catch {
    return [];
  }
}

function writeQueue(queue: UsageEvent[]): void {
  // A lost record is better than a failing caller.
  writeKey(EVENTS_KEY, JSON.stringify(queue.slice(-QUEUE_LIMIT)));
}

export function eventsEnabled(): boolean {
  try {
    return localStorage.getItem(EVENTS_OFF_KEY) !== '1';
  } catch {
    return false;
  }
}

export function setEventsEnabled(on: boolean): void {
  try {
    if (on) localStorage.removeItem(EVENTS_OFF_KEY);
    else {
      localStorage.setItem(EVENTS_OFF_KEY, '1');
      localStorage.removeItem(EVENTS_KEY);
    }
  } catch {
    // Storage refused; nothing else to do.
  }
}

let timer: ReturnType<typeof setTimeout> | null = null;
let flushing = false;

function lastAttempt(): number {
  return Number(readKey(EVENTS_SENT_KEY)) || 0;
}

function schedule(): void {
  if (timer !== null) return;
  const wait = Math.max(FLUSH_FLOOR_MS, lastAttempt() + FLUSH_SPACING_MS - Date.now());
  timer = setTimeout(() => {
    timer = null;
    void flushEvents();
  }, wait);
}

export function trackEvent(name: UsageEventName | string, props?: Record<string, unknown>): void {
  try {
    if (!eventsEnabled() || activeProfileIsKids()) return;
    const event: UsageEvent = { name, at: Math.floor(Date.now() / 1000) };
    const kept = filterProps(props);
    if (kept) event.props = kept;
    const queue = readQueue();
    queue.push(event);
    writeQueue(queue);
    schedule();
  } catch {
    // Counting never disturbs the caller.
  }
}

function somethingPlays(): boolean {
  for (const v of document.querySelectorAll('video')) if (!v.paused && !v.ended) return true;
  return false;
}

export async function flushEvents(): Promise<void> {
  if (flushing) return;
  const queue = readQueue();
  if (queue.length === 0 || !eventsEnabled()) return;
  if (document.visibilityState !== 'visible' || somethingPlays()) return schedule();
  flushing = true;
  const batch = queue.slice(0, BATCH_SIZE);
  let drop = false;
  try {
    await panelApi('/events', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ deviceId: deviceId(), events: batch }),
    });
    drop = true;
  } catch (e) {
    drop = e instanceof PanelError && e.status === 400;
    logger.info('[nk:events] flush failed:', e instanceof Error ? e.message : String(e));
  } finally {
    flushing = false;
  }
  // Events recorded meanwhile (here or in another page) stay behind the sent batch.
  if (drop) writeQueue(readQueue().slice(batch.length));
  // Unkept, the next schedule waits only the floor.
  writeKey(EVENTS_SENT_KEY, String(Date.now()));
  if (readQueue().length > 0) schedule();
}

/** Forgets the page's timer (tests). */
export function resetEventsForTests(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  flushing = false;
}
