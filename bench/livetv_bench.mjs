#!/usr/bin/env node
// The live TV channel list at 50,000 and 200,000 channels: the search per keystroke (the
// refilter the search box runs, with its number bonus and sort) and the virtual list's
// frame on scroll. Everything is measured side by side in this one run and printed as
// ratios, so the figures mean the same on any machine:
//
//   search  the per-keystroke time / one display frame of 16 ms      (target: below 1 at
//           50,000; below 6, that is 100 ms, at 200,000)
//           (the first keystroke of a search scans every channel; each next one narrows
//           what the one before found, as the page does), and / a plain scan that
//           lower-cases every name per keystroke
//   frame   a scroll frame of the virtual list at N channels / at 300 (target: at most 2:
//           the cost does not grow with the list), and / 16 ms           (target: below 1)
//
// The search is judged in the webview's own engine by bench/livetv_engine_bench.mjs; this
// Node run keeps the virtual list's frame, which needs a document.
//
//   node bench/livetv_bench.mjs [--quick]
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { generateCatalogue } from '../tests/fixtures/catalogue.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, '..', 'ui');
const require = createRequire(path.join(ui, 'package.json'));
const quick = process.argv.includes('--quick');
const FRAME_MS = 16;

const { Window } = require('happy-dom');
const window = new Window({ width: 1400, height: 900 });
for (const k of ['window', 'document', 'navigator', 'localStorage', 'sessionStorage', 'HTMLElement', 'getComputedStyle', 'requestAnimationFrame', 'matchMedia']) {
  if (!(k in globalThis) || k === 'window' || k === 'document') {
    try {
      globalThis[k] = k === 'window' ? window : window[k];
    } catch {
      /* read-only in this node */
    }
  }
}

async function loadOurs() {
  const esbuild = require('esbuild');
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'nk-bench-')), 'livetv.mjs');
  const entry = `export { filterChannels, queryNarrows } from ${JSON.stringify(path.join(ui, 'src/lib/livetv/channels.ts'))};
    export { VirtualList } from ${JSON.stringify(path.join(ui, 'src/lib/base/virtual-list.ts'))};
    export { foldSearchText } from ${JSON.stringify(path.join(ui, 'src/lib/base/text.ts'))};`;
  // The list's modules import their areas' faces, which bring icons and style sheets along.
  await esbuild.build({
    stdin: { contents: entry, resolveDir: ui, loader: 'ts' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: out,
    logLevel: 'error',
    loader: { '.svg': 'text', '.css': 'empty' },
    external: ['shaka-player', 'mpegts.js'],
  });
  return import(pathToFileURL(out).href);
}
const ours = await loadOurs();

function channels(n) {
  const c = generateCatalogue({ seed: 3, live: n, vod: 0, series: 0, categories: 40 });
  const names = new Map(c.liveCategories.map((x) => [x.category_id, x.category_name]));
  return c.liveStreams.map((s) => {
    const category = names.get(s.category_id) ?? '';
    return { id: s.stream_id, name: s.name, category, logo: null, chno: s.num, norm: ours.foldSearchText(`${s.name} ${category}`) };
  });
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(fn, rounds) {
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    fn(i);
    out.push(performance.now() - t0);
  }
  return median(out);
}

// What a user types, one keystroke at a time: a word, then a channel number.
const KEYSTROKES = ['s', 'sp', 'spo', 'spor', 'sport', '1', '12', '123', '1234'];

function searchFigures(all) {
  const input = (query, within = null) => ({ all, category: '', query, sort: 'default', favorites: new Set(), recents: [], categoryAllowed: () => true, within });
  const rounds = quick ? 3 : 9;
  // As the page does it: the first keystroke scans every channel, each next one narrows
  // what the one before found.
  const per = [];
  const first = [];
  for (let r = 0; r < rounds; r++) {
    let previous = null;
    KEYSTROKES.forEach((q, k) => {
      const within = previous && ours.queryNarrows(previous.query, q) ? previous.rows : null;
      const t0 = performance.now();
      const rows = ours.filterChannels(input(q, within));
      const ms = performance.now() - t0;
      (within ? per : first).push(ms);
      previous = { query: q, rows };
    });
  }
  if (process.env.NK_BENCH_DEBUG) console.log(`first keys ${median(first).toFixed(1)} ms, typing on ${median(per).toFixed(1)} ms`);
  const ourMs = median([...per, ...first]);
  const firstMs = median(first);
  const plainMs = median(KEYSTROKES.map((q) => time(() => all.filter((r) => `${r.name} ${r.category}`.toLowerCase().normalize('NFD').includes(q)), rounds)));
  return { ourMs, firstMs, plainMs };
}

function frameFigure(all) {
  const doc = window.document;
  const scroller = doc.createElement('div');
  const spacer = doc.createElement('div');
  const viewport = doc.createElement('div');
  scroller.append(spacer, viewport);
  doc.body.appendChild(scroller);
  Object.defineProperty(scroller, 'clientHeight', { value: 800 });
  const list = new ours.VirtualList({
    scroller,
    spacer,
    viewport,
    rowHeight: () => 68,
    overscan: () => 6,
    key: (r) => r.id,
    create: (r) => {
      const e = doc.createElement('div');
      const name = doc.createElement('bdi');
      name.textContent = r.name;
      e.appendChild(name);
      return e;
    },
    update: (e, r) => {
      e.firstChild.textContent = r.name;
    },
  });
  list.setItems(all);
  const max = all.length * 68 - 800;
  // Wheel steps of 120 px over the same 9,000 px at every size, from the middle of the list
  // (the 300-channel list is 20,400 px tall).
  const from = Math.floor(max / 2);
  const ms = time((i) => {
    scroller.scrollTop = from + ((i * 120) % 9_000);
    list.render();
  }, quick ? 100 : 400);
  scroller.remove();
  return ms;
}

const sizes = quick ? [50_000] : [50_000, 200_000];
const baseFrame = frameFigure(channels(300));
const rows = [];
for (const n of sizes) {
  const all = channels(n);
  const { ourMs, firstMs, plainMs } = searchFigures(all);
  const frame = frameFigure(all);
  rows.push({
    channels: n,
    'search/frame': +(ourMs / FRAME_MS).toFixed(3),
    'first key/frame': +(firstMs / FRAME_MS).toFixed(3),
    'search/plain': +(ourMs / plainMs).toFixed(3),
    'frame/300': +(frame / baseFrame).toFixed(3),
    'frame/16ms': +(frame / FRAME_MS).toFixed(4),
  });
}
console.table(rows);
// 50,000 channels: a keystroke within a frame. 200,000: still interactive, within 100 ms.
const bad = rows.filter((r) => r['search/frame'] >= (r.channels <= 50_000 ? 1 : 6) || r['frame/16ms'] >= 1 || r['frame/300'] > 2);
console.log(bad.length ? `livetv bench: ${bad.length} size(s) miss a target` : 'livetv bench: every target met');
process.exit(bad.length ? 1 : 0);
