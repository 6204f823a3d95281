// The interface in each language as a viewer reads it: the settings page's expiry line, a
// notification's date, an 8-second film's line of facts and where each fact sits on the
// screen, the player's speed menu and captions menu. Prints one JSON line of what it saw;
// languages.sh judges it.
import { DETAIL_MEDIA, driverArgs, signInWithCode } from './webdriver.mjs';

const { wd, binary, fakes } = await driverArgs();
const FILM = process.env.NK_LANG_FILM;
const WRAP = '#movie-detail-player-wrap';
const out = {};

async function inLanguage(lang, path, ready) {
  await wd.run(`localStorage.setItem('nk_locale', args[0]); return true;`, lang);
  await wd.navigate(`app://localhost${path}`);
  await wd.until(`${path} in ${lang}`, () => wd.run(`return document.documentElement.lang === args[0] && (${ready});`, lang), 30_000);
}

async function settings(lang, r) {
  await inLanguage(lang, '/settings', `(() => { const e = document.getElementById('settings-account-expiry'); return !!e && /[\\d\\u0660-\\u0669]/.test(e.textContent); })()`);
  Object.assign(r, await wd.run(`const text = document.getElementById('settings-account-expiry').textContent;
    // The fake operator's accounts run out 30 days from now: that day (or the next, across
    // midnight) in the page's language.
    const days = [0, 1].map((d) => new Intl.DateTimeFormat(args[0], { dateStyle: 'medium' }).format(Date.now() + (30 + d) * 86400000));
    return { lang: document.documentElement.lang, dir: document.documentElement.dir || 'ltr', expiry: text, expiryInLanguage: days.some((d) => text.includes(d)) };`, lang));
  // The connection check's health panel names the same day.
  await wd.run(`const d = document.getElementById('row-connection-check'); d.scrollIntoView(); d.querySelector('summary').click(); return true;`);
  r.health = await wd
    .until('the health panel', () =>
      wd.run(`const days = [0, 1].map((d) => new Intl.DateTimeFormat(args[0], { dateStyle: 'medium' }).format(Date.now() + (30 + d) * 86400000));
        const row = [...document.querySelectorAll('#settings-connection-panel .nk-health__value')].map((v) => v.textContent).find((v) => days.some((d) => v.includes(d)));
        return row || null;`, lang),
    20_000)
    .catch(() => wd.run(`return 'not in the language: ' + [...document.querySelectorAll('#settings-connection-panel .nk-health__value')].map((v) => v.textContent).join(' | ');`));
}

// The film's line once its record has come: year, runtime, genre and score.
async function detail(lang, r) {
  await inLanguage(lang, `/movies/detail?id=${FILM}`, `(() => { const m = document.getElementById('movie-detail-meta'); return !!m && m.querySelectorAll('bdi').length >= 4; })()`);
  Object.assign(r, await wd.run(`const facts = [...document.querySelectorAll('#movie-detail-meta bdi')];
    const rects = facts.map((b) => b.getBoundingClientRect());
    // The facts list: genre, release, runtime, then the rest.
    const runtime = document.querySelectorAll('#movie-detail-facts dd')[2];
    const ordered = (cmp) => rects.every((x, i) => i === 0 || cmp(rects[i - 1], x));
    return { meta: facts.map((b) => b.textContent.replace(/\\s/g, ' ')),
      runtimeFact: runtime ? runtime.textContent.replace(/\\s/g, ' ') : null,
      // Eight seconds as the page's own formatter writes them in its language.
      eightSeconds: new Intl.NumberFormat(document.documentElement.lang, { style: 'unit', unit: 'second', unitDisplay: 'short' }).format(8).replace(/\\s/g, ' '),
      rightToLeft: ordered((a, b) => a.left >= b.right - 1),
      leftToRight: ordered((a, b) => a.right <= b.left + 1) };`));
}

/** The operator's notification, dated in the page's language. */
async function notifications(lang, r) {
  await inLanguage(lang, '/notifications', `(() => { const t = document.querySelector('.nk-notif__time'); return !!t && t.textContent.trim().length > 0; })()`);
  Object.assign(r, await wd.run(`const shown = document.querySelector('.nk-notif__time').textContent;
    const want = new Intl.DateTimeFormat(args[0], { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(args[1]));
    return { notified: shown, notifiedInLanguage: shown === want };`, lang, process.env.NK_FAKE_NOTIFICATION_AT));
}

async function player(lang, r) {
  await wd.clickWhenReady('#movie-detail-play');
  await wd.until('the film to play', async () => {
    const s = await wd.run(DETAIL_MEDIA);
    return s.t !== null && s.t > 0.2 ? s : null;
  }, 60_000);
  await wd.until('the captions menu', () => wd.run(`return document.querySelectorAll('${WRAP} .shaka-text-languages button').length > 2;`), 20_000).catch(() => null);
  await wd.run(`document.querySelector('${WRAP} .shaka-overflow-menu-button').click(); document.querySelector('${WRAP} .shaka-caption-button').click(); return true;`);
  r.captions = await wd.run(`return [...document.querySelectorAll('${WRAP} .shaka-text-languages button')].filter((b) => !b.classList.contains('shaka-back-to-overflow-button')).map((b) => b.textContent.trim());`);
  await wd.run(`document.querySelector('${WRAP} .shaka-overflow-menu-button').click(); const b = document.querySelector('${WRAP} .shaka-playbackrate-button'); if (b) b.click(); return true;`);
  Object.assign(r, await wd.run(`const presets = [...document.querySelectorAll('${WRAP} .shaka-playback-rate-preset-btn')];
    const nf = new Intl.NumberFormat(args[0], { minimumFractionDigits: 1, maximumFractionDigits: 2 });
    return { speeds: presets.map((b) => b.textContent.trim()).join(' '),
      speedsWanted: presets.map((b) => nf.format(Number(b.dataset.rate))).join(' '),
      speedValue: (document.querySelector('${WRAP} .shaka-playback-rate-value') || {}).textContent || null };`, lang));
}

try {
  await wd.start(binary);
  await signInWithCode(wd, fakes.code);
  for (const lang of ['en', 'fr', 'ar']) {
    const r = (out[lang] = {});
    await settings(lang, r);
    await notifications(lang, r);
    await detail(lang, r);
    await player(lang, r);
  }
  await wd.run(`localStorage.setItem('nk_locale', 'en'); return true;`);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
  out.last = await wd.run(`return { path: location.pathname + location.search, lang: document.documentElement.lang };`).catch(() => null);
  if (process.env.NK_BINARY_DIR) await wd.screenshot(`${process.env.NK_BINARY_DIR}/artifacts/languages-failure.png`).catch(() => {});
} finally {
  await wd.stop();
}
console.log(`NK_LANGUAGES ${JSON.stringify(out)}`);
