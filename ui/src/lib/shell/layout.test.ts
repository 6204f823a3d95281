import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  installGlobalErrorLogging,
  installSearchShortcut,
  isAtOrBelow,
  presenceArea,
  renderAppVersion,
  sendBackUnkeptSignIn,
  updateIdlePresence,
} from './layout';

const w = window as unknown as Record<string, unknown>;

function bridge(answers: Record<string, () => unknown>) {
  w.__NK_BRIDGE__ = {
    invoke: async (cmd: string) => {
      const a = answers[cmd];
      if (!a) throw new Error(`Command ${cmd} not found`);
      return a();
    },
    listen: async () => () => {},
  };
}

afterEach(() => {
  delete w.__NK_BRIDGE__;
  document.head.innerHTML = '';
  document.body.innerHTML = '';
});

describe('paths', () => {
  it.each([
    ['/search', '/search', true],
    ['/search/deep', '/search', true],
    ['/searching', '/search', false],
    ['/login', '/login', true],
    ['/', '/login', false],
  ])('%s at or below %s: %s', (path, base, yes) => {
    expect(isAtOrBelow(path, base)).toBe(yes);
  });

  it.each([
    ['/', 'the hub'],
    ['', 'the hub'],
    ['/livetv', 'Live TV'],
    ['/library/series', 'the library'],
    ['/movies/detail', 'Movies'],
    ['/series/detail', 'Series'],
    ['/epg', 'the EPG grid'],
    ['/search', 'Search'],
    ['/favorites', 'Favorites'],
    ['/recently-added', 'Recently Added'],
    ['/settings', 'Settings'],
    ['/reels', 'the catalog'],
    ['/my', 'the catalog'],
  ])('presence area of %j is %s', (path, area) => {
    expect(presenceArea(path)).toBe(area);
  });
});

describe('idle presence', () => {
  it('sends the active entry and the area, and never on the sign-in page', async () => {
    const sent: unknown[] = [];
    const svc = {
      getActiveEntry: async () => ({ _id: 17, title: 'Home account' }),
      setIdleRichPresence: async (p: unknown) => void sent.push(p),
    };
    await updateIdlePresence('/livetv', svc);
    await updateIdlePresence('/login', svc);
    await updateIdlePresence('/', { ...svc, getActiveEntry: async () => null });
    expect(sent).toEqual([
      { playlistId: '17', playlistTitle: 'Home account', area: 'Live TV' },
      { playlistId: '', playlistTitle: '', area: 'the hub' },
    ]);
  });

  it('swallows a failing presence service', async () => {
    const svc = {
      getActiveEntry: async () => {
        throw new Error('store gone');
      },
      setIdleRichPresence: async () => {},
    };
    await expect(updateIdlePresence('/', svc)).resolves.toBeUndefined();
  });
});

describe('an account whose sign-in was not kept', () => {
  it.each([
    ['/', true, '/login?again'],
    ['/livetv', true, '/login?again'],
    ['/login', true, null],
    ['/', false, null],
  ])('on %s, lacking its code %s: sent to %s', async (path, lacks, to) => {
    const go = vi.fn();
    const sent = await sendBackUnkeptSignIn(path, { activeLacksSignIn: async () => lacks }, go);
    expect([sent, go.mock.calls[0]?.[0] ?? null]).toEqual([to !== null, to]);
  });

  it('a shell without the question sends nobody', async () => {
    const go = vi.fn();
    expect(await sendBackUnkeptSignIn('/', {}, go)).toBe(false);
    expect(go).not.toHaveBeenCalled();
  });
});

describe('Ctrl+K', () => {
  function press(init: KeyboardEventInit): KeyboardEvent {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(e);
    return e;
  }

  it.each([
    ['Ctrl+K', { ctrlKey: true, key: 'k' }, true],
    ['Meta+K', { metaKey: true, key: 'k' }, true],
    ['Ctrl+Shift+K', { ctrlKey: true, shiftKey: true, key: 'K' }, true],
    ['Alt+K', { altKey: true, key: 'k' }, false],
    ['K alone', { key: 'k' }, false],
    ['Ctrl+J', { ctrlKey: true, key: 'j' }, false],
  ])('%s away from search', (_name, init, loads) => {
    const loaded: string[] = [];
    installSearchShortcut(document, (p) => loaded.push(p));
    history.replaceState(null, '', '/library');
    const e = press(init);
    expect(loaded).toEqual(loads ? ['/search'] : []);
    expect(e.defaultPrevented).toBe(loads);
  });

  it('on the search page focuses the field and selects its text', () => {
    const loaded: string[] = [];
    installSearchShortcut(document, (p) => loaded.push(p));
    history.replaceState(null, '', '/search/');
    document.body.innerHTML = '<input type="search" id="outside"><main><input type="search" id="q" value="news"></main>';
    press({ ctrlKey: true, key: 'k' });
    const q = document.getElementById('q') as HTMLInputElement;
    expect(document.activeElement).toBe(q);
    expect([q.selectionStart, q.selectionEnd]).toEqual([0, 4]);
    expect(loaded).toEqual([]);
    history.replaceState(null, '', '/');
  });
});

describe('uncaught errors', () => {
  it('logs errors with their place, and drops the stale resource rejections', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const win = new EventTarget() as unknown as Window;
    installGlobalErrorLogging(win);

    const boom = new Error('boom');
    win.dispatchEvent(Object.assign(new Event('error'), { error: boom, message: 'boom', filename: 'app://localhost/_astro/a.js', lineno: 3, colno: 9 }));
    win.dispatchEvent(Object.assign(new Event('error'), { error: null, message: 'Script error.', filename: '' }));

    const stale = Object.assign(new Event('unhandledrejection', { cancelable: true }), { reason: new Error('The resource id 12 is invalid.') });
    win.dispatchEvent(stale);
    const other = Object.assign(new Event('unhandledrejection', { cancelable: true }), { reason: 'OTHER:nope' });
    win.dispatchEvent(other);

    const lines = err.mock.calls.map((c) => c.join(' '));
    expect(lines).toHaveLength(3);
    expect(lines[0]).toMatch(/^\[nk:uncaught\] Error: boom/);
    expect(lines[0]).toMatch(/at app:\/\/localhost\/_astro\/a\.js:3:9$/);
    expect(lines[1]).toBe('[nk:uncaught] Script error. ');
    expect(lines[2]).toBe('[nk:unhandled-rejection] OTHER:nope');
    expect(stale.defaultPrevented).toBe(true);
    expect(other.defaultPrevented).toBe(false);
  });
});

describe('version badge', () => {
  beforeEach(() => {
    document.head.innerHTML = '<meta name="x-app-version" content="1.8.0">';
    document.body.innerHTML = '<div id="app-version">Pelu TV v1.8.0</div>';
  });
  const badge = () => document.getElementById('app-version')!;

  it('shows the framework name and version', async () => {
    bridge({ 'plugin:app|name': () => 'Pelu TV', 'plugin:app|version': () => '1.8.1' });
    await renderAppVersion(document, { checkForUpdate: async () => null });
    expect(badge().textContent).toBe('Pelu TV v1.8.1');
  });

  it('falls back to the page version and logs why', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderAppVersion(document, { checkForUpdate: async () => null });
    expect(badge().textContent).toBe('Pelu TV v1.8.0');
    expect(err.mock.calls[0]?.[0]).toBe('Could not get app version:');
  });

  it('turns into an update link whose version stays text', async () => {
    bridge({ 'plugin:app|name': () => 'Pelu TV', 'plugin:app|version': () => '1.8.0' });
    await renderAppVersion(document, {
      checkForUpdate: async () => ({ updateAvailable: true, latest: '<img src=x onerror=alert(1)>' }),
    });
    const link = badge().querySelector('a')!;
    expect(link.getAttribute('href')).toBe('/settings#update-section');
    expect(link.getAttribute('aria-label')).toBe('Update available');
    expect(link.querySelector('.nk-update-blink')).not.toBeNull();
    expect(link.textContent).toBe('<img src=x onerror=alert(1)> available');
    expect(badge().querySelector('img')).toBeNull();
  });

  it('keeps the version when the update check fails', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge({ 'plugin:app|name': () => 'Pelu TV', 'plugin:app|version': () => '1.8.0' });
    await renderAppVersion(document, {
      checkForUpdate: async () => {
        throw new Error('offline');
      },
    });
    expect(badge().textContent).toBe('Pelu TV v1.8.0');
    expect(err.mock.calls[0]?.[0]).toBe('Update check failed:');
  });
});
