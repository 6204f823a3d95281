/**
 * The arithmetic of playing a channel's archive as one timeline: how close to now the
 * archive can be addressed, where a seek lands, whether a resume after a pause can simply
 * go on, and what happens when an archive segment ends. Pure functions over milliseconds;
 * the controller in catchup.ts acts on their answers.
 */
import type { CatchupProfile } from '../guide/index';

export const MINUTE_MS = 60_000;
export const DAY_MS = 86_400_000;
/** The archive's oldest minute is often already gone by the time the request arrives. */
export const OLD_END_MARGIN_MS = 60_000;
export const PROGRAMME_END_TOLERANCE_MS = 10_000;
export const SAME_END_TOLERANCE_MS = 1_500;
export const INTERCEPTOR_QUIET_MS = 1_500;
export const LIVE_EDGE_TOLERANCE_MS = 2_000;
export const PROBE_LIMIT_MS = 5_000;
export const SEEK_DEBOUNCE_MS = 800;
export const SEEK_STEP_MS = 10_000;
export const CHIP_FROM_BEHIND_MS = 15_000;
export const CHIP_VISIBLE_MS = 3_000;
export const CHIP_REFRESH_MS = 1_000;
export const SEEK_REMOUNTS = 3;
export const AUTO_CONTINUATIONS = 2;
export const SHORT_SEGMENT_STRIKES = 3;
const NATIVE_RESUME_MS = 10_000;
const LIVE_RELEASE_MS = 60_000;
const HEALTHY_SEGMENT_S = 30;
const TINY_SEGMENT_S = 5;

type Profile = CatchupProfile | null | undefined;

/** How far behind now the archive can be addressed. */
export function liveEdgeLag(profile: Profile): number {
  if (!profile) return 45_000;
  if (profile.terminates) return profile.granularitySeconds === 60 ? 115_000 : 55_000;
  return 10_000;
}

export type ArchiveClamp = { kind: 'live' } | { kind: 'shifted'; target: number };

export function clampToArchive(target: number, now: number, windowMs: number, profile: Profile): ArchiveClamp {
  const newest = now - liveEdgeLag(profile);
  const oldest = now - windowMs + OLD_END_MARGIN_MS;
  if (newest <= oldest) return { kind: 'live' };
  return { kind: 'shifted', target: Math.min(newest, Math.max(oldest, target)) };
}

/** The start to mount (whole minute or second) and the seek inside it, in seconds. */
export function alignStart(ms: number, unit: 'minute' | 'second'): { mountedStart: number; seekSeconds: number } {
  const step = unit === 'minute' ? MINUTE_MS : 1_000;
  const mountedStart = Math.floor(ms / step) * step;
  return { mountedStart, seekSeconds: (ms - mountedStart) / 1_000 };
}

/** A minute-addressed archive has nothing of the unfinished minute: the target moves back. */
export function completeMinute(target: number, now: number, unit = MINUTE_MS): number {
  const m = Math.floor(target / unit) * unit;
  return m + unit > now ? target - (m + unit - now + 1_000) : target;
}

/** While live, a seek closer to now than the archive reaches is a nudge, not a move. */
export function isNearLiveNudge(delta: number, wasLive: boolean, profile: Profile): boolean {
  if (!wasLive) return false;
  const reach = profile ? Math.max(10_000, liveEdgeLag(profile)) : 10_000;
  return Math.abs(delta) < reach;
}

export function nextSeekTarget(pending: number | null, base: number, delta: number, now: number, windowMs: number, profile: Profile): number {
  const target = (pending ?? base) + delta;
  return Math.max(now - windowMs + OLD_END_MARGIN_MS, Math.min(now - liveEdgeLag(profile) - 1_000, target));
}

export interface ResumeFacts {
  pausedAt: number;
  now: number;
  /** Absolute time of the end of what is buffered ahead of the playhead; null when nothing. */
  bufferedEnd: number | null;
  wasLive: boolean;
  hasCatchup: boolean;
  profile: Profile;
}

export type ResumeDecision = 'native' | 'reseek' | 'live';

export function decideResume(f: ResumeFacts): ResumeDecision {
  const p = f.now - f.pausedAt;
  if (p <= NATIVE_RESUME_MS) return 'native';
  if (f.wasLive && f.hasCatchup) return p >= liveEdgeLag(f.profile) ? 'reseek' : 'native';
  if (f.wasLive) return p > LIVE_RELEASE_MS ? 'live' : 'native';
  return f.bufferedEnd !== null && f.pausedAt < f.bufferedEnd ? 'native' : 'reseek';
}

export interface SegmentEndFacts {
  segmentSeconds: number;
  strikes: number;
  current: number;
  now: number;
  programme: { start: number; stop: number } | null;
  profile: Profile;
}

export type SegmentEndDecision = { action: 'live'; strikes: number } | { action: 'remount'; stop: number; strikes: number };

export function decideSegmentEnd(f: SegmentEndFacts): SegmentEndDecision {
  const strikes = f.segmentSeconds >= HEALTHY_SEGMENT_S ? 0 : f.strikes + 1;
  if (strikes > SHORT_SEGMENT_STRIKES || f.now - f.current <= liveEdgeLag(f.profile)) return { action: 'live', strikes: 0 };
  if (f.programme && f.programme.start <= f.current && f.current < f.programme.stop) {
    return { action: 'remount', stop: Math.min(f.programme.stop, f.now), strikes };
  }
  if (f.segmentSeconds < TINY_SEGMENT_S) return { action: 'live', strikes: 0 };
  return { action: 'remount', stop: f.now, strikes };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "1:02:03" from an hour on, "2:03" under it. */
export function formatBehindLive(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1_000));
  const h = Math.floor(total / 3_600);
  const m = Math.floor((total % 3_600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/** Share of the timeline already behind now, for the live-edge marker. */
export function liveEdgeShare(now: number, start: number, stop: number): number {
  const span = stop - start;
  if (!(span > 0)) return 1;
  return Math.min(1, Math.max(0, (now - start) / span));
}

/** A buffered range holds `t` (seconds) with a second to spare on either side. */
export function inBuffered(ranges: Array<[number, number]>, t: number, before = 1, after = 1): boolean {
  return ranges.some(([s, e]) => t >= s - before && t <= e + after);
}

export function rangesOf(buffered: TimeRanges | null | undefined): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  if (!buffered) return out;
  for (let i = 0; i < buffered.length; i++) out.push([buffered.start(i), buffered.end(i)]);
  return out;
}
