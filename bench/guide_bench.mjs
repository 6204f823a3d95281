#!/usr/bin/env node
// The guide worker's XMLTV parser (run here in Node, the same code the worker runs) against
// the published @iptv/xmltv and epg-parser, on generated guides of about 10 MB, 60 MB
// (about 200,000 programmes) and 200 MB. Measured side by side in this one run and printed
// as ratios, so the figures mean the same on any machine:
//
//   speed   ours / the faster peer's time                      (target: at most 0.5)
//   memory  ours / the lighter peer's peak memory of the parse  (target: at most 0.33)
//
// Each parse runs in a process of its own, so that its peak (the most resident memory the
// process reached, less what it held once the document was read) is its own.
//
//   node --expose-gc --max-old-space-size=8192 bench/guide_bench.mjs [--quick]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { generateGuide } from './guide-fixture.mjs';
import { bundleUi, needGc, requireUi as require } from './ui-modules.mjs';

const quick = process.argv.includes('--quick');
needGc();
const ours = await bundleUi({ 'src/lib/guide/xmltv.ts': ['parseXmltv'] });
const iptvXmltv = require('@iptv/xmltv');
const epgParser = require('epg-parser');

const NOW = Date.now();
const generate = (mb) => generateGuide(mb, NOW);

const parsers = {
  ours: (text) => ours.parseXmltv(text, NOW),
  '@iptv/xmltv': (text) => iptvXmltv.parseXmltv(text),
  'epg-parser': (text) => epgParser.parse(text),
};
const counted = {
  ours: (r) => [...r.programmes.values()].reduce((n, l) => n + l.length, 0),
  '@iptv/xmltv': (r) => r.programmes?.length ?? 0,
  'epg-parser': (r) => r.programs?.length ?? 0,
};

/** One parse in this process: its time and the growth of resident memory while it ran. */
function parseHere(name, file) {
  const text = fs.readFileSync(file, 'utf8');
  gc();
  const before = process.memoryUsage().rss;
  const t0 = process.hrtime.bigint();
  const result = parsers[name](text);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const peak = process.resourceUsage().maxRSS * 1024 - before;
  return { ms, peak, count: counted[name](result) };
}

const one = process.argv.indexOf('--one');
if (one > 0) {
  const [name, file] = process.argv.slice(one + 1);
  process.stdout.write(JSON.stringify(parseHere(name, file)));
  process.exit(0);
}

function parseApart(name, file) {
  const args = ['--expose-gc', '--max-old-space-size=8192', fileURLToPath(import.meta.url), '--one', name, file];
  return JSON.parse(execFileSync(process.execPath, args, { maxBuffer: 1 << 20, encoding: 'utf8' }));
}

const sizes = quick ? [10, 60] : [10, 60, 200];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-guide-bench-'));
const fmt = (x, d = 2) => x.toFixed(d);
console.log('XMLTV parser: ours against the faster and the lighter of the two peers');
console.log('size MB  programmes   ours ms   @iptv/xmltv ms   epg-parser ms   speed ratio   memory ratio');
const verdicts = [];
for (const mb of sizes) {
  const file = path.join(dir, `guide-${mb}.xml`);
  const { text, programmes } = generate(mb);
  fs.writeFileSync(file, text);
  const r = {};
  for (const name of Object.keys(parsers)) {
    try {
      r[name] = parseApart(name, file);
    } catch (e) {
      r[name] = { ms: Infinity, peak: Infinity, count: 0, error: String(e.message ?? e).slice(0, 80) };
    }
  }
  fs.rmSync(file);
  if (r.ours.count !== programmes) throw new Error(`ours read ${r.ours.count} of ${programmes} programmes`);
  const peers = ['@iptv/xmltv', 'epg-parser'].filter((p) => Number.isFinite(r[p].ms));
  const fastest = Math.min(...peers.map((p) => r[p].ms));
  const lightest = Math.min(...peers.map((p) => r[p].peak));
  const speed = r.ours.ms / fastest;
  const memory = r.ours.peak / lightest;
  console.log(
    `${String(mb).padStart(7)}  ${String(programmes).padStart(10)}  ${fmt(r.ours.ms, 0).padStart(8)}  ${fmt(r['@iptv/xmltv'].ms, 0).padStart(15)}  ${fmt(r['epg-parser'].ms, 0).padStart(14)}  ${fmt(speed).padStart(12)}  ${fmt(memory).padStart(13)}`,
  );
  for (const p of Object.keys(r)) if (r[p].error) console.log(`         ${p} failed: ${r[p].error}`);
  verdicts.push(`${mb} MB: speed ${speed <= 0.5 ? 'met' : 'missed'} (${fmt(speed)} <= 0.5), memory ${memory <= 0.33 ? 'met' : 'missed'} (${fmt(memory)} <= 0.33)`);
}
for (const v of verdicts) console.log(v);
fs.rmSync(dir, { recursive: true, force: true });
