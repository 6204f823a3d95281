import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlayerHandle, PlayerSource } from '../player/index';
import type { VodAudioTrack } from '../vod/index';
import {
  bindFilmDownload,
  downloadLabelKey,
  downloadSeason,
  episodeDownloadText,
  SeasonDownload,
  seasonDownloadView,
  type DownloadDeps,
  type DownloadTitle,
} from './detail-download';
import { DetailVod, type VodHelpers } from './detail-vod';
import type { DownloadRecord, StartDownloadInput } from './downloads';
import { fmtBytes, t } from '../i18n/index';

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

const rec = (state: DownloadRecord['state'], over: Partial<DownloadRecord> = {}): DownloadRecord => ({ id: 'x', kind: 'movie', title: '', poster: null, seriesId: null, season: null, episode: null, extension: 'mp4', bytes: 0, total: 0, state, error: null, addedAt: 0, ...over });

function downloads(records: Record<string, DownloadRecord> = {}, signed: string | null = null) {
  const started: StartDownloadInput[] = [];
  const failed: string[] = [];
  const said: string[] = [];
  const cancelled: string[] = [];
  const opened: string[] = [];
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((cb) => cb());
  const deps: DownloadDeps = {
    available: () => true,
    start: async (input) => {
      if (input.id === 'episode-boom') throw new Error('vault down');
      started.push(input);
      records[input.id] = rec('queued');
      changed();
    },
    get: (id) => records[id] ?? null,
    onChanged: (cb) => {
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
    signedUrl: async () => signed,
    fail: (key) => void failed.push(key),
    cancel: async (id) => void cancelled.push(id),
    started: (text) => void said.push(text),
    openDownloads: () => void opened.push('/downloads'),
  };
  /** The vault's word about one download. */
  const set = (id: string, state: DownloadRecord['state'], over: Partial<DownloadRecord> = {}) => {
    records[id] = rec(state, over);
    changed();
  };
  return { deps, started, failed, said, cancelled, opened, set, listeners };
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

describe('the season download on the series page', () => {
  const R = rec;
  it.each<[string, (DownloadRecord | null)[], boolean, string, string, string]>([
    ['nothing downloaded', [null, null, null], false, 'idle', 'Download', ''],
    ['the press being handled', [null, null, null], true, 'running', 'Stop downloading this season', `Waiting… · 0% · ${fmtBytes(0)}`],
    ['the first one half way, the others waiting', [R('downloading', { bytes: 500, total: 1000 }), R('queued'), R('queued')], false, 'running', 'Stop downloading this season', `Downloading… · 16% · ${fmtBytes(500)}`],
    ['one saved, one held while something plays', [R('done', { bytes: 1000, total: 1000 }), R('paused', { bytes: 100, total: 1000 }), R('queued')], false, 'running', 'Stop downloading this season', `Paused while you watch · 36% · ${fmtBytes(1100)} · 1 ready to watch`],
    ['every episode saved', [R('done'), R('done'), R('done')], false, 'done', 'Season downloaded', ''],
    ['one failed, the rest saved', [R('done'), R('error', { error: 'unavailable' }), R('done')], false, 'failed', 'Download', "This title can't be downloaded right now. · 2 ready to watch"],
    ['stopped part-way', [R('done'), R('stopped'), null], false, 'idle', 'Download', '1 ready to watch'],
  ])('%s', (_what, records, starting, phase, label, status) => {
    const v = seasonDownloadView(records, starting);
    expect([v.phase, t(v.labelKey), v.status]).toEqual([phase, label, status]);
  });

  it.each<[string, DownloadRecord | null, string]>([
    ['none', null, ''],
    ['waiting', rec('queued'), 'Waiting…'],
    ['running', rec('downloading', { bytes: 512, total: 1024 }), `Downloading… 50% · ${fmtBytes(512)}`],
    ['saved', rec('done'), 'Ready to watch'],
    ['refused', rec('error', { error: 'unavailable' }), 'Not available to download'],
  ])('an episode row says where its download stands: %s', (_what, record, text) => {
    expect(episodeDownloadText(record)).toBe(text);
  });

  function season(records: Record<string, DownloadRecord> = {}) {
    document.body.innerHTML = '<button id="sd"><span id="sd-label"></span></button><p id="sd-status" hidden></p>';
    const d = downloads(records);
    const $ = (id: string) => document.getElementById(id)!;
    const control = new SeasonDownload({ button: $('sd') as HTMLButtonElement, label: $('sd-label'), status: $('sd-status') }, () => ['1', '2', '3'].map((id) => title(id, 'episode')), () => false, d.deps);
    control.paint();
    const seen = () => [$('sd').dataset.downloadPhase, $('sd-label').textContent, $('sd-status').hidden ? null : $('sd-status').textContent];
    return { ...d, control, seen, $ };
  }

  it('says the season started, shows it going on, and ends on its button', async () => {
    const s = season();
    expect(s.seen()).toEqual(['idle', 'Download', null]);
    const press = s.control.press();
    expect(s.said).toEqual(['Downloading 3 episodes']);
    expect(s.seen()).toEqual(['running', 'Stop downloading this season', `Waiting… · 0% · ${fmtBytes(0)}`]);
    await press;
    expect(s.started.map((x) => x.id)).toEqual(['episode-1', 'episode-2', 'episode-3']);
    s.set('episode-1', 'downloading', { bytes: 300, total: 1000 });
    expect(s.seen()).toEqual(['running', 'Stop downloading this season', `Downloading… · 10% · ${fmtBytes(300)}`]);
    for (const id of ['episode-1', 'episode-2', 'episode-3']) s.set(id, 'done', { bytes: 1000, total: 1000 });
    expect(s.seen()).toEqual(['done', 'Season downloaded', null]);
    await s.control.press();
    expect(s.opened).toEqual(['/downloads']);
  });

  it('pressed while it runs, stops the season: the episodes that run and those still to hand over', async () => {
    const s = season({ 'episode-3': rec('done') });
    let release!: () => void;
    const start = s.deps.start;
    s.deps.start = async (input) => {
      await start(input);
      if (input.id === 'episode-1') await new Promise<void>((r) => (release = r));
    };
    const first = s.control.press();
    await vi.waitFor(() => expect(s.started).toHaveLength(1));
    expect(s.said).toEqual(['Downloading 2 episodes']);
    await s.control.press();
    release();
    await first;
    expect(s.started.map((x) => x.id)).toEqual(['episode-1']);
    expect(s.cancelled).toEqual(['episode-1']);
  });

  it('a failed episode shows its reason, and the button tries the season again', async () => {
    const s = season({ 'episode-1': rec('done'), 'episode-2': rec('error', { error: 'network' }), 'episode-3': rec('done') });
    expect(s.seen()).toEqual(['failed', 'Download', "The server isn't responding. The download will resume later by itself. · 2 ready to watch"]);
    await s.control.press();
    expect(s.started.map((x) => x.id)).toEqual(['episode-2']);
  });

  it('lets go of the downloads when the page goes', () => {
    const s = season();
    expect(s.listeners.size).toBe(1);
    s.control.dispose();
    expect(s.listeners.size).toBe(0);
  });
});
