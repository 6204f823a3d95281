/**
 * The channel list's virtual scroller: only the rows in view (plus a few either side) exist
 * in the document, each placed absolutely at index × row height inside a spacer as tall as
 * the whole list. Rows leaving the range are removed, rows staying are reused, and a scroll
 * renders at most once per animation frame, so 50,000 channels cost what 30 do.
 */

export const OVERSCAN = 6;
export const OVERSCAN_PERF = 2;
export const MIN_ROW_PX = 52;

export interface Range {
  start: number;
  end: number;
}

/** Rows [start, end) to render for a scroll position. */
export function visibleRange(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan: number): Range {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const top = Math.max(0, scrollTop);
  const start = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + overscan);
  return { start, end: Math.max(start, end) };
}

/** Root font size × 3.85 on compact layouts, × 4.25 otherwise, rounded, at least 52 px. */
export function rowHeightFor(rootFontPx: number, compact: boolean): number {
  const base = Number.isFinite(rootFontPx) && rootFontPx > 0 ? rootFontPx : 16;
  return Math.max(MIN_ROW_PX, Math.round(base * (compact ? 3.85 : 4.25)));
}

export function skeletonCount(viewHeight: number, windowHeight: number, rowHeight: number): number {
  return Math.max(14, Math.ceil(Math.max(viewHeight, windowHeight - 120) / rowHeight) + 4);
}

export interface VirtualListOptions<T> {
  scroller: HTMLElement;
  spacer: HTMLElement;
  viewport: HTMLElement;
  rowHeight(): number;
  overscan(): number;
  /** Makes a row element for an item (the list sets its position). */
  create(item: T, index: number): HTMLElement;
  /** Updates a reused row for the item now at that index. */
  update(el: HTMLElement, item: T, index: number): void;
  /** A row left the range and is gone from the page; what its creation set up can go. */
  release?(el: HTMLElement): void;
  /**
   * Shows another item in a row that left the range, in place of creating a row for it and
   * releasing the old one: a new search replaces every row in view, and building rows anew
   * costs the most of its frame. Without it rows are created and released.
   */
  reuse?(el: HTMLElement, item: T, index: number): void;
  /** Every row in range was created, updated or reused: what they left to draw can be drawn. */
  settled?(): void;
  key(item: T): number | string;
}

export class VirtualList<T> {
  private items: readonly T[] = [];
  private rows = new Map<number | string, { el: HTMLElement; index: number }>();
  private frame: number | null = null;
  /**
   * The scroller's height as last laid out. Reading it from the element in the middle of a
   * refilter would lay the whole page out there and then again for the frame.
   */
  private viewHeight: number | null = null;

  constructor(private readonly o: VirtualListOptions<T>) {
    o.scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        const h = o.scroller.clientHeight;
        if (h === this.viewHeight) return;
        this.viewHeight = h;
        this.schedule();
      }).observe(o.scroller);
    }
  }

  get length(): number {
    return this.items.length;
  }

  itemAt(index: number): T | undefined {
    return this.items[index];
  }

  indexOf(pred: (item: T) => boolean): number {
    return this.items.findIndex(pred);
  }

  /**
   * Replaces the list; rows of items still present are reused. Whatever else the viewport
   * holds (the loading placeholders) goes: the list owns the viewport from its first items on.
   */
  setItems(items: readonly T[], opts: { toTop?: boolean } = {}): void {
    // Scrolled first, while the page's layout is still the one drawn: the scroller lays out
    // when its offset is set, and after the changes below that would be the whole list's.
    if (opts.toTop) this.o.scroller.scrollTop = 0;
    this.items = items;
    this.o.spacer.style.height = `${items.length * this.o.rowHeight()}px`;
    const managed = new Set(Array.from(this.rows.values(), (r) => r.el));
    for (const child of Array.from(this.o.viewport.children)) if (!managed.has(child as HTMLElement)) child.remove();
    this.render(opts.toTop ? 0 : undefined);
  }

  private schedule(): void {
    if (this.frame !== null) return;
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: FrameRequestCallback) => setTimeout(() => f(0), 16) as unknown as number;
    this.frame = raf(() => {
      this.frame = null;
      this.render();
    });
  }

  /** The scroll position of the list inside its scroller (the page scrolls when the list does not). */
  private offsetTop(): number {
    const { scroller, spacer } = this.o;
    // The parent is asked first: it needs no layout, the offsets do.
    return spacer.parentElement === scroller || spacer.offsetParent === scroller ? 0 : spacer.offsetTop - scroller.offsetTop;
  }

  /** `scrollTop`: the scroller's offset when the caller knows it (it just set it). */
  render(scrollTop?: number): void {
    const h = this.o.rowHeight();
    const { scroller, viewport } = this.o;
    const top = (scrollTop ?? scroller.scrollTop) - this.offsetTop();
    const view = this.viewHeight ?? scroller.clientHeight;
    const range = visibleRange(top, view || (typeof window !== 'undefined' ? window.innerHeight : 800), h, this.items.length, this.o.overscan());
    const keys: (number | string)[] = [];
    const keep = new Set<number | string>();
    for (let i = range.start; i < range.end; i++) {
      const key = this.o.key(this.items[i]);
      keys.push(key);
      keep.add(key);
    }
    // Rows whose item left the range. The one holding the focus goes with its item rather than
    // carry the focus over to another channel.
    const free: HTMLElement[] = [];
    const focused = typeof document !== 'undefined' ? document.activeElement : null;
    for (const [key, row] of this.rows) {
      if (keep.has(key)) continue;
      this.rows.delete(key);
      if (this.o.reuse && !(focused && row.el.contains(focused))) free.push(row.el);
      else this.drop(row.el);
    }
    for (let i = range.start; i < range.end; i++) {
      const item = this.items[i];
      const key = keys[i - range.start];
      const existing = this.rows.get(key);
      if (existing) {
        if (existing.index !== i) {
          existing.index = i;
          existing.el.style.transform = `translateY(${i * h}px)`;
        }
        this.o.update(existing.el, item, i);
        continue;
      }
      let el = free.pop();
      if (el) {
        this.o.reuse!(el, item, i);
      } else {
        el = this.o.create(item, i);
        el.style.position = 'absolute';
        // Placed from the top of the list, not where the flow would put them (after the spacer).
        el.style.top = '0';
        el.style.left = '0';
        el.style.right = '0';
        viewport.appendChild(el);
      }
      el.style.height = `${h}px`;
      el.style.transform = `translateY(${i * h}px)`;
      this.rows.set(key, { el, index: i });
    }
    for (const el of free) this.drop(el);
    this.o.settled?.();
  }

  private drop(el: HTMLElement): void {
    el.remove();
    this.o.release?.(el);
  }

  /** The row element of an item when it is rendered. */
  rowOf(key: number | string): HTMLElement | null {
    return this.rows.get(key)?.el ?? null;
  }

  /** Scrolls so that the row at index is in view with a margin of rows above and below. */
  scrollToIndex(index: number, marginRows = 2): void {
    const h = this.o.rowHeight();
    const { scroller } = this.o;
    const offset = this.offsetTop();
    const view = scroller.clientHeight;
    const top = index * h + offset;
    const minTop = top - marginRows * h;
    const maxTop = top + h + marginRows * h - view;
    if (scroller.scrollTop > minTop) scroller.scrollTop = Math.max(0, minTop);
    else if (scroller.scrollTop < maxTop) scroller.scrollTop = maxTop;
    this.render();
  }

  pageSize(): number {
    return Math.max(1, Math.floor(this.o.scroller.clientHeight / this.o.rowHeight()) - 1);
  }
}
