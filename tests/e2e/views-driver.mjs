// The library's list pages as a user meets them, in the real program: sign in with the
// access code, star a film on its page, find it on /favorites, see the best-rated titles
// on /top-rated, the titles of a mood on /mood, and follow a cast name of the film's page to
// the person's page and its titles. Prints one JSON line of what it saw; views.sh judges it.
import { driverArgs, signInWithCode, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const FILM = Number(process.env.NK_VIEWS_FILM);
const MOOD = process.env.NK_VIEWS_MOOD;
const out = {};

// The cards of a grid (or of the whole view) once it has drawn some, with what each shows.
const CARDS = `
  const box = args[0] ? document.querySelector(args[0]) : document;
  if (!box) return null;
  const cards = Array.from(box.querySelectorAll('.nk-poster-card'));
  if (!cards.length) return null;
  return cards.map((a) => ({ id: a.dataset.id, kind: a.dataset.kind || '', href: a.getAttribute('href'),
    title: a.querySelector('.nk-poster-card__title')?.textContent ?? '',
    meta: Array.from(a.querySelectorAll('.nk-poster-card__meta')).map((m) => m.textContent).at(-1) ?? '' }));`;
const cards = (what, scope = '', ms = 60_000) => wd.until(what, () => wd.run(CARDS, scope), ms);

// The first page after signing in may greet with the profile picker; it is closed as a
// viewer closes it before the page behind it is used.
async function closeProfileGate() {
  const open = await wd.run(`return !!document.querySelector('#nk-profile-gate .pg-close');`);
  if (!open) return;
  await wd.clickWhenReady('#nk-profile-gate .pg-close');
  await wd.until('the profile picker to close', () => wd.run(`return document.getElementById('nk-profile-gate') ? null : true;`), 10_000);
}

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);

  // 1. The film's page: its favourite button, then the cast as links once the record is in.
  await wd.navigate(`app://localhost/movies/detail?id=${FILM}`);
  const filmPage = () =>
    wd.until('the film page', () =>
      wd.run(`const b = document.getElementById('movie-detail-fav'), t = document.getElementById('movie-detail-title');
        return b && !b.hidden && t && t.textContent !== '-' ? true : null;`),
    60_000);
  await filmPage();
  await closeProfileGate();
  await filmPage();
  // The star must stay given once the fresh page's profile sync has had its time (its
  // first pull could bring back the operator's older copy and undo the click).
  const LABEL = `return document.getElementById('movie-detail-fav-label').textContent;`;
  await wd.clickWhenReady('#movie-detail-fav');
  await wd.until('the film to be starred', async () => ((await wd.run(LABEL)) === 'Remove from favorites' ? true : null), 10_000);
  await sleep(4000);
  out.starKept = (await wd.run(LABEL)) === 'Remove from favorites';
  out.detail = await wd.until('the cast links', () =>
    wd.run(`
      const links = Array.from(document.querySelectorAll('#movie-detail-cast a'));
      if (!links.length) return null;
      return { starred: document.getElementById('movie-detail-fav-label').textContent,
        cast: links.map((a) => ({ name: a.textContent, href: a.getAttribute('href') })),
        trailerHidden: document.getElementById('movie-detail-trailer').hidden };`),
  30_000);

  // 2. /favorites: the starred film, linking to its page.
  await wd.navigate('app://localhost/favorites');
  out.favorites = await cards('the favourites', '[data-island="AllFavoritesView"]');

  // 3. /top-rated: the first page of the best rated, with the scores shown.
  await wd.navigate('app://localhost/top-rated');
  out.topRated = await cards('the top-rated grid', '[data-island="RecentlyAddedView"]');

  // 4. A mood: its own heading and its titles.
  await wd.navigate(`app://localhost/mood?id=${MOOD}`);
  out.mood = { cards: await cards('the mood grid', '[data-island="MoodView"]') };
  out.mood.heading = await wd.run(`return document.querySelector('[data-island="MoodView"] h1')?.textContent ?? '';`);
  out.mood.events = await wd.run(`
    try { return JSON.parse(localStorage.getItem('nk_events') || '[]').filter((e) => e.name === 'mood_open'); } catch { return 'unreadable'; }`);

  // 5. The person page, reached from the film page's cast as a viewer clicks.
  await wd.navigate(`app://localhost/movies/detail?id=${FILM}`);
  await wd.find('#movie-detail-cast a', 30_000);
  await closeProfileGate();
  // The cast is in the "Details" tab.
  await wd.clickWhenReady('[data-detail-tabs] [data-tab="details"]');
  await wd.clickWhenReady('#movie-detail-cast a');
  out.person = await wd.until('the person page', () =>
    wd.run(`
      if (location.pathname !== '/person') return null;
      const status = document.getElementById('person-status');
      const grid = (id) => Array.from(document.querySelectorAll('#' + id + ' .nk-poster-card')).map((a) => a.dataset.id);
      const movies = grid('person-movies');
      if (!movies.length) return null;
      return { search: location.search, name: document.getElementById('person-name').textContent,
        count: document.getElementById('person-count').textContent, bio: document.getElementById('person-bio').textContent,
        bioHidden: document.getElementById('person-bio').hidden, movies, series: grid('person-series'),
        statusMarked: status.hasAttribute('data-i18n'), statusText: status.textContent };`),
  30_000);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd
    .run(`return { path: location.pathname + location.search, title: document.querySelector('h1')?.textContent, cards: document.querySelectorAll('.nk-poster-card').length, status: Array.from(document.querySelectorAll('.nk-status, #person-status')).map((s) => s.textContent) };`)
    .catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/views-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_VIEWS ${JSON.stringify(out)}`);
