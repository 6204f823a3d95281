import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({
  confirm: true,
  asked: [] as Record<string, unknown>[],
  mounted: [] as { src: unknown[]; disposed: boolean }[],
}));
vi.mock('../../lib/shell/dialogs', () => ({
  confirmDialog: vi.fn(async (options: Record<string, unknown>) => {
    fake.asked.push(options);
    return fake.confirm;
  }),
}));
vi.mock('../../lib/player/index', () => ({
  mountEmbeddedPlayer: vi.fn(async () => {
    const record = { src: [] as unknown[], disposed: false };
    fake.mounted.push(record);
    return {
      handle: {
        src: (s: unknown) => record.src.push(s),
        play: async () => {},
        dispose: async () => void (record.disposed = true),
      },
    };
  }),
}));

import DownloadsView from './DownloadsView.svelte';
import * as dl from '../../lib/library/downloads';
import { holdDownloadsForPlayback, resetDownloadHoldForTests } from '../../lib/library/index';
import { fakeVault, type FakeVault } from '../../lib/library/downloads-fake-vault';

async function settle() {
  for (let i = 0; i < 8; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

const HOSTILE = '<img src=x onerror="window.__pwned=1">Film';
let vault: FakeVault;

beforeEach(() => {
  localStorage.clear();
  dl.resetDownloadsForTests();
  resetDownloadHoldForTests();
  fake.confirm = true;
  fake.asked = [];
  fake.mounted = [];
  vault = fakeVault();
});
afterEach(() => {
  cleanup();
  delete window.__NK_BRIDGE__;
  dl.resetDownloadsForTests();
});

const item = (c: HTMLElement, id: string) => c.querySelector<HTMLElement>(`[data-download-id="${id}"]`);

async function withTwo() {
  vault.containers.set('movie-1', { id: 'movie-1', bytes: 5 * 1024 * 1024, total: 5 * 1024 * 1024, complete: true, active: false });
  await dl.watchDownloads();
  await dl.startDownload({ id: 'movie-1', kind: 'movie', title: HOSTILE, url: 'http://u:p@h/1.mp4', extension: 'mp4' });
  await dl.startDownload({ id: 'episode-2', kind: 'episode', title: 'Pilot', url: 'http://u:p@h/2.mkv', extension: 'mkv', season: 1, episode: 2 });
  vault.emit('nk:vault-done', { id: 'movie-1', bytes: 5 * 1024 * 1024 });
  vault.emit('nk:vault-state', { id: 'episode-2', state: 'downloading' });
  vault.emit('nk:vault-progress', { id: 'episode-2', bytes: 250, total: 1000 });
  const view = render(DownloadsView);
  await settle();
  return view.container;
}

describe('DownloadsView', () => {
  it('shows the empty state without downloads', async () => {
    const { container } = render(DownloadsView);
    await settle();
    expect(container.querySelector('[data-role="empty"]')?.textContent).toContain('No downloads yet');
    expect(container.querySelector('[data-action="delete-all"]')).toBeNull();
  });

  it('lists progress and finished titles, with outside titles as text only', async () => {
    const c = await withTwo();
    const running = item(c, 'episode-2')!;
    expect(running.closest('[data-section]')?.getAttribute('data-section')).toBe('active');
    expect(running.querySelector('[data-role="state"]')?.textContent).toBe('Downloading…');
    expect(running.querySelector('[data-role="progress"]')?.textContent).toMatch(/^25% · /);
    expect(running.textContent).toContain('S1 E2');
    const done = item(c, 'movie-1')!;
    expect(done.closest('[data-section]')?.getAttribute('data-section')).toBe('ready');
    expect(done.querySelector('.nk-dl__title')?.textContent).toBe(HOSTILE);
    expect(done.querySelector('img[src="x"]')).toBeNull();
    expect(c.querySelector('[data-role="summary"]')?.textContent).toMatch(/^1 ready to watch · 5\sMB used/);
  });

  it.each<[string, Record<string, unknown>, string, string | null]>([
    ['a full disk', { state: 'error', reason: 'disk', message: 'DISK_FULL' }, 'Not enough storage', 'Free up some space'],
    ['a server fault', { state: 'error', reason: 'network', message: 'the server answered 503' }, 'Server not responding', "isn't responding"],
    ['a stream that cannot be saved', { state: 'error', reason: 'unavailable', message: 'PLAYLIST_NOT_A_FILE' }, 'Not available', 'cannot be saved'],
    ['a stop', { state: 'stopped' }, 'Stopped by you', null],
    ['a hold', { state: 'paused' }, 'Paused while you watch', null],
  ])('names %s', async (_what, event, label, problem) => {
    const c = await withTwo();
    if (event.state === 'error') vault.emit('nk:vault-error', { id: 'episode-2', ...event });
    else vault.emit('nk:vault-state', { id: 'episode-2', ...event });
    await settle();
    const li = item(c, 'episode-2')!;
    expect(li.querySelector('[data-role="state"]')?.textContent).toContain(label);
    const text = li.querySelector('.nk-dl__problem')?.textContent ?? null;
    if (problem === null) expect(text).toBeNull();
    else expect(text).toContain(problem);
  });

  it.each<[string, { keyError: string | null; keyInStore: boolean }, string | null, string | null]>([
    ['a key in the keyring', { keyError: null, keyInStore: true }, null, null],
    ['a key in a file', { keyError: null, keyInStore: false }, null, 'not protected by a keyring'],
    ['a key that cannot be loaded', { keyError: 'the password store is locked: unlock it to open the downloads', keyInStore: false }, 'the password store is locked', null],
  ])('with %s the page says what protects the downloads', async (_what, key, error, unprotected) => {
    vault.key.keyError = key.keyError;
    vault.key.keyInStore = key.keyInStore;
    const { container } = render(DownloadsView);
    await settle();
    const text = (role: string) => container.querySelector(`[data-role="${role}"]`)?.textContent ?? null;
    expect(text('key-error')?.includes(error ?? '') ?? null).toBe(error === null ? null : true);
    expect(text('key-unprotected')?.includes(unprotected ?? '') ?? null).toBe(unprotected === null ? null : true);
  });

  it('a title the key cannot open is listed as such and can be deleted', async () => {
    vault.containers.set('movie-7', { id: 'movie-7', bytes: 900, total: 0, complete: false, active: false, unreadable: true });
    const { container } = render(DownloadsView);
    await settle();
    const row = item(container, 'movie-7')!;
    expect(row.querySelector('.nk-dl__problem')?.textContent).toContain("can't be opened with this device's key");
    expect(row.querySelector('[data-action="resume"]')).toBeNull();
    await fireEvent.click(row.querySelector('[data-action="delete"]')!);
    await settle();
    expect(vault.of('vault_remove')).toEqual([{ id: 'movie-7' }]);
    expect(item(container, 'movie-7')).toBeNull();
  });

  it('stop, then resume, go to the vault', async () => {
    const c = await withTwo();
    await fireEvent.click(item(c, 'episode-2')!.querySelector('[data-action="stop"]')!);
    expect(vault.of('vault_cancel')).toEqual([{ id: 'episode-2' }]);
    vault.emit('nk:vault-state', { id: 'episode-2', state: 'stopped' });
    await settle();
    await fireEvent.click(item(c, 'episode-2')!.querySelector('[data-action="resume"]')!);
    await settle();
    expect(vault.of('vault_start').map((a) => (a.spec as { id: string }).id)).toEqual(['movie-1', 'episode-2', 'episode-2']);
  });

  it('delete asks first and keeps the title when told no', async () => {
    const c = await withTwo();
    fake.confirm = false;
    await fireEvent.click(item(c, 'movie-1')!.querySelector('[data-action="delete"]')!);
    await settle();
    expect(fake.asked[0]).toMatchObject({ title: 'Delete this download?', destructive: true });
    expect(String(fake.asked[0].message)).toContain(HOSTILE);
    expect(vault.of('vault_remove')).toEqual([]);
    fake.confirm = true;
    await fireEvent.click(item(c, 'movie-1')!.querySelector('[data-action="delete"]')!);
    await settle();
    expect(vault.of('vault_remove')).toEqual([{ id: 'movie-1' }]);
    expect(item(c, 'movie-1')).toBeNull();
  });

  it('delete all empties the page', async () => {
    const c = await withTwo();
    await fireEvent.click(c.querySelector('[data-action="delete-all"]')!);
    await settle();
    expect(fake.asked[0]).toMatchObject({ title: 'Delete every download?' });
    expect(vault.of('vault_remove').map((a) => a.id).sort()).toEqual(['episode-2', 'movie-1']);
    expect(c.querySelector('[data-role="empty"]')).not.toBeNull();
  });

  it('plays a finished title from its grant and asks no hold meanwhile', async () => {
    const c = await withTwo();
    await fireEvent.click(item(c, 'movie-1')!.querySelector('[data-action="play"]')!);
    await settle();
    expect(fake.mounted).toHaveLength(1);
    expect(fake.mounted[0].src).toEqual([{ src: expect.stringMatching(/^http:\/\/127\.0\.0\.1:4567\/.*stream\.mp4$/), isLive: false }]);
    holdDownloadsForPlayback();
    await settle();
    expect(vault.of('vault_hold')).toEqual([]);
    await fireEvent.click(c.querySelector('[data-action="close-player"]')!);
    await settle();
    expect(fake.mounted[0].disposed).toBe(true);
    expect(c.querySelector('[data-role="player"]')).toBeNull();
    holdDownloadsForPlayback();
    await settle();
    expect(vault.of('vault_hold')).toEqual([{ seconds: 20 }]);
  });
});
