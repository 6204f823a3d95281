// Films in the containers a provider serves them in, as a viewer meets them: progressive MP4
// (with timed text), HLS and Matroska through the range proxy (with SRT). Resume: each film,
// dragged to RESUME_AT, watched a moment, left by the back link and resumed with "Continue",
// must start near RESUME_AT. Subtitles (MP4 and Matroska): the captions menu, clicked, lists
// the film's track, English shows its cues, Off leaves none showing; after a restart the
// stored choice applies. Keys: Tab and the arrow keys reach the player's controls. Prints one
// JSON line of what it saw; library_media.sh judges it.
import { DETAIL_MEDIA, DETAIL_WRAP as WRAP, captionsMenu, detailSubtitles as SUBTITLES, driverArgs, hoverPlayer, inspected, pickCaption, playerControlsShow, pressKeys, signInWithCode, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const RESUME_AT = 120;
const FILMS = JSON.parse(process.env.NK_MEDIA_FILMS);
const idOf = (ext) => Object.keys(FILMS).find((id) => FILMS[id] === ext);
const out = { films: {}, subtitles: {} };
const media = () => wd.run(DETAIL_MEDIA);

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
    wd.run(`const t = document.getElementById('movie-detail-title'); const page = ${inspected('detail')}; return !!page && t && t.textContent !== '-' && page.extension() === args[0];`, FILMS[id]),
  30_000);
}

async function playFilm(id) {
  await openFilm(id);
  await wd.clickWhenReady('#movie-detail-play');
  return firstRunning('the film');
}

// The viewer's stored subtitle choice (the setting is kept per profile).
const STORED = `return Object.keys(localStorage).filter((k) => k.includes('nk_subtitle_lang_v2')).map((k) => localStorage.getItem(k)).join(',');`;

/** Cues on screen within a few seconds (one every 2 s in the test film), or none the whole time. */
const cueShows = () => wd.until('a cue on screen', async () => ((await wd.run(SUBTITLES)).cues > 0 ? true : null), 20_000).catch(() => false);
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
  r.controlsIdle = await wd.until('the controls to go', async () => ((await playerControlsShow(wd)) ? null : 'gone'), 10_000).catch(() => 'stayed');
  await hoverPlayer(wd);
  r.controlsOnPointer = await wd.until('the controls', () => playerControlsShow(wd), 3_000).catch(() => false);
  r.menu = await captionsMenu(wd);
  await pickCaption(wd, 'English');
  r.englishShows = await cueShows();
  r.storedEnglish = await wd.run(STORED);
  r.english = await wd.run(SUBTITLES);
  await captionsMenu(wd);
  await pickCaption(wd, r.menu.at(-1));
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

const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());

// The notice over the player: its kind, its text and whether it offers a Retry.
const NOTICE = `const n = document.querySelector('${WRAP} .nk-detail-notice');
  return n ? { kind: n.dataset.notice, text: n.querySelector('p').textContent, retry: !!n.querySelector('button') } : null;`;

/** The HLS film refused by its provider: the refusal in words, Retry, then a refused token renewed mid-play. */
async function refusals() {
  const id = idOf('m3u8');
  const r = (out.refusals = {});
  await openFilm(id);
  await control('stream-replies', { id, replies: [{ status: 403, text: 'Connection terminated by the server' }] });
  await wd.clickWhenReady('#movie-detail-play');
  r.denied = await wd.until('the refusal notice', () => wd.run(NOTICE), 40_000).catch(() => null);
  // Retry, pressed with the pointer, plays the film.
  await wd.clickWhenReady(`${WRAP} .nk-detail-notice__retry`);
  const first = await firstRunning('the film after Retry');
  r.retried = first.t !== null;
  r.srcBefore = first.src;
  const tokensBefore = (await control('stats')).operator.filter((c) => c.route === 'token').length;
  // Mid-play the stream server refuses the playback token.
  await control('stream-replies', { id, replies: [{ status: 401, text: 'Token invalid or expired' }] });
  const from = (await media()).t;
  r.refusedAt = from;
  r.after = await wd.until('the film to play on past the refusal', async () => {
    const s = await media();
    const stats = await control('stats');
    const tokens = stats.operator.filter((c) => c.route === 'token').length;
    return s.t > from + 8 && !s.paused && tokens > tokensBefore ? { t: s.t, tokens: tokens - tokensBefore, src: s.remote } : null;
  }, 60_000).catch(async (e) => ({ error: String(e.message), state: await media(), notice: await wd.run(NOTICE) }));
  r.noticeAfter = await wd.run(NOTICE);
}

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);
  for (const id of process.env.NK_SKIP_RESUME ? [] : Object.keys(FILMS)) {
    const film = (out.films[FILMS[id]] = {});
    await playFilm(id);
    // Dragged to RESUME_AT, it plays on past it before the viewer leaves.
    await wd.run(`${inspected('detail')}.media().currentTime = args[0]; return true;`, RESUME_AT);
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
  await refusals();
  await subtitles('mp4');
  await subtitles('mkv');
  await keys();
  // English once more, then a restart: the stored choice shows the English track by itself.
  await playFilm(idOf('mkv'));
  out.lastMenu = await captionsMenu(wd);
  await pickCaption(wd, 'English');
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
  // A title that never starts (its server answers 503 to every request): the slow notice,
  // then the give-up panel.
  const hls = idOf('m3u8');
  await openFilm(hls);
  await control('stream-replies', { id: hls, replies: Array.from({ length: 40 }, () => ({ status: 503, text: 'busy' })) });
  await wd.clickWhenReady('#movie-detail-play');
  out.stuck = { slow: await wd.until('the slow notice', async () => ((await wd.run(NOTICE))?.kind === 'slow' ? wd.run(NOTICE) : null), 30_000).catch(() => null) };
  out.stuck.gaveUp = await wd.until('the give-up panel', async () => ((await wd.run(NOTICE))?.kind === 'failure' ? wd.run(NOTICE) : null), 45_000).catch(() => null);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(`return { path: location.pathname + location.search, log: window.__nkMediaLog || null };`).catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/library-media-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_MEDIA ${JSON.stringify(out)}`);
