import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const net = vi.hoisted(() => ({
  handler: (async () => new Response('{}')) as (url: string, init: RequestInit) => Promise<Response>,
  requests: [] as { url: string; init: RequestInit }[],
}));
vi.mock('../net/fetch', () => ({
  providerFetch: (url: string, init: RequestInit = {}) => {
    net.requests.push({ url, init });
    return net.handler(url, init);
  },
}));
const toasts = vi.hoisted(() => [] as { title: string; description?: string; duration?: number }[]);
vi.mock('../shell/toasts', () => ({
  toast: (o: { title: string }) => {
    toasts.push(o);
    return () => {};
  },
  toastError: () => () => {},
}));

import { logger } from '../shell/index';
import { resetDesktopCaches } from './desktop';
import {
  checkForUpdate,
  checkRequiredUpdate,
  installRequiredUpdate,
  REQUIRED_UPDATE_ID,
  resetUpdatesForTests,
  runStartupUpdateCheck,
  showRequiredUpdateOverlay,
  startUpdateFlows,
} from './updates';
import { fakeBridge, LINUX_UA, markDesktop, setUserAgent, WINDOWS_UA, type Answer } from './test-bridge';

const OFFER = { version: '1.9.0', notes: 'Faster', pubDate: '2026-12-01T00:00:00Z' };
const SITE = 'https://site.test';

function program(answers: Record<string, Answer> = {}, ua = LINUX_UA) {
  setUserAgent(ua);
  const b = fakeBridge({
    'plugin:app|version': () => '1.8.0',
    'plugin:opener|open_url': () => null,
    'plugin:process|restart': () => null,
    is_store_build: () => false,
    updater_check: () => null,
    updater_install: () => null,
    ...answers,
  });
  markDesktop();
  return b;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  toasts.length = 0;
  net.requests.length = 0;
  (window as { __nkE?: object }).__nkE = { site: SITE, minVersion: 'https://op.test/min.json' };
  vi.spyOn(logger, 'warn').mockImplementation(() => {});
  vi.spyOn(logger, 'error').mockImplementation(() => {});
  vi.spyOn(logger, 'info').mockImplementation(() => {});
});

afterEach(() => {
  delete window.__NK_BRIDGE__;
  delete (window as { __nkE?: object }).__nkE;
  delete window.__NK_SANDBOX__;
  markDesktop(false);
  document.getElementById(REQUIRED_UPDATE_ID)?.remove();
  resetUpdatesForTests();
  resetDesktopCaches();
  vi.useRealTimers();
});

describe('checkForUpdate', () => {
  it('shares one check among its callers and keeps an answer', async () => {
    const b = program({ updater_check: () => OFFER });
    const [a, c] = await Promise.all([checkForUpdate(), checkForUpdate()]);
    await checkForUpdate();
    expect(b.of('updater_check')).toHaveLength(1);
    expect(a).toBe(c);
    expect(a).toEqual({
      current: '1.8.0',
      latest: '1.9.0',
      latestTag: '1.9.0',
      latestUrl: `${SITE}/#get`,
      publishedAt: OFFER.pubDate,
      notes: 'Faster',
      updateAvailable: true,
    });
  });

  it('answers no offer with the running version', async () => {
    program();
    expect(await checkForUpdate()).toEqual({
      current: '1.8.0',
      latest: '1.8.0',
      latestTag: '1.8.0',
      latestUrl: `${SITE}/#get`,
      updateAvailable: false,
    });
  });

  it('after a failure answers null and asks again next time', async () => {
    let n = 0;
    const b = program({
      updater_check: () => {
        if (n++ === 0) throw new Error('OTHER:feed unreachable');
        return OFFER;
      },
    });
    expect(await checkForUpdate()).toBeNull();
    expect(logger.warn).toHaveBeenCalledWith('[nk:update-check] check failed:', expect.any(Error));
    expect((await checkForUpdate())?.updateAvailable).toBe(true);
    expect(b.of('updater_check')).toHaveLength(2);
  });

  it('asks nothing on a page without the desktop marker', async () => {
    const b = program();
    markDesktop(false);
    expect(await checkForUpdate()).toBeNull();
    expect(b.calls).toEqual([]);
  });
});

describe('checkRequiredUpdate', () => {
  const json = (body: unknown, status = 200) => async () => new Response(JSON.stringify(body), { status });

  it.each([
    ['no member for the platform', json({ android: '9.0.0' }), false],
    ['an empty minimum', json({ desktop: '' }), false],
    ['a minimum that is not text', json({ desktop: 2 }), false],
    ['an answer other than OK', json({ desktop: '9.0.0' }, 503), false],
    ['a body that is not JSON', async () => new Response('<html>'), false],
    ['a request that fails', async () => Promise.reject(new TypeError('Load failed')), false],
    ['a minimum equal to the running version', json({ desktop: '1.8.0' }), false],
    ['a minimum below it', json({ desktop: '1.7.9' }), false],
    ['a minimum above it', json({ desktop: '1.8.1' }), true],
  ])('%s: overlay %s', async (_, handler, shown) => {
    program();
    net.handler = handler as typeof net.handler;
    await checkRequiredUpdate();
    expect(!!document.getElementById(REQUIRED_UPDATE_ID)).toBe(shown);
    expect(net.requests[0].init).toMatchObject({ cache: 'no-store' });
  });

  it('gives up on a minimum that does not come within 6 s', async () => {
    vi.useFakeTimers();
    program();
    net.handler = (_, init) =>
      new Promise((_, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason)));
    const done = checkRequiredUpdate();
    await vi.advanceTimersByTimeAsync(5_999);
    expect(net.requests[0].init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(document.getElementById(REQUIRED_UPDATE_ID)).toBeNull();
    expect(logger.warn).toHaveBeenCalledWith('[nk:required-update] check failed:', 'minimum-version request timed out');
  });

  it('outside the program asks nothing and shows nothing', async () => {
    markDesktop();
    await checkRequiredUpdate();
    expect(net.requests).toEqual([]);
    expect(document.getElementById(REQUIRED_UPDATE_ID)).toBeNull();
  });
});

describe('the required-update overlay', () => {
  it('is one alert dialog on the root element that Escape does not close and the focus cannot leave', () => {
    program();
    const outside = document.createElement('button');
    document.body.append(outside);
    const escapeSeen = vi.fn();
    document.addEventListener('keydown', escapeSeen);

    const overlay = showRequiredUpdateOverlay('desktop')!;
    expect(showRequiredUpdateOverlay('desktop')).toBeNull();
    expect(document.querySelectorAll(`#${REQUIRED_UPDATE_ID}`)).toHaveLength(1);
    expect(overlay.parentElement).toBe(document.documentElement);
    expect(overlay.getAttribute('role')).toBe('alertdialog');
    expect(overlay.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(overlay.getAttribute('aria-labelledby')!)?.textContent).toBe('Update required');
    const button = overlay.querySelector('button')!;
    expect(button.textContent).toBe('Update now');
    expect(document.activeElement).toBe(button);

    outside.focus();
    expect(document.activeElement).toBe(button);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(escapeSeen).not.toHaveBeenCalled();
    expect(overlay.isConnected).toBe(true);
    outside.remove();
    document.removeEventListener('keydown', escapeSeen);
  });

  it('installs the offered update and restarts', async () => {
    const b = program({ updater_check: () => OFFER });
    const button = showRequiredUpdateOverlay('desktop')!.querySelector('button')!;
    await installRequiredUpdate('desktop', button);
    expect(b.calls.map((c) => c.cmd)).toEqual(['updater_check', 'updater_install', 'plugin:process|restart']);
  });

  it.each([
    ['the feed offers nothing', {}, 'the feed offers no newer version'],
    ['the install fails', { updater_check: () => OFFER, updater_install: () => Promise.reject(new Error('OTHER:bad signature')) }, 'OTHER:bad signature'],
  ])('when %s the button comes back and the site opens', async (_, answers, why) => {
    const b = program(answers as Record<string, Answer>);
    const button = showRequiredUpdateOverlay('desktop')!.querySelector('button')!;
    const pressed = installRequiredUpdate('desktop', button);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('Updating…');
    await pressed;
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('Update now');
    expect(logger.warn).toHaveBeenCalledWith('[nk:required-update] in-app install failed, opening the website:', why);
    expect(b.of('plugin:opener|open_url').map((c) => c.args.url)).toEqual([`${SITE}/#get`]);
    expect(document.getElementById(REQUIRED_UPDATE_ID)).not.toBeNull();
  });
});

describe('runStartupUpdateCheck', () => {
  it.each([
    // what, user agent, setup, commands called, notices
    ['Linux, automatic updates off', LINUX_UA, { auto: '0', offer: true }, [], 0],
    ['Linux, feed offers nothing', LINUX_UA, { offer: false }, ['updater_check'], 0],
    ['Linux, an offer', LINUX_UA, { offer: true }, ['updater_check', 'updater_install', 'plugin:process|restart'], 0],
    [
      'Linux, the install fails',
      LINUX_UA,
      { offer: true, installFails: true },
      ['updater_check', 'updater_install', 'plugin:app|version', 'updater_check'],
      1,
    ],
    ['Windows, automatic updates off', WINDOWS_UA, { auto: '0', offer: true }, ['is_store_build'], 0],
    ['a Windows store build', WINDOWS_UA, { offer: true, store: true }, ['is_store_build', 'plugin:app|version', 'updater_check'], 1],
    ['a snap', LINUX_UA, { offer: true, sandbox: 'snap' }, [], 0],
    ['a flatpak', LINUX_UA, { offer: true, sandbox: 'flatpak' }, [], 0],
  ] as const)('%s', async (_, ua, setup, commands, notices) => {
    const s = setup as { auto?: string; offer: boolean; installFails?: boolean; store?: boolean; sandbox?: string };
    if (s.auto) localStorage.setItem('nk_auto_update', s.auto);
    const b = program(
      {
        updater_check: () => (s.offer ? OFFER : null),
        updater_install: () => (s.installFails ? Promise.reject(new Error('OTHER:bad signature')) : null),
        is_store_build: () => !!s.store,
      },
      ua,
    );
    if (s.sandbox) window.__NK_SANDBOX__ = s.sandbox;
    await runStartupUpdateCheck();
    expect(sessionStorage.getItem('nk_updater_checked')).toBe('1');
    expect(b.calls.map((c) => c.cmd)).toEqual(commands);
    expect(toasts).toHaveLength(notices);
    if (notices) expect(toasts[0]).toEqual({ title: 'Update available: 1.9.0', description: 'Open Settings > About to get it.', duration: 8000 });
  });

  it('runs once per session', async () => {
    const b = program({ updater_check: () => OFFER, is_store_build: () => true }, WINDOWS_UA);
    sessionStorage.setItem('nk_updater_checked', '1');
    await runStartupUpdateCheck();
    expect(b.calls).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('tells about each offered version once', async () => {
    let offer = OFFER;
    program({ updater_check: () => offer, is_store_build: () => true }, WINDOWS_UA);
    const startAgain = async () => {
      sessionStorage.clear();
      resetUpdatesForTests();
      await runStartupUpdateCheck();
    };
    await startAgain();
    await startAgain();
    expect(toasts.map((t) => t.title)).toEqual(['Update available: 1.9.0']);
    expect(localStorage.getItem('nk_update_notified')).toBe('1.9.0');
    offer = { ...OFFER, version: '1.9.1' };
    await startAgain();
    expect(toasts.map((t) => t.title)).toEqual(['Update available: 1.9.0', 'Update available: 1.9.1']);
  });
});

describe('outside the program', () => {
  it('calls no command, shows no overlay and no notice, and links open in a new window', async () => {
    setUserAgent(LINUX_UA);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    startUpdateFlows();
    await flush();
    await flush();
    expect(net.requests).toEqual([]);
    expect(document.getElementById(REQUIRED_UPDATE_ID)).toBeNull();
    expect(toasts).toEqual([]);
    const { openExternal } = await import('./desktop');
    await openExternal('https://site.test/#get');
    expect(open).toHaveBeenCalledWith('https://site.test/#get', '_blank', 'noopener,noreferrer');
  });
});
