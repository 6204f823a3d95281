// The live TV search at a large catalogue, as a user types it in the real program: signed in
// by the access code, the live TV screen until it lists every channel, then words and a
// channel number typed into the search box one key at a time, each key waited for until the
// list was drawn (livetv-search-init.js times it), the box cleared by its button between
// words. Prints one JSON line; livetv_search_bench.sh turns it into figures.
//   node livetv-search-driver.mjs WD_PORT PROGRAM FAKES_JSON DIR INIT ROUNDS (run_webdriver of lib.sh)
import { readFileSync } from 'node:fs';
import { homeAfterSignIn, inspected, sleep, WebDriver } from '../tests/e2e/webdriver.mjs';

const [, , wdPort, binary, fakesFile, , initFile, rounds] = process.argv;
const fakes = JSON.parse(readFileSync(fakesFile, 'utf8'));
const wd = new WebDriver(Number(wdPort));
// A word, a channel number, and two words, as bench/livetv_engine_bench.mjs types them.
const TYPING = ['sport', '1234', 'news 1'];
const KEYS = 'return window.__nkSearchKeys ? window.__nkSearchKeys.length : -1;';

const out = { keys: [] };
try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  await wd.signIn(fakes.code);
  await homeAfterSignIn(wd);
  await wd.navigate('app://localhost/livetv');
  out.all = await wd.until('every channel listed', async () => {
    const s = await wd.run(`const live = ${inspected('livetv')}; return { all: live ? live.channelCount() : 0, rows: document.querySelectorAll('.nk-channel-row[data-id]').length };`);
    return s && s.rows > 0 && s.all >= fakes.counts.live ? s.all : null;
  }, 600_000);
  // The list settles (its warm-up, the guide's first answers) before the first key.
  await sleep(3_000);
  // The reference, measured in this run: the display's frame as the page's animation
  // callbacks see it, the median gap between 120 of them.
  out.frameMs = await wd.run(`
    const gaps = [];
    let last = 0;
    await new Promise((done) => {
      const tick = (t) => {
        if (last) gaps.push(t - last);
        last = t;
        if (gaps.length < 120) requestAnimationFrame(tick);
        else done();
      };
      requestAnimationFrame(tick);
    });
    gaps.sort((a, b) => a - b);
    return gaps[gaps.length >> 1];`);
  const field = await wd.find('#search');
  for (let r = 0; r < Number(rounds); r++) {
    for (const word of TYPING) {
      // The button refilters at once: its own record comes first.
      const before = await wd.run(KEYS);
      await wd.clickWhenReady('#clear-search');
      let seen = await wd.until('the cleared list drawn', async () => {
        const n = await wd.run(KEYS);
        return n > before ? n : null;
      });
      for (let k = 1; k <= word.length; k++) {
        await wd.type(field, word[k - 1]);
        const typed = word.slice(0, k);
        const rec = await wd.until(`the list for ${JSON.stringify(typed)}`, async () => {
          const got = await wd.run('const k = window.__nkSearchKeys; return k.length > args[0] ? k[k.length - 1] : null;', seen);
          return got && got.query === typed ? got : null;
        }, 30_000);
        seen = await wd.run(KEYS);
        out.keys.push({ ...rec, first: k === 1, round: r });
      }
    }
  }
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String((e && e.stack) || e);
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_LIVETV_SEARCH_BENCH ${JSON.stringify(out)}`);
