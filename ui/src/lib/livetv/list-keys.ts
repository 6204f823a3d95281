/**
 * The channel list's own keys: Up and Down move one row, Page Up and Down a page, Home and
 * End to the ends. The list moves the focus itself, because its rows come and go with the
 * virtual scroller and the directional engine only knows the rows that exist.
 */

export interface ChannelListKeys {
  /** The index in the visible list of the row holding `el`, or -1. */
  indexOf(el: Element): number;
  count(): number;
  pageSize(): number;
  focusIndex(index: number): void;
}

/** The row a key moves to from `index`, clamped to the list; null for keys the list leaves alone. */
export function listKeyTarget(key: string, index: number, count: number, page: number): number | null {
  const moves: Record<string, number> = { ArrowDown: index + 1, ArrowUp: index - 1, PageDown: index + page, PageUp: index - page, Home: 0, End: count - 1 };
  if (!(key in moves) || count <= 0) return null;
  return Math.max(0, Math.min(count - 1, moves[key]));
}

/**
 * Moves the focus for a key pressed on a channel row and consumes the key; false when the
 * key is not the list's. Consumed means not passed on either: the focus engine listens to
 * the same arrows further up, and a second move there would skip every other channel.
 */
export function handleChannelListKey(e: KeyboardEvent, list: ChannelListKeys): boolean {
  const row = (document.activeElement as HTMLElement | null)?.closest?.('.nk-channel-row');
  if (!row) return false;
  const index = list.indexOf(row);
  if (index < 0) return false;
  const to = listKeyTarget(e.key, index, list.count(), list.pageSize());
  if (to === null) return false;
  e.preventDefault();
  e.stopPropagation();
  list.focusIndex(to);
  return true;
}
