// The guide's category choice and its Arabic layout as a household meets them, in the real
// program against the fake operator whose account has two profiles: in Ann's profile a
// category picked with the pointer leaves only its channels on the grid and is still chosen
// after a reload and after a return from another page; Bob's profile shows every category.
// Then, in Arabic: the toolbar mirrors (the next-day arrow on the left, pointing left) while
// the time grid keeps reading left to right, the arrow keys move the focus the way they
// point, and titles with diacritics sit on the line of their cell. Prints one JSON line of
// what it saw; guide_views.sh judges it.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { generateCatalogue, generateXmltv } from '../fixtures/catalogue.mjs';
import { clickFound, clickTile, gateOverOperatorProfiles, INIT, openGate, pageOf } from './profiles-gate.mjs';
import { pressKeys, sleep, WebDriver } from './webdriver.mjs';

const [, , wdPort, binary, fakesFile, tmp, seed, live] = process.argv;
const fakes = JSON.parse(fs.readFileSync(fakesFile, 'utf8'));
const control = (what, body) =>
  fetch(`${fakes.control}/${what}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
const idOf = async (name) => (await control('stats')).profiles[fakes.code].profiles.find((p) => p.name === name).id;
const ARTIFACTS = process.env.NK_ARTIFACTS;

// The fakes' guide, with the Arabic programmes titled in fully vowelled words, a kasratan
// among them: the marks that push a word off its line when a cell's line box is too short.
const VOWELLED = 'نَشْرَةُ الأَخْبَارِ جارٍ';
const catalogue = generateCatalogue({ seed: Number(seed), live: Number(live), vod: 5, series: 2 });
const guideXml = generateXmltv(catalogue).replace(/<title>الأخبار /g, `<title>${VOWELLED} `);

const init = path.join(tmp, 'guide-views-init.js');
fs.writeFileSync(init, INIT);

// The grid as drawn: the rows in the document, the categories their channel column names
// (an operator entry shows the category there), how many channels the grid holds.
const GRID = `
  const s = document.getElementById('epg-status');
  const body = document.getElementById('epg-body');
  const rows = Array.from(document.querySelectorAll('#epg-body .epg-row'));
  if (!body || rows.length === 0 || (s && !s.hidden) || !document.querySelector('#epg-body .epg-cell')) return null;
  return {
    channels: Math.floor(parseFloat(body.style.height) / 64),
    rows: rows.length,
    categories: [...new Set(rows.map((r) => r.querySelector('.epg-channel__sub').textContent))],
    label: document.getElementById('epg-category-picker-label').textContent,
    subtitle: document.getElementById('epg-title').textContent,
    path: location.pathname,
  };`;

const grid = (what, accept = () => true) =>
  wd.until(what, async () => {
    const g = await wd.run(GRID);
    return g && !g.error && accept(g) ? g : null;
  }, 60_000);

/**
 * The pixels of an element as the window shows them (8-bit truecolour PNG rows), cut from a
 * picture of the whole window: the driver's pictures of single elements come out black.
 */
async function elementPixels(css) {
  const r = await wd.run(`const r = document.querySelector(args[0]).getBoundingClientRect(); return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`, css);
  const png = Buffer.from(await wd.call('GET', wd.session('/screenshot')), 'base64');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 4;
  const data = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at);
    const type = png.toString('ascii', at + 4, at + 8);
    const chunk = png.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      channels = chunk[9] === 6 ? 4 : 3;
      if (chunk[8] !== 8 || chunk[12] !== 0 || ![2, 6].includes(chunk[9])) throw new Error('unexpected PNG format');
    }
    if (type === 'IDAT') data.push(chunk);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      line[i] = (line[i] + [0, a, b, (a + b) >> 1, paeth][filter]) & 255;
    }
    rows.push(line);
    prev = line;
  }
  return { width: r.w, height: r.h, at: (x, y) => [0, 1, 2].map((k) => rows[r.y + y][(r.x + x) * channels + k]) };
}

/** The pixels of an element that stand out from its most common colour (its fill). */
async function inkOf(css, margin = 0) {
  const img = await elementPixels(css);
  const counts = new Map();
  for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) {
    const k = img.at(x, y).join(',');
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  const bg = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  const ink = [];
  for (let y = margin; y < img.height - margin; y++) for (let x = margin; x < img.width - margin; x++) {
    const px = img.at(x, y);
    if (Math.abs(px[0] - bg[0]) + Math.abs(px[1] - bg[1]) + Math.abs(px[2] - bg[2]) > 150) ink.push([x, y]);
  }
  return ink;
}

/**
 * Which way the chevron of a button points: its tip is the column its strokes reach on one
 * side in the middle rows only, while the arms reach the other side at top and bottom.
 */
async function chevronPoints(css) {
  const ink = await inkOf(css, 6);
  if (ink.length === 0) return 'nothing drawn';
  const xs = ink.map(([x]) => x);
  const ys = ink.map(([, y]) => y);
  const mid = (Math.min(...ys) + Math.max(...ys)) / 2;
  // How far from the middle row the strokes at one edge lie, on average.
  const spread = (edge) => {
    const at = ink.filter(([x]) => Math.abs(x - edge) <= 1);
    return at.reduce((s, [, y]) => s + Math.abs(y - mid), 0) / at.length;
  };
  return spread(Math.min(...xs)) < spread(Math.max(...xs)) ? 'left' : 'right';
}

/**
 * Where each word of a vowelled title is drawn in its cell: the top row of its ink within the
 * word's own columns above the time line. Words on one line start their ink within a few
 * pixels of each other; a word the face pushed off the line starts a line lower (or is cut).
 */
async function inkTops(cell) {
  const ink = await inkOf(`[data-e2e-cell="${cell.index}"]`);
  return cell.words.map((w) => {
    const rows = ink.filter(([x, y]) => x >= w.from && x < w.to && y < cell.timeTop).map(([, y]) => y);
    return { word: w.word, top: rows.length ? Math.min(...rows) : null };
  });
}

// The Arabic page's geometry: the toolbar, the time header, the first row's programmes in
// the order of their starts, and whether each vowelled title sits on its cell's line.
const GEOMETRY = `
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
  const id = (n) => document.getElementById(n);
  const times = Array.from(document.querySelectorAll('#epg-time-header-inner .epg-time')).slice(0, 3).map((e) => box(e).left);
  const row = document.querySelector('#epg-body .epg-row[data-row="0"]') || document.querySelector('#epg-body .epg-row');
  const cells = Array.from(row.querySelectorAll('.epg-cell'))
    .map((c) => ({ start: Number(/start=(\\d+)/.exec(c.title)[1]), left: box(c).left }))
    .sort((a, b) => a.start - b.start);
  // The vowelled titles fully in view and uncovered, each cell marked for its picture, with its words'
  // columns and the top of its time line relative to the cell.
  const view = box(id('epg-grid'));
  const column = box(row.querySelector('.epg-channel'));
  const vowelled = Array.from(document.querySelectorAll('#epg-body .epg-cell__title'))
    // Whole titles only: a cut one ends in an ellipsis, and its last words are not drawn.
    .filter((t) => t.textContent.includes(args[0]) && t.scrollWidth <= t.clientWidth)
    .map((t) => ({ t, cell: t.closest('.epg-cell') }))
    .filter(({ cell }) => {
      const c = box(cell);
      const line = document.querySelector('#epg-body [data-now-line]');
      const now = line ? box(line) : null;
      return c.left >= column.right && c.right <= view.right - 16 && c.top >= view.top + 40 && c.bottom <= view.bottom - 16 &&
        !(now && now.left < c.right && now.right > c.left);
    })
    .slice(0, 4)
    .map(({ t, cell }, index) => {
      cell.setAttribute('data-e2e-cell', String(index));
      const c = box(cell);
      const text = t.lastChild;
      const words = [];
      const re = /\\S+/g;
      let m;
      while ((m = re.exec(text.data))) {
        const range = document.createRange();
        range.setStart(text, m.index);
        range.setEnd(text, m.index + m[0].length);
        const r = range.getBoundingClientRect();
        words.push({ word: m[0], from: Math.round(r.left - c.left), to: Math.round(r.right - c.left) });
      }
      return { index, words, timeTop: Math.round(box(cell.querySelector('.epg-cell__time')).top - c.top) };
    });
  return {
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    gridDir: getComputedStyle(id('epg-grid')).direction,
    trigger: box(id('epg-category-picker-trigger')),
    prev: box(id('epg-prev-day')),
    next: box(id('epg-next-day')),
    dayLabel: id('epg-day-label').textContent,
    times,
    channelColumn: box(row.querySelector('.epg-channel')),
    cells,
    vowelled,
  };`;

const focused = () => wd.run(`const a = document.activeElement; return a ? { id: a.id, row: a.dataset.row ?? null, start: /start=(\\d+)/.exec(a.title || '')?.[1] ?? null, left: a.getBoundingClientRect().left } : null;`);
const press = async (key) => {
  await pressKeys(wd, key);
  await sleep(250);
  return focused();
};
const LEFT = '\uE012';
const RIGHT = '\uE014';

const wd = new WebDriver(Number(wdPort));
const out = { steps: [] };
const step = (name) => out.steps.push(name);
try {
  await control('profiles', { code: fakes.code, profiles: [{ name: 'Ann' }, { name: 'Bob' }] });
  await control('guide', { xml: guideXml });
  await wd.start(binary, ['--nk-test-init', init]);
  await wd.signIn(fakes.code);
  await gateOverOperatorProfiles(wd, 2);
  const ann = await idOf('Ann');
  const bob = await idOf('Bob');
  await clickTile(wd, 'Ann');
  await pageOf(wd, ann);
  step('Ann');

  await wd.navigate('app://localhost/epg');
  out.all = await grid('the whole guide', (g) => g.categories.length > 1);
  // A category of the grid other than the first row's, picked in the dialog with the pointer.
  out.picked = out.all.categories[out.all.categories.length - 1];
  const pickedId = catalogue.liveCategories.find((c) => c.category_name === out.picked)?.category_id;
  out.pickedWithGuide = catalogue.liveStreams.filter((s) => s.category_id === pickedId && s.epg_channel_id).length;
  await wd.clickWhenReady('#epg-category-picker-trigger');
  await wd.until('the category dialog', () => wd.run(`return document.getElementById('epg-category-picker-dialog').open;`));
  await clickFound(
    wd,
    `the category ${out.picked}`,
    `return Array.from(document.querySelectorAll('#epg-category-picker-list .nk-category-picker__row'))
       .find((r) => r.querySelector('bdi')?.textContent === args[0])?.querySelector('.nk-category-picker__item');`,
    out.picked,
  );
  const onlyPicked = (g) => g.categories.length === 1 && g.categories[0] === out.picked;
  out.one = await grid('the picked category alone', onlyPicked);
  out.dialogClosed = await wd.run(`return !document.getElementById('epg-category-picker-dialog').open;`);
  if (ARTIFACTS) await wd.screenshot(`${ARTIFACTS}/guide-category.png`).catch(() => {});
  step('picked');

  await wd.navigate('app://localhost/epg');
  out.reloaded = await grid('the guide after a reload', (g) => g.categories.length > 0);
  await wd.navigate('app://localhost/livetv');
  await wd.until('the live TV page', async () => new URL(await wd.url()).pathname.startsWith('/livetv'));
  await wd.call('POST', wd.session('/back'), {});
  out.returned = await grid('the guide on return', (g) => g.path.startsWith('/epg') && g.categories.length > 0);
  out.stored = await wd.run(`return { ann: localStorage.getItem('nk_epg_active_cat__p_' + args[0]), bob: localStorage.getItem('nk_epg_active_cat__p_' + args[1]) };`, ann, bob);
  step('kept');

  await openGate(wd, 'pick');
  await clickTile(wd, 'Bob');
  await pageOf(wd, bob);
  await wd.navigate('app://localhost/epg');
  out.bob = await grid("Bob's guide", (g) => g.categories.length > 0);
  out.bobStored = await wd.run(`return localStorage.getItem('nk_epg_active_cat__p_' + args[0]);`, bob);
  step('Bob');

  // Arabic, as the settings' language picker leaves it.
  await wd.run(`localStorage.setItem('nk_locale', 'ar'); return true;`);
  await wd.navigate('app://localhost/epg');
  await wd.until('the Arabic guide', () => wd.run(`return document.documentElement.dir === 'rtl' && !!document.querySelector('#epg-body .epg-cell') ? true : null;`), 60_000);
  await wd.until('the Arabic face', () => wd.run(`await document.fonts.ready; return true;`));
  out.arabic = await wd.run(GEOMETRY, VOWELLED);
  out.arrows = { next: await chevronPoints('#epg-next-day'), prev: await chevronPoints('#epg-prev-day') };
  out.inkTops = [];
  for (let i = 0; i < out.arabic.vowelled.length; i++) {
    // The guide draws its rows afresh when its data or a filter changes, and the marks go with
    // the cells they were on: then the same cells of the new draw are marked again.
    if (!(await wd.run(`return !!document.querySelector(args[0]);`, `[data-e2e-cell="${i}"]`))) out.arabic = await wd.run(GEOMETRY, VOWELLED);
    const cell = out.arabic.vowelled[i];
    if (cell) out.inkTops.push(await inkTops(cell));
  }
  if (ARTIFACTS) await wd.screenshot(`${ARTIFACTS}/guide-arabic.png`).catch(() => {});

  // The keys follow the picture: Left from "previous day" goes to the control on its left.
  await wd.until('the focus engine', () => wd.run(`return !!window.SpatialNavigation;`));
  await wd.run(`document.getElementById('epg-prev-day').focus(); return true;`);
  out.keys = { fromPrev: await press(LEFT) };
  await wd.run(`const c = document.querySelector('#epg-body .epg-row[data-row="0"] .epg-cell-live'); c.focus(); return true;`);
  out.keys.live = await focused();
  out.keys.right = await press(RIGHT);
  out.keys.left = await press(LEFT);
  step('Arabic');
  await wd.run(`setTimeout(() => window.__NK_BRIDGE__.invoke('plugin:process|exit', { code: 0 }), 50); return true;`).catch(() => {});
} catch (e) {
  out.error = String((e && e.stack) || e);
  out.page = await wd
    .run(`return { url: location.href, status: document.getElementById('epg-status') && document.getElementById('epg-status').textContent };`)
    .catch((x) => String(x));
} finally {
  await sleep(500);
  await wd.stop();
}
console.log(`NK_GUIDE_VIEWS ${JSON.stringify(out)}`);
