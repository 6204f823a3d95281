import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  TRAY_NOTICE_KEY,
  initTrayListeners,
  normalizePath,
  resetNotificationPermissionForTest,
  resetTrayListenersForTest,
  showSystemNotification,
  trayRouteFor,
  type TrayDeps,
} from './tray';

describe('tray route acceptance', () => {
  it.each([
    ['/', '/'],
    ['/livetv', '/livetv'],
    ['/library', '/library'],
    ['/search', '/search'],
    ['  /epg  ', '/epg'],
    ['/settings', '/settings'],
    ['/favorites', '/favorites'],
    ['/watchlist', '/watchlist'],
    ['/recently-added', '/recently-added'],
    // The menu's film and series items land on the library pages they forward to.
    ['/movies', '/library'],
    ['/series', '/library/series'],
    ['', null],
    [null, null],
    [undefined, null],
    ['/reels', null],
    ['/settings/', null],
    ['https://example.com/', null],
    ['/constructor', null],
    ['/__proto__', null],
    [42, null],
  ])('%j gives %j', (payload, route) => {
    expect(trayRouteFor(payload)).toBe(route);
  });

  it.each([
    ['/settings/', '/settings'],
    ['/settings/index.html', '/settings'],
    ['/index.html', '/'],
    ['/', '/'],
    ['/library/series', '/library/series'],
  ])('path %s is the page %s', (path, page) => {
    expect(normalizePath(path)).toBe(page);
  });
});

type Handler = (payload: unknown) => void;

function fakeHost(path = '/') {
  const handlers = new Map<string, Handler>();
  const loads: string[] = [];
  const notices: unknown[] = [];
  const synced = vi.fn();
  const deps: Partial<TrayDeps> = {
    isDesktopShell: () => true,
    syncCloseToTray: synced,
    currentPath: () => path,
    loadPage: (r) => loads.push(r),
    notify: async (n) => {
      notices.push(n);
    },
    listen: async (name, h) => {
      handlers.set(name, h);
      return () => handlers.delete(name);
    },
  };
  return { handlers, loads, notices, synced, deps, emit: (name: string, p?: unknown) => handlers.get(name)?.(p ?? null) };
}

describe('tray listeners', () => {
  beforeEach(() => {
    resetTrayListenersForTest();
    localStorage.clear();
  });

  it('pushes the close-to-tray choice and opens accepted routes by a full load', async () => {
    const host = fakeHost('/settings/');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await initTrayListeners(host.deps);
    expect(host.synced).toHaveBeenCalledOnce();
    host.emit(EVENTS.trayNavigate, '/settings'); // already there: the window only comes forward
    host.emit(EVENTS.trayNavigate, '/livetv');
    host.emit(EVENTS.trayNavigate, ' /epg ');
    host.emit(EVENTS.trayNavigate, '/movies');
    host.emit(EVENTS.trayNavigate, '');
    host.emit(EVENTS.trayNavigate, '/etc/passwd');
    expect(host.loads).toEqual(['/livetv', '/epg', '/library']);
    expect(warn.mock.calls.map((c) => c.join(' '))).toEqual([
      '[nk:tray] unknown navigate route: ',
      '[nk:tray] unknown navigate route: /etc/passwd',
    ]);
  });

  it('shows the hidden-to-tray notice once per installation', async () => {
    const host = fakeHost();
    await initTrayListeners(host.deps);
    host.emit(EVENTS.trayHiddenToTray);
    host.emit(EVENTS.trayHiddenToTray);
    expect(host.notices).toEqual([
      {
        title: 'Still running in the tray',
        body: 'Pelu TV keeps running in the system tray. Click the tray icon to open it again, or right-click for Quit.',
      },
    ]);
    expect(localStorage.getItem(TRAY_NOTICE_KEY)).toBe('1');

    // A later start of the program finds the mark and stays quiet.
    resetTrayListenersForTest();
    const again = fakeHost();
    await initTrayListeners(again.deps);
    again.emit(EVENTS.trayHiddenToTray);
    expect(again.notices).toEqual([]);
  });

  it('shows the notice every time when storage cannot be read', async () => {
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const host = fakeHost();
    await initTrayListeners(host.deps);
    host.emit(EVENTS.trayHiddenToTray);
    host.emit(EVENTS.trayHiddenToTray);
    expect(host.notices).toHaveLength(2);
  });

  it('installs at most once, and only in the desktop shell', async () => {
    const outside = fakeHost();
    await initTrayListeners({ ...outside.deps, isDesktopShell: () => false });
    expect(outside.handlers.size).toBe(0);

    const host = fakeHost();
    const listen = vi.fn(host.deps.listen!);
    await Promise.all([initTrayListeners({ ...host.deps, listen }), initTrayListeners({ ...host.deps, listen })]);
    expect(listen).toHaveBeenCalledTimes(2);
  });

  it('a failed installation leaves no handler behind and may run again', async () => {
    const host = fakeHost();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let calls = 0;
    const flaky: TrayDeps['listen'] = async (name, h) => {
      calls += 1;
      if (calls === 2) throw new Error('bridge gone');
      return host.deps.listen!(name, h);
    };
    await initTrayListeners({ ...host.deps, listen: flaky });
    expect(warn.mock.calls[0]?.[0]).toBe('[nk:tray] handler init failed:');
    expect(host.handlers.size).toBe(0);
    await initTrayListeners(host.deps);
    expect([...host.handlers.keys()].sort()).toEqual([EVENTS.trayHiddenToTray, EVENTS.trayNavigate]);
  });
});

describe('system notifications in the desktop shell', () => {
  const w = window as unknown as Record<string, unknown>;
  let calls: Array<[string, unknown]>;
  let answers: Record<string, () => unknown>;

  beforeEach(() => {
    resetNotificationPermissionForTest();
    calls = [];
    answers = {};
    w.__NK_BRIDGE__ = {
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        const a = answers[cmd];
        return a ? a() : null;
      },
      listen: async () => () => {},
    };
  });
  afterEach(() => {
    delete w.__NK_BRIDGE__;
  });

  it('asks once per page and sends through the plugin', async () => {
    answers['plugin:notification|is_permission_granted'] = () => false;
    answers['plugin:notification|request_permission'] = () => 'granted';
    await showSystemNotification({ title: 'a', body: 'b' });
    await showSystemNotification({ title: 'c', body: 'd', id: 7 });
    expect(calls).toEqual([
      ['plugin:notification|is_permission_granted', {}],
      ['plugin:notification|request_permission', {}],
      ['plugin:notification|notify', { options: { title: 'a', body: 'b' } }],
      ['plugin:notification|notify', { options: { title: 'c', body: 'd', id: 7 } }],
    ]);
  });

  it('a denied permission sends nothing and is remembered', async () => {
    answers['plugin:notification|is_permission_granted'] = () => false;
    answers['plugin:notification|request_permission'] = () => 'denied';
    await showSystemNotification({ title: 'a', body: 'b' });
    await showSystemNotification({ title: 'a', body: 'b' });
    expect(calls.map((c) => c[0])).toEqual([
      'plugin:notification|is_permission_granted',
      'plugin:notification|request_permission',
    ]);
  });

  it('a failed permission check is not remembered', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answers['plugin:notification|is_permission_granted'] = () => {
      throw new Error('no daemon');
    };
    await showSystemNotification({ title: 'a', body: 'b' });
    answers['plugin:notification|is_permission_granted'] = () => true;
    await showSystemNotification({ title: 'a', body: 'b' });
    expect(warn.mock.calls[0]?.[0]).toMatch(/^\[nk:notify\] /);
    expect(calls.filter((c) => c[0] === 'plugin:notification|notify')).toHaveLength(1);
  });

  it('falls back to a web notification when the plugin cannot send', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answers['plugin:notification|is_permission_granted'] = () => true;
    answers['plugin:notification|notify'] = () => {
      throw new Error('no daemon');
    };
    const made: unknown[] = [];
    vi.stubGlobal(
      'Notification',
      class {
        static permission = 'granted';
        constructor(title: string, opts: unknown) {
          made.push([title, opts]);
        }
      },
    );
    await showSystemNotification({ title: 'a', body: 'b' });
    expect(made).toEqual([['a', { body: 'b', icon: undefined }]]);
    expect(warn.mock.calls[0]?.[0]).toMatch(/^\[nk:notify\] /);
  });
});
