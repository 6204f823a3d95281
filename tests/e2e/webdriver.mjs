// A small W3C WebDriver client for WebKitWebDriver: sessions of the real program, elements,
// keys, clicks and scripts. Enough for the end-to-end flows that must type and click.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const INSPECTOR_INIT = fs.readFileSync(new URL('./test-views-init.js', import.meta.url), 'utf8');

/**
 * The program's arguments with the test inspector's hook installed before the test's own
 * init script: the program takes one init script, so the two are written into one file.
 */
export function withInspector(args) {
  const at = args.indexOf('--nk-test-init');
  const own = at >= 0 ? fs.readFileSync(args[at + 1], 'utf8') : '';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-init-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'init.js');
  fs.writeFileSync(file, `${INSPECTOR_INIT}\n${own}`);
  const rest = at >= 0 ? [...args.slice(0, at), ...args.slice(at + 2)] : args;
  return ['--nk-test-init', file, ...rest];
}

/** A screen's view in the test inspector (null until the screen registered it), as a page expression. */
export const inspected = (name) => `(window.__nkInspector.view(${JSON.stringify(name)}))`;

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.id = null;
  }

  async call(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value ?? json).slice(0, 300)}`);
    return json.value;
  }

  /** Waits for the driver to listen, then starts the program with the given arguments. */
  async start(binary, args = []) {
    for (let i = 0; ; i++) {
      try {
        await this.call('GET', '/status');
        break;
      } catch (e) {
        if (i > 100) throw e;
        await sleep(100);
      }
    }
    const programArgs = ['--automation', ...withInspector(args)];
    // The program answers the driver once its main window is up; a request that came first
    // fails to create the browsing context, and a new start is asked for.
    for (let attempt = 1; ; attempt++) {
      try {
        const s = await this.call('POST', '/session', {
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: programArgs } } },
        });
        this.id = s.sessionId;
        return;
      } catch (e) {
        if (attempt >= 4 || !/session not created/.test(String(e))) throw e;
        await sleep(500);
      }
    }
  }

  session(path) {
    return `/session/${this.id}${path}`;
  }
  navigate(url) {
    return this.call('POST', this.session('/url'), { url });
  }
  url() {
    return this.call('GET', this.session('/url'));
  }
  async find(css, ms = 10_000) {
    const end = Date.now() + ms;
    for (;;) {
      try {
        const el = await this.call('POST', this.session('/element'), { using: 'css selector', value: css });
        return Object.values(el)[0];
      } catch (e) {
        if (Date.now() > end) throw e;
        await sleep(100);
      }
    }
  }
  type(element, text) {
    return this.call('POST', this.session(`/element/${element}/value`), { text });
  }
  click(element) {
    return this.call('POST', this.session(`/element/${element}/click`), {});
  }
  /**
   * Clicks the element `css` names, trying again for a few seconds while the driver finds it
   * not interactable or covered (on a loaded machine the page can still be settling when the
   * test gets there); each refusal is logged with what stands at the element's centre.
   */
  async clickWhenReady(css, ms = 10_000) {
    const end = Date.now() + ms;
    for (;;) {
      try {
        return await this.click(await this.find(css));
      } catch (e) {
        // A page that draws the control again between the find and the click (a reload after
        // the sign-in's profile move, an island taking over its markup) leaves a stale
        // reference: the user would press the new one, so find it again.
        if (!/not interactable|click intercepted|stale element reference/.test(String(e)) || Date.now() > end) throw e;
        const at = await this.run(
          `const r = document.querySelector(args[0])?.getBoundingClientRect();
          if (!r) return 'no element';
          const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          return JSON.stringify({ rect: [r.x, r.y, r.width, r.height], top: top ? top.outerHTML.slice(0, 160) : null, ready: document.readyState });`,
          css,
        ).catch((x) => String(x));
        console.error(`[webdriver] click on ${css} refused (${String(e.message || e).slice(0, 120)}); at its centre: ${at}`);
        await sleep(300);
      }
    }
  }
  /** Runs an async function body in the page; it ends with `return value`. */
  run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ error: String(e && e.message || e) }));`;
    return this.call('POST', this.session('/execute/async'), { script, args });
  }
  async until(what, probe, ms = 30_000) {
    const end = Date.now() + ms;
    let last = null;
    for (;;) {
      const v = await probe().catch((e) => ((last = e), null));
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}`);
      await sleep(200);
    }
  }
  /** A press of the mouse's first button at (x, y) of the viewport, as a viewer's pointer presses. */
  async pressAt(x, y) {
    await this.call('POST', this.session('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', duration: 50, origin: 'viewport', x, y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ] }],
    });
    await this.call('DELETE', this.session('/actions')).catch(() => {});
  }
  /** A PNG of the window, written to `file`. */
  async screenshot(file) {
    const b64 = await this.call('GET', this.session('/screenshot'));
    (await import('node:fs')).writeFileSync(file, Buffer.from(b64, 'base64'));
  }
  /** The splash covers the page for its first moments; the user acts once it is gone. */
  splashGone() {
    return this.until('the splash to go', () =>
      this.run(`const s = document.getElementById('nk-app-splash'); return !s || s.hidden || getComputedStyle(s).display === 'none' || document.documentElement.hasAttribute('data-splash-done');`),
    );
  }
  /** Types the access code on /login as a user would, once the splash has gone, and submits it. */
  async signIn(code) {
    await this.navigate('app://localhost/login');
    const field = await this.find('#code');
    await this.splashGone();
    await this.type(field, code);
    await this.clickWhenReady('#submitBtn');
  }
  async stop() {
    if (this.id) await this.call('DELETE', this.session('')).catch(() => {});
    this.id = null;
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts the program and signs in by typing the access code on /login; resolves on the home page. */
export async function signInByCode(wd, binary, code) {
  await wd.start(binary);
  await signInWithCode(wd, code);
}

// How long the profile sync's move to the operator's profiles may take after a sign-in. It
// makes round trips to the operator and the credential store while the catalogues warm, so
// on a loaded machine it is slow; a wait that ends too soon has the driver act on a page
// whose reload is still to come.
const PROFILE_MOVE_MS = 90_000;

/** Types the access code on /login once the splash is gone; the path of the home page it lands on. */
export async function signInWithCode(wd, code) {
  await wd.signIn(code);
  return await homeAfterSignIn(wd);
}

/**
 * Waits for the home page a sign-in lands on, and for the profile move after it; the path of
 * the home page.
 */
export async function homeAfterSignIn(wd) {
  const home = await wd.until('the home page', async () => {
    const u = new URL(await wd.url());
    return u.pathname === '/' || u.pathname === '/index.html' ? u.pathname : null;
  });
  // Right after the first sign-in the profile sync moves the local profiles to the
  // operator's and reloads the page it runs on: what a driver did on that page before the
  // reload would be lost with it, and a navigation it asked for meanwhile loses to the
  // reload (the window stays on the home page). A sync that failed reloads nothing: the
  // driver then goes on, saying so. (The live TV check reloads on purpose where it matters.)
  await wd
    .until('the move to the operator\'s profiles', () =>
      wd.run(`const nav = performance.getEntriesByType('navigation')[0];
        return (localStorage.getItem('nk_profiles_mode') === 'remote' && nav && nav.type === 'reload') || !!localStorage.getItem('nk_profiles_probe_at');`),
    PROFILE_MOVE_MS)
    .catch((e) => console.error(`[webdriver] going on without the profile move: ${e.message}`));
  return home;
}

/**
 * The signed-in account plays its live channels in CONTAINER ("ts" or "m3u8"), stored as a
 * settings editor would store it. The page in front keeps the playlists it loaded and writes
 * that copy back with its next change (after a sign-in the operator's playback host often
 * lands a moment later), which would undo the change behind its back: a live channel then
 * asks for the other container, and a ".m3u8" address the fixture answers with an endless
 * MPEG-TS stream leaves the player reading a playlist that never ends. So the page is loaded
 * again, and the change written once more until the loaded page holds it.
 */
export async function playLiveAs(wd, container) {
  const held = () => wd.run(`
    const state = JSON.parse(localStorage.getItem('nk_playlists'));
    return state.entries.find((e) => e._id === state.selectedId).liveContainer || null;`);
  for (let attempt = 1; attempt <= 5; attempt++) {
    await wd.run(`
      const state = JSON.parse(localStorage.getItem('nk_playlists'));
      state.entries.find((e) => e._id === state.selectedId).liveContainer = args[0];
      localStorage.setItem('nk_playlists', JSON.stringify(state));
      return true;`, container);
    await wd.navigate(await wd.url());
    await wd.splashGone();
    // The old page is gone: nothing holds a copy from before the write any more.
    if ((await held()) === container) return container;
    await sleep(500);
  }
  throw new Error(`the account does not keep its live channels in ${container}: it holds ${await held()}`);
}

/** The signed-in account plays its live channels as MPEG-TS (the fixture's streams end in ".ts"). */
export function playLiveAsTs(wd) {
  return playLiveAs(wd, 'ts');
}

/** Presses each character of `text` in turn, as the keyboard would. */
export async function pressKeys(wd, text) {
  const actions = [];
  for (const k of text) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

/**
 * The arguments run_webdriver (lib.sh) gives a driver: a client of its WebDriver, the program
 * and the fakes' line.
 */
export async function driverArgs() {
  const [, , wdPort, binary, fakesFile] = process.argv;
  const fs = await import('node:fs');
  return { wd: new WebDriver(Number(wdPort)), binary, fakes: JSON.parse(fs.readFileSync(fakesFile, 'utf8')) };
}

/**
 * The reading of `probe()` once the media clock it reads (`t`) has gone past `first.t`: how a
 * driver sees that a started picture plays on. After `ms` without that, the last reading
 * (which then says it did not advance).
 */
export async function clockPast(probe, first, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const s = await probe();
    if ((s.t !== null && s.t > first.t) || Date.now() > end) return s;
    await sleep(200);
  }
}

/** The detail page's player, as a page script: its clock, whether it is paused, the address it plays. */
export const DETAIL_MEDIA = `
  const page = ${inspected('detail')};
  return page ? page.playback() : { t: null, paused: null, remote: '' };`;

/** Waits for a film's page that the router has opened; its path, the film's id and its title. */
export function filmPage(wd) {
  return wd.until('the film page', () =>
    wd.run(`
      const title = document.getElementById('movie-detail-title');
      if (location.pathname !== '/movies/detail' || !title || title.textContent === '-') return null;
      return { path: location.pathname, id: new URLSearchParams(location.search).get('id'), title: title.textContent };`),
  30_000);
}

// ---- the detail page's player, as a viewer meets it ----------------------------------------

export const DETAIL_WRAP = '#movie-detail-player-wrap';

/**
 * What the viewer sees of the subtitles, as a page script: the element's tracks that show,
 * their cues on screen (and those cues' texts), and the text shaka-player draws itself.
 */
export const detailSubtitles = `const v = ${inspected('detail')}.media();
  const showing = Array.from(v.textTracks).filter((t) => t.mode === 'showing');
  return { showing: showing.map((t) => t.label), cues: showing.reduce((n, t) => n + (t.activeCues ? t.activeCues.length : 0), 0),
    texts: showing.flatMap((t) => Array.from(t.activeCues || []).map((c) => t.label + ': ' + c.text)),
    all: Array.from(v.textTracks).map((t) => [t.label, t.language, t.mode, t.kind].join('|')),
    drawn: [...document.querySelectorAll('${DETAIL_WRAP} .shaka-text-container')].filter((c) => c.getClientRects().length > 0).map((c) => c.textContent).join('') };`;

/** A real pointer press at the centre of the element css names (button 0 left, 2 right), brought into view first as the user would scroll to it. */
export async function pointerPress(wd, css, button = 0) {
  const element = await wd.find(css);
  await wd.run(`document.querySelector(args[0]).scrollIntoView({ block: 'nearest' }); return true;`, css);
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': element };
  const actions = [
    { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 },
    { type: 'pointerDown', button },
    { type: 'pointerUp', button },
  ];
  await wd.call('POST', wd.session('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

/** Moves the pointer over the picture (the film page's unless `wrap` names another), as a viewer does to bring up the controls. */
export async function hoverPlayer(wd, wrap = DETAIL_WRAP) {
  const r = await wd.run(`const v = document.querySelector(args[0] + ' video'); v.scrollIntoView({ block: 'nearest' });
    const r = v.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`, wrap);
  for (const [dx, dy] of [[-20, -10], [10, 5]]) {
    await wd.call('POST', wd.session('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 100, origin: 'viewport', x: Math.round(r.x + dx), y: Math.round(r.y + dy) }] }],
    });
  }
  await wd.call('DELETE', wd.session('/actions')).catch(() => {});
}

/** Whether the player's controls show (the overflow button can be seen). */
export const playerControlsShow = (wd) =>
  wd.run(`const b = document.querySelector('${DETAIL_WRAP} .shaka-overflow-menu-button'); if (!b) return false;
    const r = b.getBoundingClientRect(); let e = b; while (e && e !== document.body) { const s = getComputedStyle(e); if (s.visibility === 'hidden' || s.display === 'none' || Number(s.opacity) === 0) return false; e = e.parentElement; }
    return r.width > 0;`);

/** Opens the captions menu; the labels it lists (Off last). */
export async function captionsMenu(wd) {
  const open = () => wd.run(`const m = document.querySelector('${DETAIL_WRAP} .shaka-text-languages'); return !!m && !m.classList.contains('shaka-hidden') && m.getBoundingClientRect().height > 0;`);
  if (!(await open())) {
    // The menu's own buttons, pressed in the page: the pointer's way there (hover, fade-in)
    // is checked on its own.
    await wd.run(`document.querySelector('${DETAIL_WRAP} .shaka-overflow-menu-button').click(); return true;`);
    await wd.run(`document.querySelector('${DETAIL_WRAP} .shaka-caption-button').click(); return true;`);
  }
  return wd.run(`return Array.from(document.querySelectorAll('${DETAIL_WRAP} .shaka-text-languages button')).filter((b) => !b.classList.contains('shaka-back-to-overflow-button')).map((b) => b.textContent.trim());`);
}

/** Presses the captions menu's entry whose text holds `label`. */
export async function pickCaption(wd, label) {
  await wd.run(`const b = [...document.querySelectorAll('${DETAIL_WRAP} .shaka-text-languages button')].find((x) => x.textContent.includes(args[0]));
    b.click(); return true;`, label);
}
