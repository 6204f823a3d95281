// A first sign-in to a large catalogue as a user makes it, in the real program: the access
// code typed on /login, then the live TV screen until it lists every channel; then a large
// M3U playlist selected and the live TV screen until it lists it, with the longest stretch
// the page's main thread gave no timer a turn (signin-gaps-init.js notes them). Prints one
// JSON line; signin_bench.sh turns it into figures.
//   node signin-driver.mjs WD_PORT PROGRAM FAKES_JSON DIR INIT M3U_URL M3U_ENTRIES (run_webdriver of lib.sh)
import { readFileSync } from 'node:fs';
import { inspected, sleep, WebDriver } from '../tests/e2e/webdriver.mjs';

const [, , wdPort, binary, fakesFile, , initFile, m3uUrl, m3uEntries] = process.argv;
const fakes = JSON.parse(readFileSync(fakesFile, 'utf8'));
const control = (what) => fetch(`${fakes.control}/${what}`).then((r) => r.json());
const hits = async () => (await control('stats')).servers[0].hits;

const wd = new WebDriver(Number(wdPort));
const LISTED = `
  const live = ${inspected('livetv')};
  const rows = document.querySelectorAll('#viewport .nk-channel-row[data-id]').length;
  return { rows, all: live ? live.channelCount() : 0, gaps: window.__nkGaps || null, marks: window.__nkMarks || [], start: Date.now() - performance.now(), path: location.pathname };`;

// Polls often: the figure is the moment the list is there, not the poll's period.
async function until(what, probe, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}
const listed = (count, ms) =>
  until(`${count} channels listed`, async () => {
    const s = await wd.run(LISTED);
    return s && s.path === '/livetv' && s.rows > 0 && s.all >= count ? s : null;
  }, ms);

const out = {};
const note = (what) => console.error(`[signin-bench] ${new Date().toISOString()} ${what}`);
try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  await wd.navigate('app://localhost/login');
  const field = await wd.find('#code');
  await until('the splash to go', () =>
    wd.run(`const s = document.getElementById('nk-app-splash'); return !s || s.hidden || getComputedStyle(s).display === 'none' || document.documentElement.hasAttribute('data-splash-done');`),
  10_000);
  await wd.type(field, fakes.code);
  const t0 = Date.now();
  await wd.clickWhenReady('#submitBtn');
  await until('the home page', async () => ['/', '/index.html'].includes(new URL(await wd.url()).pathname), 60_000);
  out.home = Date.now() - t0;
  note(`home page after ${out.home} ms`);
  // The first sign-in moves the profiles to the operator and reloads the page it is on; the
  // user goes to live TV once the home page has settled.
  await until('the move to the operator\'s profiles', () =>
    wd.run(`const nav = performance.getEntriesByType('navigation')[0];
      return (localStorage.getItem('nk_profiles_mode') === 'remote' && nav && nav.type === 'reload') || !!localStorage.getItem('nk_profiles_probe_at');`),
  90_000).catch(() => {});
  out.settled = Date.now() - t0;
  await wd.navigate('app://localhost/livetv');
  out.live = await listed(fakes.counts.live, 600_000);
  out.usable = Date.now() - t0;
  out.t0 = t0;
  note(`live TV listed after ${out.usable} ms`);
  // As for the M3U below: the task that put the list up is noted by the timer's next turn.
  await sleep(500);
  out.live.gaps = (await wd.run(LISTED)).gaps;
  out.hitsAtUsable = await hits();
  // Whatever else the warm-up fetches comes within a few seconds.
  await sleep(8_000);
  out.hitsAfter = await hits();
  out.log = (await control('stats')).servers[0].log.filter((l) => l.what).map(({ what, username, password }) => ({ what, username, password }));

  if (Number(m3uEntries) > 0) {
    await wd.run(`
      const [url] = args;
      const state = JSON.parse(localStorage.getItem('nk_playlists'));
      const id = 'bench-m3u';
      state.entries = state.entries.filter((e) => e._id !== id);
      state.entries.push({ _id: id, addedAt: Date.now(), type: 'm3u', title: 'Bench M3U', url });
      state.selectedId = id;
      localStorage.setItem('nk_playlists', JSON.stringify(state));
      return true;`, m3uUrl);
    const t1 = Date.now();
    note('the M3U playlist selected');
    await wd.navigate('app://localhost/livetv');
    // A page held past the window's hang watch is ended and loaded again, and may never list
    // the playlist: that is a figure too, not a failure of the run.
    try {
      out.m3u = await listed(Number(m3uEntries), 600_000);
      out.m3uMs = Date.now() - t1;
      // The task that put the list up is noted by the timer's next turn, after the look that
      // found the list: the gaps are read again once that turn came.
      await sleep(500);
      out.m3u.gaps = (await wd.run(LISTED)).gaps;
    } catch (e) {
      out.m3uUnlisted = { after: Date.now() - t1, page: await wd.run(LISTED).catch((x) => String(x)) };
    }
  }
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.page = await wd.run(LISTED).catch((x) => String(x));
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_SIGNIN_BENCH ${JSON.stringify(out)}`);
