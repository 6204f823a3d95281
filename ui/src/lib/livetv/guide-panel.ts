/**
 * The live screen's side guide for the playing channel: past programmes with a way back
 * into the archive, what is on, what comes next, with day separators, and the now/next
 * facts the header and the rows show. M3U channels read the playlist's XMLTV guide;
 * provider channels the Xtream full guide (with archive) or the short guide.
 *
 * Guide titles and descriptions come from providers: they reach the page only as text.
 */
import type { LiveChannelRow } from '../catalogue/index';
import {
  archiveDays,
  currentAndNext,
  getEpgData,
  guideToSourceTime,
  hasCatchup,
  isReplayable,
  openProgrammeDialog,
  resolveEpgChannelId,
} from '../guide/index';
import type { CatchupRequest, ProgrammeSpan } from './catchup';
import {
  FULL_GUIDE_TTL_MS,
  NowNextCache,
  canLoadEarlier,
  entryAt,
  fullGuideEntries,
  relativeDayKey,
  sameLocalDay,
  shortGuideEntries,
  splitSideGuide,
  type SideEntry,
} from './guide-data';
import { el } from '../base/index';

export const EPG_VISIBLE_KEY = 'nk_epg_visible';
export const EPG_OPEN_DEFAULT_KEY = 'nk_epg_open_default';
const WIDE_MEDIA = '(min-width: 64rem), (min-width: 48rem) and (orientation: landscape)';

export interface NowNext {
  current: { title: string; start: number; stop: number } | null;
  next: { title: string; start: number; stop: number } | null;
}

export interface SideGuideDeps {
  playlistId(): string;
  isOperator(): boolean;
  channel(id: number): LiveChannelRow | null;
  currentId(): number | null;
  /** The replay that plays, when one does. */
  catchup(): { channelId: number; startUtcMs: number } | null;
  now(): number;
  xtreamFetch(action: string, params: Record<string, string>): Promise<Response>;
  nowNextRequest(ids: string[]): Promise<unknown>;
  startCatchup(channel: LiveChannelRow, req: CatchupRequest): void;
  tune(channel: LiveChannelRow): void;
  /** The channel plays (live or replaying). */
  plays(id: number): boolean;
  t(key: string, params?: Record<string, string | number>): string;
  locale(): string;
  readStorage(key: string): string | null;
  writeStorage(key: string, value: string): void;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void };
}

type Source = 'xmltv' | 'xtream';

export class SideGuide {
  sideId: number | null = null;
  sideName = '';
  entries: SideEntry[] = [];
  daysLoaded = 1;
  private busy = false;
  private source: Source = 'xtream';
  private readonly fullCache = new Map<string, { at: number; entries: SideEntry[] }>();
  private loadSeq = 0;
  private framePending = false;
  readonly nowNext: NowNextCache;

  constructor(private readonly deps: SideGuideDeps) {
    this.nowNext = new NowNextCache({
      now: deps.now,
      request: deps.nowNextRequest,
      announce: () => document.dispatchEvent(new CustomEvent('nk:epg-now')),
      schedule: (job) => setTimeout(job, 0),
    });
  }

  // ---- programme facts -----------------------------------------------------------------

  private guideId(channel: LiveChannelRow): string {
    return resolveEpgChannelId(channel, this.deps.playlistId());
  }

  liveNowNext(channel: LiveChannelRow | null): NowNext {
    if (!channel) return { current: null, next: null };
    const data = getEpgData(this.deps.playlistId());
    const gid = data ? this.guideId(channel) : '';
    if (data && gid) {
      const found = currentAndNext(data.programmes, gid, this.deps.now());
      if (found.current || found.next) return found;
    }
    if (this.deps.isOperator() && channel.id !== undefined) return this.nowNext.lookup(String(channel.id));
    return { current: null, next: null };
  }

  cachedFullEpg(channel: LiveChannelRow): SideEntry[] | null {
    const hit = this.fullCache.get(`${this.deps.playlistId()}:${channel.id}`);
    return hit && this.deps.now() - hit.at < FULL_GUIDE_TTL_MS ? hit.entries : null;
  }

  /** The programme at `at` in source time: the XMLTV guide, else the cached Xtream guide. */
  programmeAt(channel: LiveChannelRow, at: number): ProgrammeSpan | null {
    const playlistId = this.deps.playlistId();
    const data = getEpgData(playlistId);
    const gid = data ? this.guideId(channel) : '';
    const list = gid ? data?.programmes.get(gid) : undefined;
    if (list?.length) {
      const hit = list.find((p) => guideToSourceTime(playlistId, p.start) <= at && at < guideToSourceTime(playlistId, p.stop));
      if (hit) return { start: guideToSourceTime(playlistId, hit.start), stop: guideToSourceTime(playlistId, hit.stop), title: hit.title, catchupId: hit.catchupId ?? null };
    }
    const full = this.cachedFullEpg(channel);
    const e = full?.[entryAt(full, at)];
    return e ? { start: e.start, stop: e.stop, title: e.title, catchupId: null } : null;
  }

  async fetchXtreamFullEpg(channel: LiveChannelRow): Promise<SideEntry[] | null> {
    const cached = this.cachedFullEpg(channel);
    if (cached) return cached;
    const untitled = this.deps.t('programme.untitled');
    try {
      const read = async (action: string) => {
        const res = await this.deps.xtreamFetch(action, { stream_id: String(channel.id) });
        if (!res.ok) throw new Error(`${action} HTTP ${res.status}`);
        return fullGuideEntries(await res.json(), this.deps.now(), archiveDays(channel), untitled);
      };
      let entries = await read('get_simple_date_table');
      if (!entries.length) entries = await read('get_simple_data_table');
      const now = this.deps.now();
      for (const [k, v] of this.fullCache) if (now - v.at >= FULL_GUIDE_TTL_MS) this.fullCache.delete(k);
      this.fullCache.set(`${this.deps.playlistId()}:${channel.id}`, { at: now, entries });
      return entries;
    } catch (e) {
      this.deps.log.warn('[nk:livetv] fetchXtreamFullEpg failed:', e);
      return null;
    }
  }

  // ---- loading -------------------------------------------------------------------------

  load(channelId: number): void {
    const channel = this.deps.channel(channelId);
    const fresh = channelId !== this.sideId;
    if (fresh) this.daysLoaded = 1;
    this.sideId = channelId;
    this.sideName = channel?.name ?? '';
    const seq = ++this.loadSeq;
    if (!channel) return this.message('epg.sidePanelEmpty');
    if (channel.url) return this.loadXmltv(channel, fresh);
    if (hasCatchup(channel)) void this.loadFull(channel, seq, fresh);
    else void this.loadShort(channel, seq, fresh);
  }

  private loadXmltv(channel: LiveChannelRow, fresh: boolean): void {
    this.source = 'xmltv';
    const playlistId = this.deps.playlistId();
    const gid = this.guideId(channel);
    if (!gid) return this.message('epg.sidePanelNoMapping');
    const list = getEpgData(playlistId)?.programmes.get(gid);
    if (!list?.length) return this.message('epg.sidePanelEmpty');
    const archive = hasCatchup(channel);
    const entries = list.map((p) => ({ start: p.start, stop: p.stop, title: p.title, desc: p.desc, hasArchive: null, catchupId: p.catchupId ?? null }));
    this.entries = splitSideGuide(entries, this.deps.now(), this.daysLoaded, archive);
    this.render(canLoadEarlier(archive, this.daysLoaded, archiveDays(channel)), fresh);
  }

  private async loadShort(channel: LiveChannelRow, seq: number, fresh: boolean): Promise<void> {
    this.source = 'xtream';
    this.message('epg.loading');
    try {
      const res = await this.deps.xtreamFetch('get_short_epg', { stream_id: String(channel.id), limit: '10' });
      if (!res.ok) throw new Error(`get_short_epg HTTP ${res.status}`);
      const body = await res.json();
      if (seq !== this.loadSeq) return;
      const entries = shortGuideEntries(body, this.deps.t('programme.untitled'));
      if (!entries) return this.message('livetv.epgNone');
      this.entries = entries;
      this.render(false, fresh);
    } catch (e) {
      if (seq !== this.loadSeq) return;
      this.deps.log.warn(`[nk:livetv] short EPG failed: ${e instanceof Error ? e.message : String(e)}`);
      this.message('livetv.epgFailed');
    }
  }

  private async loadFull(channel: LiveChannelRow, seq: number, fresh: boolean): Promise<void> {
    this.source = 'xtream';
    if (!this.cachedFullEpg(channel)) this.message('epg.loading');
    const entries = await this.fetchXtreamFullEpg(channel);
    if (seq !== this.loadSeq) return;
    if (!entries?.length) return void this.loadShort(channel, seq, fresh);
    this.entries = splitSideGuide(entries, this.deps.now(), this.daysLoaded, true);
    this.render(canLoadEarlier(true, this.daysLoaded, archiveDays(channel)), fresh);
  }

  async loadEarlier(): Promise<void> {
    const channel = this.sideId !== null ? this.deps.channel(this.sideId) : null;
    if (this.busy || !channel || !hasCatchup(channel) || !canLoadEarlier(true, this.daysLoaded, archiveDays(channel))) return;
    const list = document.getElementById('epg-list');
    const focusInside = !!list && list.contains(document.activeElement);
    if (!channel.url && !this.cachedFullEpg(channel)) {
      this.load(channel.id);
      return;
    }
    this.busy = true;
    try {
      const oldHeight = list?.scrollHeight ?? 0;
      const oldTop = list?.scrollTop ?? 0;
      this.daysLoaded += 1;
      const seq = ++this.loadSeq;
      if (channel.url) this.loadXmltv(channel, false);
      else await this.loadFull(channel, seq, false);
      if (list) list.scrollTop = oldTop + (list.scrollHeight - oldHeight);
      if (focusInside && list) {
        const target = list.querySelector<HTMLElement>('[data-epg-load-earlier]') ?? list.querySelector<HTMLElement>('[data-epg-idx]');
        target?.focus({ preventScroll: true });
      }
    } finally {
      this.busy = false;
    }
  }

  // ---- rendering -----------------------------------------------------------------------

  private message(key: string): void {
    this.entries = [];
    const list = document.getElementById('epg-list');
    if (list) list.replaceChildren(el('p', 'nk-guide-panel__note', this.deps.t(key)));
    this.updateVisibility(key === 'epg.loading');
  }

  private time(ms: number): string {
    return new Intl.DateTimeFormat(this.deps.locale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
  }

  private dayLabel(ms: number): string {
    const key = relativeDayKey(ms, this.deps.now());
    if (key) return this.deps.t(key);
    return new Intl.DateTimeFormat(this.deps.locale(), { weekday: 'short', month: 'short', day: 'numeric' }).format(new Date(ms));
  }

  /** Times of the entry as the archive knows them. */
  private sourceSpan(e: SideEntry): { start: number; stop: number } {
    if (this.source !== 'xmltv') return { start: e.start, stop: e.stop };
    const pl = this.deps.playlistId();
    return { start: guideToSourceTime(pl, e.start), stop: guideToSourceTime(pl, e.stop) };
  }

  private playingIndex(): number {
    const now = this.deps.now();
    const c = this.deps.catchup();
    if (c) {
      if (c.channelId !== this.sideId) return -1;
      return this.entries.findIndex((e) => {
        const s = this.sourceSpan(e);
        return s.start <= c.startUtcMs && c.startUtcMs < s.stop;
      });
    }
    if (this.sideId === null || this.sideId !== this.deps.currentId()) return -1;
    return entryAt(this.entries, now);
  }

  render(earlier = false, fresh = false): void {
    const list = document.getElementById('epg-list');
    if (!list) return;
    const now = this.deps.now();
    const channel = this.sideId !== null ? this.deps.channel(this.sideId) : null;
    const archive = hasCatchup(channel);
    const frag = document.createDocumentFragment();
    if (earlier) {
      const more = el('button', 'btn btn-ghost nk-guide-panel__earlier', this.deps.t('livetv.epgLoadEarlier'));
      more.type = 'button';
      more.setAttribute('data-epg-load-earlier', '');
      more.addEventListener('click', () => void this.loadEarlier());
      frag.appendChild(more);
    }
    const playing = this.playingIndex();
    let previousDay = now;
    this.entries.forEach((e, i) => {
      if (i === 0 ? !sameLocalDay(e.start, now) : !sameLocalDay(e.start, previousDay)) {
        const sep = el('div', 'nk-guide-panel__day', this.dayLabel(e.start));
        sep.setAttribute('data-epg-day', this.dayLabel(e.start));
        frag.appendChild(sep);
      }
      previousDay = e.start;
      const b = el('button', 'nk-guide-entry');
      b.type = 'button';
      b.setAttribute('data-epg-idx', String(i));
      const airing = e.start <= now && now < e.stop;
      if (airing) b.setAttribute('data-airing', 'true');
      b.appendChild(el('span', 'nk-guide-entry__dot'));
      const title = el('span', 'nk-guide-entry__title', e.title);
      title.dir = 'auto';
      b.appendChild(title);
      if (e.stop <= now && archive && e.hasArchive !== false) b.appendChild(el('span', 'nk-badge nk-guide-entry__replay', this.deps.t('catchup.badge')));
      b.appendChild(el('span', 'nk-guide-entry__time', `${this.time(e.start)}–${this.time(e.stop)}`));
      if (e.desc) {
        const desc = el('span', 'nk-guide-entry__desc', e.desc);
        desc.dir = 'auto';
        b.appendChild(desc);
      }
      if (i === playing) {
        b.setAttribute('data-now-playing', 'true');
        b.setAttribute('aria-current', 'true');
      }
      b.addEventListener('click', () => this.openEntry(e));
      frag.appendChild(b);
    });
    list.replaceChildren(frag);
    this.updateVisibility(false);
    if (fresh) this.scrollToPlaying(list, playing, now);
    this.paintDayIndicator();
  }

  /** Marks the playing entry again (a replay started or ended) without a new render. */
  markPlaying(): void {
    const list = document.getElementById('epg-list');
    if (!list) return;
    const playing = this.playingIndex();
    list.querySelectorAll<HTMLElement>('[data-epg-idx]').forEach((b) => {
      if (Number(b.dataset.epgIdx) === playing) {
        b.setAttribute('data-now-playing', 'true');
        b.setAttribute('aria-current', 'true');
      } else {
        b.removeAttribute('data-now-playing');
        b.removeAttribute('aria-current');
      }
    });
  }

  private scrollToPlaying(list: HTMLElement, playing: number, now: number): void {
    const airing = entryAt(this.entries, now);
    const upcoming = this.entries.findIndex((e) => e.stop >= now);
    const index = playing >= 0 ? playing : airing >= 0 ? airing : upcoming;
    const target = index >= 0 ? list.querySelector<HTMLElement>(`[data-epg-idx="${index}"]`) : null;
    if (!target) return;
    const sticky = document.querySelector<HTMLElement>('#epg .sticky')?.offsetHeight ?? 0;
    list.scrollTop = Math.max(0, target.offsetTop - list.offsetTop - sticky - 8);
  }

  private paintDayIndicator(): void {
    const box = document.getElementById('epg-day-indicator');
    const list = document.getElementById('epg-list');
    if (!box || !list) return;
    const sticky = document.querySelector<HTMLElement>('#epg .sticky')?.offsetHeight ?? 0;
    const top = list.scrollTop + sticky + 2;
    let label = '';
    for (const sep of list.querySelectorAll<HTMLElement>('[data-epg-day]')) {
      if (sep.offsetTop - list.offsetTop <= top) label = sep.dataset.epgDay ?? '';
    }
    if (!label && this.entries[0]) label = this.dayLabel(this.entries[0].start);
    box.textContent = label;
  }

  /** The day indicator follows scrolling, once per frame. */
  bind(): void {
    const list = document.getElementById('epg-list');
    list?.addEventListener('scroll', () => {
      if (this.framePending) return;
      this.framePending = true;
      requestAnimationFrame(() => {
        this.framePending = false;
        this.paintDayIndicator();
      });
    }, { passive: true });
    document.getElementById('guide-toggle')?.addEventListener('click', () => {
      this.deps.writeStorage(EPG_VISIBLE_KEY, this.open() ? 'false' : 'true');
      this.updateVisibility(false);
    });
  }

  private open(): boolean {
    const stored = this.deps.readStorage(EPG_VISIBLE_KEY);
    if (stored === 'true' || stored === 'false') return stored === 'true';
    const wide = typeof matchMedia === 'function' && matchMedia(WIDE_MEDIA).matches;
    return wide && this.deps.readStorage(EPG_OPEN_DEFAULT_KEY) !== 'false';
  }

  private updateVisibility(loading: boolean): void {
    const panel = document.getElementById('epg');
    const toggle = document.getElementById('guide-toggle');
    const has = this.entries.length > 0 || loading;
    const open = has && this.open();
    if (panel) panel.hidden = !open;
    if (toggle) {
      toggle.hidden = !has;
      toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    }
  }

  private openEntry(e: SideEntry): void {
    const channel = this.sideId !== null ? this.deps.channel(this.sideId) : null;
    if (!channel) return;
    const now = this.deps.now();
    const span = this.sourceSpan(e);
    const ended = span.stop <= now;
    const airing = span.start <= now && now < span.stop;
    const replayable = hasCatchup(channel) && isReplayable(channel, span.start, now);
    const replay = (seekSeconds: number) =>
      this.deps.startCatchup(channel, { startUtcMs: span.start, stopUtcMs: span.stop, title: e.title, catchupId: e.catchupId ?? null, seekSeconds, kind: 'programme' });
    openProgrammeDialog({
      title: e.title,
      desc: e.desc,
      start: e.start,
      stop: e.stop,
      channelName: channel.name,
      channelId: channel.id,
      onWatch: () => {
        if (!this.deps.plays(channel.id) || this.deps.catchup()) this.deps.tune(channel);
      },
      ...(ended && replayable && e.hasArchive !== false ? { onCatchup: () => replay(0) } : {}),
      ...(airing && replayable ? { onWatchFromStart: () => replay(0) } : {}),
    });
  }
}
