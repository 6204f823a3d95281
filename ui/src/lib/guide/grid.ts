/**
 * The guide grid's measures: one row per live channel, a day of programmes from half an hour
 * before now, only the rows in view (and four either side) in the document; the keys' moves
 * between rows, the channels' sort orders, and the channels asked of the provider when the
 * catalogue holds none.
 */
import { xtreamApiFetch, type LiveChannelRow } from '../catalogue/index';
import { HttpStatusError } from '../net/index';
import { guideToSourceTime, type EpgSourceStatus } from './data';
import { isUnreadableXmltv, type EpgProgramme } from './xmltv';

export const HOUR_PX = 200;
export const ROW_PX = 64;
export const CHANNEL_PX = 240;
export const TRACK_PX = 4_800;
export const GRID_MIN_PX = CHANNEL_PX + TRACK_PX;
export const MAX_CHANNELS = 150;
export const OVERSCAN_ROWS = 4;
export const DAYS_BACK = 7;
const HALF_HOUR = 1_800_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

/**
 * What the page says of a guide that did not load, by what its sources reported last: empty
 * when every source answered, unreadable when every one failed on the document itself (not a
 * network or provider fault); none for the provider error panel.
 */
export function unloadedGuideText(last: EpgSourceStatus[] | undefined): 'epg.providerGuideEmpty' | 'epg.unreadable' | null {
  if (!last || last.length === 0) return null;
  if (last.every((s) => s.status === 'ok')) return 'epg.providerGuideEmpty';
  if (last.every((s) => s.status === 'error' && isUnreadableXmltv(s.error))) return 'epg.unreadable';
  return null;
}

// ---------------------------------------------------------------- geometry (pure)

/** The window start: the half-hour boundary at or before half an hour ago. */
export function windowStartFor(now: number): number {
  return Math.floor((now - HALF_HOUR) / HALF_HOUR) * HALF_HOUR;
}

/** A day forward or back, kept between the hour seven days back and twelve hours ahead. */
export function shiftWindow(start: number, days: number, now: number): number {
  const earliest = Math.floor((now - DAYS_BACK * DAY) / HOUR) * HOUR;
  return Math.min(now + 12 * HOUR, Math.max(earliest, start + days * DAY));
}

/** Left and width in pixels of a programme within the window, or null outside it. */
export function cellGeometry(p: { start: number; stop: number }, windowStart: number): { left: number; width: number } | null {
  if (p.stop <= windowStart || p.start >= windowStart + DAY) return null;
  const left = Math.max(0, ((p.start - windowStart) / HOUR) * HOUR_PX);
  const right = Math.min(((p.stop - windowStart) / HOUR) * HOUR_PX, TRACK_PX);
  return { left, width: Math.max(2, right - left) };
}

export function visibleRows(scrollTop: number, viewport: number, count: number): [number, number] {
  return [Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN_ROWS), Math.min(count, Math.ceil((scrollTop + viewport) / ROW_PX) + OVERSCAN_ROWS)];
}

/** The target row of a navigation key, or null when the key does not move. */
export function keyTarget(key: string, row: number, count: number, viewport: number): number | null {
  const page = Math.max(1, Math.floor(viewport / ROW_PX) - 1);
  const moves: Record<string, number> = { ArrowDown: row + 1, ArrowUp: row - 1, PageDown: row + page, PageUp: row - page, Home: 0, End: count - 1 };
  if (!(key in moves) || count === 0) return null;
  const target = Math.min(count - 1, Math.max(0, moves[key]));
  return target === row ? null : target;
}

/** Rows kept clear above and below a row the keys move to. */
const KEY_MARGIN_PX = 128;
/** The ruler's height, above the rows in the grid's scroll box. */
const RULER_PX = 40;

/** The grid's scroll that keeps a row the keys moved to clear of the edges, or null to stay. */
export function rowScrollTop(row: number, scrollTop: number, viewport: number): number | null {
  const top = row * ROW_PX;
  const view = viewport - RULER_PX;
  if (top < scrollTop + KEY_MARGIN_PX - RULER_PX) return Math.max(0, top - KEY_MARGIN_PX + RULER_PX);
  if (top + ROW_PX > scrollTop + view - KEY_MARGIN_PX) return top + ROW_PX - view + KEY_MARGIN_PX;
  return null;
}

/** The span nearest a point across (0 inside it), by index; -1 when there are none. */
export function nearestSpan(centre: number, spans: readonly { left: number; right: number }[]): number {
  let best = -1;
  let distance = Infinity;
  spans.forEach((r, i) => {
    const d = centre < r.left ? r.left - centre : centre > r.right ? centre - r.right : 0;
    if (d < distance) {
      distance = d;
      best = i;
    }
  });
  return best;
}

export function catchupHandOver(
  playlistId: string,
  channelId: number,
  p: Pick<EpgProgramme, 'start' | 'stop' | 'title' | 'catchupId'>,
): string {
  let url =
    `/livetv?channel=${encodeURIComponent(String(channelId))}` +
    `&cstart=${guideToSourceTime(playlistId, p.start)}&cstop=${guideToSourceTime(playlistId, p.stop)}` +
    `&ctitle=${encodeURIComponent(p.title)}`;
  if (p.catchupId) url += `&cid=${encodeURIComponent(p.catchupId)}`;
  return url;
}

/** The live view's sort orders over the guide's channels. */
export function sortChannels(rows: LiveChannelRow[], sort: string): LiveChannelRow[] {
  const byName = (a: LiveChannelRow, b: LiveChannelRow) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' });
  const out = [...rows];
  if (sort === 'az') out.sort(byName);
  else if (sort === 'za') out.sort((a, b) => byName(b, a));
  else if (sort === 'number') out.sort((a, b) => (a.chno ?? Infinity) - (b.chno ?? Infinity));
  else if (sort === 'cataz') out.sort((a, b) => a.category.localeCompare(b.category) || byName(a, b));
  return out;
}

// ---------------------------------------------------------------- channels straight from the provider

const listOf = (body: unknown, key: string): Record<string, unknown>[] => {
  if (Array.isArray(body)) return body as Record<string, unknown>[];
  const inner = body && typeof body === 'object' ? (body as Record<string, unknown>)[key] : null;
  return Array.isArray(inner) ? (inner as Record<string, unknown>[]) : [];
};

async function readJson(res: Response): Promise<unknown> {
  if (res.status < 200 || res.status > 299) throw new HttpStatusError(res.status, `HTTP ${res.status}`);
  try {
    return await res.json();
  } catch {
    return [];
  }
}

export async function fetchLiveChannelsDirect(playlistId: string): Promise<LiveChannelRow[]> {
  const cats = listOf(await readJson(await xtreamApiFetch('get_live_categories', {}, { entryId: playlistId })), 'categories');
  const names = new Map<string, string>();
  for (const c of cats) names.set(String(c.category_id ?? ''), String(c.category_name ?? '').trim());
  const out: LiveChannelRow[] = [];
  for (const s of listOf(await readJson(await xtreamApiFetch('get_live_streams', {}, { entryId: playlistId })), 'streams')) {
    const id = Number(s.stream_id);
    const name = String(s.name ?? '');
    if (!Number.isFinite(id) || !s.stream_id || !name) continue;
    const ids = Array.isArray(s.category_ids) ? s.category_ids : [];
    const category = String(s.category_name ?? '').trim() || names.get(String(ids[0] ?? s.category_id ?? '')) || '';
    const num = Number(s.num);
    out.push({
      id,
      name,
      category,
      logo: typeof s.stream_icon === 'string' && s.stream_icon ? s.stream_icon : null,
      ...(s.epg_channel_id ? { tvgId: String(s.epg_channel_id) } : {}),
      ...(Number.isFinite(num) && s.num !== undefined && s.num !== null && s.num !== '' ? { chno: num } : {}),
      norm: name.toLowerCase(),
      tvArchive: Number(s.tv_archive) || 0,
      tvArchiveDuration: Number(s.tv_archive_duration) || 0,
    });
  }
  return out;
}
