// The film and series pages as a user meets them, in the real program: sign in with the
// access code, open the library, open a film from its card, play it and see the picture
// advance, leave part-way, come back to the resume line and resume near that point, then
// open a series and play an episode. Prints one JSON line of what it saw; library.sh
// judges it.
import { clockPast, DETAIL_MEDIA, driverArgs, filmPage, inspected, signInWithCode } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const LEAVE_AT = 14;
const out = {};
const media = () => wd.run(DETAIL_MEDIA);

/** Waits for the picture to run, then for it to go on. */
async function plays(what, ms = 60_000) {
  const first = await wd.until(`${what} to play`, async () => {
    const s = await media();
    return s.t !== null && s.t > 0.5 && s.paused === false ? s : null;
  }, ms);
  const later = await clockPast(media, first);
  return { start: first.t, advanced: later.t > first.t, t: later.t, src: later.remote };
}

const clock = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);

  // 1. The films' grid.
  await wd.navigate('app://localhost/library');
  out.library = await wd.until('the film grid', () =>
    wd.run(`
      const cards = document.querySelectorAll('#movie-grid .nk-poster-card');
      const status = document.getElementById('movie-list-status');
      const all = Number((status.textContent.match(/\\d+/) || ['0'])[0]);
      if (!cards.length || all < ${fakes.counts.vod}) return null;
      return { all, cards: cards.length, firstId: cards[0].dataset.id, firstName: cards[0].querySelector('.nk-poster-card__title').textContent };`),
  90_000);

  // 2. Its first card opens the film's page through the router, clicked as a viewer clicks.
  await wd.run(`window.__nkNav = [];
    for (const name of ['astro:before-preparation', 'astro:before-swap', 'astro:page-load']) document.addEventListener(name, () => window.__nkNav.push(name + ' ' + location.pathname));
    return true;`);
  await wd.clickWhenReady('#movie-grid .nk-poster-card');
  out.opened = await filmPage(wd);

  // 3. Play: the picture advances.
  await wd.clickWhenReady('#movie-detail-play');
  out.played = await plays('the film');

  // 4. Watched to about LEAVE_AT seconds, the page is left for the library.
  const left = await wd.until(`the film to reach ${LEAVE_AT} s`, async () => {
    const s = await media();
    return s.t >= LEAVE_AT ? s.t : null;
  }, 60_000);
  out.left = left;
  // Left the way a viewer leaves: the page's back link, back to the library.
  await wd.clickWhenReady('#movie-detail-back');
  await wd.until('the library again', () =>
    wd.run(`return location.pathname === '/library' && document.querySelectorAll('#movie-grid .nk-poster-card').length > 0;`),
  30_000);

  // 5. Back on the film's page from its card: the resume line, and resume starts there.
  await wd.clickWhenReady(`#movie-grid .nk-poster-card[data-id="${out.opened.id}"]`);
  out.back = await wd.until('the resume line', () =>
    wd.run(`
      const block = document.getElementById('movie-detail-resume');
      const sub = document.getElementById('movie-detail-play-sub');
      if (!block || block.hidden) return null;
      return { resumeShown: true, sub: sub.textContent };`),
  30_000).catch(async (e) => ({ resumeShown: false, sub: '', why: String(e.message) }));
  out.back.expectClock = clock(left).slice(0, -1);
  out.back.saved = await wd.run(`const page = ${inspected('detail')}; return page ? page.saved('vod', args[0]) : 'no page';`, out.opened.id);
  await wd.run(`window.__nkMediaLog = [];
    for (const name of ['loadstart', 'loadedmetadata', 'seeking', 'seeked', 'playing', 'emptied'])
      document.addEventListener(name, (e) => window.__nkMediaLog.push(name + ' ' + (e.target.currentTime || 0).toFixed(2)), true);
    return true;`);
  await wd.clickWhenReady('#movie-detail-play');
  out.resumed = await plays('the resumed film');
  out.resumedLog = await wd.run(`return window.__nkMediaLog;`);

  // 6. A series: its episodes, and the play button plays one.
  await wd.navigate('app://localhost/library/series');
  const firstSeries = await wd.until('the series grid', () =>
    wd.run(`const c = document.querySelector('#series-grid .nk-poster-card'); return c ? c.dataset.id : null;`),
  60_000);
  await wd.navigate(`app://localhost/series/detail?id=${firstSeries}`);
  out.series = await wd.until('the episode list', () =>
    wd.run(`
      const n = document.querySelectorAll('#series-episode-list [data-episode]').length;
      const play = document.getElementById('series-detail-play');
      if (!n || !play || play.hidden) return null;
      return { episodes: n, label: document.getElementById('series-detail-play-label').textContent };`),
  30_000);
  await wd.clickWhenReady('#series-detail-play');
  out.episode = await plays('the episode');
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd
    .run(`return { path: location.pathname + location.search, title: document.querySelector('h1')?.textContent, cards: document.querySelectorAll('.nk-poster-card').length, nav: window.__nkNav || null };`)
    .catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/library-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_LIBRARY ${JSON.stringify(out)}`);
