// The guide as a user meets it, in the real program: signed in with the access code, the
// /epg grid filled from the operator's gzip XMLTV, the cells where their times say, the
// guide's hostile titles shown as text, the programme dialog of the live programme, and a
// past programme handed over to the live TV page in source time. Prints one JSON line of
// what it saw; guide.sh judges it.
import { signInByCode, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile] = process.argv;
const fakes = JSON.parse((await import('node:fs')).readFileSync(fakesFile, 'utf8'));
const stats = () => fetch(`${fakes.control}/stats`).then((r) => r.json());
const guideHits = async () => (await stats()).servers[0].hits.xmltv ?? 0;

// The grid as drawn: rows, every cell's place against the start its description names.
const GRID = `
  const cells = Array.from(document.querySelectorAll('#epg-body .epg-cell'));
  if (cells.length === 0) return null;
  const W = Math.floor((Date.now() - 1800000) / 1800000) * 1800000;
  const misplaced = [];
  for (const c of cells) {
    const m = /start=(\\d+)/.exec(c.title);
    if (!m) { misplaced.push('no start: ' + c.title); continue; }
    const expected = Math.max(0, (Number(m[1]) - W) / 3600000 * 200);
    if (Math.abs(parseFloat(c.style.left) - expected) > 0.5) misplaced.push(c.title.split('\\n')[0] + ' at ' + c.style.left);
  }
  return {
    rows: document.querySelectorAll('#epg-body .epg-row').length,
    cells: cells.length,
    misplaced: misplaced.slice(0, 5),
    live: document.querySelectorAll('#epg-body .epg-cell-live').length,
    replay: document.querySelectorAll('#epg-body .epg-cell-replay').length,
    hostileAsText: cells.filter((c) => c.textContent.includes('<script>') || c.textContent.includes('<img src=x')).length,
    markupInCells: document.querySelectorAll('#epg-body .epg-cell script, #epg-body .epg-cell img').length,
    firstChannel: document.querySelector('#epg-body .epg-row[data-row="0"] .epg-channel__name')?.textContent ?? '',
    pwned: window.__nkPwned ?? null,
    status: document.getElementById('epg-status')?.hidden ? '' : document.getElementById('epg-status')?.textContent,
  };`;

const DIALOG = `
  const d = document.getElementById('programme-dialog');
  if (!d || !d.open) return null;
  const role = (r) => d.querySelector('[data-role="' + r + '"]').textContent;
  return {
    title: role('title'),
    meta: role('meta'),
    actions: Array.from(d.querySelectorAll('[data-action]')).filter((b) => !b.hidden).map((b) => b.dataset.action),
    markup: d.querySelectorAll('script, img').length,
  };`;

const wd = new WebDriver(Number(wdPort));
const out = {};
try {
  await signInByCode(wd, binary, fakes.code);

  await wd.navigate('app://localhost/epg');
  out.grid = await wd.until('programmes on the grid', () => wd.run(GRID), 60_000);
  out.hitsAfterFirst = await guideHits();
  if (process.env.NK_ARTIFACTS) await wd.screenshot(`${process.env.NK_ARTIFACTS}/guide-grid.png`).catch(() => {});

  // The live programme with the hostile title on the first row opens its dialog.
  await wd.run(`Array.from(document.querySelectorAll('#epg-body .epg-row[data-row="0"] .epg-cell-live'))[0].click(); return true;`);
  out.liveDialog = await wd.until('the programme dialog', () => wd.run(DIALOG));
  out.pwnedAfterDialog = await wd.run('return window.__nkPwned ?? null;');
  if (process.env.NK_ARTIFACTS) await wd.screenshot(`${process.env.NK_ARTIFACTS}/guide-dialog.png`).catch(() => {});
  await wd.run(`document.querySelector('#programme-dialog [data-role="close"]').click(); return true;`);

  // A past programme on an archive channel, the day before: replay hands over to the live
  // TV page.
  await wd.run(`document.getElementById('epg-prev-day').click(); return true;`);
  out.dayLabel = await wd.run(`return document.getElementById('epg-day-label').textContent;`);
  out.replayCell = await wd.until('a replayable programme', () => wd.run(`
    const c = document.querySelector('#epg-body .epg-cell-replay');
    if (!c) return null;
    const start = Number(/start=(\\d+)/.exec(c.title)[1]);
    c.click();
    return { start };`));
  if (out.replayCell) {
    out.replayDialog = await wd.until('the replay dialog', () => wd.run(DIALOG));
    await wd.run(`document.querySelector('#programme-dialog [data-action="catchup"]').click(); return true;`);
    out.handOver = await wd.until('the live TV page', async () => {
      const u = new URL(await wd.url());
      return u.pathname.startsWith('/livetv') ? u.search : null;
    });
  }

  // Back on the guide after a full page load: the parsed guide comes from the cache.
  await wd.navigate('app://localhost/epg');
  out.gridAgain = await wd.until('programmes on the grid again', () => wd.run(GRID), 60_000);
  out.hitsAfterRevisit = await guideHits();
  // A refresh downloads it again.
  await wd.run(`document.getElementById('epg-refresh').click(); return true;`);
  await wd.until('the refreshed download', async () => ((await guideHits()) > out.hitsAfterRevisit ? true : null));
  out.gridRefreshed = await wd.until('programmes after the refresh', () => wd.run(GRID), 60_000);
  out.hitsAfterRefresh = await guideHits();

  // In French and Arabic a programme's dialog writes its day and times in the page's
  // language, not the system's.
  out.languages = {};
  for (const lang of ['fr', 'ar']) {
    await wd.run(`localStorage.setItem('nk_locale', args[0]); return true;`, lang);
    await wd.navigate('app://localhost/epg');
    await wd.until(`the grid in ${lang}`, async () => ((await wd.run(`return document.documentElement.lang === args[0];`, lang)) ? wd.run(GRID) : null), 60_000);
    // A programme still to come: its dialog names its day and its times.
    const cell = await wd.until('a programme to come', () => wd.run(`
      const c = [...document.querySelectorAll('#epg-body .epg-cell')].find((x) => Number((/start=(\\d+)/.exec(x.title) || [])[1]) > Date.now() + 60000);
      if (!c) return null;
      c.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      c.click();
      return { start: Number(/start=(\\d+)/.exec(c.title)[1]) };`), 60_000);
    await wd.until('its dialog', () => wd.run(DIALOG));
    out.languages[lang] = await wd.run(`const [lang, start] = args;
      const d = document.getElementById('programme-dialog');
      const meta = d.querySelector('[data-role="meta"]').textContent;
      const time = d.querySelector('[data-role="time"]').textContent;
      const label = document.getElementById('epg-day-label').textContent;
      const day = new Intl.DateTimeFormat(lang, { weekday: 'short', month: 'short', day: 'numeric' }).format(start);
      const clock = new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' }).format(start);
      return { meta, time, label, metaDay: meta.includes(day), timeClock: time.startsWith(clock),
        english: [meta, time, label].some((s) => /\\b(AM|PM|Mon|Tue|Wed|Thu|Fri|Sat|Sun)\\b/.test(s)) };`, lang, cell.start);
    await wd.run(`document.querySelector('#programme-dialog [data-role="close"]').click(); return true;`);
  }
  await wd.run(`localStorage.setItem('nk_locale', 'en'); return true;`);
  await wd.navigate('app://localhost/epg');
  await wd.until('the grid in English again', () => wd.run(GRID), 60_000);

  // A document that is no guide, with a start tag of 160,000 attribute-like characters: the
  // page says at once that the file could not be read.
  // Not while the refresh above still loads: its grid would replace what this one says.
  await wd.until('the refreshed grid drawn', () =>
    wd.run(`const s = document.getElementById('epg-status'); return !s || s.hidden ? true : null;`), 60_000);
  const unreadable = `<?xml version="1.0"?><guide><programme ${'a'.repeat(160_000)}></programme></guide>`;
  await fetch(`${fakes.control}/guide`, { method: 'POST', body: JSON.stringify({ xml: unreadable }) });
  await wd.run(`document.getElementById('epg-refresh').click(); return true;`);
  const asked = Date.now();
  out.unreadable = await wd.until('the unreadable guide said so', () =>
    wd.run(`const s = document.getElementById('epg-status'); return s && !s.hidden && /read/.test(s.textContent) ? s.textContent.trim() : null;`), 60_000);
  out.unreadableMs = Date.now() - asked;
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String((e && e.stack) || e);
  if (process.env.NK_ARTIFACTS) await wd.screenshot(`${process.env.NK_ARTIFACTS}/guide-failure.png`).catch(() => {});
  out.page = await wd
    .run(`const s = document.getElementById('epg-status');
      return { url: location.href, lang: document.documentElement.lang, status: s && s.textContent, statusShown: !!s && !s.hidden,
        day: (document.getElementById('epg-day-label') || {}).textContent, cells: document.querySelectorAll('#epg-body .epg-cell').length,
        replay: document.querySelectorAll('#epg-body .epg-cell-replay').length };`)
    .catch((x) => String(x));
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_GUIDE ${JSON.stringify(out)}`);
