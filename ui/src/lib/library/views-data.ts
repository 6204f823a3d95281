/**
 * What the library's list views read: the active account's channels, films and series (the
 * cache at once, then the loaders' answers) with the profile's preferences ready, followed
 * again when the account, the language or the profile's lists change.
 */
import { initI18n, LOCALE_EVENT } from '../i18n/index';
import { prefsReady } from '../operator/index';
import { logger } from '../shell/index';
import { loadCatalogue, type Catalogue } from './search-results';

export interface ViewData {
  playlistId: string;
  catalogue: Catalogue;
  /** True once the loaders have answered (or failed), not only the cache. */
  settled: boolean;
  failed: boolean;
}

export const EMPTY_VIEW_DATA: ViewData = { playlistId: '', catalogue: { live: [], vod: [], series: [] }, settled: false, failed: false };

export interface ViewDataOptions {
  /** Called with every new state of the data. */
  onData(data: ViewData): void;
  /** Called when something the view draws changed without new rows: the language, the profile's lists. */
  onRepaint?(): void;
  /** Document events after which the view draws again (e.g. "nk:favorites-changed"). */
  repaintOn?: readonly string[];
  load?: typeof loadCatalogue;
}

/** Starts following; the returned function stops it (a load still under way is then ignored). */
export function followViewData(options: ViewDataOptions): () => void {
  const load = options.load ?? loadCatalogue;
  let seq = 0;
  let stopped = false;
  const run = async () => {
    const mine = ++seq;
    const live = () => !stopped && mine === seq;
    let last = EMPTY_VIEW_DATA;
    try {
      await initI18n().catch(() => {});
      await prefsReady();
      if (!live()) return;
      options.onRepaint?.();
      await load((catalogue, playlistId) => {
        if (!live()) return;
        last = { playlistId, catalogue, settled: false, failed: false };
        options.onData(last);
      });
      if (live()) options.onData({ ...last, settled: true });
    } catch (e) {
      logger.warn('[nk:library] list view load failed:', e);
      if (live()) options.onData({ ...last, settled: true, failed: true });
    }
  };
  const repaint = () => options.onRepaint?.();
  const reload = () => void run();
  const events = [LOCALE_EVENT, ...(options.repaintOn ?? [])];
  for (const name of events) document.addEventListener(name, repaint);
  document.addEventListener('nk:active-changed', reload);
  void run();
  return () => {
    stopped = true;
    for (const name of events) document.removeEventListener(name, repaint);
    document.removeEventListener('nk:active-changed', reload);
  };
}
