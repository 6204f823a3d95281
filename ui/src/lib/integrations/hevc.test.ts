import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const net = vi.hoisted(() => ({ answer: (): Response => new Response('bundle') }));
vi.mock('../net/fetch', () => ({ providerFetch: async () => net.answer() }));
const ui = vi.hoisted(() => ({
  dialogs: [] as { title?: string; message?: string; confirmLabel?: string }[],
  answers: [] as boolean[],
  toasts: [] as { kind: string; title: string; description?: string }[],
}));
vi.mock('../shell/dialogs', () => ({
  confirmDialog: async (o: { title?: string }) => {
    ui.dialogs.push(o);
    return ui.answers.shift() ?? false;
  },
}));
vi.mock('../shell/toasts', () => ({
  toast: (o: { title: string }) => {
    ui.toasts.push({ kind: 'toast', ...o });
    return () => {};
  },
  toastError: (title: string, o: { description?: string } = {}) => {
    ui.toasts.push({ kind: 'error', title, ...o });
    return () => {};
  },
}));

import { logger } from '../shell/index';
import { resetDesktopCaches } from './desktop';
import {
  canInstallHevcExtension,
  ensureHevcDecodable,
  hevcInstallErrorView,
  HEVC_STORE_URL,
  hevcBundle,
  resetHevcForTests,
} from './hevc';
import { ANDROID_UA, fakeBridge, LINUX_UA, setUserAgent, WINDOWS_UA, type Answer } from './test-bridge';

const BYTES = 'bundle';
const DIGEST = createHash('sha256').update(BYTES).digest('hex');

function windows(answers: Record<string, Answer> = {}) {
  setUserAgent(WINDOWS_UA);
  return fakeBridge({
    is_store_build: () => false,
    'plugin:path|resolve_directory': () => 'C:/Users/u/AppData/Local/tv',
    'plugin:path|join': (a) => (a.paths as string[]).join('/'),
    'plugin:fs|write_file': () => null,
    install_appx_package: () => ({ installed: true }),
    'plugin:process|restart': () => null,
    'plugin:opener|open_url': () => null,
    ...answers,
  });
}

beforeEach(() => {
  ui.dialogs.length = 0;
  ui.answers.length = 0;
  ui.toasts.length = 0;
  net.answer = () => new Response(BYTES);
  hevcBundle.sha256 = DIGEST;
  vi.spyOn(logger, 'warn').mockImplementation(() => {});
  vi.spyOn(logger, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete window.__NK_BRIDGE__;
  resetHevcForTests();
  resetDesktopCaches();
});

describe('canInstallHevcExtension', () => {
  it.each([
    ['the program on Windows', WINDOWS_UA, true, true],
    ['the program on Linux', LINUX_UA, true, false],
    ['an Android host', ANDROID_UA, true, false],
    ['a browser on Windows', WINDOWS_UA, false, false],
  ])('%s: %s', (_, ua, inProgram, offered) => {
    setUserAgent(ua);
    if (inProgram) fakeBridge();
    expect(canInstallHevcExtension()).toBe(offered);
  });
});

describe('ensureHevcDecodable', () => {
  it('on Linux offers nothing: no dialog, no command', async () => {
    setUserAgent(LINUX_UA);
    const b = fakeBridge();
    expect(await ensureHevcDecodable()).toBe(false);
    expect(ui.dialogs).toEqual([]);
    expect(b.calls).toEqual([]);
  });

  it('answers true without asking the backend where HEVC already plays', async () => {
    const b = windows();
    vi.stubGlobal('MediaSource', { isTypeSupported: (t: string) => t.includes('hvc1') });
    expect(await ensureHevcDecodable()).toBe(true);
    expect(b.calls).toEqual([]);
  });

  it('downloads, checks, writes and installs, then offers the restart', async () => {
    const b = windows();
    ui.answers.push(true, true);
    expect(await ensureHevcDecodable({ generic: true })).toBe(false);
    expect(ui.dialogs.map((d) => d.message)).toEqual([
      "Download Microsoft's HEVC component (~8 MB) and restart to enable HEVC playback in the app?",
      'Restart the app now to finish enabling HEVC playback.',
    ]);
    expect(b.of('install_appx_package')[0].args.path).toBe(
      'C:/Users/u/AppData/Local/tv/Microsoft.HEVCVideoExtension.appxbundle',
    );
    expect(b.of('plugin:process|restart')).toHaveLength(1);
  });

  it('a second run while one is open answers false with no dialog', async () => {
    windows();
    const first = ensureHevcDecodable();
    expect(await ensureHevcDecodable()).toBe(false);
    await first;
    expect(ui.dialogs).toHaveLength(1);
  });

  it.each([
    ['declined', false, []],
    ['confirmed', true, [HEVC_STORE_URL]],
  ])('a store build sends to the store page when %s, and still answers false', async (_, yes, opened) => {
    const b = windows({ is_store_build: () => true });
    ui.answers.push(yes);
    expect(await ensureHevcDecodable()).toBe(false);
    expect(ui.dialogs[0].message).toBe(
      "This channel needs Microsoft's HEVC Video Extensions. Open the Microsoft Store to install it, then restart the app.",
    );
    expect(b.of('plugin:opener|open_url').map((c) => c.args.url)).toEqual(opened);
    expect(b.of('install_appx_package')).toEqual([]);
  });

  it.each([
    ['a 404', () => new Response('gone', { status: 404 }), "Couldn't download the HEVC component.", 'Error: download HTTP 404'],
    ['other bytes', () => new Response('tampered'), 'Download verification failed. Try again later.', 'Error: HASH_MISMATCH'],
  ])('%s gives its toast and writes nothing', async (_, answer, title, description) => {
    const b = windows();
    net.answer = answer;
    ui.answers.push(true);
    expect(await ensureHevcDecodable()).toBe(false);
    expect(ui.toasts.filter((t) => t.kind === 'error')).toEqual([{ kind: 'error', title, description }]);
    expect(b.of('plugin:fs|write_file')).toEqual([]);
    expect(b.of('install_appx_package')).toEqual([]);
  });

  it('a build without a digest installs nothing', async () => {
    hevcBundle.sha256 = '';
    const b = windows();
    ui.answers.push(true);
    await ensureHevcDecodable();
    expect(b.of('install_appx_package')).toEqual([]);
  });

  it('an install refusal gives the toast of its category', async () => {
    windows({ install_appx_package: () => Promise.reject(new Error('TIMEOUT:installer ran over 180 s')) });
    ui.answers.push(true);
    expect(await ensureHevcDecodable()).toBe(false);
    expect(ui.toasts.filter((t) => t.kind === 'error')).toEqual([
      { kind: 'error', title: 'The HEVC install timed out. Try again.', description: 'installer ran over 180 s' },
    ]);
  });
});

describe('hevcInstallErrorView', () => {
  it.each([
    ['MISSING_DEP:Microsoft.VCLibs.140.00', 'hevc.missingDep', 'Microsoft.VCLibs.140.00'],
    ['PERMISSION: access denied ', 'hevc.permissionError', 'access denied'],
    ['TIMEOUT:180 s', 'hevc.timeout', '180 s'],
    ['NOT_FOUND:powershell', 'hevc.installError', 'powershell'],
    ['OTHER:app packages cannot be installed on this platform', 'hevc.installError', 'app packages cannot be installed on this platform'],
    ['no category: here', 'hevc.installError', 'no category: here'],
    [`OTHER:${'x'.repeat(400)}`, 'hevc.installError', 'x'.repeat(300)],
  ])('%s', (text, titleKey, description) => {
    expect(hevcInstallErrorView(text)).toEqual({ titleKey, description });
  });
});
