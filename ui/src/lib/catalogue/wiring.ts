/** Hands the catalogue's inner steps down (see ./inner.ts); the area's face imports it. */
import { clearAll, invalidateEntry } from './cache';
import { provideInnerSteps } from './inner';
import { setLocalContent, wipeLocalContent } from './local';
import { warmupActive } from './warmup';
import { awaitNativeKind } from './warmup-native';

// Each step is looked up when called, as the lazy imports it replaces did.
provideInnerSteps({
  setLocalContent: (playlistId, text) => setLocalContent(playlistId, text),
  wipeLocalContent: () => wipeLocalContent(),
  invalidateEntry: (playlistId) => invalidateEntry(playlistId),
  clearCache: () => clearAll(),
  warmupActive: (playlistId, options) => warmupActive(playlistId, options),
  awaitNativeKind: (playlistId, cacheKind) => awaitNativeKind(playlistId, cacheKind),
});
