#!/usr/bin/env node
// The program's start against a bare WebKitGTK window (bench/bare_window.c: a window of the
// program's size with one web view showing a small page, nothing else), each started afresh
// under the same Xvfb with the same environment, taking turns round by round:
//
//   first paint  from the spawn to the first contentful paint of the first page, as the page
//                itself timed it (target: ours at most 1.1 of the bare window's), cut where the
//                page's navigation started: before it the program's own start and the web
//                process's launch, after it the page's load, style, layout and scripts
//   idle memory  5 s after that paint, the resident and the proportional set of the program
//                and every process it started (WebKit's web and network processes), summed
//                (target: at most 1.15 of the bare window's, in both)
//
// Each is measured on a first start in a fresh home (nothing cached: GStreamer's plugin
// registry, WebKit's caches) and on a next start in the home a start left; the line under
// the figures says whether a start built GStreamer's registry (a plugin scan of a second or
// more on a first start, which a page with no media has no need of) and whether the scan had
// ended before the first paint (then it held the paint back).
//
//   NK_BINARY_DIR=build node bench/startup_bench.mjs [rounds]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.NK_BINARY_DIR ?? 'build');
const rounds = Number(process.argv[2] ?? 5);
const program = ['pelu-tv-test', 'pelu-tv'].map((n) => path.join(build, n)).find((p) => fs.existsSync(p));
const bare = path.join(build, 'bench', 'bare_window');
for (const p of [program, bare]) if (!p || !fs.existsSync(p)) throw new Error(`missing ${p ?? 'the program'}: build first`);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'nk-startup-bench-'));
const page = path.join(work, 'page.html');
fs.writeFileSync(page, '<!doctype html><html><body><h1>Pelu TV</h1><p>A page of text.</p></body></html>');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A private X server for the whole run: its display name. */
async function startX() {
  const x = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const display = await new Promise((resolve, reject) => {
    x.stdout.once('data', (d) => resolve(`:${String(d).trim()}`));
    x.once('exit', () => reject(new Error('Xvfb did not start')));
  });
  return { x, display };
}

function descendants(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  const walk = (p) => { out.push(p); for (const c of children.get(p) ?? []) walk(c); };
  walk(pid);
  return out;
}

/** Resident and proportional set of a process and its descendants, in bytes. */
function memoryOf(pid) {
  let rss = 0;
  let pss = 0;
  for (const p of descendants(pid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]) * 1024;
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]) * 1024;
    } catch {}
  }
  return { rss, pss };
}

/** One start: spawn to navigation start and to first paint (ms), the idle memory, whether GStreamer's registry was built. */
async function start(kind, home, display) {
  fs.mkdirSync(home, { recursive: true });
  const env = {
    ...process.env, DISPLAY: display, HOME: home, NO_AT_BRIDGE: '1',
    XDG_DATA_HOME: path.join(home, '.local/share'), XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.GST_REGISTRY;
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const registry = path.join(env.XDG_CACHE_HOME, 'gstreamer-1.0');
  const hadRegistry = fs.existsSync(registry);
  const [cmd, args, marker] = kind === 'bare'
    ? [bare, [`file://${page}`, '60'], 'NK_BARE_PAINT ']
    : [program, ['--nk-test-eval', path.join(here, 'startup-eval.js'), '--nk-test-keep'], 'NK_TEST_RESULT '];
  const t0 = Date.now();
  // GStreamer writes its registry once its plugin scan has ended: whether that came before
  // the first paint tells whether the scan held the paint back.
  let registryAt = null;
  const watch = hadRegistry ? null : setInterval(() => {
    if (registryAt === null && fs.existsSync(registry)) registryAt = Date.now();
  }, 10);
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let out = '';
  const painted = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 60_000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith(marker));
      if (line) { clearTimeout(timer); resolve(JSON.parse(line.slice(marker.length))); }
    });
    child.once('exit', () => { clearTimeout(timer); resolve(null); });
  });
  if (watch) clearInterval(watch);
  let memory = { rss: NaN, pss: NaN };
  if (painted) {
    await sleep(5000);
    memory = memoryOf(child.pid);
  }
  try { process.kill(-child.pid, 'SIGKILL'); } catch {}
  await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r)));
  return {
    paintMs: painted ? painted.paint - t0 : NaN, navigationMs: painted ? painted.origin - t0 : NaN, ...memory,
    builtRegistry: !hadRegistry && fs.existsSync(registry),
    registryBeforePaint: registryAt !== null && painted !== null && registryAt <= painted.paint,
  };
}

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[s.length >> 1] : NaN;
};
const { x, display } = await startX();
const results = { first: { bare: [], ours: [] }, next: { bare: [], ours: [] } };
try {
  for (let r = 0; r < rounds; r++) {
    for (const kind of r % 2 ? ['ours', 'bare'] : ['bare', 'ours']) {
      const home = path.join(work, `${kind}-${r}`);
      results.first[kind].push(await start(kind, home, display));
      results.next[kind].push(await start(kind, home, display));
    }
  }
} finally {
  x.kill();
}

const verdicts = [];
const mb = (b) => (b / 1_048_576).toFixed(0);
console.log(`start-up: ${rounds} rounds, ours (${path.basename(program)}) against a bare WebKitGTK window`);
for (const [when, label] of [['first', 'first start, fresh home'], ['next', 'next start, same home']]) {
  const m = (kind, what) => median(results[when][kind].map((s) => s[what]));
  const paint = m('ours', 'paintMs') / m('bare', 'paintMs');
  const rss = m('ours', 'rss') / m('bare', 'rss');
  const pss = m('ours', 'pss') / m('bare', 'pss');
  console.log(`  ${label}`);
  console.log(`    first paint   ours ${m('ours', 'paintMs').toFixed(0)} ms, bare ${m('bare', 'paintMs').toFixed(0)} ms: ratio ${paint.toFixed(2)}`);
  const page = (kind) => median(results[when][kind].map((s) => s.paintMs - s.navigationMs));
  console.log(`      until the page's navigation started: ours ${m('ours', 'navigationMs').toFixed(0)} ms, bare ${m('bare', 'navigationMs').toFixed(0)} ms;` +
    ` from there to the paint: ours ${page('ours').toFixed(0)} ms, bare ${page('bare').toFixed(0)} ms`);
  console.log(`    idle memory   RSS ours ${mb(m('ours', 'rss'))} MB, bare ${mb(m('bare', 'rss'))} MB: ratio ${rss.toFixed(2)};` +
    ` PSS ours ${mb(m('ours', 'pss'))} MB, bare ${mb(m('bare', 'pss'))} MB: ratio ${pss.toFixed(2)}`);
  const built = (kind) => results[when][kind].filter((s) => s.builtRegistry).length;
  const early = (kind) => results[when][kind].filter((s) => s.registryBeforePaint).length;
  console.log(`    GStreamer registry built during the start: ours ${built('ours')} of ${rounds}, bare ${built('bare')} of ${rounds}` +
    `; before the first paint: ours ${early('ours')}, bare ${early('bare')}`);
  verdicts.push(`${label}: first paint ${paint <= 1.1 ? 'met' : 'missed'} (${paint.toFixed(2)} <= 1.1), ` +
    `idle RSS ${rss <= 1.15 ? 'met' : 'missed'} (${rss.toFixed(2)} <= 1.15), idle PSS ${pss <= 1.15 ? 'met' : 'missed'} (${pss.toFixed(2)} <= 1.15)`);
}
for (const v of verdicts) console.log(v);
fs.rmSync(work, { recursive: true, force: true });
