/**
 * The catalogue's inner hand-off. The account store and the loaders stand below the cache,
 * the local playlist texts, the warm-up and the backend's warm-up jobs, yet call them at
 * sign-in, sign-out and load; the area's face hands those steps down as the area loads
 * (./wiring.ts), so no module of the area imports one above it. A call made before that
 * waits for it; a suite that drives the store or the loaders without the face imports
 * ./wiring.ts itself.
 */
import { handOff } from '../base/index';

export interface InnerSteps {
  setLocalContent(playlistId: string, text: string): Promise<boolean>;
  wipeLocalContent(): Promise<void>;
  invalidateEntry(playlistId: string): void;
  clearCache(): Promise<unknown>;
  warmupActive(playlistId: string, options: { force?: boolean }): Promise<{ errors?: Record<string, unknown> }>;
  /** Waits until a running backend job of this playlist has settled the kind. */
  awaitNativeKind(playlistId: string, cacheKind: string): Promise<void>;
}

const inner = handOff<InnerSteps>();

export function provideInnerSteps(steps: InnerSteps): void {
  inner.provide(steps);
}

export function innerSteps(): Promise<InnerSteps> {
  return inner.get();
}
