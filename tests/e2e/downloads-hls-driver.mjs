// An HLS title whose initialisation section changes half-way, saved on the downloads page
// and played there as a viewer plays it, in the real program: the saved copy is ready, Play
// is pressed with the pointer, and the picture goes on across the change (its size changes
// from the first section's to the second's) while the origin hears nothing more. Prints one
// JSON line after NK_DL_HLS; downloads_hls.sh judges it.
//
//   node downloads-hls-driver.mjs PORT PROGRAM FAKES_JSON DIR
import { WebDriver } from './webdriver.mjs';

const [port, binary, , dir] = process.argv.slice(2);
const wd = new WebDriver(port);
const out = {};

async function pointerClick(css) {
  const at = await wd.until(`${css} uncovered`, () =>
    wd.run(`const e = document.querySelector(args[0]);
      if (!e || !e.getClientRects().length) return null;
      e.scrollIntoView({ block: 'center', behavior: 'instant' });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const b = e.getBoundingClientRect();
      const x = b.x + b.width / 2, y = b.y + b.height / 2;
      const top = document.elementFromPoint(x, y);
      return top && (top === e || e.contains(top)) ? { x: Math.round(x), y: Math.round(y) } : null;`, css), 30_000);
  await wd.pressAt(at.x, at.y);
}

const ITEM = '[data-download-id="two-sizes"]';

try {
  await wd.start(binary, ['--nk-test-init', `${dir}/init.js`]);
  await wd.navigate('app://localhost/downloads');
  await wd.until('the downloads page', () => wd.run(`return !!document.querySelector('[data-island="DownloadsView"]') && !!window.__nkE2e.startDownload;`), 60_000);
  await wd.splashGone();

  // Started from the page's own store, as a title's page starts it.
  await wd.run(`await window.__nkE2e.startDownload({ id: 'two-sizes', kind: 'movie', title: 'Two sizes', poster: null,
      url: 'http://127.0.0.1:' + window.__nkE2e.port + '/t/index.m3u8', extension: 'mp4' }); return true;`);
  out.saved = await wd.until('the title saved', () =>
    wd.run(`const li = document.querySelector(args[0]); return li && li.dataset.state === 'done' ? li.dataset.section || li.closest('[data-section]')?.dataset.section || 'done' : null;`, ITEM), 120_000)
    .catch((e) => ({ error: e.message }));

  // From here on the origin must hear nothing.
  out.playFrom = Date.now();
  await pointerClick(`${ITEM} [data-action="play"]`);
  // Each picture size the viewer is shown, in order, with the media clock when it came. The
  // player may put a video element of its own in place of the page's: the one shown is looked
  // up at every look.
  await wd.run(`window.__nkSizes = [];
    const look = () => {
      const v = [...document.querySelectorAll('[data-role="player"] video')].find((e) => e.currentSrc);
      if (!v || !v.videoWidth) return;
      v.muted = true;
      const size = v.videoWidth + 'x' + v.videoHeight;
      const last = window.__nkSizes[window.__nkSizes.length - 1];
      if (!last || last.size !== size) window.__nkSizes.push({ size, at: Math.round(v.currentTime * 100) / 100 });
    };
    window.__nkLook = setInterval(look, 40);
    return true;`);
  const played = await wd.until('the picture past the change', () =>
    wd.run(`const v = [...document.querySelectorAll('[data-role="player"] video')].find((e) => e.currentSrc);
      return v && (v.currentTime > 3.2 || v.ended || v.error) ? true : null;`), 60_000).catch((e) => e.message);
  out.played = await wd.run(`const v = [...document.querySelectorAll('[data-role="player"] video')].find((e) => e.currentSrc);
    clearInterval(window.__nkLook);
    return { waited: args[0], t: v ? Math.round(v.currentTime * 100) / 100 : null, ended: v ? v.ended : null,
      error: v && v.error ? v.error.code : null, src: v ? v.currentSrc : null, sizes: window.__nkSizes };`, played);
  out.heardUntil = Date.now();
} catch (e) {
  out.error = String(e && e.message || e);
} finally {
  await wd.stop();
}
console.log(`NK_DL_HLS ${JSON.stringify(out)}`);
