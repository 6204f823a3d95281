// Zapping between live MPEG-TS channels as a viewer does, in the real program: a channel
// pressed on a freshly opened live TV screen, the next one, and back to the first, each by a
// real pointer press on its row, with the playlist set to MPEG-TS output. The channels are
// joined where their clock is, between keyframes, as a broadcast is. For each tune: the time
// from the press to moving picture (the element with a frame, its clock past where it began,
// playing), or what the element held when none came. Prints one JSON line; livetv_zap.sh
// judges it.
//   node livetv-zap-driver.mjs WD_PORT PROGRAM FAKES_JSON DIR (run_webdriver of lib.sh)
import fs from 'node:fs';
import path from 'node:path';
import { playLiveAsTs, pointerPress, signInWithCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, dir] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const streams = JSON.parse(fs.readFileSync(path.join(dir, 'streams.json'), 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
const joined = `http://127.0.0.1:${streams.port}/live/aac.ts`;
const A = await control('live', { index: 2, url: joined });
const B = await control('live', { index: 3, url: joined });
// Past this the live screen's own start time-out would be what brought the picture.
const PICTURE_MS = 8000;

// The playing element of the screen and the tune it belongs to.
const MEDIA = `
  const ctx = window.__nkLiveTv && window.__nkLiveTv.playback && window.__nkLiveTv.playback.ctx;
  const v = document.querySelector('#player-wrap video');
  const ranges = (r) => Array.from({ length: r.length }, (_, i) => [r.start(i), r.end(i)]);
  return {
    id: ctx ? ctx.streamId : null,
    seq: ctx ? ctx.seq : null,
    ready: v ? v.readyState : null,
    t: v ? v.currentTime : null,
    paused: v ? v.paused : null,
    buffered: v ? ranges(v.buffered) : [],
  };`;

async function tune(what, channel, previousSeq) {
  const pressed = Date.now();
  await pointerPress(wd, `#viewport .nk-channel-row[data-id="${channel.id}"]`);
  let first = null;
  let last = null;
  while (Date.now() - pressed < PICTURE_MS) {
    last = await wd.run(MEDIA);
    const mine = last.id === channel.id && last.seq !== previousSeq;
    if (mine && last.ready >= 2 && !last.paused) {
      if (first === null) first = last;
      else if (last.t > first.t) return { what, ms: Date.now() - pressed, seq: last.seq };
    }
    await sleep(100);
  }
  return { what, ms: null, seq: last?.seq ?? null, held: last };
}

const wd = new WebDriver(Number(wdPort));
const out = { tunes: [] };
try {
  await wd.start(binary, ['--nk-test-init', path.join(path.dirname(new URL(import.meta.url).pathname), 'livetv-init.js')]);
  await signInWithCode(wd, fakes.code);
  await playLiveAsTs(wd);
  await wd.navigate('app://localhost/livetv');
  await wd.until('the channel list', () => wd.run(`return document.querySelectorAll('#viewport .nk-channel-row[data-id]').length > 3;`), 60_000);
  let seq = null;
  for (const [what, channel] of [['start on A', A], ['zap to B', B], ['back to A', A]]) {
    const r = await tune(what, channel, seq);
    out.tunes.push(r);
    seq = r.seq;
    // A moment of play before the next press, as a viewer watches a little.
    await sleep(1500);
  }
  out.src = await wd.run(`const ctx = window.__nkLiveTv.playback.ctx; return ctx && ctx.src;`);
} catch (e) {
  out.error = String(e.message || e);
} finally {
  await wd.stop();
}
console.log(`NK_LIVETV_ZAP ${JSON.stringify(out)}`);
