/**
 * What the detail pages decide from the viewer's watch progress: where a title resumes,
 * where playback starts for a link with "t", how a position reads, and which episode of a
 * series the play button plays and what follows it.
 */
import { COMPLETED_FRACTION, type ProgressEntry } from '../operator/index';
import { durationSeconds } from './detail-fill';

/** Below this a position is a false start rather than something to come back to. */
export const MIN_RESUME_S = 10;
/** Saved progress is written at most this often while playing. */
export const SAVE_EVERY_S = 5;
/** The operator hears of progress at most this often while playing (and at every pause). */
export const PUSH_EVERY_S = 30;

/** The position a title resumes from, or null when it starts from the beginning. */
export function resumePosition(entry: Pick<ProgressEntry, 'position' | 'duration' | 'completed'> | null | undefined): number | null {
  if (!entry || entry.completed) return null;
  const pos = Number(entry.position);
  const dur = Number(entry.duration);
  if (!Number.isFinite(pos) || pos < MIN_RESUME_S) return null;
  if (dur > 0 && pos / dur >= COMPLETED_FRACTION) return null;
  return pos;
}

/** A "t" query value in whole or fractional seconds; anything else gives null. */
export function parseStartParam(value: string | null | undefined): number | null {
  if (value === null || value === undefined || !/^\s*\d+(\.\d+)?\s*$/.test(value)) return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

/** Seconds as "m:ss", or "h:mm:ss" from an hour. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

// ---------------------------------------------------------------- episodes

export interface Episode {
  /** The provider's episode id: the stream of /series/{user}/{pass}/{id}.{ext}. */
  id: string;
  season: number;
  episodeNum: number;
  title: string;
  extension: string;
  plot: string;
  image: string | null;
  /** Seconds, 0 when unknown. */
  duration: number;
}

export interface Season {
  key: string;
  number: number;
  episodes: Episode[];
}

type Raw = Record<string, unknown>;

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const int = (v: unknown, fallback: number) => {
  const n = Number.parseInt(text(v), 10);
  return Number.isFinite(n) ? n : fallback;
};

/**
 * The seasons of a series answer in viewing order: numbered seasons ascending, specials
 * (season 0) last; episodes by number, episodes without an id dropped.
 */
export function seasonsFrom(episodesByKey: Record<string, Raw[]>): Season[] {
  const seasons: Season[] = [];
  for (const [key, list] of Object.entries(episodesByKey)) {
    const number = int(key, 0);
    const episodes: Episode[] = [];
    list.forEach((ep, i) => {
      const id = text(ep.id ?? ep.stream_id).trim();
      if (!id) return;
      const info = (ep.info && typeof ep.info === 'object' ? ep.info : {}) as Raw;
      const image = text(info.movie_image || info.cover_big || ep.cover).trim();
      episodes.push({
        id,
        season: int(ep.season, number),
        episodeNum: int(ep.episode_num, i + 1),
        title: text(ep.title).trim(),
        extension: text(ep.container_extension).trim() || 'mp4',
        plot: text(info.plot || info.description).trim(),
        image: image || null,
        duration: durationSeconds(info),
      });
    });
    episodes.sort((a, b) => a.episodeNum - b.episodeNum);
    seasons.push({ key, number, episodes });
  }
  return seasons.sort((a, b) => (a.number === 0 ? 1 : 0) - (b.number === 0 ? 1 : 0) || a.number - b.number);
}

const flat = (seasons: readonly Season[]) => seasons.flatMap((s) => s.episodes);

/** The episode that follows one in viewing order (across seasons), or null after the last. */
export function episodeAfter(seasons: readonly Season[], id: string): Episode | null {
  const all = flat(seasons);
  const i = all.findIndex((e) => e.id === id);
  return i >= 0 && i + 1 < all.length ? all[i + 1] : null;
}

export interface EpisodeChoice {
  episode: Episode;
  /** Where it starts: a saved position, else 0. */
  position: number;
  /** "resume": an unfinished episode; "next": the one after the last finished; "start": nothing watched yet. */
  reason: 'resume' | 'next' | 'start';
}

/**
 * What the play button of a series plays: the episode watched last when it is unfinished,
 * else the episode after it, else (nothing watched, or the last one finished) the first.
 */
export function chooseEpisode(
  seasons: readonly Season[],
  progressOf: (episodeId: string) => (ProgressEntry & { updatedAt: number }) | null,
): EpisodeChoice | null {
  const all = flat(seasons);
  if (!all.length) return null;
  let last: { ep: Episode; entry: ProgressEntry } | null = null;
  for (const ep of all) {
    const entry = progressOf(ep.id);
    if (entry && (!last || entry.updatedAt > last.entry.updatedAt)) last = { ep, entry };
  }
  if (!last) return { episode: all[0], position: 0, reason: 'start' };
  const at = resumePosition(last.entry);
  const finished = last.entry.completed || (last.entry.duration > 0 && last.entry.position / last.entry.duration >= COMPLETED_FRACTION);
  if (!finished) return { episode: last.ep, position: at ?? 0, reason: 'resume' };
  const next = episodeAfter(seasons, last.ep.id);
  // Up to date with the last episode: the series starts over.
  return next ? { episode: next, position: 0, reason: 'next' } : { episode: all[0], position: 0, reason: 'start' };
}
