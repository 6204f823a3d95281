// Films in the containers a provider serves them in, as a viewer meets them: progressive MP4
// (with timed text), HLS and Matroska through the range proxy (with SRT). Resume: each film,
// dragged to RESUME_AT, watched a moment, left by the back link and resumed with "Continue",
// must start near RESUME_AT. Subtitles (MP4 and Matroska): the captions menu, clicked, lists
// the film's track, English shows its cues, Off leaves none showing; after a restart the
// stored choice applies. Keys: Tab and the arrow keys reach the player's controls. Prints one
// JSON line of what it saw; library_media.sh judges it.
import { DETAIL_MEDIA, driverArgs, pressKeys, signInWithCode, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const RESUME_AT = 120;
const FILMS = JSON.parse(process.env.NK_MEDIA_FILMS);
const idOf = (ext) => Object.keys(FILMS).find((id) => FILMS[id] === ext);
const out = { films: {}, subtitles: {} };
const media = () => wd.run(DETAIL_MEDIA);
const WRAP = '#movie-detail-player-wrap';

async function firstRunning(what) {
  return wd.until(`${what} to play`, async () => {
    const s = await media();
    return s.t !== null && s.t > 0.3 && s.paused === false ? s : null;
  }, 60_000);
}

const LOG_EVENTS = `window.__nkMediaLog = [];
  for (const name of ['loadstart', 'loadedmetadata', 'canplay', 'seeking', 'seeked', 'playing', 'emptied'])
    document.addEventListener(name, (e) => window.__nkMediaLog.push(name + ' ' + (e.target.currentTime || 0).toFixed(2)), true);
  return true;`;

async function openFilm(id) {
  await wd.navigate(`app://localhost/movies/detail?id=${id}`);
  await wd.until('the film page', () =>
    wd.run(`const t = document.getElementById('movie-detail-title'); return !!window.__nkDetail && t && t.textContent !== '-' && window.__nkDetail.extension === args[0];`, FILMS[id]),
  30_000);
}

async function playFilm(id) {
  await openFilm(id);
  await wd.clickWhenReady('#movie-detail-play');
  return firstRunning('the film');
}

// What the viewer sees of the subtitles: the element's tracks that show, their cues on screen,
// and the text shaka-player draws itself.
const SUBTITLES = `const v = window.__nkDetail.playback.handle.getMediaElement();
  const showing = Array.from(v.textTracks).filter((t) => t.mode === 'showing');
  return { showing: showing.map((t) => t.label), cues: showing.reduce((n, t) => n + (t.activeCues ? t.activeCues.length : 0), 0),
    all: Array.from(v.textTracks).map((t) => [t.label, t.language, t.mode, t.kind].join('|')),
    drawn: [...document.querySelectorAll('${WRAP} .shaka-text-container')].filter((c) => c.getClientRects().length > 0).map((c) => c.textContent).join('') };`;

/** Moves the pointer over the picture, as a viewer does to bring up the controls. */
async function hover() {
  const r = await wd.run(`const r = document.querySelector('${WRAP} video').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  for (const [dx, dy] of [[-20, -10], [10, 5]]) {
    await wd.call('POST', wd.session('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 100, origin: 'viewport', x: Math.round(r.x + dx), y: Math.round(r.y + dy) }] }],
    });
  }
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

/** Whether the player's controls show (the overflow button can be seen). */
const controlsShow = () =>
  wd.run(`const b = document.querySelector('${WRAP} .shaka-overflow-menu-button'); if (!b) return false;
    const r = b.getBoundingClientRect(); let e = b; while (e && e !== document.body) { const s = getComputedStyle(e); if (s.visibility === 'hidden' || s.display === 'none' || Number(s.opacity) === 0) return false; e = e.parentElement; }
    return r.width > 0;`);

// The viewer's stored subtitle choice (the setting is kept per profile).
const STORED = `return Object.keys(localStorage).filter((k) => k.includes('nk_subtitle_lang_v2')).map((k) => localStorage.getItem(k)).join(',');`;

/** Opens the captions menu with the pointer; the labels it lists (Off last). */
async function captionsMenu() {
  const open = () => wd.run(`const m = document.querySelector('${WRAP} .shaka-text-languages'); return !!m && !m.classList.contains('shaka-hidden') && m.getBoundingClientRect().height > 0;`);
  if (!(await open())) {
    // The menu's own buttons, pressed in the page: the pointer's way there (hover, fade-in)
    // is checked on its own above.
    await wd.run(`document.querySelector('${WRAP} .shaka-overflow-menu-button').click(); return true;`);
    await wd.run(`document.querySelector('${WRAP} .shaka-caption-button').click(); return true;`);
  }
  return wd.run(`return Array.from(document.querySelectorAll('${WRAP} .shaka-text-languages button')).filter((b) => !b.classList.contains('shaka-back-to-overflow-button')).map((b) => b.textContent.trim());`);
}

async function pick(label) {
  await wd.run(`const b = [...document.querySelectorAll('${WRAP} .shaka-text-languages button')].find((x) => x.textContent.includes(args[0]));
    b.click(); return true;`, label);
}

/** Cues on screen within a few seconds (one every 2 s in the test film), or none the whole time. */
const cueShows = () => wd.until('a cue on screen', async () => ((await wd.run(SUBTITLES)).cues > 0 ? true : null), 10_000).catch(() => false);
async function noCueFor(ms) {
  const end = Date.now() + ms;
  const seen = [];
  while (Date.now() < end) {
    const s = await wd.run(SUBTITLES);
    if (s.showing.length || s.cues || s.drawn) seen.push(s);
    await sleep(250);
  }
  return seen;
}

async function subtitles(ext) {
  const r = (out.subtitles[ext] = {});
  await playFilm(idOf(ext));
  // Left alone, the controls go; the pointer brings them back.
  r.controlsIdle = await wd.until('the controls to go', async () => ((await controlsShow()) ? null : 'gone'), 10_000).catch(() => 'stayed');
  await hover();
  r.controlsOnPointer = await wd.until('the controls', controlsShow, 3_000).catch(() => false);
  r.menu = await captionsMenu();
  await pick('English');
  r.englishShows = await cueShows();
  r.storedEnglish = await wd.run(STORED);
  r.english = await wd.run(SUBTITLES);
  await captionsMenu();
  await pick(r.menu.at(-1));
  r.afterOff = await noCueFor(4_000);
  r.stored = await wd.run(STORED);
}

/** The player's controls the focus reaches, by Tab from the page's play button and by the arrow keys. */
async function keys() {
  await playFilm(idOf('mp4'));
  const where = `const a = document.activeElement; const wrap = document.querySelector('${WRAP}');
    return a && wrap && wrap.contains(a) ? (a.getAttribute('aria-label') || a.className || a.tagName) : null;`;
  await wd.run(`document.getElementById('movie-detail-play').focus(); return true;`);
  const tabbed = [];
  for (let i = 0; i < 25; i++) {
    await pressKeys(wd, '\uE004');
    const at = await wd.run(where);
    if (at && !tabbed.includes(at)) tabbed.push(at);
  }
  await wd.run(`document.querySelector('${WRAP} .shaka-controls-button-panel button').focus(); return true;`);
  const arrows = [await wd.run(where)];
  for (const k of ['\uE014', '\uE014', '\uE014', '\uE014', '\uE014', '\uE014', '\uE013', '\uE015']) {
    await pressKeys(wd, k);
    arrows.push(await wd.run(where));
  }
  out.keys = { tabbed, arrows };
}

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);
  for (const id of process.env.NK_SKIP_RESUME ? [] : Object.keys(FILMS)) {
    const film = (out.films[FILMS[id]] = {});
    await playFilm(id);
    // Dragged to RESUME_AT, it plays on past it before the viewer leaves.
    await wd.run(`window.__nkDetail.playback.handle.currentTime(args[0]); return true;`, RESUME_AT);
    film.left = await wd.until('the film to play past the seek', async () => {
      const s = await media();
      return s.t >= RESUME_AT + 1 && !s.paused ? s.t : null;
    }, 60_000);
    await wd.clickWhenReady('#movie-detail-back');
    await wd.until('the page to be left', () =>
      wd.run(`return location.pathname !== '/movies/detail' || new URLSearchParams(location.search).get('id') !== args[0];`, id),
    30_000);
    await openFilm(id);
    await wd.until('the resume line', () => wd.run(`const b = document.getElementById('movie-detail-resume'); return !!b && !b.hidden;`), 30_000);
    await wd.run(LOG_EVENTS);
    await wd.clickWhenReady('#movie-detail-play');
    film.start = (await firstRunning('the resumed film')).t;
    film.log = await wd.run(`return window.__nkMediaLog;`);
  }
  await subtitles('mp4');
  await subtitles('mkv');
  await keys();
  // English once more, then a restart: the stored choice shows the English track by itself.
  await playFilm(idOf('mkv'));
  out.lastMenu = await captionsMenu();
  await pick('English');
  out.lastPick = { shows: await cueShows(), state: await wd.run(SUBTITLES) };
  await wd.until('the choice stored', async () => ((await wd.run(STORED)) === 'en' ? true : null), 10_000).catch(() => {});
  out.storedBeforeRestart = await wd.run(STORED);
  await sleep(1_500);
  await wd.stop();
  await wd.start(binary);
  await wd.navigate('app://localhost/');
  await sleep(1_000);
  if (new URL(await wd.url()).pathname.startsWith('/login')) await signInWithCode(wd, fakes.code);
  await playFilm(idOf('mkv'));
  out.restarted = { englishShows: await cueShows(), state: await wd.run(SUBTITLES) };
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(`return { path: location.pathname + location.search, log: window.__nkMediaLog || null };`).catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/library-media-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_MEDIA ${JSON.stringify(out)}`);
