/**
 * The live data behind the home page and the personal page: the active account's catalogue
 * (what the cache holds at once, then the loaders' answers), the profile's preferences and
 * the operator's unread notifications, turned into rows, hero and tiles again whenever one
 * of them changes. The components on a page share one load.
 */
import { EVENTS, on } from '../base/index';
import { cachedForLocale, initI18n, LOCALE_EVENT, t } from '../i18n/index';
import {
  kidsFilter,
  clearProgress,
  inProgressItems,
  orderedFavorites,
  prefsReady,
  recentItems,
  watchlistItems,
  markNotificationRead,
  NOTIFICATIONS_CHANGED_EVENT,
  setUnreadCount,
  unreadCount,
  unreadNotifications,
} from '../operator/index';
import { logger } from '../shell/index';
import { categoryFilterFor } from './category-picker';
import { buildHubRows, hubTiles, pickHero, type HubCard, type HubHeroPick, type HubInput, type HubRow, type HubTile } from './hub-rows';
import { loadCatalogue, type Catalogue } from './search-results';

export interface HubView {
  /** "" without an account. */
  playlistId: string;
  /** True until the loaders have answered (or failed). */
  loading: boolean;
  rows: HubRow[];
  hero: HubHeroPick | null;
  tiles: HubTile[];
}

const EMPTY: Catalogue = { live: [], vod: [], series: [] };

/** Whatever changes a row without a new catalogue. */
const PREFS_EVENTS = [
  EVENTS.progressChanged,
  EVENTS.favoritesChanged,
  EVENTS.favoritesOrderChanged,
  EVENTS.watchlistChanged,
  EVENTS.recentsChanged,
  EVENTS.hiddenCategoriesChanged,
  EVENTS.allowedCategoriesChanged,
  EVENTS.categoryModeChanged,
  NOTIFICATIONS_CHANGED_EVENT,
];
const RELOAD_EVENTS = [EVENTS.activeChanged, EVENTS.cacheRevalidated];

let catalogue: Catalogue = EMPTY;
let playlistId = '';
let loading = true;
let loadSeq = 0;
let view: HubView = { playlistId: '', loading: true, rows: [], hero: null, tiles: [] };
const listeners = new Set<(v: HubView) => void>();
let bound = false;
/** Bumped at every page swap of the router: the first watcher of each page loads afresh. */
let page = 0;
let loadedFor = -1;

/** The input of the row rules from the current catalogue and preferences. */
export function hubInput(cat: Catalogue, pl: string): HubInput {
  const none = { live: [] as number[], vod: [] as number[], series: [] as number[] };
  return {
    ...cat,
    progress: pl ? inProgressItems(pl, Number.POSITIVE_INFINITY) : [],
    favorites: pl ? { live: orderedFavorites(pl, 'live'), vod: orderedFavorites(pl, 'vod'), series: orderedFavorites(pl, 'series') } : none,
    watchlist: pl ? { vod: watchlistItems(pl, 'vod'), series: watchlistItems(pl, 'series') } : { vod: {}, series: {} },
    recentLive: pl ? recentItems(pl, 'live') : [],
    notifications: unreadNotifications(),
    categoryAllowed: pl ? { vod: categoryFilterFor(pl, 'vod'), series: categoryFilterFor(pl, 'series') } : {},
    kids: kidsFilter(),
  };
}

function recompute(): void {
  const input = hubInput(catalogue, playlistId);
  view = { playlistId, loading, rows: buildHubRows(input), hero: pickHero(input), tiles: hubTiles(input) };
  for (const fn of listeners) fn(view);
}

async function load(): Promise<void> {
  const seq = ++loadSeq;
  loading = true;
  try {
    await prefsReady();
    await loadCatalogue((cat, pl) => {
      if (seq !== loadSeq) return;
      catalogue = cat;
      playlistId = pl;
      recompute();
    });
  } catch (e) {
    logger.warn('[nk:hub] catalogue load failed:', e);
  } finally {
    if (seq === loadSeq) {
      loading = false;
      recompute();
    }
  }
}

function bind(): void {
  if (bound) return;
  bound = true;
  const again = () => listeners.size > 0 && recompute();
  for (const name of PREFS_EVENTS) on(name, again);
  const reload = (e: Event) => {
    if (!listeners.size) return;
    const d = (e as CustomEvent<{ entryId?: unknown; kind?: unknown }>).detail;
    // A revalidated record of another account, or of a kind the hub does not show, changes nothing.
    if (e.type === EVENTS.cacheRevalidated && (String(d?.entryId) !== playlistId || !['live', 'm3u', 'vod', 'series'].includes(String(d?.kind)))) return;
    void load();
  };
  for (const name of RELOAD_EVENTS) on(name, reload);
  // The watchers of the page being left go with it, whether or not their components said so.
  document.addEventListener('astro:before-swap', () => {
    listeners.clear();
    page++;
  });
}

/**
 * Calls `fn` with the hub's rows now and on every change until the returned function is
 * called. The first watcher of a page starts the load; the others share it.
 */
export function watchHub(fn: (v: HubView) => void): () => void {
  bind();
  listeners.add(fn);
  if (loadedFor !== page) {
    loadedFor = page;
    catalogue = EMPTY;
    playlistId = '';
    void load();
  } else fn(view);
  return () => listeners.delete(fn);
}

/**
 * Takes a card out of continue watching. A series goes as a whole: its other unfinished
 * episodes would otherwise take the card's place at once. Finished episodes stay, so the
 * series page still knows what comes next.
 */
export function removeFromContinue(card: HubCard, pl: string = playlistId): void {
  const p = card.progress;
  if (!p || !pl) return;
  if (p.kind === 'vod') return clearProgress(pl, 'vod', p.id);
  for (const e of inProgressItems(pl, Number.POSITIVE_INFINITY))
    if (e.kind === 'episode' && (e.id === p.id || Number(e.seriesId) === p.seriesId)) clearProgress(pl, 'episode', e.id);
}

/**
 * Calls `bump` once the language's messages are in and at every change of language, so a
 * component reads its messages again; returns the function that stops it.
 */
export function followLanguage(bump: () => void): () => void {
  const stop = on(LOCALE_EVENT, bump);
  void initI18n()
    .catch(() => {})
    .then(bump);
  return stop;
}

/** Opening an arrived title reads its notification, as the notifications page does. */
export function noteArrivedOpened(card: HubCard): void {
  if (card.notificationId === undefined) return;
  markNotificationRead(card.notificationId);
  setUnreadCount(unreadCount() - 1);
}

/** A picture that does not load leaves what is behind it (the card's letter) instead of a broken mark. */
export function hideBroken(e: Event): void {
  (e.currentTarget as HTMLImageElement).hidden = true;
}

/** "25 min left", "1 h 5 min left" in the active language. */
export function timeLeft(seconds: number): string {
  const mins = Math.max(1, Math.ceil((Number.isFinite(seconds) ? seconds : 0) / 60));
  const unit = (u: 'hour' | 'minute') => cachedForLocale(`hub:${u}`, (code) => new Intl.NumberFormat(code, { style: 'unit', unit: u, unitDisplay: 'short' }));
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  const remaining = h ? [unit('hour').format(h), m ? unit('minute').format(m) : ''].filter(Boolean).join(' ') : unit('minute').format(m);
  return t('strip.timeLeft', { remaining });
}

/** Forgets the shared state (tests). */
export function resetHubForTests(): void {
  listeners.clear();
  catalogue = EMPTY;
  playlistId = '';
  loading = true;
  loadSeq++;
  loadedFor = -1;
}
