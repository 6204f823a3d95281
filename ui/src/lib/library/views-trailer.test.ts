import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaybackDeps } from './detail-playback';

const net = vi.hoisted(() => ({ info: {} as Record<string, unknown> }));
const opened = vi.hoisted(() => [] as string[]);

vi.mock('../catalogue/index', async (orig) => ({
  ...(await orig<typeof import('../catalogue/index')>()),
  getActiveEntry: async () => ({ _id: 'pl-1', type: 'xtream', title: 'Acct', serverUrl: 'http://prov.example' }),
  hydrate: async () => {},
  getCached: () => ({ data: [{ id: 7, name: 'Film', category: 'Drama', added: 0, logo: null, year: '2001', rating: '', duration: '', plot: '', norm: 'film' }] }),
  loadCreds: async () => ({ host: 'http://prov.example', port: '', user: 'u', pass: 'p', liveContainer: 'ts', playbackHost: '' }),
  ensureVod: async () => [],
  xtreamApiFetch: async () => new Response(JSON.stringify({ info: net.info, movie_data: { stream_id: 7, container_extension: 'mp4' } })),
}));
vi.mock('../integrations/desktop', async (orig) => ({
  ...(await orig<typeof import('../integrations/desktop')>()),
  openExternal: async (url: string) => void opened.push(url),
}));
vi.mock('../operator/requests', () => ({ openReportDialog: vi.fn() }));

import { replaceAllPrefs } from '../operator/index';
import { MovieDetailPage } from './movie-detail';

const deps = { playlistId: () => 'pl-1', isOperator: () => false, mount: async () => null, ownUrl: async () => '', signedUrl: async () => null, now: () => Date.now() } as unknown as PlaybackDeps;
const $ = (id: string) => document.getElementById(id)!;

describe("the film page's trailer and cast", () => {
  beforeEach(async () => {
    localStorage.clear();
    await replaceAllPrefs({});
    opened.length = 0;
    document.body.innerHTML = `
      <h1 id="movie-detail-title">-</h1><p id="movie-detail-meta"></p><p id="movie-detail-plot"></p>
      <button id="movie-detail-play"><span id="movie-detail-play-label"></span></button>
      <button id="movie-detail-fav" hidden><span id="movie-detail-fav-label"></span></button>
      <button id="movie-detail-watch"><span id="movie-detail-watch-label"></span></button>
      <button id="movie-detail-trailer" hidden>Trailer</button><button id="movie-detail-report"></button>
      <div id="movie-detail-cast" hidden></div><dl id="movie-detail-facts"></dl><div id="movie-detail-similar"></div>`;
  });

  it.each([
    ['a record with a trailer shows the button, which opens the trailer', { youtube_trailer: 'https://youtu.be/dQw4w9WgXcQ' }, false, ['https://www.youtube.com/watch?v=dQw4w9WgXcQ']],
    ['a record without one keeps it hidden', { youtube_trailer: '' }, true, []],
    ['a trailer that is no YouTube video keeps it hidden', { trailer: 'https://evil.example/x.mp4' }, true, []],
  ])('%s', async (_what, trailer, hidden, want) => {
    net.info = { name: 'Film', cast: 'Ann Actor, Bob', ...trailer };
    const page = new MovieDetailPage('?id=7', deps);
    await page.load();
    const button = $('movie-detail-trailer');
    expect(button.hidden).toBe(hidden);
    button.click();
    expect(opened).toEqual(want);
    // The cast, written by the hero, became links to the person page.
    await vi.waitFor(() => expect($('movie-detail-cast').querySelectorAll('a')).toHaveLength(2));
    expect(($('movie-detail-cast').querySelector('a') as HTMLAnchorElement).getAttribute('href')).toBe('/person?name=Ann+Actor');
    await page.dispose();
  });
});
