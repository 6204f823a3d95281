// The update badge as a user meets it: a pointer click on "1.9.0 available" opens the settings
// page on the version row, which shows the offer (in English, French and Arabic), and the
// section rail sits under the current section link and follows a click on another one. It
// also notes when the page wakes the catalogue warming strip.
// Prints one JSON line; desktop_flows.sh judges it.
import { sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, , , initFile] = process.argv;
const wd = new WebDriver(Number(wdPort));
const out = {};

// Where the version row stands in the scroller, the current link, and the rail against it.
const settingsView = () =>
  wd.run(`
    const row = document.getElementById('update-section');
    const scroller = document.querySelector('.nk-scroll');
    const rail = document.querySelector('.settings-nav-rail');
    const current = document.querySelector('.settings-nav-link[aria-current="true"]');
    if (!row || !scroller || !rail || !current) return null;
    const r = row.getBoundingClientRect(), s = scroller.getBoundingClientRect();
    const a = rail.getBoundingClientRect(), c = current.getBoundingClientRect();
    const near = (x, y) => Math.abs(x - y) <= 1;
    return {
      path: location.pathname.replace(/\\/(index\\.html)?$/, '') + location.hash,
      rowInView: r.top >= s.top && r.bottom <= s.bottom && r.height > 0,
      offered: document.getElementById('update-offered')?.textContent.trim() ?? null,
      lang: document.documentElement.lang,
      current: current.getAttribute('href'),
      railOnCurrent: near(a.left, c.left) && near(a.top, c.top) && near(a.width, c.width) && near(a.height, c.height),
      railShown: getComputedStyle(rail).opacity === '1',
      currentOwnBackground: getComputedStyle(current).backgroundColor,
    };`);

try {
  await wd.start(binary, ['--nk-test-init', initFile]);
  await wd.navigate('app://localhost/');
  await wd.until('the splash to go', () =>
    wd.run(`const s = document.getElementById('nk-app-splash'); return !s || s.hidden || getComputedStyle(s).display === 'none' || document.documentElement.hasAttribute('data-splash-done');`),
  );
  // The warming strip's island wakes when the page is idle; its watch has listened since load.
  out.warmingHydration = await wd.run(
    `return document.querySelector('astro-island[component-url*="CatalogWarmingIndicator"]')?.getAttribute('client') ?? null;`,
  );
  out.badge = await wd.until('the badge', () => wd.run(`return document.querySelector('#app-version a')?.textContent ?? null;`), 30_000);
  await wd.clickWhenReady('#app-version a');
  await wd.until('the settings page', async () => {
    const v = await settingsView();
    return v && v.offered ? v : null;
  });
  // The jump scrolls smoothly, and on a slow machine after the page has settled: the row may
  // take a while to come into view.
  out.landed = await wd.until('the version row in view', async () => {
    const v = await settingsView();
    return v && v.rowInView ? v : null;
  }, 10_000).catch(() => settingsView());
  await sleep(800); // any rail move is over

  await wd.clickWhenReady('.settings-nav-link[href="#settings-account"]');
  await sleep(1_200); // a smooth scroll, then the 460 ms move of the rail
  out.afterClick = await settingsView();

  // The language picker of the same page: the row says it again in the new language.
  out.languages = {};
  for (const lang of ['fr', 'ar']) {
    await wd.run(
      `const s = document.getElementById('settings-language'); s.value = args[0]; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`,
      lang,
    );
    out.languages[lang] = await wd.until(`the version row in ${lang}`, async () => {
      const v = await settingsView();
      return v && v.offered && v.lang === lang && v.offered !== out.landed.offered ? v : null;
    });
  }
  await wd.run(`const s = document.getElementById('settings-language'); s.value = 'en'; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.page = await wd.run(`return { url: location.href, badge: document.getElementById('app-version')?.outerHTML };`).catch((x) => String(x));
} finally {
  await sleep(300);
  await wd.stop();
}
console.log(`NK_BADGE ${JSON.stringify(out)}`);
