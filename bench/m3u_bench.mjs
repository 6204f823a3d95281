#!/usr/bin/env node
// The interface's M3U parser against the two most used published ones, @iptv/playlist and
// iptv-playlist-parser, on generated playlists of 10,000, 100,000 and 1,000,000 entries; and
// the catalogue search (foldSearchText of the query, matchScore over every row) over 200,000
// channels per keystroke. Everything is measured side by side in this one run and printed as
// ratios, so the figures mean the same on any machine. Before any timing, ours and both peers
// read the same 10,000-entry playlist and must agree on every field they all give (a parser
// that got faster by reading less would fail here):
//
//   speed   the faster peer's median time / ours    (target: at least 5 at 100k and 1M,
//           and a margin over it: at least 5.5); every parser is timed in two workers, in
//           the order ours, the peers, the peers again, ours, and its time is the median of
//           all its parses in both
//   memory  ours / the lighter peer's, heap kept by the parsed result (target: at most 1)
//   search  the per-keystroke time / one display frame of 16 ms (target: below 1), and
//           against a plain scan that lower-cases and decomposes every name per keystroke;
//           every keystroke searches all rows (the worst case: nothing narrowed from the
//           keystroke before), and its hits are checked against matchScore on every row
//
//   node --expose-gc bench/m3u_bench.mjs [--quick] [--search] [--limit=SECONDS]
//   (--search: only the search figures)
import { fileURLToPath, pathToFileURL } from 'node:url';
import v8 from 'node:v8';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { generateCatalogue, generateM3U } from '../tests/fixtures/catalogue.mjs';
import { bundleUiFile, needGc, requireUi as require } from './ui-modules.mjs';

const quick = process.argv.includes('--quick');
const searchOnly = process.argv.includes('--search');
// Seconds one parse may take before it is stopped.
const limitS = Number((process.argv.find((a) => a.startsWith('--limit=')) ?? '--limit=120').slice(8));
needGc();

// Our modules, as the interface ships them: bundled from the TypeScript sources.
const bundleOurs = () =>
  bundleUiFile({ 'src/lib/catalogue/m3u.ts': ['parseM3U'], 'src/lib/operator/fold.ts': ['foldSearchText', 'matchScore'], 'src/lib/catalogue/search.ts': ['SearchIndex'] });

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 === 1 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// ---- one parser on one playlist, in a worker of its own ----
//
// Each parser gets a fresh heap (what one left behind does not slow the next) and a time
// limit: a peer slower than that at a million entries would otherwise keep the run from
// ever finishing; it is then reported as taking at least the limit.

async function parseInWorker({ oursFile, name, entries, reps }) {
  const ours = await import(pathToFileURL(oursFile).href);
  const parsers = {
    ours: (text) => ours.parseM3U(text),
    '@iptv/playlist': (text) => require('@iptv/playlist').parseM3U(text),
    'iptv-playlist-parser': (text) => require('iptv-playlist-parser').parse(text),
  };
  const counted = { ours: (r) => r.entries.length, '@iptv/playlist': (r) => r.channels.length, 'iptv-playlist-parser': (r) => r.items.length };
  const text = generateM3U({ seed: 42, entries });
  // One parse: its time, and the heap its result keeps (measured after the clock stopped,
  // with the text shared and not counted).
  const parseOnce = (t) => {
    gc();
    const before = v8.getHeapStatistics().used_heap_size;
    const t0 = process.hrtime.bigint();
    const result = parsers[name](t);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    gc();
    const kept = v8.getHeapStatistics().used_heap_size - before;
    return { ms, kept, count: counted[name](result) };
  };
  parseOnce(entries > 100_000 ? text.slice(0, 2_000_000) : text); // warm the code up
  const runs = [];
  let kept = 0;
  let count = 0;
  for (let i = 0; i < reps; i++) {
    const r = parseOnce(text);
    runs.push(r.ms);
    kept = r.kept;
    count = r.count;
  }
  return { runs, kept, count };
}

if (!isMainThread) {
  parentPort.postMessage(await parseInWorker(workerData));
} else {
  await main();
}

/**
 * Ours and both peers on one generated playlist: the fields all three give must be equal,
 * entry by entry (a peer gives "" where ours gives null).
 */
function agreeWithPeers(ours) {
  const text = generateM3U({ seed: 42, entries: 10_000 });
  const mine = ours.parseM3U(text).entries;
  const items = require('iptv-playlist-parser').parse(text).items;
  const channels = require('@iptv/playlist').parseM3U(text).channels;
  if (items.length !== mine.length || channels.length !== mine.length)
    throw new Error(`entries: ours ${mine.length}, iptv-playlist-parser ${items.length}, @iptv/playlist ${channels.length}`);
  const fields = [
    ['name', (e) => e.name, (i) => i.name, (c) => c.name],
    ['url', (e) => e.url, (i) => i.url, (c) => c.url],
    ['tvg-id', (e) => e.tvgId ?? '', (i) => i.tvg.id, (c) => c.tvgId],
    ['tvg-name', (e) => e.tvgName ?? '', (i) => i.tvg.name, (c) => c.tvgName],
    ['tvg-logo', (e) => e.logo ?? '', (i) => i.tvg.logo, (c) => c.tvgLogo],
    ['group-title', (e) => e.category ?? '', (i) => i.group.title, (c) => c.groupTitle],
    ['user agent', (e) => e.userAgent ?? '', (i) => i.http['user-agent'], null],
  ];
  mine.forEach((e, k) => {
    for (const [what, a, b, c] of fields) {
      const want = a(e);
      if (b(items[k]) !== want || (c && (c(channels[k]) ?? '') !== want))
        throw new Error(`entry ${k}: ${what} is ${JSON.stringify(want)} in ours, ${JSON.stringify(b(items[k]))} and ${JSON.stringify(c?.(channels[k]))} in the peers`);
    }
  });
  console.log(`ours and both peers agree on ${mine.length} entries (${fields.map((f) => f[0]).join(', ')})`);
}

/** The parse in a worker; `ms` is Infinity when it did not end within limitMs. */
function measure(oursFile, name, entries, reps, limitMs) {
  return new Promise((resolve, reject) => {
    const w = new Worker(fileURLToPath(import.meta.url), {
      workerData: { oursFile, name, entries, reps },
      resourceLimits: { maxOldGenerationSizeMb: 8192 },
    });
    const timer = setTimeout(() => {
      w.terminate();
      resolve({ runs: [Infinity], kept: Infinity, count: -1 });
    }, limitMs);
    w.once('message', (m) => {
      clearTimeout(timer);
      w.terminate();
      resolve(m);
    });
    w.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

async function main() {
const oursFile = await bundleOurs();
const ours = await import(pathToFileURL(oursFile).href);
const PARSERS = ['ours', '@iptv/playlist', 'iptv-playlist-parser'];

const fmt = (x, d = 2) => x.toFixed(d);
const fmtMs = (x) => (Number.isFinite(x) ? fmt(x, 1) : `>${limitS * 1000}`);
const sizes = searchOnly ? [] : quick ? [10_000, 100_000] : [10_000, 100_000, 1_000_000];
const reps = { 10_000: 7, 100_000: 3, 1_000_000: 1 };
const TARGET = 5;
const MARGIN = 5.5;
if (!searchOnly) agreeWithPeers(ours);
console.log('M3U parser: ours against the faster and the lighter of the two peers');
console.log(`(each parse in a worker of its own; a peer past ${limitS} s is stopped and counted as that)`);
console.log('entries      ours ms   @iptv/playlist ms   iptv-playlist-parser ms   speed ratio   memory ratio');
const verdicts = [];
for (const n of sizes) {
  const times = {};
  const mem = {};
  // Each parser runs in two workers, the second round in the reverse order of the first:
  // on a shared machine a load that comes or goes during the run then weighs on every
  // parser alike instead of on the ones that happened to run while it lasted. The time of
  // each is the median of all its parses, the same statistic for ours and the peers.
  const runs = {};
  for (const name of [...PARSERS, ...[...PARSERS].reverse()]) {
    const r = await measure(oursFile, name, n, reps[n], limitS * 1000);
    if (name === 'ours' && r.count !== n) throw new Error(`ours read ${r.count} of ${n} entries`);
    runs[name] = [...(runs[name] ?? []), ...r.runs];
    mem[name] = Math.max(mem[name] ?? 0, r.kept);
  }
  for (const name of PARSERS) times[name] = median(runs[name]);
  const fasterPeer = Math.min(times['@iptv/playlist'], times['iptv-playlist-parser']);
  const lighterPeer = Math.min(mem['@iptv/playlist'], mem['iptv-playlist-parser']);
  // A peer that was stopped makes the ratio a lower bound.
  const speed = Number.isFinite(fasterPeer) ? fasterPeer / times.ours : (limitS * 1000) / times.ours;
  const memory = Number.isFinite(lighterPeer) ? mem.ours / lighterPeer : NaN;
  console.log(
    `${String(n).padEnd(12)} ${fmtMs(times.ours).padStart(8)} ${fmtMs(times['@iptv/playlist']).padStart(19)} ${fmtMs(times['iptv-playlist-parser']).padStart(25)} ${((Number.isFinite(fasterPeer) ? '' : '>') + fmt(speed)).padStart(13)} ${(Number.isFinite(memory) ? fmt(memory) : 'n/a').padStart(14)}`,
  );
  // The spread of each parser's parses, to tell a noisy run from a close one.
  console.log(`${''.padEnd(12)} ${PARSERS.map((name) => `${name} ${fmtMs(Math.min(...runs[name]))}-${fmtMs(Math.max(...runs[name]))}`).join(', ')} (fastest-slowest of ${runs.ours.length})`);
  if (n >= 100_000) {
    verdicts.push([`speed at ${n} (${fmt(speed)}; target ${TARGET})`, speed >= TARGET]);
    verdicts.push([`speed margin at ${n} (${fmt(speed)}; at least ${MARGIN})`, speed >= MARGIN]);
    if (Number.isFinite(memory)) verdicts.push([`memory at ${n}`, memory <= 1]);
  }
}

// Search: rows folded once (as the cache holds them), a query folded per keystroke.
const ROWS = 200_000;
const catalogue = generateCatalogue({ seed: 9, live: ROWS, vod: 0, series: 0, categories: 40 });
const names = catalogue.liveStreams.map((s) => `${s.name} ${s.category_id}`);
const norms = names.map((s) => ours.foldSearchText(s));
const keystrokes = ['c', 'ca', 'can', 'cana', 'canal', 'canal s', 'canal sp', 'الأ', 'الأخ', 'قناة ٣', 'cinéma', 'actu', 'a', 'e'];
// The rows' index is built once per list, as the cache's rows are folded once; its time
// is printed beside the keystrokes', and against folding the rows.
const indexMs = (() => {
  const t0 = process.hrtime.bigint();
  new ours.SearchIndex(norms);
  return Number(process.hrtime.bigint() - t0) / 1e6;
})();
const foldMs = (() => {
  const t0 = process.hrtime.bigint();
  for (const n of names) ours.foldSearchText(n);
  return Number(process.hrtime.bigint() - t0) / 1e6;
})();
// Its memory: heap and typed arrays' buffers it keeps.
const kept = () => {
  gc();
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
};
const keptBefore = kept();
const index = new ours.SearchIndex(norms);
const indexBytes = kept() - keptBefore;
const keysBytes = norms.reduce((n, s) => n + 2 * s.length, 0);
const queryTokens = (query) => ours.foldSearchText(query).split(' ').filter(Boolean);
function search(query) {
  return index.match(queryTokens(query)).rows.length;
}
function scoreEveryRow(query) {
  const tokens = queryTokens(query);
  let hits = 0;
  for (let i = 0; i < norms.length; i++) if (ours.matchScore(norms[i], tokens) > 0) hits++;
  return hits;
}
// Before any timing: the index finds exactly the rows, and the scores, of matchScore.
for (const k of keystrokes) {
  const tokens = queryTokens(k);
  const got = index.match(tokens);
  let n = 0;
  for (let i = 0; i < norms.length; i++) {
    const score = ours.matchScore(norms[i], tokens);
    if (score <= 0) continue;
    if (got.rows[n] !== i || got.scores[n] !== score) throw new Error(`the index differs from matchScore for "${k}" at row ${i}`);
    n++;
  }
  if (n !== got.rows.length) throw new Error(`the index finds ${got.rows.length} rows for "${k}", matchScore ${n}`);
}
function plainScan(query) {
  const q = query.toLowerCase();
  let hits = 0;
  for (let i = 0; i < names.length; i++) if (names[i].normalize('NFKD').toLowerCase().includes(q)) hits++;
  return hits;
}
// Each keystroke's time is its median over a few rounds (the machine is shared: one
// scheduling hiccup is not the query's cost); the worst figure is the slowest keystroke's.
const perKey = (fn) => {
  for (const k of keystrokes.slice(0, 3)) fn(k);
  const rounds = keystrokes.map(() => []);
  for (let r = 0; r < 5; r++) {
    keystrokes.forEach((k, i) => {
      const t0 = process.hrtime.bigint();
      fn(k);
      rounds[i].push(Number(process.hrtime.bigint() - t0) / 1e6);
    });
  }
  const runs = rounds.map(median);
  return { median: median(runs), worst: Math.max(...runs) };
};
const ourSearch = perKey(search);
const perRow = perKey(scoreEveryRow);
const plain = perKey(plainScan);
console.log(`\nsearch over ${ROWS} rows, per keystroke: median ${fmt(ourSearch.median)} ms, worst ${fmt(ourSearch.worst)} ms`);
console.log(`  frame ratio (worst / 16 ms): ${fmt(ourSearch.worst / 16)}`);
console.log(`  plain scan / ours (median):  ${fmt(plain.median / ourSearch.median)}`);
console.log(`  matchScore on every row / ours (worst): ${fmt(perRow.worst / ourSearch.worst)}`);
console.log(`  index built once per list: ${fmt(indexMs, 1)} ms (folding the rows: ${fmt(foldMs, 1)} ms)`);
console.log(`  index memory: ${fmt(indexBytes / 1e6, 1)} MB (the keys' text: at most ${fmt(keysBytes / 1e6, 1)} MB)`);
verdicts.push(['search under one frame', ourSearch.worst < 16]);

console.log('');
for (const [what, ok] of verdicts) console.log(`${ok ? 'meets' : 'MISSES'}  ${what}`);
}
