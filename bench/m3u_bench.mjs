#!/usr/bin/env node
// The interface's M3U parser against the two most used published ones, @iptv/playlist and
// iptv-playlist-parser, on generated playlists of 10,000, 100,000 and 1,000,000 entries; and
// the catalogue search (foldSearchText of the query, matchScore over every row) over 200,000
// channels per keystroke. Everything is measured side by side in this one run and printed as
// ratios, so the figures mean the same on any machine:
//
//   speed   the faster peer's median time / ours    (target: at least 5 at 100k and 1M)
//   memory  ours / the lighter peer's, heap kept by the parsed result (target: at most 1)
//   search  the per-keystroke time / one display frame of 16 ms (target: below 1), and
//           against a plain scan that lower-cases and decomposes every name per keystroke
//
//   node --expose-gc bench/m3u_bench.mjs [--quick]
import { generateCatalogue, generateM3U } from '../tests/fixtures/catalogue.mjs';
import { bundleUi, needGc, requireUi as require } from './ui-modules.mjs';

const quick = process.argv.includes('--quick');
needGc();
// Our modules, as the interface ships them: bundled from the TypeScript sources.
const ours = await bundleUi({ 'src/lib/catalogue/m3u.ts': ['parseM3U'], 'src/lib/operator/fold.ts': ['foldSearchText', 'matchScore'] });
const iptvPlaylist = require('@iptv/playlist');
const iptvParser = require('iptv-playlist-parser');

// Each parser to its result; the count of entries read is checked for ours.
const parsers = {
  ours: (text) => ours.parseM3U(text),
  '@iptv/playlist': (text) => iptvPlaylist.parseM3U(text),
  'iptv-playlist-parser': (text) => iptvParser.parse(text),
};
const counted = { ours: (r) => r.entries.length, '@iptv/playlist': (r) => r.channels.length, 'iptv-playlist-parser': (r) => r.items.length };

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/**
 * One parse: its time, and the heap its result keeps (measured after the clock stopped, with
 * the text shared and not counted), so the largest playlists are parsed once per parser.
 */
function parseOnce(name, text) {
  gc();
  const before = process.memoryUsage().heapUsed;
  const t0 = process.hrtime.bigint();
  const result = parsers[name](text);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  gc();
  const kept = process.memoryUsage().heapUsed - before;
  return { ms, kept, count: counted[name](result) };
}

const fmt = (x, d = 2) => x.toFixed(d);
const sizes = quick ? [10_000, 100_000] : [10_000, 100_000, 1_000_000];
const reps = { 10_000: 7, 100_000: 3, 1_000_000: 1 };
console.log('M3U parser: ours against the faster and the lighter of the two peers');
console.log('entries      ours ms   @iptv/playlist ms   iptv-playlist-parser ms   speed ratio   memory ratio');
const verdicts = [];
for (const n of sizes) {
  const text = generateM3U({ seed: 42, entries: n });
  const times = {};
  const mem = {};
  let count = 0;
  for (const name of Object.keys(parsers)) {
    parseOnce(name, n > 100_000 ? text.slice(0, 2_000_000) : text); // warm the code up
    const runs = [];
    for (let i = 0; i < reps[n]; i++) {
      const r = parseOnce(name, text);
      runs.push(r.ms);
      mem[name] = r.kept;
      if (name === 'ours') count = r.count;
    }
    times[name] = median(runs);
  }
  if (count !== n) throw new Error(`ours read ${count} of ${n} entries`);
  const fasterPeer = Math.min(times['@iptv/playlist'], times['iptv-playlist-parser']);
  const lighterPeer = Math.min(mem['@iptv/playlist'], mem['iptv-playlist-parser']);
  const speed = fasterPeer / times.ours;
  const memory = mem.ours / lighterPeer;
  console.log(
    `${String(n).padEnd(12)} ${fmt(times.ours, 1).padStart(8)} ${fmt(times['@iptv/playlist'], 1).padStart(19)} ${fmt(times['iptv-playlist-parser'], 1).padStart(25)} ${fmt(speed).padStart(13)} ${fmt(memory).padStart(14)}`,
  );
  if (n >= 100_000) verdicts.push([`speed at ${n}`, speed >= 5], [`memory at ${n}`, memory <= 1]);
}

// Search: rows folded once (as the cache holds them), a query folded per keystroke.
const ROWS = 200_000;
const catalogue = generateCatalogue({ seed: 9, live: ROWS, vod: 0, series: 0, categories: 40 });
const names = catalogue.liveStreams.map((s) => `${s.name} ${s.category_id}`);
const norms = names.map((s) => ours.foldSearchText(s));
const keystrokes = ['c', 'ca', 'can', 'cana', 'canal', 'canal s', 'canal sp', 'الأ', 'الأخ', 'قناة ٣', 'cinéma', 'actu'];
function search(query) {
  const tokens = ours.foldSearchText(query).split(' ').filter(Boolean);
  let hits = 0;
  for (let i = 0; i < norms.length; i++) if (ours.matchScore(norms[i], tokens) > 0) hits++;
  return hits;
}
function plainScan(query) {
  const q = query.toLowerCase();
  let hits = 0;
  for (let i = 0; i < names.length; i++) if (names[i].normalize('NFKD').toLowerCase().includes(q)) hits++;
  return hits;
}
const perKey = (fn) => {
  for (const k of keystrokes.slice(0, 3)) fn(k);
  const runs = keystrokes.map((k) => {
    const t0 = process.hrtime.bigint();
    fn(k);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  });
  return { median: median(runs), worst: Math.max(...runs) };
};
const ourSearch = perKey(search);
const plain = perKey(plainScan);
console.log(`\nsearch over ${ROWS} rows, per keystroke: median ${fmt(ourSearch.median)} ms, worst ${fmt(ourSearch.worst)} ms`);
console.log(`  frame ratio (worst / 16 ms): ${fmt(ourSearch.worst / 16)}`);
console.log(`  plain scan / ours (median):  ${fmt(plain.median / ourSearch.median)}`);
verdicts.push(['search under one frame', ourSearch.worst < 16]);

console.log('');
for (const [what, ok] of verdicts) console.log(`${ok ? 'meets' : 'MISSES'}  ${what}`);
