// Zapping between live channels as a viewer does, in the real program: a channel pressed on a
// freshly opened live TV screen, the next one, and back to the first, each by a real pointer
// press on its row; first with the playlist set to MPEG-TS output, the channels joined where
// their clock is, between keyframes, as a broadcast is; then again with HLS output, the
// provider's own sliding live playlists played by shaka-player. For each tune: the time
// from the press to moving picture (the element with a frame, its clock past where it began,
// playing), or what the element held when none came. Prints one JSON line; livetv_zap.sh
// judges it.
//   node livetv-zap-driver.mjs WD_PORT PROGRAM FAKES_JSON DIR (run_webdriver of lib.sh)
import fs from 'node:fs';
import path from 'node:path';
import { inspected, playLiveAs, playLiveAsTs, pointerPress, signInWithCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, dir] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const streams = JSON.parse(fs.readFileSync(path.join(dir, 'streams.json'), 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
const joined = `http://127.0.0.1:${streams.port}/live/aac.ts`;
const A = await control('live', { index: 2, url: joined });
const B = await control('live', { index: 3, url: joined });
const C = await control('live', { index: 4 });
const D = await control('live', { index: 5 });
// Past this the live screen's own start time-out would be what brought the picture.
const PICTURE_MS = 8000;

// The playing element of the screen and the tune it belongs to.
const MEDIA = `
  const live = ${inspected('livetv')};
  const tune = live && live.tune();
  const v = document.querySelector('#player-wrap video');
  const ranges = (r) => Array.from({ length: r.length }, (_, i) => [r.start(i), r.end(i)]);
  return {
    id: tune ? tune.channel : null,
    seq: tune ? tune.seq : null,
    ready: v ? v.readyState : null,
    t: v ? v.currentTime : null,
    paused: v ? v.paused : null,
    seeking: v ? v.seeking : null,
    buffered: v ? ranges(v.buffered) : [],
  };`;

const TUNED_SRC = `const tune = ${inspected('livetv')}.tune(); return tune && tune.src;`;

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
const out = { tunes: [], hls: [] };

async function zapAround(list, first, second) {
  await wd.navigate('app://localhost/livetv');
  await wd.until('the channel list', () => wd.run(`return document.querySelectorAll('#viewport .nk-channel-row[data-id]').length > 5;`), 60_000);
  let seq = null;
  for (const [what, channel] of [['start on A', first], ['zap to B', second], ['back to A', first]]) {
    const r = await tune(what, channel, seq);
    list.push(r);
    seq = r.seq;
    // A moment of play before the next press, as a viewer watches a little.
    await sleep(1500);
  }
}

try {
  await wd.start(binary, ['--nk-test-init', path.join(path.dirname(new URL(import.meta.url).pathname), 'livetv-init.js')]);
  await signInWithCode(wd, fakes.code);
  await playLiveAsTs(wd);
  await zapAround(out.tunes, A, B);
  out.src = await wd.run(TUNED_SRC);
  await playLiveAs(wd, 'm3u8');
  await zapAround(out.hls, C, D);
  out.hlsSrc = await wd.run(TUNED_SRC);
} catch (e) {
  out.error = String(e.message || e);
} finally {
  await wd.stop();
}
console.log(`NK_LIVETV_ZAP ${JSON.stringify(out)}`);
