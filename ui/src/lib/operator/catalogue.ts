/**
 * What the operator's services need of the catalogue, which stands above them: the active
 * account and the rows kept of it. The top of the interface hands down a loader of the
 * catalogue (`provideOperatorCatalogue`), so the catalogue is still loaded only when first
 * asked; a call made before the hand-off waits for it.
 */
import { handOff } from '../base/index';

/** The active account, as far as the operator's services read it. */
export interface OperatorEntry {
  _id: string;
  type?: string;
  serverUrl?: string;
  username?: string;
  password?: string;
}

export interface OperatorCatalogue {
  getActiveEntry(): Promise<OperatorEntry | null>;
  /** The kept rows of one kind of an account ("vod", "series", "live", "m3u"), or null. */
  getCached(playlistId: string, kind: string): { data: unknown } | null;
}

const catalogue = handOff<() => Promise<OperatorCatalogue>>();

export function provideOperatorCatalogue(load: () => Promise<OperatorCatalogue>): void {
  catalogue.provide(load);
}

export async function operatorCatalogue(): Promise<OperatorCatalogue> {
  return (await catalogue.get())();
}
