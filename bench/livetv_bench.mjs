#!/usr/bin/env node
// The live TV channel list at 50,000 and 200,000 channels: the search per keystroke (the
// refilter the search box runs, with its number bonus and sort) and the virtual list's
// frame on scroll. Everything is measured side by side in this one run and printed as
// ratios, so the figures mean the same on any machine:
//
//   search  the per-keystroke time / one display frame of 16 ms      (target: below 1)
//           and / a plain scan that lower-cases every name per keystroke
//   frame   a scroll frame of the virtual list at N channels / at 300 (target: about 1:
//           the cost does not grow with the list), and / 16 ms           (target: below 1)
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
  const entry = `export { filterChannels } from ${JSON.stringify(path.join(ui, 'src/lib/livetv/channels.ts'))};
    export { VirtualList } from ${JSON.stringify(path.join(ui, 'src/lib/livetv/virtual-list.ts'))};
    export { foldSearchText } from ${JSON.stringify(path.join(ui, 'src/lib/operator/fold.ts'))};`;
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
  const input = (query) => ({ all, category: '', query, sort: 'default', favorites: new Set(), recents: [], categoryAllowed: () => true });
  const rounds = quick ? 3 : 9;
  const per = KEYSTROKES.map((q) => time(() => ours.filterChannels(input(q)), rounds));
  if (process.env.NK_BENCH_DEBUG) console.log(KEYSTROKES.map((q, i) => `${q}=${per[i].toFixed(1)}`).join(' '));
  const ourMs = median(per);
  const plainMs = median(KEYSTROKES.map((q) => time(() => all.filter((r) => `${r.name} ${r.category}`.toLowerCase().normalize('NFD').includes(q)), rounds)));
  return { ourMs, plainMs };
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
  // Scroll steps as a wheel makes them, through the whole list.
  const step = Math.max(1, Math.floor(max / 400));
  const ms = time((i) => {
    scroller.scrollTop = (i * step * 7) % max;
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
  const { ourMs, plainMs } = searchFigures(all);
  const frame = frameFigure(all);
  rows.push({
    channels: n,
    'search/frame': +(ourMs / FRAME_MS).toFixed(3),
    'search/plain': +(ourMs / plainMs).toFixed(3),
    'frame/300': +(frame / baseFrame).toFixed(3),
    'frame/16ms': +(frame / FRAME_MS).toFixed(4),
  });
}
console.table(rows);
const bad = rows.filter((r) => r['search/frame'] >= 1 || r['frame/16ms'] >= 1 || (r.channels <= 50_000 && r['frame/300'] > 3));
console.log(bad.length ? `livetv bench: ${bad.length} size(s) miss a target` : 'livetv bench: every target met');
process.exit(bad.length ? 1 : 0);
