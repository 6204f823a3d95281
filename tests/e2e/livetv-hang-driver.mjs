// The live TV screen whose page stops answering while a channel plays through the transcoder:
// the window ends the page's process, the transcoder's ffmpeg goes with it at once, and the
// page comes back on live TV, on the same channel, saying that the player was restarted.
// Prints one JSON line of what it saw; livetv_hang.sh judges it. The driver's session ends
// with the page's process, so the page loaded again reports what it shows to the driver's own
// loopback server, from the test's init script.
import fs from 'node:fs';
import http from 'node:http';
import { inspected, playLiveAsTs, signInWithCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, streamsFile, initFile, mark] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const streams = JSON.parse(fs.readFileSync(streamsFile, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const AC3 = 5;
const channel = await control('live', { index: AC3, url: `http://127.0.0.1:${streams.port}/live/ac3.ts` });

// The ffmpeg children of this run (they inherit the mark), alive and not yet reaped.
function ffmpegs() {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'ffmpeg') continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`NK_E2E_MARK=${mark}`)) continue;
      const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '')[0];
      if (state !== 'Z') found.push(Number(pid));
    } catch {
      // Gone while being read.
    }
  }
  return found;
}

// The program of this run (it carries the mark as well).
function endProgram() {
  const exe = fs.realpathSync(binary);
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.realpathSync(`/proc/${pid}/exe`) !== exe) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`NK_E2E_MARK=${mark}`)) process.kill(Number(pid), 'SIGTERM');
    } catch {
      // Not ours, or gone.
    }
  }
}

const STATE = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  return {
    path: location.pathname,
    restart: window.__NK_PAGE_RESTART__ || null,
    ctx: tune ? { id: tune.channel, started: tune.started, proxied: tune.proxied, src: tune.src } : null,
    toasts: Array.from(window.__nkToastsSeen || []),
  };`;

// What the pages loaded again report, in order.
const reports = [];
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => (body += d)).on('end', () => {
    try {
      reports.push({ ...JSON.parse(body), at: Date.now(), ffmpeg: ffmpegs() });
    } catch {
      // Not a report.
    }
    res.writeHead(204, { 'access-control-allow-origin': '*' }).end();
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const reportingInit = `${initFile}.reporting.js`;
fs.writeFileSync(reportingInit, `${fs.readFileSync(initFile, 'utf8')}
(() => {
  const state = () => { ${STATE} };
  // The window's mark comes after the test's scripts, before the page's own.
  setInterval(() => {
    if (!window.__NK_PAGE_RESTART__) return;
    fetch('http://127.0.0.1:${server.address().port}/state', { method: 'POST', body: JSON.stringify(state()) }).catch(() => {});
  }, 300);
})();
`);
async function reported(what, probe, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const found = reports.find(probe);
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (${reports.length} reports)`);
    await sleep(100);
  }
}

const wd = new WebDriver(Number(wdPort));
const out = { channel };
try {
  await wd.start(binary, ['--nk-test-init', reportingInit]);
  await signInWithCode(wd, fakes.code);
  await playLiveAsTs(wd);
  await wd.navigate(`app://localhost/livetv?channel=${channel.id}`);
  out.before = await wd.until('the channel through the transcoder', async () => {
    const s = await wd.run(STATE);
    return s.ctx && s.ctx.id === channel.id && s.ctx.started && s.ctx.proxied ? s : null;
  }, 90_000);
  out.ffmpegBefore = ffmpegs();

  // The page's main thread blocks for good, as in a media-stack deadlock.
  await wd.run(`setTimeout(() => { for (;;) {} }, 200); return true;`);
  const hungAt = Date.now();
  // Its first report comes as the next page starts, before it has tuned anything.
  const back = await reported('the page loaded again', () => true, 90_000);
  out.firstAnswer = { ...back, afterMs: back.at - hungAt };
  out.oldFfmpegLeft = out.ffmpegBefore.filter((pid) => back.ffmpeg.includes(pid));
  out.after = await reported('the same channel playing again', (s) => s.ctx && s.ctx.id === channel.id && s.ctx.started, 90_000);
  out.noticeSeen = (await reported('the notice', (s) => s.toasts.length > 0, 20_000)).toasts;
} catch (e) {
  out.error = String(e && e.message || e);
  out.last = reports.length ? reports[reports.length - 1] : await wd.run(STATE).catch((x) => String(x));
} finally {
  await wd.stop();
  server.close();
  // The session ended with the page, so nothing closes the program: it ends here.
  endProgram();
  await sleep(500);
}
console.log('NK_LIVETV_HANG ' + JSON.stringify(out));
