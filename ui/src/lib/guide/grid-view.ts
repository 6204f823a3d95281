/**
 * What the guide's views draw, worked out apart from them: the time ruler, a channel's
 * column and cells, the now line, the heading and day texts, the skeleton's rows and the
 * programme dialog a cell opens. Titles and names pass through as plain strings; the views
 * set them as text.
 */
import type { LiveChannelRow } from '../catalogue/index';
import { fmtDateTime, t } from '../i18n/index';
import { hasCatchup, isReplayable } from './catchup';
import type { ProgrammeDialogInput } from './dialog';
import type { GuideCategoryNames } from './guide-screen';
import { CHANNEL_PX, HOUR_PX, ROW_PX, TRACK_PX, cellGeometry } from './grid';
import type { EpgProgramme } from './xmltv';

const HALF_HOUR = 1_800_000;
const HOUR = 3_600_000;
/** The ruler's half-hour marks sit this far apart. */
const HALF_HOUR_PX = HOUR_PX / 2;

export function hhmm(ms: number): string {
  return fmtDateTime(ms, 'time');
}

export interface RulerLabel {
  left: number;
  text: string;
  hour: boolean;
}

/** The ruler's marks: every half hour of the day in view, the full hours marked. */
export function rulerLabels(windowStart: number): RulerLabel[] {
  const out: RulerLabel[] = [];
  for (let n = 0; n <= 48; n++) {
    const at = windowStart + n * HALF_HOUR;
    out.push({ left: n * HALF_HOUR_PX, text: hhmm(at), hour: new Date(at).getMinutes() === 0 });
  }
  return out;
}

/** Where the now line stands in the body, or null when now is outside the day in view. */
export function nowLineLeft(now: number, windowStart: number): number | null {
  const offset = ((now - windowStart) / HOUR) * HOUR_PX;
  if (offset < 0 || offset > TRACK_PX) return null;
  return CHANNEL_PX + offset;
}

/** The grid's scroll that puts now a third of the way in (at least 120 px from the column). */
export function nowScrollLeft(now: number, windowStart: number, viewWidth: number): number {
  const x = CHANNEL_PX + ((now - windowStart) / HOUR) * HOUR_PX - Math.max(120, viewWidth / 3);
  return Math.max(0, x);
}

/** The day label: "today", or the day of the window's start. */
export function dayLabelText(windowStart: number, now: number): string {
  if (new Date(windowStart).toDateString() === new Date(now).toDateString()) return t('epg.today');
  return fmtDateTime(windowStart, 'day');
}

export interface HeadingTexts {
  title: string;
  label: string;
  /**
   * The markup's own keys for the texts when no category is chosen; null when the texts name
   * a category, which a later translation pass must not put back.
   */
  keys: { title: string; label: string } | null;
}

export function headingTexts(active: string, names: GuideCategoryNames, categoryName: (key: string) => string): HeadingTexts {
  if (!active) return { title: t('epg.subtitleAll'), label: t('list.allCategories'), keys: { title: 'epg.subtitleAll', label: 'list.allCategories' } };
  const label = active === names.favorites ? t('list.specialFavorites') : active === names.recents ? t('list.specialRecents') : categoryName(active);
  return { title: t('epg.subtitleWith', { category: label }), label, keys: null };
}

export interface ChannelLine {
  /** The second line: the category (operator playlists), the guide id, or the user's mapping. */
  sub: string;
  /** The guide id is one the user set. */
  override: boolean;
}

export function channelLine(channel: LiveChannelRow, guideId: string, panel: boolean, overridden: boolean): ChannelLine {
  if (panel) return { sub: channel.category, override: false };
  if (overridden) return { sub: `↪ ${guideId}`, override: true };
  return { sub: guideId || channel.tvgId || '', override: false };
}

export interface ProgrammeCell {
  programme: EpgProgramme;
  left: number;
  width: number;
  past: boolean;
  live: boolean;
  /** Past and still in the channel's archive. */
  replay: boolean;
  range: string;
  tooltip: string;
}

/** The cells of one channel's programmes that fall in the day in view. */
export function programmeCells(channel: LiveChannelRow, programmes: readonly EpgProgramme[], windowStart: number, now: number): ProgrammeCell[] {
  const withArchive = hasCatchup(channel);
  const out: ProgrammeCell[] = [];
  for (const p of programmes) {
    const g = cellGeometry(p, windowStart);
    if (!g) continue;
    const past = p.stop <= now;
    const range = `${hhmm(p.start)}–${hhmm(p.stop)}`;
    out.push({
      programme: p,
      left: g.left,
      width: g.width,
      past,
      live: p.start <= now && now < p.stop,
      replay: past && withArchive && isReplayable(channel, p.start, now),
      range,
      tooltip: p.desc ? `${range} · ${p.title}\n\n${p.desc}` : `${range} · ${p.title}`,
    });
  }
  return out;
}

/**
 * The dialog of a programme opened at `at`: a replay for a past one still in the archive, a
 * start-over for the one airing when the archive reaches its start; `hand` goes to live TV.
 */
export function programmeDialogInput(channel: LiveChannelRow, p: EpgProgramme, at: number, hand: () => void): ProgrammeDialogInput {
  const airing = p.start <= at && at < p.stop;
  const canReplay = p.stop <= at && hasCatchup(channel) && isReplayable(channel, p.start, at);
  return {
    title: p.title,
    desc: p.desc,
    start: p.start,
    stop: p.stop,
    channelName: channel.name,
    channelId: channel.id,
    ...(canReplay ? { onCatchup: hand } : {}),
    ...(airing && isReplayable(channel, p.start, at) ? { onWatchFromStart: hand } : {}),
  };
}

const SKELETON_PATTERNS = [[180, 220, 140], [260, 120, 200], [140, 300], [200, 200, 160], [320, 180], [120, 240, 180], [220, 160, 220], [280, 260], [160, 140, 260], [240, 300]];

/** The skeleton's rows of placeholder cell widths, enough to fill `height` and then some. */
export function skeletonRows(height: number): number[][] {
  const rows = Math.max(12, Math.ceil(height / ROW_PX) + 4);
  return Array.from({ length: rows }, (_, r) => SKELETON_PATTERNS[r % SKELETON_PATTERNS.length]);
}
