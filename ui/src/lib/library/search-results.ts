/**
 * The search and explore view's answer: the best matches of a query among the active
 * account's live channels, films and series, through each list's search index.
 */
import { categoryKey, getActiveEntry, getCached, hydrate, loadCreds, searchIndexFor, warmupActive, type LiveChannelRow, type SeriesRow, type VodRow } from '../catalogue/index';
import { foldSearchText } from '../base/index';
import { categoryFilterFor } from './category-picker';

export const RESULTS_PER_KIND = 48;

export interface Catalogue {
  live: readonly LiveChannelRow[];
  vod: readonly VodRow[];
  series: readonly SeriesRow[];
}

export interface SearchResults {
  query: string;
  live: LiveChannelRow[];
  vod: VodRow[];
  series: SeriesRow[];
}

export function queryTokens(query: string): string[] {
  const folded = foldSearchText(query ?? '');
  return folded ? folded.split(' ').filter(Boolean) : [];
}

/** The rows of one list matching every token, best score first (list order among equals). */
export function bestMatches<T extends { norm?: string | null; category?: unknown }>(
  rows: readonly T[],
  tokens: readonly string[],
  allowed: (categoryKey: string) => boolean = () => true,
  limit = RESULTS_PER_KIND,
): T[] {
  if (!tokens.length || !rows.length) return [];
  const hits = searchIndexFor(rows).match(tokens);
  const order = Array.from(hits.rows.keys()).filter((k) => allowed(categoryKey(rows[hits.rows[k]].category)));
  order.sort((a, b) => hits.scores[b] - hits.scores[a] || hits.rows[a] - hits.rows[b]);
  return order.slice(0, limit).map((k) => rows[hits.rows[k]]);
}

export function searchCatalogue(cat: Catalogue, query: string, playlistId = ''): SearchResults {
  const tokens = queryTokens(query);
  const filter = (kind: 'live' | 'vod' | 'series') => (playlistId ? categoryFilterFor(playlistId, kind) : () => true);
  return {
    query,
    live: bestMatches(cat.live, tokens, filter('live')),
    vod: bestMatches(cat.vod, tokens, filter('vod')),
    series: bestMatches(cat.series, tokens, filter('series')),
  };
}

const EMPTY: Catalogue = { live: [], vod: [], series: [] };

/**
 * The active account's lists: what the cache holds at once through `onRows`, then the
 * loaders' answers, with the playlist id ("" without an account).
 */
export async function loadCatalogue(onRows: (cat: Catalogue, playlistId: string) => void): Promise<void> {
  const entry = await getActiveEntry();
  if (!entry) {
    onRows(EMPTY, '');
    return;
  }
  const pl = String(entry._id);
  await Promise.all(['live', 'm3u', 'vod', 'series'].map((k) => hydrate(pl, k)));
  const cached = <T>(kind: string) => (getCached<T[]>(pl, kind)?.data ?? []) as T[];
  const cat: Catalogue = {
    live: cached<LiveChannelRow>('live').length ? cached<LiveChannelRow>('live') : cached<LiveChannelRow>('m3u'),
    vod: cached<VodRow>('vod'),
    series: cached<SeriesRow>('series'),
  };
  onRows({ ...cat }, pl);
  const creds = await loadCreds();
  if (!creds?.host) return;
  // Through the account's warm-up, which the shell also starts on the first idle moment:
  // the two share one download (in the desktop shell the backend's job), where loading the
  // lists here as well would download the same catalogue twice over the one connection a
  // provider often allows, and leave the warm-up nothing to do.
  const warmed = await warmupActive(pl).catch(() => null);
  const pick = <K extends keyof Catalogue>(kind: K): Catalogue[K] =>
    warmed && !(kind in warmed.errors) && (warmed[kind].length > 0 || cat[kind].length === 0) ? warmed[kind] : cat[kind];
  onRows({ live: pick('live'), vod: pick('vod'), series: pick('series') }, pl);
}
