// The catalogue warm-up as a subscriber sees it, in the real program. Phase "signin": the
// access code typed on /login, then on the home page the warming strip while the backend job
// fetches the three catalogues, the strip gone, and a channel the operator renames relabelled
// by the next sync. Prints one JSON line; catalog_warmup.sh judges it.
import { readFileSync } from 'node:fs';
import { sleep, WebDriver } from './webdriver.mjs';

const [, , phase, wdPort, binary, fakesFile, initFile, commonFile] = process.argv;
const fakes = JSON.parse(readFileSync(fakesFile, 'utf8'));
const common = readFileSync(commonFile, 'utf8');
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const RENAMED = 'Renamed <i>by</i> the operator';
const FIRST_LIVE = 1001;

const wd = new WebDriver(Number(wdPort));
const page = (body, ...args) => wd.run(`${common}\n${body}`, ...args);
const splashGone = () =>
  wd.until('the splash to go', () =>
    wd.run(`const s = document.getElementById('nk-app-splash'); return !s || s.hidden || getComputedStyle(s).display === 'none' || document.documentElement.hasAttribute('data-splash-done');`),
  );
const out = { phase };
try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  if (phase === 'signin') {
    await wd.navigate('app://localhost/login');
    const field = await wd.find('#code');
    await splashGone();
    await wd.type(field, fakes.code);
    await wd.clickWhenReady('#submitBtn');
    await wd.until('the home page', async () => ['/', '/index.html'].includes(new URL(await wd.url()).pathname));
    out.warmed = await wd.until(
      'the warm-up to finish',
      () => page(`const rec = window.__nkWarmRec; const w = rec && rec.events.find((e) => e.type === 'nk:catalog-warmed');
        return w ? { rec, counts: await nkCounts(nkSelected()) } : null;`),
      120_000,
    );
    out.stripGone = await wd.until('the strip to go', () => page(`return !document.querySelector('.warming-strip') || null;`), 10_000);
    out.statsAfterWarm = await control('stats');

    // The operator renames a channel; the next warm-up of the page syncs it in.
    out.renamed = await control('rename', { id: FIRST_LIVE, name: RENAMED });
    await sleep(2_000);
    await page(`document.dispatchEvent(new Event('nk:active-changed')); return true;`);
    out.relabelled = await wd.until(
      'the renamed channel',
      () => page(`const name = await nkLiveName(nkSelected(), args[0]); return name === args[1] ? name : null;`, FIRST_LIVE, RENAMED),
      30_000,
    ).catch(async (e) => ({ error: String(e), name: await page(`return await nkLiveName(nkSelected(), ${FIRST_LIVE});`) }));
    out.statsAfterRename = await control('stats');
  }
  await sleep(1_500);
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.page = await wd.run(`return { url: location.href, title: document.title, rec: window.__nkWarmRec };`).catch((x) => String(x));
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_WARM ${JSON.stringify(out)}`);
