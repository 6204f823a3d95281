import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellServices } from './services';

// The focus engine is a page-wide singleton of its own, with its own tests.
const scheduleSpatialNavigation = vi.fn();
vi.mock('./focus', () => ({
  scheduleSpatialNavigation: () => scheduleSpatialNavigation(),
  makeFocusable: () => {},
  installChoiceEnter: () => {},
}));

function fakeServices() {
  const calls: string[] = [];
  const rec =
    <T,>(name: string, value: T) =>
    async () => {
      calls.push(name);
      return value;
    };
  const svc: ShellServices = {
    startNotificationPolling: rec('notifications', undefined),
    initProfileSync: rec('profileSync', undefined),
    getEntries: rec('entries', []),
    getActiveEntry: rec('activeEntry', { _id: 'p1', title: 'Account' }),
    warmupActive: rec('warmup', undefined),
    initTvFullscreenFocus: rec('tvFullscreen', undefined),
    flushPlayReleases: rec('playReleases', undefined),
    watchDownloads: rec('downloads', undefined),
    checkForUpdate: rec('update', null),
    setIdleRichPresence: async (p) => void calls.push(`presence:${p.area}`),
    injectExpirationDate: rec('expiration', undefined),
    viewerRows: rec('rows', null),
  };
  return { svc, calls };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('start sequence', () => {
  beforeEach(() => {
    vi.resetModules();
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  it.each([
    ['/', ['notifications', 'playReleases', 'profileSync', 'downloads', 'expiration', 'tvFullscreen', 'activeEntry', 'presence:the hub']],
    ['/livetv', ['notifications', 'playReleases', 'profileSync', 'downloads', 'expiration', 'tvFullscreen', 'activeEntry', 'presence:Live TV']],
    // The sign-in page has no account to poll, warn about or show as presence.
    ['/login', ['profileSync', 'downloads', 'tvFullscreen']],
  ])('on %s starts the services in order', async (path, expected) => {
    history.replaceState(null, '', path);
    const { startShell } = await import('./layout');
    const { svc, calls } = fakeServices();
    startShell(svc);
    startShell(svc);
    await flush();
    expect(calls).toEqual(expected);
  });

  it('schedules the focus engine once the page has loaded, not before', async () => {
    scheduleSpatialNavigation.mockClear();
    const { startShell } = await import('./layout');
    const { svc } = fakeServices();
    const state = Object.getOwnPropertyDescriptor(Document.prototype, 'readyState')!;
    Object.defineProperty(document, 'readyState', { configurable: true, get: () => 'interactive' });
    try {
      startShell(svc);
      expect(scheduleSpatialNavigation).not.toHaveBeenCalled();
      window.dispatchEvent(new Event('load'));
      window.dispatchEvent(new Event('load'));
      expect(scheduleSpatialNavigation).toHaveBeenCalledTimes(1);
    } finally {
      delete (document as { readyState?: unknown }).readyState;
      void state;
    }
  });

  it('follows account changes with the expiry notice and the presence area', async () => {
    history.replaceState(null, '', '/library');
    const { startShell } = await import('./layout');
    const { svc, calls } = fakeServices();
    startShell(svc);
    await flush();
    calls.length = 0;
    document.dispatchEvent(new Event('nk:active-changed'));
    await flush();
    expect(calls).toEqual(['expiration', 'activeEntry', 'presence:the library']);
    history.replaceState(null, '', '/');
  });
});
