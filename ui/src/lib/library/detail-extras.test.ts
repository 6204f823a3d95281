import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlayerHandle, PlayerSource } from '../player/index';
import type { VodAudioTrack } from '../vod/index';
import { bindFilmDownload, downloadLabelKey, downloadSeason, type DownloadDeps, type DownloadTitle } from './detail-download';
import { DetailVod, type VodHelpers } from './detail-vod';
import type { DownloadRecord, StartDownloadInput } from './downloads';

const track = (id: string, isDefault = false): VodAudioTrack => ({ id, audioStreamIndex: 0, codec: 'aac', language: null, name: null, isDefault });

function helpers(tracks: VodAudioTrack[], proxied: boolean) {
  const stopped: string[] = [];
  const made: unknown[] = [];
  const h: VodHelpers = {
    prepare: async (url) => ({
      playbackUrl: proxied ? `http://127.0.0.1:9/p/${url.length}` : url,
      mkvSession: proxied ? ({ stop: () => stopped.push(url), tracks: async () => [], audioTracks: async () => [], onCues: () => {} } as never) : null,
    }),
    remuxAvailable: async () => true,
    discover: async () => tracks,
    switcher: (o) => {
      made.push(o);
      return { source: { list: () => [], select: () => {}, subscribe: () => () => {}, dispose: () => {} }, dispose: vi.fn() };
    },
  };
  return { h, stopped, made };
}

const handle = () => ({ setAudioTracks: vi.fn(), duration: () => 60, subtitleDelay: () => null }) as unknown as PlayerHandle & { setAudioTracks: ReturnType<typeof vi.fn> };

describe('the VOD helpers on a detail page', () => {
  it.each([
    ['a proxied Matroska title with two tracks: the switcher remuxes from the proxy', [track('mkv:1', true), track('mkv:2')], true, true],
    ['a plain file with two tracks: the switcher reads the title itself', [track('mp4:1', true), track('mp4:2')], false, true],
    ['one track: no switcher', [track('mkv:1', true)], true, false],
  ])('%s', async (_what, tracks, proxied, switched) => {
    const { h, made } = helpers(tracks, proxied);
    const vod = new DetailVod('movie', () => null, h);
    const remote = 'http://prov.example/movie/u/p/7.mkv';
    const source = { isLive: false, ...(await vod.prepare(remote)) } as PlayerSource;
    const player = handle();
    await vod.started(source, remote, player);
    expect(made.length).toBe(switched ? 1 : 0);
    if (switched) {
      expect(made[0]).toMatchObject({ originalSrc: source.src, sourceUrl: remote, remuxInputUrl: proxied ? source.src : null });
      expect(player.setAudioTracks).toHaveBeenCalledTimes(1);
    }
    vod.dispose();
  });

  it('stops the previous title\'s proxy session and switcher when a newer title starts', async () => {
    const { h, stopped } = helpers([track('mkv:1', true), track('mkv:2')], true);
    const vod = new DetailVod('series', () => null, h);
    const first = { isLive: false, ...(await vod.prepare('http://a/1.mkv')) } as PlayerSource;
    await vod.started(first, 'http://a/1.mkv', handle());
    await vod.prepare('http://a/2.mkv');
    expect(stopped).toEqual(['http://a/1.mkv']);
    vod.dispose();
    expect(stopped).toEqual(['http://a/1.mkv', 'http://a/2.mkv']);
  });
});

const rec = (state: DownloadRecord['state']): DownloadRecord => ({ id: 'x', kind: 'movie', title: '', poster: null, seriesId: null, season: null, episode: null, extension: 'mp4', bytes: 0, total: 0, state, error: null, addedAt: 0 });

function downloads(records: Record<string, DownloadRecord> = {}, signed: string | null = null) {
  const started: StartDownloadInput[] = [];
  const failed: string[] = [];
  let listener = () => {};
  const deps: DownloadDeps = {
    available: () => true,
    start: async (input) => {
      if (input.id === 'episode-boom') throw new Error('vault down');
      started.push(input);
      records[input.id] = rec('queued');
      listener();
    },
    get: (id) => records[id] ?? null,
    onChanged: (cb) => {
      listener = cb;
      return () => {};
    },
    signedUrl: async () => signed,
    fail: (key) => void failed.push(key),
  };
  return { deps, started, failed };
}

const title = (streamId: string, kind: 'movie' | 'episode' = 'movie'): DownloadTitle => ({ kind, streamId, title: `T${streamId}`, extension: 'mp4', url: async () => `http://own/${streamId}.mp4` });

describe('downloads from the detail pages', () => {
  beforeEach(() => {
    document.body.innerHTML = '<button id="dl" hidden><span id="dl-label"></span></button>';
  });

  it.each([
    [null, 'detail.action.download'],
    ['error', 'detail.action.download'],
    ['queued', 'detail.action.downloading'],
    ['downloading', 'detail.action.downloading'],
    ['paused', 'detail.action.downloadPaused'],
    ['done', 'detail.action.downloaded'],
  ] as const)('a download %s reads %s', (state, key) => {
    expect(downloadLabelKey(state ? rec(state) : null)).toBe(key);
  });

  it('shows the film button, starts the download under the film\'s id and follows its state', async () => {
    const { deps, started } = downloads();
    bindFilmDownload(document.getElementById('dl'), document.getElementById('dl-label'), () => title('7'), () => false, deps);
    const button = document.getElementById('dl')!;
    expect(button.hidden).toBe(false);
    button.click();
    await vi.waitFor(() => expect(started.length).toBe(1));
    expect(started[0]).toMatchObject({ id: 'movie-7', kind: 'movie', url: 'http://own/7.mp4' });
    expect(document.getElementById('dl-label')!.getAttribute('data-i18n')).toBe('detail.action.downloading');
  });

  it('downloads the operator\'s signed address when it gives one', async () => {
    const { deps, started } = downloads({}, 'https://edge/signed.mp4');
    await downloadSeason([title('31', 'episode')], true, deps);
    expect(started[0].url).toBe('https://edge/signed.mp4');
  });

  it('keeps the button hidden outside the app', () => {
    const { deps } = downloads();
    bindFilmDownload(document.getElementById('dl'), null, () => title('7'), () => false, { ...deps, available: () => false });
    expect(document.getElementById('dl')!.hidden).toBe(true);
  });

  it('downloads a season\'s episodes that are not downloaded yet, and stops at a refusal', async () => {
    const { deps, started, failed } = downloads({ 'episode-2': rec('done'), 'episode-3': rec('error') });
    const n = await downloadSeason(['1', '2', '3', 'boom', '5'].map((id) => title(id, 'episode')), false, deps);
    expect(started.map((s) => s.id)).toEqual(['episode-1', 'episode-3']);
    expect(n).toBe(2);
    expect(failed).toEqual(['downloads.error.startFailed']);
  });
});
