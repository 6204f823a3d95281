/**
 * The warming strip's state, kept from page load. The strip's markup is an island that
 * hydrates when the page is idle, but the warm-up a sign-in starts sends its first events
 * before that; so the listening half runs from the layout's first script and the island, once
 * it wakes, shows what those events said and follows on from there.
 */
import { createWarmingIndicator, type IndicatorView, type WarmingIndicator, type WarmingKind } from './warming-indicator';

export interface WarmingWatch {
  indicator: WarmingIndicator;
  /** Hands `fn` every later view; the answer stops it. */
  follow(fn: (view: IndicatorView) => void): () => void;
  /** Removes the listeners and any pending timer; the next `watchWarming` starts afresh. */
  end(): void;
}

export interface WarmingWatchDeps {
  retry(kind: WarmingKind): Promise<void>;
  reducedMotion(): boolean;
}

const realDeps: WarmingWatchDeps = {
  // Loaded when first needed: listening from page load must not pull the catalogue in.
  retry: async (kind) => (await import('./warmup')).retryWarmupKind(undefined, kind),
  reducedMotion: () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches,
};

let current: WarmingWatch | null = null;

/** The page's one watch, started on the first call. */
export function watchWarming(doc: Document = document, deps: WarmingWatchDeps = realDeps): WarmingWatch {
  if (current) return current;
  const followers = new Set<(view: IndicatorView) => void>();
  const indicator = createWarmingIndicator({
    onChange: (view) => {
      for (const fn of followers) fn(view);
    },
    retry: (kind) => deps.retry(kind),
    reducedMotion: () => deps.reducedMotion(),
  });
  const detach = indicator.attach(doc);
  const watch: WarmingWatch = {
    indicator,
    follow(fn) {
      followers.add(fn);
      return () => followers.delete(fn);
    },
    end() {
      detach();
      followers.clear();
      if (current === watch) current = null;
    },
  };
  current = watch;
  return watch;
}
