/**
 * The channel list's state, apart from the page: every channel, the ones the filter lets
 * through, the category shown, the channel tuned and the one before it. The page reads it to
 * draw and calls it when the user or the data changes something; nothing here touches the
 * document.
 */
import type { LiveChannelRow } from '../catalogue/index';
import { chipCounts, filterChannels, queryNarrows, type ChannelSort, type ChipCounts } from './channels';

/** What the filter reads of the user's settings, asked at each refilter. */
export interface ListSettings {
  favorites(): ReadonlySet<number>;
  recents(): number[];
  /** The hidden/allowed category filter, read once per refilter rather than per row. */
  categoryAllowed(): (key: string) => boolean;
}

export class ChannelListState {
  all: readonly LiveChannelRow[] = [];
  visible: readonly LiveChannelRow[] = [];
  byId = new Map<number, LiveChannelRow>();
  category = '';
  currentId: number | null = null;
  previousId: number | null = null;
  /** What the last refilter searched for, over which list and category. */
  private last: { query: string; all: readonly LiveChannelRow[]; category: string; sort: string } | null = null;
  private shownCategory: string | null = null;
  /** The chips' counts, kept until the channels, the favourites or the category filters change. */
  private counts: ChipCounts | null = null;

  constructor(private readonly settings: ListSettings) {}

  setChannels(rows: readonly LiveChannelRow[]): void {
    this.all = rows;
    this.counts = null;
    this.byId = new Map(rows.map((r) => [r.id, r]));
  }

  /** No playlist, or none could be loaded: nothing to list. */
  clear(): void {
    this.setChannels([]);
    this.visible = [];
  }

  /** The favourites or the category filters changed: the counts are read again. */
  countsChanged(): void {
    this.counts = null;
  }

  chipCounts(): ChipCounts {
    return (this.counts ??= chipCounts(this.all, this.settings.favorites(), this.settings.categoryAllowed()));
  }

  /**
   * Filters the list again. `typing`: only the search changed since the last refilter, so a
   * longer query searches the rows already let through. Answers whether the list goes back to
   * its top: a new category or a new search shows its first results.
   */
  refilter(query: string, sort: ChannelSort, typing = false): { toTop: boolean } {
    const last = this.last;
    const narrows = typing && last && last.all === this.all && last.category === this.category && last.sort === sort && queryNarrows(last.query, query);
    this.visible = filterChannels({
      all: this.all,
      category: this.category,
      query,
      sort,
      favorites: this.settings.favorites(),
      recents: this.settings.recents(),
      categoryAllowed: this.settings.categoryAllowed(),
      within: narrows ? this.visible : null,
    });
    this.last = { query, all: this.all, category: this.category, sort };
    const toTop = this.shownCategory !== this.category || (last !== null && last.query !== query);
    if (toTop) this.shownCategory = this.category;
    return { toTop };
  }

  /** Tunes `id`: answers the channel that was current (whose row changes too), or undefined when nothing changed. */
  setCurrent(id: number): number | null | undefined {
    if (this.currentId === id) return undefined;
    const old = this.currentId;
    this.previousId = old;
    this.currentId = id;
    return old;
  }

  isVisible(id: number): boolean {
    return this.visible.some((r) => r.id === id);
  }

  /** The channel the recall key goes back to: the one before, while the list shows it. */
  recallTarget(): number | null {
    return this.previousId !== null && this.isVisible(this.previousId) ? this.previousId : null;
  }

  current(): LiveChannelRow | null {
    return this.currentId !== null ? (this.byId.get(this.currentId) ?? null) : null;
  }
}
