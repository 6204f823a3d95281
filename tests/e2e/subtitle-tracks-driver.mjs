// A Matroska film with a French ASS track and an Arabic SRT track, as a viewer meets it on the
// film's page. Tracks: Arabic picked in the captions menu shows Arabic cues and nothing of the
// ASS track, French picked shows French alone. Placement: the cue on screen, found in a
// picture of the window by a colour the driver gives the cues, against the big centre button
// and the control bar, paused and playing, with the controls shown and gone, and at the
// largest subtitle size. Prints one JSON line of what it saw; subtitle_tracks.sh judges it.
import { execFileSync } from 'node:child_process';
import { DETAIL_MEDIA, DETAIL_WRAP as WRAP, captionsMenu, detailSubtitles, driverArgs, hoverPlayer, inspected, pickCaption, playerControlsShow, signInWithCode, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const FILM = '5001';
const DIR = process.argv[5];
const out = { boxes: [] };
const media = () => wd.run(DETAIL_MEDIA);
const video = `${inspected('detail')}.media()`;

async function playFilm() {
  await wd.navigate(`app://localhost/movies/detail?id=${FILM}`);
  await wd.until('the film page', () =>
    wd.run(`const t = document.getElementById('movie-detail-title'); const page = ${inspected('detail')}; return !!page && t && t.textContent !== '-' && page.extension() === 'mkv';`),
  30_000);
  await wd.clickWhenReady('#movie-detail-play');
  return wd.until('the film to play', async () => {
    const s = await media();
    return s.t !== null && s.t > 0.3 && s.paused === false ? s : null;
  }, 60_000);
}

/** Picks `label` in the captions menu and watches the subtitles for a few seconds. */
async function watchPick(label, others) {
  await captionsMenu(wd);
  await pickCaption(wd, label);
  return watch(label, others);
}

/** What shows for a few seconds: the tracks, their cue count, and any cue not of `label`. */
async function watch(label, others) {
  const seen = { showing: [], cues: 0, foreign: [] };
  const end = Date.now() + 6_000;
  while (Date.now() < end) {
    const s = await wd.run(detailSubtitles);
    seen.showing.push(...s.showing);
    seen.cues += s.cues;
    for (const text of s.texts) if (!text.startsWith(`${label}: `) || others.test(text)) seen.foreign.push(text);
    if (s.drawn) seen.foreign.push(`shaka-player drew: ${s.drawn}`);
    await sleep(200);
  }
  seen.foreign = [...new Set(seen.foreign)];
  return seen;
}

// Where the viewer sees things: the rectangles of the big centre buttons that show and of the
// control bar while it shows, in the window's CSS pixels.
const LAYOUT = `const wrap = document.querySelector('${WRAP}');
  const seen = (el) => { for (let e = el; e && e !== document.body; e = e.parentElement) { const s = getComputedStyle(e); if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) < 0.1) return false; } return el.getBoundingClientRect().width > 0; };
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const centre = [...wrap.querySelectorAll('.shaka-big-buttons-container button')].filter(seen).map((b) => box(b.getBoundingClientRect()));
  const bar = [...wrap.querySelectorAll('.shaka-bottom-controls')].filter(seen).map((b) => box(b.getBoundingClientRect()));
  const v = ${video};
  return { video: box(v.getBoundingClientRect()), centre: centre.length ? centre.reduce((a, b) => ({ left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) })) : null,
    bar: bar[0] ?? null, cues: Array.from(v.textTracks).filter((t) => t.mode === 'showing').reduce((n, t) => n + (t.activeCues ? t.activeCues.length : 0), 0),
    controls: wrap.querySelector('.shaka-controls-container')?.getAttribute('shown') === 'true', width: innerWidth };`;

// The cues wear one colour the picture has nowhere else, box and text alike, so that the box
// the webview draws them in can be found in a picture of the window.
const MARK_CUES = `let s = document.getElementById('nk-test-cue-colour');
  if (!s) { s = document.createElement('style'); s.id = 'nk-test-cue-colour'; document.head.append(s); }
  s.textContent = 'video::cue { color: #00ff00 !important; background: #00ff00 !important; text-shadow: none !important; }';
  return true;`;

/** The box of the cue-coloured pixels over the picture, in CSS pixels, or null. */
function cueBox(file, layout) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file]).toString().split(' ').map(Number);
  const raw = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: w * h * 3 + 1024 });
  const scale = w / layout.width;
  const v = layout.video;
  let found = null;
  for (let y = Math.max(0, Math.floor(v.top * scale)); y < Math.min(h, Math.ceil(v.bottom * scale)); y++) {
    for (let x = Math.max(0, Math.floor(v.left * scale)); x < Math.min(w, Math.ceil(v.right * scale)); x++) {
      const i = (y * w + x) * 3;
      const [r, g, b] = [raw[i], raw[i + 1], raw[i + 2]];
      // Green under the controls' dark scrim is still green.
      if (!(g > 90 && g > 1.6 * r + 40 && g > 1.6 * b + 40)) continue;
      found ??= { left: x, top: y, right: x, bottom: y };
      found.left = Math.min(found.left, x);
      found.right = Math.max(found.right, x + 1);
      found.top = Math.min(found.top, y);
      found.bottom = Math.max(found.bottom, y + 1);
    }
  }
  return found && { left: found.left / scale, top: found.top / scale, right: found.right / scale, bottom: found.bottom / scale };
}

const overlap = (a, b) => !!a && !!b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** A picture of the window with a cue on screen (tried a few times: a cue may end meanwhile), judged. */
async function picture(name, controls) {
  let last = null;
  for (let attempt = 0; attempt < 6; attempt++) {
    if (controls) await hoverPlayer(wd);
    // The controls fade in and out over 0.6 s.
    await sleep(800);
    const before = await wd.run(LAYOUT);
    const file = `${DIR}/${name.replace(/\W+/g, '-')}.png`;
    await wd.screenshot(file);
    const after = await wd.run(LAYOUT);
    const cue = cueBox(file, before);
    last = { name, cue, centre: before.centre, bar: before.bar, controls: before.controls, video: before.video, cues: [before.cues, after.cues] };
    if (cue && before.cues && after.cues && before.controls === after.controls && before.controls === controls) break;
  }
  if (process.env.NK_BINARY_DIR) execFileSync('cp', [`${DIR}/${name.replace(/\W+/g, '-')}.png`, `${process.env.NK_BINARY_DIR}/artifacts/subtitle-tracks-${name.replace(/\W+/g, '-')}.png`]);
  out.boxes.push({ ...last, overCentre: overlap(last.cue, last.centre), overBar: last.controls && overlap(last.cue, last.bar), cueBottom: last.cue?.bottom ?? null });
}

/** Paused on a cue (20.1 s to 21.9 s), the controls up. */
async function pausedOnCue(name) {
  await wd.run(`const v = ${video}; v.pause(); v.currentTime = 21; return true;`);
  await wd.until('the pause on a cue', async () => ((await wd.run(LAYOUT)).cues > 0 ? true : null), 10_000).catch(() => {});
  await picture(name, true);
}

/** Moves the pointer off the player, onto the page's rail: the controls go. */
async function pointerAway() {
  await wd.call('POST', wd.session('/actions'), {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 100, origin: 'viewport', x: 40, y: 600 }] }],
  });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

/** Closes the player's settings menus, as Escape does. */
const closeMenus = () => wd.run(`document.querySelector('${WRAP} .shaka-overflow-menu:not(.shaka-hidden), ${WRAP} .shaka-settings-menu:not(.shaka-hidden)')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;`);

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);
  await playFilm();
  out.menu = await captionsMenu(wd);
  // French first: Arabic is then picked over the ASS track that showed.
  out.french = await watchPick('French', /[\u0600-\u06ff]/);
  out.arabic = await watchPick('Arabic', /Ligne/);
  // The webview turns a track on by itself, by its caption preference: it stays off.
  await wd.run(`const t = Array.from(${video}.textTracks).find((x) => x.label === 'French'); t.mode = 'showing'; return true;`);
  await sleep(300);
  out.arabicAfterWebview = await watch('Arabic', /Ligne/);
  await closeMenus();
  await wd.run(MARK_CUES);
  await pausedOnCue('paused, controls shown');
  await wd.run(`const v = ${video}; v.currentTime = 30; v.play(); return true;`);
  await picture('playing, controls shown', true);
  await pointerAway();
  await wd.until('the controls to go', async () => ((await playerControlsShow(wd)) ? null : 'gone'), 15_000).catch(() => {});
  await picture('playing, controls gone', false);
  // The largest subtitle size the settings offer, stored as the viewer's choice.
  await wd.run(`localStorage.setItem('nk_sub_size', 'xl'); return true;`);
  await playFilm();
  out.xl = await wd.run(`return document.documentElement.getAttribute('data-sub-size');`);
  await wd.run(MARK_CUES);
  await pausedOnCue('largest size, paused, controls shown');
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(`return { path: location.pathname + location.search };`).catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/subtitle-tracks-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_SUBTITLE_TRACKS ${JSON.stringify(out)}`);
