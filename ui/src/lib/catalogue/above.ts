/**
 * What the catalogue asks of the areas above it: the guide's stored programmes, cleared
 * with an account, and the offline downloads, settled before a sign-out. The top of the
 * interface hands both steps down (`provideCatalogueSteps`); a call made before that waits
 * for it.
 *
 * The programmes in memory are offered by the guide itself once it is loaded
 * (`offerEpgLookup`): a page that never loaded the guide holds none, so without the offer
 * the answer is rightly "none".
 */
import { handOff } from '../base/index';

export interface CatalogueSteps {
  clearEpgCache(playlistId: string): Promise<void>;
  prepareDownloadsForSignOut(): Promise<void>;
}

/** An account's programmes as the health panel counts them. */
export interface EpgView {
  fetchedAt: number;
  programmes: ReadonlyMap<string, readonly unknown[]>;
}

const steps = handOff<CatalogueSteps>();
let epgLookup: ((playlistId: string) => EpgView | null) | null = null;

export function provideCatalogueSteps(services: CatalogueSteps): void {
  steps.provide(services);
}

export function offerEpgLookup(lookup: (playlistId: string) => EpgView | null): void {
  epgLookup = lookup;
}

export async function clearEpgCache(playlistId: string): Promise<void> {
  return (await steps.get()).clearEpgCache(playlistId);
}

export async function prepareDownloadsForSignOut(): Promise<void> {
  return (await steps.get()).prepareDownloadsForSignOut();
}

export function getEpgData(playlistId: string): EpgView | null {
  return epgLookup ? epgLookup(playlistId) : null;
}
