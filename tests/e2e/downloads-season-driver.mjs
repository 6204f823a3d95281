// A season's download and an offline title's player as a viewer meets them, in the real
// program: on a series' page the season's button, pressed with the pointer, says the season
// started, shows it going on per episode and for the season, and says when it is saved; the
// downloads page, opened the way a viewer opens it, lists every episode with its title at
// once, and still does after the page loads again while an episode waits its turn; a saved
// episode played there shows its heading and Close below the window's title bar, the picture
// beneath them, and Close closes it. Prints one JSON line of what it saw;
// downloads_season.sh judges it.
import { driverArgs, signInWithCode, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const out = {};

/** A press of the pointer at the centre of what `css` names, where the viewer sees it. */
async function pointerClick(css) {
  const at = await wd.until(`${css} to show`, () =>
    wd.run(`const e = document.querySelector(args[0]); if (!e || !e.getClientRects().length) return null;
      e.scrollIntoView({ block: 'center' }); const b = e.getBoundingClientRect();
      return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };`, css), 30_000);
  await wd.pressAt(at.x, at.y);
}

// What the downloads page lists: each title's id, state and shown name.
const LISTED = `return [...document.querySelectorAll('.nk-dl__item')].map((li) => ({ id: li.dataset.downloadId, state: li.dataset.state, title: li.querySelector('.nk-dl__title').textContent }));`;
const titlesOf = (items) => Object.fromEntries(items.map((i) => [i.id, i.title]));

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);

  // 1. A series' page, its first season's episodes shown.
  await wd.navigate('app://localhost/library/series');
  const series = await wd.until('the series grid', () =>
    wd.run(`const c = document.querySelector('#series-grid .nk-poster-card'); return c ? c.dataset.id : null;`), 60_000);
  await wd.navigate(`app://localhost/series/detail?id=${series}`);
  const page = await wd.until('the season\'s button', () =>
    wd.run(`const b = document.getElementById('series-season-download');
      const rows = [...document.querySelectorAll('#series-episode-list [data-episode]')];
      if (!b || b.hidden || !rows.length || document.getElementById('series-detail-title').textContent === '-') return null;
      const show = document.getElementById('series-detail-title').textContent;
      return { label: b.textContent.trim(), titles: Object.fromEntries(rows.map((r) => ['episode-' + r.dataset.episode, show + ' · ' + r.querySelector('.nk-episode__title').textContent])) };`), 30_000);
  out.before = page.label;
  out.expected = page.titles;
  // Everything the viewer is shown about the download from here on: the button, its line,
  // the episodes' marks and the notices.
  await wd.run(`window.__nkSeen = new Set();
    const look = () => {
      const b = document.getElementById('series-season-download');
      const status = document.getElementById('series-season-download-status');
      if (b) window.__nkSeen.add('button:' + b.textContent.trim());
      if (status && !status.hidden && status.textContent) window.__nkSeen.add('status:' + status.textContent);
      for (const m of document.querySelectorAll('.nk-episode__dl')) window.__nkSeen.add('episode:' + m.textContent);
      for (const t of document.querySelectorAll('.nk-toast')) window.__nkSeen.add('toast:' + t.textContent.trim());
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    return true;`);

  // 2. The season's button, pressed with the pointer: the season starts and goes on.
  await pointerClick('#series-season-download');
  out.running = await wd.until('the season to show its progress', () =>
    wd.run(`const seen = [...window.__nkSeen];
      return seen.some((s) => /^status:Downloading… · \\d+%/.test(s)) && seen.some((s) => /^episode:Downloading… \\d+%/.test(s)) ? seen : null;`), 60_000)
    .catch(async () => wd.run(`return [...window.__nkSeen];`));

  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/downloads-season-running.png`).catch(() => {});

  // 3. The downloads page, opened as a viewer opens it: My Pelu, then Downloads.
  // (The personal page's Downloads tile is drawn again as the downloads go on: pressed where
  // it shows, as a viewer's pointer does, not through an element the driver holds.)
  await pointerClick('a[href="/my"]');
  await wd.until('the personal page', () => wd.run(`return location.pathname === '/my' && !!document.querySelector('a[href="/downloads"]');`), 30_000);
  await pointerClick('a[href="/downloads"]');
  out.listed = await wd.until('every episode listed', async () => {
    const items = await wd.run(`return location.pathname === '/downloads' ? (() => { ${LISTED} })() : [];`);
    return items.length >= 3 ? items : null;
  }, 15_000).catch(async () => wd.run(LISTED));

  // 4. The page loads again while the last episode waits its turn: still every episode, titled.
  out.waitingAtLoad = (await wd.run(LISTED)).filter((i) => i.state === 'queued').map((i) => i.id);
  await wd.navigate('app://localhost/downloads');
  out.afterLoad = await wd.until('the list after the load', async () => {
    const items = await wd.run(LISTED);
    return items.length >= 3 ? items : null;
  }, 15_000).catch(async () => wd.run(LISTED));

  // 5. Every episode saved, without another load.
  out.saved = await wd.until('every episode saved', async () => {
    const items = await wd.run(LISTED);
    return items.length >= 3 && items.every((i) => i.state === 'done') ? items : null;
  }, 120_000).catch(async () => wd.run(LISTED));
  out.titles = titlesOf(out.saved);

  // 6. Back on the series' page: the season says it is saved.
  await wd.navigate(`app://localhost/series/detail?id=${series}`);
  out.after = await wd.until('the saved season', () =>
    wd.run(`const b = document.getElementById('series-season-download');
      const marks = [...document.querySelectorAll('.nk-episode__dl')].map((m) => m.textContent);
      return b && !b.hidden && marks.length === 3 ? { label: b.textContent.trim(), marks } : null;`), 30_000)
    .catch(() => null);

  // 7. A saved episode played on the downloads page.
  await wd.navigate('app://localhost/downloads');
  await wd.until('the saved list', async () => (await wd.run(LISTED)).filter((i) => i.state === 'done').length >= 3, 30_000);
  await pointerClick('[data-section="ready"] [data-action="play"]');
  await wd.until('the offline picture to play', () =>
    wd.run(`const v = document.querySelector('[data-role="player"] video'); return !!v && v.currentTime > 0.3 && !v.paused;`), 60_000);
  out.player = await wd.run(`
    const box = (e) => { const b = e.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right, width: b.width, height: b.height }; };
    const bar = document.getElementById('nk-titlebar');
    const video = document.querySelector('[data-role="player"] video');
    const v = box(video);
    // The picture inside the element, as object-fit: contain draws it.
    const scale = Math.min(v.width / video.videoWidth, v.height / video.videoHeight);
    const w = video.videoWidth * scale, h = video.videoHeight * scale;
    const close = document.querySelector('[data-action="close-player"]');
    const c = box(close);
    const hit = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
    return { titleBar: box(bar), header: box(document.querySelector('.nk-dl__player-bar')), frame: box(document.querySelector('.nk-dl__player-frame')), video: v,
      picture: { top: v.top + (v.height - h) / 2, bottom: v.top + (v.height + h) / 2, left: v.left + (v.width - w) / 2, right: v.left + (v.width + w) / 2 },
      window: { width: innerWidth, height: innerHeight }, closeOnTop: !!hit && close.contains(hit) };`);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/downloads-season-player.png`).catch(() => {});
  await pointerClick('[data-action="close-player"]');
  out.closed = await wd.until('the player to close', () => wd.run(`return !document.querySelector('[data-role="player"]');`), 10_000).catch(() => false);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(`return { path: location.pathname + location.search, items: (() => { ${LISTED} })() };`).catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/downloads-season-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_SEASON ${JSON.stringify(out)}`);
