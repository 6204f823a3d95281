#!/usr/bin/env node
// The live TV search at 50,000 and 200,000 channels, measured in the webview's own JavaScript
// engine (JavaScriptCore's shell, as bench/engine_bench.mjs uses it): what one key costs the
// page once the typing delay is over, that is the refilter of the list (its search, sort and
// the chips' counts), beside a straightforward refilter of the same list in the same process
// (each row scored one by one, the matches sorted by a comparator that looks up each row's
// place, the chips counted over every row). Before any figure, both must show the same rows
// in the same order for every key.
//
//   worst key   the slowest key typed on a search / one 16 ms frame        (target: at most 1)
//   first key   the slowest first key of a search (a scan of every channel)
//               / two frames, 32 ms                                        (target: at most 1)
//   vs ref      each key's time / the straightforward refilter's (information)
//
// A key's time is the median over the rounds; ours and the reference take turns key by key,
// so a busy machine weighs on both alike. The list's redraw after a key is the virtual
// list's frame, measured by bench/livetv_bench.mjs.
//
//   node bench/livetv_engine_bench.mjs [--quick]
//   (or: cmake --build build --target livetv_engine_bench)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { jscShell, requireUi, ui } from './ui-modules.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const quick = process.argv.includes('--quick');
const FRAME_MS = 16;
const jsc = jscShell();

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-livetv-engine-'));
const script = path.join(dir, 'bench.js');
{
  const bundle = path.join(dir, 'bundle.js');
  // The list's modules import their areas' faces, which bring icons and style sheets along.
  await requireUi('esbuild').build({
    entryPoints: [path.join(here, 'livetv-engine-entry.mjs')],
    bundle: true, format: 'iife', platform: 'browser', outfile: bundle, logLevel: 'error',
    nodePaths: [path.join(ui, 'node_modules')],
    loader: { '.svg': 'text', '.css': 'empty' },
  });
  fs.writeFileSync(script, fs.readFileSync(bundle, 'utf8') + '\n' + fs.readFileSync(path.join(here, 'livetv-engine-run.js'), 'utf8'));
}

// What a user types, one key at a time: a word, a channel number, a second word, and a word
// under the A-Z order.
const TYPING = [
  { sort: 'default', typed: ['s', 'sp', 'spo', 'spor', 'sport'] },
  { sort: 'default', typed: ['1', '12', '123', '1234'] },
  { sort: 'default', typed: ['n', 'ne', 'new', 'news', 'news ', 'news 1'] },
  { sort: 'az', typed: ['c', 'ci', 'cin', 'cine'] },
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : '-');

console.log(`JavaScriptCore: ${jsc}`);
const verdicts = [];
const judge = (what, value, target) => verdicts.push(`${what}: ${value <= target ? 'met' : 'missed'} (${fmt(value)} <= ${target})`);
let failed = false;
for (const channels of quick ? [200_000] : [50_000, 200_000]) {
  const task = { channels, rounds: quick ? 5 : 11, sorts: [...new Set(TYPING.map((t) => t.sort))], typing: TYPING };
  const run = spawnSync(jsc, [script, '--', JSON.stringify(task)], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.status !== 0) {
    console.error(`jsc ended with ${run.status}: ${run.stderr.trim().split('\n').slice(-3).join(' | ')}`);
    process.exit(1);
  }
  const { paintMs, keys } = JSON.parse(run.stdout.trim().split('\n').at(-1));
  const disagree = keys.filter((k) => k.sort === 'default' && !k.agrees);
  if (disagree.length) {
    console.error(`ours and the reference disagree at ${channels} channels on ${disagree.map((k) => JSON.stringify(k.query)).join(', ')}`);
    failed = true;
  }
  console.log(`\n${channels} channels (the list's first paint, its index built: ${fmt(paintMs, 1)} ms)`);
  console.log('sort      key         matches   ours ms   reference ms   vs ref');
  for (const k of keys) {
    const ours = median(k.ours);
    const ref = k.reference.length ? median(k.reference) : NaN;
    console.log(`${k.sort.padEnd(8)}  ${JSON.stringify(k.query).padEnd(10)}  ${String(k.count).padStart(8)}  ${fmt(ours).padStart(8)}  ${fmt(ref).padStart(13)}  ${fmt(ours / ref, 3).padStart(7)}`);
  }
  const worst = Math.max(...keys.filter((k) => !k.first).map((k) => median(k.ours)));
  const first = Math.max(...keys.filter((k) => k.first).map((k) => median(k.ours)));
  const vsRef = median(keys.filter((k) => k.reference.length).map((k) => median(k.ours) / median(k.reference)));
  console.log(`worst key ${fmt(worst, 1)} ms, first key ${fmt(first, 1)} ms, median key / reference ${fmt(vsRef, 3)}`);
  judge(`${channels} channels, worst key / 16 ms`, worst / FRAME_MS, 1);
  judge(`${channels} channels, first key / 32 ms`, first / (2 * FRAME_MS), 1);
}
console.log('');
for (const v of verdicts) console.log(v);
fs.rmSync(dir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
