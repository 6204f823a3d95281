#!/usr/bin/env node
// The interface's M3U parser against the two most used published ones, @iptv/playlist and
// iptv-playlist-parser, on generated playlists of 10,000, 100,000 and 1,000,000 entries; and
// the catalogue search (foldSearchText of the query, matchScore over every row) over 200,000
// channels per keystroke. Everything is measured side by side in this one run and printed as
// ratios, so the figures mean the same on any machine. Before any timing, ours and both peers
// read the same 10,000-entry playlist and must agree on every field they all give (a parser
// that got faster by reading less would fail here):
//
//   speed   the faster peer's mean time / ours    (target: at least 5 at 100k and 1M, and a
//           margin over it: at least 5.5). Beside it, a guard: at least 3 at 100k on a
//           playlist whose every channel names its own catch-up source, values that never
//           recur and that the parser's pool of recurring values must not slow down (a weak
//           hash once made such a playlist 500 times slower; its lines are also half again
//           as long, and ours reads them character by character where the peers' regular
//           expressions run natively). Ours and each peer take turns, each in a worker of
//           its own: a parse of the peer, then ours parsing again and again for as long as
//           the peer took, the next round the other way round. Both are then timed over the
//           same stretches of the run, so the machine's speed, which on a shared or
//           virtual machine changes by half from one second to the next, weighs on both
//           alike; a median of a few short parses of ours against a few long ones of the
//           peer would instead compare the moments each happened to run in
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
import { AGREED_FIELDS, disagreement } from './m3u-agreement.mjs';
import { bundleUiFile, needGc, requireUi as require } from './ui-modules.mjs';

const quick = process.argv.includes('--quick');
const searchOnly = process.argv.includes('--search');
// Seconds one parse may take before it is stopped.
const limitS = Number((process.argv.find((a) => a.startsWith('--limit=')) ?? '--limit=120').slice(8));
needGc();

// Our modules, as the interface ships them: bundled from the TypeScript sources.
const bundleOurs = () =>
  bundleUiFile({ 'src/lib/catalogue/m3u.ts': ['parseM3U'], 'src/lib/base/text.ts': ['foldSearchText', 'matchScore'], 'src/lib/catalogue/search.ts': ['SearchIndex'] });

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

async function parseInWorker({ oursFile, name, entries, sourcePerChannel }) {
  const ours = await import(pathToFileURL(oursFile).href);
  const parsers = {
    ours: (text) => ours.parseM3U(text),
    '@iptv/playlist': (text) => require('@iptv/playlist').parseM3U(text),
    'iptv-playlist-parser': (text) => require('iptv-playlist-parser').parse(text),
  };
  const counted = { ours: (r) => r.entries.length, '@iptv/playlist': (r) => r.channels.length, 'iptv-playlist-parser': (r) => r.items.length };
  const text = generateM3U({ seed: 42, entries, sourcePerChannel });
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
  parentPort.postMessage({ ready: true });
  // Each turn: parses until their times add up to `ms` (one parse for 0).
  parentPort.on('message', ({ ms }) => {
    const runs = [];
    let kept = 0;
    let count = 0;
    let spent = 0;
    do {
      const r = parseOnce(text);
      runs.push(r.ms);
      spent += r.ms;
      kept = r.kept;
      count = r.count;
    } while (spent < ms);
    parentPort.postMessage({ runs, kept, count });
  });
}

/**
 * Ours and both peers on one generated playlist: the fields all three give must be equal,
 * entry by entry (a peer gives "" where ours gives null).
 */
function agreeWithPeers(ours) {
  const text = generateM3U({ seed: 42, entries: 10_000 });
  const mine = ours.parseM3U(text).entries;
  const wrong = disagreement(mine, require('iptv-playlist-parser').parse(text).items, require('@iptv/playlist').parseM3U(text).channels);
  if (wrong) throw new Error(wrong);
  console.log(`ours and both peers agree on ${mine.length} entries (${AGREED_FIELDS.map((f) => f[0]).join(', ')})`);
}

/** A parser in a worker of its own, ready once its code is warm; it parses when told. */
class ParserWorker {
  constructor(oursFile, name, { entries, sourcePerChannel }) {
    this.name = name;
    this.worker = new Worker(fileURLToPath(import.meta.url), {
      workerData: { oursFile, name, entries, sourcePerChannel },
      resourceLimits: { maxOldGenerationSizeMb: 8192 },
    });
    this.stopped = false;
    // Messages wait here for next(): one that came while nobody waited is not lost.
    this.inbox = [];
    this.waiting = null;
    this.worker.on('message', (m) => this.deliver(m));
    this.worker.on('error', (e) => this.deliver(e));
  }

  deliver(m) {
    if (this.waiting) this.waiting(m);
    else this.inbox.push(m);
  }

  /** The worker's next message, or null when it did not come within limitMs (it is then stopped). */
  next(limitMs) {
    return new Promise((resolve, reject) => {
      const settle = (m) => (m instanceof Error ? reject(m) : resolve(m));
      if (this.inbox.length > 0) return settle(this.inbox.shift());
      const timer = setTimeout(() => {
        this.waiting = null;
        this.close();
        resolve(null);
      }, limitMs);
      this.waiting = (m) => {
        clearTimeout(timer);
        this.waiting = null;
        settle(m);
      };
    });
  }

  /** Parses until the parses add up to `ms` (one for 0): { runs, kept, count }; runs [Infinity] past the limit. */
  async parseFor(ms, limitMs) {
    if (this.stopped) return { runs: [Infinity], kept: Infinity, count: -1 };
    this.worker.postMessage({ ms });
    return (await this.next(ms + limitMs)) ?? { runs: [Infinity], kept: Infinity, count: -1 };
  }

  close() {
    this.stopped = true;
    this.worker.terminate();
  }
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

/**
 * Ours and one peer taking turns over `rounds` rounds: the peer's parses, and ours over the
 * same time, each with the heap its result kept.
 */
async function race(oursFile, peer, playlist, rounds, limitMs) {
  const ours = new ParserWorker(oursFile, 'ours', playlist);
  const other = new ParserWorker(oursFile, peer, playlist);
  try {
    await ours.next(limitMs);
    await other.next(limitMs);
    const runs = { ours: [], peer: [] };
    const kept = { ours: 0, peer: 0 };
    const note = (who, r) => {
      if (who === 'ours' && r.count !== playlist.entries) throw new Error(`ours read ${r.count} of ${playlist.entries} entries`);
      runs[who].push(...r.runs);
      kept[who] = Math.max(kept[who], r.kept);
    };
    let last = 0;
    for (let k = 0; k < rounds && !other.stopped; k++) {
      // Ours first every other round, for as long as the peer's parse before took.
      if (k % 2 === 1) note('ours', await ours.parseFor(last, limitMs));
      const p = await other.parseFor(0, limitMs);
      note('peer', p);
      last = p.runs[0];
      if (k % 2 === 0 && Number.isFinite(last)) note('ours', await ours.parseFor(last, limitMs));
    }
    if (runs.ours.length === 0) note('ours', await ours.parseFor(0, limitMs));
    return { runs, kept };
  } finally {
    ours.close();
    other.close();
  }
}

async function main() {
const oursFile = await bundleOurs();
const ours = await import(pathToFileURL(oursFile).href);
const PEERS = ['@iptv/playlist', 'iptv-playlist-parser'];
const PARSERS = ['ours', ...PEERS];

const fmt = (x, d = 2) => x.toFixed(d);
const fmtMs = (x) => (Number.isFinite(x) ? fmt(x, 1) : `>${limitS * 1000}`);
// A playlist of n entries; `sources`: every channel names its own catch-up source.
const cases = [
  { n: 10_000 },
  { n: 100_000 },
  { n: 100_000, sources: true },
  ...(quick ? [] : [{ n: 1_000_000 }]),
].filter(() => !searchOnly);
const rounds = { 10_000: 6, 100_000: 4, 1_000_000: 2 };
const TARGET = 5;
const MARGIN = 5.5;
const GUARD = 3;
if (!searchOnly) agreeWithPeers(ours);
console.log('M3U parser: ours against the faster and the lighter of the two peers');
console.log(`(ours and each peer take turns in workers of their own, ours parsing for as long as the peer did;`);
console.log(` mean times of each race; a peer past ${limitS} s is stopped and counted as that)`);
console.log('(a): every channel names its own catch-up source');
console.log('entries      ours ms   @iptv/playlist ms   iptv-playlist-parser ms   speed ratio   memory ratio');
const verdicts = [];
for (const { n, sources = false } of cases) {
  const playlist = { entries: n, sourcePerChannel: sources };
  const times = {};
  const mem = { ours: 0 };
  const runs = { ours: [] };
  // Each peer's ratio is taken against ours in the same race: the stretches of the run in
  // which it was measured.
  const ratio = {};
  for (const peer of PEERS) {
    const r = await race(oursFile, peer, playlist, rounds[n], limitS * 1000);
    runs[peer] = r.runs.peer;
    runs.ours.push(...r.runs.ours);
    times[peer] = mean(r.runs.peer);
    mem[peer] = r.kept.peer;
    mem.ours = Math.max(mem.ours, r.kept.ours);
    ratio[peer] = times[peer] / mean(r.runs.ours);
  }
  times.ours = mean(runs.ours);
  const faster = times[PEERS[0]] <= times[PEERS[1]] ? PEERS[0] : PEERS[1];
  const fasterPeer = times[faster];
  const lighterPeer = Math.min(mem['@iptv/playlist'], mem['iptv-playlist-parser']);
  // A peer that was stopped makes the ratio a lower bound.
  const speed = Number.isFinite(fasterPeer) ? ratio[faster] : (limitS * 1000) / times.ours;
  const memory = Number.isFinite(lighterPeer) ? mem.ours / lighterPeer : NaN;
  console.log(
    `${(String(n) + (sources ? ' (a)' : '')).padEnd(12)} ${fmtMs(times.ours).padStart(8)} ${fmtMs(times['@iptv/playlist']).padStart(19)} ${fmtMs(times['iptv-playlist-parser']).padStart(25)} ${((Number.isFinite(fasterPeer) ? '' : '>') + fmt(speed)).padStart(13)} ${(Number.isFinite(memory) ? fmt(memory) : 'n/a').padStart(14)}`,
  );
  // The spread of each parser's parses, to tell a noisy run from a close one.
  console.log(`${''.padEnd(12)} ${PARSERS.map((name) => `${name} ${fmtMs(Math.min(...runs[name]))}-${fmtMs(Math.max(...runs[name]))} (${runs[name].length})`).join(', ')} (fastest-slowest, parses)`);
  if (n >= 100_000) {
    const what = `${n}${sources ? ', a catch-up source per channel' : ''}`;
    if (sources) verdicts.push([`speed at ${what} (${fmt(speed)}; at least ${GUARD})`, speed >= GUARD]);
    else {
      verdicts.push([`speed at ${what} (${fmt(speed)}; target ${TARGET})`, speed >= TARGET]);
      verdicts.push([`speed margin at ${what} (${fmt(speed)}; at least ${MARGIN})`, speed >= MARGIN]);
    }
    if (Number.isFinite(memory)) verdicts.push([`memory at ${what}`, memory <= 1]);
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

if (!isMainThread) {
  await parseInWorker(workerData);
} else {
  await main();
}
