// The home page as a viewer meets it, in the real program: sign in with the access code, the
// home page shows its doors and rows, a card opens its film's page; the film played a little
// way and left, the home page offers it in continue watching and as the hero to resume, and
// the personal page shows it too. Prints one JSON line of what it saw; hub.sh judges it.
import { DETAIL_MEDIA, driverArgs, filmPage, signInWithCode } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
// Past the point below which a position is a false start rather than something to resume.
const LEAVE_AT = 14;
const out = {};

// What the home page shows: its doors, its rows with their cards, and the hero.
const HOME = `
  const rows = {};
  for (const s of document.querySelectorAll('.hub-strip')) {
    rows[s.dataset.row] = [...s.querySelectorAll('.hub-card')].map((c) => ({
      id: c.dataset.id, kind: c.dataset.kind,
      href: c.querySelector('a').getAttribute('href'),
      name: c.querySelector('.nk-poster-card__title').textContent,
      meta: c.querySelector('.nk-poster-card__meta')?.textContent ?? '',
    }));
  }
  const hero = document.querySelector('.hub-hero');
  return {
    path: location.pathname,
    rows,
    order: Object.keys(rows),
    tiles: [...document.querySelectorAll('.hub-tile')].map((a) => a.dataset.kind + ' ' + a.querySelector('.hub-tile__count').textContent),
    hero: hero && !hero.hidden ? {
      mode: hero.querySelector('.hub-hero__eyebrow')?.dataset.mode ?? '',
      title: hero.querySelector('.hub-hero__title')?.textContent ?? '',
      play: hero.querySelector('.hub-hero__play')?.getAttribute('href') ?? '',
      left: hero.querySelector('.hub-hero__left')?.textContent ?? '',
    } : null,
  };`;
const home = () => wd.run(HOME);

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);

  // 1. The home page fills its rows from the catalogue (the three lists arrive each in
  // its own time: the doors are complete once the last one is in).
  out.first = await wd.until('the home rows', async () => {
    const h = await home();
    return h.rows['new-vod']?.length && h.rows['new-series']?.length && h.hero && h.tiles.length === 3 ? h : null;
  }, 90_000);

  // 2. A card of the new films opens its film's page, clicked as a viewer clicks.
  const card = out.first.rows['new-vod'][0];
  await wd.clickWhenReady(`.hub-strip[data-row="new-vod"] .hub-card[data-id="${card.id}"] a`);
  out.opened = await filmPage(wd);

  // 3. Played a little way, then left for the home page through the rail.
  await wd.clickWhenReady('#movie-detail-play');
  out.left = await wd.until(`the film to reach ${LEAVE_AT} s`, async () => {
    const s = await wd.run(DETAIL_MEDIA);
    return s.t !== null && s.t >= LEAVE_AT && s.paused === false ? s.t : null;
  }, 90_000);
  await wd.clickWhenReady('a[data-nav-link][href="/"]');

  // 4. The home page offers it to resume.
  out.back = await wd.until('continue watching', async () => {
    const h = await home();
    return h.path === '/' && h.rows.continue?.length && h.hero?.mode === 'resume' ? h : null;
  }, 30_000);
  const shots = process.env.NK_BINARY_DIR ? `${process.env.NK_BINARY_DIR}/artifacts` : null;
  if (shots) await wd.screenshot(`${shots}/hub-home.png`).catch(() => {});

  // 5. The personal page shows the same.
  await wd.clickWhenReady('a[data-nav-link][href="/my"]');
  out.my = await wd.until('the personal page', async () => {
    const h = await home();
    const links = await wd.run(`return [...document.querySelectorAll('.hub-my__link')].map((a) => a.getAttribute('href'));`);
    return h.path === '/my' && h.rows.continue?.length ? { ...h, links } : null;
  }, 30_000);
  if (shots) await wd.screenshot(`${shots}/hub-my.png`).catch(() => {});
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await home().catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/hub-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_HUB ${JSON.stringify(out)}`);
