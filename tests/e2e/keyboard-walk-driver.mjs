// The main jobs by keyboard and remote alone, in the real program: no pointer event from
// start to end. Sign in by typing the code, reach live TV through the rail, pick a channel
// with the arrows and play it, open the whole guide from the live screen, find a film with
// Ctrl+K, play it from its page, leave a player menu with Escape, go back with Escape and with
// the remote's Back (XF86Back, "BrowserBack"), switch a setting, and open and close the
// profile panel. After each step the
// driver notes where the focus is and whether it is drawn (:focus-visible with an outline).
// Prints one JSON line of what it saw; keyboard_walk.sh judges it.
import { execFileSync } from 'node:child_process';
import { generateCatalogue } from '../fixtures/catalogue.mjs';
import { clockPast, DETAIL_MEDIA, driverArgs, filmPage, homeAfterSignIn, inspected, playLiveAsTs, pressKeys, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const streams = JSON.parse((await import('node:fs')).readFileSync(`${process.argv[5]}/streams.json`, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());

// WebDriver's key values.
const K = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Shift: '\uE008', Control: '\uE009', Space: '\uE00D', Up: '\uE013', Down: '\uE015' };

// The catalogue the fakes serve, made again from the options they were given
// (keyboard_walk.sh): a film with a name the keyboard can type.
const catalogue = generateCatalogue(JSON.parse(process.env.NK_WALK_CATALOGUE));
const film = catalogue.vodStreams.find((f) => /^[A-Za-z0-9 ]+$/.test(f.name) && f.name.length < 30);

// Where the focus is, and whether the user sees it.
const FOCUS = `
  const a = document.activeElement;
  const base = { path: location.pathname };
  if (!a || a === document.body || a === document.documentElement) return { ...base, none: true };
  const r = a.getBoundingClientRect();
  const style = getComputedStyle(a);
  let visible = false;
  try { visible = a.matches(':focus-visible'); } catch {}
  const row = a.closest('.nk-channel-row');
  const live = ${inspected('livetv')};
  return {
    ...base,
    none: false,
    id: a.id,
    tag: a.tagName.toLowerCase(),
    cls: String(a.className).slice(0, 60),
    href: a.getAttribute('href'),
    text: (a.textContent || a.getAttribute('aria-label') || '').trim().slice(0, 40),
    focusVisible: visible,
    // The ring the style sheet draws: an outline, or a shadow ring on fields and in the player.
    ringed: (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none',
    inView: r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth,
    inMain: !!a.closest('main'),
    inPlayer: !!a.closest('.shaka-video-container, [data-shaka-player-container]'),
    row: row ? Number(row.getAttribute('data-id')) : null,
    rowIndex: row && live ? live.visibleIds().indexOf(Number(row.getAttribute('data-id'))) : null,
  };`;

const out = { film: film && { id: film.stream_id, name: film.name }, steps: {} };
const focus = () => wd.run(FOCUS);
// The focus a step gave, once the page has drawn it (the engine may still be loading when
// the first arrow of a page arrives).
async function note(step) {
  await wd.until(`the focus after ${step}`, async () => (!(await focus()).none ? true : null), 5_000).catch(() => {});
  await sleep(150);
  out.steps[step] = await focus();
  return out.steps[step];
}

async function keys(...values) {
  await pressKeys(wd, values.join(''));
}
async function chord(mods, key) {
  const actions = [...mods.map((m) => ({ type: 'keyDown', value: m })), { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, ...mods.reverse().map((m) => ({ type: 'keyUp', value: m }))];
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}
// The remote's Back: a key WebDriver has no name for, pressed on the X server.
function remoteBack() {
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Pelu'], { encoding: 'utf8' }).trim().split('\n').pop();
  // The X server's keyboard focus on the window, with no window manager to give it; the key
  // then arrives as the keyboard's own.
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  execFileSync('xdotool', ['key', 'XF86Back']);
}

/** Tab (or Shift+Tab) until the focus is on an element `css` matches; the keys it took. */
async function tabTo(css, { back = false, max = 80 } = {}) {
  for (let n = 0; n <= max; n++) {
    const at = await wd.run(`const a = document.activeElement; return !!(a && a.matches(args[0]));`, css);
    if (at) return n;
    if (back) await chord([K.Shift], K.Tab);
    else await keys(K.Tab);
  }
  throw new Error(`${max} tabs did not reach ${css}; the focus is on ${JSON.stringify(await focus())}`);
}

const untilPath = (path, ms = 30_000) =>
  wd.until(`the page ${path}`, async () => (new URL(await wd.url()).pathname === path ? path : null), ms);

const LIVE = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  const v = document.querySelector('#player-wrap video');
  return { all: live ? live.channelCount() : 0, rows: document.querySelectorAll('#viewport .nk-channel-row[data-id]').length,
    ctx: tune ? { id: tune.channel, started: tune.started } : null, t: v ? v.currentTime : null,
    guideEmpty: document.documentElement.hasAttribute('data-epg-empty'),
    sideGuide: !document.getElementById('epg').hidden,
    guideLinks: Array.from(document.querySelectorAll('a[href="/epg"]')).filter((a) => a.getClientRects().length > 0).length };`;

try {
  if (!film) throw new Error('the catalogue has no film with a typable name');
  // The first channels of the list play the stream fixture's live channel; the one the
  // arrows pick (the list's second) has no programmes, so the side guide stays hidden while
  // it plays and the guide of the others is reached all the same.
  for (let i = 0; i <= 6; i++) {
    await control('live', { index: i, url: `http://127.0.0.1:${streams.port}/live/ac3.ts`, ...(i === 1 ? { guide: false } : {}) });
  }
  await wd.start(binary);

  // 1. Sign in: the code field has the focus; the code is typed and Enter sends it. A walk
  // in another language has it chosen first, as the login page's picker would store it.
  await wd.navigate('app://localhost/login');
  await wd.find('#code');
  if (process.env.NK_WALK_LOCALE) {
    await wd.run(`localStorage.setItem('nk_locale', args[0]); return true;`, process.env.NK_WALK_LOCALE);
    await wd.navigate('app://localhost/login');
    await wd.find('#code');
  }
  out.dir = await wd.run(`return document.documentElement.dir || 'ltr';`);
  await wd.splashGone();
  await wd.until('the code field to take the focus', async () => ((await focus()).id === 'code' ? true : null), 10_000);
  await note('signIn');
  await keys(fakes.code, K.Enter);
  await homeAfterSignIn(wd);
  await wd.splashGone();
  // The account plays MPEG-TS, as the stream fixture serves it.
  await playLiveAsTs(wd);

  // 2. Live TV through the rail.
  out.tabsToLiveTv = await tabTo('a[data-nav-link="rail"][href="/livetv"]');
  await note('railLiveTv');
  await keys(K.Enter);
  await untilPath('/livetv', 60_000);
  out.live = await wd.until('the channel list', async () => {
    const s = await wd.run(LIVE);
    return s.rows > 0 && s.all >= 6 ? s : null;
  }, 90_000);
  out.tabsToList = await tabTo('.nk-channel-row__play', { max: 120 });
  const first = await note('listFirst');
  await keys(K.Down);
  await note('listDown1');
  await keys(K.Down);
  await note('listDown2');
  await keys(K.Up);
  const picked = await note('listUp');
  await keys(K.Enter);
  out.tuned = await wd.until('the picked channel to start', async () => {
    const s = await wd.run(LIVE);
    return s.ctx && s.ctx.id === picked.row && s.ctx.started ? s : null;
  }, 60_000);
  out.tuned = await clockPast(() => wd.run(LIVE), out.tuned);
  out.firstRowIndex = first.rowIndex;

  // 3. The whole guide from the live screen, once the guide has loaded.
  out.guide = await wd.until('the guide loaded', async () => {
    const s = await wd.run(LIVE);
    return !s.guideEmpty && s.guideLinks > 0 ? s : null;
  }, 90_000);
  out.tabsToGuide = await tabTo('a[href="/epg"]', { back: true, max: 120 });
  await note('guideLink');
  await keys(K.Enter);
  await untilPath('/epg', 60_000);
  out.grid = await wd.until('the guide grid', () => wd.run(`const n = document.querySelectorAll('#epg-body .epg-row').length; return n > 0 ? n : null;`), 90_000);
  // Nothing is focused on the new page: the first arrow goes to its content.
  await keys(K.Down);
  await note('guidePage');

  // 4. A film through Ctrl+K: the search field has the focus, the name is typed, Tab reaches
  // the film's card, Enter opens its page.
  await chord([K.Control], 'k');
  await untilPath('/search', 60_000);
  await wd.until('the search field to take the focus', async () => ((await focus()).tag === 'input' ? true : null), 30_000);
  await note('search');
  await keys(film.name);
  const card = `.nk-poster-card[data-id="${film.stream_id}"]`;
  await wd.until('the film among the results', () => wd.run(`return !!document.querySelector(args[0]);`, card), 60_000);
  out.tabsToCard = await tabTo(card);
  await note('card');
  await keys(K.Enter);
  out.opened = await filmPage(wd);
  // One arrow to Play, Enter to play.
  await keys(K.Down);
  await note('detailPlay');
  await keys(K.Enter);
  const started = await wd.until('the film to start', async () => {
    const s = await wd.run(DETAIL_MEDIA);
    return s.t !== null && s.t > 0 ? s : null;
  }, 60_000);
  out.played = await clockPast(() => wd.run(DETAIL_MEDIA), started);

  // 5. A player menu: Enter opens it, Escape closes it and the focus is back on its button,
  // still on the film's page.
  out.tabsToMenu = await tabTo('.shaka-overflow-menu-button', { back: true, max: 40 });
  await keys(K.Enter);
  out.menuOpen = await wd.until('the overflow menu', () =>
    wd.run(`const m = document.querySelector('.shaka-overflow-menu:not(.shaka-hidden)'); return m ? { focusInside: m.contains(document.activeElement) } : null;`), 10_000);
  await keys(K.Escape);
  await sleep(300);
  await note('menuClosed');
  out.menuClosedOpen = await wd.run(`return !!document.querySelector('.shaka-overflow-menu:not(.shaka-hidden), .shaka-settings-menu:not(.shaka-hidden)');`);

  // 6. Escape goes back to the results. The page notes the back keys it gets, and whether a
  // handler of the page took them (rather than the webview going back on its own).
  await wd.run(`
    window.__nkBackKeys = [];
    window.addEventListener('keydown', (e) => {
      if (['Escape', 'BrowserBack', 'GoBack'].includes(e.key)) setTimeout(() => window.__nkBackKeys.push({ key: e.key, code: e.keyCode, taken: e.defaultPrevented }));
    }, true);
    return true;`);
  await keys(K.Escape);
  await untilPath('/search');
  await sleep(300);
  await note('escapeBack');

  // 7. The film again, and back with the remote's Back key.
  const shown = await wd.run(`return !!document.querySelector(args[0]);`, card);
  if (!shown) {
    await chord([K.Control], 'k');
    await keys(film.name);
    await wd.until('the film among the results again', () => wd.run(`return !!document.querySelector(args[0]);`, card), 60_000);
  }
  await tabTo(card);
  await keys(K.Enter);
  await filmPage(wd);
  await sleep(300);
  remoteBack();
  await untilPath('/search');
  await sleep(300);
  await note('remoteBack');
  out.backKeys = await wd.run(`return window.__nkBackKeys || null;`);

  // 8. A setting: the rail's settings link, Tab to the mono audio switch, Space switches it.
  await keys(K.Down);
  out.tabsToSettings = await tabTo('a[data-nav-link="rail"][href="/settings"]', { back: true, max: 120 });
  await note('railSettings');
  await keys(K.Enter);
  await untilPath('/settings', 60_000);
  await wd.find('#settings-mono-audio', 30_000);
  out.monoBefore = await wd.run(`return localStorage.getItem('nk_mono_audio') || '';`);
  out.tabsToSwitch = await tabTo('#settings-mono-audio', { max: 150 });
  await keys(K.Space);
  await sleep(200);
  await note('setting');
  out.monoAfter = await wd.run(`return { stored: localStorage.getItem('nk_mono_audio') || '', checked: document.getElementById('settings-mono-audio').checked };`);

  // 9. The profile panel from the rail's profile button: Enter takes the focus into it,
  // Escape closes it and gives the focus back to the button.
  out.tabsToProfile = await tabTo('.nk-profile-button', { back: true, max: 150 });
  await keys(K.Enter);
  out.profileOpen = await wd.until('the profile panel', () =>
    wd.run(`const p = document.getElementById('nk-profile-gate'); return p ? { focusInside: p.contains(document.activeElement) } : null;`), 10_000);
  await note('profilePanel');
  await keys(K.Escape);
  await wd.until('the profile panel to close', () => wd.run(`return !document.getElementById('nk-profile-gate');`), 10_000);
  await note('profileClosed');

  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.last = await focus().catch((x) => String(x));
  if (process.env.NK_ARTIFACTS) await wd.screenshot(`${process.env.NK_ARTIFACTS}/keyboard-walk-failure.png`).catch(() => {});
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_WALK ${JSON.stringify(out)}`);
