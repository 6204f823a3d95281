/**
 * The guide page's state: which playlist, its channels and programmes, the day in view, the
 * channels a category keeps, and what the page shows (a sentence, a skeleton, the provider
 * error panel or the grid). Everything it reaches outside goes through `GuideDeps`, so the
 * views only draw what `GuideScreen.state` says and the tests drive it with tiny fakes.
 *
 * Every load takes a turn: a load that a newer one (or the page's end) overtook stops at its
 * next step and draws nothing.
 */
import type { LiveChannelRow, PlaylistEntry, XtreamCreds } from '../catalogue/index';
import type { EpgSourceStatus } from './data';
import type { EpgProgramme } from './xmltv';
import { MAX_CHANNELS, shiftWindow, sortChannels, unloadedGuideText, windowStartFor } from './grid';

/** The two pseudo categories of the picker, as the list pages name them. */
export interface GuideCategoryNames {
  favorites: string;
  recents: string;
}

/** The category picker as the guide uses it. */
export interface GuidePicker {
  /** The active choice: empty for all, a pseudo category, or a category key. */
  active(): string;
  /** The channels the active choice keeps, in the playlist's order. */
  keep(channels: readonly LiveChannelRow[], playlistId: string): LiveChannelRow[];
  /** The picker's list drawn again for new channels. */
  rerender(): void;
  /** The favourites and recents rows counted again. */
  refreshPseudoRows(): void;
  destroy(): void;
}

export interface GuideLoadResult {
  programmes: Map<string, EpgProgramme[]> | null;
  /** The sources' report of the load's last attempt, if any came. */
  lastStatus?: EpgSourceStatus[];
}

export interface GuideDeps {
  now(): number;
  /** The page's messages are in (a failure is no reason to stop). */
  messagesReady(): Promise<void>;
  loadCreds(): Promise<XtreamCreds | null>;
  activeEntry(): Promise<PlaylistEntry | null>;
  isPanelEntry(entry: PlaylistEntry): boolean;
  prefsReady(): Promise<void>;
  isM3u(creds: XtreamCreds): boolean;
  /** The channels the catalogue cache holds for the playlist, after reading it from storage. */
  cachedChannels(playlistId: string, kind: 'm3u' | 'live'): Promise<LiveChannelRow[]>;
  /** The channels asked of the provider itself. */
  fetchChannels(playlistId: string): Promise<LiveChannelRow[]>;
  loadEpg(playlistId: string, creds: XtreamCreds, force: boolean): Promise<GuideLoadResult>;
  epgSourceCount(creds: XtreamCreds, playlistId: string): Promise<number>;
  clearEpgCache(playlistId: string): Promise<void>;
  /** The guide channel a channel's programmes are filed under, or empty. */
  guideIdOf(channel: LiveChannelRow, playlistId: string): string;
  /** The user matched the channel to a guide channel by hand. */
  isOverridden(playlistId: string, channelId: number): boolean;
  /** The live view's sort order for the playlist ("default" when none can be read). */
  sortOf(playlistId: string): string;
  picker(playlistId: () => string, channels: () => readonly LiveChannelRow[]): GuidePicker;
  categoryNames: GuideCategoryNames;
  log: { info(...args: unknown[]): void; error(...args: unknown[]): void };
}

export type GuideStatus =
  /** Before the first load step: the page's own placeholder. */
  | { kind: 'idle' }
  | { kind: 'text'; key: string }
  | { kind: 'skeleton'; key: string }
  | { kind: 'error'; provider: string; what: 'channels' | 'EPG'; error: unknown; retry: () => Promise<void> }
  | { kind: 'grid' };

export interface GuideRow {
  channel: LiveChannelRow;
  guideId: string;
  overridden: boolean;
}

export interface GuideState {
  status: GuideStatus;
  playlistId: string;
  /** The playlist is the operator's own (its channels carry their category, not a guide id). */
  panel: boolean;
  /** The picker's active choice when the heading was last written. */
  activeCategory: string;
  /**
   * Counts the heading's writes (the category or the texts may have changed); none before the
   * playlist's preferences are read, so the heading never names a category too early.
   */
  headings: number;
  windowStart: number;
  /** The time the cells are drawn against; moves on with each minute. */
  now: number;
  /** The channels on the grid, at most MAX_CHANNELS. */
  shown: readonly GuideRow[];
  programmes: ReadonlyMap<string, EpgProgramme[]>;
  /** Counts the grid's draws: a new draw starts its rows afresh. */
  draws: number;
}

export class GuideScreen {
  private channels: LiveChannelRow[] = [];
  private creds: XtreamCreds | null = null;
  private title = '';
  private turn = 0;
  private ended = false;
  private readonly listeners = new Set<(s: GuideState) => void>();
  private picker: GuidePicker | null;
  state: GuideState;

  constructor(private readonly deps: GuideDeps) {
    const now = deps.now();
    this.state = {
      status: { kind: 'idle' },
      playlistId: '',
      panel: false,
      activeCategory: '',
      headings: 0,
      windowStart: windowStartFor(now),
      now,
      shown: [],
      programmes: new Map(),
      draws: 0,
    };
    this.picker = deps.picker(
      () => this.state.playlistId,
      () => this.channels,
    );
  }

  subscribe(fn: (s: GuideState) => void): () => void {
    this.listeners.add(fn);
    fn(this.state);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<GuideState>): void {
    if (this.ended) return;
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn(this.state);
  }

  private get gridShown(): boolean {
    return this.state.status.kind === 'grid';
  }

  private showText(key: string): void {
    this.set({ status: { kind: 'text', key } });
  }

  // -------------------------------------------------------------- loading

  /** Loads the active playlist's guide; `force` downloads it again. */
  async load(force = false): Promise<void> {
    const turn = ++this.turn;
    const live = () => !this.ended && turn === this.turn;
    const d = this.deps;
    await d.messagesReady().catch(() => {});
    if (!live()) return;
    this.set({ status: { kind: 'skeleton', key: 'epg.loadingSkeleton' } });
    const creds = await d.loadCreds().catch(() => null);
    if (!live()) return;
    if (!creds?.host) return this.showText('epg.noPlaylistSelected');
    const entry = await d.activeEntry().catch(() => null);
    if (!live()) return;
    if (!entry) return this.showText('epg.noPlaylistSelected');
    this.title = entry.title ?? '';
    this.creds = creds;
    this.set({ playlistId: entry._id, panel: d.isPanelEntry(entry) });
    await d.prefsReady().catch(() => {});
    if (!live()) return;
    this.heading();

    const playlistId = entry._id;
    const kind = d.isM3u(creds) ? 'm3u' : 'live';
    let channels = await d.cachedChannels(playlistId, kind).catch(() => [] as LiveChannelRow[]);
    if (!live()) return;
    if (!Array.isArray(channels) || channels.length === 0) {
      if (kind === 'm3u') return this.showText('epg.openLivetvFirst');
      this.set({ status: { kind: 'skeleton', key: 'epg.loadingChannels' } });
      try {
        channels = await d.fetchChannels(playlistId);
      } catch (e) {
        if (!live()) return;
        d.log.error('[epg] channel re-fetch failed:', e);
        return this.showError('channels', e);
      }
      if (!live()) return;
    }
    this.channels = channels;
    this.picker?.rerender();
    this.set({ windowStart: windowStartFor(d.now()), status: { kind: 'skeleton', key: 'epg.loadingFull' }, programmes: new Map() });

    let result: GuideLoadResult;
    try {
      result = await d.loadEpg(playlistId, creds, force);
      if (!live()) return;
      if (!result.programmes) {
        const sources = await d.epgSourceCount(creds, playlistId).catch(() => 0);
        if (!live()) return;
        if (sources === 0) return this.showText('epg.noSourceConfigured');
        const text = unloadedGuideText(result.lastStatus);
        if (text) return this.showText(text);
        throw new Error('EPG fetch failed');
      }
    } catch (e) {
      if (!live()) return;
      d.log.error('[epg] load failed:', e);
      return this.showError('EPG', e);
    }
    const programmes = new Map(result.programmes);
    this.set({ programmes });
    if (programmes.size === 0) return this.showText(this.state.panel ? 'epg.providerGuideEmpty' : 'epg.noProgrammesMatched');
    this.refilter(true);
  }

  private showError(what: 'channels' | 'EPG', error: unknown): void {
    this.set({ status: { kind: 'error', provider: this.title, what, error, retry: () => this.load(false) } });
  }

  /** The guide dropped from the cache and downloaded again. */
  async refresh(): Promise<void> {
    this.deps.log.info('[epg] refresh: dropping the cached guide');
    if (this.state.playlistId) await this.deps.clearEpgCache(this.state.playlistId);
    this.deps.log.info('[epg] refresh: loading');
    await this.load(true);
  }

  // -------------------------------------------------------------- filtering

  private heading(): void {
    this.set({ activeCategory: this.picker?.active() ?? '', headings: this.state.headings + 1 });
  }

  private filterChannels(): GuideRow[] {
    const { playlistId } = this.state;
    const kept = this.picker ? this.picker.keep(this.channels, playlistId) : this.channels;
    const guideIds = new Map<LiveChannelRow, string>();
    const withGuide = kept.filter((c) => {
      const id = this.deps.guideIdOf(c, playlistId);
      guideIds.set(c, id);
      return id !== '';
    });
    let sort = 'default';
    try {
      sort = playlistId ? this.deps.sortOf(playlistId) : 'default';
    } catch {
      sort = 'default';
    }
    const recents = this.picker?.active() === this.deps.categoryNames.recents;
    return (recents ? withGuide : sortChannels(withGuide, sort))
      .slice(0, MAX_CHANNELS)
      .map((channel) => ({ channel, guideId: guideIds.get(channel) ?? '', overridden: this.deps.isOverridden(playlistId, channel.id) }));
  }

  private emptyKey(onLoad: boolean): string {
    const active = this.picker?.active() ?? '';
    if (active === this.deps.categoryNames.favorites) return 'epg.noFavoritesEpg';
    if (active === this.deps.categoryNames.recents) return 'epg.noRecentsEpg';
    if (!onLoad) return 'epg.noCategoryEpg';
    return this.state.panel ? 'epg.providerGuideEmpty' : 'epg.noChannelsMatchedHint';
  }

  private refilter(onLoad: boolean): void {
    this.heading();
    if (this.state.programmes.size === 0) {
      if (this.state.playlistId && this.channels.length) this.showText(this.state.panel ? 'epg.providerGuideEmpty' : 'epg.noProgrammesMatched');
      return;
    }
    const shown = this.filterChannels();
    if (shown.length === 0) this.set({ shown, status: { kind: 'text', key: this.emptyKey(onLoad) } });
    else this.draw({ shown });
  }

  private draw(patch: Partial<GuideState> = {}): void {
    this.set({ ...patch, now: this.deps.now(), status: { kind: 'grid' }, draws: this.state.draws + 1 });
  }

  // -------------------------------------------------------------- what the page reports

  private forPlaylist(playlistId: unknown): boolean {
    return String(playlistId ?? '') === this.state.playlistId;
  }

  /** Hidden, allowed or mode of categories, the guide sync or a channel's guide id changed. */
  channelsFilterChanged(playlistId: unknown): void {
    if (this.forPlaylist(playlistId) && this.channels.length) this.refilter(false);
  }

  /** The favourites or recents of a playlist changed (`kind` names the list when given). */
  listChanged(playlistId: unknown, kind: unknown): void {
    if (!this.forPlaylist(playlistId) || (kind && kind !== 'live')) return;
    this.picker?.refreshPseudoRows();
    const active = this.picker?.active();
    if (active === this.deps.categoryNames.favorites || active === this.deps.categoryNames.recents) this.refilter(false);
  }

  offsetChanged(playlistId: unknown): void {
    if (this.forPlaylist(playlistId)) void this.load(false);
  }

  categoryChanged(): void {
    if (this.channels.length) this.refilter(false);
    else this.heading();
  }

  activeChanged(): void {
    this.channels = [];
    void this.load(false);
  }

  // -------------------------------------------------------------- the day in view

  shiftDay(days: number): void {
    const windowStart = shiftWindow(this.state.windowStart, days, this.deps.now());
    if (this.gridShown) this.draw({ windowStart });
    else this.set({ windowStart });
  }

  goToNow(): void {
    const windowStart = windowStartFor(this.deps.now());
    if (this.gridShown) this.draw({ windowStart });
    else this.set({ windowStart });
  }

  /** A minute went by: the now line and the cells move on. */
  minute(): void {
    if (this.gridShown) this.set({ now: this.deps.now() });
  }

  destroy(): void {
    this.ended = true;
    this.turn++;
    this.listeners.clear();
    this.picker?.destroy();
    this.picker = null;
    this.channels = [];
    this.state = { ...this.state, shown: [], programmes: new Map() };
  }
}
