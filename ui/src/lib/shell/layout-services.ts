/**
 * The services of other areas that the page shell starts or asks, in one place.
 *
 * The shape of each group is its area's own (declared in that area's index module); the
 * values here are neutral stand-ins for the areas that have not landed yet: nothing to
 * start, the stored entries, no update. An area that lands replaces its group by its real
 * services and nothing else changes: the shell's start sequence, and its order, stay.
 */
import type { CatalogueShellServices } from '../catalogue/index';
import type { IntegrationShellServices } from '../integrations/index';
import type { LibraryShellServices } from '../library/index';
import type { LiveTvShellServices } from '../livetv/index';
import type { OperatorShellServices } from '../operator/index';
import { initProfileSync } from '../operator/profile-services';

export type ShellServices = OperatorShellServices &
  CatalogueShellServices &
  LiveTvShellServices &
  LibraryShellServices &
  IntegrationShellServices;

const operator: OperatorShellServices = {
  startNotificationPolling: async () => (await import('../operator/requests')).startNotificationPolling(),
  initProfileSync,
};

// The catalogue area, loaded when the shell first asks it something.
const catalogueArea = () => import('../catalogue/index');

const catalogue: CatalogueShellServices = {
  getEntries: async () => (await catalogueArea()).getEntries(),
  getActiveEntry: async () => (await catalogueArea()).getActiveEntry(),
  warmupActive: async () => {
    await (await catalogueArea()).warmupActive();
  },
  injectExpirationDate: async () => (await import('../catalogue/expiry')).injectExpirationDate(),
  activeLacksSignIn: async () => {
    const area = await import('../catalogue/playlists');
    return area.lacksSignIn(await area.getActiveEntry());
  },
};

const liveTv: LiveTvShellServices = {
  initTvFullscreenFocus: async () => {
    (await import('../player/index')).bindFullscreenFocusRestore();
  },
  flushPlayReleases: async () => (await import('../player/index')).flushPlayReleases(),
};

const library: LibraryShellServices = {
  watchDownloads: async () => (await import('../library/downloads')).watchDownloads(),
};

// The update check and the presence line, loaded when the shell first asks for them.
const integrationsArea = () => Promise.all([import('../integrations/updates'), import('../integrations/presence')]);

const integrations: IntegrationShellServices = {
  checkForUpdate: async () => (await integrationsArea())[0].checkForUpdate(),
  setIdleRichPresence: async (presence) => (await integrationsArea())[1].setIdleRichPresence(presence),
};

export const services: ShellServices = { ...operator, ...catalogue, ...liveTv, ...library, ...integrations };
