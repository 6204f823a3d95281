/**
 * Starts the film or series detail page that the document holds, and lets it go (player,
 * progress, listeners) before the router swaps the page out.
 */
import { inspect, type InspectorView } from '../base/index';
import { logger } from '../shell/index';
import { MovieDetailPage } from './movie-detail';
import { SeriesDetailPage } from './series-detail';

let current: MovieDetailPage | SeriesDetailPage | null = null;

export function startDetailPage(): MovieDetailPage | SeriesDetailPage | null {
  void stopDetailPage();
  const page = document.getElementById('movie-detail-title')
    ? new MovieDetailPage(location.search)
    : document.getElementById('series-detail-title')
      ? new SeriesDetailPage(location.search)
      : null;
  current = page;
  if (page) {
    page.load().catch((e) => logger.warn('[nk:detail] page load failed:', e));
    inspect('detail', () => inspectorView(page));
  }
  return page;
}

export async function stopDetailPage(): Promise<void> {
  const page = current;
  current = null;
  if (page) await page.dispose();
}

/** What the end-to-end tests read of a detail page and its player. */
function inspectorView(page: MovieDetailPage | SeriesDetailPage): InspectorView {
  const media = () => page.playback.handle?.getMediaElement() ?? null;
  return {
    /** The film's container, once its details have loaded (a series page has none). */
    extension: () => ('extension' in page ? page.extension : null),
    /** The element the player plays into, once mounted. */
    media,
    playback: () => {
      const v = media();
      return { t: v ? v.currentTime : null, paused: v ? v.paused : null, remote: page.playback.lastRemote || '' };
    },
    saved: (kind: 'vod' | 'episode', id: string) => page.playback.savedEntry(kind, id),
  };
}
