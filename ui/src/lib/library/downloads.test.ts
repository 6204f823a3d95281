import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeVault, type FakeContainer, type FakeVault } from './downloads-fake-vault';

const confirmAnswer = vi.hoisted(() => ({ value: false, asked: [] as Record<string, unknown>[] }));
vi.mock('../shell/dialogs', () => ({
  confirmDialog: vi.fn(async (options: Record<string, unknown>) => {
    confirmAnswer.asked.push(options);
    return confirmAnswer.value;
  }),
}));

import * as dl from './downloads';
import type { DownloadRecord, StartDownloadInput } from './downloads';
import { canResume, errorTextKey } from './downloads-view';

const SECRET_URL = 'http://subscriber:hunter2@provider.example:8080/movie/subscriber/hunter2/123.mp4';
const SECRET_UA = 'SecretAgent/1.0 token=abc';

const film = (over: Partial<StartDownloadInput> = {}): StartDownloadInput => ({
  id: 'movie-123',
  kind: 'movie',
  title: 'The Film',
  poster: 'https://img.example/p.jpg',
  url: SECRET_URL,
  extension: 'mp4',
  userAgent: SECRET_UA,
  ...over,
});

const episode = (n: number, over: Partial<StartDownloadInput> = {}): StartDownloadInput => ({
  id: `episode-${n}`,
  kind: 'episode',
  title: `Episode ${n}`,
  url: `${SECRET_URL}?e=${n}`,
  extension: 'mkv',
  seriesId: 'series-9',
  season: 1,
  episode: n,
  ...over,
});

let vault: FakeVault;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T10:00:00Z'));
  localStorage.clear();
  dl.resetDownloadsForTests();
  confirmAnswer.value = false;
  confirmAnswer.asked = [];
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__NK_BRIDGE__;
  dl.resetDownloadsForTests();
});

async function started(inputs: StartDownloadInput[], containers: FakeContainer[] = []): Promise<void> {
  vault = fakeVault(containers);
  await dl.watchDownloads();
  for (const input of inputs) await dl.startDownload(input);
}

const stored = (): Record<string, unknown>[] => JSON.parse(localStorage.getItem(dl.DOWNLOADS_KEY) ?? '[]');
const state = (id: string) => dl.getDownload(id)?.state;

describe('startDownload', () => {
  it('registers the title and hands the vault its spec with the free space', async () => {
    Object.defineProperty(navigator, 'storage', {
      configurable: true,
      value: { estimate: async () => ({ quota: 10_000, usage: 2_500 }) },
    });
    await started([film()]);
    expect(vault.of('vault_start')).toEqual([
      { spec: { id: 'movie-123', url: SECRET_URL, userAgent: SECRET_UA, freeBytes: 7_500 } },
    ]);
    expect(dl.getDownload('movie-123')).toMatchObject({ title: 'The Film', kind: 'movie', state: 'queued', extension: 'mp4' });
    Object.defineProperty(navigator, 'storage', { configurable: true, value: undefined });
  });

  it('reports no free space where the platform tells none', async () => {
    Object.defineProperty(navigator, 'storage', { configurable: true, value: undefined });
    await started([film({ userAgent: undefined })]);
    expect(vault.of('vault_start')[0]).toEqual({ spec: expect.objectContaining({ userAgent: null, freeBytes: null }) });
  });

  it.each<[string, Partial<StartDownloadInput>, string]>([
    ['an id the vault refuses', { id: '../etc' }, 'downloads.error.startFailed'],
    ['an id longer than 64', { id: 'a'.repeat(65) }, 'downloads.error.startFailed'],
    ['no address', { url: '  ' }, 'downloads.error.noSource'],
  ])('refuses %s before the vault is asked', async (_what, over, key) => {
    vault = fakeVault();
    await expect(dl.startDownload(film(over))).rejects.toMatchObject({ key });
    expect(vault.of('vault_start')).toEqual([]);
    expect(dl.listDownloads()).toEqual([]);
  });

  it('outside the program says that downloads need it', async () => {
    await expect(dl.startDownload(film())).rejects.toMatchObject({ key: 'downloads.error.unavailable' });
  });

  it('a refused start leaves no record behind, and a refused resume the old one', async () => {
    vault = fakeVault();
    vault.failing.set('vault_start', 'the earlier download of this title is still stopping; try again in a moment');
    await expect(dl.startDownload(film())).rejects.toMatchObject({ key: 'downloads.error.startFailed' });
    expect(dl.listDownloads()).toEqual([]);
    expect(stored()).toEqual([]);

    vault.failing.clear();
    await dl.startDownload(film());
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'stopped' });
    vault.failing.set('vault_start', 'no');
    await expect(dl.resumeDownload('movie-123')).rejects.toMatchObject({ key: 'downloads.error.startFailed' });
    expect(state('movie-123')).toBe('stopped');
  });
});

describe('the records never hold the address or the user agent', () => {
  it('in storage, whatever the sequence', async () => {
    await started([film(), episode(4, { userAgent: SECRET_UA })]);
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'downloading' });
    vault.emit(EVENTS.vaultProgress, { id: 'movie-123', bytes: 10, total: 100 });
    vault.emit(EVENTS.vaultDone, { id: 'movie-123', bytes: 100 });
    vault.emit(EVENTS.vaultError, { id: 'episode-4', message: 'the server answered 404', reason: 'unavailable' });
    const text = localStorage.getItem(dl.DOWNLOADS_KEY) ?? '';
    expect(text).not.toContain('hunter2');
    expect(text).not.toContain('provider.example');
    expect(text).not.toContain('SecretAgent');
    expect(stored().map((r) => Object.keys(r).sort())).toEqual(
      Array(2).fill(['addedAt', 'bytes', 'episode', 'error', 'extension', 'id', 'kind', 'poster', 'season', 'seriesId', 'state', 'title', 'total']),
    );
  });

  it('fields of an older stored form are dropped when read', async () => {
    localStorage.setItem(
      dl.DOWNLOADS_KEY,
      JSON.stringify([{ id: 'movie-1', kind: 'movie', title: 'Old', url: SECRET_URL, userAgent: SECRET_UA, grantUrl: 'http://127.0.0.1:1/x', state: 'done', bytes: 5, total: 5 }]),
    );
    await started([], [{ id: 'movie-1', bytes: 5, total: 5, complete: true, active: false }]);
    expect(dl.getDownload('movie-1')).not.toHaveProperty('url');
    expect(localStorage.getItem(dl.DOWNLOADS_KEY)).not.toContain('hunter2');
  });
});

describe('events', () => {
  type Step = [string, Record<string, unknown>];
  const p = (bytes: number, total = 1000): Step => [EVENTS.vaultProgress, { bytes, total }];
  const s = (word: string): Step => [EVENTS.vaultState, { state: word }];
  const done = (bytes = 1000): Step => [EVENTS.vaultDone, { bytes }];
  const err = (reason: string, message = 'x'): Step => [EVENTS.vaultError, { reason, message }];

  it.each<[string, Step[], Partial<DownloadRecord>]>([
    ['a run to its end', [s('downloading'), p(100), p(500), done()], { state: 'done', bytes: 1000, total: 1000, error: null }],
    ['a queued title waits', [s('queued')], { state: 'queued' }],
    ['progress shows that the turn came', [s('queued'), p(10)], { state: 'downloading', bytes: 10 }],
    ['a hold pauses', [s('downloading'), p(10), s('paused')], { state: 'paused', bytes: 10 }],
    ['and the run goes on after it', [s('downloading'), s('paused'), s('downloading'), p(20)], { state: 'downloading', bytes: 20 }],
    ['network trouble', [s('downloading'), s('retrying'), s('offline')], { state: 'offline' }],
    ['a stop', [s('downloading'), p(10), s('stopped')], { state: 'stopped', bytes: 10 }],
    ['a full disk', [s('downloading'), err('disk', 'DISK_FULL')], { state: 'error', error: 'disk' }],
    ['a server fault', [err('network', 'the server answered 503')], { state: 'error', error: 'network' }],
    ['a missing title', [err('unavailable', 'the server answered 404')], { state: 'error', error: 'unavailable' }],
    ['a stream that cannot be saved', [err('unavailable', 'PLAYLIST_NOT_A_FILE')], { state: 'error', error: 'format' }],
    ['an unknown reason', [err('cosmic')], { state: 'error', error: 'other' }],
    ['an unknown state word changes nothing', [s('downloading'), s('exploded')], { state: 'downloading' }],
    // Exactly one end per run: what comes after it is stale.
    ['nothing after done', [done(), s('downloading'), p(5), err('disk'), s('stopped')], { state: 'done', bytes: 1000 }],
    ['nothing after an error', [err('disk'), done(), s('downloading'), p(5)], { state: 'error', error: 'disk', bytes: 0 }],
    ['nothing after a stop', [s('stopped'), done(), err('disk'), s('downloading'), p(7)], { state: 'stopped', bytes: 0 }],
    ['done without a count keeps what progress said', [p(900, 900), done(0)], { state: 'done', bytes: 900, total: 900 }],
  ])('%s', async (_what, steps, want) => {
    await started([film()]);
    for (const [event, payload] of steps) vault.emit(event, { id: 'movie-123', ...payload });
    expect(dl.getDownload('movie-123')).toMatchObject(want);
  });

  it('events of ids without a record make none (a deletion whose stop arrives late)', async () => {
    await started([film()]);
    await dl.removeDownload('movie-123');
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'stopped' });
    vault.emit(EVENTS.vaultProgress, { id: 'other', bytes: 1, total: 2 });
    expect(dl.listDownloads()).toEqual([]);
  });

  it('a resume starts a new run that events follow again', async () => {
    await started([film()]);
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'stopped' });
    await dl.resumeDownload('movie-123');
    expect(vault.of('vault_start')).toHaveLength(2);
    vault.emit(EVENTS.vaultDone, { id: 'movie-123', bytes: 1000 });
    expect(state('movie-123')).toBe('done');
  });

  it('listeners hear each change and stop when unsubscribed', async () => {
    await started([film()]);
    const seen: string[] = [];
    const off = dl.onDownloadsChanged((list) => seen.push(list.map((r) => `${r.id}:${r.state}`).join()));
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'downloading' });
    off();
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'paused' });
    expect(seen).toEqual(['movie-123:downloading']);
  });

  it('watchDownloads subscribes once however often it is called', async () => {
    vault = fakeVault();
    await Promise.all([dl.watchDownloads(), dl.watchDownloads()]);
    await dl.watchDownloads();
    expect((window.__NK_BRIDGE__!.listen as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual([
      EVENTS.vaultProgress,
      EVENTS.vaultState,
      EVENTS.vaultDone,
      EVENTS.vaultError,
    ]);
    expect(vault.of('vault_list')).toHaveLength(1);
  });

  it('the time left follows the recent speed', async () => {
    await started([film()]);
    const emit = (bytes: number) => vault.emit(EVENTS.vaultProgress, { id: 'movie-123', bytes, total: 10_000_000 });
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'downloading' });
    emit(0);
    expect(dl.downloadEta('movie-123')).toBeNull();
    vi.advanceTimersByTime(1_000);
    emit(1_000_000);
    expect(dl.downloadEta('movie-123')).toBe(9);
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'paused' });
    expect(dl.downloadEta('movie-123')).toBeNull();
  });
});

describe('reconcile with the vault', () => {
  const c = (id: string, over: Partial<FakeContainer> = {}): FakeContainer => ({ id, bytes: 0, total: 0, complete: false, active: false, ...over });

  it('containers without record show as unknown titles, records without container go', async () => {
    localStorage.setItem(
      dl.DOWNLOADS_KEY,
      JSON.stringify([
        { id: 'movie-1', kind: 'movie', title: 'Gone', state: 'done', bytes: 9, total: 9 },
        { id: 'movie-2', kind: 'movie', title: 'Kept', state: 'downloading', bytes: 1, total: 9 },
        { id: 'movie-3', kind: 'movie', title: 'Was running', state: 'done', bytes: 1, total: 9 },
      ]),
    );
    await started([], [
      c('movie-2', { bytes: 9, total: 9, complete: true }),
      c('movie-3', { bytes: 2_097_152 }),
      c('episode-7', { bytes: 4, total: 4, complete: true }),
      c('movie-8', { bytes: 1_048_576, active: true, total: 5_000_000 }),
    ]);
    const byId = Object.fromEntries(dl.listDownloads().map((r) => [r.id, r]));
    expect(Object.keys(byId).sort()).toEqual(['episode-7', 'movie-2', 'movie-3', 'movie-8']);
    expect(byId['movie-2']).toMatchObject({ title: 'Kept', state: 'done', bytes: 9, total: 9 });
    expect(byId['movie-3']).toMatchObject({ state: 'stopped', bytes: 2_097_152 });
    expect(byId['episode-7']).toMatchObject({ title: '', kind: 'episode', state: 'done', bytes: 4 });
    expect(byId['movie-8']).toMatchObject({ title: '', kind: 'movie', state: 'downloading', total: 5_000_000 });
  });

  it('a record that says it runs while no job does is stopped, and can be followed again', async () => {
    localStorage.setItem(dl.DOWNLOADS_KEY, JSON.stringify([{ id: 'movie-2', title: 'T', state: 'retrying', bytes: 1 }]));
    await started([], [c('movie-2', { bytes: 1_048_576 })]);
    expect(dl.getDownload('movie-2')).toMatchObject({ state: 'stopped', bytes: 1_048_576 });
    await expect(dl.resumeDownload('movie-2')).rejects.toMatchObject({ key: 'downloads.error.noSource' });
  });

  it('a download started here that waits for its turn has no container yet and stays', async () => {
    await started([film(), episode(2)], [c('movie-123', { active: true })]);
    await dl.reconcileDownloads();
    expect(dl.listDownloads().map((r) => r.id).sort()).toEqual(['episode-2', 'movie-123']);
  });

  /** What the page holds after it loads again: storage, and the vault's listeners anew. */
  async function pageLoad(): Promise<void> {
    dl.resetDownloadsForTests('page-load');
    await dl.watchDownloads();
  }

  it.each<[string, () => void, string[]]>([
    ['a page load keeps the titles that wait their turn, with their titles', () => dl.resetDownloadsForTests('page-load'), ['episode-1', 'episode-2', 'episode-3']],
    // The vault's jobs end with the program: a title that never got its turn is gone.
    ['a new run of the program drops them', () => {
      dl.resetDownloadsForTests('page-load');
      sessionStorage.clear();
    }, ['episode-1']],
  ])('%s', async (_what, load, ids) => {
    await started([episode(1), episode(2), episode(3)]);
    vault.containers.set('episode-1', c('episode-1', { active: true, bytes: 5, total: 10 }));
    vault.emit(EVENTS.vaultProgress, { id: 'episode-1', bytes: 5, total: 10 });
    load();
    await dl.watchDownloads();
    expect(dl.listDownloads().map((r) => `${r.id}:${r.title}`).sort()).toEqual(ids.map((id) => `${id}:Episode ${id.slice(-1)}`));
  });

  it('after a page load a waiting title is followed to its end, and one that ended meanwhile is not kept', async () => {
    await started([episode(1), episode(2), episode(3)]);
    vault.emit(EVENTS.vaultState, { id: 'episode-3', state: 'stopped' });
    await pageLoad();
    expect(dl.listDownloads().map((r) => `${r.id}:${r.state}`).sort()).toEqual(['episode-1:queued', 'episode-2:queued']);
    vault.containers.set('episode-2', c('episode-2', { active: true }));
    vault.emit(EVENTS.vaultState, { id: 'episode-2', state: 'downloading' });
    vault.containers.set('episode-2', c('episode-2', { complete: true, bytes: 10, total: 10 }));
    vault.emit(EVENTS.vaultDone, { id: 'episode-2', bytes: 10 });
    // The first one's job ended while no page listened: its container says so.
    vault.containers.set('episode-1', c('episode-1', { bytes: 3 }));
    await pageLoad();
    expect(dl.listDownloads().map((r) => `${r.id}:${r.state}:${r.title}`).sort()).toEqual(['episode-1:stopped:Episode 1', 'episode-2:done:Episode 2']);
    vault.containers.delete('episode-1');
    await pageLoad();
    expect(dl.listDownloads().map((r) => r.id)).toEqual(['episode-2']);
  });

  it('an event about a title the page holds no record of lists the vault, and the title shows', async () => {
    await started([]);
    vault.containers.set('episode-8', c('episode-8', { active: true, bytes: 1, total: 4 }));
    vault.emit(EVENTS.vaultProgress, { id: 'episode-8', bytes: 1, total: 4 });
    await vi.waitFor(() => expect(dl.getDownload('episode-8')).toMatchObject({ state: 'downloading', total: 4 }));
    expect(vault.of('vault_list')).toHaveLength(2);
  });

  it('a title the device key cannot open is listed as such, cannot resume, and can be removed; the key status is read', async () => {
    localStorage.setItem(dl.DOWNLOADS_KEY, JSON.stringify([{ id: 'movie-4', kind: 'movie', title: 'Old', state: 'done', bytes: 9, total: 9 }]));
    await started([], [c('movie-4', { bytes: 9, unreadable: true }), c('episode-9', { bytes: 5, unreadable: true })]);
    expect(dl.getDownload('movie-4')).toMatchObject({ title: 'Old', state: 'error', error: 'unreadable' });
    expect(dl.getDownload('episode-9')).toMatchObject({ title: '', state: 'error', error: 'unreadable', bytes: 5 });
    expect(canResume(dl.getDownload('movie-4')!)).toBe(false);
    expect(errorTextKey(dl.getDownload('movie-4')!)).toBe('downloads.keyring.unreadable');
    vault.key.keyError = 'the download key is gone from the password store';
    expect(await dl.downloadKeyStatus()).toEqual({ keyError: 'the download key is gone from the password store', keyInStore: true });
    await dl.removeDownload('episode-9');
    expect(vault.of('vault_remove')).toEqual([{ id: 'episode-9' }]);
    expect(dl.getDownload('episode-9')).toBeFalsy();
  });

  it('a listing taken while a deletion runs does not bring the title back', async () => {
    await started([], [c('movie-5', { complete: true, bytes: 3, total: 3 })]);
    let release!: () => void;
    const bridge = window.__NK_BRIDGE__!;
    const plain = bridge.invoke;
    bridge.invoke = async (cmd, args) => {
      if (cmd === 'vault_remove') await new Promise<void>((r) => (release = r));
      return plain(cmd, args);
    };
    const removal = dl.removeDownload('movie-5');
    await dl.reconcileDownloads();
    expect(dl.listDownloads()).toEqual([]);
    release();
    await removal;
    await dl.reconcileDownloads();
    expect(dl.listDownloads()).toEqual([]);
  });
});

describe('operations', () => {
  it('stop asks the vault and waits for its word', async () => {
    await started([film()]);
    await dl.cancelDownload('movie-123');
    expect(vault.of('vault_cancel')).toEqual([{ id: 'movie-123' }]);
    expect(state('movie-123')).toBe('queued');
    vault.emit(EVENTS.vaultState, { id: 'movie-123', state: 'stopped' });
    expect(state('movie-123')).toBe('stopped');
  });

  it('play asks a grant with the record extension, only for finished titles', async () => {
    await started([episode(3)]);
    await expect(dl.playDownload('episode-3')).rejects.toMatchObject({ key: 'downloads.error.notAvailable' });
    vault.emit(EVENTS.vaultDone, { id: 'episode-3', bytes: 10 });
    expect(await dl.playDownload('episode-3')).toMatch(/^http:\/\/127\.0\.0\.1:4567\/a{32}\/stream\.mkv$/);
    expect(vault.of('vault_play')).toEqual([{ id: 'episode-3', extension: 'mkv' }]);
    expect(localStorage.getItem(dl.DOWNLOADS_KEY)).not.toContain('4567');
  });

  it('delete all removes every record and container', async () => {
    await started([film(), episode(1), episode(2)], [
      { id: 'movie-123', bytes: 1, total: 1, complete: true, active: false },
      { id: 'episode-1', bytes: 1, total: 0, complete: false, active: true },
    ]);
    await dl.removeAllDownloads();
    expect(vault.of('vault_remove').map((a) => a.id).sort()).toEqual(['episode-1', 'episode-2', 'movie-123']);
    expect(dl.listDownloads()).toEqual([]);
    expect(vault.containers.size).toBe(0);
  });
});

describe('prepareDownloadsForSignOut', () => {
  const finishedAndRunning = async () => {
    await started([film(), episode(1), episode(2)]);
    vault.emit(EVENTS.vaultDone, { id: 'movie-123', bytes: 3 * 1024 * 1024 });
    vault.emit(EVENTS.vaultDone, { id: 'episode-1', bytes: 1024 * 1024 });
    vault.emit(EVENTS.vaultProgress, { id: 'episode-2', bytes: 10, total: 100 });
  };

  it('unfinished downloads go without a question; kept ones come back after the wipe', async () => {
    await finishedAndRunning();
    confirmAnswer.value = false;
    await dl.prepareDownloadsForSignOut();
    expect(vault.of('vault_remove')).toEqual([{ id: 'episode-2' }]);
    expect(confirmAnswer.asked).toEqual([
      expect.objectContaining({
        title: 'Keep your downloads?',
        message: expect.stringMatching(/: 2 \(4\sMB\)/),
        confirmLabel: 'Delete them',
        cancelLabel: 'Keep them',
        destructive: true,
      }),
    ]);
    // The sign-out wipes local storage; the page going away writes the kept records back.
    localStorage.clear();
    window.dispatchEvent(new Event('pagehide'));
    expect(stored().map((r) => r.id).sort()).toEqual(['episode-1', 'movie-123']);
    expect(localStorage.getItem(dl.DOWNLOADS_KEY)).not.toContain('hunter2');
    // The account that signed out can no longer resume anything from here.
    expect(dl.canResumeDownload('movie-123')).toBe(false);
  });

  it('delete removes the finished ones too', async () => {
    await finishedAndRunning();
    confirmAnswer.value = true;
    await dl.prepareDownloadsForSignOut();
    expect(vault.of('vault_remove').map((a) => a.id).sort()).toEqual(['episode-1', 'episode-2', 'movie-123']);
    expect(dl.listDownloads()).toEqual([]);
    localStorage.clear();
    window.dispatchEvent(new Event('pagehide'));
    expect(localStorage.getItem(dl.DOWNLOADS_KEY)).toBeNull();
  });

  it('asks nothing without finished downloads, and failures of the vault are ignored', async () => {
    await started([film()]);
    vault.failing.set('vault_remove', 'busy');
    await expect(dl.prepareDownloadsForSignOut()).resolves.toBeUndefined();
    expect(confirmAnswer.asked).toEqual([]);
    expect(dl.listDownloads()).toEqual([]);
  });

  it('does nothing outside the program', async () => {
    localStorage.setItem(dl.DOWNLOADS_KEY, JSON.stringify([{ id: 'movie-1', state: 'downloading' }]));
    await dl.prepareDownloadsForSignOut();
    expect(confirmAnswer.asked).toEqual([]);
    expect(stored()).toHaveLength(1);
  });
});
