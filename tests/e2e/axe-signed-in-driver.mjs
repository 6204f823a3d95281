// axe-core on the screens behind the sign-in, filled with the fake operator's data: live TV
// with its channels and with one playing, the guide grid, a film's page (and its film
// playing), a series' page, the downloads page with a
// finished download, and the settings of a signed-in account, in English and in Arabic.
// Every critical or serious finding is reported by rule and node, less the accepted ones the
// shell script names. Prints one JSON line; axe_signed_in.sh judges it.
import fs from 'node:fs';
import { driverArgs, hoverPlayer, inspected, signInWithCode, sleep } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const AXE = fs.readFileSync(process.env.NK_AXE_SOURCE, 'utf8');
const FILM = '5001';
const PLAYED = '5002';
const SERIES = '9001';
const out = { pages: [] };

const TITLED = `const t = document.getElementById('movie-detail-title'); return !!t && t.textContent.trim() !== '-' && t.textContent.trim() !== '';`;
const CHANNELS = `document.querySelectorAll('#viewport .nk-channel-row[data-id]').length > 3`;
const PLAYS = (video) => `const v = ${video}; return !!v && v.currentTime > 0.5 && !v.paused;`;

// Each route with what shows that its data is there, and what the viewer does first.
const ROUTES = [
  ['/livetv', `return ${CHANNELS};`],
  // A link to a channel tunes it: the list with the player and its controls over it.
  ['/livetv?channel=1001', `if (!(${CHANNELS})) return false; ${PLAYS(`document.querySelector('#player-wrap video')`)}`],
  ['/epg', `return document.querySelectorAll('#epg-body .epg-cell').length > 3;`],
  [`/movies/detail?id=${FILM}`, TITLED],
  // Another film (not the downloaded one) played on its page, its controls brought up.
  [`/movies/detail?id=${PLAYED}`, PLAYS(`${inspected('detail')} && ${inspected('detail')}.media()`), '#movie-detail-play'],
  [`/series/detail?id=${SERIES}`, `return document.querySelectorAll('#series-episode-list [data-episode]').length > 0;`],
  ['/downloads', `return !!document.querySelector('[data-download-id][data-state="done"]');`],
  ['/settings', `return document.querySelectorAll('.settings-stack input, .settings-stack button').length > 5;`],
];

// A page is judged once its islands have hydrated, in its language, and its data has come.
async function settled(route, probe, lang) {
  const body = `if (document.querySelector('astro-island[ssr]') || document.documentElement.lang !== args[0]) return false;
    return (() => { ${probe} })();`;
  const ok = await wd.until(`${route} with its data`, () => wd.run(body, lang), 45_000).then(() => true, () => false);
  // What the page draws after its data (images, late rows) settles a moment later.
  await sleep(800);
  return ok;
}

const AXE_RUN = `if (!window.axe) { ${AXE}\n }
  const result = await window.axe.run(document, { resultTypes: ['violations'] });
  const found = [];
  for (const v of result.violations) {
    if (v.impact !== 'critical' && v.impact !== 'serious') continue;
    for (const node of v.nodes) {
      const data = v.id === 'color-contrast' ? (node.any[0] || {}).data || {} : null;
      found.push({ rule: v.id, impact: v.impact, node: node.target.join(' '), html: node.html.slice(0, 160),
        colours: data ? [data.fgColor, data.bgColor, data.contrastRatio] : null, summary: (node.failureSummary || '').slice(0, 200) });
    }
  }
  return found;`;

async function download() {
  await wd.navigate(`app://localhost/movies/detail?id=${FILM}`);
  await wd.until('the download button', () => wd.run(`const b = document.getElementById('movie-detail-download'); return !!b && !b.hidden;`), 30_000);
  await wd.clickWhenReady('#movie-detail-download');
  await wd.until('the download to finish', () =>
    wd.run(`return Object.keys(localStorage).some((k) => k.includes('nk_downloads') && (localStorage.getItem(k) || '').includes('"done"'));`),
  90_000);
}

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);
  await download();
  for (const lang of ['en', 'ar']) {
    await wd.run(`localStorage.setItem('nk_locale', args[0]); return true;`, lang);
    for (const [route, probe, press] of ROUTES) {
      await wd.navigate(`app://localhost${route}`);
      if (press) {
        await settled(route, TITLED, lang);
        await wd.clickWhenReady(press, 30_000);
      }
      const filled = await settled(route, probe, lang);
      // The pointer over the picture brings the player's controls up for the check.
      const wrap = route.includes('channel=') ? '#player-wrap' : press ? '#movie-detail-player-wrap' : null;
      const hovered = wrap ? await hoverPlayer(wd, wrap).then(() => null, async (e) => ({ error: String(e.message), at: await wd.run(`const r = document.querySelector(args[0] + ' video')?.getBoundingClientRect(); return r ? [r.x, r.y, r.width, r.height, innerWidth, innerHeight] : null;`, wrap) })) : null;
      const found = await wd.run(AXE_RUN);
      out.pages.push({ lang, route: press ? `${route} after ${press}` : route, filled, hovered, dir: await wd.run(`return document.documentElement.dir;`), found: Array.isArray(found) ? found : [], error: found?.error ?? null });
    }
  }
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(`return { path: location.pathname + location.search };`).catch(() => null);
} finally {
  await wd.stop();
}
console.log(`NK_AXE_SIGNED_IN ${JSON.stringify(out)}`);
