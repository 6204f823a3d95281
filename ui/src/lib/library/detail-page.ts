/**
 * Starts the film or series detail page that the document holds, and lets it go (player,
 * progress, listeners) before the router swaps the page out.
 */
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
    (window as unknown as { __nkDetail?: unknown }).__nkDetail = page;
  }
  return page;
}

export async function stopDetailPage(): Promise<void> {
  const page = current;
  current = null;
  if (page) await page.dispose();
}
