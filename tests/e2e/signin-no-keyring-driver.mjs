// The sign-in road on a desktop without any Secret Service, in the real program: the code
// signs in for this run and the page says so, the channel list shows and a channel plays;
// a restart asks for the code again; with the file switch on, a second restart is still
// signed in. Prints one JSON line of what it saw; signin_no_keyring.sh judges it.
import fs from 'node:fs';
import { clockPast, homeAfterSignIn, inspected, playLiveAsTs, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, dir] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const streams = JSON.parse(fs.readFileSync(`${dir}/streams.json`, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const channel = await control('live', { index: 2, url: `http://127.0.0.1:${streams.port}/live/ac3.ts` });

const PAGE = `
  const status = document.getElementById('status');
  return {
    path: location.pathname,
    status: status && !status.hidden ? status.textContent : null,
    continueShown: !!document.getElementById('continueBtn'),
    submitHidden: !!document.getElementById('submitBtn')?.hidden,
  };`;
const LIVE = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  const v = document.querySelector('#player-wrap video');
  return {
    rows: document.querySelectorAll('#viewport .nk-channel-row[data-id]').length,
    ctx: tune ? { id: tune.channel, started: tune.started } : null,
    t: v ? v.currentTime : null,
  };`;

const wd = new WebDriver(Number(wdPort));
const out = {};
// Waits on /login for the status whose text includes `words`.
const statusWith = (what, words) =>
  wd.until(what, async () => {
    const p = await wd.run(PAGE);
    return p.status && p.status.includes(words) ? p : null;
  }, 60_000);
try {
  // 1. First run: signed in for this run only, and told so.
  await wd.start(binary);
  await wd.signIn(fakes.code);
  out.signedIn = await statusWith('the notice of a sign-in kept for this run', "can't remember the sign-in");
  await wd.clickWhenReady('#continueBtn');
  out.home = await wd.until('the home page', async () => {
    const p = new URL(await wd.url()).pathname;
    return p === '/' || p === '/index.html' ? p : null;
  });
  await sleep(1500); // the profile sync may reload the home page once after a sign-in
  await playLiveAsTs(wd);
  await wd.navigate(`app://localhost/livetv?channel=${channel.id}`);
  const first = await wd.until('the channel to play', async () => {
    const s = await wd.run(LIVE);
    return s.rows > 0 && s.ctx && s.ctx.id === channel.id && s.ctx.started ? s : null;
  }, 60_000);
  const later = await clockPast(() => wd.run(LIVE), first);
  out.played = { rows: first.rows, advanced: later.t > first.t };
  await wd.stop();

  // 2. A restart: the code is asked for again, with the reason.
  await wd.start(binary);
  await wd.navigate('app://localhost/');
  out.restarted = await statusWith('the sign-in page asking for the code again', "wasn't kept");
  await wd.signIn(fakes.code);
  await statusWith('the notice again', "can't remember the sign-in");
  // The profile move after the sign-in reloads the page it runs on: a switch pressed on a
  // settings page that reload replaces would be lost with it, as it would for the user.
  await wd.clickWhenReady('#continueBtn');
  await homeAfterSignIn(wd);
  await wd.navigate('app://localhost/settings');
  out.switchWarning = await wd.until('the file switch', () =>
    wd.run(`const w = document.getElementById('settings-keep-sign-in-warning');
      return w && document.getElementById('settings-keep-sign-in-file') ? w.textContent : null;`));
  await wd.clickWhenReady('#settings-keep-sign-in-file');
  out.switchOn = await wd.until('the switch to take', () =>
    wd.run(`return document.getElementById('settings-keep-sign-in-file')?.checked === true || null;`));
  await wd.stop();

  // 3. With the file: a restart is still signed in.
  await wd.start(binary);
  await wd.navigate('app://localhost/');
  await sleep(3000);
  out.kept = await wd.run(`return { path: location.pathname, entry: !!localStorage.getItem('nk_playlists') };`);
  // Signed in, not merely left on the page: the channel list loads with the kept code.
  await wd.navigate('app://localhost/livetv');
  out.keptChannels = await wd.until('the channel list with the kept sign-in', async () => {
    const s = await wd.run(LIVE);
    return s.rows > 0 ? s.rows : null;
  }, 60_000);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(PAGE).catch(() => null);
} finally {
  await wd.stop();
}
console.log(`NK_NOKEYRING ${JSON.stringify(out)}`);
