/**
 * The services of the areas that the areas below them ask for, handed down in one place.
 * Each lower area declares what it needs (the shell's `ShellServices`, the operator's
 * `OperatorCatalogue`, the catalogue's `CatalogueSteps`); this is the only module
 * that knows which area answers. An area is loaded when it is first asked something, as
 * the pages always did: the lazy imports here only ever point down.
 */
import { provideCatalogueSteps } from '../catalogue/index';
import { initProfileSync, provideOperatorCatalogue, startNotificationPolling } from '../operator/index';
import { provideShellServices, type ShellServices } from '../shell/index';

const catalogue = () => import('../catalogue/index');
const integrations = () => import('../integrations/index');
const player = () => import('../player/index');

export const shellServices: ShellServices = {
  startNotificationPolling,
  initProfileSync,
  getEntries: async () => (await catalogue()).getEntries(),
  getActiveEntry: async () => (await catalogue()).getActiveEntry(),
  warmupActive: async () => {
    await (await catalogue()).warmupActive();
  },
  injectExpirationDate: async () => (await catalogue()).injectExpirationDate(),
  activeLacksSignIn: async () => {
    const area = await catalogue();
    return area.lacksSignIn(await area.getActiveEntry());
  },
  viewerRows: async (playlistId, kind) => {
    const area = await catalogue();
    await area.hydrate(playlistId, kind);
    const record = area.getCached<unknown>(playlistId, kind);
    return record && Array.isArray(record.data) ? record.data : null;
  },
  initTvFullscreenFocus: async () => {
    (await player()).bindFullscreenFocusRestore();
  },
  flushPlayReleases: async () => (await player()).flushPlayReleases(),
  watchDownloads: async () => (await import('../library/index')).watchDownloads(),
  checkForUpdate: async () => (await integrations()).checkForUpdate(),
  setIdleRichPresence: async (presence) => (await integrations()).setIdleRichPresence(presence),
};

/** Hands every area's services down; the page layout does it once, before the shell starts. */
export function wireAreas(): void {
  provideShellServices(shellServices);
  provideOperatorCatalogue(catalogue);
  provideCatalogueSteps({
    clearEpgCache: async (playlistId) => (await import('../guide/index')).clearEpgCache(playlistId),
    prepareDownloadsForSignOut: async () => (await import('../library/index')).prepareDownloadsForSignOut(),
  });
}
