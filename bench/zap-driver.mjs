// Zapping as a viewer does it, in the real program: the live TV screen opened afresh and a
// channel clicked (a start), then the next channels clicked in turn (zaps), for MPEG-TS and
// for HLS channels. Each time is from the pointer's press to moving picture, with the
// moments between (zap-init.js notes the page's; the stream server logs its requests).
// Prints one JSON line; zap_bench.sh turns it into figures.
//   node zap-driver.mjs WD_PORT PROGRAM FAKES_JSON DIR INIT STREAMS_PORT ROUNDS (run_webdriver of lib.sh)
import fs from 'node:fs';
import { inspected, playLiveAs, signInWithCode, sleep, WebDriver } from '../tests/e2e/webdriver.mjs';

const [, , wdPort, binary, fakesFile, , initFile, streamsPort, roundsArg] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const rounds = Number(roundsArg) || 3;
const streams = `http://127.0.0.1:${streamsPort}`;
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
const streamLog = () => fetch(`${streams}/_log`).then((r) => r.json());

const KINDS = {
  ts: [0, 1].map((i) => ({ index: i, url: `${streams}/ts/ch${i}.ts`, name: `ch${i}` })),
  hls: [2, 3].map((i) => ({ index: i, url: `${streams}/hls/ch${i}/live.m3u8`, name: `ch${i}` })),
};
for (const list of Object.values(KINDS)) for (const c of list) c.id = (await control('live', { index: c.index, url: c.url })).id;

const wd = new WebDriver(Number(wdPort));
const out = { ts: [], hls: [] };
const note = (what) => console.error(`[zap-bench] ${new Date().toISOString()} ${what}`);

let current = null;
async function tune(channel, kind, what) {
  current = `${kind} ${what} on ${channel.name}`;
  const row = await wd.find(`#viewport .nk-channel-row[data-id="${channel.id}"]`);
  await wd.click(row);
  const seen = await wd.until(`moving picture on ${channel.name}`, async () => {
    const z = await wd.run('return window.__nkZap;');
    return z && z.moving ? z : null;
  }, 30_000).catch(() => null);
  const log = await streamLog();
  const mine = seen ? log.filter((l) => l.at >= seen.input && l.path.includes(`/${channel.name}`)) : [];
  const at = (name) => seen?.media.find(([n]) => n === name)?.[1] ?? null;
  const m = {
    what, channel: channel.name,
    ms: seen ? seen.moving - seen.input : null,
    // The element is reset once the page has the address (its token, any redirect it
    // resolves itself) and a player to play it in: where the engine's set-up begins.
    began: seen?.trail.find(([n]) => n === 'emptied')?.[1] ?? null,
    request: mine.length ? mine[0].at - seen.input : null,
    metadata: seen && at('loadedmetadata') ? at('loadedmetadata') - seen.input : null,
  };
  if (!seen) {
    m.state = await wd.run(`const v = document.querySelector('#player-wrap video');
      const tune = ${inspected('livetv')}?.tune();
      return { src: tune && tune.src, zap: window.__nkZap, v: v && { src: v.currentSrc, ready: v.readyState, t: v.currentTime, paused: v.paused, seeking: v.seeking, buffered: Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]), error: v.error && v.error.code } };`);
    m.state.requests = log.slice(-4);
  }
  out[kind].push(m);
  // The element's steps with their moments, for reading where a slow one lost its time.
  if (process.env.NK_ZAP_TRAIL) note(`trail ${JSON.stringify(seen && seen.trail)}`);
  note(`${kind} ${what} ${channel.name}: ${m.ms === null ? 'no picture' : Math.round(m.ms) + ' ms'}`);
  // A moment of healthy play before the next press, as a viewer watches a little.
  await sleep(1500);
}

try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  await signInWithCode(wd, fakes.code);
  for (let round = 0; round < rounds; round++) {
    for (const kind of Object.keys(KINDS).filter((k) => !process.env.NK_ZAP_KINDS || process.env.NK_ZAP_KINDS.split(',').includes(k))) {
      const [a, b] = KINDS[kind];
      // The playlist's live container decides the address the page asks for, as an
      // account set to MPEG-TS output would. Set as the tests set it: a write behind the
      // open page's back would be undone by the page's own next write.
      await playLiveAs(wd, kind === 'ts' ? 'ts' : 'm3u8');
      await wd.navigate('app://localhost/livetv');
      await wd.until('the channel list', () => wd.run(`return document.querySelectorAll('#viewport .nk-channel-row[data-id]').length > 3;`), 60_000);
      await tune(a, kind, 'start');
      await tune(b, kind, 'zap');
      await tune(a, kind, 'zap');
    }
  }
} catch (e) {
  // WebKit's media stack deadlocks the page now and then; the window then ends the page and
  // the driver's session goes with it. That is a finding of the run, not a fault of it.
  if (/page crash or hang/.test(String(e))) out.hung = current;
  else out.error = String(e.message || e);
} finally {
  await wd.stop();
}
console.log(`NK_ZAP_BENCH ${JSON.stringify(out)}`);
