/**
 * The guide page: one row per live channel, a day of programmes from half an hour before
 * now, only the rows in view (and four either side) in the document. Every text of a
 * provider (channel names, titles, descriptions) is set as text, never as markup.
 */
import { categoryDisplayName, isLikelyM3USource } from '../catalogue/index';
import { getActiveEntry, loadCreds } from '../catalogue/index';
import { getCached, hydrate } from '../catalogue/index';
import { safeHttpUrl } from '../catalogue/index';
import { xtreamApiFetch } from '../catalogue/index';
import { HttpStatusError } from '../net/index';
import { renderProviderError } from '../net/index';
import type { LiveChannelRow, XtreamCreds } from '../catalogue/index';
import { fmtDateTime, initI18n, t } from '../i18n/index';
import { logger, scheduleSpatialNavigation } from '../shell/index';
import { channelEpgId, prefsReady, viewSort } from '../operator/index';
import { hasCatchup, isReplayable } from './catchup';
import { clearEpgCache, epgSourcesFor, guideToSourceTime, loadEpg, type EpgSourceStatus } from './data';
import { isPanelEntry } from '../catalogue/index';
import { openProgrammeDialog } from './dialog';
import { resolveEpgChannelId } from './match';
import { CATEGORY_CHANGED_EVENT, CATEGORY_PICKER_PREFIX, channelsOfChoice, createGuideCategoryPicker, currentChoice } from './categories';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY, type CategoryPicker } from '../library/index';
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

// ---------------------------------------------------------------- provider error panel

// The catalogue's panel, with the guide's status box made visible for it.
function showProviderError(box: HTMLElement, provider: string, kind: 'channels' | 'EPG', error: unknown, retry: () => void): void {
  box.hidden = false;
  box.removeAttribute('aria-busy');
  renderProviderError(box, {
    providerName: provider,
    kind,
    error,
    onRetry: retry,
  });
}

// ---------------------------------------------------------------- the page

interface Page {
  generation: number;
  playlistId: string;
  title: string;
  panel: boolean;
  creds: XtreamCreds | null;
  channels: LiveChannelRow[];
  shown: LiveChannelRow[];
  programmes: Map<string, EpgProgramme[]>;
  windowStart: number;
  rows: Map<number, HTMLElement>;
  timer: ReturnType<typeof setInterval> | null;
  categories: CategoryPicker | null;
  cleanup: (() => void)[];
  gridShown: boolean;
}

function hhmm(ms: number): string {
  return fmtDateTime(ms, 'time');
}

const byId = (id: string) => document.getElementById(id);

export function initGuidePage(): () => void {
  const page: Page = {
    generation: 0,
    playlistId: '',
    title: '',
    panel: false,
    creds: null,
    channels: [],
    shown: [],
    programmes: new Map(),
    windowStart: windowStartFor(Date.now()),
    rows: new Map(),
    timer: null,
    categories: null,
    cleanup: [],
    gridShown: false,
  };
  const grid = byId('epg-grid') as HTMLElement | null;
  const status = byId('epg-status') as HTMLElement | null;
  const header = byId('epg-time-header-inner') as HTMLElement | null;
  const body = byId('epg-body') as HTMLElement | null;
  if (!grid || !status || !header || !body) return () => {};
  const gen = ++generationCounter;
  page.generation = gen;
  const live = () => page.generation === gen && generationCounter === gen;

  page.categories = createGuideCategoryPicker(
    () => page.playlistId,
    () => page.channels,
  );

  const listen = (target: EventTarget, name: string, fn: (e: Event) => void, opts?: AddEventListenerOptions) => {
    target.addEventListener(name, fn, opts);
    page.cleanup.push(() => target.removeEventListener(name, fn, opts));
  };

  // -------------------------------------------------------------- status

  const showText = (key: string, params?: Record<string, unknown>) => {
    page.gridShown = false;
    grid.hidden = true;
    status.hidden = false;
    status.removeAttribute('aria-busy');
    const p = document.createElement('p');
    p.className = 'epg-status-text';
    p.textContent = t(key, params);
    status.replaceChildren(p);
  };

  const showSkeleton = (key: string) => {
    page.gridShown = false;
    grid.hidden = true;
    status.hidden = false;
    status.setAttribute('aria-busy', 'true');
    status.setAttribute('aria-label', t(key));
    const sk = document.createElement('div');
    sk.className = 'epg-status-skeleton';
    const chip = document.createElement('div');
    chip.className = 'epg-sk-chip';
    for (let i = 0; i < 3; i++) chip.append(Object.assign(document.createElement('span'), { className: 'epg-sk-dot' }));
    chip.append(Object.assign(document.createElement('span'), { className: 'epg-sk-text', textContent: t(key) }));
    const head = document.createElement('div');
    head.className = 'epg-sk-head';
    for (let i = 0; i < 12; i++) {
      const tick = document.createElement('span');
      tick.className = 'epg-sk-tick';
      tick.style.left = `${i * 100}px`;
      head.append(tick);
    }
    sk.append(chip, head);
    const height = Math.max(status.clientHeight, window.innerHeight * 0.85);
    const rows = Math.max(12, Math.ceil(height / ROW_PX) + 4);
    const patterns = [[180, 220, 140], [260, 120, 200], [140, 300], [200, 200, 160], [320, 180], [120, 240, 180], [220, 160, 220], [280, 260], [160, 140, 260], [240, 300]];
    for (let r = 0; r < rows; r++) {
      const row = document.createElement('div');
      row.className = 'epg-sk-row';
      for (const w of patterns[r % patterns.length]) {
        const cell = document.createElement('span');
        cell.className = 'epg-sk-cell';
        cell.style.width = `${w}px`;
        row.append(cell);
      }
      sk.append(row);
    }
    status.replaceChildren(sk);
  };

  // -------------------------------------------------------------- drawing

  const dayLabel = () => {
    const label = byId('epg-day-label');
    if (!label) return;
    const w = new Date(page.windowStart);
    const today = new Date();
    if (w.toDateString() === today.toDateString()) label.textContent = t('epg.today');
    else {
      label.textContent = fmtDateTime(w, 'day');
    }
  };

  const buildRow = (index: number): HTMLElement => {
    const channel = page.shown[index];
    const now = Date.now();
    const row = document.createElement('div');
    row.className = 'epg-row';
    row.dataset.row = String(index);
    row.style.top = `${index * ROW_PX}px`;
    row.style.height = `${ROW_PX}px`;

    const col = document.createElement('div');
    col.className = 'epg-channel';
    const logo = safeHttpUrl(channel.logo);
    const tile = document.createElement('span');
    tile.className = 'epg-channel__logo';
    if (logo) {
      const img = document.createElement('img');
      img.alt = '';
      img.loading = 'lazy';
      img.referrerPolicy = 'no-referrer';
      img.setAttribute('fetchpriority', 'low');
      img.addEventListener('error', () => img.remove(), { once: true });
      img.src = logo;
      tile.append(img);
    }
    const text = document.createElement('span');
    text.className = 'epg-channel__text';
    const name = document.createElement('span');
    name.className = 'epg-channel__name';
    name.dir = 'auto';
    name.textContent = channel.name;
    const second = document.createElement('span');
    second.className = 'epg-channel__sub';
    const resolved = resolveEpgChannelId(channel, page.playlistId);
    if (page.panel) second.textContent = channel.category;
    else if (channelEpgId(page.playlistId, channel.id)) {
      second.classList.add('epg-channel__sub--override');
      second.textContent = `↪ ${resolved}`;
    } else second.textContent = resolved || channel.tvgId || '';
    text.append(name, second);
    col.append(tile, text);

    const track = document.createElement('div');
    track.className = 'epg-track';
    track.style.width = `${TRACK_PX}px`;
    const w = page.windowStart;
    const withArchive = hasCatchup(channel);
    for (const p of page.programmes.get(resolved) ?? []) {
      const g = cellGeometry(p, w);
      if (!g) continue;
      const isLive = p.start <= now && now < p.stop;
      const past = p.stop <= now;
      const replay = past && withArchive && isReplayable(channel, p.start, now);
      const cell = document.createElement('button');
      cell.type = 'button';
      cell.className = 'epg-cell';
      if (past) cell.classList.add('epg-cell-past');
      if (replay) cell.classList.add('epg-cell-replay');
      if (isLive) cell.classList.add('epg-cell-live');
      cell.dataset.row = String(index);
      cell.style.left = `${g.left}px`;
      cell.style.width = `${g.width}px`;
      const range = `${hhmm(p.start)}–${hhmm(p.stop)}`;
      cell.title = p.desc ? `${range} · ${p.title}\n\n${p.desc}` : `${range} · ${p.title}`;
      const title = document.createElement('span');
      title.className = 'epg-cell__title';
      title.dir = 'auto';
      if (replay) {
        const dot = document.createElement('span');
        dot.className = 'epg-cell-replay-dot';
        dot.title = t('catchup.badge');
        title.append(dot);
      }
      title.append(document.createTextNode(p.title));
      const time = document.createElement('span');
      time.className = 'epg-cell__time';
      time.textContent = range;
      cell.append(title, time);
      cell.addEventListener('click', () => {
        const at = Date.now();
        const hand = () => location.assign(catchupHandOver(page.playlistId, channel.id, p));
        const airing = p.start <= at && at < p.stop;
        const canReplay = p.stop <= at && hasCatchup(channel) && isReplayable(channel, p.start, at);
        openProgrammeDialog({
          title: p.title,
          desc: p.desc,
          start: p.start,
          stop: p.stop,
          channelName: channel.name,
          channelId: channel.id,
          ...(canReplay ? { onCatchup: hand } : {}),
          ...(airing && isReplayable(channel, p.start, at) ? { onWatchFromStart: hand } : {}),
        });
      });
      track.append(cell);
    }
    row.append(col, track);
    return row;
  };

  const renderRows = () => {
    if (!page.gridShown) return;
    const [from, to] = visibleRows(Math.max(0, grid.scrollTop - 40), grid.clientHeight || window.innerHeight, page.shown.length);
    for (const [i, el] of page.rows) {
      if (i < from || i >= to) {
        el.remove();
        page.rows.delete(i);
      }
    }
    for (let i = from; i < to; i++) {
      if (page.rows.has(i)) continue;
      const row = buildRow(i);
      page.rows.set(i, row);
      body.append(row);
    }
  };

  const placeNowLine = () => {
    body.querySelector('[data-now-line]')?.remove();
    const offset = ((Date.now() - page.windowStart) / HOUR) * HOUR_PX;
    if (offset < 0 || offset > TRACK_PX) return;
    const line = document.createElement('div');
    line.className = 'epg-now-line';
    line.setAttribute('data-now-line', '');
    line.style.left = `${CHANNEL_PX + offset}px`;
    body.append(line);
  };

  const drawGrid = () => {
    status.hidden = true;
    status.removeAttribute('aria-busy');
    grid.hidden = false;
    page.gridShown = true;
    body.style.minWidth = `${GRID_MIN_PX}px`;
    header.style.minWidth = `${TRACK_PX}px`;
    (header.parentElement as HTMLElement | null)?.style.setProperty('min-width', `${GRID_MIN_PX}px`);
    header.replaceChildren();
    for (let n = 0; n <= 48; n++) {
      const at = page.windowStart + n * HALF_HOUR;
      const label = document.createElement('span');
      label.className = new Date(at).getMinutes() === 0 ? 'epg-time epg-time--hour' : 'epg-time';
      label.style.left = `${n * 100}px`;
      label.textContent = hhmm(at);
      header.append(label);
    }
    for (const el of page.rows.values()) el.remove();
    page.rows.clear();
    body.replaceChildren();
    const full = page.shown.length === MAX_CHANNELS;
    body.style.height = `${page.shown.length * ROW_PX + (full ? 32 : 0)}px`;
    if (full) {
      const more = document.createElement('p');
      more.className = 'epg-showing-first';
      more.style.top = `${page.shown.length * ROW_PX}px`;
      more.textContent = t('epg.showingFirst', { n: MAX_CHANNELS });
      body.append(more);
    }
    renderRows();
    placeNowLine();
    dayLabel();
    scheduleSpatialNavigation();
  };

  // -------------------------------------------------------------- filtering

  const filterChannels = (): LiveChannelRow[] => {
    const cats = page.categories;
    const kept = cats ? channelsOfChoice(page.channels, currentChoice(cats, page.playlistId)) : page.channels;
    const withGuide = kept.filter((c) => resolveEpgChannelId(c, page.playlistId) !== '');
    let sort = 'default';
    try {
      sort = page.playlistId ? viewSort(page.playlistId, 'live') : 'default';
    } catch {
      sort = 'default';
    }
    return (cats?.getActiveCat() === RECENTS_CATEGORY ? withGuide : sortChannels(withGuide, sort)).slice(0, MAX_CHANNELS);
  };

  const subtitle = () => {
    const active = page.categories?.getActiveCat() ?? '';
    const label = active === FAVORITES_CATEGORY ? t('list.specialFavorites') : active === RECENTS_CATEGORY ? t('list.specialRecents') : categoryDisplayName(active);
    // A text the page writes must not be put back to the markup's by a later translation pass.
    const write = (el: HTMLElement | null, text: string, staticKey: string) => {
      if (!el) return;
      el.textContent = text;
      if (active) el.removeAttribute('data-i18n');
      else el.setAttribute('data-i18n', staticKey);
    };
    write(byId('epg-title'), active ? t('epg.subtitleWith', { category: label }) : t('epg.subtitleAll'), 'epg.subtitleAll');
    write(byId(`${CATEGORY_PICKER_PREFIX}-label`), active ? label : t('list.allCategories'), 'list.allCategories');
  };

  const emptyKey = (onLoad: boolean): string => {
    const active = page.categories?.getActiveCat() ?? '';
    if (active === FAVORITES_CATEGORY) return 'epg.noFavoritesEpg';
    if (active === RECENTS_CATEGORY) return 'epg.noRecentsEpg';
    if (!onLoad) return 'epg.noCategoryEpg';
    return page.panel ? 'epg.providerGuideEmpty' : 'epg.noChannelsMatchedHint';
  };

  const refilter = (onLoad: boolean) => {
    subtitle();
    if (page.programmes.size === 0) {
      if (page.playlistId && page.channels.length) showText(page.panel ? 'epg.providerGuideEmpty' : 'epg.noProgrammesMatched');
      return;
    }
    page.shown = filterChannels();
    if (page.shown.length === 0) showText(emptyKey(onLoad));
    else drawGrid();
  };

  // -------------------------------------------------------------- loading

  const load = async (force: boolean): Promise<void> => {
    await initI18n().catch(() => {});
    if (!live()) return;
    showSkeleton('epg.loadingSkeleton');
    const creds = await loadCreds().catch(() => null);
    if (!live()) return;
    if (!creds?.host) return showText('epg.noPlaylistSelected');
    const entry = await getActiveEntry().catch(() => null);
    if (!live()) return;
    if (!entry) return showText('epg.noPlaylistSelected');
    page.playlistId = entry._id;
    page.title = entry.title ?? '';
    page.panel = isPanelEntry(entry);
    page.creds = creds;
    const mapOpen = byId('epg-map-open');
    if (mapOpen) mapOpen.hidden = page.panel;
    await prefsReady().catch(() => {});
    if (!live()) return;
    subtitle();

    const kind = isLikelyM3USource(creds.host, creds.user, creds.pass) ? 'm3u' : 'live';
    await hydrate(page.playlistId, kind).catch(() => {});
    if (!live()) return;
    let channels = (getCached<LiveChannelRow[]>(page.playlistId, kind)?.data ?? []) as LiveChannelRow[];
    if (!Array.isArray(channels) || channels.length === 0) {
      if (kind === 'm3u') return showText('epg.openLivetvFirst');
      showSkeleton('epg.loadingChannels');
      try {
        channels = await fetchLiveChannelsDirect(page.playlistId);
      } catch (e) {
        if (!live()) return;
        logger.error('[epg] channel re-fetch failed:', e);
        return showProviderError(status, page.title, 'channels', e, () => void load(false));
      }
      if (!live()) return;
    }
    page.channels = channels;
    page.categories?.rerender();
    page.windowStart = windowStartFor(Date.now());
    dayLabel();
    showSkeleton('epg.loadingFull');
    page.programmes = new Map();

    const statuses: EpgSourceStatus[][] = [];
    const onStatus = (e: Event) => {
      const d = (e as CustomEvent).detail as { playlistId?: string; sources?: EpgSourceStatus[] } | null;
      if (d?.playlistId === page.playlistId) statuses.push(d.sources ?? []);
    };
    document.addEventListener('nk:epg-source-status', onStatus);
    let data: Awaited<ReturnType<typeof loadEpg>> = null;
    try {
      data = await loadEpg(page.playlistId, creds, { force });
      if (!live()) return;
      if (!data) {
        const sources = await epgSourcesFor(creds, page.playlistId).catch(() => []);
        if (!live()) return;
        if (sources.length === 0) return showText('epg.noSourceConfigured');
        const text = unloadedGuideText(statuses.at(-1));
        if (text) return showText(text);
        throw new Error('EPG fetch failed');
      }
    } catch (e) {
      if (!live()) return;
      logger.error('[epg] load failed:', e);
      return showProviderError(status, page.title, 'EPG', e, () => void load(false));
    } finally {
      document.removeEventListener('nk:epg-source-status', onStatus);
    }
    page.programmes = new Map(data.programmes);
    if (page.programmes.size === 0) return showText(page.panel ? 'epg.providerGuideEmpty' : 'epg.noProgrammesMatched');
    refilter(true);
  };

  // -------------------------------------------------------------- controls

  const redraw = () => {
    if (page.gridShown) drawGrid();
  };
  const click = (id: string, fn: () => void) => {
    const el = byId(id);
    if (el) listen(el, 'click', fn);
  };
  click('epg-prev-day', () => {
    page.windowStart = shiftWindow(page.windowStart, -1, Date.now());
    redraw();
    dayLabel();
  });
  click('epg-next-day', () => {
    page.windowStart = shiftWindow(page.windowStart, 1, Date.now());
    redraw();
    dayLabel();
  });
  click('epg-now', () => {
    const now = Date.now();
    page.windowStart = windowStartFor(now);
    redraw();
    dayLabel();
    const x = CHANNEL_PX + ((now - page.windowStart) / HOUR) * HOUR_PX - Math.max(120, grid.clientWidth / 3);
    grid.scrollTo({ left: Math.max(0, x), behavior: 'smooth' });
  });
  click('epg-refresh', () => {
    void (async () => {
      logger.info('[epg] refresh: dropping the cached guide');
      if (page.playlistId) await clearEpgCache(page.playlistId);
      logger.info('[epg] refresh: loading');
      await load(true);
    })();
  });

  let frame = 0;
  listen(grid, 'scroll', () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      renderRows();
    });
  }, { passive: true });

  listen(
    grid,
    'keydown',
    (event) => {
      const e = event as KeyboardEvent;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const from = (e.target as HTMLElement | null)?.closest?.('.epg-cell') as HTMLElement | null;
      if (!from) return;
      const row = Number(from.dataset.row);
      const target = keyTarget(e.key, row, page.shown.length, grid.clientHeight);
      if (target === null) return;
      e.preventDefault();
      e.stopPropagation();
      const box = from.getBoundingClientRect();
      const centre = box.left + box.width / 2;
      const top = target * ROW_PX;
      const view = grid.clientHeight - 40;
      if (top < grid.scrollTop + 128 - 40) grid.scrollTop = Math.max(0, top - 128 + 40);
      else if (top + ROW_PX > grid.scrollTop + view - 128) grid.scrollTop = top + ROW_PX - view + 128;
      renderRows();
      const focusIn = (retry: boolean) => {
        const el = page.rows.get(target);
        if (!el || !el.isConnected) {
          if (retry) requestAnimationFrame(() => focusIn(false));
          return;
        }
        let best: HTMLElement | null = null;
        let distance = Infinity;
        for (const c of el.querySelectorAll<HTMLElement>('.epg-cell')) {
          const r = c.getBoundingClientRect();
          const d = centre < r.left ? r.left - centre : centre > r.right ? centre - r.right : 0;
          if (d < distance) {
            distance = d;
            best = c;
          }
        }
        best?.focus({ preventScroll: true });
      };
      focusIn(true);
    },
    { capture: true },
  );

  const forPlaylist = (e: Event) => String(((e as CustomEvent).detail as { playlistId?: unknown } | null)?.playlistId ?? '') === page.playlistId;
  for (const name of ['nk:hidden-categories-changed', 'nk:allowed-categories-changed', 'nk:category-mode-changed', 'nk:epg-sync-changed', 'nk:channel-epg-changed']) {
    listen(document, name, (e) => {
      if (forPlaylist(e) && page.channels.length) refilter(false);
    });
  }
  for (const name of ['nk:favorites-changed', 'nk:recents-changed']) {
    listen(document, name, (e) => {
      const d = (e as CustomEvent).detail as { kind?: string } | null;
      if (!forPlaylist(e) || (d?.kind && d.kind !== 'live')) return;
      page.categories?.refreshPseudoRows();
      const active = page.categories?.getActiveCat();
      if (active === FAVORITES_CATEGORY || active === RECENTS_CATEGORY) refilter(false);
    });
  }
  listen(document, 'nk:epg-offset-changed', (e) => {
    if (forPlaylist(e)) void load(false);
  });
  listen(document, CATEGORY_CHANGED_EVENT, () => {
    if (page.channels.length) refilter(false);
    else subtitle();
  });
  listen(document, 'nk:active-changed', () => {
    page.channels = [];
    void load(false);
  });

  page.timer = setInterval(() => {
    if (page.gridShown) placeNowLine();
  }, 60_000);

  void load(false);

  return () => {
    page.generation = -1;
    if (page.timer) clearInterval(page.timer);
    for (const undo of page.cleanup.splice(0)) undo();
    page.categories?.destroy();
    page.categories = null;
    page.rows.clear();
    page.shown = [];
    page.channels = [];
    page.programmes = new Map();
  };
}

let generationCounter = 0;
