import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAD_PAGE_SCRIPT, HUB_PREPAINT_SCRIPT, headShellStep, hubPrepaintStep } from './head';

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';

const root = () => document.documentElement;

function resetRoot(): void {
  for (const a of Array.from(root().attributes)) root().removeAttribute(a.name);
  root().removeAttribute('style');
}

interface Host {
  ua?: string;
  touch?: number;
  memory?: number;
  bridge?: boolean;
  tvHost?: boolean;
}

function setHost({ ua = LINUX_UA, touch = 0, memory, bridge = false, tvHost = false }: Host): void {
  vi.stubGlobal('navigator', { userAgent: ua, maxTouchPoints: touch, deviceMemory: memory, languages: ['en'] });
  const w = window as unknown as Record<string, unknown>;
  if (bridge) w.__NK_BRIDGE__ = { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => {}) };
  else delete w.__NK_BRIDGE__;
  if (tvHost) w.AndroidDeviceInfo = { isTv: () => true };
  else delete w.AndroidDeviceInfo;
}

function run(store: Record<string, string> = {}, host: Host = {}): void {
  localStorage.clear();
  sessionStorage.clear();
  for (const [k, v] of Object.entries(store)) localStorage.setItem(k, v);
  setHost(host);
  headShellStep();
}

beforeEach(resetRoot);
afterEach(() => {
  const w = window as unknown as Record<string, unknown>;
  delete w.__NK_BRIDGE__;
  delete w.AndroidDeviceInfo;
  localStorage.clear();
  sessionStorage.clear();
});

describe('host marks', () => {
  it.each([
    ['desktop program on Linux', { bridge: true }, '1', 'linux'],
    ['plain browser on Linux', { bridge: false }, null, null],
    ['desktop program elsewhere', { bridge: true, ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }, '1', null],
    ['Android host with the bridge', { bridge: true, ua: 'Mozilla/5.0 (Linux; Android 13; Pixel 7)' }, null, 'android'],
    ['iPhone', { bridge: true, ua: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)' }, null, 'ios'],
    ['iPad that claims to be a Mac', { bridge: true, ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15)', touch: 5 }, null, 'ios'],
    ['a real Mac', { bridge: true, ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15)', touch: 0 }, '1', null],
  ] as const)('%s', (_name, host, shell, platform) => {
    run({}, host);
    expect(root().getAttribute('data-desktop-shell')).toBe(shell);
    expect(root().getAttribute('data-platform')).toBe(platform);
  });
});

describe('view transitions', () => {
  // The document's own class: the test environment's global Document is another one.
  const proto = Object.getPrototypeOf(Object.getPrototypeOf(document)) as Record<string, unknown>;
  afterEach(() => {
    delete proto.startViewTransition;
  });

  it.each([
    ['the Linux desktop program leaves them to the router fallback', { bridge: true }, false],
    ['a plain browser keeps them', { bridge: false }, true],
    ['the desktop program elsewhere keeps them', { bridge: true, ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }, true],
  ] as const)('%s', (_name, host, kept) => {
    proto.startViewTransition = () => ({});
    run({}, host);
    expect(typeof document.startViewTransition === 'function').toBe(kept);
  });
});

describe('television', () => {
  it.each([
    ['Sony BRAVIA', 'Mozilla/5.0 (Linux; BRAVIA 4K GB) AppleWebKit', true],
    ['Fire TV stick', 'Mozilla/5.0 (Linux; Android 9; AFTMM) AppleWebKit', true],
    ['HbbTV set', 'Mozilla/5.0 (Linux armv7l) HbbTV/1.5.1', true],
    ['Chromecast', 'Mozilla/5.0 (X11; Linux aarch64) CrKey/1.56', true],
    ['word tv between blanks', 'Mozilla/5.0 (Linux; U; Smart tv Box)', true],
    ['desktop Linux', LINUX_UA, false],
    // "tv" must stand alone: "ativ" inside another word is no television.
    ['tv inside a word', 'Mozilla/5.0 (Linux; Nativity 2)', false],
  ])('%s', (_name, ua, tv) => {
    run({}, { ua });
    expect(root().hasAttribute('data-tv')).toBe(tv);
  });

  it('trusts the host device bridge over the user agent', () => {
    run({}, { ua: LINUX_UA, tvHost: true });
    expect(root().hasAttribute('data-tv')).toBe(true);
  });
});

describe('performance mode', () => {
  it.each([
    ['2 GB device, first start', {}, { memory: 2 }, 'on', '1'],
    ['4 GB device, first start', {}, { memory: 4 }, null, null],
    ['device reporting nothing', {}, {}, null, null],
    ['television, first start', {}, { ua: 'Mozilla/5.0 (Linux; BRAVIA 4K)' }, 'on', '1'],
    ['switched off by the user on a weak device', { nk_perf_mode: '0' }, { memory: 1 }, null, null],
    ['switched on by the user', { nk_perf_mode: '1' }, { memory: 16 }, 'on', null],
  ] as const)('%s', (_name, store, host, mark, auto) => {
    run(store, host);
    expect(root().getAttribute('data-perf-mode')).toBe(mark);
    expect(localStorage.getItem('nk_perf_mode_auto')).toBe(auto);
  });
});

describe('font scale', () => {
  it.each([
    [undefined, '1'],
    ['0.75', '0.75'],
    ['2', '2'],
    ['1.25', '1.25'],
    ['3', '1'],
    ['0.5', '1'],
    ['abc', '1'],
    ['', '1'],
    ['Infinity', '1'],
  ])('stored %s gives %s', (stored, scale) => {
    run(stored === undefined ? {} : { nk_font_scale: stored });
    expect(root().style.getPropertyValue('--nk-font-scale')).toBe(scale);
  });
});

describe('television safe area', () => {
  it.each([
    ['stored 3', { nk_tv_overscan: '3' }, false, '3', '3'],
    ['stored 8', { nk_tv_overscan: '8' }, false, '8', '8'],
    ['stored 0', { nk_tv_overscan: '0' }, true, null, '0'],
    // An out-of-range value is no inset, and the key's presence keeps the TV default away.
    ['stored 9 on a TV host', { nk_tv_overscan: '9' }, true, null, '9'],
    ['stored -1', { nk_tv_overscan: '-1' }, false, null, '-1'],
    ['absent on a TV host', {}, true, '4', '4'],
    ['absent elsewhere', {}, false, null, null],
  ] as const)('%s', (_name, store, tvHost, inset, storedAfter) => {
    run(store, { tvHost });
    expect(root().style.getPropertyValue('--nk-tv-overscan') || null).toBe(inset);
    expect(root().hasAttribute('data-tv-overscan')).toBe(inset !== null);
    expect(localStorage.getItem('nk_tv_overscan')).toBe(storedAfter);
  });

  it('marks the automatic default so that settings can tell it from a choice', () => {
    run({}, { tvHost: true });
    expect(localStorage.getItem('nk_tv_overscan_auto')).toBe('1');
  });
});

describe('stored marks', () => {
  it('copies subtitle settings, the channel width, the guide and kids marks', () => {
    run({
      nk_sub_size: 'large',
      nk_sub_bg: 'box',
      nk_sub_pos: '',
      nk_channels_w: '24',
      nk_active_profile: 'kid1',
      nk_profiles: JSON.stringify({ profiles: [{ id: 'main', isKids: false }, { id: 'kid1', isKids: true }] }),
    });
    expect(root().getAttribute('data-sub-size')).toBe('large');
    expect(root().getAttribute('data-sub-bg')).toBe('box');
    expect(root().hasAttribute('data-sub-pos')).toBe(false);
    expect(root().style.getPropertyValue('--nk-channels-w')).toBe('24rem');
    expect(root().hasAttribute('data-epg-empty')).toBe(true);
    expect(root().hasAttribute('data-kids-profile')).toBe(true);
  });

  it.each([
    ['17', null],
    ['18', '18rem'],
    ['60', '60rem'],
    ['61', null],
  ])('channel width %s', (w, css) => {
    run({ nk_channels_w: w });
    expect(root().style.getPropertyValue('--nk-channels-w') || null).toBe(css);
  });

  it.each([
    ['no active id: main is a kids profile', {}, [{ id: 'main', isKids: true }], true],
    ['active profile not kids', { nk_active_profile: 'a' }, [{ id: 'a', isKids: false }], false],
    ['isKids must be true, not truthy', { nk_active_profile: 'a' }, [{ id: 'a', isKids: 'yes' }], false],
    ['active id unknown', { nk_active_profile: 'zz' }, [{ id: 'a', isKids: true }], false],
  ])('kids: %s', (_name, store, profiles, kids) => {
    run({ ...store, nk_profiles: JSON.stringify({ profiles }) });
    expect(root().hasAttribute('data-kids-profile')).toBe(kids);
  });

  it('survives unparsable profiles and keeps the other marks', () => {
    run({ nk_profiles: '{oops', nk_epg_has_data: '1', nk_font_scale: '1.5' });
    expect(root().hasAttribute('data-kids-profile')).toBe(false);
    expect(root().hasAttribute('data-epg-empty')).toBe(false);
    expect(root().style.getPropertyValue('--nk-font-scale')).toBe('1.5');
  });

  it('marks the splash done only when this run already showed it', () => {
    run();
    expect(root().hasAttribute('data-splash-done')).toBe(false);
    resetRoot();
    sessionStorage.setItem('nk_splash_done', '1');
    setHost({});
    headShellStep();
    expect(root().hasAttribute('data-splash-done')).toBe(true);
  });

  it('sets the dark colour scheme', () => {
    run();
    expect(root().style.colorScheme).toBe('dark');
  });
});

describe('storage refused', () => {
  it('skips what it touches and keeps the defaults', () => {
    setHost({ bridge: true });
    const refuse = () => {
      throw new Error('SecurityError');
    };
    localStorage.setItem('nk_font_scale', '1.5');
    localStorage.setItem('nk_epg_has_data', '1');
    const spies = [localStorage, sessionStorage].flatMap((s) => [
      vi.spyOn(s, 'getItem').mockImplementation(refuse),
      vi.spyOn(s, 'setItem').mockImplementation(refuse),
    ]);
    expect(() => headShellStep()).not.toThrow();
    for (const spy of spies) spy.mockRestore();
    expect(root().style.getPropertyValue('--nk-font-scale')).toBe('1');
    expect(root().getAttribute('data-desktop-shell')).toBe('1');
    expect(root().hasAttribute('data-epg-empty')).toBe(true);
  });
});

describe('inlined scripts', () => {
  it('the page head script runs on its own, with no outer names', () => {
    localStorage.setItem('nk_font_scale', '1.5');
    setHost({ bridge: true });
    new Function(HEAD_PAGE_SCRIPT)();
    expect(root().style.getPropertyValue('--nk-font-scale')).toBe('1.5');
    expect(root().getAttribute('data-platform')).toBe('linux');
  });

  it.each([
    ['missing', null, true],
    ['unparsable', '{', true],
    ['no entries list', '{"entries":{}}', true],
    ['empty entries', '{"entries":[]}', true],
    ['one entry', '{"entries":[{"_id":"a"}]}', false],
  ])('hub pre-paint: %s', (_name, stored, first) => {
    if (stored !== null) localStorage.setItem('nk_playlists', stored);
    new Function(HUB_PREPAINT_SCRIPT)();
    expect(root().getAttribute('data-first-run')).toBe(first ? 'true' : null);
    resetRoot();
    hubPrepaintStep();
    expect(root().getAttribute('data-first-run')).toBe(first ? 'true' : null);
  });
});
