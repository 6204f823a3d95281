/**
 * The guide page's category choice: the list pages' category picker under the guide's own
 * key and event (kept per profile), and the channels a choice keeps.
 */
import { categoryKey } from '../catalogue/index';
import type { LiveChannelRow } from '../catalogue/index';
import { createCategoryPicker, FAVORITES_CATEGORY, RECENTS_CATEGORY, type CategoryPicker } from '../library/index';
import { favoriteIds, recentItems } from '../operator/index';

export const ACTIVE_CATEGORY_KEY = 'nk_epg_active_cat';
export const CATEGORY_CHANGED_EVENT = 'nk:epg-cat-changed';
export const CATEGORY_PICKER_PREFIX = 'epg-category-picker';

/** Whether a stored choice is the map of choices per playlist that earlier builds kept. */
function isEarlierChoiceMap(stored: string): boolean {
  if (!stored.startsWith('{')) return false;
  try {
    const v: unknown = JSON.parse(stored);
    return !!v && typeof v === 'object' && !Array.isArray(v);
  } catch {
    return false;
  }
}

export function createGuideCategoryPicker(playlistId: () => string, channels: () => readonly LiveChannelRow[]): CategoryPicker {
  const picker = createCategoryPicker({
    kind: 'epg',
    idPrefix: CATEGORY_PICKER_PREFIX,
    activeCatStorageKey: ACTIVE_CATEGORY_KEY,
    activeCatChangedEvent: CATEGORY_CHANGED_EVENT,
    getActivePlaylistId: playlistId,
    getItems: channels,
  });
  // Read as a category, such a map would leave the guide empty under a name nobody chose.
  if (isEarlierChoiceMap(picker.getActiveCat())) picker.setActiveCat('', { silent: true });
  return picker;
}

export interface CategoryChoice {
  /** The picker's active category: empty for all, a pseudo category, or a category key. */
  active: string;
  favorites: ReadonlySet<number>;
  /** Recently watched channel ids, newest first. */
  recents: readonly number[];
  /** Whether the user's hidden or chosen categories let a category through. */
  passes(key: string): boolean;
}

/**
 * The channels a choice keeps: the favourites, the recents in their recent order, the rows of
 * one category, or (with no category) the rows the hidden/allowed filter lets through.
 */
export function channelsOfChoice(rows: readonly LiveChannelRow[], choice: CategoryChoice): LiveChannelRow[] {
  if (choice.active === FAVORITES_CATEGORY) return rows.filter((r) => choice.favorites.has(r.id));
  if (choice.active === RECENTS_CATEGORY) {
    const byId = new Map(rows.map((r) => [r.id, r]));
    return choice.recents.map((id) => byId.get(id)).filter((r): r is LiveChannelRow => !!r);
  }
  if (choice.active) return rows.filter((r) => categoryKey(r.category) === choice.active);
  return rows.filter((r) => choice.passes(categoryKey(r.category)));
}

/** The choice the picker holds now, with the playlist's live favourites and recents. */
export function currentChoice(picker: CategoryPicker, playlistId: string): CategoryChoice {
  const active = picker.getActiveCat();
  // One answer per category: the test reads the preferences each time it is asked.
  const seen = new Map<string, boolean>();
  return {
    active,
    favorites: active === FAVORITES_CATEGORY ? favoriteIds(playlistId, 'live') : new Set(),
    recents: active === RECENTS_CATEGORY ? recentItems(playlistId, 'live').map((it) => Number(it.id)) : [],
    passes(key) {
      let through = seen.get(key);
      if (through === undefined) seen.set(key, (through = picker.categoryPassesFilter(key)));
      return through;
    },
  };
}
