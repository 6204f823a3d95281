#!/usr/bin/env node
// The interface's parsers measured in the webview's own JavaScript engine: JavaScriptCore of
// the same WebKitGTK release the program shows its pages in (Debian's jsc shell,
// libjavascriptcoregtk-4.0-bin, built from the same source as the 4.1 library), beside their
// npm peers bundled into the same script. Node's V8 ranks parsers differently (its regular
// expressions and string slices cost otherwise), so the targets are judged here:
//
//   M3U    ours / the faster peer's time, 100,000 and 1,000,000 entries  (target: at most 0.1)
//          and the heap the result keeps, ours / the lighter peer's      (target: at most 1)
//   XMLTV  ours / the faster peer's time, guides of 10 and 60 MB         (target: at most 0.5)
//          and the peak memory of the parse, ours / the lighter peer's   (target: at most 0.3)
//
// Ours is measured as the page gets a guide: the worker's reading into its packed form, the
// crossing to the page and the page's unpacking into programme lists. The shell has no
// workers, so the three run in one process, as in the webview's own (the worker's heap and
// the page's share it); the crossing's buffers are moved, and what the structured clone
// copies is copied here the same way (see crossThreads in engine-entry.mjs). Both sides start
// from the decoded text: the peers are given it, and the webview's decoder is not in the shell.
//
// Every parse runs in a JavaScriptCore process of its own, so what one parser left behind
// weighs on no other, and ours and the peers take turns round by round (the order flips each
// round): the figure is the median over rounds of each round's ratio, so the machine's
// changing speed weighs on both sides of a ratio alike. Before any timing, ours and both M3U
// peers must agree on every field they all give for a 10,000-entry playlist, and every XMLTV
// parser must read every programme.
//
// The peak memory of a guide parse is the most resident memory the process reached while it
// parsed (its peak is reset once the document is read), less what it held then.
//
//   node bench/engine_bench.mjs [--quick] [--limit=SECONDS] [--only=m3u|xmltv]
//   (or: cmake --build build --target engine_bench)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { generateGuide } from './guide-fixture.mjs';
import { jscShell, requireUi, ui } from './ui-modules.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const quick = process.argv.includes('--quick');
const only = (process.argv.find((a) => a.startsWith('--only=')) ?? '').slice(7);
const limitS = Number((process.argv.find((a) => a.startsWith('--limit=')) ?? '--limit=300').slice(8));
const jsc = jscShell();

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-engine-bench-'));
const script = path.join(dir, 'bench.js');
{
  const esbuild = requireUi('esbuild');
  const bundle = path.join(dir, 'bundle.js');
  await esbuild.build({
    entryPoints: [path.join(here, 'engine-entry.mjs')],
    bundle: true, format: 'iife', platform: 'browser', outfile: bundle, logLevel: 'error',
    nodePaths: [path.join(ui, 'node_modules')],
  });
  fs.writeFileSync(script, fs.readFileSync(bundle, 'utf8') + '\n' + fs.readFileSync(path.join(here, 'engine-run.js'), 'utf8'));
}

const procStatus = (pid, key) => {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
};

/**
 * One task in a JavaScriptCore process of its own: its answer, or { error } when it failed or
 * ran past the time limit. A guide parse's answer also carries its peak memory.
 */
function runTask(task) {
  return new Promise((resolve) => {
    const child = spawn(jsc, [script, '--', JSON.stringify(task)], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    let base = 0;
    let settled = false;
    const finish = (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill('SIGKILL');
      resolve(value);
    };
    const timer = setTimeout(() => finish({ error: `over ${limitS} s` }), limitS * 1000);
    child.stderr.on('data', (d) => (err += d));
    child.stdout.on('data', (d) => {
      out += d;
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        let m;
        try {
          m = JSON.parse(line);
        } catch {
          continue;
        }
        if (m.ready) {
          base = procStatus(child.pid, 'VmRSS');
          fs.writeFileSync(`/proc/${child.pid}/clear_refs`, '5'); // resets the peak to now
          child.stdin.write('\n');
        } else if (task.kind === 'xmltv') {
          m.peak = procStatus(child.pid, 'VmHWM') - base;
          finish(m);
        } else {
          finish(m);
        }
      }
    });
    child.on('exit', (code) => finish({ error: `jsc ended with ${code}: ${err.trim().split('\n').slice(-3).join(' | ')}` }));
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : '-');

/** Rounds of every parser on one input; per parser its answers, per round the ratio to the best peer. */
async function rounds(parsers, count, taskOf, timeOf, better) {
  const runs = Object.fromEntries(parsers.map((p) => [p, []]));
  const ratios = [];
  for (let r = 0; r < count; r++) {
    const order = r % 2 ? [...parsers].reverse() : parsers;
    const round = {};
    for (const p of order) round[p] = await runTask(taskOf(p));
    for (const p of parsers) runs[p].push(round[p]);
    const peers = parsers.filter((p) => p !== 'ours' && !round[p].error);
    if (round.ours.error || peers.length === 0) continue;
    ratios.push(timeOf(round.ours) / Math.min(...peers.map((p) => timeOf(round[p]))));
  }
  return { runs, ratio: median(ratios), better };
}

const verdicts = [];
const judge = (what, value, target) => verdicts.push(`${what}: ${value <= target ? 'met' : 'missed'} (${fmt(value)} <= ${target})`);
console.log(`JavaScriptCore: ${jsc}`);

// ---- M3U ----
if (only !== 'xmltv') {
  const agreed = await runTask({ kind: 'agree', entries: 10_000 });
  if (!agreed.entries) throw new Error(`the M3U parsers disagree: ${agreed.error}`);
  console.log(`ours and both M3U peers agree on ${agreed.entries} entries (${agreed.fields.join(', ')})`);
  const m3uParsers = ['ours', '@iptv/playlist', 'iptv-playlist-parser'];
  console.log('\nM3U     entries   ours ms   @iptv/playlist ms   iptv-playlist-parser ms   time ratio   kept-heap ratio');
  for (const entries of quick ? [100_000] : [100_000, 1_000_000]) {
    const repeats = (p) => (p === 'ours' ? 3 : entries > 100_000 ? 1 : 2);
    const { runs, ratio } = await rounds(m3uParsers, quick ? 3 : 5,
      (p) => ({ kind: 'm3u', parser: p, entries, repeats: repeats(p) }), (a) => median(a.times));
    for (const p of m3uParsers)
      for (const a of runs[p]) if (!a.error && a.count !== entries) throw new Error(`${p} read ${a.count} of ${entries} entries`);
    const ms = (p) => median(runs[p].filter((a) => !a.error).map((a) => median(a.times)));
    const kept = (p) => median(runs[p].filter((a) => !a.error).map((a) => a.kept));
    const lighter = Math.min(...m3uParsers.slice(1).map(kept).filter(Number.isFinite));
    const memory = kept('ours') / lighter;
    console.log(`${String(entries).padStart(15)}  ${fmt(ms('ours'), 0).padStart(8)}  ${fmt(ms('@iptv/playlist'), 0).padStart(18)}  ` +
      `${fmt(ms('iptv-playlist-parser'), 0).padStart(24)}  ${fmt(ratio).padStart(11)}  ${fmt(memory).padStart(16)}`);
    for (const p of m3uParsers) for (const a of runs[p]) if (a.error) console.log(`         ${p}: ${a.error}`);
    judge(`M3U ${entries} time`, ratio, 0.1);
    judge(`M3U ${entries} kept heap`, memory, 1);
}

}

// ---- XMLTV ----
if (only !== 'm3u') {
  const now = Date.now();
  const xmltvParsers = ['ours', '@iptv/xmltv', 'epg-parser'];
  console.log('\nXMLTV  size MB  programmes   ours ms   @iptv/xmltv ms   epg-parser ms   time ratio   peak-memory ratio');
  for (const mb of quick ? [10] : [10, 60]) {
    const file = path.join(dir, `guide-${mb}.xml`);
    const { text, programmes } = generateGuide(mb, now);
    fs.writeFileSync(file, text);
    const { runs, ratio } = await rounds(xmltvParsers, quick ? 3 : 5, (p) => ({ kind: 'xmltv', parser: p, file, now }), (a) => a.ms);
    fs.rmSync(file);
    for (const a of runs.ours) if (!a.error && a.count !== programmes) throw new Error(`ours read ${a.count} of ${programmes} programmes`);
    const ms = (p) => median(runs[p].filter((a) => !a.error).map((a) => a.ms));
    const peak = (p) => median(runs[p].filter((a) => !a.error).map((a) => a.peak));
    const lighter = Math.min(...xmltvParsers.slice(1).map(peak).filter(Number.isFinite));
    const memory = peak('ours') / lighter;
    console.log(`${String(mb).padStart(14)}  ${String(programmes).padStart(10)}  ${fmt(ms('ours'), 0).padStart(8)}  ` +
      `${fmt(ms('@iptv/xmltv'), 0).padStart(15)}  ${fmt(ms('epg-parser'), 0).padStart(14)}  ${fmt(ratio).padStart(11)}  ${fmt(memory).padStart(18)}`);
    for (const p of xmltvParsers) for (const a of runs[p]) if (a.error) console.log(`         ${p}: ${a.error}`);
    const step = (k) => median(runs.ours.filter((a) => !a.error && a.steps).map((a) => a.steps[k]));
    console.log(`                ours: worker ${fmt(step('worker'), 0)} ms, crossing ${fmt(step('crossing'), 0)} ms ` +
      `(${fmt(step('moved') / 1_048_576, 1)} MB moved, ${fmt(step('copied') / 1_048_576, 1)} MB copied), page ${fmt(step('page'), 0)} ms; ` +
      `peak ${fmt(peak('ours') / 1_048_576, 1)} MB, the lighter peer's ${fmt(lighter / 1_048_576, 1)} MB`);
    judge(`XMLTV ${mb} MB time`, ratio, 0.5);
    judge(`XMLTV ${mb} MB peak memory`, memory, 0.3);
}

}

console.log('');
for (const v of verdicts) console.log(v);
fs.rmSync(dir, { recursive: true, force: true });
