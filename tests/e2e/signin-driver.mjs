// The sign-in as a user makes it, in the real program: the access code typed on /login,
// the home page signed in with the live catalogue from the operator's server; then, with
// that server down and two mirrors on the account, the catalogue from a mirror. Prints one
// JSON line of what it saw; signin.sh judges it.
import { signInWithCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile] = process.argv;
const fakes = JSON.parse((await import('node:fs')).readFileSync(fakesFile, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());

// What the page keeps: the selected entry, the rows in the catalogue cache, the storage.
const SNAPSHOT = `
  const state = JSON.parse(localStorage.getItem('nk_playlists') || 'null');
  const id = state && state.selectedId;
  const rows = async (kind) => {
    const names = indexedDB.databases ? (await indexedDB.databases()).map((d) => d.name) : ['nk_cache'];
    if (!id || !names.includes('nk_cache')) return 0;
    return await new Promise((resolve) => {
      const open = indexedDB.open('nk_cache');
      open.onerror = () => resolve(-1);
      open.onsuccess = () => {
        const db = open.result;
        try {
          const get = db.transaction('entries').objectStore('entries').get('nk_cache:' + id + ':' + kind);
          get.onsuccess = () => { db.close(); resolve(Array.isArray(get.result && get.result.data) ? get.result.data.length : 0); };
          get.onerror = () => { db.close(); resolve(-2); };
        } catch (e) { db.close(); resolve(-3); }
      };
    });
  };
  return {
    path: location.pathname,
    id,
    entry: state && state.entries.find((e) => e._id === id),
    live: await rows('live'),
    vod: await rows('vod'),
    series: await rows('series'),
    firstRun: document.documentElement.getAttribute('data-first-run'),
    toasts: Array.from(document.querySelectorAll('.nk-toast__title'), (e) => e.textContent),
    storage: JSON.stringify(Object.assign({}, localStorage)) + ' ' + JSON.stringify(Object.assign({}, sessionStorage)) + ' ' + document.cookie,
  };`;

const wd = new WebDriver(Number(wdPort));
const out = {};
try {
  await wd.start(binary);
  out.landed = await signInWithCode(wd, fakes.code);
  out.signedIn = await wd.until('the live catalogue in the cache', async () => {
    const s = await wd.run(SNAPSHOT);
    return s.live >= fakes.counts.live ? s : null;
  });
  out.statsAfterSignIn = await control('stats');

  // The operator's server goes down; the account gets two mirrors, as a settings editor
  // would store them (entry in local storage, passwords in the credential store), and the
  // cache is emptied on a page that does not hold it open.
  await control('fault', { server: 0, mode: 'reset' });
  await wd.navigate('app://localhost/login');
  await wd.find('#code');
  out.injected = await wd.run(
    `const [mirrors, account] = args;
     const state = JSON.parse(localStorage.getItem('nk_playlists'));
     const entry = state.entries.find((e) => e._id === state.selectedId);
     entry.mirrors = mirrors.map((serverUrl) => ({ serverUrl, username: account.username }));
     localStorage.setItem('nk_playlists', JSON.stringify(state));
     const key = 'nk_playlist:' + entry._id;
     const record = JSON.parse(await window.__NK_BRIDGE__.invoke('credential_read', { key }));
     record.mirrors = mirrors.map((serverUrl) => ({ serverUrl, username: account.username, password: account.password }));
     await window.__NK_BRIDGE__.invoke('credential_write', { key, secret: JSON.stringify(record) });
     await new Promise((resolve, reject) => {
       const del = indexedDB.deleteDatabase('nk_cache');
       del.onsuccess = resolve;
       del.onerror = () => reject(del.error);
       del.onblocked = () => reject(new Error('blocked'));
     });
     return true;`,
    fakes.mirrors,
    fakes.mirrorAccount,
  );
  await wd.navigate('app://localhost/');
  const toasts = new Set();
  // The whole catalogue, not only the live list: the restart below finds it with every
  // server down, so the films and series must be in the cache before the program quits.
  out.failedOver = await wd.until('the catalogue from a mirror', async () => {
    const s = await wd.run(SNAPSHOT);
    for (const t of s.toasts) toasts.add(t);
    return s.live >= fakes.counts.live && s.vod >= fakes.counts.vod && s.series >= fakes.counts.series ? s : null;
  });
  out.toasts = [...toasts];
  out.statsAfterFailover = await control('stats');
  // Local storage reaches the disk on its own schedule: give it a moment before quitting.
  await sleep(1500);
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String(e && e.stack || e);
  // What the page showed when it went wrong.
  out.page = await wd
    .run(`return { url: location.href, status: document.getElementById('status') && document.getElementById('status').textContent, title: document.title };`)
    .catch((x) => String(x));
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_SIGNIN ${JSON.stringify(out)}`);
