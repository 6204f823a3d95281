import { beforeEach, describe, expect, it, vi } from 'vitest';

// Each area the top hands down answers from a spy, so the test sees which area a lower
// area's call reaches once the wiring is in place.
const calls = vi.hoisted(() => [] as string[]);
const spy = vi.hoisted(
  () =>
    (name: string, value: unknown = undefined) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args].join(' '));
      return value;
    },
);

vi.mock('../catalogue/index', async (original) => ({
  ...(await original<typeof import('../catalogue/index')>()),
  getEntries: spy('catalogue.getEntries', [{ _id: 'p1' }]),
  getActiveEntry: spy('catalogue.getActiveEntry', { _id: 'p1', title: 'Account' }),
  warmupActive: spy('catalogue.warmupActive'),
  injectExpirationDate: spy('catalogue.injectExpirationDate'),
  lacksSignIn: (entry: { _id?: string } | null) => (calls.push(`catalogue.lacksSignIn ${entry?._id}`), true),
  hydrate: spy('catalogue.hydrate'),
  getCached: (id: string, kind: string) => (calls.push(`catalogue.getCached ${id} ${kind}`), { data: [1, 2] }),
}));
vi.mock('../guide/index', () => ({ clearEpgCache: spy('guide.clearEpgCache') }));
vi.mock('../library/index', () => ({
  watchDownloads: spy('library.watchDownloads'),
  prepareDownloadsForSignOut: spy('library.prepareDownloadsForSignOut'),
}));
vi.mock('../player/index', () => ({
  bindFullscreenFocusRestore: () => void calls.push('player.bindFullscreenFocusRestore'),
  flushPlayReleases: spy('player.flushPlayReleases'),
}));
vi.mock('../integrations/index', () => ({
  checkForUpdate: spy('integrations.checkForUpdate', { latest: '2.0.0', updateAvailable: true }),
  setIdleRichPresence: (p: { area: string }) => (calls.push(`integrations.setIdleRichPresence ${p.area}`), Promise.resolve()),
}));

describe('the hand-down at start-up', () => {
  beforeEach(() => {
    calls.length = 0;
  });

  it('answers each call a lower area makes from the area that owns it', async () => {
    const { wireAreas } = await import('./index');
    const { shellServices } = await import('../shell/index');
    const { operatorCatalogue } = await import('../operator/index');
    const catalogue = await import('../catalogue/above');
    wireAreas();

    const cases: [string, () => Promise<unknown>, unknown, string[]][] = [
      ['the shell asks for the accounts', () => shellServices.getEntries(), [{ _id: 'p1' }], ['catalogue.getEntries']],
      ['the shell warms the catalogue', () => shellServices.warmupActive(), undefined, ['catalogue.warmupActive']],
      ['the shell fills the expiry labels', () => shellServices.injectExpirationDate(), undefined, ['catalogue.injectExpirationDate']],
      ['the shell asks for a kept sign-in', () => shellServices.activeLacksSignIn!(), true,
        ['catalogue.getActiveEntry', 'catalogue.lacksSignIn p1']],
      ['the shell reads the kids rows', () => shellServices.viewerRows('p1', 'vod'), [1, 2],
        ['catalogue.hydrate p1 vod', 'catalogue.getCached p1 vod']],
      ['the shell binds the full-screen focus', () => shellServices.initTvFullscreenFocus(), undefined, ['player.bindFullscreenFocusRestore']],
      ['the shell sends the play releases', () => shellServices.flushPlayReleases(), undefined, ['player.flushPlayReleases']],
      ['the shell follows the downloads', () => shellServices.watchDownloads(), undefined, ['library.watchDownloads']],
      ['the shell asks for an update', () => shellServices.checkForUpdate(), { latest: '2.0.0', updateAvailable: true },
        ['integrations.checkForUpdate']],
      ['the shell sets the presence line', () => shellServices.setIdleRichPresence({ playlistId: 'p1', playlistTitle: 'A', area: 'home' }),
        undefined, ['integrations.setIdleRichPresence home']],
      ['the operator reads the active account', async () => (await operatorCatalogue()).getActiveEntry(),
        { _id: 'p1', title: 'Account' }, ['catalogue.getActiveEntry']],
      ['the catalogue clears a guide', () => catalogue.clearEpgCache('p1'), undefined, ['guide.clearEpgCache p1']],
      ['the catalogue settles the downloads before a sign-out', () => catalogue.prepareDownloadsForSignOut(), undefined,
        ['library.prepareDownloadsForSignOut']],
    ];
    for (const [name, call, answer, reached] of cases) {
      calls.length = 0;
      expect(await call(), name).toEqual(answer);
      expect(calls, name).toEqual(reached);
    }
  });
});
