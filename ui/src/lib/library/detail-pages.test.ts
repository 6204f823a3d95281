import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlayerHandle, PlayerSource } from '../player/index';

const net = vi.hoisted(() => ({
  entry: { _id: 'pl-1', type: 'xtream', title: 'Acct', serverUrl: 'http://prov.example' } as Record<string, unknown> | null,
  rows: { vod: [] as unknown[], series: [] as unknown[] },
  answers: {} as Record<string, unknown>,
  asked: [] as { action: string; params: Record<string, unknown> }[],
  status: 200,
}));
const pushes = vi.hoisted(() => ({ count: 0 }));

vi.mock('../catalogue/index', async (orig) => ({
  ...(await orig<typeof import('../catalogue/index')>()),
  getActiveEntry: async () => net.entry,
  hydrate: async () => {},
  getCached: (_pl: string, kind: 'vod' | 'series') => ({ data: net.rows[kind] }),
  loadCreds: async () => ({ host: 'http://prov.example', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' }),
  ensureVod: async () => net.rows.vod,
  ensureSeries: async () => net.rows.series,
  xtreamApiFetch: async (action: string, params: Record<string, unknown>) => {
    net.asked.push({ action, params });
    return new Response(JSON.stringify(net.answers[action] ?? {}), { status: net.status });
  },
}));
vi.mock('../operator/index', async (orig) => ({
  ...(await orig<typeof import('../operator/index')>()),
  pushProgressSoon: () => void pushes.count++,
  trackEvent: () => {},
}));
vi.mock('../operator/requests', () => ({ openReportDialog: vi.fn() }));

import { getProgress, isFavorite, isOnWatchlist, replaceAllPrefs, setProgress, openReportDialog } from '../operator/index';
import type { PlaybackDeps } from './detail-playback';
import { PRODUCT_NAME } from '../base/index';
import { episodePresence, filmPresence } from './detail-presence';
import { MovieDetailPage } from './movie-detail';
import { SeriesDetailPage } from './series-detail';

const MARKUP = '<img src=x onerror="window.__nkDetailXss=1">';
const ARABIC = 'رجال في الشمس — نسخة طويلة جداً من عنوان الفيلم الذي لا ينتهي أبداً';

/** The detail page's fixed elements (ids as the page documents carry them). */
function mountPage(kind: 'movie' | 'series'): void {
  const p = `${kind}-detail`;
  document.body.innerHTML = `
    <div id="${p}-ambient"></div>
    <img id="${p}-poster" />
    <div id="${p}-player-wrap"><video id="${kind}-player" hidden></video></div>
    <h1 id="${p}-title">-</h1><p id="${p}-meta"></p>
    ${kind === 'series' ? '<p id="series-now-playing"></p>' : ''}
    <button id="${p}-play" ${kind === 'series' ? 'hidden' : ''}><span id="${p}-play-label"></span></button>
    <div id="${p}-resume" hidden><span id="${p}-play-sub"></span></div>
    <button id="movie-detail-restart" hidden></button>
    <button id="${p}-fav" hidden><span id="${p}-fav-label"></span></button>
    <button id="${p}-watch" aria-pressed="false"><span id="${p}-watch-label"></span></button>
    <button id="${p}-report"></button>
    <p id="${p}-plot" data-i18n="detail.loading">Loading…</p>
    <div id="${p}-similar"></div>
    <div id="${p}-cast" hidden></div><dl id="${p}-facts"></dl>
    <div id="series-season-tabs"></div><div id="series-episode-list"></div>`;
}

/** A player that plays whatever it is given, from where it is told, as fast as the test says. */
class FakeHandle {
  sources: PlayerSource[] = [];
  /** An engine that starts every title at 0, whatever it was asked. */
  ignoresStart = false;
  time = 0;
  dur = 5400;
  isPaused = true;
  private listeners = new Map<string, Set<(e: Event) => void>>();
  on(name: string, fn: (e: Event) => void) {
    (this.listeners.get(name) ?? this.listeners.set(name, new Set()).get(name)!).add(fn);
  }
  off(name: string, fn: (e: Event) => void) {
    this.listeners.get(name)?.delete(fn);
  }
  emit(name: string) {
    for (const fn of this.listeners.get(name) ?? []) fn(new Event(name));
  }
  src(s: PlayerSource) {
    this.sources.push(s);
    this.time = this.ignoresStart ? 0 : (s.startTimeSeconds ?? 0);
  }
  one(name: string, fn: (e: Event) => void) {
    const once = (e: Event) => {
      this.off(name, once);
      fn(e);
    };
    this.on(name, once);
  }
  currentTime(seconds?: number) {
    if (seconds !== undefined) this.time = seconds;
    return this.time;
  }
  async play() {
    this.isPaused = false;
    this.emit('playing');
  }
  pause() {
    this.isPaused = true;
    this.emit('pause');
  }
  paused() {
    return this.isPaused;
  }
  duration() {
    return this.dur;
  }
  /** Plays on to `t` in steps of a second, as the media element reports it. */
  advanceTo(t: number) {
    while (this.time < t) {
      this.time = Math.min(t, this.time + 1);
      this.emit('timeupdate');
    }
  }
  end() {
    this.time = this.dur;
    this.isPaused = true;
    this.emit('ended');
  }
  readonly box = document.createElement('div');
  el() {
    return this.box;
  }
  errorDetail: string | null = null;
  codecInfo() {
    return { videoCodec: null, audioCodec: null, errorDetail: this.errorDetail };
  }
  emitDetail(name: string, detail: unknown) {
    for (const fn of this.listeners.get(name) ?? []) fn(new CustomEvent(name, { detail }));
  }
  async dispose() {}
}

let handle: FakeHandle;
let presence: unknown[] = [];
const deps = (over: Partial<PlaybackDeps> = {}): PlaybackDeps => ({
  playlistId: () => 'pl-1',
  isOperator: () => false,
  mount: async (video) => {
    video.hidden = false;
    return handle as unknown as PlayerHandle;
  },
  ownUrl: async (kind, id, ext) => `http://prov.example/${kind === 'movie' ? 'movie' : 'series'}/u/p/${id}.${ext}`,
  signedUrl: async () => null,
  forgetSigned: () => {},
  renewToken: async () => false,
  watch: () => () => {},
  noteIntent: () => {},
  presence: { set: (p) => void presence.push(p), clear: () => void presence.push('cleared') },
  now: () => Date.now(),
  ...over,
});

const film = (id: number, name: string, category = 'Drama', added = 0) => ({ id, name, category, added, logo: null, year: '2001', rating: '', duration: '', plot: '', norm: name });
const $ = (id: string) => document.getElementById(id)!;
const flush = () => new Promise<void>((r) => setTimeout(r, 0));
const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};

beforeEach(async () => {
  localStorage.clear();
  await replaceAllPrefs({});
  handle = new FakeHandle();
  presence = [];
  pushes.count = 0;
  net.asked = [];
  net.status = 200;
  net.entry = { _id: 'pl-1', type: 'xtream', title: 'Acct', serverUrl: 'http://prov.example' };
  net.rows = { vod: [film(7, MARKUP), film(8, 'Other', 'Drama', 50), film(9, 'Elsewhere', 'Action')], series: [] };
  net.answers = {
    get_vod_info: {
      info: { name: MARKUP, plot: `${MARKUP} plot`, cast: `${ARABIC}, Bob`, genre: 'Drama', duration_secs: 5400, releasedate: '2001-09-01', director: '<b>D</b>' },
      movie_data: { stream_id: 7, container_extension: 'mkv' },
    },
  };
});

let page: { dispose(): Promise<void> } | null = null;
afterEach(async () => {
  await page?.dispose();
  page = null;
  delete (window as { __nkDetailXss?: unknown }).__nkDetailXss;
});

describe('the film page', () => {
  async function open(search: string) {
    mountPage('movie');
    const p = new MovieDetailPage(search, deps());
    page = p;
    await p.load();
    await settle();
    return p;
  }

  it('shows the provider\'s title, plot, cast and facts as text, never as markup', async () => {
    net.answers.get_vod_info = { ...(net.answers.get_vod_info as object), info: { ...(net.answers.get_vod_info as { info: object }).info, name: ARABIC } };
    net.rows.vod = [film(7, MARKUP), film(8, MARKUP, 'Drama', 9)];
    await open('?id=7');
    expect($('movie-detail-title').textContent).toBe(ARABIC);
    expect($('movie-detail-plot').textContent).toBe(`${MARKUP} plot`);
    expect($('movie-detail-plot').hasAttribute('data-i18n')).toBe(false);
    expect([...$('movie-detail-cast').children].map((c) => c.textContent)).toEqual([ARABIC, 'Bob']);
    expect($('movie-detail-facts').textContent).toContain('<b>D</b>');
    expect($('movie-detail-similar').textContent).toContain(MARKUP);
    expect(document.body.querySelectorAll('img[src="x"], b').length).toBe(0);
    expect((window as { __nkDetailXss?: unknown }).__nkDetailXss).toBeUndefined();
    expect(net.asked).toEqual([{ action: 'get_vod_info', params: { vod_id: '7' } }]);
  });

  it('offers "more like this" from the same category only', async () => {
    await open('?id=7');
    expect([...$('movie-detail-similar').querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['/movies/detail?id=8']);
  });

  it('without a saved position plays from the start, in the container the film record names', async () => {
    await open('?id=7');
    expect($('movie-detail-resume').hidden).toBe(true);
    $('movie-detail-play').click();
    await settle();
    expect(handle.sources.map((s) => [s.src, s.startTimeSeconds ?? 0, s.isLive])).toEqual([['http://prov.example/movie/u/p/7.mkv', 0, false]]);
    expect($('movie-player').hidden).toBe(false);
  });

  it('shows the resume line with the saved position; resume starts there, start over at 0', async () => {
    setProgress('pl-1', 'vod', '7', 754, 5400);
    await open('?id=7');
    expect($('movie-detail-resume').hidden).toBe(false);
    expect($('movie-detail-play-sub').textContent).toContain('12:34');
    expect($('movie-detail-restart').hidden).toBe(false);
    $('movie-detail-play').click();
    await settle();
    $('movie-detail-restart').click();
    await settle();
    expect(handle.sources.map((s) => s.startTimeSeconds ?? 0)).toEqual([754, 0]);
  });

  it.each([
    ['autoplay resumes at the saved position', '?id=7&autoplay=1', 754],
    ['"t" starts there, over the saved position', '?id=7&t=95', 95],
    ['"t" alone starts playback', '?id=7&t=0', 0],
  ])('%s', async (_what, search, at) => {
    setProgress('pl-1', 'vod', '7', 754, 5400);
    await open(search);
    expect(handle.sources.map((s) => s.startTimeSeconds ?? 0)).toEqual([at]);
  });

  it('puts the playhead at the resume position when the engine started the title at 0', async () => {
    setProgress('pl-1', 'vod', '7', 754, 5400);
    handle.ignoresStart = true;
    await open('?id=7&autoplay=1');
    expect(handle.time).toBe(0);
    handle.emit('loadedmetadata');
    expect(handle.time).toBe(754);
  });

  it('does not play a link without autoplay or "t"', async () => {
    await open('?id=7');
    expect(handle.sources).toEqual([]);
  });

  it('keeps the position while it plays, tells the operator at a pause, and marks the end', async () => {
    await open('?id=7&autoplay=1');
    handle.advanceTo(62);
    const saved = getProgress('pl-1', 'vod', '7');
    expect(saved?.position).toBeGreaterThanOrEqual(57);
    expect(saved?.duration).toBe(5400);
    const before = pushes.count;
    handle.pause();
    expect(getProgress('pl-1', 'vod', '7')?.position).toBe(62);
    expect(pushes.count).toBeGreaterThan(before);
    handle.end();
    expect(getProgress('pl-1', 'vod', '7')?.completed).toBe(true);
    expect($('movie-detail-resume').hidden).toBe(true);
  });

  it('keeps a position, not the end, when the stream is cut off early and reports a shorter duration', async () => {
    await open('?id=7&autoplay=1');
    handle.advanceTo(840);
    // A torn-down media element reports what it had buffered as its duration, then ends.
    handle.dur = 840;
    handle.isPaused = true;
    handle.emit('pause');
    handle.emit('ended');
    const saved = getProgress('pl-1', 'vod', '7');
    expect([saved?.completed, saved?.position, saved?.duration]).toEqual([false, 840, 5400]);
  });

  it.each([
    ['the film record names its length', { info: { name: 'F', duration_secs: 5400 }, movie_data: {} }, 5400],
    ['no length anywhere: unknown, not the position', { info: { name: 'F' }, movie_data: {} }, 0],
  ])('a stream whose duration grows with the playhead is not watched to the end: %s', async (_what, record, duration) => {
    net.answers.get_vod_info = record;
    await open('?id=7&autoplay=1');
    // What arrived so far is all the media reports, a moment ahead of the playhead.
    const advance = (t: number) => {
      handle.dur = t + 1;
      handle.advanceTo(t);
    };
    advance(20);
    handle.pause();
    const saved = getProgress('pl-1', 'vod', '7');
    expect([saved?.completed, saved?.position, saved?.duration]).toEqual([false, 20, duration]);
  });

  it('leaves the saved position alone when the player reports 0 before it started', async () => {
    setProgress('pl-1', 'vod', '7', 754, 5400);
    await open('?id=7');
    $('movie-detail-play').click();
    await settle();
    handle.time = 0;
    handle.pause();
    expect(getProgress('pl-1', 'vod', '7')?.position).toBe(754);
  });

  it('toggles favourite and My list and opens the report with the title', async () => {
    await open('?id=7');
    expect($('movie-detail-fav').hidden).toBe(false);
    $('movie-detail-fav').click();
    $('movie-detail-watch').click();
    expect([isFavorite('pl-1', 'vod', 7), isOnWatchlist('pl-1', 'vod', 7)]).toEqual([true, true]);
    expect($('movie-detail-watch').getAttribute('aria-pressed')).toBe('true');
    expect($('movie-detail-fav-label').getAttribute('data-i18n')).toBe('detail.action.removeFavorite');
    $('movie-detail-report').click();
    expect(openReportDialog).toHaveBeenCalledWith({ streamId: '7' }, MARKUP);
  });

  it.each([
    ['no id', '?id=', 'No movie ID was given.'],
    ['an id that is not a number', '?id=7%3Cb%3E', 'No movie ID was given.'],
  ])('says so for %s', async (_what, search, key) => {
    await open(search);
    expect($('movie-detail-plot').textContent).toBe(key);
    expect(net.asked).toEqual([]);
  });

  it('on a kids profile, does not open a film the kids catalogue leaves out, even by its link', async () => {
    localStorage.setItem('nk_profiles', JSON.stringify({ profiles: [{ id: 'kid', name: 'Kid', isKids: true }] }));
    localStorage.setItem('nk_active_profile', 'kid');
    net.rows.vod = [film(8, 'Cartoon', 'Kids')];
    await open('?id=7&autoplay=1');
    expect($('movie-detail-plot').textContent).toBe("This title isn't available on a kids profile.");
    expect($('movie-detail-play').hidden).toBe(true);
    expect([net.asked, handle.sources]).toEqual([[], []]);
  });

  it('says so without an account', async () => {
    net.entry = null;
    await open('?id=7');
    expect($('movie-detail-plot').textContent).toBe('No account activated. Enter your code in Settings.');
  });
});

describe('the film page and the viewer\'s activity', () => {
  it.each([
    ['a film with a release year', { name: 'Men in the Sun', year: '1972', logo: 'https://img/p.jpg' }, { details: 'Men in the Sun', state: 'Released 1972', largeImage: 'https://img/p.jpg', largeText: 'Men in the Sun' }],
    ['a film without name, year or logo', { name: '', year: '', logo: null }, { details: 'Watching a movie', state: 'Movie', largeImage: 'logo', largeText: PRODUCT_NAME }],
  ])('%s', (_what, film, want) => {
    expect(filmPresence({ playlistId: 'pl-1', ...film }, 1_700_000_000_000)).toEqual({
      playlistId: 'pl-1',
      ...want,
      smallImage: 'movie',
      smallText: 'Movie',
      startTimestamp: 1_700_000_000_000,
    });
  });

  it('is told once the film plays, with the year of its record', async () => {
    mountPage('movie');
    const p = new MovieDetailPage('?id=7', deps());
    page = p;
    await p.load();
    await settle();
    $('movie-detail-play').click();
    await settle();
    expect(presence[0]).toMatchObject({ details: MARKUP, state: 'Released 2001', smallImage: 'movie' });
  });

  it.each([
    ['an episode without season or number', { season: null, episode: null, title: 'Pilot' }, 'S?E? · Pilot'],
    ['an episode with both', { season: 3, episode: 7, title: 'Seven' }, 'S3E7 · Seven'],
  ])('%s', (_what, ep, state) => {
    expect(episodePresence({ playlistId: 'pl-1', seriesName: '', logo: null, ...ep }, 5).state).toBe(state);
  });
});

describe('the film page when the title does not play', () => {
  const GEO_403 = `shaka:network:1001 ${JSON.stringify(['http://prov.example/movie/u/p/7.m3u8', 403, 'Geo-blocked', {}, 0])}`;
  let watches: { slow: () => void; giveUp: () => void; cancelled: boolean }[];
  let asked: { kind: string; id: string; options?: unknown }[];
  let forgotten: string[];
  let renewed: boolean;
  let intents: unknown[];

  async function open(over: Partial<PlaybackDeps> = {}) {
    watches = [];
    asked = [];
    forgotten = [];
    intents = [];
    mountPage('movie');
    const p = new MovieDetailPage(
      '?id=7',
      deps({
        watch: (_h, on) => {
          const w = { ...on, cancelled: false };
          watches.push(w);
          return () => void (w.cancelled = true);
        },
        renewToken: async () => renewed,
        forgetSigned: (kind, id) => void forgotten.push(`${kind}:${id}`),
        noteIntent: (input) => void intents.push(input),
        ...over,
      }),
    );
    page = p;
    await p.load();
    await settle();
    $('movie-detail-play').click();
    await settle();
    return p;
  }
  const notice = () => document.querySelector<HTMLElement>('.nk-detail-notice');

  beforeEach(() => {
    renewed = false;
  });

  it('notes the tap for the quality report and watches the start', async () => {
    await open();
    expect(intents).toEqual([{ kind: 'movie', titleId: '7', episodeId: null }]);
    expect(watches).toHaveLength(1);
    expect(watches[0].cancelled).toBe(true);
  });

  it('says a slow start is slow, then gives up with a Retry that plays from the same place', async () => {
    handle.play = async () => {};
    await open();
    watches[0].slow();
    expect(notice()?.dataset.notice).toBe('slow');
    expect(notice()?.textContent).toBe('This is taking longer than usual. The stream is slow to start.');
    watches[0].giveUp();
    expect(notice()?.dataset.notice).toBe('failure');
    expect(notice()?.querySelector('p')?.textContent).toBe("Couldn't start playback.");
    notice()!.querySelector('button')!.click();
    await settle();
    expect(notice()).toBeNull();
    expect(handle.sources.map((s) => s.startTimeSeconds ?? 0)).toEqual([0, 0]);
  });

  it.each([
    ['a refusal the viewer cannot fix has no Retry', GEO_403, "This isn't available in your country.", false],
    ['no free connection', 'connection-limit', 'Your account is already watching something else. Stop it on the other device, then try again.', true],
    ['a stop after the picture came', 'shaka:network:1002', 'Playback stopped. The stream may be unavailable.', true],
  ])('a give-up: %s', async (_what, detail, text, retry) => {
    await open();
    handle.errorDetail = detail;
    handle.emit('error');
    expect(notice()?.querySelector('p')?.textContent).toBe(text);
    expect(!!notice()?.querySelector('button')).toBe(retry);
  });

  it('shows the connection-limit text when the player says the account has no free connection', async () => {
    await open();
    handle.emit('nk:connection-limit');
    expect(notice()?.textContent).toContain('Your account is already watching something else.');
  });

  it('a refused playback token: a new token, the address built again, on from the same position', async () => {
    renewed = true;
    await open();
    handle.advanceTo(300);
    handle.emitDetail('nk:play-token-expired', { signed: false });
    await settle();
    const last = handle.sources.at(-1)!;
    expect([handle.sources.length, last.src, last.continuePlay, last.startTimeSeconds]).toEqual([2, 'http://prov.example/movie/u/p/7.mkv', true, 300]);
    expect(notice()).toBeNull();
  });

  it('a refused signed address: forgotten, a fresh one asked for, on from the same position', async () => {
    await open({
      isOperator: () => true,
      signedUrl: async (kind, id, options) => {
        asked.push({ kind, id, options });
        return { url: `https://edge.example/hls/${asked.length}.m3u8?token=t${asked.length}`, fallback: null };
      },
    });
    handle.advanceTo(42);
    handle.emitDetail('nk:play-token-expired', { signed: true });
    await settle();
    expect(forgotten).toEqual(['movie:7']);
    expect(asked.map((a) => a.options)).toEqual([{ minValidMs: 5400 * 1000 }, { refresh: true }]);
    expect(handle.sources.map((s) => [s.src, s.continuePlay ?? false, s.startTimeSeconds ?? 0])).toEqual([
      ['https://edge.example/hls/1.m3u8?token=t1', false, 0],
      ['https://edge.example/hls/2.m3u8?token=t2', true, 42],
    ]);
  });

  it('without a new token the title stops with its message', async () => {
    await open();
    handle.emitDetail('nk:play-token-expired', { signed: false });
    await settle();
    expect(handle.sources).toHaveLength(1);
    expect(notice()?.dataset.notice).toBe('failure');
  });
});

describe('the series page', () => {
  const SERIES = {
    info: { name: 'Show', plot: 'About', cover: 'https://img/show.jpg' },
    episodes: {
      '1': [
        { id: '101', episode_num: 1, title: MARKUP, container_extension: 'mp4' },
        { id: '102', episode_num: 2, title: 'Second', container_extension: 'mp4' },
      ],
      '2': [{ id: '201', episode_num: 1, title: '', container_extension: 'mkv' }],
    },
  };

  async function open(search: string) {
    mountPage('series');
    const p = new SeriesDetailPage(search, deps());
    page = p;
    await p.load();
    await settle();
    return p;
  }

  beforeEach(() => {
    net.rows.series = [{ ...film(5, 'Show'), seasonCount: 2 }];
    net.answers = { get_series_info: SERIES };
  });

  const episodes = () => [...$('series-episode-list').querySelectorAll<HTMLElement>('[data-episode]')].map((e) => e.dataset.episode);
  const seasons = () => [...$('series-season-tabs').querySelectorAll<HTMLElement>('[role="tab"]')].map((e) => [e.dataset.season, e.getAttribute('aria-selected')]);

  it('lists the seasons and the first one\'s episodes, titles as text', async () => {
    await open('?id=5');
    expect(seasons()).toEqual([
      ['1', 'true'],
      ['2', 'false'],
    ]);
    expect(episodes()).toEqual(['101', '102']);
    expect($('series-episode-list').textContent).toContain(MARKUP);
    expect(document.querySelectorAll('#series-episode-list img').length).toBe(0);
    ($('series-season-tabs').querySelector('[data-season="2"]') as HTMLElement).click();
    expect(episodes()).toEqual(['201']);
    expect(net.asked).toEqual([{ action: 'get_series_info', params: { series_id: '5' } }]);
  });

  it('labels the play button with the episode it plays and shows it once the list is in', async () => {
    await open('?id=5');
    expect($('series-detail-play').hidden).toBe(false);
    expect($('series-detail-play-label').textContent).toBe('Play S1 E1');
  });

  it('resumes the unfinished episode watched last, in its season', async () => {
    setProgress('pl-1', 'episode', '201', 300, 1500, { seriesId: 5 });
    await open('?id=5');
    expect($('series-detail-play-label').textContent).toBe('Continue S2 E1');
    expect($('series-detail-resume').hidden).toBe(false);
    expect(seasons()).toEqual([
      ['1', 'false'],
      ['2', 'true'],
    ]);
    $('series-detail-play').click();
    await settle();
    expect(handle.sources.map((s) => [s.src, s.startTimeSeconds])).toEqual([['http://prov.example/series/u/p/201.mkv', 300]]);
  });

  it('plays the episode a link names, at "t"', async () => {
    await open('?id=5&episode=102&t=40');
    expect(handle.sources.map((s) => [s.src, s.startTimeSeconds])).toEqual([['http://prov.example/series/u/p/102.mp4', 40]]);
    expect($('series-now-playing').textContent).toContain('Second');
  });

  it('tells the viewer\'s activity which episode plays, and clears it when the page goes', async () => {
    const p = await open('?id=5&episode=102&t=40');
    expect(presence[0]).toMatchObject({
      playlistId: 'pl-1',
      details: 'Show',
      state: 'S1E2 · Second',
      largeImage: 'https://img/show.jpg',
      largeText: 'Show',
      smallImage: 'series',
      smallText: 'Series',
    });
    expect(typeof (presence[0] as { startTimestamp?: unknown }).startTimestamp).toBe('number');
    await p.dispose();
    page = null;
    expect(presence.slice(1)).toEqual(['cleared']);
  });

  it('keeps the episode\'s progress with its series and plays the next one at the end', async () => {
    await open('?id=5&episode=102&autoplay=1');
    handle.advanceTo(30);
    expect(getProgress('pl-1', 'episode', '102')).toMatchObject({ seriesId: 5, season: 1, episodeNum: 2 });
    handle.end();
    await settle();
    expect(getProgress('pl-1', 'episode', '102')?.completed).toBe(true);
    expect(handle.sources.map((s) => s.src)).toEqual(['http://prov.example/series/u/p/102.mp4', 'http://prov.example/series/u/p/201.mkv']);
    expect(seasons()[1]).toEqual(['2', 'true']);
  });

  it('stops after the last episode and says the viewer is up to date', async () => {
    await open('?id=5&episode=201&autoplay=1');
    handle.end();
    await settle();
    expect(handle.sources.length).toBe(1);
    expect($('series-now-playing').textContent).toBe("You're up to date. New episodes will appear here.");
  });

  it('plays an episode picked from the list from its own saved position', async () => {
    setProgress('pl-1', 'episode', '101', 120, 1500, { seriesId: 5 });
    await open('?id=5');
    ($('series-episode-list').querySelector('[data-episode="101"]') as HTMLElement).click();
    await settle();
    expect(handle.sources.map((s) => s.startTimeSeconds)).toEqual([120]);
  });

  it('says the episodes could not be loaded when the series record fails', async () => {
    net.status = 502;
    mountPage('series');
    const p = new SeriesDetailPage('?id=5', deps());
    page = p;
    await p.load();
    expect($('series-detail-play').hidden).toBe(true);
    expect($('series-episode-list').textContent).toBe("Couldn't load the episodes.");
  });
});
